#pragma once

// A stand-in for the host's basic suite: hands out registered suites by name and version,
// records every acquire and release, and can be told to refuse a suite or hand back null.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ae/EffectApi.h"

namespace tarnu::test {

struct FakeBasicSuite {
  struct Call {
    std::string name;
    A_long version;
    bool operator==(const Call&) const = default;
  };

  std::map<std::pair<std::string, A_long>, const void*> suites;
  std::map<std::pair<std::string, A_long>, SPErr> acquireErrors;
  std::map<std::pair<std::string, A_long>, SPErr> releaseErrors;
  std::vector<Call> acquired;
  std::vector<Call> released;
  SPBasicSuite basic = basicSuite();

  FakeBasicSuite() { current() = this; }

  // Serves acquire and release, all the code under test asks of the basic suite.
  static SPBasicSuite basicSuite() {
    SPBasicSuite suite{};
    suite.AcquireSuite = &acquire;
    suite.ReleaseSuite = &release;
    return suite;
  }
  ~FakeBasicSuite() { current() = nullptr; }
  FakeBasicSuite(const FakeBasicSuite&) = delete;
  FakeBasicSuite& operator=(const FakeBasicSuite&) = delete;

  // Registered but handed back as null with success.
  void offerNull(const std::string& name, A_long version) { suites[{name, version}] = nullptr; }

  static FakeBasicSuite*& current() {
    static FakeBasicSuite* instance = nullptr;
    return instance;
  }

  static SPErr acquire(const char* name, A_long version, const void** suite) {
    FakeBasicSuite& self = *current();
    self.acquired.push_back({name, version});
    *suite = nullptr;
    if (auto e = self.acquireErrors.find({name, version}); e != self.acquireErrors.end())
      return e->second;
    auto it = self.suites.find({name, version});
    if (it == self.suites.end()) return 1;
    *suite = it->second;
    return 0;
  }

  static SPErr release(const char* name, A_long version) {
    FakeBasicSuite& self = *current();
    self.released.push_back({name, version});
    auto e = self.releaseErrors.find({name, version});
    return e == self.releaseErrors.end() ? 0 : e->second;
  }
};

}  // namespace tarnu::test
