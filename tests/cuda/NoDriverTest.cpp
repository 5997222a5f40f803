// The probe and create_solver as the module runs them on this machine, which has no NVIDIA
// driver: nothing links a CUDA library, the driver library is not found at run time, and every
// render gets the CPU solver with the runtime's wording in the About line.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "solver/ComputeDevice.h"

namespace {

bool driver_installed() {
  void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (driver == nullptr) driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
  return driver != nullptr;
}

TEST(NoDriver, TheProbeSaysTheDriverIsMissing) {
  if (driver_installed()) GTEST_SKIP() << "this machine has an NVIDIA driver";
  EXPECT_EQ(std::string(tarnu::compute_device_description()),
            "CPU (CUDA unavailable: CUDA driver version is insufficient for CUDA runtime "
            "version)");
  EXPECT_FALSE(tarnu::cuda_available());
}

TEST(NoDriver, EveryModeGetsTheCpuSolver) {
  if (driver_installed()) GTEST_SKIP() << "this machine has an NVIDIA driver";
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
