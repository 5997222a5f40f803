// The entry point linked into this program with the emulated CUDA driver, so that a test can
// give the effect a usable GPU and make it fail part-way through a frame.

#include <gtest/gtest.h>

#include <string>

#include "host/EffectMain.h"
#include "platform/cuda/emu/CudaEmuControl.h"
#include "render/SimulationCache.h"
#include "solver/ComputeDevice.h"
#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

class GpuFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaemu::reset();
    cudaemu::set_device({});  // compute capability 8.9
    detail::reset_compute_device_probe_for_testing();
    // Every render simulates from step 0 unless a test turns the cache on.
    SimulationCache::shared().clear();
    SimulationCache::shared().setBudget(0);
    fx = makeInstance(host, Module::fromEntry(::EffectMain));
    fx->setSlider(kTurbulence, 60);
    fx->setSlider(kEmissionRadius, 8);
  }
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
    EXPECT_EQ(host.handles().liveCount(), 0u);
    EXPECT_EQ(cudaemu::live_allocations(), 0);
    EXPECT_EQ(cudaemu::live_streams(), 0);
    detail::reset_compute_device_probe_for_testing();
    cudaemu::reset();
    SimulationCache::shared().clear();
    SimulationCache::shared().setBudget(savedBudget);
  }

  World render(int processing, int frame = 6) {
    fx->setPopup(kProcessing, processing);
    World output(logo.width, logo.height, Depth::Sixteen);
    EXPECT_EQ(renderAt(*fx, &layer, output, frame), PF_Err_NONE);
    return output;
  }

  const std::size_t savedBudget = SimulationCache::shared().budget();
  Host host;
  std::unique_ptr<EffectInstance> fx;
  Logo logo;
  World layer = makeLogoLayer(logo, Depth::Sixteen);
};

TEST_F(GpuFallbackTest, AboutNamesTheEmulatedDevice) {
  ASSERT_EQ(fx->about(), PF_Err_NONE);
  const std::string text = fx->returnMessage();
  const std::string device = text.substr(text.rfind('\r') + 1);
  EXPECT_EQ(device, "GPU: Tarnu Emulated GPU (SM 8.9, 8.0 GB)");
}

TEST_F(GpuFallbackTest, HealthyGpuRendersInkWithTheCudaSolver) {
  const World output = render(1);
  EXPECT_GT(cudaemu::calls("cuLaunchKernel"), 0) << "the frame did not run on the GPU";
  int inkAtSource = 0, inkFar = 0;
  for (int y = 0; y < logo.height; ++y)
    for (int x = 0; x < logo.width; ++x) {
      const double a = pixelAt(output, x, y).a;
      if (logo.inside(x, y)) inkAtSource += a > 0;
      if (logo.distance(x, y) > 30) inkFar += a > 0;
    }
  EXPECT_GT(inkAtSource, 300);
  EXPECT_EQ(inkFar, 0);
}

// A launch refused while the first step is being recorded costs only the recording: that step
// runs unrecorded and the solver stays healthy, so the frame is the GPU's own. (The GPU relaxes
// by Jacobi sweeps, the CPU by Gauss-Seidel, so their frames tell them apart.)
TEST_F(GpuFallbackTest, FailedRecordingIsNotAFailedRun) {
  const std::vector<std::uint8_t> cpuOnly = pixelBytes(render(3));
  cudaemu::reset();
  cudaemu::set_device({});
  const std::vector<std::uint8_t> healthy = pixelBytes(render(1));
  ASSERT_NE(healthy, cpuOnly);
  ASSERT_GT(cudaemu::calls("k_advect"), 0);
  cudaemu::reset();
  cudaemu::set_device({});
  cudaemu::fail_call("k_advect", CUDA_ERROR_LAUNCH_FAILED, 1);
  const std::vector<std::uint8_t> recovered = pixelBytes(render(1));
  EXPECT_GE(cudaemu::calls("k_advect"), 1);
  EXPECT_EQ(recovered, healthy);
}

// A GPU run that fails part-way: the frame is simulated again on the CPU and comes out exactly
// as a CPU-only frame. The run synchronises its stream after attaching the source and the force
// field and when it reads the dye back; the steps between are graph launches and kernels.
TEST_F(GpuFallbackTest, FailedGpuRunGivesTheCpuFrame) {
  const std::vector<std::uint8_t> cpuOnly = pixelBytes(render(3));
  EXPECT_EQ(cudaemu::total_calls(), 0) << "Processing CPU must not touch the CUDA driver";

  struct Case {
    const char* function;
    bool last;  // the last call of the run, else one in the middle
    CUresult error;
  };
  for (const Case c : {Case{"cuStreamSynchronize", false, CUDA_ERROR_LAUNCH_FAILED},
                       Case{"cuStreamSynchronize", true, CUDA_ERROR_ILLEGAL_ADDRESS},
                       Case{"cuGraphLaunch", false, CUDA_ERROR_LAUNCH_FAILED},
                       Case{"cuGraphLaunch", true, CUDA_ERROR_OUT_OF_MEMORY},
                       Case{"k_apply_layer", false, CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES},
                       Case{"k_apply_force_field", true, CUDA_ERROR_LAUNCH_FAILED},
                       Case{"cuMemcpyDtoHAsync_v2", true, CUDA_ERROR_LAUNCH_FAILED}}) {
    SCOPED_TRACE(std::string(c.function) + (c.last ? " (last)" : " (middle)"));
    cudaemu::reset();
    cudaemu::set_device({});
    render(1);
    const int healthyCalls = cudaemu::calls(c.function);
    // The first synchronisation belongs to the solver's warm-up, before the run.
    const int first = std::string(c.function) == "cuStreamSynchronize" ? 2 : 1;
    ASSERT_GT(healthyCalls, first) << "the run makes too few calls to fail one in the middle";
    const int nth = c.last ? healthyCalls : std::max(first, (healthyCalls + 1) / 2);

    cudaemu::reset();
    cudaemu::set_device({});
    cudaemu::fail_call(c.function, c.error, nth);
    const World fallback = render(1);
    EXPECT_GE(cudaemu::calls(c.function), nth) << "the failure was never reached";
    EXPECT_GT(cudaemu::calls("cuLaunchKernel"), 0);
    EXPECT_EQ(pixelBytes(fallback), cpuOnly);
    EXPECT_EQ(cudaemu::current_context_depth(), 0);
  }
}

// With the simulation cache on, GPU frames resume from states downloaded from the device and
// come out as the uncached GPU frames; the GPU's states never serve a CPU frame.
TEST_F(GpuFallbackTest, CachedGpuFramesEqualUncachedGpuFrames) {
  const std::vector<int> frames = {4, 17, 9, 30, 33};
  std::vector<std::vector<std::uint8_t>> uncached;
  for (int f : frames) uncached.push_back(pixelBytes(render(1, f)));
  const std::vector<std::uint8_t> cpu = pixelBytes(render(3, 30));
  ASSERT_NE(uncached[3], cpu);

  SimulationCache::shared().setBudget(std::size_t{256} << 20);
  cudaemu::reset();
  cudaemu::set_device({});
  for (std::size_t k = 0; k < frames.size(); ++k)
    EXPECT_EQ(pixelBytes(render(1, frames[k])), uncached[k]) << "frame " << frames[k];
  const int cachedSteps = cudaemu::calls("cuGraphLaunch");
  EXPECT_LT(cachedSteps, 5 + 18 + 9 + 31 + 34) << "frames did not resume";
  EXPECT_EQ(pixelBytes(render(3, 30)), cpu) << "a CPU frame took a GPU state";
}

// A GPU that fails part-way through a cached run keeps no state from after the failure: the
// frame falls back to the CPU, and the next healthy GPU frames equal the uncached ones.
TEST_F(GpuFallbackTest, FailedGpuRunLeavesNoStateBehind) {
  const std::vector<std::uint8_t> cpu = pixelBytes(render(3, 40));
  const std::vector<std::uint8_t> gpu40 = pixelBytes(render(1, 40));
  const std::vector<std::uint8_t> gpu41 = pixelBytes(render(1, 41));

  SimulationCache::shared().setBudget(std::size_t{256} << 20);
  cudaemu::reset();
  cudaemu::set_device({});
  // The 20th step of the frame fails: steps 16 and before were sound, the rest are not.
  cudaemu::fail_call("k_apply_layer", CUDA_ERROR_LAUNCH_FAILED, 20);
  EXPECT_EQ(pixelBytes(render(1, 40)), cpu);
  cudaemu::reset();
  cudaemu::set_device({});
  EXPECT_EQ(pixelBytes(render(1, 40)), gpu40);
  EXPECT_EQ(pixelBytes(render(1, 41)), gpu41);
}

}  // namespace
}  // namespace tarnu::e2e
