#pragma once

// One in-place relaxation sweep over a band of interior rows, in Gauss-Seidel order: each cell
// sees the new values of its left and upper neighbours and the old values of its right and lower
// ones. Several kernels compute it; all of them give every cell the same operands in the same
// order, so they produce the same bits.

#include <vector>

namespace tarnu {

enum class SweepKernel {
  kPlain,      // row by row, column by column
  kWavefront,  // eight rows at once along an anti-diagonal, scalar
};

struct BandSweep {
  float* x;
  const float* x0;
  int width;
  int first_row;      // first interior row of the band
  int end_row;        // one past its last row
  const float* up;    // the row above first_row, W cells: new values or a snapshot
  const float* down;  // the row below end_row - 1, W cells: old values
  float a;
  float inv_c;
};

// x = ((right + left + down + up)*a + x0)/c, the four neighbours added in that order.
inline float relax_cell(float right, float left, float down, float up, float src, float a,
                        float inv_c) {
  return ((right + left + down + up) * a + src) * inv_c;
}

void sweep_band(SweepKernel kernel, const BandSweep& band);

bool sweep_kernel_supported(SweepKernel kernel);
// The fastest supported kernel, chosen from the processor's features at run time.
SweepKernel best_sweep_kernel();
const char* sweep_kernel_name(SweepKernel kernel);
std::vector<SweepKernel> supported_sweep_kernels();

}  // namespace tarnu
