/*
 * Loads the CUDA driver library at run time, fills a table of its functions, and builds on that
 * table one session holding device 0's context, the embedded image and its kernel handles. A
 * process-wide state guarded by one mutex holds both results. The table comes first, because its
 * pointer is what the session is built from and keeps. A failed driver load is tried again on the
 * next call, while a failed session is remembered until the test reset.
 */
#include "solver/CudaDriver.h"

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The fat binary of FluidSolverCUDA.cu, embedded by KernelImage.S.
extern "C" const unsigned char tarnu_kernel_image[];

namespace tarnu::cuda {
namespace {

#if defined(_WIN32)
// The driver installs nvcuda.dll in the system folder; looking only there keeps a file of the
// same name beside the host or in the working folder from being loaded instead.
constexpr const char* kDriverLibrary = "nvcuda.dll";

void* open_library(const std::string& name, bool system_only) {
  return reinterpret_cast<void*>(
      LoadLibraryExA(name.c_str(), nullptr, system_only ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0));
}

void* find_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
constexpr const char* kDriverLibrary = "libcuda.so.1";

void* open_library(const std::string& name, bool) {
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) { dlclose(library); }
#endif

struct DriverState {
  std::mutex mutex;
  std::string library_name = kDriverLibrary;
  bool loaded = false;
  DriverApi api;
  std::atomic<bool> session_done{false};
  Session session;
  bool session_usable = false;
};

DriverState& driver_state() {
  static DriverState state;
  return state;
}

// Every member is assigned even after a miss, since the assignment stands outside the && chain;
// the result is true only if no symbol was missing.
bool resolve(void* library, DriverApi& api) {
  bool all = true;
#define TARNU_RESOLVE(member, symbol, type)                                               \
  api.member = reinterpret_cast<std::add_pointer_t<type>>(find_symbol(library, #symbol)); \
  all = all && api.member != nullptr;
  TARNU_CUDA_DRIVER_FUNCTIONS(TARNU_RESOLVE)
#undef TARNU_RESOLVE
  return all;
}

// Device 0's primary context with the image loaded and every kernel found. Called once.
bool open_session(const DriverApi* api, Session& s) {
  s.api = api;
  CUdevice device = 0;
  if (api->device_get(&device, 0) != CUDA_SUCCESS) return false;
  if (api->primary_ctx_retain(&s.context, device) != CUDA_SUCCESS) return false;
  // Loading a module and looking up its functions act on the calling thread's current context, so
  // it is pushed here and popped on each return below.
  const ContextScope scope(s);
  if (!scope.ok()) return false;
  if (api->module_load_data(&s.module, kernel_image()) != CUDA_SUCCESS) return false;
  for (int k = 0; k < kKernelCount; ++k) {
    if (api->module_get_function(&s.kernels[k], s.module, kKernelNames[k]) != CUDA_SUCCESS) {
      api->module_unload(s.module);
      return false;
    }
  }
  return true;
}

}  // namespace

int required_driver_version() { return TARNU_CUDA_REQUIRED_DRIVER; }

const void* kernel_image() { return tarnu_kernel_image; }

const DriverApi* load_driver() {
  DriverState& st = driver_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (st.loaded) return &st.api;
  // Only the default name is limited to the system folder on Windows; a name set by a test follows
  // the usual search order.
  void* library = open_library(st.library_name, st.library_name == kDriverLibrary);
  if (library == nullptr) return nullptr;
  DriverApi api;
  int version = 0;
  // The order matters: the version function may be called only once resolve has found it, and
  // version is compared only after that call succeeded.
  if (!resolve(library, api) || api.driver_get_version(&version) != CUDA_SUCCESS ||
      version < required_driver_version()) {
    close_library(library);
    return nullptr;
  }
  // Kept loaded for the life of the process: solvers, streams and the context live in it.
  st.api = api;
  st.loaded = true;
  return &st.api;
}

const Session* session(const DriverApi* api) {
  DriverState& st = driver_state();
  // The release store below publishes session and session_usable, so a caller that sees true here
  // reads both without the lock. The second check, under the mutex, stops two first callers from
  // both opening a session.
  if (!st.session_done.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!st.session_done.load(std::memory_order_relaxed)) {
      Session s;
      st.session_usable = api != nullptr && open_session(api, s);
      if (st.session_usable) st.session = s;
      st.session_done.store(true, std::memory_order_release);
    }
  }
  return st.session_usable ? &st.session : nullptr;
}

namespace detail {

void set_driver_library_for_testing(const std::string& name) {
  DriverState& st = driver_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.library_name = name.empty() ? kDriverLibrary : name;
}

void reset_driver_for_testing() {
  DriverState& st = driver_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  // The unload must precede the clearing below: the session's api pointer may refer to st.api,
  // whose function pointers are about to be reset.
  if (st.session_usable) {
    const ContextScope scope(st.session);
    if (scope.ok()) st.session.api->module_unload(st.session.module);
  }
  st.loaded = false;
  st.api = DriverApi{};
  st.session = Session{};
  st.session_usable = false;
  st.session_done.store(false, std::memory_order_release);
}

}  // namespace detail
}  // namespace tarnu::cuda
