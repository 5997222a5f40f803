#pragma once

// The inner loops of the CPU solver in several implementations ("paths"). Every path gives every
// cell the same operands in the same order, so all paths produce the same bits; a path only
// changes how fast that happens. The SIMD path is chosen at run time from the processor's
// features, never from the build machine's.

#include <cstddef>
#include <span>
#include <vector>

namespace tarnu {

enum class KernelPath {
  kPlain,      // row by row, column by column
  kWavefront,  // relaxation on eight rows at once along an anti-diagonal, scalar
  kAvx2,       // the wavefront in AVX2 lanes, and AVX2 loops elsewhere
  kAvx512,     // the wavefront, advection and vorticity in AVX-512 lanes
};

bool kernel_path_supported(KernelPath path);
// The fastest supported path on this processor.
KernelPath best_kernel_path();
const char* kernel_path_name(KernelPath path);
std::vector<KernelPath> supported_kernel_paths();

// One band of interior rows for an in-place relaxation sweep in Gauss-Seidel order: each cell
// sees the new values of its left and upper neighbours and the old values of its right and lower
// ones. After the sweep the band applies its part of the boundary rule and hands its first and
// last rows to its neighbour bands for the next sweep.
struct BandSweep {
  float* x;
  const float* x0;
  int width;
  int first_row;      // first interior row of the band
  int end_row;        // one past its last row
  const float* up;    // the row above first_row, W cells: the ring row or a copy
  const float* down;  // the row below end_row - 1, W cells: the ring row or a copy
  float a;
  float inv_c;
  float row_sign;     // boundary sign of the top and bottom ring rows
  float column_sign;  // boundary sign of the side ring columns
  float* top_row;     // ring row 0 of x for the first band, else null
  float* bottom_row;  // ring row H - 1 of x for the last band, else null
  float* keep_first;  // receives the band's first row after the sweep; null for the first band
  float* keep_last;   // receives the band's last row after the sweep; null for the last band
  float* scratch;     // band_scratch_floats() floats owned by the solver
};

// x = ((right + left + down + up)*a + x0)/c, the four neighbours added in that order.
inline float relax_cell(float right, float left, float down, float up, float src, float a,
                        float inv_c) {
  return ((right + left + down + up) * a + src) * inv_c;
}

// Rows of one wavefront group; the solver's bands are made of whole groups.
inline constexpr int kWaveRows = 8;

// Rows the sweep on `path` updates together in one vector group, for bands of the given row
// counts: a band's sweep costs about its rows rounded up to whole groups.
int relax_group_rows(KernelPath path, std::span<const int> band_rows);

// Scratch one band of `rows` rows needs in a grid of the given width.
std::size_t band_scratch_floats(int width, int rows);

// One sweep of `count` bands, which do not depend on each other within the sweep. The first sweep
// of a solve says so (x0 and the layout of x are new); after the last one x holds the result.
void relax_sweep(KernelPath path, const BandSweep* bands, int count, bool first_sweep,
                 bool last_sweep);

// The boundary rule b on the whole ring of a W x H array, every cell read and written through the
// clamped access, so that a grid under three cells either way stays within its cells.
void bound_grid(int b, float* x, int width, int height);

// Semi-Lagrangian advection of interior rows [row_begin, row_end) of up to three fields carried
// by the same velocity: d[f] = d0[f] sampled bilinearly at (i - sx*uu, j - sy*vv), clamped into
// [0.5, W - 1.5] x [0.5, H - 1.5].
inline constexpr int kMaxAdvectFields = 3;
void advect_rows(KernelPath path, int fields, float* const* d, const float* const* d0,
                 const float* uu, const float* vv, int width, int height, float sx, float sy,
                 int row_begin, int row_end);

// The two halves of the projection on the interior cells of rows [row_begin, row_end):
// div = -0.5*((u(i+1, j) - u(i-1, j))/W + (v(i, j+1) - v(i, j-1))/H) with p = 0, and
// (u, v) -= (0.5W*(p(i+1, j) - p(i-1, j)), 0.5H*(p(i, j+1) - p(i, j-1))).
void divergence_rows(KernelPath path, float* div, float* p, const float* u, const float* v,
                     int width, int height, int row_begin, int row_end);
void gradient_rows(KernelPath path, float* u, float* v, const float* p, int width, int height,
                   int row_begin, int row_end);

// Vorticity confinement in two passes over rows: curl(i, j) = 0.5*(v(i+1, j) - v(i-1, j)) -
// 0.5*(u(i, j+1) - u(i, j-1)) for rows [row_begin, row_end) within 1 .. H - 2, then the push along
// the gradient of |curl| on rows [row_begin, row_end) within 2 .. H - 3, columns 2 .. W - 3.
void curl_rows(KernelPath path, float* curl, const float* u, const float* v, int width,
               int row_begin, int row_end);
void confine_rows(KernelPath path, float* u, float* v, const float* curl, int width, int row_begin,
                  int row_end, float eps);

}  // namespace tarnu
