#pragma once

// Test control of the emulated NVIDIA driver (a libcuda.so.1 or nvcuda.dll of our own, built
// for tests only): the virtual device, the driver version, injected failures, call counters and
// the record of captured graphs. All functions are safe to call from any thread.
//
// Loaded with no configuration, the emulated driver reports no device, so a process that
// finds it by accident renders on the CPU. A process that cannot call these functions (a host
// program under Wine, tarnu-ink) configures it at load through the environment variable
// TARNU_CUDA_EMU: items separated by ';', each one of
//   device <major>.<minor>    one device of that compute capability
//   name <text>               its name
//   memory <MiB>              its memory
//   driver <version>          what cuDriverGetVersion reports (1000 * major + 10 * minor)
//   fail <function> <nth>     the nth call of function fails with CUDA_ERROR_LAUNCH_FAILED

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cuda/cuda_driver_api.h"

#if defined(_WIN32) && defined(TARNU_EMU_BUILDING)
#define TARNU_EMU_API __declspec(dllexport)
#elif defined(_WIN32)
#define TARNU_EMU_API __declspec(dllimport)
#else
#define TARNU_EMU_API __attribute__((visibility("default")))
#endif

namespace tarnu::cudaemu {

// The device the emulated driver reports. count 0 makes cuDeviceGetCount succeed with no
// device; every call that needs a device then fails with CUDA_ERROR_NO_DEVICE.
struct VirtualDevice {
  int count = 1;
  std::string name = "Tarnu Emulated GPU";
  int major = 8;
  int minor = 9;
  std::size_t total_memory = std::size_t{8} << 30;
};

// What cuDriverGetVersion reports unless a test says otherwise.
inline constexpr int kDefaultDriverVersion = 13000;

// Back to the state at load (without the environment's configuration): no device, the default
// driver version, no injected failure, counters and records cleared. Memory, streams, graphs
// and modules that are still alive stay valid.
TARNU_EMU_API void reset();

TARNU_EMU_API void set_device(const VirtualDevice& device);
TARNU_EMU_API void set_no_device();
TARNU_EMU_API void set_driver_version(int version);

// The nth call of `function` counted from now fails with `error`, and so do the following
// calls until `times` calls have failed (times < 0: every call from the nth on). `function` is
// an exported driver symbol ("cuStreamSynchronize", "cuMemcpyHtoDAsync_v2"), a kernel name
// ("k_fade") or "cuLaunchKernel" for every kernel launch. A failed call does nothing.
TARNU_EMU_API void fail_call(std::string_view function, CUresult error, int nth = 1, int times = 1);

// The nth call of `function` counted from now throws std::bad_alloc into the caller, as a
// driver that runs out of host memory in a C++ caller's allocator would.
TARNU_EMU_API void throw_on_call(std::string_view function, int nth = 1);

// Calls made since the last reset: of one driver function, of one kernel (launches issued by
// the host, captured or not; "cuLaunchKernel" counts every launch), and of all of them.
TARNU_EMU_API int calls(std::string_view function);
TARNU_EMU_API int total_calls();

// Times a kernel has run, directly or as part of a graph launch.
TARNU_EMU_API int kernel_runs(std::string_view kernel);

// One entry per capture ended successfully since the last reset, in order: the names of the
// recorded operations (kernel names, "cuMemsetD8Async", "cuMemcpyDtoDAsync_v2", "cuGraphLaunch").
TARNU_EMU_API std::vector<std::vector<std::string>> captured_graphs();

// Resources alive right now.
TARNU_EMU_API int live_allocations();
TARNU_EMU_API std::size_t allocated_bytes();
TARNU_EMU_API int live_streams();
TARNU_EMU_API int live_graphs();
TARNU_EMU_API int live_graph_execs();
TARNU_EMU_API int live_modules();

// Contexts pushed on the calling thread and not popped.
TARNU_EMU_API int current_context_depth();

}  // namespace tarnu::cudaemu
