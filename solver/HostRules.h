#pragma once

// Rules the CPU and the CUDA solver both run on the host: the stamp positions of a line splat and
// the bilinear read-back of the dye at a normalised position.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/SaturatingCast.h"
#include "solver/GridRules.h"

namespace tarnu::grid {

// Calls stamp(px, py) at n + 1 evenly spaced points from (x0, y0) to (x1, y1), ends included,
// n = max(ceil(length / spacing), 1) with spacing = max(kLineSpacingFactor * radius,
// min_spacing), the positions truncated to int. A line of unbounded or undefined length has no
// stamps. The caller rules out a radius that is not positive.
template <class Stamp>
void for_each_line_stamp(float x0, float y0, float x1, float y1, float radius, float min_spacing,
                         Stamp&& stamp) {
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  const float len = std::sqrt(dx * dx + dy * dy);
  const float spacing = std::fmax(kLineSpacingFactor * radius, min_spacing);
  const float steps = std::ceil(len / spacing);
  if (!(steps < 2147483647.0f)) return;
  const int n = std::max(static_cast<int>(steps), 1);
  for (int k = 0; k <= n; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(n);
    stamp(saturating_int32(t * dx + x0), saturating_int32(t * dy + y0));
  }
}

// Whether a line stamp also pushes the flow.
inline bool line_moves(float vx, float vy) {
  return std::fabs(vx) > kLineVelocityThreshold || std::fabs(vy) > kLineVelocityThreshold;
}

// The three dye channels of a W x H grid sampled bilinearly at (x, y) in [0, 1]^2, corners read
// through the clamped access.
inline void sample_dye(const float* const dye[3], int width, int height, float x, float y,
                       float& red, float& green, float& blue) {
  const float px = x * static_cast<float>(width - 1);
  const float py = y * static_cast<float>(height - 1);
  const int i0 = saturating_int32(std::floor(px));
  const int j0 = saturating_int32(std::floor(py));
  const int i1 = std::min(i0 == INT32_MAX ? i0 : i0 + 1, width - 1);
  const int j1 = std::min(j0 == INT32_MAX ? j0 : j0 + 1, height - 1);
  const float s1 = px - static_cast<float>(i0);
  const float s0 = 1.0f - s1;
  const float t1 = py - static_cast<float>(j0);
  const float t0 = 1.0f - t1;
  const auto sample = [&](const float* q) {
    const float q00 = q[clamped_cell(i0, j0, width, height)];
    const float q01 = q[clamped_cell(i0, j1, width, height)];
    const float q10 = q[clamped_cell(i1, j0, width, height)];
    const float q11 = q[clamped_cell(i1, j1, width, height)];
    return s0 * (t0 * q00 + t1 * q01) + s1 * (t0 * q10 + t1 * q11);
  };
  red = sample(dye[0]);
  green = sample(dye[1]);
  blue = sample(dye[2]);
}

}  // namespace tarnu::grid
