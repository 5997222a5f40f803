// The device probe and create_solver on the emulated driver, which the probe loads as it would
// load the NVIDIA driver.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "solver/ComputeDevice.h"
#include "solver/CudaDriver.h"
#include "tests/cuda/CudaTestUtil.h"

namespace tarnu::test {
namespace {

using ComputeDeviceTest = EmulatedGpuTest;

struct ProbeCase {
  const char* label;
  int count;
  const char* name;
  int major, minor;
  std::size_t memory;
  const char* failing;  // driver function made to fail, or null
  CUresult error;
  std::string expected;
  bool usable;
};

class ProbeTextTest : public EmulatedGpuTest, public ::testing::WithParamInterface<ProbeCase> {};

const std::string kName70 =
    "NVIDIA GeForce Ultra Extreme Founders Edition Ti Super Max-Q 48 GB OEM";
constexpr std::size_t kGiB = std::size_t{1} << 30;
const std::string kNoDriver =
    "CPU (CUDA unavailable: CUDA driver version is insufficient for CUDA runtime version)";

TEST_P(ProbeTextTest, DescribesTheDevice) {
  const ProbeCase c = GetParam();
  cudaemu::VirtualDevice d;
  d.count = c.count;
  d.name = c.name;
  d.major = c.major;
  d.minor = c.minor;
  d.total_memory = c.memory;
  cudaemu::set_device(d);
  if (c.failing != nullptr) cudaemu::fail_call(c.failing, c.error);

  EXPECT_EQ(std::string(compute_device_description()), c.expected);
  // A device the image has no code for passes the probe and fails the solver's set-up.
  EXPECT_EQ(cuda_available(), c.expected.rfind("GPU: ", 0) == 0);
  std::unique_ptr<ISolver> s = create_solver(Processing::Auto, 32, 24);
  EXPECT_STREQ(s->backend_name(), c.usable ? "CUDA" : "CPU");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ProbeTextTest,
    ::testing::Values(
        ProbeCase{"no_device", 0, "x", 8, 9, kGiB, nullptr, CUDA_SUCCESS,
                  "CPU (CUDA unavailable: no device)", false},
        ProbeCase{"init_no_device", 1, "x", 8, 9, kGiB, "cuInit", CUDA_ERROR_NO_DEVICE,
                  "CPU (CUDA unavailable: no CUDA-capable device is detected)", false},
        ProbeCase{"count_error", 1, "x", 8, 9, kGiB, "cuDeviceGetCount", CUDA_ERROR_NOT_INITIALIZED,
                  "CPU (CUDA unavailable: initialization error)", false},
        ProbeCase{"version_error", 1, "x", 8, 9, kGiB, "cuDriverGetVersion", CUDA_ERROR_UNKNOWN,
                  kNoDriver, false},
        ProbeCase{"query_error", 1, "x", 8, 9, kGiB, "cuDeviceGetName", CUDA_ERROR_UNKNOWN,
                  "CPU (CUDA unavailable: cannot query device)", false},
        ProbeCase{"memory_error", 1, "x", 8, 9, kGiB, "cuDeviceTotalMem_v2", CUDA_ERROR_UNKNOWN,
                  "CPU (CUDA unavailable: cannot query device)", false},
        ProbeCase{"too_old", 1, "Tesla K80", 4, 9, 12 * kGiB, nullptr, CUDA_SUCCESS,
                  "CPU (device too old: Tesla K80)", false},
        ProbeCase{"sm50", 1, "GeForce GTX 750", 5, 0, 2 * kGiB, nullptr, CUDA_SUCCESS,
                  "GPU: GeForce GTX 750 (SM 5.0, 2.0 GB)", false},
        ProbeCase{"ada", 1, "NVIDIA GeForce RTX 4090", 8, 9, 24 * kGiB, nullptr, CUDA_SUCCESS,
                  "GPU: NVIDIA GeForce RTX 4090 (SM 8.9, 24.0 GB)", true},
        ProbeCase{"gb_rounding", 1, "Small", 7, 5, kGiB + kGiB / 2 + kGiB / 10, nullptr,
                  CUDA_SUCCESS, "GPU: Small (SM 7.5, 1.6 GB)", true},
        ProbeCase{"long_name", 1, kName70.c_str(), 12, 0, 96 * kGiB, nullptr, CUDA_SUCCESS,
                  "GPU: " + kName70.substr(0, 64) + " (SM 12.0, 96.0 GB)", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ComputeDeviceTest, TheProbeRunsOnceForConcurrentCallers) {
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&seen, t] { seen[t] = compute_device_description(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cudaemu::calls("cuDeviceGetCount"), 1);
  EXPECT_EQ(cudaemu::calls("cuDeviceGetName"), 1);
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(cuda_available());
  // The state is final: a device that disappears later is not noticed.
  cudaemu::set_no_device();
  EXPECT_TRUE(cuda_available());
  EXPECT_EQ(cudaemu::calls("cuDeviceGetCount"), 1);
}

TEST_F(ComputeDeviceTest, AProbeThatThrowsIsRetriedByTheNextCaller) {
  cudaemu::throw_on_call("cuDeviceGetName");
  EXPECT_THROW(cuda_available(), std::bad_alloc);
  EXPECT_TRUE(cuda_available());
  EXPECT_EQ(cudaemu::calls("cuDeviceGetCount"), 2);
  EXPECT_EQ(std::string(compute_device_description()).rfind("GPU: ", 0), 0u);
}

TEST_F(ComputeDeviceTest, CpuModeMakesNoCudaCallAtAll) {
  std::unique_ptr<ISolver> s = create_solver(Processing::Cpu, 64, 48);
  EXPECT_STREQ(s->backend_name(), "CPU");
  EXPECT_EQ(s->width(), 64);
  EXPECT_EQ(s->height(), 48);
  EXPECT_EQ(cudaemu::total_calls(), 0);
}

TEST_F(ComputeDeviceTest, EveryOtherModeTakesTheGpuWhenItWorks) {
  for (int mode : {1, 2, 0, 4, -1}) {
    SCOPED_TRACE(mode);
    std::unique_ptr<ISolver> s = create_solver(static_cast<Processing>(mode), 64, 48);
    EXPECT_STREQ(s->backend_name(), "CUDA");
    EXPECT_EQ(s->width(), 64);
  }
}

TEST_F(ComputeDeviceTest, ModesOneAndTwoFallBackToTheCpuAlike) {
  for (Processing mode : {Processing::Auto, Processing::Gpu}) {
    SCOPED_TRACE(popupValue(mode));
    detail::reset_compute_device_probe_for_testing();
    cudaemu::set_no_device();
    EXPECT_STREQ(create_solver(mode, 64, 48)->backend_name(), "CPU");
  }
}

TEST_F(ComputeDeviceTest, AGridBelowEightCellsGetsTheCpuSolver) {
  for (auto [w, h] : {std::pair{7, 100}, std::pair{100, 7}}) {
    std::unique_ptr<ISolver> s = create_solver(Processing::Auto, w, h);
    EXPECT_STREQ(s->backend_name(), "CPU");
    EXPECT_EQ(s->width(), w);
    EXPECT_EQ(s->height(), h);
  }
  EXPECT_TRUE(cuda_available());
  EXPECT_EQ(cudaemu::calls("cuMemAlloc_v2"), 0);
}

// A device that passes the probe but cannot run the module's code fails the warm-up: the
// render gets a CPU solver while the description still names the GPU.
TEST_F(ComputeDeviceTest, AFailedWarmUpGivesTheCpuSolver) {
  cudaemu::fail_call("k_fade", CUDA_ERROR_NO_BINARY_FOR_GPU);
  std::unique_ptr<ISolver> s = create_solver(Processing::Gpu, 64, 48);
  EXPECT_STREQ(s->backend_name(), "CPU");
  EXPECT_EQ(std::string(compute_device_description()).rfind("GPU: ", 0), 0u);
  EXPECT_EQ(cudaemu::live_allocations(), 0);
  EXPECT_STREQ(create_solver(Processing::Gpu, 64, 48)->backend_name(), "CUDA");
}

struct DriverCase {
  const char* label;
  const char* library;  // loaded instead of the driver, or null
  int version_below_required;
};

class DriverLoadTest : public EmulatedGpuTest, public ::testing::WithParamInterface<DriverCase> {};

// A driver that is missing, lacks a function the module resolves or is older than the image
// needs reads as no driver at all, and nothing of the emulated driver is touched past the check.
TEST_P(DriverLoadTest, AnUnusableDriverGivesTheCpuWithTheRuntimesText) {
  const DriverCase c = GetParam();
  if (c.library != nullptr) cuda::detail::set_driver_library_for_testing(c.library);
  cudaemu::set_driver_version(cuda::required_driver_version() - c.version_below_required);
  EXPECT_EQ(std::string(compute_device_description()), kNoDriver);
  EXPECT_FALSE(cuda_available());
  EXPECT_STREQ(create_solver(Processing::Gpu, 32, 24)->backend_name(), "CPU");
  EXPECT_EQ(cudaemu::calls("cuInit"), 0);
  EXPECT_EQ(cudaemu::current_context_depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverLoadTest,
                         ::testing::Values(DriverCase{"no_library", "libtarnu-absent-driver.so.1",
                                                      0},
                                           DriverCase{"missing_symbol", TARNU_PARTIAL_DRIVER, 0},
                                           DriverCase{"old_driver", nullptr, 10}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ComputeDeviceTest, ADriverAsNewAsTheImageNeedsIsUsed) {
  cudaemu::set_driver_version(cuda::required_driver_version());
  EXPECT_STREQ(create_solver(Processing::Auto, 32, 24)->backend_name(), "CUDA");
}

struct ArchCase {
  int major, minor;
  bool runs;
};

class ImageArchTest : public EmulatedGpuTest, public ::testing::WithParamInterface<ArchCase> {};

// The image holds machine code for 7.5, 8.6 and 8.9 and PTX for 8.9: a device runs machine code
// of its major version up to its minor one, or the PTX when it is at least 8.9. Any other device
// passes the probe but its solver cannot load the image, so renders run on the CPU.
TEST_P(ImageArchTest, TheImageLoadsOnlyWhereItHasCode) {
  const ArchCase c = GetParam();
  cudaemu::VirtualDevice d;
  d.major = c.major;
  d.minor = c.minor;
  cudaemu::set_device(d);
  EXPECT_TRUE(cuda_available());
  EXPECT_STREQ(create_solver(Processing::Auto, 32, 24)->backend_name(), c.runs ? "CUDA" : "CPU");
  EXPECT_EQ(cudaemu::live_modules(), c.runs ? 1 : 0);
  EXPECT_EQ(cudaemu::live_allocations(), 0);
  EXPECT_EQ(cudaemu::current_context_depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Architectures, ImageArchTest,
    ::testing::Values(ArchCase{5, 0, false}, ArchCase{7, 0, false}, ArchCase{7, 5, true},
                      ArchCase{8, 0, false}, ArchCase{8, 6, true}, ArchCase{8, 7, true},
                      ArchCase{8, 9, true}, ArchCase{9, 0, true}, ArchCase{12, 0, true}),
    [](const auto& info) {
      return "sm" + std::to_string(info.param.major) + std::to_string(info.param.minor);
    });

struct SessionFailure {
  const char* label;
  const char* function;
  int nth;
  CUresult error;
  int loads;  // attempts to load the image
};

class SessionFailureTest : public EmulatedGpuTest,
                           public ::testing::WithParamInterface<SessionFailure> {};

// Loading the image and finding its kernels happen once per process; when any of it fails, every
// render gets the CPU solver, the description still names the GPU and no module is left loaded.
TEST_P(SessionFailureTest, EveryRenderGetsTheCpuSolver) {
  const SessionFailure c = GetParam();
  cudaemu::fail_call(c.function, c.error, c.nth);
  for (int render = 0; render < 2; ++render)
    EXPECT_STREQ(create_solver(Processing::Gpu, 32, 24)->backend_name(), "CPU");
  EXPECT_EQ(std::string(compute_device_description()).rfind("GPU: ", 0), 0u);
  EXPECT_EQ(cudaemu::calls("cuModuleLoadData"), c.loads);
  EXPECT_EQ(cudaemu::live_modules(), 0);
  EXPECT_EQ(cudaemu::current_context_depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SessionFailureTest,
    ::testing::Values(SessionFailure{"image", "cuModuleLoadData", 1, CUDA_ERROR_INVALID_IMAGE, 1},
                      SessionFailure{"kernel", "cuModuleGetFunction", 9, CUDA_ERROR_NOT_FOUND, 1},
                      SessionFailure{"context", "cuDevicePrimaryCtxRetain", 1,
                                     CUDA_ERROR_OUT_OF_MEMORY, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NvOptimus, TheEnablementSymbolHoldsOne) { EXPECT_EQ(NvOptimusEnablementCuda, 1); }

}  // namespace
}  // namespace tarnu::test
