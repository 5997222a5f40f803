/*
 * Maps a common set of lane operations onto AVX2 intrinsics, so that a template written over a
 * lane type, such as sinUpTo4 in simd/LaneMath.h, handles eight values per call. Comparisons turn
 * float or integer vectors into masks, and the selects use a mask to choose between two results
 * that have both been computed. Double precision work runs in two halves of four lanes, which
 * fromDoubles joins again. The functions keep no state, so the only order of calls is that of the
 * data.
 */
#pragma once

// Eight float lanes in AVX2, as the operations the lane bodies are written in. Each lane computes
// what the one-lane Scalar computes for its value, to the bit; see simd/Scalar.h for the meaning
// of every operation.

#include <cstdint>

#include "simd/Targets.h"

#if TARNU_X86_LANES

namespace tarnu::simd {

struct Avx2 {
  static constexpr int kCount = 8;
  using F = __m256;
  using I = __m256i;
  using M = __m256;  // all bits of a lane set or clear
  using D = __m256d;

  TARNU_AVX2_INLINE static F set(float v) { return _mm256_set1_ps(v); }
  TARNU_AVX2_INLINE static F zero() { return _mm256_setzero_ps(); }
  // Needs no alignment, but touches 32 bytes whatever the caller wants of them, so eight floats
  // must be there.
  TARNU_AVX2_INLINE static F load(const float* p) { return _mm256_loadu_ps(p); }
  TARNU_AVX2_INLINE static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  TARNU_AVX2_INLINE static F add(F a, F b) { return _mm256_add_ps(a, b); }
  TARNU_AVX2_INLINE static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  TARNU_AVX2_INLINE static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  TARNU_AVX2_INLINE static F div(F a, F b) { return _mm256_div_ps(a, b); }
  // a < b ? a : b and a > b ? a : b: b when either is NaN.
  TARNU_AVX2_INLINE static F min(F a, F b) { return _mm256_min_ps(a, b); }
  // The order of operands matters: max(NaN, 0) gives 0 while max(0, NaN) gives NaN, and for zeros
  // of opposite sign the second one is returned.
  TARNU_AVX2_INLINE static F max(F a, F b) { return _mm256_max_ps(a, b); }
  // Flips the sign bit alone, so +0 becomes -0; subtracting from zero would give +0 there.
  TARNU_AVX2_INLINE static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  TARNU_AVX2_INLINE static F floor(F a) { return _mm256_floor_ps(a); }
  // Rounds toward zero, so -2.7 gives -2. NaN and values outside int32_t give INT32_MIN, which
  // Scalar::truncate reproduces by a range test.
  TARNU_AVX2_INLINE static I truncate(F a) { return _mm256_cvttps_epi32(a); }
  // Integers beyond 2^24 in magnitude may round: 16777217 becomes 16777216.
  TARNU_AVX2_INLINE static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
  TARNU_AVX2_INLINE static I bitsOf(F a) { return _mm256_castps_si256(a); }
  // With a NaN operand these five comparisons are false, so invert(lt(a, b)) is not the same as
  // ge(a, b).
  TARNU_AVX2_INLINE static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  TARNU_AVX2_INLINE static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  TARNU_AVX2_INLINE static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  TARNU_AVX2_INLINE static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  TARNU_AVX2_INLINE static M eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  // The blend takes its second vector where the sign bit of the mask lane is set, hence no before
  // yes.
  TARNU_AVX2_INLINE static F select(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
  TARNU_AVX2_INLINE static F gather(const float* base, I index) {
    // The scale of 4 bytes makes the index count floats. All eight lanes are read, so an index
    // must be valid even in a lane whose result a later select drops.
    return _mm256_i32gather_ps(base, index, 4);
  }
  // table[index] for indices 0 .. 7.
  TARNU_AVX2_INLINE static F lookup8(const float* table, I index) {
    // The load requires a table aligned to 32 bytes. The permute uses the low three bits of an
    // index, so 9 would read table[1], as the & 7 in Scalar does.
    return _mm256_permutevar8x32_ps(_mm256_load_ps(table), index);
  }

  TARNU_AVX2_INLINE static M both(M a, M b) { return _mm256_and_ps(a, b); }
  TARNU_AVX2_INLINE static M either(M a, M b) { return _mm256_or_ps(a, b); }
  TARNU_AVX2_INLINE static M invert(M a) {
    return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
  }
  TARNU_AVX2_INLINE static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
  // movemask gathers the eight sign bits with lane 0 lowest, so 0xFF means that every lane is set.
  TARNU_AVX2_INLINE static bool all(M m) { return _mm256_movemask_ps(m) == 0xFF; }
  TARNU_AVX2_INLINE static uint32_t bitsOfMask(M m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(m));
  }

  TARNU_AVX2_INLINE static I iset(int32_t v) { return _mm256_set1_epi32(v); }
  TARNU_AVX2_INLINE static I iload(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  TARNU_AVX2_INLINE static void istore(void* p, I v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
  }
  TARNU_AVX2_INLINE static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  TARNU_AVX2_INLINE static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  TARNU_AVX2_INLINE static I imul(I a, I b) { return _mm256_mullo_epi32(a, b); }
  TARNU_AVX2_INLINE static I iand(I a, I b) { return _mm256_and_si256(a, b); }
  TARNU_AVX2_INLINE static I ior(I a, I b) { return _mm256_or_si256(a, b); }
  TARNU_AVX2_INLINE static I ixor(I a, I b) { return _mm256_xor_si256(a, b); }
  TARNU_AVX2_INLINE static I imin(I a, I b) { return _mm256_min_epi32(a, b); }
  template <int N>
  TARNU_AVX2_INLINE static I shr(I a) {
    // Shifts zeros in, whatever the sign: the bits of 1.0f, 0x3F800000, shifted by 23 give the
    // exponent field 127.
    return _mm256_srli_epi32(a, N);
  }
  template <int N>
  TARNU_AVX2_INLINE static I shrSigned(I a) {
    // Copies the sign bit in, so a shift by 31 gives 0 or -1; sinUpTo4Lanes subtracts that to
    // raise the quadrant by one.
    return _mm256_srai_epi32(a, N);
  }
  template <int N>
  TARNU_AVX2_INLINE static I shl(I a) {
    return _mm256_slli_epi32(a, N);
  }
  TARNU_AVX2_INLINE static M ieq(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  TARNU_AVX2_INLINE static I iselect(M m, I yes, I no) {
    // Goes through the float blend, which only moves bits, so integers that look like NaN pass
    // unchanged.
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), m));
  }
  TARNU_AVX2_INLINE static I igather(const int32_t* base, I index) {
    return _mm256_i32gather_epi32(base, index, 4);
  }

  // The same bits as four 64-bit lanes.
  TARNU_AVX2_INLINE static I mulEven(I a, I b) { return _mm256_mul_epu32(a, b); }
  // In the limb loop of sinUpTo4Lanes this cannot overflow: the largest 32-bit product plus a
  // 32-bit carry is 2^64 - 2^32.
  TARNU_AVX2_INLINE static I add64(I a, I b) { return _mm256_add_epi64(a, b); }
  template <int N>
  TARNU_AVX2_INLINE static I shr64(I a) {
    // A shift by 32 brings the odd 32-bit lanes to the even places, the only ones mulEven reads.
    return _mm256_srli_epi64(a, N);
  }
  template <int N>
  TARNU_AVX2_INLINE static I shl64(I a) {
    return _mm256_slli_epi64(a, N);
  }

  // Doubles of the lanes 4 * half .. 4 * half + 3.
  TARNU_AVX2_INLINE static D floatDoubles(F a, int half) {
    return _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(a) : _mm256_extractf128_ps(a, 1));
  }
  TARNU_AVX2_INLINE static D intDoubles(I a, int half) {
    return _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(a)
                                        : _mm256_extracti128_si256(a, 1));
  }
  TARNU_AVX2_INLINE static F fromDoubles(D low, D high) {
    // Each double is rounded to float here. The cast leaves lanes 4 .. 7 undefined until the
    // insert fills them from high.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high),
                                1);
  }
  TARNU_AVX2_INLINE static D dset(double v) { return _mm256_set1_pd(v); }
  TARNU_AVX2_INLINE static D dadd(D a, D b) { return _mm256_add_pd(a, b); }
  TARNU_AVX2_INLINE static D dmul(D a, D b) { return _mm256_mul_pd(a, b); }
  TARNU_AVX2_INLINE static D dselect(M m, int half, D yes, D no) {
    const __m256i bits = _mm256_castps_si256(m);
    // Sign extension makes a set 32-bit lane a fully set 64-bit one. Zero extension would clear
    // bit 63, the bit the blend tests, and always pick no.
    const __m256i wide = _mm256_cvtepi32_epi64(half == 0 ? _mm256_castsi256_si128(bits)
                                                         : _mm256_extracti128_si256(bits, 1));
    return _mm256_blendv_pd(no, yes, _mm256_castsi256_pd(wide));
  }
};

}  // namespace tarnu::simd

#endif
