/*
 * Decides whether solvers run on CUDA or on the CPU, and words that decision for display. The
 * first query probes device 0 and stores the outcome in one process-wide state, which later
 * queries read without probing again. create_solver consults it for modes other than Cpu and falls
 * back to a CPU solver when the device is unusable or the CUDA solver cannot be made.
 */
#include "solver/ComputeDevice.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "solver/CudaDriver.h"
#include "solver/FluidSolver.h"
#include "solver/FluidSolverCUDA.h"

#if defined(_WIN32)
#define TARNU_EXPORT_DATA __declspec(dllexport)
#else
// Default visibility keeps the symbol exported even when the build hides symbols by default.
#define TARNU_EXPORT_DATA __attribute__((visibility("default")))
#endif

extern "C" {
TARNU_EXPORT_DATA int NvOptimusEnablementCuda = 1;
}

namespace tarnu {
namespace {

struct ProbeResult {
  bool usable = false;
  std::string description;
};

// A call-once guard: the first caller probes under the lock while the others wait; a probe
// that throws leaves `done` clear for the next caller. (std::call_once is not used: whether it
// survives an exception depends on the platform's pthread_once, and under the thread
// sanitizer it does not.)
struct ProbeState {
  std::mutex mutex;
  std::atomic<bool> done{false};
  ProbeResult result;
};

// A function-local static is constructed on first use, under the language's own guard against
// concurrent initialisation.
ProbeState& probe_state() {
  static ProbeState state;
  return state;
}

// The driver's own wording for an error, which the About line shows as it comes.
std::string error_text(const cuda::DriverApi& api, CUresult e) {
  const char* text = nullptr;
  if (api.get_error_string(e, &text) != CUDA_SUCCESS || text == nullptr) return "unknown error";
  return text;
}

ProbeResult probe_device_zero() {
  ProbeResult r;
  const cuda::DriverApi* api = cuda::load_driver();
  if (api == nullptr) {
    r.description = std::string("CPU (CUDA unavailable: ") + cuda::kInsufficientDriver + ")";
    return r;
  }
  int count = 0;
  CUresult e = api->init(0);
  // The count is asked for only after init succeeds, so e holds the first error and the text below
  // reports that one.
  if (e == CUDA_SUCCESS) e = api->device_get_count(&count);
  if (e != CUDA_SUCCESS) {
    r.description = "CPU (CUDA unavailable: " + error_text(*api, e) + ")";
    return r;
  }
  if (count <= 0) {
    r.description = "CPU (CUDA unavailable: no device)";
    return r;
  }
  CUdevice device = 0;
  char name[256] = {};
  int major = 0, minor = 0;
  std::size_t memory = 0;
  // The chain stops at the first failure, and device is filled before the later calls use it.
  if (api->device_get(&device, 0) != CUDA_SUCCESS ||
      api->device_get_name(name, sizeof name, device) != CUDA_SUCCESS ||
      api->device_get_attribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device) !=
          CUDA_SUCCESS ||
      api->device_get_attribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device) !=
          CUDA_SUCCESS ||
      api->device_total_mem(&memory, device) != CUDA_SUCCESS) {
    r.description = "CPU (CUDA unavailable: cannot query device)";
    return r;
  }
  name[sizeof name - 1] = '\0';
  if (major < 5) {
    r.description = std::string("CPU (device too old: ") + name + ")";
    return r;
  }
  char text[128];
  // The name is cut to 64 characters so that the figures after it still fit in text. Memory is
  // divided by 2^30: 8589934592 bytes print as 8.0 GB.
  std::snprintf(text, sizeof text, "GPU: %.64s (SM %d.%d, %.1f GB)", name, major, minor,
                static_cast<double>(memory) * (1.0 / 1073741824.0));
  r.description = text;
  r.usable = true;
  return r;
}

}  // namespace

void probe_compute_device() {
  ProbeState& state = probe_state();
  // Once the probe is done this avoids the lock. The acquire load pairs with the release store
  // below, so a caller that sees done also sees the finished result and can read it unlocked.
  if (state.done.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(state.mutex);
  // Another thread may have finished the probe while this one waited for the lock.
  if (state.done.load(std::memory_order_relaxed)) return;
  state.result = probe_device_zero();
  state.done.store(true, std::memory_order_release);
}

bool cuda_available() {
  probe_compute_device();
  return probe_state().result.usable;
}

const char* compute_device_description() {
  probe_compute_device();
  return probe_state().result.description.c_str();
}

std::unique_ptr<ISolver> create_solver(Processing mode, int width, int height) {
  if (mode != Processing::Cpu && cuda_available()) {
    // A null solver is not an error here: control falls through to the CPU solver, although
    // cuda_available() still answers true.
    if (std::unique_ptr<ISolver> gpu = make_cuda_solver(width, height)) return gpu;
  }
  auto cpu = std::make_unique<FluidSolver>();
  cpu->resize(width, height);
  return cpu;
}

namespace detail {

void reset_compute_device_probe_for_testing() {
  ProbeState& state = probe_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  // This replaces the description string, so pointers handed out earlier by
  // compute_device_description() must not be used afterwards.
  state.result = ProbeResult{};
  state.done.store(false, std::memory_order_release);
  cuda::detail::reset_driver_for_testing();
}

}  // namespace detail
}  // namespace tarnu
