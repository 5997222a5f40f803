#pragma once

// Private to the SIMD kernels: the skewed group layout of the vector relaxation, for any lane
// count. Lane k of step vector p of a group holds cell (p - k, j0 + k), so a wavefront step reads
// and writes whole vectors: the left neighbours are the previous step vector, the right
// neighbours the next one, the upper and lower neighbours the same vectors shifted by one lane.

#include <algorithm>
#include <cstddef>

#include "solver/CpuKernelsDetail.h"

namespace tarnu::cpu_detail {

// Floats of one skewed group buffer of L lanes: L lanes for each step 0 .. W + L - 1, rounded up
// to whole L-step blocks, which leaves a spare step so that a step can read its right neighbour.
template <int L>
std::size_t skew_floats_of(int width) {
  const std::size_t steps = static_cast<std::size_t>(width) + L;
  return ((steps + L - 1) / L) * L * L;
}

template <int L>
struct SkewGroup {
  float* rows[L];
  int count;        // rows of the group; a part group keeps its lower row in lane `count`
  float* s;         // skewed x
  float* z;         // skewed x0
  const float* up;  // upper row for lane 0 at step q: up[q * up_stride]
  int up_stride;
  const float* down;  // lower row for lane L - 1 at step q: down[(q - L + 1) * down_stride]
  int down_stride;
  int lag;  // steps behind the first group of its band
};

// Cell (i, lane k) of a skewed group buffer.
template <int L>
inline float& skewed(float* s, int i, int k) {
  return s[(i + k) * L + k];
}

template <int L>
int band_groups_of(const BandSweep& band) {
  return (band.end_row - band.first_row + L - 1) / L;
}

// The groups of one band; the skewed buffers live in the band's scratch. A group runs L steps
// behind the group above it in its band, so its upper row is already new and its lower row still
// old when it reads them.
template <int L>
int describe_band(const BandSweep& band, SkewGroup<L>* groups) {
  const int w = band.width;
  const int band_groups = band_groups_of<L>(band);
  const std::size_t skew = skew_floats_of<L>(w);
  for (int m = 0; m < band_groups; ++m) {
    SkewGroup<L>& g = groups[m];
    const int j0 = band.first_row + m * L;
    g.count = std::min(L, band.end_row - j0);
    g.s = band.scratch + (2 * m) * skew;
    g.z = band.scratch + (2 * m + 1) * skew;
    for (int k = 0; k < g.count; ++k) g.rows[k] = band.x + static_cast<std::ptrdiff_t>(j0 + k) * w;
    g.lag = m * L;
    if (m == 0) {
      g.up = band.up;
      g.up_stride = 1;
    } else {
      g.up = groups[m - 1].s + (L - 1) * L + (L - 1);
      g.up_stride = L;
    }
    // The lower row of every group but the band's last is lane 0 of the group below.
    if (m + 1 < band_groups) {
      g.down = band.scratch + (2 * (m + 1)) * skew;
      g.down_stride = L;
    } else {
      g.down = band.down;
      g.down_stride = 1;
    }
  }
  return band_groups;
}

// The rows a group packs: its rows of x, with the band's lower row in the extra lane of a part
// group, and its rows of x0; null for the lanes beyond.
template <int L>
void group_sources(const SkewGroup<L>& g, const BandSweep& band, const float* rows[L],
                   const float* src[L]) {
  const std::ptrdiff_t first = g.rows[0] - band.x;
  for (int k = 0; k < L; ++k) rows[k] = src[k] = nullptr;
  for (int k = 0; k < g.count; ++k) {
    rows[k] = g.rows[k];
    src[k] = band.x0 + first + static_cast<std::ptrdiff_t>(k) * band.width;
  }
  if (g.count < L) rows[g.count] = band.down;
}

// The boundary rule on the band's part of the grid while its rows live in the skewed buffers:
// side columns of its rows, and for the outer bands the ring row and its corners in x. A part
// group keeps the bottom ring row as its extra lane, so that lane is refreshed too.
template <int L>
void bound_band(const BandSweep& band, const SkewGroup<L>* groups, int n) {
  const int w = band.width;
  for (int g = 0; g < n; ++g) {
    float* s = groups[g].s;
    const auto at = [s](int i, int k) -> float& { return skewed<L>(s, i, k); };
    for (int k = 0; k < groups[g].count; ++k) grid::bound_ring_row(at, band.column_sign, k, w);
  }
  if (band.top_row != nullptr) {
    float* top = band.top_row;
    float* s = groups[0].s;
    grid::bound_outer_row([top](int i) -> float& { return top[i]; },
                          [s](int i) { return skewed<L>(s, i, 0); }, w, band.row_sign);
  }
  if (band.bottom_row != nullptr) {
    float* bottom = band.bottom_row;
    const SkewGroup<L>& last = groups[n - 1];
    const int kl = last.count - 1;
    float* s = last.s;
    grid::bound_outer_row([bottom](int i) -> float& { return bottom[i]; },
                          [s, kl](int i) { return skewed<L>(s, i, kl); }, w, band.row_sign);
    if (last.count < L) {
      for (int i = 0; i <= w - 1; ++i) skewed<L>(last.s, i, last.count) = bottom[i];
    }
  }
}

// The band's first and last rows as they enter the next sweep, for its neighbour bands.
template <int L>
void keep_band_edges(const BandSweep& band, const SkewGroup<L>* groups, int n) {
  const int w = band.width;
  if (band.keep_first != nullptr) {
    for (int i = 0; i < w; ++i) band.keep_first[i] = skewed<L>(groups[0].s, i, 0);
  }
  if (band.keep_last != nullptr) {
    const SkewGroup<L>& last = groups[n - 1];
    for (int i = 0; i < w; ++i) band.keep_last[i] = skewed<L>(last.s, i, last.count - 1);
  }
}

// One sweep of whole bands in batches of at most kMaxSkewGroups groups, all groups of a batch
// advancing in one loop, which keeps many independent dependency chains in flight. Kernel gives
// the vector parts: pack(skewed, rows, w), run_groups(groups, n, band) and unpack(group, w).
inline constexpr int kMaxSkewGroups = 64;

template <int L, typename Kernel>
void relax_sweep_skewed(const BandSweep* bands, int count, bool first_sweep, bool last_sweep) {
  SkewGroup<L> groups[kMaxSkewGroups];
  int band_group_start[kMaxSkewGroups + 1];
  int b = 0;
  while (b < count) {
    int n = 0;
    const int batch_begin = b;
    for (; b < count; ++b) {
      const int band_groups = band_groups_of<L>(bands[b]);
      if (n > 0 && n + band_groups > kMaxSkewGroups) break;
      if (band_groups > kMaxSkewGroups) break;
      band_group_start[b - batch_begin] = n;
      n += describe_band<L>(bands[b], groups + n);
    }
    if (b == batch_begin) {
      // A band of more groups than one batch holds runs the scalar wavefront, which gives the
      // same bits; its rows stay plain rows of x throughout.
      relax_band_wavefront(bands[b]);
      ++b;
      continue;
    }
    band_group_start[b - batch_begin] = n;
    for (int k = batch_begin; k < b; ++k) {
      const int begin = band_group_start[k - batch_begin];
      const int end = band_group_start[k - batch_begin + 1];
      if (first_sweep) {
        for (int g = begin; g < end; ++g) {
          const float* rows[L];
          const float* src[L];
          group_sources<L>(groups[g], bands[k], rows, src);
          Kernel::pack(groups[g].s, rows, bands[k].width);
          Kernel::pack(groups[g].z, src, bands[k].width);
        }
      }
      // A part group ending a band above the last reads its lower row from the neighbour's
      // snapshot, which every sweep renews.
      const SkewGroup<L>& last = groups[end - 1];
      if (last.count < L && bands[k].bottom_row == nullptr) {
        for (int i = 0; i < bands[k].width; ++i)
          skewed<L>(last.s, i, last.count) = bands[k].down[i];
      }
    }
    Kernel::run_groups(groups, n, bands[batch_begin]);
    for (int k = batch_begin; k < b; ++k) {
      const SkewGroup<L>* band_groups = groups + band_group_start[k - batch_begin];
      const int band_n = band_group_start[k - batch_begin + 1] - band_group_start[k - batch_begin];
      bound_band<L>(bands[k], band_groups, band_n);
      if (last_sweep) {
        for (int g = 0; g < band_n; ++g) Kernel::unpack(band_groups[g], bands[k].width);
      } else {
        keep_band_edges<L>(bands[k], band_groups, band_n);
      }
    }
  }
}

}  // namespace tarnu::cpu_detail
