/*
 * Keeps the host-side state behind the C callbacks: an error log, a store of movable memory
 * blocks, counts of suite acquisitions and releases, and settings with test faults. Log, store and
 * registry each have a mutex of their own; store and registry write to the log while holding
 * theirs, so the log must not call back into them. Faults on handles and iterates are used up by
 * the calls they fail, while suite faults stay until cleared.
 */
#include "app/hostkit/Host.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

namespace tarnu::hostkit {

namespace {

std::string describe(PF_Handle handle) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", static_cast<void*>(handle));
  return text;
}

}  // namespace

void Diagnostics::record(std::string message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::vector<std::string> Diagnostics::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t Diagnostics::count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

void Diagnostics::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

// The handle given to the module is the address of master. Blocks are therefore held by
// unique_ptr: the map may rehash, but the Block itself, and so the handle, stays put.
struct HandleStore::Block {
  void* master = nullptr;  // *handle: where the module finds the block
  A_u_longlong size = 0;
  int locks = 0;
  std::unique_ptr<std::byte[]> data;
};

HandleStore::HandleStore(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

HandleStore::~HandleStore() = default;

// Uses up one step of the plan per call. With {2, 1} two calls succeed, the third fails, and later
// ones succeed again.
bool HandleStore::FaultPlan::nextFails() {
  if (skip > 0) {
    --skip;
    return false;
  }
  if (fail > 0) {
    --fail;
    return true;
  }
  return false;
}

PF_Handle HandleStore::newHandle(A_u_longlong size) {
  std::lock_guard lock(mutex_);
  ++counts_.newHandles;
  if (newFaults_.nextFails()) {
    ++counts_.failedNewHandles;
    return nullptr;
  }
  auto block = std::make_unique<Block>();
  block->size = size;
  // Refused before the size is narrowed to size_t. Neither this nor a failed allocation raises
  // failedNewHandles, which counts test faults only.
  if (size > A_u_longlong(PTRDIFF_MAX)) return nullptr;
  // A block of at least one byte, so a zero-size handle still locks to a non-null pointer.
  block->data.reset(new (std::nothrow) std::byte[size ? std::size_t(size) : 1]());
  if (!block->data) return nullptr;
  block->master = block->data.get();
  PF_Handle handle = &block->master;
  blocks_.emplace(handle, std::move(block));
  return handle;
}

void* HandleStore::lock(PF_Handle handle) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    diagnostics_.record(handle ? "lock of unknown handle " + describe(handle)
                               : std::string("lock of a null handle"));
    return nullptr;
  }
  // Counted only after the lookup, so a bad handle neither counts as a lock nor uses up a planned
  // fault.
  ++counts_.locks;
  if (lockFaults_.nextFails()) {
    ++counts_.failedLocks;
    return nullptr;
  }
  ++it->second->locks;
  return it->second->master;
}

bool HandleStore::unlock(PF_Handle handle) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    diagnostics_.record(handle ? "unlock of unknown handle " + describe(handle)
                               : std::string("unlock of a null handle"));
    return false;
  }
  if (it->second->locks == 0) {
    diagnostics_.record("unlock of handle " + describe(handle) + " that is not locked");
    return false;
  }
  --it->second->locks;
  return true;
}

bool HandleStore::dispose(PF_Handle handle) {
  if (!handle) return true;
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    diagnostics_.record("dispose of unknown handle " + describe(handle));
    return false;
  }
  if (it->second->locks > 0) {
    diagnostics_.record("dispose of handle " + describe(handle) + " while locked " +
                        std::to_string(it->second->locks) + " time(s)");
    return false;
  }
  blocks_.erase(it);
  return true;
}

// An unknown handle answers 0, the same as a zero-size block; only the diagnostic tells them
// apart.
A_u_longlong HandleStore::size(PF_Handle handle) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    diagnostics_.record("size of unknown handle " + describe(handle));
    return 0;
  }
  return it->second->size;
}

bool HandleStore::resize(PF_Handle handle, A_u_longlong size) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) {
    diagnostics_.record("resize of unknown handle " + describe(handle));
    return false;
  }
  Block& block = *it->second;
  if (block.locks > 0) {
    diagnostics_.record("resize of handle " + describe(handle) + " while locked");
    return false;
  }
  if (size > A_u_longlong(PTRDIFF_MAX)) return false;
  // Allocated before the old block is touched, so a failure leaves the handle as it was. The
  // trailing () zero-fills, which covers the bytes beyond the old size.
  std::unique_ptr<std::byte[]> data(new (std::nothrow) std::byte[size ? std::size_t(size) : 1]());
  if (!data) return false;
  std::copy_n(block.data.get(), std::size_t(std::min(size, block.size)), data.get());
  block.data = std::move(data);
  block.size = size;
  // Updates master in place: the handle keeps its value, but a pointer from an earlier lock no
  // longer points at the block.
  block.master = block.data.get();
  return true;
}

bool HandleStore::contains(PF_Handle handle) const {
  std::lock_guard lock(mutex_);
  return blocks_.count(handle) != 0;
}

int HandleStore::lockCount(PF_Handle handle) const {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(handle);
  return it == blocks_.end() ? -1 : it->second->locks;
}

long HandleStore::locksOutstanding() const {
  std::lock_guard lock(mutex_);
  long total = 0;
  for (const auto& [handle, block] : blocks_) total += block->locks;
  return total;
}

std::size_t HandleStore::liveCount() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

HandleStore::Counts HandleStore::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void HandleStore::failNextNewHandles(int n) {
  std::lock_guard lock(mutex_);
  // Replaces a plan still pending rather than adding to it.
  newFaults_ = {0, n};
}

void HandleStore::failNextLocks(int n) {
  std::lock_guard lock(mutex_);
  lockFaults_ = {0, n};
}

void HandleStore::failNthNewHandle(int k) {
  std::lock_guard lock(mutex_);
  // k = 3 gives {2, 1}. k = 0 gives {-1, 0}, which fails nothing, because nextFails acts only on
  // positive numbers.
  newFaults_ = {k - 1, k > 0 ? 1 : 0};
}

void HandleStore::failNthLock(int k) {
  std::lock_guard lock(mutex_);
  lockFaults_ = {k - 1, k > 0 ? 1 : 0};
}

void HandleStore::clearFaults() {
  std::lock_guard lock(mutex_);
  newFaults_ = {};
  lockFaults_ = {};
}

void SuiteRegistry::failAcquire(std::string name, SPErr err) {
  std::lock_guard lock(mutex_);
  // A stored 0 would read as "no fault" in acquireFault, so it becomes the not-found error.
  faults_[std::move(name)] = err == 0 ? kSuiteNotFoundError : err;
}

void SuiteRegistry::yieldNull(std::string name) {
  std::lock_guard lock(mutex_);
  faults_[std::move(name)] = kYieldNull;
}

void SuiteRegistry::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

SuiteRegistry::Counts SuiteRegistry::counts(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? Counts{} : it->second.counts;
}

long SuiteRegistry::outstanding() const {
  std::lock_guard lock(mutex_);
  long total = 0;
  // Forced null grants are left out, since a module may rightly keep one unreleased.
  for (const auto& [name, entry] : entries_) total += entry.counts.acquired - entry.counts.released;
  return total;
}

SPErr SuiteRegistry::acquireFault(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(name);
  if (it == faults_.end()) return 0;
  auto entry = entries_.find(name);
  if (entry == entries_.end()) entry = entries_.emplace(std::string(name), Entry{}).first;
  // The entry is made if need be, so refusals are counted even for a name that was never served.
  ++entry->second.counts.refused;
  return it->second;
}

void SuiteRegistry::noteAcquired(std::string_view name, bool nullGrant) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) it = entries_.emplace(std::string(name), Entry{}).first;
  if (nullGrant)
    ++it->second.nullGrants;
  else
    ++it->second.counts.acquired;
}

// Matches by name only, real acquisitions first. With one real and one null grant, two releases
// answer Matched and then NullGrant, and a third is Unmatched.
SuiteRegistry::Release SuiteRegistry::noteReleased(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it != entries_.end()) {
    Entry& entry = it->second;
    if (entry.counts.released < entry.counts.acquired) {
      ++entry.counts.released;
      return Release::Matched;
    }
    // A module cannot tell a forced null grant from a failure, so releasing one is allowed.
    if (entry.nullGrants > 0) {
      --entry.nullGrants;
      return Release::NullGrant;
    }
  }
  diagnostics_.record("release of suite '" + std::string(name) + "' that is not acquired");
  return Release::Unmatched;
}

Host::Host() = default;
Host::~Host() = default;

void Host::setIterateShuffle(std::optional<uint32_t> seed) {
  std::lock_guard lock(settingsMutex_);
  iterateShuffle_ = seed;
}

std::optional<uint32_t> Host::iterateShuffle() const {
  std::lock_guard lock(settingsMutex_);
  return iterateShuffle_;
}

void Host::setStop(std::function<bool()> stop) {
  std::lock_guard lock(settingsMutex_);
  stop_ = std::move(stop);
}

bool Host::stopped() const {
  // Copies the function under the lock and calls it outside, so a stop function may itself call
  // setStop without deadlock, and a slow one does not hold up the other settings.
  std::function<bool()> stop;
  {
    std::lock_guard lock(settingsMutex_);
    stop = stop_;
  }
  return stop && stop();
}

void Host::failNextIterates(PF_Err err, int n) {
  std::lock_guard lock(iterateFaultMutex_);
  iterateFault_ = err;
  // Passing PF_Err_NONE disarms faults still pending; a new error replaces the old one and its
  // remaining count.
  iterateFaultsLeft_ = err == PF_Err_NONE ? 0 : n;
}

PF_Err Host::takeIterateFault() {
  std::lock_guard lock(iterateFaultMutex_);
  if (iterateFaultsLeft_ <= 0) return PF_Err_NONE;
  --iterateFaultsLeft_;
  ++iterateFaultsAnswered_;
  return iterateFault_;
}

long Host::iterateFaultsAnswered() const {
  std::lock_guard lock(iterateFaultMutex_);
  return iterateFaultsAnswered_;
}

int Host::iterateThreads() const {
  const int n = iterateThreads_.load();
  if (n > 0) return n;
  // The standard library may answer 0 when the number is unknown; one thread is used then.
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : int(hw);
}

}  // namespace tarnu::hostkit
