// The device probe and create_solver on the emulated runtime.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "solver/ComputeDevice.h"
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
  const char* failing;  // runtime call made to fail, or null
  std::string expected;
  bool usable;
};

class ProbeTextTest : public EmulatedGpuTest, public ::testing::WithParamInterface<ProbeCase> {};

const std::string kName70 =
    "NVIDIA GeForce Ultra Extreme Founders Edition Ti Super Max-Q 48 GB OEM";
constexpr std::size_t kGiB = std::size_t{1} << 30;

TEST_P(ProbeTextTest, DescribesTheDevice) {
  const ProbeCase c = GetParam();
  cudaemu::VirtualDevice d;
  d.count = c.count;
  d.name = c.name;
  d.major = c.major;
  d.minor = c.minor;
  d.total_memory = c.memory;
  cudaemu::set_device(d);
  if (c.failing != nullptr) cudaemu::fail_call(c.failing, cudaErrorInsufficientDriver);

  EXPECT_EQ(std::string(compute_device_description()), c.expected);
  EXPECT_EQ(cuda_available(), c.usable);
  // Errors met by the probe are not left pending for later, unrelated checks.
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
  std::unique_ptr<ISolver> s = create_solver(Processing::Auto, 32, 24);
  EXPECT_STREQ(s->backend_name(), c.usable ? "CUDA" : "CPU");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ProbeTextTest,
    ::testing::Values(
        ProbeCase{"no_device", 0, "x", 8, 9, kGiB, nullptr, "CPU (CUDA unavailable: no device)",
                  false},
        ProbeCase{"count_error", 1, "x", 8, 9, kGiB, "cudaGetDeviceCount",
                  "CPU (CUDA unavailable: CUDA driver version is insufficient for CUDA runtime "
                  "version)",
                  false},
        ProbeCase{"query_error", 1, "x", 8, 9, kGiB, "cudaGetDeviceProperties",
                  "CPU (CUDA unavailable: cannot query device)", false},
        ProbeCase{"too_old", 1, "Tesla K80", 4, 9, 12 * kGiB, nullptr,
                  "CPU (device too old: Tesla K80)", false},
        ProbeCase{"sm50", 1, "GeForce GTX 750", 5, 0, 2 * kGiB, nullptr,
                  "GPU: GeForce GTX 750 (SM 5.0, 2.0 GB)", true},
        ProbeCase{"ada", 1, "NVIDIA GeForce RTX 4090", 8, 9, 24 * kGiB, nullptr,
                  "GPU: NVIDIA GeForce RTX 4090 (SM 8.9, 24.0 GB)", true},
        ProbeCase{"gb_rounding", 1, "Small", 7, 5, kGiB + kGiB / 2 + kGiB / 10, nullptr,
                  "GPU: Small (SM 7.5, 1.6 GB)", true},
        ProbeCase{"long_name", 1, kName70.c_str(), 12, 0, 96 * kGiB, nullptr,
                  "GPU: " + kName70.substr(0, 64) + " (SM 12.0, 96.0 GB)", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ComputeDeviceTest, TheProbeRunsOnceForConcurrentCallers) {
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&seen, t] { seen[t] = compute_device_description(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(cudaemu::calls("cudaGetDeviceCount"), 1);
  EXPECT_EQ(cudaemu::calls("cudaGetDeviceProperties"), 1);
  for (const char* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(cuda_available());
  // The state is final: a device that disappears later is not noticed.
  cudaemu::set_no_device();
  EXPECT_TRUE(cuda_available());
  EXPECT_EQ(cudaemu::calls("cudaGetDeviceCount"), 1);
}

TEST_F(ComputeDeviceTest, AProbeThatThrowsIsRetriedByTheNextCaller) {
  cudaemu::throw_on_call("cudaGetDeviceProperties");
  EXPECT_THROW(cuda_available(), std::bad_alloc);
  EXPECT_TRUE(cuda_available());
  EXPECT_EQ(cudaemu::calls("cudaGetDeviceCount"), 2);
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
  EXPECT_EQ(cudaemu::calls("cudaMalloc"), 0);
}

// A device that passes the probe but cannot run the module's code fails the warm-up: the
// render gets a CPU solver while the description still names the GPU.
TEST_F(ComputeDeviceTest, AFailedWarmUpGivesTheCpuSolver) {
  cudaemu::fail_call("k_fade", cudaErrorNoKernelImageForDevice);
  std::unique_ptr<ISolver> s = create_solver(Processing::Gpu, 64, 48);
  EXPECT_STREQ(s->backend_name(), "CPU");
  EXPECT_EQ(std::string(compute_device_description()).rfind("GPU: ", 0), 0u);
  EXPECT_EQ(cudaemu::live_allocations(), 0);
  EXPECT_STREQ(create_solver(Processing::Gpu, 64, 48)->backend_name(), "CUDA");
}

TEST(NvOptimus, TheEnablementSymbolHoldsOne) { EXPECT_EQ(NvOptimusEnablementCuda, 1); }

}  // namespace
}  // namespace tarnu::test
