// The CPU solver gives the same bits whatever the OpenMP thread count and whichever kernel path
// runs.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "solver/FluidSolver.h"
#include "solver/GridRules.h"
#include "tests/solver/SolverTestUtil.h"

namespace tarnu {
namespace {

// 200 steps with every sub-step active, fed by splats, a layer source and a force field. With
// first_band, the blocks of a team of omp_get_max_threads() threads stay fixed to those bands.
std::vector<float> simulate(int w, int h, int steps, KernelPath path,
                            const std::vector<int>& first_band = {}) {
  FluidSolver s;
  s.resize(w, h);
  if (!first_band.empty()) s.set_block_bands(omp_get_max_threads(), first_band);
  // The whole team even on grids that would step on one thread, and on a busy machine.
  s.set_thread_limit(0);
  s.set_crowd_fallback(false);
  s.set_kernel_path(path);
  EXPECT_EQ(s.kernel_path(), path);
  const EmitterSource source = test::make_source(w, h, 201);
  const ForceField field = test::make_field(w, h, 202);
  s.set_layer_source(&source);
  s.set_force_field(&field);
  for (int n = 0; n < steps; ++n) {
    if (n % 3 == 0) s.apply_layer(0.05f * n);
    s.apply_force_field(0.02f * n);
    if (n % 17 == 0) {
      s.splat_density((n * 7) % w, (n * 3) % h, 0.8f, 0.4f, 0.2f, 4.5f);
      s.splat_velocity(w / 2, h / 2, 0.3f, -0.2f, 3.0f);
      s.splat_line(2.0f, 3.0f, w - 4.0f, h - 5.0f, 2.0f, 0.1f, 0.2f, 0.3f, 0.05f, 0.02f);
    }
    s.step(0.1f, 0.0002f, 0.0001f, 0.03f, 0.4f, 0.05f, -0.3f);
  }
  std::vector<float> all = test::state_of(s);
  for (const float* a : {s.u_prev(), s.v_prev(), s.dye_r_prev(), s.curl()}) {
    all.insert(all.end(), a, a + w * h);
  }
  return all;
}

class OmpThreads : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = omp_get_max_threads(); }
  void TearDown() override { omp_set_num_threads(saved_); }

 private:
  int saved_ = 1;
};

TEST_F(OmpThreads, TwoHundredStepsGiveTheSameBitsOnOneTwoAndThreeThreads) {
  struct Case {
    int w, h;
  };
  // 70 x 53: seven bands of one eight-row group, the last a part group. 20 x 170: bands of 16
  // and 24 rows, in sixteen-row groups on the AVX-512 path.
  for (const Case& c : {Case{70, 53}, Case{20, 170}}) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    omp_set_num_threads(1);
    const std::vector<float> one = simulate(c.w, c.h, 200, best_kernel_path());
    bool moved = false;
    for (float x : one) moved = moved || (x != 0.0f && std::isfinite(x));
    ASSERT_TRUE(moved);
    for (int threads : {2, 3}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      const std::vector<float> many = simulate(c.w, c.h, 200, best_kernel_path());
      ASSERT_EQ(many.size(), one.size());
      EXPECT_TRUE(test::same_bits(many.data(), one.data(), static_cast<int>(one.size())));
    }
  }
}

// However the bands are shared out, from one band for a thread to all but one: the blocks that
// even out threads of unequal speed change no bit.
TEST_F(OmpThreads, UnevenBlocksGiveTheSameBits) {
  // Eight bands of 16 and 24 rows.
  const int w = 20;
  const int h = 170;
  omp_set_num_threads(1);
  const std::vector<float> one = simulate(w, h, 60, best_kernel_path());
  struct Case {
    int threads;
    std::vector<int> first_band;
  };
  const Case cases[] = {
      {2, {0, 1, 8}}, {2, {0, 7, 8}}, {2, {0, 5, 8}}, {3, {0, 1, 2, 8}}, {3, {0, 6, 7, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.first_band));
    omp_set_num_threads(c.threads);
    const std::vector<float> many = simulate(w, h, 60, best_kernel_path(), c.first_band);
    ASSERT_EQ(many.size(), one.size());
    EXPECT_TRUE(test::same_bits(many.data(), one.data(), static_cast<int>(one.size())));
  }
}

TEST_F(OmpThreads, EveryPathRelaxesToThePlainPathsBits) {
  omp_set_num_threads(1);
  struct Case {
    int w, h;
  };
  // Widths below, at and above the eight- and sixteen-row wavefronts; heights with part groups;
  // bands of 8, 16 and 24 rows (sixteen-row groups ending in a part group above the last band);
  // bands too tall for one batch of skewed groups; a batch of sixteen-row groups that runs in
  // parts, one of them ending inside a band.
  const Case cases[] = {{3, 3},    {4, 12},  {5, 30},   {9, 9},    {10, 11},
                        {31, 19},  {64, 35}, {130, 74}, {4, 130},  {17, 170},
                        {20, 194}, {37, 98}, {5, 4200}, {3, 9000}, {21, 260}};
  for (KernelPath path : supported_kernel_paths()) {
    SCOPED_TRACE(kernel_path_name(path));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.w * 1000 + c.h);
      const int n = c.w * c.h;
      std::vector<float> x0(n), start(n);
      test::fill_random(x0.data(), n, 211);
      test::fill_random(start.data(), n, 212);
      std::vector<std::vector<float>> results;
      for (KernelPath k : {KernelPath::kPlain, path}) {
        FluidSolver s;
        s.resize(c.w, c.h);
        s.set_kernel_path(k);
        std::vector<float> x = start;
        s.lin_solve(1, x.data(), x0.data(), 0.37f, 4.0f * 0.37f + 1.0f, 7);
        results.push_back(x);
      }
      EXPECT_TRUE(test::same_bits(results[0].data(), results[1].data(), n));
    }
  }
}

TEST_F(OmpThreads, EveryPathStepsToThePlainPathsBits) {
  omp_set_num_threads(1);
  struct Case {
    int w, h;
  };
  // Bands of one eight-row group only; bands of 16 and 24 rows.
  for (const Case& c : {Case{58, 41}, Case{45, 170}}) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    const std::vector<float> plain = simulate(c.w, c.h, 40, KernelPath::kPlain);
    for (KernelPath path : supported_kernel_paths()) {
      SCOPED_TRACE(kernel_path_name(path));
      const std::vector<float> other = simulate(c.w, c.h, 40, path);
      EXPECT_TRUE(test::same_bits(other.data(), plain.data(), static_cast<int>(plain.size())));
    }
  }
}

TEST_F(OmpThreads, EveryPathStepsToThePlainPathsBitsOnOneTwoAndThreeThreads) {
  struct Case {
    int w, h;
  };
  // Eight bands of sixteen and twenty-four rows; six bands of one eight-row group.
  for (const Case& c : {Case{45, 170}, Case{33, 50}}) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    omp_set_num_threads(1);
    const std::vector<float> plain = simulate(c.w, c.h, 30, KernelPath::kPlain);
    for (KernelPath path : supported_kernel_paths()) {
      for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::string(kernel_path_name(path)) + " " + std::to_string(threads));
        omp_set_num_threads(threads);
        const std::vector<float> other = simulate(c.w, c.h, 30, path);
        EXPECT_TRUE(test::same_bits(other.data(), plain.data(), static_cast<int>(plain.size())));
      }
    }
  }
}

// Each building block called on its own, on teams of one, two and three threads.
TEST_F(OmpThreads, EveryBuildingBlockGivesTheSameBitsOnAnyTeam) {
  const int w = 40;
  const int h = 150;
  const int n = w * h;
  const auto run = [&](int threads) {
    omp_set_num_threads(threads);
    FluidSolver s;
    s.resize(w, h);
    s.set_thread_limit(0);
    s.set_crowd_fallback(false);
    test::fill_random(s.u(), n, 241);
    test::fill_random(s.v(), n, 242);
    test::fill_random(s.dye_r(), n, 243, 0.0f, 1.0f);
    test::fill_random(s.dye_g(), n, 244, 0.0f, 1.0f);
    test::fill_random(s.dye_b(), n, 245, 0.0f, 1.0f);
    std::vector<float> x(n), x0(n), d(n);
    test::fill_random(x.data(), n, 246);
    test::fill_random(x0.data(), n, 247);
    s.add_buoyancy(0.1f, 0.2f, -0.6f);
    s.lin_solve(2, x.data(), x0.data(), 0.37f, 4.0f * 0.37f + 1.0f, 9);
    s.project(s.u(), s.v(), s.u_prev(), s.v_prev());
    s.advect(1, d.data(), x.data(), s.u(), s.v(), 0.3f);
    s.vort_confine(0.6f);
    s.fade(0.97f);
    std::vector<float> all = test::state_of(s);
    for (const std::vector<float>* a : {&x, &d}) all.insert(all.end(), a->begin(), a->end());
    for (const float* a : {s.u_prev(), s.v_prev(), s.curl()}) all.insert(all.end(), a, a + n);
    return all;
  };
  const std::vector<float> one = run(1);
  for (int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    const std::vector<float> many = run(threads);
    EXPECT_TRUE(test::same_bits(many.data(), one.data(), static_cast<int>(one.size())));
  }
}

TEST_F(OmpThreads, TeamTimesCountEveryPhaseWithinTheWallTime) {
  FluidSolver s;
  s.resize(64, 64);
  s.set_thread_limit(0);
  s.set_crowd_fallback(false);
  const auto step = [&s] { s.step(0.1f, 0.0002f, 0.0f, 0.03f, 0.4f, 0.0f, 0.0f); };
  omp_set_num_threads(1);
  step();
  EXPECT_TRUE(s.team_times().busy_seconds.empty());
  EXPECT_EQ(s.team_times().phases, 0);

  omp_set_num_threads(2);
  constexpr int kSteps = 5;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kSteps; ++n) step();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Viscous diffusion and its projection, advection, the projection, the curl, the dye copy
  // that carries the vorticity push, and the dye's advection.
  constexpr int kRelax = 1;  // the phase that takes the first snapshots
  constexpr int kPhasesPerStep = (kRelax + grid::kCpuDiffusionSweeps) +
                                 2 * (kRelax + grid::kCpuPressureSweeps + 1) + 1 + 1 + 1 + 1;
  const FluidSolver::TeamTimes& times = s.team_times();
  EXPECT_EQ(times.phases, kSteps * kPhasesPerStep);
  ASSERT_EQ(times.busy_seconds.size(), 2u);
  EXPECT_GT(times.busy_seconds[0] + times.busy_seconds[1], 0.0);
  for (const double busy : times.busy_seconds) {
    EXPECT_GE(busy, 0.0);
    EXPECT_LE(busy, wall);
  }
}

TEST(ThreadLimit, GridsTooSmallToShareStepOnOneThread) {
  struct Case {
    int w, h, limit;
  };
  const Case cases[] = {{3, 3, 1},     {128, 72, 1},  {192, 108, 1}, {181, 181, 1},
                        {128, 256, 0}, {256, 144, 0}, {512, 288, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    FluidSolver s;
    s.resize(c.w, c.h);
    EXPECT_EQ(s.thread_limit(), c.limit);
  }
  FluidSolver s;
  s.resize(128, 72);
  s.set_thread_limit(3);
  EXPECT_EQ(s.thread_limit(), 3);
  s.set_thread_limit(-2);
  EXPECT_EQ(s.thread_limit(), 0);
  s.resize(512, 288);
  s.resize(128, 72);
  EXPECT_EQ(s.thread_limit(), 1);
}

TEST(KernelPaths, TheBestPathIsTheWidestSupportedOne) {
  const std::vector<KernelPath> paths = supported_kernel_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), KernelPath::kPlain);
  EXPECT_EQ(best_kernel_path(), paths.back());
  for (KernelPath path : paths) EXPECT_TRUE(kernel_path_supported(path));
}

// What a band weighs when the team's blocks are balanced: its rows in whole groups of the sweep
// that runs it.
TEST(KernelPaths, GroupRowsFollowTheSweepThatRunsTheBands) {
  const std::vector<int> wide{16, 24, 16};
  const std::vector<int> with_narrow{16, 8, 24};
  EXPECT_EQ(relax_group_rows(KernelPath::kAvx512, wide), 16);
  EXPECT_EQ(relax_group_rows(KernelPath::kAvx512, with_narrow), kWaveRows);
  EXPECT_EQ(relax_group_rows(KernelPath::kAvx2, wide), kWaveRows);
  EXPECT_EQ(relax_group_rows(KernelPath::kWavefront, wide), 1);
  EXPECT_EQ(relax_group_rows(KernelPath::kPlain, wide), 1);
}

TEST_F(OmpThreads, EveryPathAdvectsToThePlainPathsBits) {
  omp_set_num_threads(1);
  struct Case {
    int w, h;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Widths with no, some and only whole vectors of eight and sixteen cells.
  for (const Case& c : {Case{3, 3}, Case{9, 5}, Case{10, 12}, Case{20, 7}, Case{37, 21},
                        Case{34, 9}, Case{130, 40}}) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    const int n = c.w * c.h;
    std::vector<float> d0(n), uu(n), vv(n);
    test::fill_random(d0.data(), n, 221);
    test::fill_random(uu.data(), n, 222, -3.0f, 3.0f);
    test::fill_random(vv.data(), n, 223, -3.0f, 3.0f);
    // Positions beyond both clamps, and undefined ones.
    for (int k = 0; k < n; k += 7)
      uu[k] = (k % 3 == 0) ? std::nanf("") : (k % 3 == 1 ? inf : -1e30f);
    for (int k = 3; k < n; k += 11) vv[k] = (k % 2 == 0) ? -inf : std::nanf("");
    std::vector<std::vector<float>> results;
    for (KernelPath path : supported_kernel_paths()) {
      FluidSolver s;
      s.resize(c.w, c.h);
      s.set_kernel_path(path);
      std::vector<float> d(n, 0.0f);
      s.advect(0, d.data(), d0.data(), uu.data(), vv.data(), 0.37f);
      results.push_back(d);
    }
    for (std::size_t p = 1; p < results.size(); ++p) {
      EXPECT_TRUE(test::same_bits(results[p].data(), results[0].data(), n))
          << kernel_path_name(supported_kernel_paths()[p]);
    }
  }
}

TEST_F(OmpThreads, EveryPathConfinesToThePlainPathsBits) {
  omp_set_num_threads(1);
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{5, 5}, Case{12, 9}, Case{37, 21}, Case{130, 40}}) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    const int n = c.w * c.h;
    std::vector<float> u(n), v(n);
    test::fill_random(u.data(), n, 231, -2.0f, 2.0f);
    test::fill_random(v.data(), n, 232, -2.0f, 2.0f);
    // A still patch, where the curl gradient vanishes and only the length bias remains.
    for (int j = 0; j < c.h / 2; ++j) {
      for (int i = 0; i < c.w / 2; ++i) u[i + c.w * j] = v[i + c.w * j] = 0.0f;
    }
    std::vector<std::vector<float>> results;
    for (KernelPath path : supported_kernel_paths()) {
      FluidSolver s;
      s.resize(c.w, c.h);
      s.set_kernel_path(path);
      std::copy(u.begin(), u.end(), s.u());
      std::copy(v.begin(), v.end(), s.v());
      s.vort_confine(0.7f);
      std::vector<float> out = test::copy_of(s.u(), n);
      out.insert(out.end(), s.v(), s.v() + n);
      out.insert(out.end(), s.curl(), s.curl() + n);
      results.push_back(out);
    }
    for (std::size_t p = 1; p < results.size(); ++p) {
      EXPECT_TRUE(test::same_bits(results[p].data(), results[0].data(), 3 * n))
          << kernel_path_name(supported_kernel_paths()[p]);
    }
  }
}

}  // namespace
}  // namespace tarnu
