// The fourteen device kernels of the CUDA solver, one thread per cell. nvcc compiles this file
// into the fat binary that the module embeds (cubins for sm_75, sm_86 and sm_89 and PTX), and
// the kernels are found in it by name: hence C linkage. The host side that launches them is
// CudaFluidSolver.cpp; the emulated driver compiles the same kernels as plain C++
// (FluidSolverCUDAEmu.cpp).
//
// Device code is compiled with fast math: every '/' and sqrtf below is the approximate form,
// denormals are flushed and multiply-add pairs may fuse. The fmaf calls fix the fused forms
// that the kernels must use whatever the compiler does.

#include "solver/GridRules.h"

#if !defined(__CUDACC__)
#include "platform/cuda/emu/device_emu.h"
#endif

extern "C" {

static __device__ __forceinline__ int cell(int i, int j, int W) { return i + W * j; }

// Ring rows x(t, 0) = sr * x(t, 1), x(t, H-1) = sr * x(t, H-2); side columns likewise with sc.
__global__ void k_set_bnd_edges(float* __restrict__ x, int b, int W, int H) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const auto at = [x, W](int i, int j) -> float& { return x[cell(i, j, W)]; };
  if (t >= 1 && t <= W - 2)
    tarnu::grid::bound_ring_column(at, tarnu::grid::bound_sign_rows(b), t, H);
  if (t >= 1 && t <= H - 2)
    tarnu::grid::bound_ring_row(at, tarnu::grid::bound_sign_columns(b), t, W);
}

// Each corner = the mean of its two ring neighbours.
__global__ void k_set_bnd_corners(float* __restrict__ x, int W, int H) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  tarnu::grid::bound_corners([x, W](int i, int j) -> float& { return x[cell(i, j, W)]; }, W, H);
}

// out = (a * (right + left + lower + upper) + x0) / c: one Jacobi sweep of
// (1 + 4a) x - a * (sum of neighbours) = x0. The ring is never read: a
// neighbour on the ring is replaced by the value the boundary rule would put there, the cell
// itself with the wall's sign.
__global__ void k_jacobi(float* __restrict__ out, const float* __restrict__ x,
                         const float* __restrict__ x0, float a, float inv_c, int b, int W, int H) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 1;
  const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) + 1;
  if (i >= W - 1 || j >= H - 1) return;
  const int k = cell(i, j, W);
  const float self = __ldg(&x[k]);
  const float sc = tarnu::grid::bound_sign_columns(b);
  const float sr = tarnu::grid::bound_sign_rows(b);
  const float right = i == W - 2 ? sc * self : __ldg(&x[k + 1]);
  const float left = i == 1 ? sc * self : __ldg(&x[k - 1]);
  const float lower = j == H - 2 ? sr * self : __ldg(&x[k + W]);
  const float upper = j == 1 ? sr * self : __ldg(&x[k - W]);
  const float sum = right + left + lower + upper;
  out[k] = fmaf(sum, a, __ldg(&x0[k])) * inv_c;
}

// d(i, j) = d0 sampled bilinearly at (i - sx * u, j - sy * v), clamped into the interior.
__global__ void k_advect(float* __restrict__ d, const float* __restrict__ d0,
                         const float* __restrict__ u, const float* __restrict__ v, float sx,
                         float sy, int W, int H) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 1;
  const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) + 1;
  if (i >= W - 1 || j >= H - 1) return;
  const int k = cell(i, j, W);
  const float px = tarnu::grid::advect_clamp(static_cast<float>(i) - sx * __ldg(&u[k]), W);
  const float py = tarnu::grid::advect_clamp(static_cast<float>(j) - sy * __ldg(&v[k]), H);
  const tarnu::grid::AxisWeights s = tarnu::grid::axis_weights(px);
  const tarnu::grid::AxisWeights t = tarnu::grid::axis_weights(py);
  const float q00 = __ldg(&d0[tarnu::grid::clamped_cell(s.i0, t.i0, W, H)]);
  const float q01 = __ldg(&d0[tarnu::grid::clamped_cell(s.i0, t.i0 + 1, W, H)]);
  const float q10 = __ldg(&d0[tarnu::grid::clamped_cell(s.i0 + 1, t.i0, W, H)]);
  const float q11 = __ldg(&d0[tarnu::grid::clamped_cell(s.i0 + 1, t.i0 + 1, W, H)]);
  const float A = fmaf(t.w1, q01, q00 * t.w0);
  const float B = fmaf(t.w0, q10, t.w1 * q11);
  d[k] = fmaf(s.w0, A, s.w1 * B);
}

// div = -0.5 * (du/dx / W + dv/dy / H) with central differences; p = 0.
__global__ void k_divergence(float* __restrict__ div, float* __restrict__ p,
                             const float* __restrict__ u, const float* __restrict__ v, int W,
                             int H) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 1;
  const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) + 1;
  if (i >= W - 1 || j >= H - 1) return;
  const int k = cell(i, j, W);
  const float du = __ldg(&u[k + 1]) - __ldg(&u[k - 1]);
  const float dv = __ldg(&v[k + W]) - __ldg(&v[k - W]);
  div[k] = -0.5f * (__fdividef(du, static_cast<float>(W)) + __fdividef(dv, static_cast<float>(H)));
  p[k] = 0.0f;
}

// (u, v) -= (0.5 W, 0.5 H) * grad p with central differences.
__global__ void k_subtract_gradient(float* __restrict__ u, float* __restrict__ v,
                                    const float* __restrict__ p, int W, int H) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 1;
  const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) + 1;
  if (i >= W - 1 || j >= H - 1) return;
  const int k = cell(i, j, W);
  u[k] -= (static_cast<float>(W) * 0.5f) * (__ldg(&p[k + 1]) - __ldg(&p[k - 1]));
  v[k] -= (static_cast<float>(H) * 0.5f) * (__ldg(&p[k + W]) - __ldg(&p[k - W]));
}

// curl = 0.5 * (v(i+1) - v(i-1)) - 0.5 * (u(j+1) - u(j-1)).
__global__ void k_curl(float* __restrict__ curl, const float* __restrict__ u,
                       const float* __restrict__ v, int W, int H) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 1;
  const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) + 1;
  if (i >= W - 1 || j >= H - 1) return;
  const int k = cell(i, j, W);
  curl[k] =
      0.5f * (__ldg(&v[k + 1]) - __ldg(&v[k - 1])) - 0.5f * (__ldg(&u[k + W]) - __ldg(&u[k - W]));
}

// (u, v) += eps * curl * (ny, -nx), n = grad |curl| / (|grad |curl|| + 1e-5): the flow pushed
// along the normalised gradient of |curl|, turned by 90 degrees.
__global__ void k_vort_confine(float* __restrict__ u, float* __restrict__ v,
                               const float* __restrict__ curl, float eps, int W, int H) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 2;
  const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) + 2;
  if (i >= W - 2 || j >= H - 2) return;
  const int k = cell(i, j, W);
  const float gx = 0.5f * (fabsf(__ldg(&curl[k + 1])) - fabsf(__ldg(&curl[k - 1])));
  const float gy = 0.5f * (fabsf(__ldg(&curl[k + W])) - fabsf(__ldg(&curl[k - W])));
  const float len = sqrtf(fmaf(gx, gx, gy * gy)) + tarnu::grid::kVorticityLengthBias;
  const float nx = __fdividef(gx, len);
  const float ny = __fdividef(gy, len);
  const float c = __ldg(&curl[k]);
  u[k] = fmaf(ny * c, eps, u[k]);
  v[k] = v[k] - (nx * c) * eps;
}

// (u, v) += (r + g + b) * 0.333 * gravity * dt.
__global__ void k_add_gravity(float* __restrict__ u, float* __restrict__ v,
                              const float* __restrict__ dye_r, const float* __restrict__ dye_g,
                              const float* __restrict__ dye_b, float gravity_x, float gravity_y,
                              float dt, int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k >= n) return;
  const float m = tarnu::grid::buoyancy_mass(__ldg(&dye_r[k]), __ldg(&dye_g[k]), __ldg(&dye_b[k]));
  u[k] = fmaf(m * gravity_x, dt, u[k]);
  v[k] = fmaf(m * gravity_y, dt, v[k]);
}

// dye *= f.
__global__ void k_fade(float* __restrict__ dye_r, float* __restrict__ dye_g,
                       float* __restrict__ dye_b, float f, int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k >= n) return;
  dye_r[k] *= f;
  dye_g[k] *= f;
  dye_b[k] *= f;
}

// Caps a dye channel at 1.0; a NaN stays NaN, as on the CPU.
static __device__ __forceinline__ float cap_dye(float s) {
  return tarnu::grid::kDyeCap < s ? tarnu::grid::kDyeCap : s;
}

// Whether cell (i, j) lies in the grid and within radius of (cx, cy), and then its cone weight.
// Positions are 64-bit so that a centre far outside the grid cannot overflow them.
static __device__ __forceinline__ bool splat_cell(long long i, long long j, int cx, int cy,
                                                  float radius, int W, int H, float& w) {
  if (i < 0 || i >= W || j < 0 || j >= H) return false;
  const auto di = static_cast<unsigned long long>(i >= cx ? i - cx : cx - i);
  const auto dj = static_cast<unsigned long long>(j >= cy ? j - cy : cy - j);
  const float dist = sqrtf(static_cast<float>(di * di + dj * dj));
  if (dist > radius) return false;
  w = tarnu::grid::splat_weight(dist, radius);
  return true;
}

// dye = min(dye + w * colour, 1) with the cone weight w of cells within radius of (cx, cy).
__global__ void k_splat_density(float* __restrict__ dye_r, float* __restrict__ dye_g,
                                float* __restrict__ dye_b, int cx, int cy, float red, float green,
                                float blue, float radius, int R, int W, int H) {
  const long long i = static_cast<long long>(blockIdx.x * blockDim.x + threadIdx.x) + cx - R;
  const long long j = static_cast<long long>(blockIdx.y * blockDim.y + threadIdx.y) + cy - R;
  float w;
  if (!splat_cell(i, j, cx, cy, radius, W, H, w)) return;
  const int k = cell(static_cast<int>(i), static_cast<int>(j), W);
  dye_r[k] = cap_dye(fmaf(w, red, dye_r[k]));
  dye_g[k] = cap_dye(fmaf(w, green, dye_g[k]));
  dye_b[k] = cap_dye(fmaf(w, blue, dye_b[k]));
}

// (u, v) += w * (vx, vy) with the cone weight w of cells within radius of (cx, cy).
__global__ void k_splat_velocity(float* __restrict__ u, float* __restrict__ v, int cx, int cy,
                                 float vx, float vy, float radius, int R, int W, int H) {
  const long long i = static_cast<long long>(blockIdx.x * blockDim.x + threadIdx.x) + cx - R;
  const long long j = static_cast<long long>(blockIdx.y * blockDim.y + threadIdx.y) + cy - R;
  float w;
  if (!splat_cell(i, j, cx, cy, radius, W, H, w)) return;
  const int k = cell(static_cast<int>(i), static_cast<int>(j), W);
  u[k] = fmaf(w, vx, u[k]);
  v[k] = fmaf(w, vy, v[k]);
}

// dye = min(dye + layer dye, 1); (u, v) += scale * (direction turned by theta = (c, s)).
__global__ void k_apply_layer(float* __restrict__ dye_r, float* __restrict__ dye_g,
                              float* __restrict__ dye_b, float* __restrict__ u,
                              float* __restrict__ v, const float* __restrict__ dyeRed,
                              const float* __restrict__ dyeGreen, const float* __restrict__ dyeBlue,
                              const float* __restrict__ dirX, const float* __restrict__ dirY,
                              float scale, float c, float s, int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k >= n) return;
  dye_r[k] = tarnu::grid::add_capped(dye_r[k], __ldg(&dyeRed[k]));
  dye_g[k] = tarnu::grid::add_capped(dye_g[k], __ldg(&dyeGreen[k]));
  dye_b[k] = tarnu::grid::add_capped(dye_b[k], __ldg(&dyeBlue[k]));
  const float dx = __ldg(&dirX[k]);
  const float dy = __ldg(&dirY[k]);
  u[k] = fmaf(dx * c - dy * s, scale, u[k]);
  v[k] = fmaf(fmaf(dx, s, dy * c), scale, v[k]);
}

// (u, v) += static + turbulence A * c + turbulence B * s.
__global__ void k_apply_force_field(
    float* __restrict__ u, float* __restrict__ v, const float* __restrict__ staticX,
    const float* __restrict__ staticY, const float* __restrict__ turbulenceAX,
    const float* __restrict__ turbulenceAY, const float* __restrict__ turbulenceBX,
    const float* __restrict__ turbulenceBY, float c, float s, int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k >= n) return;
  u[k] =
      u[k] + fmaf(__ldg(&turbulenceBX[k]), s, fmaf(__ldg(&turbulenceAX[k]), c, __ldg(&staticX[k])));
  v[k] =
      v[k] + fmaf(__ldg(&turbulenceBY[k]), s, fmaf(__ldg(&turbulenceAY[k]), c, __ldg(&staticY[k])));
}

}  // extern "C"
