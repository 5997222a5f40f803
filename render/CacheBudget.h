#pragma once

// How much memory the simulation cache may keep. Header-only and free of the module's other
// code, so that a host (tarnu-ink) can say what budget the module will take.

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tarnu {

// Megabytes for the cache; 0 turns it off.
inline constexpr const char* kCacheBudgetVariable = "TARNU_INK_CACHE_MB";
inline constexpr std::size_t kMaxCacheBudgetMiB = 1048576;

// The machine's physical memory in bytes, 0 when the system does not say.
inline unsigned long long physicalMemoryBytes() {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
#endif
}

// 1 GiB, or an eighth of the machine's memory when that is less.
inline std::size_t defaultSimulationCacheBudget() {
  std::size_t budget = std::size_t{1024} << 20;
  const unsigned long long physical = physicalMemoryBytes();
  if (physical > 0)
    budget = static_cast<std::size_t>(std::min<unsigned long long>(budget, physical / 8));
  return budget;
}

// The megabytes a value of kCacheBudgetVariable asks for: plain decimal digits up to
// kMaxCacheBudgetMiB. None for anything else (empty, a sign, a unit, too large).
inline std::optional<std::size_t> cacheMegabytes(std::string_view s) {
  if (s.empty() || s.size() > 7 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t mib = 0;
  for (const char c : s) mib = mib * 10 + static_cast<std::size_t>(c - '0');
  if (mib > kMaxCacheBudgetMiB) return std::nullopt;
  return mib;
}

// The budget in bytes for a value of kCacheBudgetVariable; the default when it is unset (null).
// The module cannot say that a value is malformed, so it ignores one and takes the default as
// well: a render never fails over the variable, and its frames are the same bits at any budget.
// A host that can say so (tarnu-ink) checks the value with cacheMegabytes first and refuses it.
inline std::size_t simulationCacheBudget(const char* megabytes) {
  if (megabytes == nullptr) return defaultSimulationCacheBudget();
  const std::optional<std::size_t> mib = cacheMegabytes(megabytes);
  return mib ? *mib << 20 : defaultSimulationCacheBudget();
}

inline std::size_t simulationCacheBudgetFromEnvironment() {
  return simulationCacheBudget(std::getenv(kCacheBudgetVariable));
}

}  // namespace tarnu
