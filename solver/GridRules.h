#pragma once

// Constants and per-cell formulas shared by the CPU and the CUDA solver, so that both run the
// same sub-steps with the same numbers. Everything here compiles as host code and, under nvcc,
// as device code too.

#include <cstdint>

#if defined(__CUDACC__)
#define TARNU_HD __host__ __device__
#else
#define TARNU_HD
#endif

namespace tarnu::grid {

// Sub-step thresholds: viscous and dye diffusion run only above 1e-5, vorticity confinement
// only above 0.001.
inline constexpr float kViscosityThreshold = 1e-5f;
inline constexpr float kDiffusionThreshold = 1e-5f;
inline constexpr float kVorticityThreshold = 0.001f;

// Buoyancy weighs the mean dye with 0.333, not 1/3: three full channels give 0.999.
inline constexpr float kBuoyancyMean = 0.333f;

// Relaxation sweeps: the CPU sweeps in place (Gauss-Seidel), the GPU sweeps between two buffers
// (Jacobi) and therefore needs twice as many.
inline constexpr int kCpuDiffusionSweeps = 10;
inline constexpr int kCpuPressureSweeps = 15;
inline constexpr int kGpuDiffusionSweeps = 20;
inline constexpr int kGpuPressureSweeps = 30;

// Added to the length of the curl gradient so that a flat curl field gives no force.
inline constexpr float kVorticityLengthBias = 1e-5f;

// Emission caps each dye channel at this value; nothing else clamps the dye.
inline constexpr float kDyeCap = 1.0f;

// splat_line stamps every half radius and adds velocity only above this component size.
inline constexpr float kLineSpacingFactor = 0.5f;
inline constexpr float kLineVelocityThreshold = 0.001f;

// Boundary kinds, the first argument of the boundary rule.
inline constexpr int kBoundScalar = 0;
inline constexpr int kBoundVelocityX = 1;
inline constexpr int kBoundVelocityY = 2;

// Sign applied when the top and bottom ring rows copy their interior neighbour: the y velocity
// is mirrored with its sign reversed at a horizontal wall.
TARNU_HD inline float bound_sign_rows(int b) { return b == kBoundVelocityY ? -1.0f : 1.0f; }

// Sign applied when the left and right ring columns copy their interior neighbour.
TARNU_HD inline float bound_sign_columns(int b) { return b == kBoundVelocityX ? -1.0f : 1.0f; }

// A ring corner: the mean of its two ring neighbours.
TARNU_HD inline float bound_corner(float along_row, float along_column) {
  return 0.5f * (along_row + along_column);
}

// The wall rule in the pieces the solvers schedule their own way; at(i, j) is cell (i, j) as a
// float&, s the sign of bound_sign_rows or bound_sign_columns. The top and bottom ring cells of
// column i copy their interior neighbours with the row sign.
template <class At>
TARNU_HD inline void bound_ring_column(At at, float s, int i, int height) {
  at(i, 0) = s * at(i, 1);
  at(i, height - 1) = s * at(i, height - 2);
}

// The side ring cells of row j copy their interior neighbours with the column sign.
template <class At>
TARNU_HD inline void bound_ring_row(At at, float s, int j, int width) {
  at(0, j) = s * at(1, j);
  at(width - 1, j) = s * at(width - 2, j);
}

// The four corners, once the rest of the ring holds its values.
template <class At>
TARNU_HD inline void bound_corners(At at, int width, int height) {
  at(0, 0) = bound_corner(at(1, 0), at(0, 1));
  at(0, height - 1) = bound_corner(at(1, height - 1), at(0, height - 2));
  at(width - 1, 0) = bound_corner(at(width - 2, 0), at(width - 1, 1));
  at(width - 1, height - 1) = bound_corner(at(width - 2, height - 1), at(width - 1, height - 2));
}

// The whole ring: the top and bottom rows, the side columns, then the corners.
template <class At>
TARNU_HD inline void bound_ring(At at, int b, int width, int height) {
  const float sr = bound_sign_rows(b);
  const float sc = bound_sign_columns(b);
  for (int i = 1; i <= width - 2; ++i) bound_ring_column(at, sr, i, height);
  for (int j = 1; j <= height - 2; ++j) bound_ring_row(at, sc, j, width);
  bound_corners(at, width, height);
}

// One ring row of a grid at least three wide (the top or the bottom one) from its interior
// neighbour row, whose side cells already hold their ring values, corners included.
template <class Ring, class Inner>
TARNU_HD inline void bound_outer_row(Ring ring, Inner inner, int width, float row_sign) {
  for (int i = 1; i <= width - 2; ++i) ring(i) = row_sign * inner(i);
  ring(0) = bound_corner(ring(1), inner(0));
  ring(width - 1) = bound_corner(ring(width - 2), inner(width - 1));
}

TARNU_HD inline int clamp_index(int x, int size) {
  return x < 0 ? 0 : (x > size - 1 ? size - 1 : x);
}

// Index of cell (x, y) with both coordinates clamped into the grid.
TARNU_HD inline int32_t clamped_cell(int x, int y, int width, int height) {
  return clamp_index(x, width) + width * clamp_index(y, height);
}

// Coefficient a of the implicit diffusion solve: (W-2)*(dt*rate)*(H-2), in that order.
TARNU_HD inline float diffusion_coefficient(int width, int height, float dt, float rate) {
  return static_cast<float>(width - 2) * (dt * rate) * static_cast<float>(height - 2);
}

// Centre weight c = 4a + 1 of the implicit diffusion solve.
TARNU_HD inline float diffusion_centre(float a) { return 4.0f * a + 1.0f; }

// Buoyancy source: the weighted mean of the three dye channels.
TARNU_HD inline float buoyancy_mass(float red, float green, float blue) {
  return (red + green + blue) * kBuoyancyMean;
}

// Fading factor of one step, never negative.
TARNU_HD inline float fade_factor(float dt, float dissipation) {
  const float f = 1.0f - dt * dissipation;
  return f > 0.0f ? f : 0.0f;
}

// Back-traced advection position clamped into [0.5, size - 1.5]: first the upper limit, then the
// lower one, so a NaN position ends at 0.5.
TARNU_HD inline float advect_clamp(float p, int size) {
  const float hi = static_cast<float>(size) - 1.5f;
  p = hi < p ? hi : p;
  return p > 0.5f ? p : 0.5f;
}

// Interpolation weights along one axis for a position p >= 0 in cell units: the integer part
// i0 (truncation), its neighbour i0 + 1 and the weights w0 = 1 - w1, w1 = p - i0.
struct AxisWeights {
  int i0;
  float w0;
  float w1;
};

TARNU_HD inline AxisWeights axis_weights(float p) {
  const int i0 = static_cast<int>(p);
  const float w1 = p - static_cast<float>(i0);
  return {i0, 1.0f - w1, w1};
}

// Cone falloff of the splats; a cell at distance exactly radius gets weight 0.
TARNU_HD inline float splat_weight(float dist, float radius) { return 1.0f - dist / radius; }

// Adds to a dye channel and caps it at 1.0 (a NaN sum stays NaN, as with std::min).
TARNU_HD inline float add_capped(float dye, float amount) {
  const float s = dye + amount;
  return kDyeCap < s ? kDyeCap : s;
}

// Bilinear sample of q at (px, py), px and py >= 0, every corner read through the clamped
// access: s0*(t0*q(i0,j0) + t1*q(i0,j1)) + s1*(t0*q(i1,j0) + t1*q(i1,j1)).
TARNU_HD inline float bilinear_sample(const float* q, int width, int height, float px, float py) {
  const AxisWeights s = axis_weights(px);
  const AxisWeights t = axis_weights(py);
  const float q00 = q[clamped_cell(s.i0, t.i0, width, height)];
  const float q01 = q[clamped_cell(s.i0, t.i0 + 1, width, height)];
  const float q10 = q[clamped_cell(s.i0 + 1, t.i0, width, height)];
  const float q11 = q[clamped_cell(s.i0 + 1, t.i0 + 1, width, height)];
  return s.w0 * (t.w0 * q00 + t.w1 * q01) + s.w1 * (t.w0 * q10 + t.w1 * q11);
}

}  // namespace tarnu::grid
