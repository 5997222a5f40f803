/*
 * Lets a test set up the emulated device, plan failures and read back what the emulated calls did.
 * The functions here reach the shared State through locked(), which holds its mutex for one short
 * read or write. The setters replace the device or append a FailRule; the getters return numbers
 * or copies, so a result stays fixed while other threads go on.
 */
#include "platform/cuda/emu/CudaEmuControl.h"

#include <algorithm>
#include <string>

#include "platform/cuda/emu/CudaEmuState.h"

namespace tarnu::cudaemu {

namespace {

// Runs f on the state under its lock and returns what f returns.
template <typename F>
auto locked(F f) {
  State& s = state();
  Lock lock(s.mutex);
  return f(s);
}

// A name that was not counted gives 0, and the lookup adds no entry for it.
int count(const std::map<std::string, int, std::less<>>& counts, std::string_view name) {
  auto it = counts.find(name);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

void reset() {
  locked([](State& s) {
    s.device = State::no_device();
    s.rules.clear();
    s.calls.clear();
    s.runs.clear();
    s.total = 0;
    s.captured.clear();
  });
  // last_error is thread-local, so this clears the error of the calling thread and leaves those of
  // other threads.
  last_error = cudaSuccess;
}

void set_device(const VirtualDevice& device) {
  locked([&](State& s) { s.device = device; });
}

void set_no_device() {
  locked([](State& s) { s.device = State::no_device(); });
}

void fail_call(std::string_view function, cudaError_t error, int nth, int times) {
  locked([&](State& s) {
    // nth becomes the number of matching calls to let pass: nth 3 stores skip 2, and nth 0 counts
    // as 1.
    s.rules.push_back(FailRule{std::string(function), error, std::max(nth, 1) - 1, times, false});
  });
}

void throw_on_call(std::string_view function, int nth) {
  locked([&](State& s) {
    s.rules.push_back(FailRule{std::string(function), cudaSuccess, std::max(nth, 1) - 1, 1, true});
  });
}

int calls(std::string_view function) {
  return locked([&](State& s) { return count(s.calls, function); });
}

int total_calls() {
  return locked([](State& s) { return s.total; });
}

int kernel_runs(std::string_view kernel) {
  return locked([&](State& s) { return count(s.runs, kernel); });
}

std::vector<std::vector<std::string>> captured_graphs() {
  return locked([](State& s) { return s.captured; });
}

int live_allocations() {
  return locked([](State& s) { return static_cast<int>(s.allocations.size()); });
}

std::size_t allocated_bytes() {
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

}  // namespace tarnu::cudaemu
