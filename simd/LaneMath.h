#pragma once

// The lane math: functions of model/FloatMath.h for every lane of a lane type, with the bits the
// scalar function gives. Before including this file a source defines TARNU_LANES_INLINE as the
// always-inline attribute of the set it instantiates the functions for (TARNU_AVX2_INLINE,
// TARNU_AVX512_INLINE, or plain inline for Scalar alone): an operation of a set is inlined only
// into a function compiled for it, and an attribute cannot follow a template parameter. The
// functions have internal linkage, so two sources that include this file differently do not
// clash.

#include <cstddef>
#include <cstdint>

#include "model/FloatMath.h"

#ifndef TARNU_LANES_INLINE
#error "define TARNU_LANES_INLINE before including simd/LaneMath.h"
#endif

namespace tarnu::simd {
namespace {

// The window of 2/pi that fmath::sin multiplies the mantissa of x by, for x in [0.5, 4): one set
// of four 32-bit limbs, least significant first, per exponent field 126, 127 and 128.
struct SinWindow {
  int32_t limb[4];
};

constexpr SinWindow sinWindow(int exponentField) {
  using fmath::terms::kTwoOverPi;
  const int s = 62 + exponentField - 150;  // within the first word for these exponents
  const uint64_t hi = kTwoOverPi[1] >> (64 - s);
  const uint64_t lo = (kTwoOverPi[1] << s) | (kTwoOverPi[2] >> (64 - s));
  return {{static_cast<int32_t>(static_cast<uint32_t>(lo)),
           static_cast<int32_t>(static_cast<uint32_t>(lo >> 32)),
           static_cast<int32_t>(static_cast<uint32_t>(hi)),
           static_cast<int32_t>(static_cast<uint32_t>(hi >> 32))}};
}

constexpr SinWindow kSinWindow126 = sinWindow(126);
constexpr SinWindow kSinWindow127 = sinWindow(127);
constexpr SinWindow kSinWindow128 = sinWindow(128);

// sinPoly or cosPoly of fmath, on one half of the lanes in double precision.
template <class V>
TARNU_LANES_INLINE void sinCosPolys(typename V::D r, typename V::D& sine, typename V::D& cosine) {
  using fmath::terms::kCosTerms;
  using fmath::terms::kSinTerms;
  const typename V::D z = V::dmul(r, r);
  typename V::D ps = V::dset(0.0);
  typename V::D pc = V::dset(0.0);
  for (int j = 8; j >= 0; --j) {
    ps = V::dadd(V::dset(kSinTerms[static_cast<size_t>(j)]), V::dmul(z, ps));
    pc = V::dadd(V::dset(kCosTerms[static_cast<size_t>(j)]), V::dmul(z, pc));
  }
  sine = V::dadd(r, V::dmul(V::dmul(r, z), ps));
  cosine = V::dadd(V::dset(1.0), V::dmul(z, pc));
}

// The double of a 64-bit integer given as its high 32 bits (signed) and low 32 bits (unsigned):
// both halves convert exactly, so the one rounding is that of the sum, as in a direct conversion.
template <class V>
TARNU_LANES_INLINE typename V::D int64ToDouble(typename V::I high, typename V::I low, int half) {
  const typename V::D lowPart =
      V::dadd(V::intDoubles(V::ixor(low, V::iset(INT32_MIN)), half), V::dset(2147483648.0));
  return V::dadd(V::dmul(V::intDoubles(high, half), V::dset(4294967296.0)), lowPart);
}

// The wide sets' sin, in halves of double lanes.
template <class V>
TARNU_LANES_INLINE typename V::F sinUpTo4Lanes(typename V::F x) {
  using F = typename V::F;
  using I = typename V::I;
  const I bits = V::bitsOf(x);
  const I exponent = V::template shr<23>(bits);
  const I mantissa = V::ior(V::iand(bits, V::iset(0x7FFFFF)), V::iset(0x800000));
  const typename V::M is126 = V::ieq(exponent, V::iset(126));
  const typename V::M is127 = V::ieq(exponent, V::iset(127));

  // mantissa * window modulo 2^128 in 32-bit limbs, the even and the odd lanes apart so that each
  // product has a 64-bit lane of its own.
  const I mantissaOdd = V::template shr64<32>(mantissa);
  I carryEven = V::iset(0);
  I carryOdd = V::iset(0);
  I r[4];
  for (int k = 0; k < 4; ++k) {
    const I limb = V::iselect(
        is126, V::iset(kSinWindow126.limb[k]),
        V::iselect(is127, V::iset(kSinWindow127.limb[k]), V::iset(kSinWindow128.limb[k])));
    const I even = V::add64(V::mulEven(limb, mantissa), carryEven);
    const I odd = V::add64(V::mulEven(V::template shr64<32>(limb), mantissaOdd), carryOdd);
    r[k] = V::ior(V::template shr64<32>(V::template shl64<32>(even)), V::template shl64<32>(odd));
    carryEven = V::template shr64<32>(even);
    carryOdd = V::template shr64<32>(odd);
  }
  // The quadrant and the fraction as fmath::reduce splits them.
  const I topHigh =
      V::ior(V::template shl<2>(V::iand(r[3], V::iset(0x3FFFFFFF))), V::template shr<30>(r[2]));
  const I topLow = V::ior(V::template shl<2>(r[2]), V::template shr<30>(r[1]));
  const I restHigh = V::iand(r[1], V::iset(0x3FFFFFFF));
  I quadrant = V::isub(V::template shr<30>(r[3]), V::template shrSigned<31>(topHigh));
  const typename V::M small = V::lt(x, V::set(0.78539816f));
  quadrant = V::iselect(small, V::iset(0), V::iand(quadrant, V::iset(3)));

  typename V::D sine[2];
  typename V::D cosine[2];
  for (int half = 0; half < 2; ++half) {
    const typename V::D top = int64ToDouble<V>(topHigh, topLow, half);
    const typename V::D rest = int64ToDouble<V>(restHigh, r[0], half);
    const typename V::D t =
        V::dadd(V::dmul(top, V::dset(0x1p-64)), V::dmul(rest, V::dset(0x1p-126)));
    const typename V::D reduced = V::dmul(t, V::dset(fmath::terms::kPiOver2));
    const typename V::D arg = V::dselect(small, half, V::floatDoubles(x, half), reduced);
    sinCosPolys<V>(arg, sine[half], cosine[half]);
  }
  const F s = V::fromDoubles(sine[0], sine[1]);
  const F c = V::fromDoubles(cosine[0], cosine[1]);
  F result = V::select(V::ieq(quadrant, V::iset(0)), s,
                       V::select(V::ieq(quadrant, V::iset(1)), c,
                                 V::select(V::ieq(quadrant, V::iset(2)), V::neg(s), V::neg(c))));
  return V::select(V::eq(x, V::zero()), x, result);
}

// fmath::sin for every lane in [+0, 4), with its reduction and polynomials step by step; one
// lane is fmath::sin itself.
template <class V>
TARNU_LANES_INLINE typename V::F sinUpTo4(typename V::F x) {
  if constexpr (V::kCount == 1) {
    return fmath::sin(x);
  } else {
    return sinUpTo4Lanes<V>(x);
  }
}

}  // namespace
}  // namespace tarnu::simd
