// One solver step: the thresholds of its sub-steps, buoyancy, fading, the ring after a step,
// and the smallest grids.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "solver/FluidSolver.h"
#include "tests/solver/SolverTestUtil.h"

namespace tarnu {
namespace {

using test::fill_random;

// With these defaults the optional sub-steps are off, so a test sets only the rates it is about.
struct StepArgs {
  float dt = 0.1f;
  float viscosity = 0.0f;
  float diffusion = 0.0f;
  float dissipation = 0.0f;
  float vorticity = 0.0f;
  float gravity_x = 0.0f;
  float gravity_y = 0.0f;
};

void run_step(FluidSolver& s, const StepArgs& a) {
  s.step(a.dt, a.viscosity, a.diffusion, a.dissipation, a.vorticity, a.gravity_x, a.gravity_y);
}

// A grid with swirling velocity and uneven dye.
void seed(FluidSolver& s, int w, int h) {
  // The seeds are fixed, so two solvers seeded at the same size start bit-identical, and they
  // differ per array, so mixed-up arrays are noticed.
  s.resize(w, h);
  fill_random(s.u(), w * h, 61, -0.3f, 0.3f);
  fill_random(s.v(), w * h, 62, -0.3f, 0.3f);
  fill_random(s.dye_r(), w * h, 63, 0.0f, 1.0f);
  fill_random(s.dye_g(), w * h, 64, 0.0f, 1.0f);
  fill_random(s.dye_b(), w * h, 65, 0.0f, 1.0f);
}

TEST(Step, EachSubStepIsSkippedExactlyAtItsThreshold) {
  struct Case {
    const char* name;
    float StepArgs::*rate;
    float limit;
  };
  // Each limit itself still counts as off; the next larger float already counts as on. For
  // viscosity that gives a solver coefficient of about 22 * 18 * 0.1 * 1e-5 = 0.0004, enough to
  // change the resulting bits.
  const Case cases[] = {{"viscosity", &StepArgs::viscosity, 1e-5f},
                        {"diffusion", &StepArgs::diffusion, 1e-5f},
                        {"vorticity", &StepArgs::vorticity, 0.001f}};
  const int w = 24;
  const int h = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state_after = [&](float value) {
      FluidSolver s;
      seed(s, w, h);
      StepArgs args;
      // All other rates stay at zero, so a difference can come only from the one rate set here.
      args.*c.rate = value;
      run_step(s, args);
      return test::state_of(s);
    };
    const std::vector<float> off = state_after(0.0f);
    const std::vector<float> at_limit = state_after(c.limit);
    const std::vector<float> above =
        state_after(std::nextafter(c.limit, std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(test::same_bits(off.data(), at_limit.data(), static_cast<int>(off.size())));
    EXPECT_FALSE(test::same_bits(off.data(), above.data(), static_cast<int>(off.size())));
  }
}

// step() against its eight sub-steps called one by one through the public building blocks, with
// every sub-step active: the same bits.
TEST(Step, IsItsEightSubStepsInOrder) {
  const int w = 40;
  const int h = 29;
  const int n = w * h;
  const float dt = 0.1f;
  const float viscosity = 0.001f;
  const float diffusion = 0.0005f;
  const float dissipation = 0.2f;
  const float vorticity = 0.5f;
  FluidSolver whole;
  FluidSolver parts;
  seed(whole, w, h);
  seed(parts, w, h);
  whole.step(dt, viscosity, diffusion, dissipation, vorticity, 0.3f, -0.7f);

  FluidSolver& s = parts;
  s.add_buoyancy(dt, 0.3f, -0.7f);
  // The factors are multiplied in this order on purpose: float products round differently in
  // another order, and the test compares bits. Here av is 38 * 0.0001 * 27 = 0.1026.
  const float av = (w - 2.0f) * (dt * viscosity) * (h - 2.0f);
  s.lin_solve(1, s.u_prev(), s.u(), av, 4.0f * av + 1.0f, 10);
  s.lin_solve(2, s.v_prev(), s.v(), av, 4.0f * av + 1.0f, 10);
  s.project(s.u_prev(), s.v_prev(), s.u(), s.v());
  // Both components are carried along the projected velocity in the previous arrays. Using u() and
  // v() for that would let the first call disturb the second.
  s.advect(1, s.u(), s.u_prev(), s.u_prev(), s.v_prev(), dt);
  s.advect(2, s.v(), s.v_prev(), s.u_prev(), s.v_prev(), dt);
  // Advection doesn't keep the velocity free of divergence, so it is projected a second time.
  s.project(s.u(), s.v(), s.u_prev(), s.v_prev());
  s.vort_confine(vorticity);
  const float ad = (w - 2.0f) * (dt * diffusion) * (h - 2.0f);
  s.lin_solve(0, s.dye_r_prev(), s.dye_r(), ad, 4.0f * ad + 1.0f, 10);
  s.lin_solve(0, s.dye_g_prev(), s.dye_g(), ad, 4.0f * ad + 1.0f, 10);
  s.lin_solve(0, s.dye_b_prev(), s.dye_b(), ad, 4.0f * ad + 1.0f, 10);
  // The dye moves with the finished velocity, after projection and vorticity confinement, so these
  // calls can't be moved up.
  s.advect(0, s.dye_r(), s.dye_r_prev(), s.u(), s.v(), dt);
  s.advect(0, s.dye_g(), s.dye_g_prev(), s.u(), s.v(), dt);
  s.advect(0, s.dye_b(), s.dye_b_prev(), s.u(), s.v(), dt);
  // The factor is 1 - 0.1 * 0.2 = 0.98, applied last, to the dye already moved.
  s.fade(1.0f - dt * dissipation);

  const std::vector<float> expected = test::state_of(parts);
  const std::vector<float> got = test::state_of(whole);
  EXPECT_TRUE(test::same_bits(got.data(), expected.data(), static_cast<int>(got.size())));
  // state_of leaves out the previous arrays, so two of them are compared separately.
  EXPECT_TRUE(test::same_bits(whole.u_prev(), parts.u_prev(), n));
  EXPECT_TRUE(test::same_bits(whole.dye_b_prev(), parts.dye_b_prev(), n));
}

TEST(Step, ZeroGravityLeavesTheFluidAtRest) {
  struct Case {
    float gx, gy;
    bool moves;
  };
  // Negative zero compares equal to zero and must also leave the fluid at rest.
  for (const Case& c : {Case{0.0f, 0.0f, false}, Case{-0.0f, 0.0f, false}, Case{0.0f, -0.0f, false},
                        Case{0.0f, -0.5f, true}, Case{1e-3f, 0.0f, true}}) {
    SCOPED_TRACE(c.gx + 10 * c.gy);
    FluidSolver s;
    s.resize(20, 16);
    // The dye lies in still fluid and the other rates are zero, so only buoyancy can start a
    // motion.
    s.splat_density(10, 8, 1.0f, 0.5f, 0.25f, 4.0f);
    StepArgs args;
    args.gravity_x = c.gx;
    args.gravity_y = c.gy;
    run_step(s, args);
    bool moving = false;
    for (int k = 0; k < 20 * 16; ++k) moving = moving || s.u()[k] != 0.0f || s.v()[k] != 0.0f;
    EXPECT_EQ(moving, c.moves);
  }
}

TEST(Step, NanGravityCountsAsNonZero) {
  FluidSolver s;
  s.resize(12, 10);
  s.splat_density(6, 5, 1.0f, 1.0f, 1.0f, 2.0f);
  s.step(0.1f, 0.0f, 0.0f, 0.0f, 0.0f, std::nanf(""), 0.0f);
  // NaN is unequal to zero, so the gravity isn't skipped and the NaN reaches the velocity where
  // the dye is.
  EXPECT_TRUE(std::isnan(s.u()[6 + 12 * 5]));
}

TEST(Buoyancy, FullDyeAddsPointNineNineNineOfGravityTimesDtEverywhere) {
  const int w = 9;
  const int h = 7;
  const float dt = 0.1f;
  FluidSolver s;
  s.resize(w, h);
  for (float* d : {s.dye_r(), s.dye_g(), s.dye_b()}) std::fill(d, d + w * h, 1.0f);
  s.add_buoyancy(dt, 0.0f, -0.5f);
  // The loop includes the outer ring. Each cell gains 0.999 * -0.5 * 0.1 = -0.04995 in v and
  // nothing in u.
  for (int k = 0; k < w * h; ++k) {
    EXPECT_FLOAT_EQ(s.v()[k], static_cast<float>(0.999 * -0.5 * 0.1)) << k;
    EXPECT_EQ(s.u()[k], 0.0f);
  }
}

TEST(Fading, DyeVanishesWhenDtTimesDissipationReachesOne) {
  struct Case {
    float dt, dissipation;
  };
  // The products are 1, 2 and 1e9. Beyond 1 the factor 1 - dt * dissipation would turn negative
  // and flip the sign of the dye, so it has to stop at 0.
  for (const Case& c : {Case{0.5f, 2.0f}, Case{0.25f, 8.0f}, Case{1.0f, 1e9f}}) {
    SCOPED_TRACE(c.dissipation);
    FluidSolver s;
    seed(s, 14, 11);
    StepArgs args;
    args.dt = c.dt;
    args.dissipation = c.dissipation;
    run_step(s, args);
    for (const float* d : {s.dye_r(), s.dye_g(), s.dye_b()}) {
      for (int k = 0; k < 14 * 11; ++k) ASSERT_EQ(d[k], 0.0f) << k;
    }
  }
}

TEST(Fading, ScalesTheAdvectedDyeByOneMinusDtTimesDissipation) {
  FluidSolver keep;
  FluidSolver halve;
  seed(keep, 14, 11);
  seed(halve, 14, 11);
  StepArgs args;
  args.dt = 0.25f;
  run_step(keep, args);
  args.dissipation = 2.0f;
  run_step(halve, args);
  // Both runs are identical up to the fade, whose factor is 1 - 0.25 * 2 = 0.5. Halving is exact
  // in binary floating point here, so no tolerance is needed.
  for (int k = 0; k < 14 * 11; ++k) EXPECT_EQ(halve.dye_g()[k], 0.5f * keep.dye_g()[k]);
}

TEST(Step, LeavesTheVelocityRingMirroredAndTheCornersAveraged) {
  const int w = 18;
  const int h = 13;
  FluidSolver s;
  seed(s, w, h);
  StepArgs args;
  args.viscosity = 0.001f;
  // Confinement changes the velocity after the last projection, so with it active the ring has to
  // be brought up to date once more.
  args.vorticity = 0.3f;
  run_step(s, args);
  const auto u = [&](int i, int j) { return s.u()[i + w * j]; };
  const auto v = [&](int i, int j) { return s.v()[i + w * j]; };
  // At the side walls u is mirrored with the opposite sign, making the flow through the wall
  // average to zero, while v is copied. At the top and bottom the roles swap. Corners are left out
  // of both loops and checked below.
  for (int j = 1; j <= h - 2; ++j) {
    EXPECT_EQ(u(0, j), -u(1, j));
    EXPECT_EQ(u(w - 1, j), -u(w - 2, j));
    EXPECT_EQ(v(0, j), v(1, j));
  }
  for (int i = 1; i <= w - 2; ++i) {
    EXPECT_EQ(u(i, 0), u(i, 1));
    EXPECT_EQ(u(i, h - 1), u(i, h - 2));
    EXPECT_EQ(v(i, 0), -v(i, 1));
  }
  EXPECT_EQ(u(0, 0), 0.5f * (u(1, 0) + u(0, 1)));
  EXPECT_EQ(u(w - 1, h - 1), 0.5f * (u(w - 2, h - 1) + u(w - 1, h - 2)));
}

TEST(Step, TinyGridsStepWithEverySubStep) {
  struct Case {
    int w, h;
  };
  // Grids one or two cells wide or high have no interior, and w - 2 or h - 2 becomes zero or
  // negative. At 1 x 6 the diffusion coefficient is -1 * 0.0001 * 4 = -0.0004, so its divisor 1 +
  // 4a stays near 1.
  for (const Case& c :
       {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{1, 6}, Case{6, 1}, Case{3, 4}, Case{4, 3}}) {
    SCOPED_TRACE(c.w * 100 + c.h);
    FluidSolver s;
    s.resize(c.w, c.h);
    const EmitterSource source = test::make_source(c.w, c.h, 71);
    const ForceField field = test::make_field(c.w, c.h, 72);
    s.set_layer_source(&source);
    s.set_force_field(&field);
    for (int n = 0; n < 5; ++n) {
      s.apply_layer(0.1f * n);
      s.apply_force_field(0.2f * n);
      s.splat_density(c.w / 2, c.h / 2, 0.5f, 0.4f, 0.3f, 1.5f);
      s.splat_line(0.0f, 0.0f, c.w - 1.0f, c.h - 1.0f, 1.0f, 0.1f, 0.1f, 0.1f, 0.2f, -0.2f);
      s.step(0.1f, 0.001f, 0.001f, 0.05f, 0.5f, 0.1f, -0.3f);
    }
    for (const float* a : {s.u(), s.v(), s.dye_r(), s.dye_g(), s.dye_b()}) {
      for (int k = 0; k < c.w * c.h; ++k) EXPECT_TRUE(std::isfinite(a[k]));
    }
    // Finite values alone would also pass on an empty grid, so some dye must remain at the
    // splatted cell.
    EXPECT_GT(s.dye_r()[(c.w / 2) + c.w * (c.h / 2)], 0.0f);
    float r, g, b;
    s.density_at(0.5f, 0.5f, r, g, b);
    EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b));
  }
}

}  // namespace
}  // namespace tarnu
