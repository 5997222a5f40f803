#include "solver/RelaxSweep.h"

namespace tarnu {
namespace {

void sweep_plain(const BandSweep& s) {
  const int w = s.width;
  for (int j = s.first_row; j < s.end_row; ++j) {
    float* row = s.x + static_cast<long>(j) * w;
    const float* src = s.x0 + static_cast<long>(j) * w;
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
    row[k] = x + static_cast<long>(j0 + k) * w;
    src[k] = x0 + static_cast<long>(j0 + k) * w;
  }
  for (int k = 0; k < K; ++k) {
    below[k] = k + 1 < K ? row[k + 1] : down;
    prev[k] = row[k][0];
  }
  const int last = w - 2;
  const int end = last + K;
  int t = 1;
  // Lanes start one column apart, so the first and last K - 1 steps run only part of them.
  const auto partial_step = [&](int time) {
    for (int k = K - 1; k >= 0; --k) {
      const int i = time - k;
      if (i < 1 || i > last) continue;
      const float upper = k == 0 ? up[i] : prev[k - 1];
      const float value =
          relax_cell(row[k][i + 1], prev[k], below[k][i], upper, src[k][i], a, inv_c);
      row[k][i] = value;
      prev[k] = value;
    }
  };
  for (; t < K && t < end; ++t) partial_step(t);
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

constexpr int kWaveRows = 8;

void sweep_wavefront(const BandSweep& s) {
  const int w = s.width;
  for (int j = s.first_row; j < s.end_row; j += kWaveRows) {
    const int rows = s.end_row - j < kWaveRows ? s.end_row - j : kWaveRows;
    const float* up = j == s.first_row ? s.up : s.x + static_cast<long>(j - 1) * w;
    const float* down = j + rows == s.end_row ? s.down : s.x + static_cast<long>(j + rows) * w;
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

}  // namespace

void sweep_band(SweepKernel kernel, const BandSweep& band) {
  if (band.width < 3 || band.end_row <= band.first_row) return;
  switch (kernel) {
    case SweepKernel::kPlain:
      sweep_plain(band);
      break;
    case SweepKernel::kWavefront:
      sweep_wavefront(band);
      break;
  }
}

bool sweep_kernel_supported(SweepKernel kernel) {
  switch (kernel) {
    case SweepKernel::kPlain:
    case SweepKernel::kWavefront:
      return true;
  }
  return false;
}

SweepKernel best_sweep_kernel() { return SweepKernel::kWavefront; }

const char* sweep_kernel_name(SweepKernel kernel) {
  switch (kernel) {
    case SweepKernel::kPlain:
      return "plain";
    case SweepKernel::kWavefront:
      return "wavefront";
  }
  return "unknown";
}

std::vector<SweepKernel> supported_sweep_kernels() {
  std::vector<SweepKernel> kernels;
  for (SweepKernel k : {SweepKernel::kPlain, SweepKernel::kWavefront}) {
    if (sweep_kernel_supported(k)) kernels.push_back(k);
  }
  return kernels;
}

}  // namespace tarnu
