/*
 * Emulates CUDA runtime calls on the CPU, with heap blocks as device memory and one locked State
 * shared by all threads. Each entry point takes the lock, passes through enter, which counts the
 * call and may inject a failure, then checks its arguments; most failures go through fail, which
 * sets the thread's last error. Stream work is done at once unless the stream is capturing. Then
 * it is stored as nodes, which cudaStreamEndCapture turns into a graph, cudaGraphInstantiate
 * copies into an executable graph and cudaGraphLaunch replays in order.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/cuda/emu/CudaEmuControl.h"
#include "platform/cuda/emu/CudaEmuState.h"

namespace tarnu::cudaemu {

// The function-local static is built at the first call, thread-safely, so callers do not depend on
// the order in which globals are initialized.
State& state() {
  static State s;
  return s;
}

thread_local cudaError_t last_error = cudaSuccess;

namespace {

// Returns its argument so that a caller can record and return an error in one statement. Success
// never clears last_error; cudaGetLastError does.
cudaError_t fail(cudaError_t error) {
  last_error = error;
  return error;
}

// The transparent comparator lets find take the string_view directly; a std::string is built only
// the first time a name is seen.
void bump(std::map<std::string, int, std::less<>>& counts, std::string_view name) {
  auto it = counts.find(name);
  if (it == counts.end()) it = counts.emplace(std::string(name), 0).first;
  ++it->second;
}

// Counts one call under each of its names and returns the failure that a rule injects into it.
// Called with the lock held.
cudaError_t enter(State& s, std::initializer_list<std::string_view> names) {
  ++s.total;
  cudaError_t injected = cudaSuccess;
  bool throws = false;
  for (std::string_view name : names) {
    bump(s.calls, name);
    for (FailRule& r : s.rules) {
      // A rule with times at 0 is used up. A negative times is never decremented, so that rule
      // keeps firing.
      if (r.function != name || r.times == 0) continue;
      // Skipped calls come first and do not use up times: with skip 2 and times 1, matching calls
      // 1 and 2 pass, call 3 fails and later ones pass.
      if (r.skip > 0) {
        --r.skip;
        continue;
      }
      if (r.times > 0) --r.times;
      if (r.throws) {
        throws = true;
      } else {
        injected = r.error;
      }
    }
  }
  // Thrown only after the loop, so that every name is counted and every matching rule advanced
  // first. A throwing rule wins over one that returns an error; among the latter, the last match
  // decides.
  if (throws) throw std::bad_alloc();
  return injected;
}

cudaError_t enter(State& s, std::string_view name) { return enter(s, {name}); }

// Tells whether the n bytes at p lie inside one live allocation. The sizes on record are the
// requested ones, so the padding added by cudaMalloc's rounding is outside.
bool in_device(const State& s, const void* p, std::size_t n) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  // upper_bound gives the first block that starts above addr, so the block before it is the only
  // one that can contain addr.
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return false;
  --it;
  // Comparing n with the bytes left avoids an overflow in addr + n. For a block of 100 bytes and
  // an offset of 50, n = 50 passes and n = 51 does not.
  return addr >= it->first && addr - it->first <= it->second &&
         n <= it->second - (addr - it->first);
}

// Tests membership of the set without dereferencing the handle. Null is the default stream and
// always valid.
bool valid_stream(const State& s, cudaStream_t stream) {
  return stream == nullptr || s.streams.count(stream) != 0;
}

// Calls that the runtime forbids while the calling thread captures a stream in global or
// thread-local mode: they invalidate that capture.
bool breaks_capture(State& s) {
  bool broken = false;
  // Goes through all streams without stopping at the first match, because a thread may have
  // several captures open and each must be invalidated.
  for (CUstream_st* st : s.streams) {
    if (st->capturing && st->mode != cudaStreamCaptureModeRelaxed &&
        st->capture_thread == std::this_thread::get_id()) {
      st->invalidated = true;
      broken = true;
    }
  }
  return broken;
}

bool capturing(cudaStream_t stream) { return stream != nullptr && stream->capturing; }

void count_runs(State& s, const std::vector<Node>& nodes) {
  // Memory operations in a graph are not counted as runs; only nodes marked as kernels are.
  for (const Node& n : nodes)
    if (n.kernel) bump(s.runs, n.name);
}

// Call without holding the state lock: a node that stands for a nested graph launch takes it
// itself.
void run_nodes(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) n.run();
}

// Queues one memory operation: recorded when the stream is captured, else done at once.
cudaError_t queue(Lock& lock, cudaStream_t stream, const char* name, std::function<void()> op) {
  if (capturing(stream)) {
    stream->nodes.push_back(Node{name, std::move(op)});
    return cudaSuccess;
  }
  // The arguments were checked under the lock; the operation itself runs without it, so a large
  // copy does not hold up other threads.
  lock.unlock();
  op();
  return cudaSuccess;
}

bool valid_copy(const State& s, void* dst, const void* src, std::size_t count,
                cudaMemcpyKind kind) {
  // An empty copy is valid whatever its pointers and kind are, null included.
  if (count == 0) return true;
  if (dst == nullptr || src == nullptr) return false;
  switch (kind) {
    case cudaMemcpyHostToHost:
    // Host memory is not tracked, so for these two kinds there is nothing to check beyond null.
    // For the same reason the directed copies below check only their device side.
    case cudaMemcpyDefault:
      return true;
    case cudaMemcpyHostToDevice:
      return in_device(s, dst, count);
    case cudaMemcpyDeviceToHost:
      return in_device(s, src, count);
    case cudaMemcpyDeviceToDevice:
      return in_device(s, dst, count) && in_device(s, src, count);
  }
  // Reached only by a kind that is none of the enumerators.
  return false;
}

}  // namespace

namespace detail {

// Checks a kernel launch, then records or runs it. It returns nothing, so an error reaches the
// caller only through the thread's last error. The checks run in order and the first failure is
// kept, an injected one before all others.
void submit_launch(const char* name, dim3 grid, dim3 block, cudaStream_t stream,
                   std::function<void()> run) {
  State& s = state();
  Lock lock(s.mutex);
  // One launch adds one to the total but is counted under both names, so a rule can target this
  // kernel or launches in general.
  cudaError_t e = enter(s, {name, "cudaLaunchKernel"});
  if (e == cudaSuccess && !valid_stream(s, stream)) e = cudaErrorInvalidResourceHandle;
  if (e == cudaSuccess && s.device.count <= 0) e = cudaErrorNoDevice;
  // Widened before multiplying: a block of 65536 x 65536 x 1 would wrap to 0 in 32 bits. 32 x 32 x
  // 1 gives 1024 and is accepted, 33 x 32 x 1 gives 1056 and is refused.
  const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
  // The limits of every device from compute capability 3.0 on.
  if (e == cudaSuccess &&
      (grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > 2147483647u || grid.y > 65535 ||
       grid.z > 65535 || threads == 0 || threads > 1024 || block.z > 64))
    e = cudaErrorInvalidConfiguration;
  if (capturing(stream)) {
    // A failed launch is recorded too, together with its error, so that cudaGraphInstantiate later
    // refuses the graph with that same error.
    stream->nodes.push_back(Node{name, std::move(run), true, e});
    if (e != cudaSuccess) fail(e);
    return;
  }
  if (e != cudaSuccess) {
    fail(e);
    return;
  }
  // Counted while the lock is still held; the kernel then runs without it, and the launch returns
  // when the kernel is done.
  bump(s.runs, name);
  lock.unlock();
  run();
}

}  // namespace detail

}  // namespace tarnu::cudaemu

using tarnu::cudaemu::enter;
using tarnu::cudaemu::fail;
using tarnu::cudaemu::Lock;
using tarnu::cudaemu::Node;
using tarnu::cudaemu::State;
using tarnu::cudaemu::state;

// Device allocations are aligned to 512 bytes, like the runtime's.
constexpr std::align_val_t kDeviceAlignment{512};

cudaError_t cudaGetDeviceCount(int* count) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaGetDeviceCount")) {
    if (count) *count = 0;
    return fail(e);
  }
  // A negative configured count is reported as 0 below.
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  *count = std::max(s.device.count, 0);
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaGetDeviceProperties")) return fail(e);
  if (prop == nullptr) return fail(cudaErrorInvalidValue);
  if (device < 0 || device >= s.device.count) return fail(cudaErrorInvalidDevice);
  // Zeroing the record first also terminates the name: strncpy writes at most all but the last
  // byte, which stays 0 when a long name is cut.
  std::memset(prop, 0, sizeof(*prop));
  std::strncpy(prop->name, s.device.name.c_str(), sizeof(prop->name) - 1);
  prop->major = s.device.major;
  prop->minor = s.device.minor;
  prop->totalGlobalMem = s.device.total_memory;
  return cudaSuccess;
}

const char* cudaGetErrorString(cudaError_t error) {
  {
    // The lock covers only the counting. An injected error code is dropped, as this function can
    // only return text, but a throwing rule still throws.
    State& s = state();
    Lock lock(s.mutex);
    (void)enter(s, "cudaGetErrorString");
  }
  switch (error) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidValue:
      return "invalid argument";
    case cudaErrorMemoryAllocation:
      return "out of memory";
    case cudaErrorInitializationError:
      return "initialization error";
    case cudaErrorInvalidConfiguration:
      return "invalid configuration argument";
    case cudaErrorInsufficientDriver:
      return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice:
      return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice:
      return "invalid device ordinal";
    case cudaErrorNoKernelImageForDevice:
      return "no kernel image is available for execution on the device";
    case cudaErrorInvalidResourceHandle:
      return "invalid resource handle";
    case cudaErrorIllegalState:
      return "the operation cannot be performed in the present state";
    case cudaErrorIllegalAddress:
      return "an illegal memory access was encountered";
    case cudaErrorLaunchFailure:
      return "unspecified launch failure";
    case cudaErrorNotSupported:
      return "operation not supported";
    case cudaErrorStreamCaptureUnsupported:
      return "operation not permitted when stream is capturing";
    case cudaErrorStreamCaptureInvalidated:
      return "operation failed due to a previous error during capture";
    case cudaErrorStreamCaptureWrongThread:
      return "attempt to terminate a thread-local capture sequence from another thread";
    case cudaErrorUnknown:
      return "unknown error";
  }
  // Outside the switch, so it answers for any value without a case of its own.
  return "unrecognized error code";
}

cudaError_t cudaGetLastError() {
  State& s = state();
  Lock lock(s.mutex);
  // An injected error is returned without fail, so the stored last error is neither replaced nor
  // cleared by it.
  if (cudaError_t e = enter(s, "cudaGetLastError")) return e;
  const cudaError_t e = tarnu::cudaemu::last_error;
  tarnu::cudaemu::last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaPeekAtLastError")) return e;
  return tarnu::cudaemu::last_error;
}

cudaError_t cudaMalloc(void** ptr, std::size_t size) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaMalloc")) {
    if (ptr) *ptr = nullptr;
    return fail(e);
  }
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (s.device.count <= 0) return fail(cudaErrorNoDevice);
  // Checked before the size, so even an empty allocation invalidates a capture that is open on
  // this thread.
  if (tarnu::cudaemu::breaks_capture(s)) return fail(cudaErrorStreamCaptureUnsupported);
  // A zero size succeeds with a null pointer, which cudaFree accepts.
  if (size == 0) return cudaSuccess;
  // min keeps the unsigned subtraction from wrapping if more is allocated than the device has:
  // with a total of 1000 and 1200 allocated, 0 is left and every request is refused.
  if (size > s.device.total_memory - std::min(s.allocated, s.device.total_memory))
    return fail(cudaErrorMemoryAllocation);
  // Rounds up to a multiple of 512: 1 gives 512, 512 stays 512 and 513 gives 1024.
  const std::size_t rounded = (size + 511) / 512 * 512;
  // Aligned operator new rather than std::aligned_alloc, which the Windows C runtime lacks.
  void* p = ::operator new(rounded, kDeviceAlignment, std::nothrow);
  if (p == nullptr) return fail(cudaErrorMemoryAllocation);
  // Records the requested size, not the rounded one, both for the bounds checks and for the memory
  // in use; cudaFree subtracts the same number.
  s.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), size);
  s.allocated += size;
  *ptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaFree")) return fail(e);
  if (ptr == nullptr) return cudaSuccess;
  // Only the exact address that cudaMalloc returned is found. A pointer into the middle of a
  // block, or one already freed, is an invalid value.
  auto it = s.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
  if (it == s.allocations.end()) return fail(cudaErrorInvalidValue);
  // Must come before the erase, which ends the life of the entry that holds the size.
  s.allocated -= it->second;
  s.allocations.erase(it);
  ::operator delete(ptr, kDeviceAlignment);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* ptr, int value, std::size_t count) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaMemset")) return fail(e);
  if (s.device.count <= 0) return fail(cudaErrorNoDevice);
  if (tarnu::cudaemu::breaks_capture(s)) return fail(cudaErrorStreamCaptureUnsupported);
  // A count of 0 passes with any pointer, so the memset below is skipped for it.
  if (count != 0 && !tarnu::cudaemu::in_device(s, ptr, count)) return fail(cudaErrorInvalidValue);
  if (count != 0) std::memset(ptr, value, count);
  return cudaSuccess;
}

cudaError_t cudaMemsetAsync(void* ptr, int value, std::size_t count, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaMemsetAsync")) return fail(e);
  if (s.device.count <= 0) return fail(cudaErrorNoDevice);
  if (!tarnu::cudaemu::valid_stream(s, stream)) return fail(cudaErrorInvalidResourceHandle);
  // Checked when the call is made. If the stream is capturing, the replay does not check the range
  // again.
  if (count != 0 && !tarnu::cudaemu::in_device(s, ptr, count)) return fail(cudaErrorInvalidValue);
  return tarnu::cudaemu::queue(lock, stream, "cudaMemsetAsync", [ptr, value, count] {
    if (count != 0) std::memset(ptr, value, count);
  });
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaMemcpy")) return fail(e);
  if (s.device.count <= 0) return fail(cudaErrorNoDevice);
  // Unlike cudaMemcpyAsync, which a capture can record, the blocking copy invalidates a capture
  // open on this thread.
  if (tarnu::cudaemu::breaks_capture(s)) return fail(cudaErrorStreamCaptureUnsupported);
  if (!tarnu::cudaemu::valid_copy(s, dst, src, count, kind)) return fail(cudaErrorInvalidValue);
  // memmove, so source and destination may overlap.
  if (count != 0) std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaMemcpyAsync")) return fail(e);
  if (s.device.count <= 0) return fail(cudaErrorNoDevice);
  if (!tarnu::cudaemu::valid_stream(s, stream)) return fail(cudaErrorInvalidResourceHandle);
  if (!tarnu::cudaemu::valid_copy(s, dst, src, count, kind)) return fail(cudaErrorInvalidValue);
  // Captures the addresses, not the bytes: in a recorded graph each launch copies what src holds
  // at that moment.
  return tarnu::cudaemu::queue(lock, stream, "cudaMemcpyAsync", [dst, src, count] {
    if (count != 0) std::memmove(dst, src, count);
  });
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaStreamCreate")) return fail(e);
  if (stream == nullptr) return fail(cudaErrorInvalidValue);
  if (s.device.count <= 0) return fail(cudaErrorNoDevice);
  *stream = new CUstream_st;
  // Membership of this set is what makes a handle valid for the other calls.
  s.streams.insert(*stream);
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaStreamDestroy")) return fail(e);
  // The default stream cannot be destroyed. Erasing before the delete makes a second destroy of
  // the same handle fail here instead of reaching freed memory.
  if (stream == nullptr || s.streams.erase(stream) == 0)
    return fail(cudaErrorInvalidResourceHandle);
  delete stream;
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaStreamSynchronize")) return fail(e);
  if (!tarnu::cudaemu::valid_stream(s, stream)) return fail(cudaErrorInvalidResourceHandle);
  // There is nothing to wait for, since stream work is finished when its call returns.
  // Synchronizing a stream under capture is an error that also spoils the capture.
  if (tarnu::cudaemu::capturing(stream)) {
    stream->invalidated = true;
    return fail(cudaErrorStreamCaptureUnsupported);
  }
  return cudaSuccess;
}

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaStreamBeginCapture")) return fail(e);
  if (stream == nullptr) return fail(cudaErrorStreamCaptureUnsupported);
  if (!tarnu::cudaemu::valid_stream(s, stream)) return fail(cudaErrorInvalidResourceHandle);
  // A second begin leaves the capture in progress untouched.
  if (stream->capturing) return fail(cudaErrorIllegalState);
  stream->capturing = true;
  stream->invalidated = false;
  stream->mode = mode;
  // cudaStreamEndCapture and breaks_capture compare against this thread unless the mode is
  // relaxed.
  stream->capture_thread = std::this_thread::get_id();
  stream->nodes.clear();
  return cudaSuccess;
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* graph) {
  State& s = state();
  Lock lock(s.mutex);
  // Cleared before any check, so that each failure leaves the caller with a null graph.
  if (graph) *graph = nullptr;
  if (cudaError_t e = enter(s, "cudaStreamEndCapture")) {
    // An injected failure still ends the capture, so the stream goes back to running work at once.
    // The argument and thread errors further down leave the capture open.
    if (tarnu::cudaemu::capturing(stream)) {
      stream->capturing = false;
      stream->nodes.clear();
    }
    return fail(e);
  }
  if (stream == nullptr || !tarnu::cudaemu::valid_stream(s, stream))
    return fail(cudaErrorInvalidResourceHandle);
  if (graph == nullptr) return fail(cudaErrorInvalidValue);
  if (!stream->capturing) return fail(cudaErrorIllegalState);
  if (stream->mode != cudaStreamCaptureModeRelaxed &&
      stream->capture_thread != std::this_thread::get_id())
    return fail(cudaErrorStreamCaptureWrongThread);
  // From here on the capture is over, even if it turns out to be invalidated; the recorded nodes
  // are then discarded with the local vector.
  stream->capturing = false;
  std::vector<Node> nodes = std::move(stream->nodes);
  stream->nodes.clear();
  if (stream->invalidated) return fail(cudaErrorStreamCaptureInvalidated);
  // Keeps the node names of each successful capture in recorded order, apart from the graph, so
  // they outlast its destruction.
  std::vector<std::string> names;
  for (const Node& n : nodes) names.push_back(n.name);
  s.captured.push_back(std::move(names));
  *graph = new CUgraph_st{std::move(nodes)};
  s.graphs.insert(*graph);
  return cudaSuccess;
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* exec, cudaGraph_t graph, unsigned long long) {
  State& s = state();
  Lock lock(s.mutex);
  if (exec) *exec = nullptr;
  if (cudaError_t e = enter(s, "cudaGraphInstantiate")) return fail(e);
  if (exec == nullptr) return fail(cudaErrorInvalidValue);
  // Null is refused here as well, because only graphs made by cudaStreamEndCapture are in the set.
  if (s.graphs.count(graph) == 0) return fail(cudaErrorInvalidResourceHandle);
  // Errors of launches recorded during the capture come out here; the first one in recorded order
  // is returned.
  for (const Node& n : graph->nodes)
    if (n.error != cudaSuccess) return fail(n.error);
  *exec = new CUgraphExec_st{graph->nodes};
  s.execs.insert(*exec);
  return cudaSuccess;
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t exec, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaGraphLaunch")) return fail(e);
  if (s.execs.count(exec) == 0 || !tarnu::cudaemu::valid_stream(s, stream))
    return fail(cudaErrorInvalidResourceHandle);
  const std::vector<Node>* nodes = &exec->nodes;
  if (tarnu::cudaemu::capturing(stream)) {
    // Launching into a capturing stream adds the whole graph as a single node. Its kernels are
    // counted when the node runs, not now, and the inner lock is released before they run.
    stream->nodes.push_back(Node{"cudaGraphLaunch", [nodes] {
                                   {
                                     State& st = state();
                                     Lock inner(st.mutex);
                                     tarnu::cudaemu::count_runs(st, *nodes);
                                   }
                                   tarnu::cudaemu::run_nodes(*nodes);
                                 }});
    return cudaSuccess;
  }
  // Counted under the lock, then run without it, as in submit_launch.
  tarnu::cudaemu::count_runs(s, *nodes);
  lock.unlock();
  tarnu::cudaemu::run_nodes(*nodes);
  return cudaSuccess;
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaGraphDestroy")) return fail(e);
  // The executable graphs made from this one have their own copy of the nodes and stay usable.
  if (s.graphs.erase(graph) == 0) return fail(cudaErrorInvalidResourceHandle);
  delete graph;
  return cudaSuccess;
}

cudaError_t cudaGraphExecDestroy(cudaGraphExec_t exec) {
  State& s = state();
  Lock lock(s.mutex);
  if (cudaError_t e = enter(s, "cudaGraphExecDestroy")) return fail(e);
  if (s.execs.erase(exec) == 0) return fail(cudaErrorInvalidResourceHandle);
  delete exec;
  return cudaSuccess;
}
