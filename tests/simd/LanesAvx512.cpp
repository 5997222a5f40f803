// The AVX-512 instances of the lane tests; called only where simd::supported reports AVX-512F.

#include "simd/Avx512.h"
#include "simd/Transpose.h"
#include "tests/simd/WideLanes.h"

#if TARNU_X86_LANES

#define TARNU_LANES_INLINE TARNU_AVX512_INLINE
#include "tests/simd/LaneOps.h"

namespace tarnu::test {

TARNU_AVX512 void laneOpsAvx512(const float* a, const float* b, uint32_t* out, int count) {
  laneOps<simd::Avx512>(a, b, out, count);
}

TARNU_AVX512 void laneSinesAvx512(const float* x, float* out, int count) {
  laneSines<simd::Avx512>(x, out, count);
}

TARNU_AVX512 void transposeAvx512(float* m) {
  __m512 r[16];
  for (int k = 0; k < 16; ++k) r[k] = _mm512_loadu_ps(m + 16 * k);
  simd::transpose16(r);
  for (int k = 0; k < 16; ++k) _mm512_storeu_ps(m + 16 * k, r[k]);
}

}  // namespace tarnu::test

#endif
