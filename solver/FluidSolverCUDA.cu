// The CUDA solver: the fourteen device kernels of its sub-steps and CudaFluidSolver, which keeps
// the whole grid in device memory, queues every operation on its own stream and replays one
// step as a CUDA graph. Built by nvcc into the module, and by g++ against the CPU emulation of
// the runtime for the tests (FluidSolverCUDAEmu.cpp).
//
// Device code is compiled with fast math: every '/' and sqrtf below is the approximate form,
// denormals are flushed and multiply-add pairs may fuse. The fmaf calls fix the fused forms
// that the kernels must use whatever the compiler does.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "model/FloatMath.h"
#include "platform/cuda/cuda_compat.h"
#include "solver/AttachRules.h"
#include "solver/FluidSolverCUDA.h"
#include "solver/GridRules.h"
#include "solver/HostRules.h"
#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu {
namespace {

// Launch shapes: 32 x 8 tiles for the stencils, 256-thread rows for cell-wise kernels.
constexpr int kTileX = 32;
constexpr int kTileY = 8;
constexpr int kRowBlock = 256;

__device__ __forceinline__ int cell(int i, int j, int W) { return i + W * j; }

// Ring rows x(t, 0) = sr * x(t, 1), x(t, H-1) = sr * x(t, H-2); side columns likewise with sc.
__global__ void k_set_bnd_edges(float* __restrict__ x, int b, int W, int H) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const auto at = [x, W](int i, int j) -> float& { return x[cell(i, j, W)]; };
  if (t >= 1 && t <= W - 2) grid::bound_ring_column(at, grid::bound_sign_rows(b), t, H);
  if (t >= 1 && t <= H - 2) grid::bound_ring_row(at, grid::bound_sign_columns(b), t, W);
}

// Each corner = the mean of its two ring neighbours.
__global__ void k_set_bnd_corners(float* __restrict__ x, int W, int H) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  grid::bound_corners([x, W](int i, int j) -> float& { return x[cell(i, j, W)]; }, W, H);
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
  const float sc = grid::bound_sign_columns(b);
  const float sr = grid::bound_sign_rows(b);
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
  const float px = grid::advect_clamp(static_cast<float>(i) - sx * __ldg(&u[k]), W);
  const float py = grid::advect_clamp(static_cast<float>(j) - sy * __ldg(&v[k]), H);
  const grid::AxisWeights s = grid::axis_weights(px);
  const grid::AxisWeights t = grid::axis_weights(py);
  const float q00 = __ldg(&d0[grid::clamped_cell(s.i0, t.i0, W, H)]);
  const float q01 = __ldg(&d0[grid::clamped_cell(s.i0, t.i0 + 1, W, H)]);
  const float q10 = __ldg(&d0[grid::clamped_cell(s.i0 + 1, t.i0, W, H)]);
  const float q11 = __ldg(&d0[grid::clamped_cell(s.i0 + 1, t.i0 + 1, W, H)]);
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
  const float len = sqrtf(fmaf(gx, gx, gy * gy)) + grid::kVorticityLengthBias;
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
  const float m = grid::buoyancy_mass(__ldg(&dye_r[k]), __ldg(&dye_g[k]), __ldg(&dye_b[k]));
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
__device__ __forceinline__ float cap_dye(float s) { return grid::kDyeCap < s ? grid::kDyeCap : s; }

// Whether cell (i, j) lies in the grid and within radius of (cx, cy), and then its cone weight.
// Positions are 64-bit so that a centre far outside the grid cannot overflow them.
__device__ __forceinline__ bool splat_cell(long long i, long long j, int cx, int cy, float radius,
                                           int W, int H, float& w) {
  if (i < 0 || i >= W || j < 0 || j >= H) return false;
  const auto di = static_cast<unsigned long long>(i >= cx ? i - cx : cx - i);
  const auto dj = static_cast<unsigned long long>(j >= cy ? j - cy : cy - j);
  const float dist = sqrtf(static_cast<float>(di * di + dj * dj));
  if (dist > radius) return false;
  w = grid::splat_weight(dist, radius);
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
  dye_r[k] = grid::add_capped(dye_r[k], __ldg(&dyeRed[k]));
  dye_g[k] = grid::add_capped(dye_g[k], __ldg(&dyeGreen[k]));
  dye_b[k] = grid::add_capped(dye_b[k], __ldg(&dyeBlue[k]));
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

// The seven arguments of step, compared byte for byte: a step with other bits (even -0.0 for
// 0.0) records a new graph.
struct StepParams {
  float dt;
  float viscosity;
  float diffusion;
  float dissipation;
  float vorticity;
  float gravity_x;
  float gravity_y;
};
static_assert(sizeof(StepParams) == 7 * sizeof(float), "StepParams must have no padding");

// The 23 device arrays, in the order they are carved from the one device block.
enum DeviceArray : int {
  kU,
  kV,
  kUPrev,
  kVPrev,
  kDyeR,
  kDyeG,
  kDyeB,
  kDyeRPrev,
  kDyeGPrev,
  kDyeBPrev,
  kCurl,
  kScratch,
  kLayerRed,
  kLayerGreen,
  kLayerBlue,
  kLayerDirX,
  kLayerDirY,
  kForceStaticX,
  kForceStaticY,
  kForceTurbulenceAX,
  kForceTurbulenceAY,
  kForceTurbulenceBX,
  kForceTurbulenceBY,
  kDeviceArrayCount
};

// The arrays a later step reads: velocity, dye, their previous values, curl and the scratch.
constexpr int kStateArrayCount = kScratch + 1;

constexpr std::size_t kArrayAlignment = 512;

dim3 interior_grid(int columns, int rows) {
  return dim3(static_cast<unsigned>((columns + kTileX - 1) / kTileX),
              static_cast<unsigned>((rows + kTileY - 1) / kTileY));
}

dim3 row_grid(int count) {
  return dim3(static_cast<unsigned>((count + kRowBlock - 1) / kRowBlock));
}

// R = ceil(radius) for a positive radius. Beyond 2^24 cells the launch grid exceeds what a
// device accepts, the launch fails and so does the solver; the cap only keeps the arithmetic
// defined on the way there.
int splat_reach(float radius) {
  return static_cast<int>(std::ceil(std::fmin(radius, 16777216.0f)));
}

// Covers at least (2R + 1) x (2R + 1) cells around the splat centre.
dim3 splat_grid(int R) {
  return dim3(static_cast<unsigned>((2 * R + kTileX) / kTileX),
              static_cast<unsigned>((2 * R + kTileY) / kTileY));
}

class CudaFluidSolver final : public ISolver {
 public:
  CudaFluidSolver() = default;

  ~CudaFluidSolver() override {
    if (graph_exec != nullptr) cudaGraphExecDestroy(graph_exec);
    if (stream != nullptr) cudaStreamDestroy(stream);
    if (device_block != nullptr) cudaFree(device_block);
  }

  bool init(int width, int height) {
    if (width < 8 || height < 8) return false;
    if (static_cast<int64_t>(width) * height > INT32_MAX) return false;
    W = width;
    H = height;
    N = W * H;
    pitch = (static_cast<std::size_t>(N) * sizeof(float) + kArrayAlignment - 1) / kArrayAlignment *
            kArrayAlignment;
    const std::size_t block_bytes = kDeviceArrayCount * pitch;
    if (cudaMalloc(&device_block, block_bytes) != cudaSuccess) {
      device_block = nullptr;
      return false;
    }
    if (cudaMemset(device_block, 0, block_bytes) != cudaSuccess) return false;
    if (cudaStreamCreate(&stream) != cudaSuccess) {
      stream = nullptr;
      return false;
    }
    for (int k = 0; k < kDeviceArrayCount; ++k)
      arrays[k] = reinterpret_cast<float*>(static_cast<char*>(device_block) + k * pitch);
    for (auto& host : host_dye) {
      host.reset(new (std::nothrow) float[static_cast<std::size_t>(N)]());
      if (!host) return false;
    }
    cudaGetLastError();
    // A device without usable code in the module, or a broken driver, fails here rather than
    // in the middle of a run.
    TARNU_LAUNCH(k_fade, row_grid(N), dim3(kRowBlock), stream, arrays[kDyeR], arrays[kDyeG],
                 arrays[kDyeB], 1.0f, N);
    if (cudaStreamSynchronize(stream) != cudaSuccess) {
      cudaGetLastError();
      return false;
    }
    if (cudaGetLastError() != cudaSuccess) return false;
    ok = true;
    return true;
  }

  void resize(int width, int height) override {
    if (width != W || height != H) ok = false;
  }

  void reset() override {
    if (!ok) return;
    if (cudaMemsetAsync(device_block, 0, kDeviceArrayCount * pitch, stream) != cudaSuccess)
      fail_now();
  }

  void step(float dt, float viscosity, float diffusion, float dissipation, float vorticity,
            float gravity_x, float gravity_y) override {
    if (!ok) return;
    const StepParams key{dt, viscosity, diffusion, dissipation, vorticity, gravity_x, gravity_y};
    if (!graph_valid || std::memcmp(&key, &cached_key, sizeof key) != 0) {
      graph_valid = false;
      if (graph_exec != nullptr) {
        cudaGraphExecDestroy(graph_exec);
        graph_exec = nullptr;
      }
      if (!capture_step(key)) return;
    }
    if (cudaGraphLaunch(graph_exec, stream) != cudaSuccess) fail_now();
  }

  void splat_density(int x, int y, float red, float green, float blue, float radius) override {
    if (!ok || !(radius > 0.0f)) return;
    const int R = splat_reach(radius);
    TARNU_LAUNCH(k_splat_density, splat_grid(R), dim3(kTileX, kTileY), stream, arrays[kDyeR],
                 arrays[kDyeG], arrays[kDyeB], x, y, red, green, blue, radius, R, W, H);
  }

  void splat_velocity(int x, int y, float vx, float vy, float radius) override {
    if (!ok || !(radius > 0.0f)) return;
    const int R = splat_reach(radius);
    TARNU_LAUNCH(k_splat_velocity, splat_grid(R), dim3(kTileX, kTileY), stream, arrays[kU],
                 arrays[kV], x, y, vx, vy, radius, R, W, H);
  }

  void splat_line(float x0, float y0, float x1, float y1, float radius, float red, float green,
                  float blue, float vx, float vy) override {
    // Every stamp would do nothing: skip the walk, whose spacing would be the 0.001 floor.
    if (!ok || !(radius > 0.0f)) return;
    const bool push = grid::line_moves(vx, vy);
    grid::for_each_line_stamp(x0, y0, x1, y1, radius, 0.001f, [&](int px, int py) {
      splat_density(px, py, red, green, blue, radius);
      if (push) splat_velocity(px, py, vx, vy, radius);
    });
  }

  void set_layer_source(const EmitterSource* source) override {
    layer_attached = false;
    if (!ok || !accepts_layer_source(source, W, H)) return;
    const std::vector<float>* in[] = {&source->dyeRed, &source->dyeGreen, &source->dyeBlue,
                                      &source->dirX, &source->dirY};
    for (int a = 0; a < 5; ++a)
      if (!upload(kLayerRed + a, *in[a])) return;
    if (!wait()) return;
    layer_scale = source->velocityScale;
    layer_attached = true;
  }

  void apply_layer(float phase) override {
    if (!ok || !layer_attached) return;
    const float theta = 3.0f * phase;
    TARNU_LAUNCH(k_apply_layer, row_grid(N), dim3(kRowBlock), stream, arrays[kDyeR], arrays[kDyeG],
                 arrays[kDyeB], arrays[kU], arrays[kV], arrays[kLayerRed], arrays[kLayerGreen],
                 arrays[kLayerBlue], arrays[kLayerDirX], arrays[kLayerDirY], layer_scale,
                 fmath::cos(theta), fmath::sin(theta), N);
  }

  void set_force_field(const ForceField* field) override {
    force_attached = false;
    if (!ok || !accepts_force_field(field, W, H)) return;
    const std::vector<float>* in[] = {&field->staticX,      &field->staticY,
                                      &field->turbulenceAX, &field->turbulenceAY,
                                      &field->turbulenceBX, &field->turbulenceBY};
    for (int a = 0; a < 6; ++a)
      if (!upload(kForceStaticX + a, *in[a])) return;
    if (!wait()) return;
    force_attached = true;
  }

  void apply_force_field(float phase) override {
    if (!ok || !force_attached) return;
    TARNU_LAUNCH(k_apply_force_field, row_grid(N), dim3(kRowBlock), stream, arrays[kU], arrays[kV],
                 arrays[kForceStaticX], arrays[kForceStaticY], arrays[kForceTurbulenceAX],
                 arrays[kForceTurbulenceAY], arrays[kForceTurbulenceBX], arrays[kForceTurbulenceBY],
                 fmath::cos(phase), fmath::sin(phase), N);
  }

  void sync_density() override {
    if (!ok) return;
    for (int c = 0; c < 3; ++c) {
      if (cudaMemcpyAsync(host_dye[c].get(), arrays[kDyeR + c], bytes(), cudaMemcpyDeviceToHost,
                          stream) != cudaSuccess) {
        fail_now();
        return;
      }
    }
    if (!wait()) return;
    // Launch errors are not tested at the launch; whatever is pending surfaces here.
    if (cudaGetLastError() != cudaSuccess) ok = false;
  }

  void density_at(float x, float y, float& red, float& green, float& blue) const override {
    const float* const dye[3] = {host_dye[0].get(), host_dye[1].get(), host_dye[2].get()};
    grid::sample_dye(dye, W, H, x, y, red, green, blue);
  }

  const float* density_channel(int channel) const override {
    return host_dye[channel == 1 ? 1 : (channel == 2 ? 2 : 0)].get();
  }

  bool failed() const override { return !ok; }

  const char* backend_name() const override { return "CUDA"; }

  // The state is the first kStateArrayCount arrays of the device block, contiguous at the
  // block's pitch; the attached source and force field are not part of it.
  std::size_t state_size() const override {
    return ok ? kStateArrayCount * static_cast<std::size_t>(N) : 0;
  }

  bool save_state(float* out) override {
    if (!ok) return false;
    for (int a = 0; a < kStateArrayCount; ++a) {
      if (cudaMemcpyAsync(out + static_cast<std::size_t>(a) * N, arrays[a], bytes(),
                          cudaMemcpyDeviceToHost, stream) != cudaSuccess) {
        fail_now();
        return false;
      }
    }
    if (!wait()) return false;
    // A launch that failed earlier in the run surfaces here: such a state is not kept.
    if (cudaGetLastError() != cudaSuccess) ok = false;
    return ok;
  }

  bool load_state(const float* in) override {
    if (!ok) return false;
    for (int a = 0; a < kStateArrayCount; ++a) {
      if (cudaMemcpyAsync(arrays[a], in + static_cast<std::size_t>(a) * N, bytes(),
                          cudaMemcpyHostToDevice, stream) != cudaSuccess) {
        fail_now();
        return false;
      }
    }
    return wait();
  }

 private:
  std::size_t bytes() const { return static_cast<std::size_t>(N) * sizeof(float); }

  void fail_now() {
    ok = false;
    cudaGetLastError();
  }

  bool upload(int array, const std::vector<float>& values) {
    if (cudaMemcpyAsync(arrays[array], values.data(), bytes(), cudaMemcpyHostToDevice, stream) !=
        cudaSuccess) {
      fail_now();
      return false;
    }
    return true;
  }

  bool wait() {
    if (cudaStreamSynchronize(stream) != cudaSuccess) {
      fail_now();
      return false;
    }
    return true;
  }

  // Records the step body into graph_exec. Returns false when no graph came of it; the body
  // has then run directly on the stream (unless the solver failed meanwhile).
  bool capture_step(const StepParams& key) {
    cudaGraph_t graph = nullptr;
    if (cudaStreamBeginCapture(stream, cudaStreamCaptureModeThreadLocal) == cudaSuccess) {
      step_body(key);
      if (cudaStreamEndCapture(stream, &graph) != cudaSuccess) graph = nullptr;
    }
    if (!ok) {
      if (graph != nullptr) cudaGraphDestroy(graph);
      return false;
    }
    if (graph == nullptr) {
      cudaGetLastError();
      step_body(key);
      return false;
    }
    const cudaError_t e = cudaGraphInstantiate(&graph_exec, graph, 0);
    cudaGraphDestroy(graph);
    if (e != cudaSuccess) {
      cudaGetLastError();
      graph_exec = nullptr;
      step_body(key);
      return false;
    }
    cached_key = key;
    graph_valid = true;
    return true;
  }

  // The sub-steps of one step, in the CPU solver's order.
  void step_body(const StepParams& p) {
    // A NaN gravity counts as non-zero.
    if (p.gravity_x != 0.0f || p.gravity_y != 0.0f) add_buoyancy(p);
    diffuse_velocity(p);
    advect_velocity(p.dt);
    gpu_project(arrays[kU], arrays[kV], arrays[kUPrev], arrays[kVPrev]);
    confine_vorticity(p.vorticity);
    diffuse_dye(p);
    advect_dye(p.dt);
    fade(p);
  }

  void add_buoyancy(const StepParams& p) {
    TARNU_LAUNCH(k_add_gravity, row_grid(N), dim3(kRowBlock), stream, arrays[kU], arrays[kV],
                 arrays[kDyeR], arrays[kDyeG], arrays[kDyeB], p.gravity_x, p.gravity_y, p.dt, N);
  }

  // u_prev, v_prev = the velocity after implicit viscous diffusion, made divergence-free; a copy
  // of it at or below the threshold.
  void diffuse_velocity(const StepParams& p) {
    float* const u = arrays[kU];
    float* const v = arrays[kV];
    float* const u_prev = arrays[kUPrev];
    float* const v_prev = arrays[kVPrev];
    if (!(p.viscosity > grid::kViscosityThreshold)) {
      copy_array(u_prev, u);
      copy_array(v_prev, v);
      return;
    }
    const float a = grid::diffusion_coefficient(W, H, p.dt, p.viscosity);
    const float c = grid::diffusion_centre(a);
    gpu_lin_solve(grid::kBoundVelocityX, u_prev, u, a, c, grid::kGpuDiffusionSweeps);
    gpu_lin_solve(grid::kBoundVelocityY, v_prev, v, a, c, grid::kGpuDiffusionSweeps);
    gpu_project(u_prev, v_prev, u, v);
  }

  // u, v = u_prev, v_prev carried along themselves.
  void advect_velocity(float dt) {
    float* const u_prev = arrays[kUPrev];
    float* const v_prev = arrays[kVPrev];
    gpu_advect(grid::kBoundVelocityX, arrays[kU], u_prev, u_prev, v_prev, dt);
    gpu_advect(grid::kBoundVelocityY, arrays[kV], v_prev, u_prev, v_prev, dt);
  }

  void confine_vorticity(float eps) {
    if (!ok || !(eps > grid::kVorticityThreshold)) return;
    TARNU_LAUNCH(k_curl, interior_grid(W - 2, H - 2), dim3(kTileX, kTileY), stream, arrays[kCurl],
                 arrays[kU], arrays[kV], W, H);
    TARNU_LAUNCH(k_vort_confine, interior_grid(W - 4, H - 4), dim3(kTileX, kTileY), stream,
                 arrays[kU], arrays[kV], arrays[kCurl], eps, W, H);
  }

  // dye_prev = the dye after implicit diffusion; a copy of it at or below the threshold.
  void diffuse_dye(const StepParams& p) {
    if (!(p.diffusion > grid::kDiffusionThreshold)) {
      for (int ch = 0; ch < 3; ++ch) copy_array(arrays[kDyeRPrev + ch], arrays[kDyeR + ch]);
      return;
    }
    const float a = grid::diffusion_coefficient(W, H, p.dt, p.diffusion);
    const float c = grid::diffusion_centre(a);
    for (int ch = 0; ch < 3; ++ch)
      gpu_lin_solve(grid::kBoundScalar, arrays[kDyeRPrev + ch], arrays[kDyeR + ch], a, c,
                    grid::kGpuDiffusionSweeps);
  }

  // dye = dye_prev carried along (u, v).
  void advect_dye(float dt) {
    for (int ch = 0; ch < 3; ++ch)
      gpu_advect(grid::kBoundScalar, arrays[kDyeR + ch], arrays[kDyeRPrev + ch], arrays[kU],
                 arrays[kV], dt);
  }

  void fade(const StepParams& p) {
    const float f = grid::fade_factor(p.dt, p.dissipation);
    if (ok && f < 1.0f) {
      TARNU_LAUNCH(k_fade, row_grid(N), dim3(kRowBlock), stream, arrays[kDyeR], arrays[kDyeG],
                   arrays[kDyeB], f, N);
    }
  }

  void gpu_set_bnd(int b, float* x) {
    if (!ok) return;
    const int span = W > H ? W : H;
    TARNU_LAUNCH(k_set_bnd_edges, row_grid(span), dim3(kRowBlock), stream, x, b, W, H);
    TARNU_LAUNCH(k_set_bnd_corners, dim3(1), dim3(1), stream, x, W, H);
  }

  void gpu_lin_solve(int b, float* x, const float* x0, float a, float c, int sweeps) {
    if (!ok) return;
    const float inv = 1.0f / c;
    float* out = arrays[kScratch];
    float* in = x;
    for (int s = 0; s < sweeps; ++s) {
      TARNU_LAUNCH(k_jacobi, interior_grid(W - 2, H - 2), dim3(kTileX, kTileY), stream, out, in, x0,
                   a, inv, b, W, H);
      float* const t = out;
      out = in;
      in = t;
    }
    gpu_set_bnd(b, x);
  }

  void gpu_advect(int b, float* d, const float* d0, const float* uu, const float* vv, float dt) {
    if (!ok) return;
    const float sx = static_cast<float>(W - 2) * dt;
    const float sy = static_cast<float>(H - 2) * dt;
    TARNU_LAUNCH(k_advect, interior_grid(W - 2, H - 2), dim3(kTileX, kTileY), stream, d, d0, uu, vv,
                 sx, sy, W, H);
    gpu_set_bnd(b, d);
  }

  void gpu_project(float* u, float* v, float* p, float* div) {
    if (!ok) return;
    TARNU_LAUNCH(k_divergence, interior_grid(W - 2, H - 2), dim3(kTileX, kTileY), stream, div, p, u,
                 v, W, H);
    gpu_set_bnd(grid::kBoundScalar, div);
    gpu_set_bnd(grid::kBoundScalar, p);
    gpu_lin_solve(grid::kBoundScalar, p, div, 1.0f, 4.0f, grid::kGpuPressureSweeps);
    if (!ok) return;
    TARNU_LAUNCH(k_subtract_gradient, interior_grid(W - 2, H - 2), dim3(kTileX, kTileY), stream, u,
                 v, p, W, H);
    gpu_set_bnd(grid::kBoundVelocityX, u);
    gpu_set_bnd(grid::kBoundVelocityY, v);
  }

  void copy_array(float* dst, const float* src) {
    if (!ok) return;
    if (cudaMemcpyAsync(dst, src, bytes(), cudaMemcpyDeviceToDevice, stream) != cudaSuccess)
      fail_now();
  }

  bool ok = false;
  cudaStream_t stream = nullptr;
  void* device_block = nullptr;
  std::size_t pitch = 0;
  bool layer_attached = false;
  cudaGraphExec_t graph_exec = nullptr;
  StepParams cached_key{};
  bool graph_valid = false;
  float* arrays[kDeviceArrayCount] = {};
  float layer_scale = 0.0f;
  bool force_attached = false;
  std::unique_ptr<float[]> host_dye[3];
};

}  // namespace

std::unique_ptr<ISolver> make_cuda_solver(int width, int height) {
  std::unique_ptr<CudaFluidSolver> solver(new (std::nothrow) CudaFluidSolver);
  if (!solver || !solver->init(width, height)) return nullptr;
  return solver;
}

}  // namespace tarnu
