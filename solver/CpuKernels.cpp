/*
 * Runs each grid kernel on the path its caller names, either through a SIMD function or through
 * the scalar loops kept here. A relaxation sweep updates each band in place and then calls
 * finish_band, which sets the ring cells and copies out the edge rows that neighbouring bands read
 * in the next sweep. That order matters, because both steps read the freshly swept rows. The
 * advection, projection and vorticity dispatchers work on row ranges, so one grid can be split
 * between several calls. No state is kept here: every array, including the sweep scratch, belongs
 * to the caller.
 */
#include "solver/CpuKernels.h"

#include <algorithm>

#include "simd/Features.h"
#include "solver/CpuKernelsSkewed.h"
#include "solver/GridRules.h"

namespace tarnu {
namespace {

// Ascending rows and columns in place give the Gauss-Seidel order by themselves: row[i - 1] and
// up[i] have already been rewritten when cell i reads them, while row[i + 1] and down[i] have not.
void sweep_plain(const BandSweep& s) {
  const int w = s.width;
  for (int j = s.first_row; j < s.end_row; ++j) {
    float* row = s.x + static_cast<std::ptrdiff_t>(j) * w;
    const float* src = s.x0 + static_cast<std::ptrdiff_t>(j) * w;
    // The band's outer neighbours come from s.up and s.down, not from x, because the adjacent rows
    // of x may belong to a band that is being swept in the same pass.
    const float* up = j == s.first_row ? s.up : row - w;
    const float* down = j + 1 == s.end_row ? s.down : row + w;
    for (int i = 1; i <= w - 2; ++i) {
      row[i] = relax_cell(row[i + 1], row[i - 1], down[i], up[i], src[i], s.a, s.inv_c);
    }
  }
}

// K rows at once: at time t, row k of the group updates column t - k. The cell then finds its
// left neighbour (updated at t - 1 by the same row) and its upper neighbour (updated at t - 1 by
// the row above) already new, and its right and lower neighbours still old, exactly as in the
// row-by-row order. The new values travel in registers; the K dependency chains overlap.
template <int K>
void sweep_group(float* x, const float* x0, int w, int j0, const float* up, const float* down,
                 float a, float inv_c) {
  float* row[K];
  const float* src[K];
  const float* below[K];
  float prev[K];
  for (int k = 0; k < K; ++k) {
    row[k] = x + static_cast<std::ptrdiff_t>(j0 + k) * w;
    src[k] = x0 + static_cast<std::ptrdiff_t>(j0 + k) * w;
  }
  // A second loop is needed because below[k] takes row[k + 1], which the first loop must have set.
  // prev[k] starts as the ring cell in column 0, the left neighbour of column 1.
  for (int k = 0; k < K; ++k) {
    below[k] = k + 1 < K ? row[k + 1] : down;
    prev[k] = row[k][0];
  }
  const int last = w - 2;
  // Row K - 1 reaches the last interior column at t = last + K - 1, so end is exclusive. With w =
  // 10 and K = 8, last is 8 and end is 16: steps 1 to 7 are partial, step 8 runs all rows, and
  // steps 9 to 15 are partial again.
  const int end = last + K;
  int t = 1;
  // Rows start one column apart, so the first and last K - 1 steps run only some of them.
  const auto partial_step = [&](int time) {
    // Rows go from the bottom up because row k needs the prev[k - 1] stored at the previous step.
    // Going down, row k - 1 would already have replaced it with the value one column further
    // right.
    for (int k = K - 1; k >= 0; --k) {
      const int i = time - k;
      if (i < 1 || i > last) continue;
      // Row k - 1 was at column (t - 1) - (k - 1) = t - k one step ago, so prev[k - 1] is the cell
      // directly above column i.
      const float upper = k == 0 ? up[i] : prev[k - 1];
      const float value =
          relax_cell(row[k][i + 1], prev[k], below[k][i], upper, src[k][i], a, inv_c);
      row[k][i] = value;
      prev[k] = value;
    }
  };
  for (; t < K && t < end; ++t) partial_step(t);
  // Here t >= K keeps the bottom row at column 1 or later and t <= last keeps the top row inside,
  // so no range test is needed. On a narrow grid this loop is empty: w = 4 gives last = 2, and the
  // partial steps do all the work.
  for (; t <= last; ++t) {
#pragma GCC unroll 8
    for (int k = K - 1; k >= 0; --k) {
      const int i = t - k;
      const float upper = k == 0 ? up[i] : prev[k - 1];
      const float value =
          relax_cell(row[k][i + 1], prev[k], below[k][i], upper, src[k][i], a, inv_c);
      row[k][i] = value;
      prev[k] = value;
    }
  }
  for (; t < end; ++t) partial_step(t);
}

// Groups run from top to bottom, so the row above a group is already new and the row below it
// still old. A band of 20 rows is swept as 8, 8 and 4.
void sweep_wavefront(const BandSweep& s) {
  const int w = s.width;
  for (int j = s.first_row; j < s.end_row; j += kWaveRows) {
    const int rows = s.end_row - j < kWaveRows ? s.end_row - j : kWaveRows;
    const float* up = j == s.first_row ? s.up : s.x + static_cast<std::ptrdiff_t>(j - 1) * w;
    const float* down =
        j + rows == s.end_row ? s.down : s.x + static_cast<std::ptrdiff_t>(j + rows) * w;
    // The group size is a template argument so that the row loops have a constant length; the
    // default case is a full group of eight.
    switch (rows) {
      case 1:
        sweep_group<1>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      case 2:
        sweep_group<2>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      case 3:
        sweep_group<3>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      case 4:
        sweep_group<4>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      case 5:
        sweep_group<5>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      case 6:
        sweep_group<6>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      case 7:
        sweep_group<7>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
      default:
        sweep_group<8>(s.x, s.x0, w, j, up, down, s.a, s.inv_c);
        break;
    }
  }
}

// Advection positions stay inside [0.5, W - 1.5], so the four corners of every sample lie in the
// grid and need no clamping, as long as W - 1.5 and H - 1.5 are exact in single precision.
bool advect_corners_in_grid(int width, int height) {
  // Below 2^22 floats are at most 0.25 apart, so the half in W - 1.5 is exact. A position of at
  // most W - 1.5 truncates to at most W - 2, and its right corner is then at most W - 1.
  return width < (1 << 22) && height < (1 << 22);
}

// Fallback for grids too large for that guarantee. One position per cell serves all fields, and d
// must not overlap d0, since a sample reads cells other than the one written.
void advect_rows_clamped(int fields, float* const* d, const float* const* d0, const float* uu,
                         const float* vv, int w, int h, float sx, float sy, int row_begin,
                         int row_end) {
  for (int j = row_begin; j < row_end; ++j) {
    const float fj = static_cast<float>(j);
    for (int i = 1; i <= w - 2; ++i) {
      // The product is formed in ptrdiff_t because w * j can exceed int on grids this large.
      const std::ptrdiff_t k = i + static_cast<std::ptrdiff_t>(w) * j;
      const float px = grid::advect_clamp(static_cast<float>(i) - sx * uu[k], w);
      const float py = grid::advect_clamp(fj - sy * vv[k], h);
      for (int f = 0; f < fields; ++f) d[f][k] = grid::bilinear_sample(d0[f], w, h, px, py);
    }
  }
}

}  // namespace

bool kernel_path_supported(KernelPath path) {
  switch (path) {
    case KernelPath::kPlain:
    case KernelPath::kWavefront:
      return true;
    case KernelPath::kAvx2:
      return simd::supported(simd::Isa::kAvx2);
    case KernelPath::kAvx512:
      return simd::supported(simd::Isa::kAvx512);
  }
  return false;
}

KernelPath best_kernel_path() {
  switch (simd::best()) {
    case simd::Isa::kAvx512:
      return KernelPath::kAvx512;
    case simd::Isa::kAvx2:
      return KernelPath::kAvx2;
    case simd::Isa::kScalar:
      break;
  }
  // Without SIMD the wavefront is preferred to the plain loop, which gives the same bits; kPlain
  // is therefore never returned and has to be asked for.
  return KernelPath::kWavefront;
}

const char* kernel_path_name(KernelPath path) {
  switch (path) {
    case KernelPath::kPlain:
      return "plain";
    case KernelPath::kWavefront:
      return "wavefront";
    case KernelPath::kAvx2:
      return "avx2";
    case KernelPath::kAvx512:
      return "avx512";
  }
  return "unknown";
}

// Never empty, since the two scalar paths need no processor feature and come first.
std::vector<KernelPath> supported_kernel_paths() {
  std::vector<KernelPath> paths;
  for (KernelPath p :
       {KernelPath::kPlain, KernelPath::kWavefront, KernelPath::kAvx2, KernelPath::kAvx512}) {
    if (kernel_path_supported(p)) paths.push_back(p);
  }
  return paths;
}

namespace {
template <int L>
std::size_t skewed_band_floats(int width, int rows) {
  // Rounds up to whole groups: 20 rows make 3 groups of eight or 2 of sixteen, and the latter
  // cover 32 rows, which is why the larger of both sizes is reserved.
  const std::size_t groups = static_cast<std::size_t>((rows + L - 1) / L);
  return groups * 2 * cpu_detail::skew_floats_of<L>(width);
}
}  // namespace

void bound_grid(int b, float* x, int width, int height) {
  const auto at = [&](int i, int j) -> float& {
    return x[grid::clamped_cell(i, j, width, height)];
  };
  grid::bound_ring(at, b, width, height);
}

// Enough for the band in groups of eight or of sixteen rows, whichever path sweeps it.
std::size_t band_scratch_floats(int width, int rows) {
  return std::max(skewed_band_floats<kWaveRows>(width, rows), skewed_band_floats<16>(width, rows));
}

// Band rows {16, 24} give 16 on AVX-512, while {16, 8} gives 8 because a single small band decides
// for the whole sweep. An empty list gives 16. The scalar paths return 1, as they have no idle
// lanes to round up for.
int relax_group_rows(KernelPath path, std::span<const int> band_rows) {
  switch (path) {
    case KernelPath::kAvx512:
      // The AVX-512 sweep takes sixteen rows a group unless a band has only one eight-row
      // group, which sends the whole sweep to the AVX2 one.
      return std::all_of(band_rows.begin(), band_rows.end(), [](int r) { return r > kWaveRows; })
                 ? 2 * kWaveRows
                 : kWaveRows;
    case KernelPath::kAvx2:
      return kWaveRows;
    default:
      return 1;
  }
}

// The SIMD sweeps receive all bands at once together with the sweep flags. The scalar paths leave
// their result in x after every sweep, so they ignore the flags and take the bands one by one.
void relax_sweep(KernelPath path, const BandSweep* bands, int count, bool first_sweep,
                 bool last_sweep) {
  if (path == KernelPath::kAvx512) {
    cpu_detail::relax_sweep_avx512(bands, count, first_sweep, last_sweep);
    return;
  }
  if (path == KernelPath::kAvx2) {
    cpu_detail::relax_sweep_avx2(bands, count, first_sweep, last_sweep);
    return;
  }
  for (int b = 0; b < count; ++b) {
    if (path == KernelPath::kPlain) {
      // Without interior columns or rows there is nothing to relax, but the band's boundary work
      // still runs.
      if (bands[b].width >= 3 && bands[b].end_row > bands[b].first_row) sweep_plain(bands[b]);
      cpu_detail::finish_band(bands[b]);
    } else {
      cpu_detail::relax_band_wavefront(bands[b]);
    }
  }
}

void advect_rows(KernelPath path, int fields, float* const* d, const float* const* d0,
                 const float* uu, const float* vv, int width, int height, float sx, float sy,
                 int row_begin, int row_end) {
  // The size test comes before the path, so an oversized grid takes the clamped loop even when a
  // SIMD path was requested.
  if (!advect_corners_in_grid(width, height)) {
    advect_rows_clamped(fields, d, d0, uu, vv, width, height, sx, sy, row_begin, row_end);
  } else if (path == KernelPath::kAvx512) {
    cpu_detail::advect_rows_avx512(fields, d, d0, uu, vv, width, height, sx, sy, row_begin,
                                   row_end);
  } else if (path == KernelPath::kAvx2) {
    cpu_detail::advect_rows_avx2(fields, d, d0, uu, vv, width, height, sx, sy, row_begin, row_end);
  } else {
    cpu_detail::advect_rows_in_grid(fields, d, d0, uu, vv, width, height, sx, sy, row_begin,
                                    row_end);
  }
}

void divergence_rows(KernelPath path, float* div, float* p, const float* u, const float* v,
                     int width, int height, int row_begin, int row_end) {
  if (path == KernelPath::kAvx512) {
    cpu_detail::divergence_rows_avx512(div, p, u, v, width, height, row_begin, row_end);
    return;
  }
  // kAvx2 has no version of its own here and shares this scalar loop.
  for (int j = row_begin; j < row_end; ++j)
    cpu_detail::divergence_row(div, p, u, v, width, height, j, 1);
}

// Each cell changes only its own u and v and reads only p from its neighbours, so rows can be
// processed in any order or split between calls.
void gradient_rows(KernelPath path, float* u, float* v, const float* p, int width, int height,
                   int row_begin, int row_end) {
  if (path == KernelPath::kAvx512) {
    cpu_detail::gradient_rows_avx512(u, v, p, width, height, row_begin, row_end);
    return;
  }
  for (int j = row_begin; j < row_end; ++j) cpu_detail::gradient_row(u, v, p, width, height, j, 1);
}

void curl_rows(KernelPath path, float* curl, const float* u, const float* v, int width,
               int row_begin, int row_end) {
  if (path == KernelPath::kAvx512) {
    cpu_detail::curl_rows_avx512(curl, u, v, width, row_begin, row_end);
  } else if (path == KernelPath::kAvx2) {
    cpu_detail::curl_rows_avx2(curl, u, v, width, row_begin, row_end);
  } else {
    // The last argument is the first column to compute. The AVX2 version passes the column where
    // its vector loop stopped, so the same row function finishes its tail.
    for (int j = row_begin; j < row_end; ++j) cpu_detail::curl_row(curl, u, v, width, j, 1);
  }
}

void confine_rows(KernelPath path, float* u, float* v, const float* curl, int width, int row_begin,
                  int row_end, float eps) {
  if (path == KernelPath::kAvx512) {
    cpu_detail::confine_rows_avx512(u, v, curl, width, row_begin, row_end, eps);
  } else if (path == KernelPath::kAvx2) {
    cpu_detail::confine_rows_avx2(u, v, curl, width, row_begin, row_end, eps);
  } else {
    // Starts at column 2 because the gradient reads curl one cell to each side, and curl is
    // computed only from column 1. For the same reason curl must be complete on rows row_begin - 1
    // to row_end before this runs.
    for (int j = row_begin; j < row_end; ++j) cpu_detail::confine_row(u, v, curl, width, j, 2, eps);
  }
}

namespace cpu_detail {

void finish_band(const BandSweep& band) {
  float* x = band.x;
  const int w = band.width;
  const auto at = [x, w](int i, int j) -> float& {
    return x[i + static_cast<std::ptrdiff_t>(j) * w];
  };
  // Side columns come first so that the outer rows and the copies below read rows whose ring cells
  // are already set.
  for (int j = band.first_row; j < band.end_row; ++j) {
    grid::bound_ring_row(at, band.column_sign, j, w);
  }
  if (band.top_row != nullptr) {
    float* top = band.top_row;
    const float* below = top + w;
    grid::bound_outer_row([top](int i) -> float& { return top[i]; },
                          [below](int i) { return below[i]; }, w, band.row_sign);
  }
  if (band.bottom_row != nullptr) {
    float* bottom = band.bottom_row;
    const float* above = bottom - w;
    grid::bound_outer_row([bottom](int i) -> float& { return bottom[i]; },
                          [above](int i) { return above[i]; }, w, band.row_sign);
  }
  // The copies hold all W cells, ring cells included, and stay fixed while the next sweep
  // overwrites x. In a band of one row both copies hold that same row.
  if (band.keep_first != nullptr) {
    const float* first = x + static_cast<std::ptrdiff_t>(band.first_row) * w;
    for (int i = 0; i < w; ++i) band.keep_first[i] = first[i];
  }
  if (band.keep_last != nullptr) {
    const float* last = x + static_cast<std::ptrdiff_t>(band.end_row - 1) * w;
    for (int i = 0; i < w; ++i) band.keep_last[i] = last[i];
  }
}

void relax_band_wavefront(const BandSweep& band) {
  if (band.width >= 3 && band.end_row > band.first_row) sweep_wavefront(band);
  finish_band(band);
}

// Does no corner clamping, so the grid must have passed advect_corners_in_grid first.
void advect_rows_in_grid(int fields, float* const* d, const float* const* d0, const float* uu,
                         const float* vv, int w, int h, float sx, float sy, int row_begin,
                         int row_end) {
  advect_rows_body(fields, d, d0, uu, vv, w, h, sx, sy, row_begin, row_end);
}

}  // namespace cpu_detail

}  // namespace tarnu
