#pragma once

// Solver states of earlier renders, so that a frame resumes from a kept state instead of an
// empty grid. The state after step s depends only on the simulation's inputs and s: states
// are kept per key (a digest of those inputs and the solver back-end) and step, and a state
// resumed gives the same bits as simulating from step 0. Memory is bounded by a budget with
// least-recently-used eviction; a budget of 0 turns the cache off.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/CacheBudget.h"
#include "render/Digest.h"
#include "solver/SolverInputs.h"

namespace tarnu {

using SimulationKey = Digest128;

// The records a run attaches to its solver, built once per key and shared by its renders.
struct PreparedInputs {
  EmitterSource source;
  ForceField forceField;
};

// A solver state, state_size() floats.
struct SolverState {
  std::unique_ptr<float[]> data;
  std::size_t size = 0;
};

class SimulationCache {
 public:
  explicit SimulationCache(std::size_t budgetBytes);
  ~SimulationCache();
  SimulationCache(const SimulationCache&) = delete;
  SimulationCache& operator=(const SimulationCache&) = delete;

  // The module's cache, shared by every render of the process; its budget is read from the
  // environment (kCacheBudgetVariable) on first use.
  static SimulationCache& shared();

  std::size_t budget() const;
  bool enabled() const { return budget() > 0; }
  // Evicts what no longer fits.
  void setBudget(std::size_t bytes);
  void clear();

  // Renders of one key simulate one at a time, so that each chain of states advances once;
  // different keys rarely share a lock. A render that has to wait asks keepWaiting() every few
  // milliseconds and gives up, holding no lock, when it answers false.
  class ChainLock;
  ChainLock lockChain(const SimulationKey& key);
  template <class KeepWaiting>
  ChainLock lockChain(const SimulationKey& key, KeepWaiting&& keepWaiting);

  // A render of key that is on its way to step and has not yet taken the state it starts from.
  // Frames in flight reach the chain in any order: while frame n waits, frame n+1 may continue
  // the state both start from, and neither dropping that state as superseded nor evicting it to
  // make room may take it away, or frame n simulates from step 0 and a sequence costs O(N^2)
  // steps. So while an expectation lives, the newest state of key at or before its step stays
  // (a state that cannot be kept without evicting one is not kept). Release it once the state
  // is taken.
  class Expectation {
   public:
    Expectation() = default;
    Expectation(Expectation&& other) noexcept { *this = std::move(other); }
    Expectation& operator=(Expectation&& other) noexcept;
    ~Expectation() { release(); }
    void release();

   private:
    friend class SimulationCache;
    Expectation(SimulationCache* cache, const SimulationKey& key, int32_t step)
        : cache_(cache), key_(key), step_(step) {}
    SimulationCache* cache_ = nullptr;
    SimulationKey key_{};
    int32_t step_ = 0;
  };
  Expectation expect(const SimulationKey& key, int32_t step);

  struct Found {
    int32_t step = 0;  // 0 and no state: start from an empty grid
    std::shared_ptr<const SolverState> state;
    bool checkpoint = false;
  };
  // The newest state of key at a step not after step.
  Found findState(const SimulationKey& key, int32_t step);
  bool hasState(const SimulationKey& key, int32_t step) const;
  // Marks the state of key at step, when there is one, as a checkpoint; returns whether there is.
  bool markCheckpoint(const SimulationKey& key, int32_t step);
  // Whether a state of this many floats can be kept at all.
  bool fits(std::size_t floats) const;
  // Keeps a state, evicting the least recently used entries to make room; whether the state
  // (or one of the same step) is kept. A checkpoint is kept as such even when the same step
  // was kept before as a render's last state.
  bool putState(const SimulationKey& key, int32_t step, bool checkpoint, SolverState state);
  void dropState(const SimulationKey& key, int32_t step);

  // Storage for a state of this many floats to save: the buffer of a state given to recycle(),
  // or a new one; null when none can be had. A sequence's renders then reuse the pages of the
  // state each one supersedes instead of faulting in fresh ones.
  std::unique_ptr<float[]> stateBuffer(std::size_t floats);
  // Keeps the buffer of a state this was the last holder of (the cache no longer has it) for
  // stateBuffer; at most kSpareStates are kept, outside the budget.
  void recycle(std::shared_ptr<const SolverState> state);
  static constexpr std::size_t kSpareStates = 2;

  std::shared_ptr<const PreparedInputs> findInputs(const SimulationKey& key);
  void putInputs(const SimulationKey& key, std::shared_ptr<const PreparedInputs> inputs);

  struct Stats {
    std::size_t bytes = 0;
    std::size_t states = 0;
    std::size_t checkpoints = 0;
    std::size_t inputs = 0;
    std::size_t evictions = 0;
  };
  Stats stats() const;

  // Steps between checkpoints kept during a run.
  static constexpr int32_t kCheckpointInterval = 16;

 private:
  struct KeyHash {
    std::size_t operator()(const SimulationKey& k) const { return k.lo ^ (k.hi * 31); }
  };
  struct Entry;
  using Lru = std::list<Entry>;
  struct KeyEntries {
    std::map<int32_t, Lru::iterator> states;
    std::optional<Lru::iterator> inputs;
    std::multiset<int32_t> expected;  // the steps of the key's expectations
  };
  struct Entry {
    SimulationKey key;
    int32_t step = -1;  // -1: the prepared inputs
    bool checkpoint = false;
    std::size_t bytes = 0;
    std::shared_ptr<const SolverState> state;
    std::shared_ptr<const PreparedInputs> inputs;
  };

  void touch(Lru::iterator it);
  void erase(Lru::iterator it);
  // Whether an expectation holds on to this state.
  bool expected(const Entry& entry) const;
  // Evicts the least recently used entries that no expectation holds until bytes more fit;
  // false, evicting nothing, when they cannot be made to fit.
  bool evictFor(std::size_t bytes);
  bool insert(Entry entry);
  // A chain's turn: held while one render simulates it.
  struct Chain {
    std::mutex mutex;
    std::condition_variable freed;
    bool held = false;
  };
  Chain& chainOf(const SimulationKey& key) { return chains_[(key.lo >> 7) % chains_.size()]; }
  void unexpect(const SimulationKey& key, int32_t step);

  mutable std::mutex mutex_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::size_t evictions_ = 0;
  Lru lru_;  // most recently used first
  std::unordered_map<SimulationKey, KeyEntries, KeyHash> keys_;
  std::array<Chain, 64> chains_;
  std::vector<SolverState> spares_;  // buffers for stateBuffer
};

// A render's turn on a chain, given back when destroyed; empty when the wait was given up.
class SimulationCache::ChainLock {
 public:
  ChainLock() = default;
  ChainLock(ChainLock&& other) noexcept : chain_(std::exchange(other.chain_, nullptr)) {}
  ChainLock& operator=(ChainLock&& other) noexcept {
    if (this != &other) {
      release();
      chain_ = std::exchange(other.chain_, nullptr);
    }
    return *this;
  }
  ~ChainLock() { release(); }
  bool owns_lock() const { return chain_ != nullptr; }

 private:
  friend class SimulationCache;
  explicit ChainLock(Chain* chain) : chain_(chain) {}
  void release() {
    if (chain_ == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(chain_->mutex);
      chain_->held = false;
    }
    chain_->freed.notify_one();
    chain_ = nullptr;
  }
  Chain* chain_ = nullptr;
};

template <class KeepWaiting>
SimulationCache::ChainLock SimulationCache::lockChain(const SimulationKey& key,
                                                      KeepWaiting&& keepWaiting) {
  Chain& chain = chainOf(key);
  std::unique_lock<std::mutex> lock(chain.mutex);
  while (chain.held) {
    lock.unlock();
    if (!keepWaiting()) return ChainLock();
    lock.lock();
    if (chain.held) chain.freed.wait_for(lock, std::chrono::milliseconds(5));
  }
  chain.held = true;
  return ChainLock(&chain);
}

}  // namespace tarnu
