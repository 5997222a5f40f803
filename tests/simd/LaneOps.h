#pragma once

// Private to the lane tests: the lane operations whose bits the one-lane Scalar must share with
// the wide sets, written once over a lane type. A source defines TARNU_LANES_INLINE for its set
// before including this file, as simd/LaneMath.h asks.

#include <bit>
#include <cstdint>

#include "simd/LaneMath.h"

namespace tarnu::test {
namespace {

// One result per value and operation, as bits.
inline constexpr int kLaneOps = 20;

// a, b and out hold count values (a multiple of V::kCount); out holds kLaneOps words per value.
template <class V>
TARNU_LANES_INLINE void laneOps(const float* a, const float* b, uint32_t* out, int count) {
  constexpr int L = V::kCount;
  for (int at = 0; at < count; at += L) {
    const typename V::F x = V::load(a + at);
    const typename V::F y = V::load(b + at);
    const typename V::I xi = V::bitsOf(x);
    const typename V::I yi = V::bitsOf(y);
    const typename V::F f[] = {V::add(x, y),
                               V::sub(x, y),
                               V::mul(x, y),
                               V::div(x, y),
                               V::min(x, y),
                               V::max(x, y),
                               V::neg(x),
                               V::floor(x),
                               V::toFloat(V::truncate(x)),
                               V::select(V::lt(x, y), x, y),
                               V::select(V::both(V::le(x, y), V::invert(V::eq(x, y))), y, x),
                               V::select(V::either(V::gt(x, y), V::ge(y, x)), V::zero(), x)};
    const typename V::I i[] = {V::truncate(x),
                               V::iadd(xi, yi),
                               V::isub(xi, yi),
                               V::imul(xi, yi),
                               V::imin(xi, yi),
                               V::ior(V::template shr<7>(xi), V::template shl<9>(yi)),
                               V::ixor(V::template shrSigned<5>(xi), V::iand(xi, yi)),
                               V::iselect(V::ieq(V::iand(xi, V::iset(3)), V::iset(1)), xi, yi)};
    static_assert(sizeof f / sizeof f[0] + sizeof i / sizeof i[0] == kLaneOps);
    alignas(64) float fs[L];
    alignas(64) int32_t is[L];
    int op = 0;
    for (const typename V::F& r : f) {
      V::store(fs, r);
      for (int k = 0; k < L; ++k) out[(at + k) * kLaneOps + op] = std::bit_cast<uint32_t>(fs[k]);
      ++op;
    }
    for (const typename V::I& r : i) {
      V::istore(is, r);
      for (int k = 0; k < L; ++k) out[(at + k) * kLaneOps + op] = static_cast<uint32_t>(is[k]);
      ++op;
    }
  }
}

// sinUpTo4 of count values in [+0, 4), a multiple of V::kCount.
template <class V>
TARNU_LANES_INLINE void laneSines(const float* x, float* out, int count) {
  for (int at = 0; at < count; at += V::kCount) {
    V::store(out + at, simd::sinUpTo4<V>(V::load(x + at)));
  }
}

}  // namespace
}  // namespace tarnu::test
