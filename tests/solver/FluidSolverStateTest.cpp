// Saving and loading the CPU solver's state.

#include <gtest/gtest.h>

#include "solver/FluidSolver.h"
#include "tests/solver/SolverStateTest.h"
#include "tests/solver/SolverTestUtil.h"

namespace tarnu::test {
namespace {

TEST(FluidSolverState, ResumedRunIsBitIdenticalToTheStraightRun) {
  const int w = 48, h = 40;
  const EmitterSource source = make_source(w, h, 7);
  const ForceField field = make_field(w, h, 11);
  for (const int resumeAt : {1, 9, 16}) {
    SCOPED_TRACE(resumeAt);
    expectResumedRunMatches(
        [&] {
          auto s = std::make_unique<FluidSolver>();
          s->resize(w, h);
          return s;
        },
        source, field, resumeAt, 24);
  }
}

TEST(FluidSolverState, StateCoversEveryArrayOfTheGrid) {
  FluidSolver s;
  EXPECT_EQ(s.state_size(), 0u);
  s.resize(20, 10);
  EXPECT_EQ(s.state_size(), 11u * 200u);
}

}  // namespace
}  // namespace tarnu::test
