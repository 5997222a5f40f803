#pragma once

// Private to the CPU kernels: the loop bodies shared by the paths and the entry points of the
// AVX2 and AVX-512 translation units.

#include <cstddef>

#include "solver/CpuKernels.h"
#include "solver/GridRules.h"

namespace tarnu::cpu_detail {

// Advection with every sample corner inside the grid, from column first_column on.
[[gnu::always_inline]] inline void advect_rows_body(int fields, float* const* d,
                                                    const float* const* d0, const float* uu,
                                                    const float* vv, int w, int h, float sx,
                                                    float sy, int row_begin, int row_end,
                                                    int first_column = 1) {
  for (int j = row_begin; j < row_end; ++j) {
    const float fj = static_cast<float>(j);
    const int row = w * j;
    for (int i = first_column; i <= w - 2; ++i) {
      const int k = row + i;
      const float px = grid::advect_clamp(static_cast<float>(i) - sx * uu[k], w);
      const float py = grid::advect_clamp(fj - sy * vv[k], h);
      const grid::AxisWeights s = grid::axis_weights(px);
      const grid::AxisWeights t = grid::axis_weights(py);
      const int c = s.i0 + w * t.i0;
      for (int f = 0; f < fields; ++f) {
        const float* q = d0[f];
        d[f][k] =
            s.w0 * (t.w0 * q[c] + t.w1 * q[c + w]) + s.w1 * (t.w0 * q[c + 1] + t.w1 * q[c + w + 1]);
      }
    }
  }
}

// div = -0.5*((u(i+1, j) - u(i-1, j))/W + (v(i, j+1) - v(i, j-1))/H) and p = 0 for columns
// [i_begin, W - 2] of row j.
[[gnu::always_inline]] inline void divergence_row(float* div, float* p, const float* u,
                                                  const float* v, int w, int h, int j,
                                                  int i_begin) {
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  for (int i = i_begin; i <= w - 2; ++i) {
    const std::ptrdiff_t k = i + static_cast<std::ptrdiff_t>(w) * j;
    div[k] = -0.5f * ((u[k + 1] - u[k - 1]) / fw + (v[k + w] - v[k - w]) / fh);
    p[k] = 0.0f;
  }
}

// u -= 0.5W*(p(i+1, j) - p(i-1, j)), v -= 0.5H*(p(i, j+1) - p(i, j-1)) for columns
// [i_begin, W - 2] of row j.
[[gnu::always_inline]] inline void gradient_row(float* u, float* v, const float* p, int w, int h,
                                                int j, int i_begin) {
  const float gx = 0.5f * static_cast<float>(w);
  const float gy = 0.5f * static_cast<float>(h);
  for (int i = i_begin; i <= w - 2; ++i) {
    const std::ptrdiff_t k = i + static_cast<std::ptrdiff_t>(w) * j;
    u[k] -= gx * (p[k + 1] - p[k - 1]);
    v[k] -= gy * (p[k + w] - p[k - w]);
  }
}

// curl(i, j) = 0.5*(v(i+1, j) - v(i-1, j)) - 0.5*(u(i, j+1) - u(i, j-1)) for columns
// [i_begin, W - 2] of row j.
[[gnu::always_inline]] inline void curl_row(float* cu, const float* u, const float* v, int w, int j,
                                            int i_begin) {
  for (int i = i_begin; i <= w - 2; ++i) {
    const int k = i + w * j;
    cu[k] = 0.5f * (v[k + 1] - v[k - 1]) - 0.5f * (u[k + w] - u[k - w]);
  }
}

// The confinement push along the gradient of |curl| for columns [i_begin, W - 3] of row j.
[[gnu::always_inline]] inline void confine_row(float* u, float* v, const float* cu, int w, int j,
                                               int i_begin, float eps) {
  for (int i = i_begin; i <= w - 3; ++i) {
    const int k = i + w * j;
    const float gx = 0.5f * (__builtin_fabsf(cu[k + 1]) - __builtin_fabsf(cu[k - 1]));
    const float gy = 0.5f * (__builtin_fabsf(cu[k + w]) - __builtin_fabsf(cu[k - w]));
    const float len = __builtin_sqrtf(gx * gx + gy * gy) + grid::kVorticityLengthBias;
    u[k] += (gy / len) * cu[k] * eps;
    v[k] += (-gx / len) * cu[k] * eps;
  }
}

// curl_row and confine_row for rows [row_begin, row_end), in vectors.
void curl_rows_avx2(float* cu, const float* u, const float* v, int w, int row_begin, int row_end);
void confine_rows_avx2(float* u, float* v, const float* cu, int w, int row_begin, int row_end,
                       float eps);
void divergence_rows_avx512(float* div, float* p, const float* u, const float* v, int w, int h,
                            int row_begin, int row_end);
void gradient_rows_avx512(float* u, float* v, const float* p, int w, int h, int row_begin,
                          int row_end);
void curl_rows_avx512(float* cu, const float* u, const float* v, int w, int row_begin, int row_end);
void confine_rows_avx512(float* u, float* v, const float* cu, int w, int row_begin, int row_end,
                         float eps);
void advect_rows_in_grid(int fields, float* const* d, const float* const* d0, const float* uu,
                         const float* vv, int w, int h, float sx, float sy, int row_begin,
                         int row_end);
void advect_rows_avx2(int fields, float* const* d, const float* const* d0, const float* uu,
                      const float* vv, int w, int h, float sx, float sy, int row_begin,
                      int row_end);
void advect_rows_avx512(int fields, float* const* d, const float* const* d0, const float* uu,
                        const float* vv, int w, int h, float sx, float sy, int row_begin,
                        int row_end);
void relax_sweep_avx2(const BandSweep* bands, int count, bool first_sweep, bool last_sweep);
void relax_sweep_avx512(const BandSweep* bands, int count, bool first_sweep, bool last_sweep);
// The plain boundary rule and edge copies of a band whose rows are plain rows of x.
void finish_band(const BandSweep& band);
// A band sweep on plain rows with the scalar wavefront, finished by finish_band.
void relax_band_wavefront(const BandSweep& band);

}  // namespace tarnu::cpu_detail
