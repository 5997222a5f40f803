#pragma once

// A solver's saved state, loaded into a fresh solver, continues exactly as the saving solver
// would: shared by the CPU solver's tests and the CUDA solver's tests on the emulated runtime.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu::test {

// Steps first .. last - 1 as a run feeds them: emission at the step's phase, forces, a splat now
// and then, one step with every sub-step active.
inline void runStepsOf(ISolver& s, int first, int last) {
  const int w = s.width(), h = s.height();
  for (int n = first; n < last; ++n) {
    s.apply_layer(0.03f * n);
    s.apply_force_field(0.07f * n);
    if (n % 5 == 2) s.splat_density(w / 3, h / 2, 0.3f, 0.5f, 0.8f, 3.5f);
    if (n % 7 == 4) s.splat_velocity(w / 2, h / 3, 0.04f, -0.02f, 5.0f);
    s.step(0.1f, 0.0004f, 0.0003f, 0.02f, 0.4f, 0.0001f, -0.0005f);
  }
}

inline std::vector<float> savedState(ISolver& s) {
  std::vector<float> state(s.state_size());
  EXPECT_TRUE(s.save_state(state.data()));
  return state;
}

// makeSolver: a fresh solver of the size; source and field are attached to every solver.
inline void expectResumedRunMatches(const std::function<std::unique_ptr<ISolver>()>& makeSolver,
                                    const EmitterSource& source, const ForceField& field,
                                    int resumeAt, int last) {
  auto attach = [&](ISolver& s) {
    s.set_layer_source(&source);
    s.set_force_field(&field);
  };
  const std::unique_ptr<ISolver> straight = makeSolver();
  attach(*straight);
  runStepsOf(*straight, 0, last);
  straight->sync_density();

  const std::unique_ptr<ISolver> first = makeSolver();
  attach(*first);
  runStepsOf(*first, 0, resumeAt);
  const std::vector<float> middle = savedState(*first);
  ASSERT_GT(middle.size(), 0u);
  // Whatever the saving solver does next does not touch the saved copy.
  runStepsOf(*first, resumeAt, resumeAt + 3);

  const std::unique_ptr<ISolver> resumed = makeSolver();
  attach(*resumed);
  ASSERT_TRUE(resumed->load_state(middle.data()));
  runStepsOf(*resumed, resumeAt, last);
  resumed->sync_density();

  const std::vector<float> a = savedState(*straight);
  const std::vector<float> b = savedState(*resumed);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
      << "the resumed state differs from the straight run";
  const std::size_t n = static_cast<std::size_t>(straight->width()) * straight->height();
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(
        std::memcmp(straight->density_channel(c), resumed->density_channel(c), n * sizeof(float)),
        0)
        << "dye channel " << c;
  }
  float ink = 0.0f;
  for (std::size_t k = 0; k < n; ++k) ink += straight->density_channel(0)[k];
  EXPECT_GT(ink, 0.0f) << "the run must carry dye for the comparison to mean anything";
}

}  // namespace tarnu::test
