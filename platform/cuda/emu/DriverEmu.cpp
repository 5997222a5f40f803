// The emulated NVIDIA driver: the exported functions of cuda_driver_api.h over host memory, with
// in-order streams whose work runs at once, stream capture into graphs, one virtual device and
// its primary context, and modules "loaded" from a fat binary whose kernels were compiled for
// the CPU and are looked up by name. Test control (CudaEmuControl.h) shares the state.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cuda/cuda_driver_api.h"
#include "platform/cuda/emu/CudaEmuControl.h"
#include "platform/cuda/emu/device_emu.h"

#if defined(_WIN32)
// extern "C" keeps the symbol names unmangled, so a program that loads the library at run time can
// look up "cuInit" or "cuMemAlloc_v2" by exactly that text.
#define TARNU_EMU_EXPORT extern "C" __declspec(dllexport)
#else
#define TARNU_EMU_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace tarnu::cudaemu {

// The kernels compiled for the CPU, defined beside the device source they come from.
const EmulatedKernel* emulated_kernels(int* count);

namespace {

// One recorded operation of a capture. A launch that failed while being captured is kept with
// its error, which the instantiation of the graph then reports.
struct Node {
  std::string name;
  // Stays empty for a launch that failed. cuGraphInstantiateWithFlags refuses a graph holding such
  // a node, so run_nodes() does not meet an empty function.
  std::function<void()> run;
  // Set by cuLaunchKernel alone. Memory operations and nested graph launches leave it false, so
  // count_runs() passes over them.
  bool kernel = false;
  CUresult error = CUDA_SUCCESS;
};

}  // namespace
}  // namespace tarnu::cudaemu

// The primary context lives inside State and its address is the handle. It can be pushed and used
// only while retained is above zero.
struct CUctx_st {
  int retained = 0;
};

// A loaded module. It borrows the caller's image, which image_names() searches on later lookups,
// so the image must outlive the module. It owns the handles in functions, and cuModuleUnload
// deletes them.
struct CUmod_st {
  const unsigned char* image = nullptr;
  std::size_t size = 0;
  std::vector<CUfunc_st*> functions;
};

struct CUfunc_st {
  const tarnu::cudaemu::EmulatedKernel* kernel = nullptr;
};

// Work runs before the issuing call returns, so a stream has no queue; what it holds is the
// capture in progress. cuStreamBeginCapture_v2 sets all of these fields afresh and
// cuStreamEndCapture moves nodes into a graph.
struct CUstream_st {
  bool capturing = false;
  // Set by a forbidden call during the capture. Recording goes on after it, but cuStreamEndCapture
  // then yields no graph.
  bool invalidated = false;
  CUstreamCaptureMode mode = CU_STREAM_CAPTURE_MODE_GLOBAL;
  std::thread::id capture_thread;
  std::vector<tarnu::cudaemu::Node> nodes;
};

struct CUgraph_st {
  std::vector<tarnu::cudaemu::Node> nodes;
};

// Holds its own copy of the graph's nodes, so the graph may be destroyed first. Launches of it
// recorded in other captures point at this vector, so it must outlive their use.
struct CUgraphExec_st {
  std::vector<tarnu::cudaemu::Node> nodes;
};

namespace tarnu::cudaemu {
namespace {

// One planned failure. skip is how many matching calls still pass, times how many still fail: 0
// means spent and a negative value means no end. With nth 3 and times 2, skip starts at 2: calls 1
// and 2 pass, calls 3 and 4 fail, and call 5 passes again.
struct FailRule {
  std::string function;
  // Not used when throws is set.
  CUresult error;
  int skip;
  int times;
  bool throws;
};

// The part of the state that reset() replaces as a whole. set_device changes only device, so rules
// and a driver version set earlier stay in force.
struct Config {
  VirtualDevice device;
  int driver_version = kDefaultDriverVersion;
  std::vector<FailRule> rules;
};

Config no_device_config() {
  Config c;
  c.device.count = 0;
  return c;
}

// The configuration a process gives through TARNU_CUDA_EMU, for programs that cannot call the
// control functions. Unreadable items are ignored.
Config environment_config() {
  // Starting with no device means that a variable holding only "driver" or "fail" items still
  // reports none.
  Config c = no_device_config();
  const char* text = std::getenv("TARNU_CUDA_EMU");
  if (text == nullptr) return c;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ';')) {
    std::stringstream in(item);
    std::string key;
    in >> key;
    if (key == "device") {
      char dot = 0;
      // A device item starts from the defaults, so a "memory" item takes effect only after it. A
      // name is carried over only from an earlier device item, so "name" belongs after "device"
      // too.
      VirtualDevice d;
      // "8.9" reads as 8, '.', 9. Something like "8-9" leaves the configuration as it was.
      if (in >> d.major >> dot >> d.minor && dot == '.') {
        d.name = c.device.count > 0 ? c.device.name : d.name;
        c.device = d;
      }
    } else if (key == "name") {
      std::string rest;
      // Skips the blanks after the key and then takes the rest of the item, so a name may contain
      // spaces.
      std::getline(in >> std::ws, rest);
      c.device.name = rest;
    } else if (key == "memory") {
      std::size_t mib = 0;
      // MiB to bytes: 4096 becomes 4096 << 20 = 4294967296.
      if (in >> mib) c.device.total_memory = mib << 20;
    } else if (key == "driver") {
      in >> c.driver_version;
    } else if (key == "fail") {
      std::string function;
      int nth = 1;
      // Both parts are required. "fail k_fade 3" gives skip 2 and times 1, so the third launch of
      // k_fade fails and the fourth works.
      if (in >> function >> nth)
        c.rules.push_back({function, CUDA_ERROR_LAUNCH_FAILED, std::max(nth, 1) - 1, 1, false});
    }
  }
  return c;
}

// Everything the driver functions and the test control share, guarded by mutex. Handles given out
// are kept in the sets, so a call can recognise a live one by lookup, without reading through a
// pointer that may already be deleted.
struct State {
  std::mutex mutex;
  Config config = environment_config();
  // Set by cuInit and left alone by reset(), as is the retain count of primary, so a test need not
  // initialise again.
  bool initialized = false;
  std::map<std::string, int, std::less<>> calls;
  std::map<std::string, int, std::less<>> runs;
  int total = 0;
  std::vector<std::vector<std::string>> captured;
  // Start address to the size asked for. The order by address is what in_device() relies on.
  std::map<std::uintptr_t, std::size_t> allocations;
  std::size_t allocated = 0;
  CUctx_st primary;
  std::set<CUstream_st*> streams;
  std::set<CUgraph_st*> graphs;
  std::set<CUgraphExec_st*> execs;
  std::set<CUmod_st*> modules;
  std::set<CUfunc_st*> functions;
};

State& state() {
  // Built on the first call, once even if threads race for it. That is also the moment when the
  // environment variable is read.
  static State s;
  return s;
}

using Lock = std::unique_lock<std::mutex>;

// Contexts made current on this thread, innermost last.
thread_local std::vector<CUcontext> context_stack;

// The map's std::less<> allows lookup by string_view, so a std::string is built only when a name
// is first seen.
void bump(std::map<std::string, int, std::less<>>& counts, std::string_view name) {
  auto it = counts.find(name);
  if (it == counts.end()) it = counts.emplace(std::string(name), 0).first;
  ++it->second;
}

// Counts one call under each of its names and returns the failure that a rule injects into it.
// Called with the lock held.
CUresult enter(State& s, std::initializer_list<std::string_view> names) {
  // One call adds one here however many names it has; cuLaunchKernel passes two.
  ++s.total;
  CUresult injected = CUDA_SUCCESS;
  bool throws = false;
  for (std::string_view name : names) {
    bump(s.calls, name);
    // The loop goes on after a match, so several rules for the same call count down together. If
    // more than one injects an error, the last one visited decides. Spent rules stay in the list
    // with times 0 and are passed over.
    for (FailRule& r : s.config.rules) {
      if (r.function != name || r.times == 0) continue;
      if (r.skip > 0) {
        --r.skip;
        continue;
      }
      // A negative times is not lowered, so such a rule keeps firing until reset().
      if (r.times > 0) --r.times;
      if (r.throws) {
        throws = true;
      } else {
        injected = r.error;
      }
    }
  }
  // Thrown only after the loops, so counters and rules are already up to date, and it outranks an
  // injected error. Unwinding releases the caller's Lock.
  if (throws) throw std::bad_alloc();
  return injected;
}

CUresult enter(State& s, std::string_view name) { return enter(s, {name}); }

// What every call that works on the device needs: an initialised driver, a device and a
// current context.
CUresult ready(const State& s) {
  // The order decides which error is seen: without cuInit the answer is CUDA_ERROR_NOT_INITIALIZED
  // even if there is no device either.
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (s.config.device.count <= 0) return CUDA_ERROR_NO_DEVICE;
  // The stack belongs to the thread, so a worker thread must push the context itself even if
  // another thread has done so.
  if (context_stack.empty() || context_stack.back() != &s.primary || s.primary.retained <= 0)
    return CUDA_ERROR_INVALID_CONTEXT;
  return CUDA_SUCCESS;
}

// Whether the n bytes from p lie within one live allocation. upper_bound finds the first block
// that starts after p, so the block before it is the only candidate. With 100 bytes at 4096, p
// 4192 is offset 96: n 4 fits and n 5 does not.
bool in_device(const State& s, CUdeviceptr p, std::size_t n) {
  const auto addr = static_cast<std::uintptr_t>(p);
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return false;
  --it;
  // Compares what is left of the block instead of computing addr + n, which could wrap for a huge
  // n.
  return addr >= it->first && addr - it->first <= it->second &&
         n <= it->second - (addr - it->first);
}

// Device memory is host memory here, so a device pointer is simply the host address as an integer.
void* host(CUdeviceptr p) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(p)); }

// Null is the default stream, which is valid without being in the set.
bool valid_stream(const State& s, CUstream stream) {
  return stream == nullptr || s.streams.count(stream) != 0;
}

// Calls that the driver forbids while the calling thread captures a stream in global or
// thread-local mode: they invalidate that capture.
bool breaks_capture(State& s) {
  bool broken = false;
  // Does not stop at the first match: a thread may be capturing several streams, and all those
  // captures are spoiled.
  for (CUstream_st* st : s.streams) {
    if (st->capturing && st->mode != CU_STREAM_CAPTURE_MODE_RELAXED &&
        st->capture_thread == std::this_thread::get_id()) {
      st->invalidated = true;
      broken = true;
    }
  }
  return broken;
}

bool capturing(CUstream stream) { return stream != nullptr && stream->capturing; }

// Needs the lock held. A nested "cuGraphLaunch" node is not a kernel; it counts its own kernels
// when it runs.
void count_runs(State& s, const std::vector<Node>& nodes) {
  for (const Node& n : nodes)
    if (n.kernel) bump(s.runs, n.name);
}

// Runs the nodes in recorded order on the calling thread. The lock must be released first, because
// a nested graph launch locks the mutex itself and std::mutex is not recursive.
void run_nodes(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) n.run();
}

// Queues one memory operation: recorded when the stream is captured, else done at once.
CUresult queue(Lock& lock, CUstream stream, const char* name, std::function<void()> op) {
  if (capturing(stream)) {
    stream->nodes.push_back(Node{name, std::move(op)});
    return CUDA_SUCCESS;
  }
  // Releases the caller's lock so that other threads can use the driver while the work runs. The
  // memory was checked before this point and must stay allocated until op returns.
  lock.unlock();
  op();
  return CUDA_SUCCESS;
}

template <class T>
T read_at(const unsigned char* image, std::size_t at) {
  T v{};
  // Copied rather than read through a cast pointer, since the offset need not be aligned for T.
  std::memcpy(&v, image + at, sizeof v);
  return v;
}

// Checks a fat binary the way the driver picks code from it: machine code of the device's major
// version and a minor version no higher than the device's, or PTX of a compute capability no
// higher than the device's, which the driver would compile. Sets the image's size.
CUresult accept_image(const unsigned char* image, const VirtualDevice& device, std::size_t& size) {
  constexpr std::uint32_t kMagic = 0xBA55ED50;
  if (read_at<std::uint32_t>(image, 0) != kMagic) return CUDA_ERROR_INVALID_IMAGE;
  const std::size_t header = read_at<std::uint16_t>(image, 6);
  const std::size_t body = read_at<std::uint64_t>(image, 8);
  // The fields read so far lie in the first 16 bytes, so a shorter header cannot be right. The cap
  // on body keeps header + body from wrapping.
  if (header < 16 || body > (std::size_t{1} << 32)) return CUDA_ERROR_INVALID_IMAGE;
  size = header + body;
  // 8.9 becomes 89, the form in which the entries give their architecture.
  const int cc = device.major * 10 + device.minor;
  bool usable = false;
  // Walks from entry to entry. Asking for 64 remaining bytes keeps the reads below, which end at
  // offset 32, within the size the header declares.
  for (std::size_t e = header; e + 64 <= size;) {
    const int kind = read_at<std::uint16_t>(image, e);
    const std::size_t entry_header = read_at<std::uint32_t>(image, e + 4);
    const std::size_t payload = read_at<std::uint64_t>(image, e + 8);
    const int arch = static_cast<int>(read_at<std::uint32_t>(image, e + 28));
    // An entry of length zero would keep the loop in place, and a payload larger than the image
    // could carry e past its range.
    if (entry_header == 0 || payload > size) return CUDA_ERROR_INVALID_IMAGE;
    // On an 8.9 device machine code for 86 fits, as 8 equals 8 and 6 is at most 9. Machine code
    // for 75 does not, although PTX for 75 passes the next test, since 75 is at most 89.
    if (kind == 2 && arch / 10 == device.major && arch % 10 <= device.minor) usable = true;
    if (kind == 1 && arch <= cc) usable = true;
    e += entry_header + payload;
  }
  return usable ? CUDA_SUCCESS : CUDA_ERROR_NO_BINARY_FOR_GPU;
}

// Whether the image holds a symbol of this name: machine code keeps kernel names in its string
// table, each ended by a NUL.
bool image_names(const CUmod_st& m, const char* name) {
  // Includes the closing NUL, so "k_fade" does not match the start of a longer name such as
  // "k_fade_in".
  const std::size_t n = std::strlen(name) + 1;
  const unsigned char* end = m.image + m.size;
  return std::search(m.image, end, name, name + n) != end;
}

// Returns a pointer into the table itself, which CUfunc_st then keeps, or null when no kernel has
// this name.
const EmulatedKernel* find_kernel(const char* name) {
  int count = 0;
  const EmulatedKernel* table = emulated_kernels(&count);
  for (int k = 0; k < count; ++k)
    if (std::strcmp(table[k].name, name) == 0) return &table[k];
  return nullptr;
}

// Returns null for a code not listed, which cuGetErrorString turns into CUDA_ERROR_INVALID_VALUE.
const char* error_text(CUresult error) {
  switch (error) {
    case CUDA_SUCCESS:
      return "no error";
    case CUDA_ERROR_INVALID_VALUE:
      return "invalid argument";
    case CUDA_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case CUDA_ERROR_NOT_INITIALIZED:
      return "initialization error";
    case CUDA_ERROR_NO_DEVICE:
      return "no CUDA-capable device is detected";
    case CUDA_ERROR_INVALID_DEVICE:
      return "invalid device ordinal";
    case CUDA_ERROR_INVALID_IMAGE:
      return "device kernel image is invalid";
    case CUDA_ERROR_INVALID_CONTEXT:
      return "invalid device context";
    case CUDA_ERROR_NO_BINARY_FOR_GPU:
      return "no kernel image is available for execution on the device";
    case CUDA_ERROR_INVALID_HANDLE:
      return "invalid resource handle";
    case CUDA_ERROR_ILLEGAL_STATE:
      return "the operation cannot be performed in the present state";
    case CUDA_ERROR_NOT_FOUND:
      return "named symbol not found";
    case CUDA_ERROR_ILLEGAL_ADDRESS:
      return "an illegal memory access was encountered";
    case CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES:
      return "too many resources requested for launch";
    case CUDA_ERROR_LAUNCH_FAILED:
      return "unspecified launch failure";
    case CUDA_ERROR_NOT_SUPPORTED:
      return "operation not supported";
    case CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED:
      return "operation not permitted when stream is capturing";
    case CUDA_ERROR_STREAM_CAPTURE_INVALIDATED:
      return "operation failed due to a previous error during capture";
    case CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD:
      return "attempt to terminate a thread-local capture sequence from another thread";
    case CUDA_ERROR_UNKNOWN:
      return "unknown error";
  }
  return nullptr;
}

// Device allocations are aligned to 512 bytes, like the driver's.
constexpr std::align_val_t kDeviceAlignment{512};

// The shared body of the three asynchronous copies. name is both the counter key and the name of
// the recorded node. The two flags say which sides must lie in a device allocation; a host pointer
// can only be checked for null.
CUresult copy_async(const char* name, void* dst, const void* src, std::size_t count,
                    bool dst_device, bool src_device, CUstream stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, name)) return e;
  if (CUresult e = ready(s)) return e;
  if (!valid_stream(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  // An empty copy skips the pointer checks but is still queued, so it shows up in a capture.
  if (count != 0) {
    if (dst == nullptr || src == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (dst_device && !in_device(s, reinterpret_cast<std::uintptr_t>(dst), count))
      return CUDA_ERROR_INVALID_VALUE;
    if (src_device && !in_device(s, reinterpret_cast<std::uintptr_t>(src), count))
      return CUDA_ERROR_INVALID_VALUE;
  }
  // Keeps addresses, not bytes: a captured copy reads src each time the graph runs, so both
  // buffers must still be valid then. memmove allows the two ranges to overlap.
  return queue(lock, stream, name, [dst, src, count] {
    if (count != 0) std::memmove(dst, src, count);
  });
}

}  // namespace
}  // namespace tarnu::cudaemu

using tarnu::cudaemu::enter;
using tarnu::cudaemu::Lock;
using tarnu::cudaemu::Node;
using tarnu::cudaemu::ready;
using tarnu::cudaemu::State;
using tarnu::cudaemu::state;

// Succeeds without a device too; the caller learns of that from cuDeviceGetCount. A failure
// injected here leaves the driver uninitialised.
TARNU_EMU_EXPORT CUresult cuInit(unsigned int flags) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuInit")) return e;
  if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
  s.initialized = true;
  return CUDA_SUCCESS;
}

// Does not look at initialized, so the version can be asked for before cuInit.
TARNU_EMU_EXPORT CUresult cuDriverGetVersion(int* version) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDriverGetVersion")) return e;
  if (version == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *version = s.config.driver_version;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuGetErrorString")) return e;
  if (text == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *text = tarnu::cudaemu::error_text(error);
  return *text != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

TARNU_EMU_EXPORT CUresult cuDeviceGetCount(int* count) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDeviceGetCount")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *count = std::max(s.config.device.count, 0);
  return CUDA_SUCCESS;
}

// The handle is the ordinal itself, which is why the other device functions check it against the
// same range.
TARNU_EMU_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDeviceGet")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (ordinal < 0 || ordinal >= s.config.device.count) return CUDA_ERROR_INVALID_DEVICE;
  *device = ordinal;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDeviceGetName")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (name == nullptr || length <= 0) return CUDA_ERROR_INVALID_VALUE;
  if (device < 0 || device >= s.config.device.count) return CUDA_ERROR_INVALID_DEVICE;
  const std::string& n = s.config.device.name;
  // Leaves room for the NUL, so a short buffer gets a cut but terminated name: length 6 turns
  // "Tarnu Emulated GPU" into "Tarnu".
  const std::size_t k = std::min(n.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(name, n.data(), k);
  name[k] = '\0';
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute,
                                               CUdevice device) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDeviceGetAttribute")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (value == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (device < 0 || device >= s.config.device.count) return CUDA_ERROR_INVALID_DEVICE;
  switch (attribute) {
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR:
      *value = s.config.device.major;
      return CUDA_SUCCESS;
    case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR:
      *value = s.config.device.minor;
      return CUDA_SUCCESS;
  }
  return CUDA_ERROR_INVALID_VALUE;
}

TARNU_EMU_EXPORT CUresult cuDeviceTotalMem_v2(std::size_t* bytes, CUdevice device) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDeviceTotalMem_v2")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (device < 0 || device >= s.config.device.count) return CUDA_ERROR_INVALID_DEVICE;
  *bytes = s.config.device.total_memory;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* context, CUdevice device) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuDevicePrimaryCtxRetain")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (device < 0 || device >= s.config.device.count) return CUDA_ERROR_INVALID_DEVICE;
  // The handle is the same every time; only the count goes up. Retaining does not make the context
  // current, which takes cuCtxPushCurrent_v2.
  ++s.primary.retained;
  *context = &s.primary;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuCtxPushCurrent_v2")) return e;
  if (!s.initialized) return CUDA_ERROR_NOT_INITIALIZED;
  if (context != &s.primary || s.primary.retained <= 0) return CUDA_ERROR_INVALID_CONTEXT;
  // The same context may be pushed repeatedly, and each push needs its own pop.
  tarnu::cudaemu::context_stack.push_back(context);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuCtxPopCurrent_v2")) return e;
  // Needs only an entry on this thread's stack, not cuInit or a retained context. The caller may
  // pass null if it does not want the popped handle.
  if (tarnu::cudaemu::context_stack.empty()) return CUDA_ERROR_INVALID_CONTEXT;
  if (context != nullptr) *context = tarnu::cudaemu::context_stack.back();
  tarnu::cudaemu::context_stack.pop_back();
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuModuleLoadData")) return e;
  if (CUresult e = ready(s)) return e;
  if (module == nullptr || image == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *module = nullptr;
  std::size_t size = 0;
  const auto* bytes = static_cast<const unsigned char*>(image);
  // The image is matched against the device configured now. A later set_device does not check
  // loaded modules again.
  if (CUresult e = tarnu::cudaemu::accept_image(bytes, s.config.device, size)) return e;
  *module = new CUmod_st{bytes, size, {}};
  s.modules.insert(*module);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuModuleUnload(CUmodule module) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuModuleUnload")) return e;
  if (CUresult e = ready(s)) return e;
  // Erasing tests the handle and retires it in one step, before the module is read.
  if (s.modules.erase(module) == 0) return CUDA_ERROR_INVALID_HANDLE;
  for (CUfunc_st* f : module->functions) {
    // Taken out of the set before deletion, so that a later launch with this handle gets
    // CUDA_ERROR_INVALID_HANDLE.
    s.functions.erase(f);
    delete f;
  }
  delete module;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module,
                                              const char* name) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuModuleGetFunction")) return e;
  if (CUresult e = ready(s)) return e;
  if (function == nullptr || name == nullptr) return CUDA_ERROR_INVALID_VALUE;
  *function = nullptr;
  if (s.modules.count(module) == 0) return CUDA_ERROR_INVALID_HANDLE;
  const tarnu::cudaemu::EmulatedKernel* kernel = tarnu::cudaemu::find_kernel(name);
  // The name must be known on both sides: a kernel compiled for the CPU to run, and the name in
  // the loaded image. A kernel missing from the image is thus reported even though the CPU could
  // run it.
  if (kernel == nullptr || !tarnu::cudaemu::image_names(*module, name)) return CUDA_ERROR_NOT_FOUND;
  *function = new CUfunc_st{kernel};
  // Asking twice for one name gives two handles; the module owns both until it is unloaded.
  module->functions.push_back(*function);
  s.functions.insert(*function);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* ptr, std::size_t size) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuMemAlloc_v2")) return e;
  if (CUresult e = ready(s)) return e;
  if (ptr == nullptr || size == 0) return CUDA_ERROR_INVALID_VALUE;
  *ptr = 0;
  // Allocating does not go through a stream, so it cannot be recorded and spoils this thread's
  // capture instead.
  if (tarnu::cudaemu::breaks_capture(s)) return CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED;
  const std::size_t total = s.config.device.total_memory;
  // set_device may have lowered the total below what is in use. With a total of 1000 and 1200
  // allocated, min() makes the remainder 0 instead of letting the subtraction wrap.
  if (size > total - std::min(s.allocated, total)) return CUDA_ERROR_OUT_OF_MEMORY;
  // 1 becomes 512 and 513 becomes 1024. The map and allocated keep the size asked for, so
  // in_device() refuses access to the padding.
  const std::size_t rounded = (size + 511) / 512 * 512;
  // Aligned operator new rather than std::aligned_alloc, which the Windows C runtime lacks.
  void* p = ::operator new(rounded, tarnu::cudaemu::kDeviceAlignment, std::nothrow);
  if (p == nullptr) return CUDA_ERROR_OUT_OF_MEMORY;
  s.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), size);
  s.allocated += size;
  *ptr = reinterpret_cast<std::uintptr_t>(p);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuMemFree_v2(CUdeviceptr ptr) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuMemFree_v2")) return e;
  if (CUresult e = ready(s)) return e;
  // Only the start address of an allocation is accepted. A pointer into the middle, or null, gives
  // CUDA_ERROR_INVALID_VALUE.
  auto it = s.allocations.find(static_cast<std::uintptr_t>(ptr));
  if (it == s.allocations.end()) return CUDA_ERROR_INVALID_VALUE;
  s.allocated -= it->second;
  s.allocations.erase(it);
  ::operator delete(tarnu::cudaemu::host(ptr), tarnu::cudaemu::kDeviceAlignment);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuMemsetD8_v2(CUdeviceptr ptr, unsigned char value, std::size_t count) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuMemsetD8_v2")) return e;
  if (CUresult e = ready(s)) return e;
  // This form has no stream to be recorded in, unlike cuMemsetD8Async, so it invalidates a capture
  // by this thread. It writes at once, with the lock held.
  if (tarnu::cudaemu::breaks_capture(s)) return CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED;
  if (count != 0 && !tarnu::cudaemu::in_device(s, ptr, count)) return CUDA_ERROR_INVALID_VALUE;
  if (count != 0) std::memset(tarnu::cudaemu::host(ptr), value, count);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuMemsetD8Async(CUdeviceptr ptr, unsigned char value, std::size_t count,
                                          CUstream stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuMemsetD8Async")) return e;
  if (CUresult e = ready(s)) return e;
  if (!tarnu::cudaemu::valid_stream(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  if (count != 0 && !tarnu::cudaemu::in_device(s, ptr, count)) return CUDA_ERROR_INVALID_VALUE;
  void* p = tarnu::cudaemu::host(ptr);
  // Arguments are checked now, not at replay, so a captured memset relies on the allocation still
  // being there when the graph runs.
  return tarnu::cudaemu::queue(lock, stream, "cuMemsetD8Async", [p, value, count] {
    if (count != 0) std::memset(p, value, count);
  });
}

TARNU_EMU_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, std::size_t count,
                                               CUstream stream) {
  return tarnu::cudaemu::copy_async("cuMemcpyHtoDAsync_v2", tarnu::cudaemu::host(dst), src, count,
                                    true, false, stream);
}

TARNU_EMU_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, std::size_t count,
                                               CUstream stream) {
  return tarnu::cudaemu::copy_async("cuMemcpyDtoHAsync_v2", dst, tarnu::cudaemu::host(src), count,
                                    false, true, stream);
}

TARNU_EMU_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr dst, CUdeviceptr src, std::size_t count,
                                               CUstream stream) {
  return tarnu::cudaemu::copy_async("cuMemcpyDtoDAsync_v2", tarnu::cudaemu::host(dst),
                                    tarnu::cudaemu::host(src), count, true, true, stream);
}

TARNU_EMU_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuStreamCreate")) return e;
  if (CUresult e = ready(s)) return e;
  // Flags 0 and 1 are accepted and make no difference to the stream.
  if (stream == nullptr || flags > 1) return CUDA_ERROR_INVALID_VALUE;
  *stream = new CUstream_st;
  s.streams.insert(*stream);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuStreamDestroy_v2")) return e;
  if (CUresult e = ready(s)) return e;
  // The default stream cannot be destroyed. Destroying a stream that is capturing drops the nodes
  // recorded so far.
  if (stream == nullptr || s.streams.erase(stream) == 0) return CUDA_ERROR_INVALID_HANDLE;
  delete stream;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuStreamSynchronize")) return e;
  if (CUresult e = ready(s)) return e;
  if (!tarnu::cudaemu::valid_stream(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  // There is nothing to wait for, since work is done before its call returns. Waiting on a
  // recorded stream is an error that also costs the capture.
  if (tarnu::cudaemu::capturing(stream)) {
    stream->invalidated = true;
    return CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED;
  }
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuStreamBeginCapture_v2(CUstream stream, CUstreamCaptureMode mode) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuStreamBeginCapture_v2")) return e;
  if (CUresult e = ready(s)) return e;
  // Checked first because valid_stream() accepts null, and the default stream cannot be captured.
  if (stream == nullptr) return CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED;
  if (!tarnu::cudaemu::valid_stream(s, stream)) return CUDA_ERROR_INVALID_HANDLE;
  if (stream->capturing) return CUDA_ERROR_ILLEGAL_STATE;
  stream->capturing = true;
  stream->invalidated = false;
  stream->mode = mode;
  stream->capture_thread = std::this_thread::get_id();
  stream->nodes.clear();
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuStreamEndCapture(CUstream stream, CUgraph* graph) {
  State& s = state();
  Lock lock(s.mutex);
  if (graph) *graph = nullptr;
  // An injected failure still ends the capture and drops its nodes, so the stream can be used
  // directly afterwards.
  if (CUresult e = enter(s, "cuStreamEndCapture")) {
    if (tarnu::cudaemu::capturing(stream)) {
      stream->capturing = false;
      stream->nodes.clear();
    }
    return e;
  }
  if (CUresult e = ready(s)) return e;
  if (stream == nullptr || !tarnu::cudaemu::valid_stream(s, stream))
    return CUDA_ERROR_INVALID_HANDLE;
  if (graph == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (!stream->capturing) return CUDA_ERROR_ILLEGAL_STATE;
  // Returns with the capture still open, so the thread that began it can end it. Relaxed mode lets
  // any thread do so.
  if (stream->mode != CU_STREAM_CAPTURE_MODE_RELAXED &&
      stream->capture_thread != std::this_thread::get_id())
    return CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD;
  stream->capturing = false;
  // Taken out before the invalidated test, so a spoiled capture also leaves the stream empty and
  // no longer capturing.
  std::vector<Node> nodes = std::move(stream->nodes);
  stream->nodes.clear();
  if (stream->invalidated) return CUDA_ERROR_STREAM_CAPTURE_INVALIDATED;
  std::vector<std::string> names;
  for (const Node& n : nodes) names.push_back(n.name);
  // Reached only by a successful capture, so captured_graphs() does not list spoiled ones.
  s.captured.push_back(std::move(names));
  *graph = new CUgraph_st{std::move(nodes)};
  s.graphs.insert(*graph);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuGraphInstantiateWithFlags(CUgraphExec* exec, CUgraph graph,
                                                      unsigned long long flags) {
  State& s = state();
  Lock lock(s.mutex);
  if (exec) *exec = nullptr;
  if (CUresult e = enter(s, "cuGraphInstantiateWithFlags")) return e;
  if (CUresult e = ready(s)) return e;
  if (exec == nullptr || flags != 0) return CUDA_ERROR_INVALID_VALUE;
  if (s.graphs.count(graph) == 0) return CUDA_ERROR_INVALID_HANDLE;
  // A launch that failed during recording surfaces here, and the first one in recorded order
  // decides the error.
  for (const Node& n : graph->nodes)
    if (n.error != CUDA_SUCCESS) return n.error;
  *exec = new CUgraphExec_st{graph->nodes};
  s.execs.insert(*exec);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuGraphLaunch(CUgraphExec exec, CUstream stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuGraphLaunch")) return e;
  if (CUresult e = ready(s)) return e;
  if (s.execs.count(exec) == 0 || !tarnu::cudaemu::valid_stream(s, stream))
    return CUDA_ERROR_INVALID_HANDLE;
  // Points into exec, which must not be destroyed while its nodes run or while a graph that
  // recorded this launch can still run.
  const std::vector<Node>* nodes = &exec->nodes;
  if (tarnu::cudaemu::capturing(stream)) {
    stream->nodes.push_back(Node{"cuGraphLaunch", [nodes] {
                                   {
                                     // Runs later, from run_nodes() with no lock held, so it locks
                                     // for the counting and lets go before running the inner
                                     // nodes.
                                     State& st = state();
                                     Lock inner(st.mutex);
                                     tarnu::cudaemu::count_runs(st, *nodes);
                                   }
                                   tarnu::cudaemu::run_nodes(*nodes);
                                 }});
    return CUDA_SUCCESS;
  }
  // Counted under the lock before the nodes run, so the numbers already include this launch while
  // its kernels are at work.
  tarnu::cudaemu::count_runs(s, *nodes);
  lock.unlock();
  tarnu::cudaemu::run_nodes(*nodes);
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuGraphDestroy(CUgraph graph) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuGraphDestroy")) return e;
  // Unlike the stream and memory functions this does not call ready(), so it works without a
  // current context. Executable graphs made from the graph keep their own nodes.
  if (s.graphs.erase(graph) == 0) return CUDA_ERROR_INVALID_HANDLE;
  delete graph;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuGraphExecDestroy(CUgraphExec exec) {
  State& s = state();
  Lock lock(s.mutex);
  if (CUresult e = enter(s, "cuGraphExecDestroy")) return e;
  if (s.execs.erase(exec) == 0) return CUDA_ERROR_INVALID_HANDLE;
  delete exec;
  return CUDA_SUCCESS;
}

TARNU_EMU_EXPORT CUresult cuLaunchKernel(CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                                         unsigned int gridDimZ, unsigned int blockDimX,
                                         unsigned int blockDimY, unsigned int blockDimZ,
                                         unsigned int sharedMemBytes, CUstream stream,
                                         void** kernelParams, void** extra) {
  State& s = state();
  Lock lock(s.mutex);
  // f is read only if it is in the set, since the handle may belong to an unloaded module.
  const bool known = s.functions.count(f) != 0;
  // Counted under the kernel's name and under "cuLaunchKernel", so a rule for either can fail it.
  // The error is carried along in e instead of returned at once, because a failed launch on a
  // capturing stream must still be recorded.
  CUresult e = enter(s, {known ? f->kernel->name : "?", "cuLaunchKernel"});
  if (e == CUDA_SUCCESS) e = ready(s);
  if (e == CUDA_SUCCESS && !known) e = CUDA_ERROR_INVALID_HANDLE;
  if (e == CUDA_SUCCESS && !tarnu::cudaemu::valid_stream(s, stream)) e = CUDA_ERROR_INVALID_HANDLE;
  if (e == CUDA_SUCCESS && (kernelParams == nullptr || extra != nullptr))
    e = CUDA_ERROR_INVALID_VALUE;
  const dim3 grid(gridDimX, gridDimY, gridDimZ), block(blockDimX, blockDimY, blockDimZ);
  // Widened before multiplying: in 32 bits a block of 2147483649 x 2 x 1 would wrap to 2 and pass
  // the limit of 1024. A block of 32 x 16 x 1 gives 512 and is accepted.
  const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
  // The limits of every device from compute capability 3.0 on.
  if (e == CUDA_SUCCESS && (grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > 2147483647u ||
                            grid.y > 65535 || grid.z > 65535 || threads == 0 || threads > 1024 ||
                            block.z > 64 || sharedMemBytes > 48 * 1024))
    e = CUDA_ERROR_INVALID_VALUE;
  std::function<void()> run;
  // Bound only after the checks have passed, so run stays empty when e holds an error.
  if (e == CUDA_SUCCESS) run = f->kernel->bind(kernelParams, grid, block);
  const char* name = known ? f->kernel->name : "?";
  if (tarnu::cudaemu::capturing(stream)) {
    // The caller gets the error now, and instantiating the graph reports it again.
    stream->nodes.push_back(Node{name, std::move(run), true, e});
    return e;
  }
  if (e != CUDA_SUCCESS) return e;
  // Only a launch that runs directly is counted here; a captured one is counted when its graph is
  // launched.
  tarnu::cudaemu::bump(s.runs, name);
  lock.unlock();
  run();
  return CUDA_SUCCESS;
}

namespace tarnu::cudaemu {
namespace {

// Runs f on the state under its lock and returns what f returns.
template <typename F>
auto locked(F f) {
  State& s = state();
  // Held until f has returned. f must not call another function that locks the state, as the mutex
  // is not recursive.
  Lock lock(s.mutex);
  return f(s);
}

int count(const std::map<std::string, int, std::less<>>& counts, std::string_view name) {
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

void reset() {
  locked([](State& s) {
    // Also drops the rules and the driver version. The environment variable is not read again.
    s.config = no_device_config();
    s.calls.clear();
    s.runs.clear();
    s.total = 0;
    s.captured.clear();
  });
}

void set_device(const VirtualDevice& device) {
  // Resources already alive are kept, even if they exceed the new device's memory.
  locked([&](State& s) { s.config.device = device; });
}

void set_no_device() {
  // Keeps the name, memory, driver version and rules; only the count changes, which ready() tests.
  locked([](State& s) { s.config.device.count = 0; });
}

void set_driver_version(int version) {
  locked([&](State& s) { s.config.driver_version = version; });
}

void fail_call(std::string_view function, CUresult error, int nth, int times) {
  locked([&](State& s) {
    // Rules add up: a new one does not replace earlier ones for the same function.
    s.config.rules.push_back(
        FailRule{std::string(function), error, std::max(nth, 1) - 1, times, false});
  });
}

void throw_on_call(std::string_view function, int nth) {
  locked([&](State& s) {
    // The error is a placeholder, since enter() tests throws first. times 1 makes it a single
    // throw.
    s.config.rules.push_back(
        FailRule{std::string(function), CUDA_SUCCESS, std::max(nth, 1) - 1, 1, true});
  });
}

int calls(std::string_view function) {
  return locked([&](State& s) { return count(s.calls, function); });
}

int total_calls() {
  return locked([](State& s) { return s.total; });
}

int kernel_runs(std::string_view kernel) {
  // A captured launch raises calls() when it is recorded but this number only when the graph runs,
  // so a graph launched three times adds three.
  return locked([&](State& s) { return count(s.runs, kernel); });
}

std::vector<std::vector<std::string>> captured_graphs() {
  // Returns a copy made under the lock, so later captures do not change the caller's list.
  return locked([](State& s) { return s.captured; });
}

int live_allocations() {
  return locked([](State& s) { return static_cast<int>(s.allocations.size()); });
}

std::size_t allocated_bytes() {
  // The sum of the sizes asked for, without the rounding to 512 bytes.
  return locked([](State& s) { return s.allocated; });
}

int live_streams() {
  return locked([](State& s) { return static_cast<int>(s.streams.size()); });
}

int live_graphs() {
  return locked([](State& s) { return static_cast<int>(s.graphs.size()); });
}

int live_graph_execs() {
  return locked([](State& s) { return static_cast<int>(s.execs.size()); });
}

int live_modules() {
  return locked([](State& s) { return static_cast<int>(s.modules.size()); });
}

// Needs no lock, because the stack belongs to the calling thread.
int current_context_depth() { return static_cast<int>(context_stack.size()); }

}  // namespace tarnu::cudaemu
