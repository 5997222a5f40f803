#pragma once

// Private to the emulated runtime: the state its runtime calls (CudaEmu.cpp) and its test
// control (CudaEmuControl.cpp) share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cuda/emu/CudaEmuControl.h"

namespace tarnu::cudaemu {

// One recorded operation of a capture. A launch that failed while being captured is kept with
// its error, which the instantiation of the graph then reports.
struct Node {
  std::string name;
  std::function<void()> run;
  bool kernel = false;
  cudaError_t error = cudaSuccess;
};

}  // namespace tarnu::cudaemu

struct CUstream_st {
  bool capturing = false;
  bool invalidated = false;
  cudaStreamCaptureMode mode = cudaStreamCaptureModeGlobal;
  std::thread::id capture_thread;
  std::vector<tarnu::cudaemu::Node> nodes;
};

struct CUgraph_st {
  std::vector<tarnu::cudaemu::Node> nodes;
};

struct CUgraphExec_st {
  std::vector<tarnu::cudaemu::Node> nodes;
};

namespace tarnu::cudaemu {

struct FailRule {
  std::string function;
  cudaError_t error;
  int skip;
  int times;
  bool throws;
};

struct State {
  std::mutex mutex;
  VirtualDevice device = no_device();
  std::vector<FailRule> rules;
  std::map<std::string, int, std::less<>> calls;
  std::map<std::string, int, std::less<>> runs;
  int total = 0;
  std::vector<std::vector<std::string>> captured;
  std::map<std::uintptr_t, std::size_t> allocations;
  std::size_t allocated = 0;
  std::set<CUstream_st*> streams;
  std::set<CUgraph_st*> graphs;
  std::set<CUgraphExec_st*> execs;

  static VirtualDevice no_device() {
    VirtualDevice d;
    d.count = 0;
    return d;
  }
};

// The one state of the process.
State& state();

using Lock = std::unique_lock<std::mutex>;

// What cudaGetLastError answers on this thread.
extern thread_local cudaError_t last_error;

}  // namespace tarnu::cudaemu
