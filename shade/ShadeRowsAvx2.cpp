// The row functions eight pixels a lane group, in AVX2. Only functions marked TARNU_LANES use it,
// and they run only after the processor has reported AVX2.

#include "model/FloatMath.h"
#include "shade/ShadeRowsDetail.h"
#include "solver/SimdTranspose.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#define TARNU_LANES TARNU_AVX2
#define TARNU_LANES_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace tarnu::shade_detail {
namespace {

struct Lanes {
  static constexpr int kCount = 8;
  using F = __m256;
  using I = __m256i;
  using M = __m256;  // all bits of a lane set or clear
  using D = __m256d;

  TARNU_LANES_INLINE static F set(float v) { return _mm256_set1_ps(v); }
  TARNU_LANES_INLINE static F zero() { return _mm256_setzero_ps(); }
  TARNU_LANES_INLINE static F load(const float* p) { return _mm256_loadu_ps(p); }
  TARNU_LANES_INLINE static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  TARNU_LANES_INLINE static F add(F a, F b) { return _mm256_add_ps(a, b); }
  TARNU_LANES_INLINE static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  TARNU_LANES_INLINE static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  TARNU_LANES_INLINE static F div(F a, F b) { return _mm256_div_ps(a, b); }
  // a < b ? a : b and a > b ? a : b: b when either is NaN.
  TARNU_LANES_INLINE static F min(F a, F b) { return _mm256_min_ps(a, b); }
  TARNU_LANES_INLINE static F max(F a, F b) { return _mm256_max_ps(a, b); }
  TARNU_LANES_INLINE static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  TARNU_LANES_INLINE static F floor(F a) { return _mm256_floor_ps(a); }
  TARNU_LANES_INLINE static I truncate(F a) { return _mm256_cvttps_epi32(a); }
  TARNU_LANES_INLINE static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
  TARNU_LANES_INLINE static I bitsOf(F a) { return _mm256_castps_si256(a); }
  TARNU_LANES_INLINE static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  TARNU_LANES_INLINE static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  TARNU_LANES_INLINE static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  TARNU_LANES_INLINE static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  TARNU_LANES_INLINE static M eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  TARNU_LANES_INLINE static F select(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, m); }
  TARNU_LANES_INLINE static F gather(const float* base, I index) {
    return _mm256_i32gather_ps(base, index, 4);
  }
  // table[index] for indices 0 .. 7.
  TARNU_LANES_INLINE static F lookup8(const float* table, I index) {
    return _mm256_permutevar8x32_ps(_mm256_load_ps(table), index);
  }

  TARNU_LANES_INLINE static M both(M a, M b) { return _mm256_and_ps(a, b); }
  TARNU_LANES_INLINE static M either(M a, M b) { return _mm256_or_ps(a, b); }
  TARNU_LANES_INLINE static M invert(M a) {
    return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
  }
  TARNU_LANES_INLINE static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
  TARNU_LANES_INLINE static bool all(M m) { return _mm256_movemask_ps(m) == 0xFF; }
  TARNU_LANES_INLINE static uint32_t bitsOfMask(M m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(m));
  }

  TARNU_LANES_INLINE static I iset(int32_t v) { return _mm256_set1_epi32(v); }
  TARNU_LANES_INLINE static I iload(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  TARNU_LANES_INLINE static void istore(void* p, I v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
  }
  TARNU_LANES_INLINE static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  TARNU_LANES_INLINE static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  TARNU_LANES_INLINE static I imul(I a, I b) { return _mm256_mullo_epi32(a, b); }
  TARNU_LANES_INLINE static I iand(I a, I b) { return _mm256_and_si256(a, b); }
  TARNU_LANES_INLINE static I ior(I a, I b) { return _mm256_or_si256(a, b); }
  TARNU_LANES_INLINE static I ixor(I a, I b) { return _mm256_xor_si256(a, b); }
  TARNU_LANES_INLINE static I imin(I a, I b) { return _mm256_min_epi32(a, b); }
  template <int N>
  TARNU_LANES_INLINE static I shr(I a) {
    return _mm256_srli_epi32(a, N);
  }
  template <int N>
  TARNU_LANES_INLINE static I shrSigned(I a) {
    return _mm256_srai_epi32(a, N);
  }
  template <int N>
  TARNU_LANES_INLINE static I shl(I a) {
    return _mm256_slli_epi32(a, N);
  }
  TARNU_LANES_INLINE static M ieq(I a, I b) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b));
  }
  TARNU_LANES_INLINE static I iselect(M m, I yes, I no) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), m));
  }
  TARNU_LANES_INLINE static I igather(const int32_t* base, I index) {
    return _mm256_i32gather_epi32(base, index, 4);
  }

  // The same bits as four 64-bit lanes.
  TARNU_LANES_INLINE static I mulEven(I a, I b) { return _mm256_mul_epu32(a, b); }
  TARNU_LANES_INLINE static I add64(I a, I b) { return _mm256_add_epi64(a, b); }
  template <int N>
  TARNU_LANES_INLINE static I shr64(I a) {
    return _mm256_srli_epi64(a, N);
  }
  template <int N>
  TARNU_LANES_INLINE static I shl64(I a) {
    return _mm256_slli_epi64(a, N);
  }

  // Doubles of the lanes 4 * half .. 4 * half + 3.
  TARNU_LANES_INLINE static D floatDoubles(F a, int half) {
    return _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(a) : _mm256_extractf128_ps(a, 1));
  }
  TARNU_LANES_INLINE static D intDoubles(I a, int half) {
    return _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(a)
                                        : _mm256_extracti128_si256(a, 1));
  }
  TARNU_LANES_INLINE static F fromDoubles(D low, D high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high),
                                1);
  }
  TARNU_LANES_INLINE static D dset(double v) { return _mm256_set1_pd(v); }
  TARNU_LANES_INLINE static D dadd(D a, D b) { return _mm256_add_pd(a, b); }
  TARNU_LANES_INLINE static D dmul(D a, D b) { return _mm256_mul_pd(a, b); }
  TARNU_LANES_INLINE static D dselect(M m, int half, D yes, D no) {
    const __m256i bits = _mm256_castps_si256(m);
    const __m256i wide = _mm256_cvtepi32_epi64(half == 0 ? _mm256_castsi256_si128(bits)
                                                         : _mm256_extracti128_si256(bits, 1));
    return _mm256_blendv_pd(no, yes, _mm256_castsi256_pd(wide));
  }

  // Eight 16-bit pixels as their alpha | red << 16 and green | blue << 16 words.
  TARNU_LANES_INLINE static void loadPixels16(const Pixel16* p, I& alphaRed, I& greenBlue) {
    const __m256 first = _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    const __m256 second = _mm256_loadu_ps(reinterpret_cast<const float*>(p + 4));
    // Within each 128-bit half: first's two pixels, then second's; the halves are then put in
    // pixel order.
    const __m256 even = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 odd = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    alphaRed = _mm256_permute4x64_epi64(_mm256_castps_si256(even), _MM_SHUFFLE(3, 1, 2, 0));
    greenBlue = _mm256_permute4x64_epi64(_mm256_castps_si256(odd), _MM_SHUFFLE(3, 1, 2, 0));
  }
  TARNU_LANES_INLINE static void storePixels16(Pixel16* p, I alphaRed, I greenBlue) {
    const I low = _mm256_unpacklo_epi32(alphaRed, greenBlue);   // pixels 0, 1 | 4, 5
    const I high = _mm256_unpackhi_epi32(alphaRed, greenBlue);  // pixels 2, 3 | 6, 7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4),
                        _mm256_permute2x128_si256(low, high, 0x31));
  }

  // The red, green, blue and fourth strip grids of eight pixels. Each pixel's strip cells give
  // two registers whose element 4 g + j (grids 0 and 1, then 2 and 3) is grid g's tap row j
  // summed over the columns from 0 and weighted; transposed, the rows of grid g are summed from
  // 0 in order.
  TARNU_LANES_INLINE static void sampleStrips(const float* strips, const AxisTaps* columns,
                                              const float* rowWeights, F out[4]) {
    const F weights = _mm256_load_ps(rowWeights);
    F first[8];
    F second[8];
    for (int k = 0; k < 8; ++k) {
      const AxisTaps& t = columns[k];
      F acc0 = _mm256_setzero_ps();
      F acc1 = _mm256_setzero_ps();
      for (int i = 0; i < 4; ++i) {
        const float* cell = strips + static_cast<std::ptrdiff_t>(t.index[i]) * 16;
        const F w = _mm256_set1_ps(t.weight[i]);
        acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(w, _mm256_loadu_ps(cell)));
        acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(w, _mm256_loadu_ps(cell + 8)));
      }
      first[k] = _mm256_mul_ps(weights, acc0);
      second[k] = _mm256_mul_ps(weights, acc1);
    }
    simd::transpose8(first);
    simd::transpose8(second);
    for (int g = 0; g < 4; ++g) {
      const F* rows = g < 2 ? first + 4 * g : second + 4 * (g - 2);
      F sum = _mm256_add_ps(_mm256_setzero_ps(), rows[0]);
      sum = _mm256_add_ps(sum, rows[1]);
      sum = _mm256_add_ps(sum, rows[2]);
      out[g] = _mm256_add_ps(sum, rows[3]);
    }
  }
};

}  // namespace
}  // namespace tarnu::shade_detail

#include "shade/ShadeRowsBody.h"

namespace tarnu::shade_detail {

void shadeRow8Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                   Pixel8* out) {
  shadeRowLanes<Lanes, Pixel8>(c, x, y, count, in, out);
}

void shadeRow16Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                    Pixel16* out) {
  shadeRowLanes<Lanes, Pixel16>(c, x, y, count, in, out);
}

void sineUpTo4Avx2(const float* x, float* out, int32_t count) { sineLanes<Lanes>(x, out, count); }

}  // namespace tarnu::shade_detail

#else

namespace tarnu::shade_detail {

void shadeRow8Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                   Pixel8* out) {
  shadeRow8Plain(c, x, y, count, in, out);
}

void shadeRow16Avx2(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                    Pixel16* out) {
  shadeRow16Plain(c, x, y, count, in, out);
}

void sineUpTo4Avx2(const float* x, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = fmath::sin(x[i]);
}

}  // namespace tarnu::shade_detail

#endif
