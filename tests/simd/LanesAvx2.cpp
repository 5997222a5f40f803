// The AVX2 instances of the lane tests; called only where simd::supported reports AVX2.

#include "simd/Avx2.h"
#include "simd/Transpose.h"
#include "tests/simd/WideLanes.h"

#if TARNU_X86_LANES

#define TARNU_LANES_INLINE TARNU_AVX2_INLINE
#include "tests/simd/LaneOps.h"

namespace tarnu::test {

TARNU_AVX2 void laneOpsAvx2(const float* a, const float* b, uint32_t* out, int count) {
  laneOps<simd::Avx2>(a, b, out, count);
}

TARNU_AVX2 void laneSinesAvx2(const float* x, float* out, int count) {
  laneSines<simd::Avx2>(x, out, count);
}

TARNU_AVX2 void transposeAvx2(float* m) {
  __m256 r[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(m + 8 * k);
  simd::transpose8(r);
  for (int k = 0; k < 8; ++k) _mm256_storeu_ps(m + 8 * k, r[k]);
}

}  // namespace tarnu::test

#endif
