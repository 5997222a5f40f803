#pragma once

// Test control of the emulated CUDA runtime: the virtual device, injected failures, call
// counters and the record of captured graphs. All functions are safe to call from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cuda/emu/cuda_runtime_emu.h"

namespace tarnu::cudaemu {

// The device the emulated runtime reports. count 0 makes cudaGetDeviceCount succeed with no
// device; every call that needs a device then fails with cudaErrorNoDevice.
struct VirtualDevice {
  int count = 1;
  std::string name = "Tarnu Emulated GPU";
  int major = 8;
  int minor = 9;
  std::size_t total_memory = std::size_t{8} << 30;
};

// Back to the state at load: no device, no injected failure, counters and records cleared.
// Device memory, streams and graphs that are still alive stay valid.
void reset();

void set_device(const VirtualDevice& device);
void set_no_device();

// The nth call of `function` counted from now fails with `error`, and so do the following
// calls until `times` calls have failed (times < 0: every call from the nth on). `function` is
// a runtime function name ("cudaStreamSynchronize"), a kernel name ("k_fade") or
// "cudaLaunchKernel" for every kernel launch. A failed call does nothing and sets the calling
// thread's last error.
void fail_call(std::string_view function, cudaError_t error, int nth = 1, int times = 1);

// The nth call of `function` counted from now throws std::bad_alloc.
void throw_on_call(std::string_view function, int nth = 1);

// Calls made since the last reset: of one runtime function, of one kernel (launches issued by
// the host, captured or not; "cudaLaunchKernel" counts every launch), and of all of them.
int calls(std::string_view function);
int total_calls();

// Times a kernel has run, directly or as part of a graph launch.
int kernel_runs(std::string_view kernel);

// One entry per capture ended successfully since the last reset, in order: the names of the
// recorded operations (kernel names, "cudaMemsetAsync", "cudaMemcpyAsync", "cudaGraphLaunch").
std::vector<std::vector<std::string>> captured_graphs();

// Resources alive right now.
int live_allocations();
std::size_t allocated_bytes();
int live_streams();
int live_graphs();
int live_graph_execs();

}  // namespace tarnu::cudaemu
