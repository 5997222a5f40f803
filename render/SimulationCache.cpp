/*
 * Keeps solver states and prepared inputs in memory under a byte budget, so that a later render
 * can resume from an earlier step instead of starting over. The list lru_ owns the entries, most
 * recently used first, while keys_ finds them by simulation and step through iterators into that
 * list and also records the steps that renders expect. An expectation shields the state its render
 * would start from against eviction. The mutex_ guards all of this, and touch, erase, expected,
 * evictFor and insert rely on their caller holding it. Spare buffers are kept apart and do not
 * count towards bytes_.
 */
#include "render/SimulationCache.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace tarnu {
namespace {

// An array added to the prepared inputs has to be added here too, or the budget would undercount
// it.
std::size_t inputBytes(const PreparedInputs& in) {
  const EmitterSource& s = in.source;
  const ForceField& f = in.forceField;
  std::size_t floats = s.dyeRed.size() + s.dyeGreen.size() + s.dyeBlue.size() + s.dirX.size() +
                       s.dirY.size() + f.staticX.size() + f.staticY.size() + f.turbulenceAX.size() +
                       f.turbulenceAY.size() + f.turbulenceBX.size() + f.turbulenceBY.size();
  return floats * sizeof(float) + sizeof(PreparedInputs);
}

}  // namespace

SimulationCache::SimulationCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

SimulationCache::~SimulationCache() = default;

SimulationCache& SimulationCache::shared() {
  // Never destroyed: a host may still render on another thread while the process exits.
  static SimulationCache* cache = new SimulationCache(simulationCacheBudgetFromEnvironment());
  return *cache;
}

std::size_t SimulationCache::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

void SimulationCache::setBudget(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  budget_ = bytes;
  // Adds nothing and only trims to the new budget. If the expected entries alone exceed it,
  // nothing is evicted and the total stays above it for the time being.
  evictFor(0);
}

void SimulationCache::clear() {
  std::lock_guard lock(mutex_);
  spares_.clear();
  lru_.clear();
  // The iterators in keys_ dangle once lru_ is cleared, so they must go before the lock does.
  // Records with open expectations stay, so those steps still protect states stored later.
  for (auto k = keys_.begin(); k != keys_.end();) {
    k->second.states.clear();
    k->second.inputs.reset();
    k = k->second.expected.empty() ? keys_.erase(k) : std::next(k);
  }
  bytes_ = 0;
}

// What the caller holds is the held flag; chain.mutex is let go on return and guards only the
// flag. The predicate also covers wakeups without cause.
SimulationCache::ChainLock SimulationCache::lockChain(const SimulationKey& key) {
  Chain& chain = chainOf(key);
  std::unique_lock<std::mutex> lock(chain.mutex);
  chain.freed.wait(lock, [&] { return !chain.held; });
  chain.held = true;
  return ChainLock(&chain);
}

SimulationCache::Expectation SimulationCache::expect(const SimulationKey& key, int32_t step) {
  std::lock_guard lock(mutex_);
  // Creates the key's record if there is none, so a step can be expected before anything is stored
  // for it.
  keys_[key].expected.insert(step);
  return Expectation(this, key, step);
}

void SimulationCache::unexpect(const SimulationKey& key, int32_t step) {
  std::lock_guard lock(mutex_);
  const auto k = keys_.find(key);
  if (k == keys_.end()) return;
  if (const auto it = k->second.expected.find(step); it != k->second.expected.end())
    k->second.expected.erase(it);
  // A record with no states, inputs or expectations is removed, so that keys_ does not grow with
  // each simulation ever seen.
  if (k->second.states.empty() && !k->second.inputs && k->second.expected.empty()) keys_.erase(k);
}

SimulationCache::Expectation& SimulationCache::Expectation::operator=(
    Expectation&& other) noexcept {
  // The old expectation is withdrawn before the new one is taken over, and other is left empty so
  // that only one object withdraws it. Without the self check, a self-move would release the very
  // expectation it should keep.
  if (this != &other) {
    release();
    cache_ = std::exchange(other.cache_, nullptr);
    key_ = other.key_;
    step_ = other.step_;
  }
  return *this;
}

void SimulationCache::Expectation::release() {
  // The pointer is cleared before the call, so a second release does nothing.
  if (cache_) std::exchange(cache_, nullptr)->unexpect(key_, step_);
}

// An entry is held if it is the latest state at or before some expected step. With states 10, 20
// and 30 and step 25 expected, only 20 is held. Inputs, which have a negative step, are not held.
bool SimulationCache::expected(const Entry& entry) const {
  if (entry.step < 0) return false;
  const auto k = keys_.find(entry.key);
  if (k == keys_.end()) return false;
  for (const int32_t step : k->second.expected) {
    auto it = k->second.states.upper_bound(step);
    if (it != k->second.states.begin() && (--it)->first == entry.step) return true;
  }
  return false;
}

SimulationCache::Found SimulationCache::findState(const SimulationKey& key, int32_t step) {
  std::lock_guard lock(mutex_);
  Found found;
  const auto k = keys_.find(key);
  if (k == keys_.end()) return found;
  // The element before upper_bound is the latest state not beyond step: with states 10 and 20,
  // step 20 finds 20, step 15 finds 10 and step 5 finds nothing.
  auto it = k->second.states.upper_bound(step);
  if (it == k->second.states.begin()) return found;
  --it;
  const Lru::iterator entry = it->second;
  touch(entry);
  found.step = entry->step;
  found.state = entry->state;
  found.checkpoint = entry->checkpoint;
  return found;
}

// Looks for exactly this step and, unlike findState, leaves the order of use alone.
bool SimulationCache::hasState(const SimulationKey& key, int32_t step) const {
  std::lock_guard lock(mutex_);
  const auto k = keys_.find(key);
  return k != keys_.end() && k->second.states.count(step) != 0;
}

bool SimulationCache::markCheckpoint(const SimulationKey& key, int32_t step) {
  std::lock_guard lock(mutex_);
  const auto k = keys_.find(key);
  if (k == keys_.end()) return false;
  const auto it = k->second.states.find(step);
  if (it == k->second.states.end()) return false;
  it->second->checkpoint = true;
  return true;
}

bool SimulationCache::fits(std::size_t floats) const {
  std::lock_guard lock(mutex_);
  // Dividing the budget avoids the overflow that multiplying a huge count of floats could cause.
  return floats > 0 && floats <= budget_ / sizeof(float);
}

bool SimulationCache::putState(const SimulationKey& key, int32_t step, bool checkpoint,
                               SolverState state) {
  // Steps must be positive: a negative one would be filed as prepared inputs.
  if (!state.data || state.size == 0 || step <= 0) return false;
  std::lock_guard lock(mutex_);
  // Also keeps the size in bytes computed below from overflowing.
  if (state.size > budget_ / sizeof(float)) return false;
  if (const auto k = keys_.find(key); k != keys_.end()) {
    if (const auto it = k->second.states.find(step); it != k->second.states.end()) {
      // The same step simulated again gives the same bits: keep the one already there.
      it->second->checkpoint = it->second->checkpoint || checkpoint;
      touch(it->second);
      return true;
    }
  }
  Entry entry;
  entry.key = key;
  entry.step = step;
  entry.checkpoint = checkpoint;
  entry.bytes = state.size * sizeof(float);
  // Not const itself, so that recycle can take its buffer back once nothing else holds it.
  entry.state = std::make_shared<SolverState>(std::move(state));
  return insert(std::move(entry));
}

void SimulationCache::dropState(const SimulationKey& key, int32_t step) {
  std::lock_guard lock(mutex_);
  const auto k = keys_.find(key);
  if (k == keys_.end()) return;
  // A state superseded for one render may still be where a waiting render starts.
  if (const auto it = k->second.states.find(step);
      it != k->second.states.end() && !expected(*it->second))
    erase(it->second);
}

// Hands out a spare only on an exact size match. Its old contents remain, and a new buffer is not
// initialised either, so the caller has to write before it reads.
std::unique_ptr<float[]> SimulationCache::stateBuffer(std::size_t floats) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
      if (it->size != floats) continue;
      std::unique_ptr<float[]> buffer = std::move(it->data);
      spares_.erase(it);
      return buffer;
    }
  }
  // Allocated after the lock is released, so other renders do not wait for it; null when memory
  // runs out.
  return std::unique_ptr<float[]>(new (std::nothrow) float[floats]);
}

// The caller has to move its reference in, since a copy kept outside raises the count and the
// state is then left alone. The same holds for a state still in the cache.
void SimulationCache::recycle(std::shared_ptr<const SolverState> state) {
  // With the only reference here, no other render can reach the state any more.
  if (!state || state.use_count() != 1 || !state->data) return;
  SolverState& owned = const_cast<SolverState&>(*state);
  std::lock_guard lock(mutex_);
  // At the limit the oldest spare makes room, as new ones join at the back.
  if (spares_.size() >= kSpareStates) spares_.erase(spares_.begin());
  spares_.push_back(SolverState{std::move(owned.data), owned.size});
}

std::shared_ptr<const PreparedInputs> SimulationCache::findInputs(const SimulationKey& key) {
  std::lock_guard lock(mutex_);
  const auto k = keys_.find(key);
  if (k == keys_.end() || !k->second.inputs) return nullptr;
  touch(*k->second.inputs);
  return (*k->second.inputs)->inputs;
}

void SimulationCache::putInputs(const SimulationKey& key,
                                std::shared_ptr<const PreparedInputs> inputs) {
  if (!inputs) return;
  // Measured before locking, since it needs nothing from the cache.
  const std::size_t bytes = inputBytes(*inputs);
  std::lock_guard lock(mutex_);
  if (bytes > budget_) return;
  if (const auto k = keys_.find(key); k != keys_.end() && k->second.inputs) return;
  // The step keeps its default, which has to be negative: insert, erase and stats tell inputs from
  // states by its sign.
  Entry entry;
  entry.key = key;
  entry.bytes = bytes;
  entry.inputs = std::move(inputs);
  insert(std::move(entry));
}

SimulationCache::Stats SimulationCache::stats() const {
  std::lock_guard lock(mutex_);
  Stats s;
  s.bytes = bytes_;
  s.evictions = evictions_;
  for (const Entry& e : lru_) {
    if (e.step < 0) {
      ++s.inputs;
    } else {
      ++s.states;
      if (e.checkpoint) ++s.checkpoints;
    }
  }
  return s;
}

// Splicing moves the node without invalidating iterators, so those stored in keys_ stay good.
void SimulationCache::touch(Lru::iterator it) { lru_.splice(lru_.begin(), lru_, it); }

// The list node goes last because its key, step and size are still needed before that.
void SimulationCache::erase(Lru::iterator it) {
  const auto k = keys_.find(it->key);
  if (k != keys_.end()) {
    if (it->step < 0) {
      k->second.inputs.reset();
    } else {
      k->second.states.erase(it->step);
    }
    if (k->second.states.empty() && !k->second.inputs && k->second.expected.empty()) keys_.erase(k);
  }
  bytes_ -= it->bytes;
  lru_.erase(it);
}

bool SimulationCache::evictFor(std::size_t bytes) {
  if (bytes_ + bytes <= budget_) return true;
  // Nothing is evicted unless enough can be: the entries the expectations hold stay, and
  // evicting one they do not hold never changes which ones they hold.
  std::size_t held = 0;
  for (const Entry& e : lru_) held += expected(e) ? e.bytes : 0;
  // For example, with a budget of 100, 90 in use, 40 of it held and 30 wanted, 70 fits, so unheld
  // entries go until at most 70 remain. With 80 held, nothing would be evicted.
  if (held + bytes > budget_) return false;
  for (auto it = lru_.end(); bytes_ + bytes > budget_ && it != lru_.begin();) {
    if (expected(*--it)) continue;
    // The post-increment steps to the older neighbour before the node disappears, so the next
    // decrement lands on the newer one.
    erase(it++);
    ++evictions_;
  }
  return true;
}

// The caller has to make sure that the key has no entry for this step yet; otherwise the old list
// node would lose its link in keys_ yet still count in bytes_.
bool SimulationCache::insert(Entry entry) {
  if (!evictFor(entry.bytes)) return false;
  // Key and step are copied out because the entry is moved into the list before they are used.
  const SimulationKey key = entry.key;
  const int32_t step = entry.step;
  bytes_ += entry.bytes;
  lru_.push_front(std::move(entry));
  // Looked up only after evictFor, which may have erased this key's record along with its last
  // entry.
  KeyEntries& k = keys_[key];
  if (step < 0) {
    k.inputs = lru_.begin();
  } else {
    k.states[step] = lru_.begin();
  }
  return true;
}

}  // namespace tarnu
