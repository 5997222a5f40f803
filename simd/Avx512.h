/*
 * Offers the operations of Avx2 under the same names for sixteen lanes, so a body templated on the
 * lane type compiles for either. The main difference is the mask: a comparison yields a 16-bit
 * integer with one bit per lane, so mask logic is plain integer arithmetic and the selects are
 * masked blends. Some float operations pass through integer or double casts, because AVX-512F
 * alone has no direct form of them. Doubles come in two halves of eight lanes.
 */
#pragma once

// Sixteen float lanes in AVX-512F, as the operations the lane bodies are written in. Each lane
// computes what the one-lane Scalar computes for its value, to the bit; see simd/Scalar.h for the
// meaning of every operation.

#include <cstdint>

#include "simd/Targets.h"

#if TARNU_X86_LANES

namespace tarnu::simd {

struct Avx512 {
  static constexpr int kCount = 16;
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  using D = __m512d;

  TARNU_AVX512_INLINE static F set(float v) { return _mm512_set1_ps(v); }
  TARNU_AVX512_INLINE static F zero() { return _mm512_setzero_ps(); }
  // Reads a full 64 bytes without a mask, so a group of fewer than sixteen floats cannot be loaded
  // this way.
  TARNU_AVX512_INLINE static F load(const float* p) { return _mm512_loadu_ps(p); }
  TARNU_AVX512_INLINE static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  TARNU_AVX512_INLINE static F add(F a, F b) { return _mm512_add_ps(a, b); }
  TARNU_AVX512_INLINE static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  TARNU_AVX512_INLINE static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  TARNU_AVX512_INLINE static F div(F a, F b) { return _mm512_div_ps(a, b); }
  // a < b ? a : b and a > b ? a : b: b when either is NaN.
  TARNU_AVX512_INLINE static F min(F a, F b) { return _mm512_min_ps(a, b); }
  TARNU_AVX512_INLINE static F max(F a, F b) { return _mm512_max_ps(a, b); }
  TARNU_AVX512_INLINE static F neg(F a) {
    // The float form of xor belongs to AVX-512DQ, which the target attribute does not enable, so
    // the sign bit is flipped as an integer; INT32_MIN is that bit alone.
    return _mm512_castsi512_ps(
        _mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
  }
  TARNU_AVX512_INLINE static F floor(F a) {
    // The upper four bits of the immediate, the number of fraction bits to keep, are zero here, so
    // the result is a whole number: -2.5 gives -3.
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  TARNU_AVX512_INLINE static I truncate(F a) { return _mm512_cvttps_epi32(a); }
  TARNU_AVX512_INLINE static F toFloat(I a) { return _mm512_cvtepi32_ps(a); }
  TARNU_AVX512_INLINE static I bitsOf(F a) { return _mm512_castps_si512(a); }
  // Bit i of the result is lane i, and a lane with a NaN operand gives 0.
  TARNU_AVX512_INLINE static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  TARNU_AVX512_INLINE static M le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
  TARNU_AVX512_INLINE static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  TARNU_AVX512_INLINE static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  TARNU_AVX512_INLINE static M eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  // The blend takes its last operand where the bit is set, hence no before yes.
  TARNU_AVX512_INLINE static F select(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
  TARNU_AVX512_INLINE static F gather(const float* base, I index) {
    // This intrinsic takes the index first and the base second, the reverse of the AVX2 one. The
    // scale is again 4 bytes per index step.
    return _mm512_i32gather_ps(index, base, 4);
  }
  // table[index] for indices 0 .. 7.
  TARNU_AVX512_INLINE static F lookup8(const float* table, I index) {
    // The table has eight floats, aligned to 32 bytes, and the cast leaves the upper eight lanes
    // undefined. The permute uses four bits of an index, so 8 does not wrap to 0 as in Avx2 but
    // picks an undefined lane; indices must stay within 0 .. 7.
    return _mm512_permutexvar_ps(index, _mm512_castps256_ps512(_mm256_load_ps(table)));
  }

  TARNU_AVX512_INLINE static M both(M a, M b) { return static_cast<M>(a & b); }
  TARNU_AVX512_INLINE static M either(M a, M b) { return static_cast<M>(a | b); }
  // The operand is promoted to int, so ~0 has 32 bits set; the cast cuts it to 0xFFFF, the value
  // all compares with.
  TARNU_AVX512_INLINE static M invert(M a) { return static_cast<M>(~a); }
  TARNU_AVX512_INLINE static bool any(M m) { return m != 0; }
  TARNU_AVX512_INLINE static bool all(M m) { return m == 0xFFFF; }
  TARNU_AVX512_INLINE static uint32_t bitsOfMask(M m) { return m; }

  TARNU_AVX512_INLINE static I iset(int32_t v) { return _mm512_set1_epi32(v); }
  TARNU_AVX512_INLINE static I iload(const void* p) { return _mm512_loadu_si512(p); }
  TARNU_AVX512_INLINE static void istore(void* p, I v) { _mm512_storeu_si512(p, v); }
  TARNU_AVX512_INLINE static I iadd(I a, I b) { return _mm512_add_epi32(a, b); }
  TARNU_AVX512_INLINE static I isub(I a, I b) { return _mm512_sub_epi32(a, b); }
  TARNU_AVX512_INLINE static I imul(I a, I b) { return _mm512_mullo_epi32(a, b); }
  TARNU_AVX512_INLINE static I iand(I a, I b) { return _mm512_and_si512(a, b); }
  TARNU_AVX512_INLINE static I ior(I a, I b) { return _mm512_or_si512(a, b); }
  TARNU_AVX512_INLINE static I ixor(I a, I b) { return _mm512_xor_si512(a, b); }
  TARNU_AVX512_INLINE static I imin(I a, I b) { return _mm512_min_epi32(a, b); }
  template <int N>
  TARNU_AVX512_INLINE static I shr(I a) {
    // Zeros must come in from the left: sinUpTo4Lanes joins the top two bits of one limb to the
    // next limb with ior, and copied sign bits would spoil the rest.
    return _mm512_srli_epi32(a, N);
  }
  template <int N>
  TARNU_AVX512_INLINE static I shrSigned(I a) {
    return _mm512_srai_epi32(a, N);
  }
  template <int N>
  TARNU_AVX512_INLINE static I shl(I a) {
    return _mm512_slli_epi32(a, N);
  }
  TARNU_AVX512_INLINE static M ieq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  TARNU_AVX512_INLINE static I iselect(M m, I yes, I no) {
    return _mm512_mask_blend_epi32(m, no, yes);
  }
  TARNU_AVX512_INLINE static I igather(const int32_t* base, I index) {
    return _mm512_i32gather_epi32(index, base, 4);
  }

  // The same bits as eight 64-bit lanes.
  TARNU_AVX512_INLINE static I mulEven(I a, I b) { return _mm512_mul_epu32(a, b); }
  // Carries cross from the low to the high 32 bits of a 64-bit lane, which iadd would lose.
  TARNU_AVX512_INLINE static I add64(I a, I b) { return _mm512_add_epi64(a, b); }
  template <int N>
  TARNU_AVX512_INLINE static I shr64(I a) {
    return _mm512_srli_epi64(a, N);
  }
  template <int N>
  TARNU_AVX512_INLINE static I shl64(I a) {
    // A shift by 32 moves an even lane's word to the odd place and clears the even one, so ior can
    // merge the two sets of products.
    return _mm512_slli_epi64(a, N);
  }

  // Doubles of the lanes 8 * half .. 8 * half + 7.
  TARNU_AVX512_INLINE static D floatDoubles(F a, int half) {
    // Extracting eight floats directly needs AVX-512DQ, so the upper half is taken as four
    // doubles; the casts change no bits. Widening to double is exact.
    const __m256 part = half == 0
                            ? _mm512_castps512_ps256(a)
                            : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1));
    return _mm512_cvtps_pd(part);
  }
  TARNU_AVX512_INLINE static D intDoubles(I a, int half) {
    // Every int32_t fits a double exactly, so int64ToDouble rounds only in its final sum.
    return _mm512_cvtepi32_pd(half == 0 ? _mm512_castsi512_si256(a)
                                        : _mm512_extracti64x4_epi64(a, 1));
  }
  TARNU_AVX512_INLINE static F fromDoubles(D low, D high) {
    // The upper half is undefined after the widening cast and is overwritten by the insert below,
    // so low ends in lanes 0 .. 7 and high in 8 .. 15.
    const __m512d lowHalf = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)));
    return _mm512_castpd_ps(
        _mm512_insertf64x4(lowHalf, _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1));
  }
  TARNU_AVX512_INLINE static D dset(double v) { return _mm512_set1_pd(v); }
  TARNU_AVX512_INLINE static D dadd(D a, D b) { return _mm512_add_pd(a, b); }
  TARNU_AVX512_INLINE static D dmul(D a, D b) { return _mm512_mul_pd(a, b); }
  TARNU_AVX512_INLINE static D dselect(M m, int half, D yes, D no) {
    // The blend wants eight bits, one per double. For m = 0x0100, which is lane 8 alone, half 0
    // keeps 0x00 and half 1 shifts down to 0x01, the first double of that half.
    return _mm512_mask_blend_pd(static_cast<__mmask8>(half == 0 ? m : m >> 8), no, yes);
  }
};

}  // namespace tarnu::simd

#endif
