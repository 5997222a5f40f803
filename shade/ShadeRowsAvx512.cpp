// The row functions sixteen pixels a lane group, in AVX-512F. Only functions marked TARNU_LANES
// use it, and they run only after the processor has reported AVX-512F.

#include "model/FloatMath.h"
#include "shade/ShadeRowsDetail.h"
#include "solver/SimdTranspose.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#define TARNU_LANES TARNU_AVX512
#define TARNU_LANES_INLINE __attribute__((target("avx2,avx512f"), always_inline)) inline

namespace tarnu::shade_detail {
namespace {

struct Lanes {
  static constexpr int kCount = 16;
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  using D = __m512d;

  TARNU_LANES_INLINE static F set(float v) { return _mm512_set1_ps(v); }
  TARNU_LANES_INLINE static F zero() { return _mm512_setzero_ps(); }
  TARNU_LANES_INLINE static F load(const float* p) { return _mm512_loadu_ps(p); }
  TARNU_LANES_INLINE static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  TARNU_LANES_INLINE static F add(F a, F b) { return _mm512_add_ps(a, b); }
  TARNU_LANES_INLINE static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  TARNU_LANES_INLINE static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  TARNU_LANES_INLINE static F div(F a, F b) { return _mm512_div_ps(a, b); }
  // a < b ? a : b and a > b ? a : b: b when either is NaN.
  TARNU_LANES_INLINE static F min(F a, F b) { return _mm512_min_ps(a, b); }
  TARNU_LANES_INLINE static F max(F a, F b) { return _mm512_max_ps(a, b); }
  TARNU_LANES_INLINE static F neg(F a) {
    return _mm512_castsi512_ps(
        _mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN)));
  }
  TARNU_LANES_INLINE static F floor(F a) {
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  TARNU_LANES_INLINE static I truncate(F a) { return _mm512_cvttps_epi32(a); }
  TARNU_LANES_INLINE static F toFloat(I a) { return _mm512_cvtepi32_ps(a); }
  TARNU_LANES_INLINE static I bitsOf(F a) { return _mm512_castps_si512(a); }
  TARNU_LANES_INLINE static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  TARNU_LANES_INLINE static M le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
  TARNU_LANES_INLINE static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  TARNU_LANES_INLINE static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  TARNU_LANES_INLINE static M eq(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  TARNU_LANES_INLINE static F select(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
  TARNU_LANES_INLINE static F gather(const float* base, I index) {
    return _mm512_i32gather_ps(index, base, 4);
  }
  // table[index] for indices 0 .. 7.
  TARNU_LANES_INLINE static F lookup8(const float* table, I index) {
    return _mm512_permutexvar_ps(index, _mm512_castps256_ps512(_mm256_load_ps(table)));
  }

  TARNU_LANES_INLINE static M both(M a, M b) { return static_cast<M>(a & b); }
  TARNU_LANES_INLINE static M either(M a, M b) { return static_cast<M>(a | b); }
  TARNU_LANES_INLINE static M invert(M a) { return static_cast<M>(~a); }
  TARNU_LANES_INLINE static bool any(M m) { return m != 0; }
  TARNU_LANES_INLINE static bool all(M m) { return m == 0xFFFF; }
  TARNU_LANES_INLINE static uint32_t bitsOfMask(M m) { return m; }

  TARNU_LANES_INLINE static I iset(int32_t v) { return _mm512_set1_epi32(v); }
  TARNU_LANES_INLINE static I iload(const void* p) { return _mm512_loadu_si512(p); }
  TARNU_LANES_INLINE static void istore(void* p, I v) { _mm512_storeu_si512(p, v); }
  TARNU_LANES_INLINE static I iadd(I a, I b) { return _mm512_add_epi32(a, b); }
  TARNU_LANES_INLINE static I isub(I a, I b) { return _mm512_sub_epi32(a, b); }
  TARNU_LANES_INLINE static I imul(I a, I b) { return _mm512_mullo_epi32(a, b); }
  TARNU_LANES_INLINE static I iand(I a, I b) { return _mm512_and_si512(a, b); }
  TARNU_LANES_INLINE static I ior(I a, I b) { return _mm512_or_si512(a, b); }
  TARNU_LANES_INLINE static I ixor(I a, I b) { return _mm512_xor_si512(a, b); }
  TARNU_LANES_INLINE static I imin(I a, I b) { return _mm512_min_epi32(a, b); }
  template <int N>
  TARNU_LANES_INLINE static I shr(I a) {
    return _mm512_srli_epi32(a, N);
  }
  template <int N>
  TARNU_LANES_INLINE static I shrSigned(I a) {
    return _mm512_srai_epi32(a, N);
  }
  template <int N>
  TARNU_LANES_INLINE static I shl(I a) {
    return _mm512_slli_epi32(a, N);
  }
  TARNU_LANES_INLINE static M ieq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  TARNU_LANES_INLINE static I iselect(M m, I yes, I no) {
    return _mm512_mask_blend_epi32(m, no, yes);
  }
  TARNU_LANES_INLINE static I igather(const int32_t* base, I index) {
    return _mm512_i32gather_epi32(index, base, 4);
  }

  // The same bits as eight 64-bit lanes.
  TARNU_LANES_INLINE static I mulEven(I a, I b) { return _mm512_mul_epu32(a, b); }
  TARNU_LANES_INLINE static I add64(I a, I b) { return _mm512_add_epi64(a, b); }
  template <int N>
  TARNU_LANES_INLINE static I shr64(I a) {
    return _mm512_srli_epi64(a, N);
  }
  template <int N>
  TARNU_LANES_INLINE static I shl64(I a) {
    return _mm512_slli_epi64(a, N);
  }

  // Doubles of the lanes 8 * half .. 8 * half + 7.
  TARNU_LANES_INLINE static D floatDoubles(F a, int half) {
    const __m256 part = half == 0
                            ? _mm512_castps512_ps256(a)
                            : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1));
    return _mm512_cvtps_pd(part);
  }
  TARNU_LANES_INLINE static D intDoubles(I a, int half) {
    return _mm512_cvtepi32_pd(half == 0 ? _mm512_castsi512_si256(a)
                                        : _mm512_extracti64x4_epi64(a, 1));
  }
  TARNU_LANES_INLINE static F fromDoubles(D low, D high) {
    const __m512d lowHalf = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)));
    return _mm512_castpd_ps(
        _mm512_insertf64x4(lowHalf, _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1));
  }
  TARNU_LANES_INLINE static D dset(double v) { return _mm512_set1_pd(v); }
  TARNU_LANES_INLINE static D dadd(D a, D b) { return _mm512_add_pd(a, b); }
  TARNU_LANES_INLINE static D dmul(D a, D b) { return _mm512_mul_pd(a, b); }
  TARNU_LANES_INLINE static D dselect(M m, int half, D yes, D no) {
    return _mm512_mask_blend_pd(static_cast<__mmask8>(half == 0 ? m : m >> 8), no, yes);
  }

  // Sixteen 16-bit pixels as their alpha | red << 16 and green | blue << 16 words.
  TARNU_LANES_INLINE static void loadPixels16(const Pixel16* p, I& alphaRed, I& greenBlue) {
    const I first = _mm512_loadu_si512(p);
    const I second = _mm512_loadu_si512(p + 8);
    const I even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    alphaRed = _mm512_permutex2var_epi32(first, even, second);
    greenBlue =
        _mm512_permutex2var_epi32(first, _mm512_add_epi32(even, _mm512_set1_epi32(1)), second);
  }
  TARNU_LANES_INLINE static void storePixels16(Pixel16* p, I alphaRed, I greenBlue) {
    const I low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    _mm512_storeu_si512(p, _mm512_permutex2var_epi32(alphaRed, low, greenBlue));
    _mm512_storeu_si512(
        p + 8, _mm512_permutex2var_epi32(alphaRed, _mm512_add_epi32(low, _mm512_set1_epi32(8)),
                                         greenBlue));
  }

  // The red, green, blue and fourth strip grids of sixteen pixels. Each pixel's strip cells give
  // one register whose element 4 g + j is grid g's tap row j summed over the columns from 0 and
  // weighted; transposed, the rows of grid g are summed from 0 in order.
  TARNU_LANES_INLINE static void sampleStrips(const float* strips, const AxisTaps* columns,
                                              const float* rowWeights, F out[4]) {
    const F weights = _mm512_load_ps(rowWeights);
    F p[16];
    for (int k = 0; k < 16; ++k) {
      const AxisTaps& t = columns[k];
      F acc = _mm512_setzero_ps();
      for (int i = 0; i < 4; ++i) {
        const F cell = _mm512_loadu_ps(strips + static_cast<std::ptrdiff_t>(t.index[i]) * 16);
        acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_set1_ps(t.weight[i]), cell));
      }
      p[k] = _mm512_mul_ps(weights, acc);
    }
    simd::transpose16(p);
    for (int g = 0; g < 4; ++g) {
      F sum = _mm512_add_ps(_mm512_setzero_ps(), p[4 * g]);
      sum = _mm512_add_ps(sum, p[4 * g + 1]);
      sum = _mm512_add_ps(sum, p[4 * g + 2]);
      out[g] = _mm512_add_ps(sum, p[4 * g + 3]);
    }
  }
};

}  // namespace
}  // namespace tarnu::shade_detail

#include "shade/ShadeRowsBody.h"

namespace tarnu::shade_detail {

void shadeRow8Avx512(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                     Pixel8* out) {
  shadeRowLanes<Lanes, Pixel8>(c, x, y, count, in, out);
}

void shadeRow16Avx512(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                      Pixel16* out) {
  shadeRowLanes<Lanes, Pixel16>(c, x, y, count, in, out);
}

void sineUpTo4Avx512(const float* x, float* out, int32_t count) { sineLanes<Lanes>(x, out, count); }

}  // namespace tarnu::shade_detail

#else

namespace tarnu::shade_detail {

void shadeRow8Avx512(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                     Pixel8* out) {
  shadeRow8Plain(c, x, y, count, in, out);
}

void shadeRow16Avx512(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                      Pixel16* out) {
  shadeRow16Plain(c, x, y, count, in, out);
}

void sineUpTo4Avx512(const float* x, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = fmath::sin(x[i]);
}

}  // namespace tarnu::shade_detail

#endif
