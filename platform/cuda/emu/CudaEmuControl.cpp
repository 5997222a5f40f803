#include <algorithm>
#include <string>

#include "platform/cuda/emu/CudaEmuControl.h"
#include "platform/cuda/emu/CudaEmuState.h"

namespace tarnu::cudaemu {

void reset() {
  State& s = state();
  Lock lock(s.mutex);
  s.device = State::no_device();
  s.rules.clear();
  s.calls.clear();
  s.runs.clear();
  s.total = 0;
  s.captured.clear();
  last_error = cudaSuccess;
}

void set_device(const VirtualDevice& device) {
  State& s = state();
  Lock lock(s.mutex);
  s.device = device;
}

void set_no_device() {
  State& s = state();
  Lock lock(s.mutex);
  s.device = State::no_device();
}

void fail_call(std::string_view function, cudaError_t error, int nth, int times) {
  State& s = state();
  Lock lock(s.mutex);
  s.rules.push_back(FailRule{std::string(function), error, std::max(nth, 1) - 1, times, false});
}

void throw_on_call(std::string_view function, int nth) {
  State& s = state();
  Lock lock(s.mutex);
  s.rules.push_back(FailRule{std::string(function), cudaSuccess, std::max(nth, 1) - 1, 1, true});
}

int calls(std::string_view function) {
  State& s = state();
  Lock lock(s.mutex);
  auto it = s.calls.find(function);
  return it == s.calls.end() ? 0 : it->second;
}

int total_calls() {
  State& s = state();
  Lock lock(s.mutex);
  return s.total;
}

int kernel_runs(std::string_view kernel) {
  State& s = state();
  Lock lock(s.mutex);
  auto it = s.runs.find(kernel);
  return it == s.runs.end() ? 0 : it->second;
}

std::vector<std::vector<std::string>> captured_graphs() {
  State& s = state();
  Lock lock(s.mutex);
  return s.captured;
}

int live_allocations() {
  State& s = state();
  Lock lock(s.mutex);
  return static_cast<int>(s.allocations.size());
}

std::size_t allocated_bytes() {
  State& s = state();
  Lock lock(s.mutex);
  return s.allocated;
}

int live_streams() {
  State& s = state();
  Lock lock(s.mutex);
  return static_cast<int>(s.streams.size());
}

int live_graphs() {
  State& s = state();
  Lock lock(s.mutex);
  return static_cast<int>(s.graphs.size());
}

int live_graph_execs() {
  State& s = state();
  Lock lock(s.mutex);
  return static_cast<int>(s.execs.size());
}

}  // namespace tarnu::cudaemu
