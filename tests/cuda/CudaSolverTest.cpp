// The CUDA solver on the emulated runtime: agreement with the CPU solver, graph capture and
// reuse, creation failures, the permanent failed state and attachments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "solver/ComputeDevice.h"
#include "solver/FluidSolverCUDA.h"
#include "tests/cuda/CudaTestUtil.h"
#include "tests/solver/SolverStateTest.h"

namespace tarnu::test {
namespace {

using CudaSolverTest = EmulatedGpuTest;

struct FieldDifference {
  double relative_l2 = 0.0;    // |gpu - cpu| / |cpu| over all cells
  float max_abs = 0.0f;        // largest difference of one cell
  double relative_mass = 0.0;  // difference of the channel sums, relative to the CPU's
  double coarse_l2 = 0.0;      // relative L2 difference of the 8 x 8-cell block sums
  float peak = 0.0f;           // largest CPU value, so that a comparison of zeros cannot pass
};

FieldDifference compare(const std::vector<float>& gpu, const std::vector<float>& cpu, int w,
                        int h) {
  FieldDifference d;
  double diff2 = 0.0, ref2 = 0.0, mass_gpu = 0.0, mass_cpu = 0.0;
  for (std::size_t k = 0; k < cpu.size(); ++k) {
    const double e = static_cast<double>(gpu[k]) - cpu[k];
    d.max_abs = std::max(d.max_abs, static_cast<float>(std::fabs(e)));
    d.peak = std::max(d.peak, std::fabs(cpu[k]));
    diff2 += e * e;
    ref2 += static_cast<double>(cpu[k]) * cpu[k];
    mass_gpu += gpu[k];
    mass_cpu += cpu[k];
  }
  d.relative_l2 = std::sqrt(diff2 / ref2);
  d.relative_mass = std::fabs(mass_gpu - mass_cpu) / mass_cpu;
  constexpr int B = 8;
  double block_diff2 = 0.0, block_ref2 = 0.0;
  for (int by = 0; by + B <= h; by += B)
    for (int bx = 0; bx + B <= w; bx += B) {
      double sg = 0.0, sc = 0.0;
      for (int y = by; y < by + B; ++y)
        for (int x = bx; x < bx + B; ++x) {
          sg += gpu[x + w * y];
          sc += cpu[x + w * y];
        }
      block_diff2 += (sg - sc) * (sg - sc);
      block_ref2 += sc * sc;
    }
  d.coarse_l2 = std::sqrt(block_diff2 / block_ref2);
  return d;
}

::testing::Message describe(int c, const FieldDifference& d) {
  return ::testing::Message() << "channel " << c << ": rel L2 " << d.relative_l2 << ", max "
                              << d.max_abs << ", mass " << d.relative_mass << ", blocks "
                              << d.coarse_l2 << ", peak " << d.peak;
}

struct SolverPair {
  std::unique_ptr<ISolver> gpu;
  std::unique_ptr<ISolver> cpu;
};

SolverPair run_both(int w, int h, int steps, const StepArgs& p) {
  const EmitterSource source = disc_source(w, h);
  const ForceField field = swirl_field(w, h);
  SolverPair s{make_cuda_solver(w, h), create_solver(Processing::Cpu, w, h)};
  if (!s.gpu) return s;
  drive(*s.gpu, source, field, steps, p);
  drive(*s.cpu, source, field, steps, p);
  return s;
}

// The two solvers differ by design only in the relaxation (Jacobi with 20 and 30 sweeps
// against in-place Gauss-Seidel with 10 and 15, neither converged) and in rounding (fused
// multiply-adds). Over 8 steps with every sub-step strongly active this leaves, measured on
// 64 x 48 cells, a relative L2 difference of 1.2e-3 to 1.3e-3 per channel and at most 1.7e-3 in
// one cell on dye peaking at 0.4 to 0.7. Leaving out any single sub-step on the GPU side
// (viscosity, diffusion, confinement, buoyancy or fading) gives at least 1.2e-2, ten times
// more. The bound of 4e-3 sits between the two: three times the measured difference, a third
// of the smallest fault.
TEST_F(CudaSolverTest, AgreesWithTheCpuSolverOverAFewSteps) {
  StepArgs p;
  p.viscosity = 0.0005f;
  p.diffusion = 0.0002f;
  p.dissipation = 0.15f;
  p.vorticity = 0.35f;
  p.gravity_x = 0.005f;
  p.gravity_y = -0.8f;
  const SolverPair s = run_both(64, 48, 8, p);
  ASSERT_TRUE(s.gpu);
  ASSERT_FALSE(s.gpu->failed());
  for (int c = 0; c < 3; ++c) {
    const FieldDifference d = compare(channel(*s.gpu, c), channel(*s.cpu, c), 64, 48);
    SCOPED_TRACE(describe(c, d));
    EXPECT_GT(d.peak, 0.3f);
    EXPECT_LT(d.relative_l2, 4e-3);
    EXPECT_LT(d.max_abs, 5e-3f);
  }
}

// Over a longer run with the effect's default look (swirl 40, viscosity 2, lifespan 3, bleed
// 8, some buoyancy) the small differences above are amplified by the vorticity confinement:
// after 30 to 40 steps filaments sit a cell or two apart, so single cells differ by up to 0.35
// (measured at 80 steps: relative L2 0.15 to 0.19). What must still agree is the field as a
// whole: measured, the channel sums differ by at most 1.9 % and the 8 x 8-block sums by a
// relative L2 of at most 0.053 (0.068 at 60 steps). The bounds are about twice that: a solver
// that drifts, loses dye at the walls or blows up fails them, while a single dropped sub-step
// is the few-step test's job.
TEST_F(CudaSolverTest, AgreesWithTheCpuSolverAsAWholeOverALongRun) {
  StepArgs p;
  p.viscosity = 0.0002f;
  p.diffusion = 0.0004f;
  p.dissipation = 0.03f;
  p.vorticity = 0.4f;
  p.gravity_x = 0.005f;
  p.gravity_y = -0.02f;
  const SolverPair s = run_both(64, 48, 80, p);
  ASSERT_TRUE(s.gpu);
  ASSERT_FALSE(s.gpu->failed());
  for (int c = 0; c < 3; ++c) {
    const FieldDifference d = compare(channel(*s.gpu, c), channel(*s.cpu, c), 64, 48);
    SCOPED_TRACE(describe(c, d));
    EXPECT_GT(d.peak, 0.5f);
    EXPECT_LT(d.relative_mass, 0.04);
    EXPECT_LT(d.coarse_l2, 0.12);
    EXPECT_LT(d.relative_l2, 0.4);
  }
}

TEST_F(CudaSolverTest, EqualStepsCaptureOnceAndLaunchTheGraphTwice) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  step(*s, {});
  step(*s, {});
  EXPECT_EQ(cudaemu::calls("cuStreamBeginCapture_v2"), 1);
  EXPECT_EQ(cudaemu::calls("cuGraphInstantiateWithFlags"), 1);
  EXPECT_EQ(cudaemu::calls("cuGraphLaunch"), 2);
  // A capture only records: the five advections of each step ran through the two launches.
  EXPECT_EQ(cudaemu::kernel_runs("k_advect"), 10);
  EXPECT_EQ(cudaemu::calls("k_advect"), 5);
  EXPECT_EQ(cudaemu::live_graphs(), 0);
  EXPECT_EQ(cudaemu::live_graph_execs(), 1);
  EXPECT_FALSE(s->failed());
}

TEST_F(CudaSolverTest, TheStepKeyIsComparedBitwise) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  StepArgs zero;
  zero.gravity_x = 0.0f;
  StepArgs negative_zero = zero;
  negative_zero.gravity_x = -0.0f;
  step(*s, zero);
  step(*s, negative_zero);
  EXPECT_EQ(cudaemu::calls("cuStreamBeginCapture_v2"), 2);
  EXPECT_EQ(cudaemu::calls("cuGraphExecDestroy"), 1);
  step(*s, negative_zero);
  EXPECT_EQ(cudaemu::calls("cuStreamBeginCapture_v2"), 2);
  step(*s, zero);
  EXPECT_EQ(cudaemu::calls("cuStreamBeginCapture_v2"), 3);
  EXPECT_EQ(cudaemu::calls("cuGraphLaunch"), 4);
  EXPECT_EQ(cudaemu::live_graph_execs(), 1);
  s.reset();
  EXPECT_EQ(cudaemu::live_graph_execs(), 0);
}

int count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST_F(CudaSolverTest, AFullStepRecordsEverySubStep) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  step(*s, {});
  const auto graphs = cudaemu::captured_graphs();
  ASSERT_EQ(graphs.size(), 1u);
  const std::vector<std::string>& g = graphs[0];
  // Gravity 1; viscous diffusion 2 x (20 sweeps + 2 boundary) and a projection of
  // 1 + 4 + (30 + 2) + 1 + 4; two advections of 1 + 2; the second projection; curl and
  // confinement; three dye diffusions of 20 + 2; three dye advections; one fade.
  EXPECT_EQ(g.size(), 1u + (44 + 42) + 6 + 42 + 2 + 66 + 9 + 1);
  EXPECT_EQ(count(g, "k_jacobi"), 2 * 20 + 2 * 30 + 3 * 20);
  EXPECT_EQ(count(g, "k_add_gravity"), 1);
  EXPECT_EQ(count(g, "k_curl"), 1);
  EXPECT_EQ(count(g, "k_vort_confine"), 1);
  EXPECT_EQ(count(g, "k_fade"), 1);
  EXPECT_EQ(count(g, "cuMemcpyDtoDAsync_v2"), 0);
  EXPECT_EQ(g.front(), "k_add_gravity");
  EXPECT_EQ(g.back(), "k_fade");
}

TEST_F(CudaSolverTest, SkippedSubStepsRecordCopiesAndNoFadeAtZeroDissipation) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  StepArgs p;
  p.viscosity = 1e-5f;
  p.diffusion = 1e-5f;
  p.vorticity = 0.001f;
  p.gravity_y = 0.0f;
  p.dissipation = 0.0f;
  step(*s, p);
  const auto graphs = cudaemu::captured_graphs();
  ASSERT_EQ(graphs.size(), 1u);
  const std::vector<std::string>& g = graphs[0];
  EXPECT_EQ(count(g, "k_fade"), 0);
  EXPECT_EQ(count(g, "k_add_gravity"), 0);
  EXPECT_EQ(count(g, "k_curl"), 0);
  EXPECT_EQ(count(g, "cuMemcpyDtoDAsync_v2"), 2 + 3);
  // Two advections and a projection for the velocity, three dye advections.
  EXPECT_EQ(g.size() - 5, 6u + 42u + 9u);
}

// A step whose graph cannot be built runs directly and gives the same dye as a captured one;
// the next step captures again.
TEST_F(CudaSolverTest, AFailedCaptureRunsTheStepDirectly) {
  const char* const failing[] = {"cuStreamBeginCapture_v2", "cuStreamEndCapture",
                                 "cuGraphInstantiateWithFlags", "k_curl"};
  auto run = [](ISolver& s) {
    for (int n = 0; n < 3; ++n) {
      s.splat_density(5, 6, 0.8f, 0.4f, 0.2f, 3.0f);
      s.splat_velocity(6, 5, 0.3f, -0.2f, 3.0f);
      step(s, {});
    }
    s.sync_density();
  };
  std::unique_ptr<ISolver> reference = make_cuda_solver(16, 12);
  ASSERT_TRUE(reference);
  run(*reference);
  for (const char* function : failing) {
    SCOPED_TRACE(function);
    std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
    ASSERT_TRUE(s);
    const int captures = cudaemu::calls("cuStreamBeginCapture_v2");
    const int launches = cudaemu::calls("cuGraphLaunch");
    cudaemu::fail_call(function, CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED);
    run(*s);
    EXPECT_FALSE(s->failed());
    EXPECT_EQ(cudaemu::calls("cuStreamBeginCapture_v2") - captures, 2);
    EXPECT_EQ(cudaemu::calls("cuGraphLaunch") - launches, 2);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(channel(*s, c), channel(*reference, c));
  }
}

struct InitCase {
  const char* name;
  int width, height;
  const char* failing;  // runtime call made to fail, or null
  CUresult error;
  std::size_t memory;  // device memory, 0 for the default
  bool created;
};

class CudaInitTest : public EmulatedGpuTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(CudaInitTest, CreatesOnlyAWorkingSolverAndReleasesEverythingOtherwise) {
  const InitCase c = GetParam();
  cudaemu::VirtualDevice device;
  if (c.memory != 0) device.total_memory = c.memory;
  cudaemu::set_device(device);
  if (c.failing != nullptr) cudaemu::fail_call(c.failing, c.error);
  std::unique_ptr<ISolver> s = make_cuda_solver(c.width, c.height);
  EXPECT_EQ(s != nullptr, c.created);
  if (s) {
    EXPECT_FALSE(s->failed());
    EXPECT_STREQ(s->backend_name(), "CUDA");
    EXPECT_EQ(s->width(), c.width);
    s.reset();
  }
  EXPECT_EQ(cudaemu::live_allocations(), 0);
  EXPECT_EQ(cudaemu::live_streams(), 0);
  EXPECT_EQ(cudaemu::current_context_depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CudaInitTest,
    ::testing::Values(
        InitCase{"smallest", 8, 8, nullptr, CUDA_SUCCESS, 0, true},
        InitCase{"narrow", 7, 100, nullptr, CUDA_SUCCESS, 0, false},
        InitCase{"flat", 100, 7, nullptr, CUDA_SUCCESS, 0, false},
        InitCase{"alloc", 64, 48, "cuMemAlloc_v2", CUDA_ERROR_OUT_OF_MEMORY, 0, false},
        InitCase{"memory", 64, 48, nullptr, CUDA_SUCCESS, 23 * 12288 - 1, false},
        InitCase{"fits", 64, 48, nullptr, CUDA_SUCCESS, 23 * 12288, true},
        InitCase{"memset", 64, 48, "cuMemsetD8_v2", CUDA_ERROR_LAUNCH_FAILED, 0, false},
        InitCase{"stream", 64, 48, "cuStreamCreate", CUDA_ERROR_UNKNOWN, 0, false},
        InitCase{"no_code", 64, 48, "k_fade", CUDA_ERROR_NO_BINARY_FOR_GPU, 0, false},
        InitCase{"sync", 64, 48, "cuStreamSynchronize", CUDA_ERROR_LAUNCH_FAILED, 0, false},
        InitCase{"context", 64, 48, "cuCtxPushCurrent_v2", CUDA_ERROR_INVALID_CONTEXT, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CudaSolverTest, EveryArrayStartsOnA512ByteBoundaryOfOneAllocation) {
  // 13 x 11 cells: 572 bytes per array, so each array takes a 1024-byte pitch.
  std::unique_ptr<ISolver> s = make_cuda_solver(13, 11);
  ASSERT_TRUE(s);
  EXPECT_EQ(cudaemu::live_allocations(), 1);
  EXPECT_EQ(cudaemu::allocated_bytes(), 23u * 1024u);
}

TEST_F(CudaSolverTest, ResizeToAnotherSizeFailsTheSolverForGood) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  const EmitterSource source = disc_source(16, 12);
  s->set_layer_source(&source);
  s->apply_layer(0.0f);
  step(*s, {});
  s->sync_density();
  const std::vector<float> red = channel(*s, 0);
  ASSERT_GT(*std::max_element(red.begin(), red.end()), 0.0f);

  s->resize(16, 12);
  EXPECT_FALSE(s->failed());
  s->resize(16, 13);
  EXPECT_TRUE(s->failed());

  const int before = cudaemu::total_calls();
  s->resize(16, 12);
  step(*s, {});
  s->apply_layer(1.0f);
  s->splat_density(3, 3, 1.0f, 1.0f, 1.0f, 2.0f);
  s->reset();
  s->set_layer_source(&source);
  s->sync_density();
  EXPECT_EQ(cudaemu::total_calls(), before);
  EXPECT_TRUE(s->failed());
  EXPECT_EQ(channel(*s, 0), red);
}

TEST_F(CudaSolverTest, DensityIsZeroUntilSyncDensity) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  for (int n = 0; n < 3; ++n) {
    s->splat_density(8, 6, 0.5f, 0.7f, 0.9f, 4.0f);
    step(*s, {});
  }
  for (int c = 0; c < 3; ++c) {
    const std::vector<float> d = channel(*s, c);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](float x) { return x == 0.0f; }));
  }
  s->sync_density();
  const std::vector<float> blue = channel(*s, 2);
  EXPECT_GT(*std::max_element(blue.begin(), blue.end()), 0.1f);
  EXPECT_NE(s->density_channel(1), s->density_channel(2));
  EXPECT_EQ(s->density_channel(3), s->density_channel(0));
  EXPECT_EQ(s->density_channel(-1), s->density_channel(0));
  float r, g, b;
  s->density_at(1.0f, 1.0f, r, g, b);
  EXPECT_EQ(b, blue.back());
}

struct MidRunFailure {
  const char* function;
  int nth;
};

class CudaMidRunFailureTest : public EmulatedGpuTest,
                              public ::testing::WithParamInterface<MidRunFailure> {};

// The run goes on to its end without noticing; failed reports it afterwards, and every context
// the solver made current on this thread has been given back.
TEST_P(CudaMidRunFailureTest, FailedIsTrueAfterTheRun) {
  constexpr int W = 24, H = 18;
  const EmitterSource source = disc_source(W, H);
  const ForceField field = swirl_field(W, H);
  std::unique_ptr<ISolver> s = make_cuda_solver(W, H);
  ASSERT_TRUE(s);
  cudaemu::fail_call(GetParam().function, CUDA_ERROR_LAUNCH_FAILED, GetParam().nth);
  drive(*s, source, field, 12);
  EXPECT_TRUE(s->failed());
  EXPECT_EQ(cudaemu::current_context_depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CudaMidRunFailureTest,
                         ::testing::Values(MidRunFailure{"cuStreamSynchronize", 2},
                                           MidRunFailure{"cuStreamSynchronize", 3},
                                           MidRunFailure{"cuGraphLaunch", 5},
                                           MidRunFailure{"cuMemcpyHtoDAsync_v2", 11},
                                           MidRunFailure{"cuMemcpyDtoHAsync_v2", 1},
                                           MidRunFailure{"k_apply_layer", 4}));

TEST_F(CudaSolverTest, AFailedSolverIssuesNoFurtherWork) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  cudaemu::fail_call("cuGraphLaunch", CUDA_ERROR_LAUNCH_FAILED);
  step(*s, {});
  ASSERT_TRUE(s->failed());
  const int before = cudaemu::total_calls();
  for (int n = 0; n < 4; ++n) step(*s, {});
  s->sync_density();
  EXPECT_EQ(cudaemu::total_calls(), before);
}

TEST_F(CudaSolverTest, AnUnacceptableSourceDetachesTheLayer) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  const EmitterSource good = disc_source(16, 12);
  EmitterSource other_size = disc_source(16, 13);
  EmitterSource short_array = disc_source(16, 12);
  short_array.dirY.resize(10);
  EmitterSource empty = disc_source(16, 12);
  empty.dyeRed.clear();
  for (const EmitterSource* bad : {&other_size, &short_array, &empty}) {
    s->set_layer_source(&good);
    s->apply_layer(0.0f);
    const int launches = cudaemu::calls("k_apply_layer");
    const int copies = cudaemu::calls("cuMemcpyHtoDAsync_v2");
    s->set_layer_source(bad);
    s->apply_layer(0.0f);
    EXPECT_EQ(cudaemu::calls("k_apply_layer"), launches);
    EXPECT_EQ(cudaemu::calls("cuMemcpyHtoDAsync_v2"), copies);
  }
  s->set_layer_source(nullptr);
  EXPECT_FALSE(s->failed());

  ForceField no_content = swirl_field(16, 12);
  no_content.hasContent = false;
  const ForceField field = swirl_field(16, 12);
  s->set_force_field(&field);
  s->apply_force_field(0.0f);
  s->set_force_field(&no_content);
  s->apply_force_field(0.0f);
  EXPECT_EQ(cudaemu::calls("k_apply_force_field"), 1);
}

TEST_F(CudaSolverTest, ResetKeepsTheLayerAttachedButItAddsZeros) {
  std::unique_ptr<ISolver> s = make_cuda_solver(16, 12);
  ASSERT_TRUE(s);
  const EmitterSource source = disc_source(16, 12);
  s->set_layer_source(&source);
  s->apply_layer(0.0f);
  s->reset();
  s->apply_layer(0.0f);
  s->sync_density();
  EXPECT_EQ(cudaemu::calls("k_apply_layer"), 2);
  for (int c = 0; c < 3; ++c) {
    const std::vector<float> d = channel(*s, c);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](float x) { return x == 0.0f; }));
  }
}

// Solvers on several threads capture and replay on their own streams at the same time and
// give the bits a single solver gives.
TEST_F(CudaSolverTest, ConcurrentSolversMatchASolverRunAlone) {
  constexpr int W = 24, H = 18, kSteps = 10;
  const EmitterSource source = disc_source(W, H);
  const ForceField field = swirl_field(W, H);
  std::unique_ptr<ISolver> alone = make_cuda_solver(W, H);
  ASSERT_TRUE(alone);
  drive(*alone, source, field, kSteps);
  const std::vector<float> expected = channel(*alone, 0);

  std::vector<std::vector<float>> results(3);
  std::vector<int> failed(3, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<ISolver> s = make_cuda_solver(W, H);
      if (!s) return;
      drive(*s, source, field, kSteps);
      failed[t] = s->failed();
      results[t] = channel(*s, 0);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 3; ++t) {
    EXPECT_FALSE(failed[t]);
    EXPECT_EQ(results[t], expected);
  }
}

}  // namespace
}  // namespace tarnu::test

namespace tarnu::test {
namespace {

using CudaSolverStateTest = EmulatedGpuTest;

TEST_F(CudaSolverStateTest, ResumedRunIsBitIdenticalToTheStraightRun) {
  const int w = 40, h = 32;
  const EmitterSource source = disc_source(w, h);
  const ForceField field = swirl_field(w, h);
  expectResumedRunMatches([&] { return make_cuda_solver(w, h); }, source, field, 7, 18);
}

TEST_F(CudaSolverStateTest, FailedSolverSavesAndLoadsNothing) {
  const int w = 32, h = 24;
  const EmitterSource source = disc_source(w, h);
  const ForceField field = swirl_field(w, h);
  std::unique_ptr<ISolver> s = make_cuda_solver(w, h);
  ASSERT_TRUE(s);
  s->set_layer_source(&source);
  s->set_force_field(&field);
  const std::size_t size = s->state_size();
  ASSERT_EQ(size, 12u * w * h);
  // A kernel that fails in the middle of the run surfaces when the state is read back.
  cudaemu::fail_call("k_apply_layer", CUDA_ERROR_LAUNCH_FAILED, 3);
  runStepsOf(*s, 0, 6);
  std::vector<float> state(size);
  EXPECT_FALSE(s->save_state(state.data()));
  EXPECT_TRUE(s->failed());
  EXPECT_FALSE(s->load_state(state.data()));
  EXPECT_EQ(s->state_size(), 0u);
}

}  // namespace
}  // namespace tarnu::test
