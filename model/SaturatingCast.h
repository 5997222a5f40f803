#pragma once

// Float-to-int conversion by truncation towards zero, like a plain cast, but defined for every
// input: NaN gives 0 and values beyond the 32-bit range give its nearest end.

#include <cstdint>

#if defined(__CUDACC__)
#define TARNU_SATURATING_HD __host__ __device__
#else
#define TARNU_SATURATING_HD
#endif

namespace tarnu {

TARNU_SATURATING_HD inline int32_t saturating_int32(float value) {
  if (!(value == value)) return 0;
  if (value <= -2147483648.0f) return INT32_MIN;
  if (value >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(value);
}

TARNU_SATURATING_HD inline int32_t saturating_int32(double value) {
  if (!(value == value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483648.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace tarnu

#undef TARNU_SATURATING_HD
