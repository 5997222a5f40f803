// The emulated driver itself, called through the entry points the module resolves from it: the
// semantics that the solver's and the render driver's tests rely on.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "solver/CudaDriver.h"
#include "tests/cuda/CudaTestUtil.h"

namespace tarnu {
namespace {

// Each test gets a ready session, a current context, a zeroed buffer and a stream, and calls the
// driver through the function table in api. Tests that drop the context or the device put it back
// before they end, because TearDown still releases the stream and buffer through the driver.
class CudaEmuTest : public test::EmulatedGpuTest {
 protected:
  void SetUp() override {
    EmulatedGpuTest::SetUp();
    ASSERT_TRUE(cuda_available());
    session = cuda::session(cuda::load_driver());
    ASSERT_NE(session, nullptr);
    api = session->api;
    scope.emplace(*session);
    ASSERT_TRUE(scope->ok());
    ASSERT_EQ(api->mem_alloc(&buffer, kBytes), CUDA_SUCCESS);
    ASSERT_EQ(api->memset_d8(buffer, 0, kBytes), CUDA_SUCCESS);
    ASSERT_EQ(api->stream_create(&stream, CU_STREAM_DEFAULT), CUDA_SUCCESS);
    // The session, buffer and stream stay in use after this reset, so it must not invalidate live
    // handles.
    cudaemu::reset();
    cudaemu::set_device({});
  }
  void TearDown() override {
    // The stream and buffer go first, while scope still keeps the context current; without one,
    // driver calls are refused with CUDA_ERROR_INVALID_CONTEXT.
    api->stream_destroy(stream);
    api->mem_free(buffer);
    scope.reset();
    EmulatedGpuTest::TearDown();
  }

  // k_fade over the first n cells of the buffer's three thirds, each multiplied by f.
  CUresult fade(float f, unsigned grid = 2, unsigned block = 256) {
    // The thirds start at byte offsets 0, 2048 and 4096, and n = 300 floats take 1200 bytes, so no
    // plane reaches into the next.
    CUdeviceptr r = buffer, g = buffer + kBytes / 3, b = buffer + 2 * kBytes / 3;
    int n = kCells;
    // These pointers refer to locals that are gone when fade returns. A captured launch runs
    // later, so the driver has to copy the values during the launch call.
    void* params[] = {&r, &g, &b, &f, &n};
    // The default of 2 blocks of 256 gives 512 threads, enough for 300 cells; a single block would
    // be too few.
    return api->launch_kernel(session->kernels[cuda::k_fade], grid, 1, 1, block, 1, 1, 0, stream,
                              params, nullptr);
  }

  // Returns the first kCells floats, which all lie in the first third. The copy is asynchronous,
  // so host is only complete after the synchronize. That also makes read unusable while the stream
  // is capturing.
  std::vector<float> read() {
    std::vector<float> host(kCells);
    EXPECT_EQ(api->memcpy_dtoh_async(host.data(), buffer, kCells * sizeof(float), stream),
              CUDA_SUCCESS);
    EXPECT_EQ(api->stream_synchronize(stream), CUDA_SUCCESS);
    return host;
  }

  // Writes all 1536 floats, including those past kCells in each third. A failed ASSERT leaves only
  // this helper, not the calling test.
  void fill(float value) {
    const std::vector<float> host(kBytes / sizeof(float), value);
    ASSERT_EQ(api->memcpy_htod_async(buffer, host.data(), kBytes, stream), CUDA_SUCCESS);
  }

  static constexpr int kCells = 300;
  // Three planes of 512 floats, 6144 bytes in total; kCells must not exceed 512.
  static constexpr std::size_t kBytes = 3 * 512 * sizeof(float);
  const cuda::Session* session = nullptr;
  const cuda::DriverApi* api = nullptr;
  // Optional so that a test can drop the current context and make it current again.
  std::optional<cuda::ContextScope> scope;
  CUdeviceptr buffer = 0;
  CUstream stream = nullptr;
};

TEST_F(CudaEmuTest, ACaptureRecordsAndEveryGraphLaunchReplays) {
  fill(1.0f);
  ASSERT_EQ(api->stream_begin_capture(stream, CU_STREAM_CAPTURE_MODE_THREAD_LOCAL), CUDA_SUCCESS);
  ASSERT_EQ(fade(0.5f), CUDA_SUCCESS);
  ASSERT_EQ(api->memset_d8_async(buffer, 0, sizeof(float), stream), CUDA_SUCCESS);
  CUgraph graph = nullptr;
  ASSERT_EQ(api->stream_end_capture(stream, &graph), CUDA_SUCCESS);
  // The recorded fade and memset have not touched the buffer yet, so the filled value is still
  // there.
  EXPECT_EQ(read()[1], 1.0f);
  EXPECT_EQ(cudaemu::kernel_runs("k_fade"), 0);

  CUgraphExec exec = nullptr;
  ASSERT_EQ(api->graph_instantiate(&exec, graph, 0), CUDA_SUCCESS);
  // The executable graph does not depend on its source graph, which can be destroyed before the
  // first launch.
  ASSERT_EQ(api->graph_destroy(graph), CUDA_SUCCESS);
  ASSERT_EQ(api->graph_launch(exec, stream), CUDA_SUCCESS);
  ASSERT_EQ(api->graph_launch(exec, stream), CUDA_SUCCESS);
  const std::vector<float> x = read();
  // Two replays fade 1.0 to 0.5 and then 0.25. Cell 0 is zero because the memset follows the fade
  // in each replay.
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[1], 0.25f);
  EXPECT_EQ(x[kCells - 1], 0.25f);
  // calls counts the one launch made while recording; kernel_runs counts the executions, one for
  // each replay.
  EXPECT_EQ(cudaemu::calls("k_fade"), 1);
  EXPECT_EQ(cudaemu::kernel_runs("k_fade"), 2);
  const auto graphs = cudaemu::captured_graphs();
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ(graphs[0], (std::vector<std::string>{"k_fade", "cuMemsetD8Async"}));
  EXPECT_EQ(api->graph_exec_destroy(exec), CUDA_SUCCESS);
  EXPECT_EQ(api->graph_exec_destroy(exec), CUDA_ERROR_INVALID_HANDLE);
}

TEST_F(CudaEmuTest, SynchronizingACapturingStreamInvalidatesTheCapture) {
  ASSERT_EQ(api->stream_begin_capture(stream, CU_STREAM_CAPTURE_MODE_THREAD_LOCAL), CUDA_SUCCESS);
  EXPECT_EQ(api->stream_synchronize(stream), CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED);
  CUgraph graph = nullptr;
  // Ending the capture is still required to learn that it was invalidated, and it yields no graph
  // to destroy.
  EXPECT_EQ(api->stream_end_capture(stream, &graph), CUDA_ERROR_STREAM_CAPTURE_INVALIDATED);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(cudaemu::live_graphs(), 0);
}

// A launch refused while capturing is recorded with its error, which instantiation reports.
TEST_F(CudaEmuTest, AFailedLaunchInACaptureFailsTheInstantiation) {
  cudaemu::fail_call("k_fade", CUDA_ERROR_LAUNCH_FAILED);
  ASSERT_EQ(api->stream_begin_capture(stream, CU_STREAM_CAPTURE_MODE_THREAD_LOCAL), CUDA_SUCCESS);
  EXPECT_EQ(fade(0.5f), CUDA_ERROR_LAUNCH_FAILED);
  CUgraph graph = nullptr;
  ASSERT_EQ(api->stream_end_capture(stream, &graph), CUDA_SUCCESS);
  CUgraphExec exec = nullptr;
  EXPECT_EQ(api->graph_instantiate(&exec, graph, 0), CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_EQ(exec, nullptr);
  // A failed instantiation leaves the graph with the caller, who still has to destroy it.
  EXPECT_EQ(api->graph_destroy(graph), CUDA_SUCCESS);
}

TEST_F(CudaEmuTest, InjectedFailuresCountCallsFromTheirInstallation) {
  // The third argument picks the failing call, counted from here, and by default only that call
  // fails. The fourth, -1, keeps every later call failing too.
  cudaemu::fail_call("cuStreamSynchronize", CUDA_ERROR_UNKNOWN, 3);
  cudaemu::fail_call("cuLaunchKernel", CUDA_ERROR_LAUNCH_FAILED, 2, -1);
  std::vector<CUresult> syncs;
  for (int n = 0; n < 4; ++n) syncs.push_back(api->stream_synchronize(stream));
  EXPECT_EQ(syncs,
            (std::vector<CUresult>{CUDA_SUCCESS, CUDA_SUCCESS, CUDA_ERROR_UNKNOWN, CUDA_SUCCESS}));
  fill(1.0f);
  std::vector<CUresult> launches;
  for (int n = 0; n < 3; ++n) launches.push_back(fade(0.5f));
  EXPECT_EQ(launches, (std::vector<CUresult>{CUDA_SUCCESS, CUDA_ERROR_LAUNCH_FAILED,
                                             CUDA_ERROR_LAUNCH_FAILED}));
  // Only the first launch ran: 1.0 * 0.5 = 0.5. Had the refused ones run as well, this would be
  // 0.125.
  EXPECT_EQ(read()[5], 0.5f);
  // Refused launches count as calls too.
  EXPECT_EQ(cudaemu::calls("cuLaunchKernel"), 3);
}

TEST_F(CudaEmuTest, InvalidLaunchesAndCopiesAreRejected) {
  fill(1.0f);
  EXPECT_EQ(fade(0.5f, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(fade(0.5f, 1, 2048), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaemu::kernel_runs("k_fade"), 0);

  // One float longer than the buffer, so the host side is never what makes a copy invalid.
  std::vector<float> host(kBytes / sizeof(float) + 1);
  // Starting 4 bytes in, a copy of 6144 bytes ends 4 bytes past the allocation.
  EXPECT_EQ(api->memcpy_htod_async(buffer + 4, host.data(), kBytes, stream),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(api->memcpy_dtoh_async(host.data(), 4096, sizeof(float), stream),
            CUDA_ERROR_INVALID_VALUE);
  // Only the base address of an allocation can be freed, not one inside it.
  EXPECT_EQ(api->mem_free(buffer + 4), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(read()[0], 1.0f);
}

TEST_F(CudaEmuTest, WithoutACurrentContextNothingWorks) {
  scope.reset();
  CUdeviceptr p = 0;
  EXPECT_EQ(api->mem_alloc(&p, 64), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(fade(1.0f), CUDA_ERROR_INVALID_CONTEXT);
  EXPECT_EQ(cudaemu::current_context_depth(), 0);
  // TearDown needs a current context to release the stream and buffer.
  scope.emplace(*session);
}

TEST_F(CudaEmuTest, WithoutADeviceNothingThatNeedsOneWorks) {
  cudaemu::set_no_device();
  // Starts at -1 so that a 0 afterwards proves the driver wrote it: counting devices succeeds even
  // when there are none.
  int count = -1;
  EXPECT_EQ(api->device_get_count(&count), CUDA_SUCCESS);
  EXPECT_EQ(count, 0);
  CUdeviceptr p = 0;
  EXPECT_EQ(api->mem_alloc(&p, 64), CUDA_ERROR_NO_DEVICE);
  CUstream s = nullptr;
  EXPECT_EQ(api->stream_create(&s, CU_STREAM_DEFAULT), CUDA_ERROR_NO_DEVICE);
  EXPECT_EQ(fade(1.0f), CUDA_ERROR_NO_DEVICE);
  CUdevice d = 0;
  EXPECT_EQ(api->device_get(&d, 0), CUDA_ERROR_INVALID_DEVICE);
  cudaemu::set_device({});
}

// Only a fat binary with code the device can run loads, and only names it holds are found.
TEST_F(CudaEmuTest, AnImageLoadsOnlyWithUsableCodeAndNamesOnlyItsKernels) {
  CUmodule m = nullptr;
  const unsigned char not_an_image[64] = {0x7f, 'E', 'L', 'F'};
  EXPECT_EQ(api->module_load_data(&m, not_an_image), CUDA_ERROR_INVALID_IMAGE);
  ASSERT_EQ(api->module_load_data(&m, cuda::kernel_image()), CUDA_SUCCESS);
  CUfunction f = nullptr;
  EXPECT_EQ(api->module_get_function(&f, m, "k_advect"), CUDA_SUCCESS);
  // A prefix of a real kernel name must not match, so the lookup has to compare whole names.
  EXPECT_EQ(api->module_get_function(&f, m, "k_advec"), CUDA_ERROR_NOT_FOUND);
  EXPECT_EQ(api->module_get_function(&f, m, "k_nothing"), CUDA_ERROR_NOT_FOUND);
  EXPECT_EQ(api->module_unload(m), CUDA_SUCCESS);
  // SM 7.2 shares its major version with the image's 7.5 code but has a lower minor one, and it is
  // below the 8.9 that the PTX needs.
  cudaemu::VirtualDevice turing_minus;
  turing_minus.major = 7;
  turing_minus.minor = 2;
  cudaemu::set_device(turing_minus);
  EXPECT_EQ(api->module_load_data(&m, cuda::kernel_image()), CUDA_ERROR_NO_BINARY_FOR_GPU);
  cudaemu::set_device({});
}

}  // namespace
}  // namespace tarnu
