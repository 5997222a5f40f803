#pragma once

// One lane: the operations of the lane types on a single float, so that a body written once over
// lanes also runs one value at a time, with the bits of the wide sets. Each operation is what one
// lane of Avx2 and Avx512 computes, where C++ alone would differ: min and max are x86's (the
// second operand when either is NaN), a truncation out of range or of NaN gives INT32_MIN, and
// integer arithmetic wraps.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarnu::simd {

struct Scalar {
  static constexpr int kCount = 1;
  using F = float;
  using I = int32_t;
  using M = bool;

  static F set(float v) { return v; }
  static F zero() { return 0.0f; }
  static F load(const float* p) { return *p; }
  static void store(float* p, F v) { *p = v; }
  static F add(F a, F b) { return a + b; }
  static F sub(F a, F b) { return a - b; }
  static F mul(F a, F b) { return a * b; }
  static F div(F a, F b) { return a / b; }
  static F min(F a, F b) { return a < b ? a : b; }
  static F max(F a, F b) { return a > b ? a : b; }
  static F neg(F a) { return std::bit_cast<F>(std::bit_cast<uint32_t>(a) ^ 0x80000000u); }
  static F floor(F a) { return std::floor(a); }
  static I truncate(F a) {
    return a >= -2147483648.0f && a < 2147483648.0f ? static_cast<I>(a) : INT32_MIN;
  }
  static F toFloat(I a) { return static_cast<F>(a); }
  static I bitsOf(F a) { return std::bit_cast<I>(a); }
  // Ordered comparisons: false when either is NaN.
  static M lt(F a, F b) { return a < b; }
  static M le(F a, F b) { return a <= b; }
  static M gt(F a, F b) { return a > b; }
  static M ge(F a, F b) { return a >= b; }
  static M eq(F a, F b) { return a == b; }
  static F select(M m, F yes, F no) { return m ? yes : no; }
  static F gather(const float* base, I index) { return base[index]; }
  // table[index] for indices 0 .. 7.
  static F lookup8(const float* table, I index) { return table[index & 7]; }

  static M both(M a, M b) { return a && b; }
  static M either(M a, M b) { return a || b; }
  static M invert(M a) { return !a; }
  static bool any(M m) { return m; }
  static bool all(M m) { return m; }
  static uint32_t bitsOfMask(M m) { return m ? 1u : 0u; }

  static I iset(int32_t v) { return v; }
  static I iload(const void* p) {
    I v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void istore(void* p, I v) { std::memcpy(p, &v, sizeof v); }
  static I iadd(I a, I b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
  static I isub(I a, I b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
  static I imul(I a, I b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
  static I iand(I a, I b) { return a & b; }
  static I ior(I a, I b) { return a | b; }
  static I ixor(I a, I b) { return a ^ b; }
  static I imin(I a, I b) { return a < b ? a : b; }
  template <int N>
  static I shr(I a) {
    return wrap(static_cast<uint32_t>(a) >> N);
  }
  template <int N>
  static I shrSigned(I a) {
    return a >> N;
  }
  template <int N>
  static I shl(I a) {
    return wrap(static_cast<uint32_t>(a) << N);
  }
  static M ieq(I a, I b) { return a == b; }
  static I iselect(M m, I yes, I no) { return m ? yes : no; }
  static I igather(const int32_t* base, I index) { return base[index]; }

 private:
  static I wrap(uint32_t v) { return std::bit_cast<I>(v); }
};

}  // namespace tarnu::simd
