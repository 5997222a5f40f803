// The row functions sixteen pixels a lane group, in AVX-512F. Only functions marked TARNU_LANES
// use it, and they run only after the processor has reported AVX-512F.

#include "model/FloatMath.h"
#include "shade/ShadeRowsDetail.h"
#include "simd/Avx512.h"
#include "simd/Transpose.h"

#if TARNU_X86_LANES

#define TARNU_LANES TARNU_AVX512
#define TARNU_LANES_INLINE TARNU_AVX512_INLINE

#include "shade/ShadeRowsBody.h"

namespace tarnu::shade_detail {
namespace {

struct Lanes : simd::Avx512 {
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

constinit const RowFunctions kAvx512Rows = rowFunctionsOf<Lanes>();

}  // namespace tarnu::shade_detail

#endif
