// The row functions eight pixels a lane group, in AVX2. Only functions marked TARNU_LANES use it,
// and they run only after the processor has reported AVX2.

#include "model/FloatMath.h"
#include "shade/ShadeRowsDetail.h"
#include "simd/Avx2.h"
#include "simd/Transpose.h"

#if TARNU_X86_LANES

#define TARNU_LANES TARNU_AVX2
#define TARNU_LANES_INLINE TARNU_AVX2_INLINE

#include "shade/ShadeRowsBody.h"

namespace tarnu::shade_detail {
namespace {

struct Lanes : simd::Avx2 {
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

constinit const RowFunctions kAvx2Rows = rowFunctionsOf<Lanes>();

}  // namespace tarnu::shade_detail

#endif
