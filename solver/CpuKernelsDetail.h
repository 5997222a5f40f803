#pragma once

// Private to the CPU kernels: the loop bodies shared by the paths and the entry points of the
// AVX2 translation unit.

#include <cstddef>

#include "solver/CpuKernels.h"
#include "solver/GridRules.h"

namespace tarnu::cpu_detail {

bool has_avx2();

// Floats of one skewed group buffer: eight lanes for each wavefront step 0 .. W + 7 and a spare
// step, so that a step can read its right-hand neighbour vector.
inline std::size_t skew_floats(int width) {
  const std::size_t steps = static_cast<std::size_t>(width) + 8;
  return ((steps + 7) / 8) * 8 * kWaveRows;
}

// Advection with every sample corner inside the grid, from column first_column on.
[[gnu::always_inline]] inline void advect_rows_body(float* d, const float* d0, const float* uu,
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
      d[k] = s.w0 * (t.w0 * d0[c] + t.w1 * d0[c + w]) +
             s.w1 * (t.w0 * d0[c + 1] + t.w1 * d0[c + w + 1]);
    }
  }
}

void advect_rows_in_grid(float* d, const float* d0, const float* uu, const float* vv, int w, int h,
                         float sx, float sy, int row_begin, int row_end);
void advect_rows_avx2(float* d, const float* d0, const float* uu, const float* vv, int w, int h,
                      float sx, float sy, int row_begin, int row_end);
void sweep_bands_avx2(const BandSweep* bands, int count);

}  // namespace tarnu::cpu_detail
