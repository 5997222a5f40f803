#pragma once

// Per-command access to the host's named suites. A command opens one SuiteCache on the host's
// basic suite; each suite is acquired at its first use and kept, and whatever is still held is
// released when the cache goes out of scope.

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ae/EffectApi.h"

namespace tarnu {

struct SuiteId {
  const char* name;
  A_long version;
};

class SuiteCache {
 public:
  // basic may be null (no suite access at all): every acquire then fails.
  explicit SuiteCache(const SPBasicSuite* basic) noexcept : basic_(basic) {}
  ~SuiteCache();
  SuiteCache(const SuiteCache&) = delete;
  SuiteCache& operator=(const SuiteCache&) = delete;

  // The suite, acquired on first use. Throws PF_Err_BAD_CALLBACK_PARAM (as a PF_Err) when the
  // host refuses it or hands back null.
  const void* acquire(const char* name, A_long version);

  // As acquire, but null instead of throwing.
  const void* tryAcquire(const char* name, A_long version) noexcept;

  template <class Suite>
  const Suite& get(const char* name, A_long version) {
    return *static_cast<const Suite*>(acquire(name, version));
  }

  template <class Suite>
  const Suite* tryGet(const char* name, A_long version) noexcept {
    return static_cast<const Suite*>(tryAcquire(name, version));
  }

  bool holds(const char* name, A_long version) const noexcept;

  // Releases one suite now if it is held; the host's result, or 0 when it was not held.
  SPErr release(const char* name, A_long version) noexcept;

  // Releases the listed suites in the order given; the first non-zero result, else 0.
  SPErr release(std::initializer_list<SuiteId> suites) noexcept;

  // Releases everything still held, the most recently acquired first; the first non-zero result.
  SPErr releaseAll() noexcept;

 private:
  struct Entry {
    std::string name;
    A_long version;
    const void* suite;
  };

  std::vector<Entry>::iterator find(const char* name, A_long version) noexcept;
  std::vector<Entry>::const_iterator find(const char* name, A_long version) const noexcept;

  const SPBasicSuite* basic_;
  std::vector<Entry> held_;
};

}  // namespace tarnu
