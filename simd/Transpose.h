#pragma once

// Lane transposes shared by the SIMD paths of the solver and of the shading. Functions marked
// TARNU_AVX2 or TARNU_AVX512 run only after the processor has reported the instruction set.

#include "simd/Targets.h"

#if TARNU_X86_LANES

namespace tarnu::simd {

// r[k][m] becomes r[m][k].
TARNU_AVX2 inline void transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// r[k][m] becomes r[m][k].
TARNU_AVX512 inline void transpose16(__m512 r[16]) {
  __m512 t[16];
  for (int k = 0; k < 16; k += 2) {
    t[k] = _mm512_unpacklo_ps(r[k], r[k + 1]);
    t[k + 1] = _mm512_unpackhi_ps(r[k], r[k + 1]);
  }
  // Within each 128-bit quarter, u[4b + m] now holds element m of rows 4b .. 4b + 3.
  __m512 u[16];
  for (int b = 0; b < 16; b += 4) {
    u[b] = _mm512_shuffle_ps(t[b], t[b + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[b + 1] = _mm512_shuffle_ps(t[b], t[b + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[b + 2] = _mm512_shuffle_ps(t[b + 1], t[b + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[b + 3] = _mm512_shuffle_ps(t[b + 1], t[b + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  // Then the 4 x 4 matrix of quarters is transposed in two rounds.
  __m512 v[16];
  for (int m = 0; m < 4; ++m) {
    v[m] = _mm512_shuffle_f32x4(u[m], u[m + 4], _MM_SHUFFLE(2, 0, 2, 0));
    v[m + 4] = _mm512_shuffle_f32x4(u[m], u[m + 4], _MM_SHUFFLE(3, 1, 3, 1));
    v[m + 8] = _mm512_shuffle_f32x4(u[m + 8], u[m + 12], _MM_SHUFFLE(2, 0, 2, 0));
    v[m + 12] = _mm512_shuffle_f32x4(u[m + 8], u[m + 12], _MM_SHUFFLE(3, 1, 3, 1));
  }
  for (int m = 0; m < 4; ++m) {
    r[m] = _mm512_shuffle_f32x4(v[m], v[m + 8], _MM_SHUFFLE(2, 0, 2, 0));
    r[m + 4] = _mm512_shuffle_f32x4(v[m + 4], v[m + 12], _MM_SHUFFLE(2, 0, 2, 0));
    r[m + 8] = _mm512_shuffle_f32x4(v[m], v[m + 8], _MM_SHUFFLE(3, 1, 3, 1));
    r[m + 12] = _mm512_shuffle_f32x4(v[m + 4], v[m + 12], _MM_SHUFFLE(3, 1, 3, 1));
  }
}

}  // namespace tarnu::simd

#endif
