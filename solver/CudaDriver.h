#pragma once

// The NVIDIA driver as the module reaches it: the library loaded at run time (libcuda.so.1,
// nvcuda.dll) with every function it uses resolved by its versioned name, and, once a probe has
// found a usable device, the primary context of device 0 with the embedded kernel image loaded
// into it. Nothing here is linked against a CUDA library.

#include <string>

#include "platform/cuda/cuda_driver_api.h"
#include "solver/CudaKernels.h"

namespace tarnu::cuda {

// The text the CUDA runtime gives for a missing or too old driver, which the About line keeps.
inline constexpr const char* kInsufficientDriver =
    "CUDA driver version is insufficient for CUDA runtime version";

// Loads the driver library and resolves every function of cuda_driver_api.h, then checks that the
// driver is at least as new as the kernel image needs. Null when any of that fails; the library
// stays loaded for the life of the process once it has been found. Called by the probe only.
const DriverApi* load_driver();

// The driver version the embedded image needs (1000 * major + 10 * minor).
int required_driver_version();

// The bytes of the embedded fat binary.
const void* kernel_image();

struct Session {
  const DriverApi* api = nullptr;
  CUcontext context = nullptr;
  CUmodule module = nullptr;
  CUfunction kernels[kKernelCount] = {};
};

// The loaded image in device 0's primary context and every kernel found in it by name; null when
// the driver, the context, the image or a kernel is missing. Set up once per process; the first
// caller after a probe that found CUDA usable does it.
const Session* session(const DriverApi* api);

// Makes the session's context current on the calling thread for the life of the object and
// restores what was current before; the host's thread may carry a context of its own.
class ContextScope {
 public:
  explicit ContextScope(const Session& s)
      : api_(s.api), ok_(s.api->ctx_push_current(s.context) == CUDA_SUCCESS) {}
  ~ContextScope() {
    if (ok_) api_->ctx_pop_current(nullptr);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  bool ok() const { return ok_; }

 private:
  const DriverApi* api_;
  bool ok_;
};

namespace detail {

// Tests only: the library name the next load tries instead of the system's driver, and a
// forgotten session and driver so that they are set up again. Must not race with any other call.
void set_driver_library_for_testing(const std::string& name);
void reset_driver_for_testing();

}  // namespace detail
}  // namespace tarnu::cuda
