// The probe and create_solver built by nvcc against the real, statically linked CUDA runtime.
// This machine has the runtime but no driver and no GPU, like any machine without a usable
// NVIDIA device: the probe reports the runtime's own error text and renders get the CPU solver.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>

#include "solver/ComputeDevice.h"

namespace {

TEST(RealCudaRuntime, WithoutADriverTheProbeReportsTheRuntimesErrorText) {
  const std::string description = tarnu::compute_device_description();
  EXPECT_FALSE(tarnu::cuda_available());

  int count = 0;
  const cudaError_t e = cudaGetDeviceCount(&count);
  cudaGetLastError();
  if (e == cudaSuccess && count > 0) GTEST_SKIP() << "this machine has a CUDA device";
  ASSERT_NE(e, cudaSuccess) << "the runtime found a driver but no device";
  EXPECT_EQ(description, std::string("CPU (CUDA unavailable: ") + cudaGetErrorString(e) + ")");
}

TEST(RealCudaRuntime, EveryModeGetsTheCpuSolver) {
  for (tarnu::Processing mode :
       {tarnu::Processing::Auto, tarnu::Processing::Gpu, tarnu::Processing::Cpu}) {
    std::unique_ptr<tarnu::ISolver> s = tarnu::create_solver(mode, 64, 48);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->backend_name(), "CPU");
    EXPECT_EQ(s->width(), 64);
    EXPECT_FALSE(s->failed());
  }
}

}  // namespace
