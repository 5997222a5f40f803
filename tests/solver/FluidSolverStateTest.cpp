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
  // The saves fall after odd and even step counts, so state that depends on the parity of the step
  // would show up.
  for (const int resumeAt : {1, 9, 16}) {
    SCOPED_TRACE(resumeAt);
    expectResumedRunMatches(
        [&] {
          // Each of the three runs gets its own new solver, so nothing but the saved state can
          // carry over.
          auto s = std::make_unique<FluidSolver>();
          s->resize(w, h);
          return s;
        },
        source, field, resumeAt, 24);
  }
}

TEST(FluidSolverState, TheDyeViewIsTheSolversOwnChannels) {
  FluidSolver s;
  s.resize(12, 9);
  s.splat_density(6, 4, 0.25f, 0.5f, 0.75f, 2.0f);
  s.sync_density();
  const DyeGrid dye = s.dye_grid();
  EXPECT_EQ(dye.width, 12);
  EXPECT_EQ(dye.height, 9);
  EXPECT_EQ(dye.red, s.density_channel(0));
  EXPECT_EQ(dye.green, s.density_channel(1));
  EXPECT_EQ(dye.blue, s.density_channel(2));
  // At the splat centre blue got 0.75 and red 0.25, so swapped channels would fail here.
  EXPECT_GT(dye.blue[6 + 12 * 4], dye.red[6 + 12 * 4]);
}

TEST(FluidSolverState, StateCoversEveryArrayOfTheGrid) {
  FluidSolver s;
  EXPECT_EQ(s.state_size(), 0u);
  s.resize(20, 10);
  // The size counts floats, not bytes: 11 arrays of 20 * 10 cells. Before the first resize it is
  // 0.
  EXPECT_EQ(s.state_size(), 11u * 200u);
}

}  // namespace
}  // namespace tarnu::test
