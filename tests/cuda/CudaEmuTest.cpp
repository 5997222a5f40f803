// The emulated CUDA runtime itself: the semantics that the solver's and the render driver's
// tests rely on.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/cuda/cuda_compat.h"
#include "platform/cuda/emu/CudaEmuControl.h"

namespace {

__global__ void k_add_one(float* x, int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k < n) x[k] += 1.0f;
}

class CudaEmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnu::cudaemu::reset();
    tarnu::cudaemu::set_device({});
    ASSERT_EQ(cudaMalloc(&buffer, kCells * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemset(buffer, 0, kCells * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  }
  void TearDown() override {
    cudaStreamDestroy(stream);
    cudaFree(buffer);
    tarnu::cudaemu::reset();
  }

  std::vector<float> read() {
    std::vector<float> host(kCells);
    EXPECT_EQ(cudaMemcpy(host.data(), buffer, kCells * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return host;
  }

  static constexpr int kCells = 300;
  void* buffer = nullptr;
  cudaStream_t stream = nullptr;
  float* cells() { return static_cast<float*>(buffer); }
};

TEST_F(CudaEmuTest, ACaptureRecordsAndEveryGraphLaunchReplays) {
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeThreadLocal), cudaSuccess);
  TARNU_LAUNCH(k_add_one, dim3(2), dim3(256), stream, cells(), kCells);
  ASSERT_EQ(cudaMemsetAsync(cells(), 0, sizeof(float), stream), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
  EXPECT_EQ(read()[1], 0.0f);
  EXPECT_EQ(tarnu::cudaemu::kernel_runs("k_add_one"), 0);

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  const std::vector<float> x = read();
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[1], 2.0f);
  EXPECT_EQ(x[kCells - 1], 2.0f);
  EXPECT_EQ(tarnu::cudaemu::calls("k_add_one"), 1);
  EXPECT_EQ(tarnu::cudaemu::kernel_runs("k_add_one"), 2);
  const auto graphs = tarnu::cudaemu::captured_graphs();
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ(graphs[0], (std::vector<std::string>{"k_add_one", "cudaMemsetAsync"}));
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaErrorInvalidResourceHandle);
}

TEST_F(CudaEmuTest, SynchronizingACapturingStreamInvalidatesTheCapture) {
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeThreadLocal), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorStreamCaptureUnsupported);
  cudaGraph_t graph = nullptr;
  EXPECT_EQ(cudaStreamEndCapture(stream, &graph), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(tarnu::cudaemu::live_graphs(), 0);
}

TEST_F(CudaEmuTest, TheLastErrorIsPerThreadAndClearedOnlyByGetLastError) {
  tarnu::cudaemu::fail_call("cudaStreamSynchronize", cudaErrorLaunchFailure);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorLaunchFailure);
  cudaError_t other = cudaErrorUnknown;
  std::thread([&other] { other = cudaPeekAtLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(CudaEmuTest, InjectedFailuresCountCallsFromTheirInstallation) {
  tarnu::cudaemu::fail_call("cudaStreamSynchronize", cudaErrorUnknown, 3);
  tarnu::cudaemu::fail_call("cudaLaunchKernel", cudaErrorLaunchFailure, 2, -1);
  std::vector<cudaError_t> syncs;
  for (int n = 0; n < 4; ++n) syncs.push_back(cudaStreamSynchronize(stream));
  EXPECT_EQ(syncs,
            (std::vector<cudaError_t>{cudaSuccess, cudaSuccess, cudaErrorUnknown, cudaSuccess}));
  for (int n = 0; n < 3; ++n) TARNU_LAUNCH(k_add_one, dim3(2), dim3(256), stream, cells(), kCells);
  EXPECT_EQ(read()[5], 1.0f);
  EXPECT_EQ(tarnu::cudaemu::calls("cudaLaunchKernel"), 3);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
}

TEST_F(CudaEmuTest, InvalidLaunchesAndCopiesAreRejected) {
  TARNU_LAUNCH(k_add_one, dim3(0), dim3(256), stream, cells(), kCells);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  TARNU_LAUNCH(k_add_one, dim3(1, 65536), dim3(32), stream, cells(), kCells);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  TARNU_LAUNCH(k_add_one, dim3(1), dim3(2048), stream, cells(), kCells);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  EXPECT_EQ(tarnu::cudaemu::kernel_runs("k_add_one"), 0);

  std::vector<float> host(kCells + 1);
  EXPECT_EQ(cudaMemcpyAsync(cells() + 1, host.data(), kCells * sizeof(float),
                            cudaMemcpyHostToDevice, stream),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(host.data(), host.data() + 1, sizeof(float), cudaMemcpyDeviceToHost),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(cells() + 1), cudaErrorInvalidValue);
  EXPECT_EQ(read()[0], 0.0f);
}

TEST_F(CudaEmuTest, WithoutADeviceNothingThatNeedsOneWorks) {
  tarnu::cudaemu::set_no_device();
  int count = -1;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 0);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 64), cudaErrorNoDevice);
  cudaStream_t s = nullptr;
  EXPECT_EQ(cudaStreamCreate(&s), cudaErrorNoDevice);
  TARNU_LAUNCH(k_add_one, dim3(1), dim3(32), stream, cells(), kCells);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
  cudaDeviceProp prop;
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaErrorInvalidDevice);
}

}  // namespace
