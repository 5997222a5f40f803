/*
 * Keeps a list of the host suites one command has acquired, so that each acquire counted by the
 * host is paired with one release. A lookup goes through tryAcquire, which answers from the list
 * or asks the host and records the result; acquire only turns its null into a thrown PF_Err. The
 * release functions take entries off the list, and the destructor releases what is left. Suite
 * pointers handed out earlier must not be used after their release.
 */
#include "platform/ae/HostServices.h"

#include <new>
#include <utility>

namespace tarnu {

SuiteCache::~SuiteCache() { releaseAll(); }

std::vector<SuiteCache::Entry>::iterator SuiteCache::find(const char* name,
                                                          A_long version) noexcept {
  for (auto it = held_.begin(); it != held_.end(); ++it)
    if (it->version == version && it->name == name) return it;
  return held_.end();
}

std::vector<SuiteCache::Entry>::const_iterator SuiteCache::find(const char* name,
                                                                A_long version) const noexcept {
  for (auto it = held_.begin(); it != held_.end(); ++it)
    if (it->version == version && it->name == name) return it;
  return held_.end();
}

bool SuiteCache::holds(const char* name, A_long version) const noexcept {
  return name != nullptr && find(name, version) != held_.end();
}

const void* SuiteCache::tryAcquire(const char* name, A_long version) noexcept {
  if (name == nullptr || basic_ == nullptr || basic_->AcquireSuite == nullptr) return nullptr;
  if (auto it = find(name, version); it != held_.end()) return it->suite;

  const void* suite = nullptr;
  if (basic_->AcquireSuite(name, version, &suite) != 0) return nullptr;
  // A host that reports success but hands back nothing still counts the acquire; balance it.
  bool kept = false;
  if (suite != nullptr) {
    // Building the entry copies the name and may grow the vector; either can run out of memory,
    // and this function is noexcept.
    try {
      held_.push_back(Entry{name, version, suite});
      kept = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!kept) {
    if (basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name, version);
    return nullptr;
  }
  return suite;
}

const void* SuiteCache::acquire(const char* name, A_long version) {
  const void* suite = tryAcquire(name, version);
  if (suite == nullptr) throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
  return suite;
}

SPErr SuiteCache::release(const char* name, A_long version) noexcept {
  if (name == nullptr) return 0;
  auto it = find(name, version);
  if (it == held_.end()) return 0;
  // Moved out before the erase because the host call still needs the name.
  const Entry entry = std::move(*it);
  held_.erase(it);
  return basic_->ReleaseSuite != nullptr ? basic_->ReleaseSuite(entry.name.c_str(), version) : 0;
}

SPErr SuiteCache::release(std::initializer_list<SuiteId> suites) noexcept {
  SPErr first = 0;
  for (const SuiteId& id : suites) {
    const SPErr err = release(id.name, id.version);
    if (first == 0) first = err;
  }
  return first;
}

SPErr SuiteCache::releaseAll() noexcept {
  SPErr first = 0;
  // An entry is dropped even when its release fails, so the loop ends. basic_ cannot be null here,
  // since tryAcquire adds nothing without it.
  while (!held_.empty()) {
    const Entry& last = held_.back();
    const SPErr err =
        basic_->ReleaseSuite != nullptr ? basic_->ReleaseSuite(last.name.c_str(), last.version) : 0;
    if (first == 0) first = err;
    held_.pop_back();
  }
  return first;
}

}  // namespace tarnu
