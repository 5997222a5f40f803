// CudaFluidSolver: the GPU implementation of ISolver. It keeps the whole grid in device memory,
// queues every operation on its own stream and replays one step as a graph recorded by stream
// capture. It reaches the device only through the driver functions resolved at run time
// (CudaDriver.h) and launches the kernels of FluidSolverCUDA.cu by the handles found in the
// embedded image, so this file is built by the ordinary C++ compiler on every system.
//
// The driver has no per-thread "last error" as the runtime has: a launch reports its error at
// once. The solver keeps that error as pending and tests it where it would have asked the
// runtime for its last error (after the warm-up, at sync_density, when saving a state), so a
// failed launch surfaces at the same points as before.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "model/FloatMath.h"
#include "solver/AttachRules.h"
#include "solver/ComputeDevice.h"
#include "solver/CudaDriver.h"
#include "solver/CudaLaunchShapes.h"
#include "solver/FluidSolverCUDA.h"
#include "solver/GridRules.h"
#include "solver/HostRules.h"
#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu {
namespace {

using cuda::Kernel;
using cuda::LaunchShape;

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

class CudaFluidSolver final : public ISolver {
 public:
  explicit CudaFluidSolver(const cuda::Session& s) : session(s), api(*s.api) {}

  ~CudaFluidSolver() override {
    if (graph_exec == nullptr && stream == nullptr && device_block == 0) return;
    const cuda::ContextScope scope(session);
    if (!scope.ok()) return;
    if (graph_exec != nullptr) api.graph_exec_destroy(graph_exec);
    if (stream != nullptr) api.stream_destroy(stream);
    if (device_block != 0) api.mem_free(device_block);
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
    const cuda::ContextScope scope(session);
    if (!scope.ok()) return false;
    if (api.mem_alloc(&device_block, block_bytes) != CUDA_SUCCESS) {
      device_block = 0;
      return false;
    }
    if (api.memset_d8(device_block, 0, block_bytes) != CUDA_SUCCESS) return false;
    if (api.stream_create(&stream, CU_STREAM_DEFAULT) != CUDA_SUCCESS) {
      stream = nullptr;
      return false;
    }
    for (int k = 0; k < kDeviceArrayCount; ++k) arrays[k] = device_block + k * pitch;
    for (auto& host : host_dye) {
      host.reset(new (std::nothrow) float[static_cast<std::size_t>(N)]());
      if (!host) return false;
    }
    pending = CUDA_SUCCESS;
    // A device without usable code in the module, or a broken driver, fails here rather than
    // in the middle of a run.
    launch(cuda::k_fade, cuda::row_grid(N), cuda::kRowBlockShape, arrays[kDyeR], arrays[kDyeG],
           arrays[kDyeB], 1.0f, N);
    if (api.stream_synchronize(stream) != CUDA_SUCCESS) return false;
    if (take_pending() != CUDA_SUCCESS) return false;
    ok = true;
    return true;
  }

  void resize(int width, int height) override {
    if (width != W || height != H) ok = false;
  }

  void reset() override {
    const Scope scope(*this);
    if (!scope) return;
    if (api.memset_d8_async(device_block, 0, kDeviceArrayCount * pitch, stream) != CUDA_SUCCESS)
      fail_now();
  }

  void step(float dt, float viscosity, float diffusion, float dissipation, float vorticity,
            float gravity_x, float gravity_y) override {
    const Scope scope(*this);
    if (!scope) return;
    const StepParams key{dt, viscosity, diffusion, dissipation, vorticity, gravity_x, gravity_y};
    if (!graph_valid || std::memcmp(&key, &cached_key, sizeof key) != 0) {
      graph_valid = false;
      if (graph_exec != nullptr) {
        api.graph_exec_destroy(graph_exec);
        graph_exec = nullptr;
      }
      if (!capture_step(key)) return;
    }
    if (api.graph_launch(graph_exec, stream) != CUDA_SUCCESS) fail_now();
  }

  void splat_density(int x, int y, float red, float green, float blue, float radius) override {
    if (!ok || !(radius > 0.0f)) return;
    const Scope scope(*this);
    if (!scope) return;
    const int R = cuda::splat_reach(radius);
    launch(cuda::k_splat_density, cuda::splat_grid(R), cuda::kTileBlock, arrays[kDyeR],
           arrays[kDyeG], arrays[kDyeB], x, y, red, green, blue, radius, R, W, H);
  }

  void splat_velocity(int x, int y, float vx, float vy, float radius) override {
    if (!ok || !(radius > 0.0f)) return;
    const Scope scope(*this);
    if (!scope) return;
    const int R = cuda::splat_reach(radius);
    launch(cuda::k_splat_velocity, cuda::splat_grid(R), cuda::kTileBlock, arrays[kU], arrays[kV], x,
           y, vx, vy, radius, R, W, H);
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
    const Scope scope(*this);
    if (!scope) return;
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
    const Scope scope(*this);
    if (!scope) return;
    const float theta = 3.0f * phase;
    launch(cuda::k_apply_layer, cuda::row_grid(N), cuda::kRowBlockShape, arrays[kDyeR],
           arrays[kDyeG], arrays[kDyeB], arrays[kU], arrays[kV], arrays[kLayerRed],
           arrays[kLayerGreen], arrays[kLayerBlue], arrays[kLayerDirX], arrays[kLayerDirY],
           layer_scale, fmath::cos(theta), fmath::sin(theta), N);
  }

  void set_force_field(const ForceField* field) override {
    force_attached = false;
    if (!ok || !accepts_force_field(field, W, H)) return;
    const Scope scope(*this);
    if (!scope) return;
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
    const Scope scope(*this);
    if (!scope) return;
    launch(cuda::k_apply_force_field, cuda::row_grid(N), cuda::kRowBlockShape, arrays[kU],
           arrays[kV], arrays[kForceStaticX], arrays[kForceStaticY], arrays[kForceTurbulenceAX],
           arrays[kForceTurbulenceAY], arrays[kForceTurbulenceBX], arrays[kForceTurbulenceBY],
           fmath::cos(phase), fmath::sin(phase), N);
  }

  void sync_density() override {
    const Scope scope(*this);
    if (!scope) return;
    for (int c = 0; c < 3; ++c) {
      if (api.memcpy_dtoh_async(host_dye[c].get(), arrays[kDyeR + c], bytes(), stream) !=
          CUDA_SUCCESS) {
        fail_now();
        return;
      }
    }
    if (!wait()) return;
    // Launch errors are not tested at the launch; whatever is pending surfaces here.
    if (take_pending() != CUDA_SUCCESS) ok = false;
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
    const Scope scope(*this);
    if (!scope) return false;
    for (int a = 0; a < kStateArrayCount; ++a) {
      if (api.memcpy_dtoh_async(out + static_cast<std::size_t>(a) * N, arrays[a], bytes(),
                                stream) != CUDA_SUCCESS) {
        fail_now();
        return false;
      }
    }
    if (!wait()) return false;
    // A launch that failed earlier in the run surfaces here: such a state is not kept.
    if (take_pending() != CUDA_SUCCESS) ok = false;
    return ok;
  }

  bool load_state(const float* in) override {
    const Scope scope(*this);
    if (!scope) return false;
    for (int a = 0; a < kStateArrayCount; ++a) {
      if (api.memcpy_htod_async(arrays[a], in + static_cast<std::size_t>(a) * N, bytes(), stream) !=
          CUDA_SUCCESS) {
        fail_now();
        return false;
      }
    }
    return wait();
  }

 private:
  std::size_t bytes() const { return static_cast<std::size_t>(N) * sizeof(float); }

  // The solver's context, current on the calling thread while an operation of a healthy solver
  // runs; a context that cannot be made current fails the solver.
  class Scope {
   public:
    explicit Scope(CudaFluidSolver& s) : solver(s) {
      if (!s.ok) return;
      context.emplace(s.session);
      if (!context->ok()) s.fail_now();
    }
    explicit operator bool() const { return solver.ok; }

   private:
    CudaFluidSolver& solver;
    std::optional<cuda::ContextScope> context;
  };

  // A failed launch is not tested where it is issued; it waits here until the next check.
  template <class... A>
  void launch(Kernel kernel, LaunchShape grid, LaunchShape block, A... args) {
    static_assert(((std::is_same_v<A, CUdeviceptr> || std::is_same_v<A, int> ||
                    std::is_same_v<A, float>)&&...),
                  "kernel arguments are device arrays, 32-bit ints and floats");
    void* params[] = {&args...};
    const CUresult e = api.launch_kernel(session.kernels[kernel], grid.x, grid.y, 1, block.x,
                                         block.y, 1, 0, stream, params, nullptr);
    if (e != CUDA_SUCCESS && pending == CUDA_SUCCESS) pending = e;
  }

  CUresult take_pending() {
    const CUresult e = pending;
    pending = CUDA_SUCCESS;
    return e;
  }

  void fail_now() {
    ok = false;
    pending = CUDA_SUCCESS;
  }

  bool upload(int array, const std::vector<float>& values) {
    if (api.memcpy_htod_async(arrays[array], values.data(), bytes(), stream) != CUDA_SUCCESS) {
      fail_now();
      return false;
    }
    return true;
  }

  bool wait() {
    if (api.stream_synchronize(stream) != CUDA_SUCCESS) {
      fail_now();
      return false;
    }
    return true;
  }

  // Records the step body into graph_exec. Returns false when no graph came of it; the body
  // has then run directly on the stream (unless the solver failed meanwhile).
  bool capture_step(const StepParams& key) {
    CUgraph graph = nullptr;
    if (api.stream_begin_capture(stream, CU_STREAM_CAPTURE_MODE_THREAD_LOCAL) == CUDA_SUCCESS) {
      step_body(key);
      if (api.stream_end_capture(stream, &graph) != CUDA_SUCCESS) graph = nullptr;
    }
    if (!ok) {
      if (graph != nullptr) api.graph_destroy(graph);
      return false;
    }
    if (graph == nullptr) {
      pending = CUDA_SUCCESS;
      step_body(key);
      return false;
    }
    const CUresult e = api.graph_instantiate(&graph_exec, graph, 0);
    api.graph_destroy(graph);
    if (e != CUDA_SUCCESS) {
      pending = CUDA_SUCCESS;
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
    launch(cuda::k_add_gravity, cuda::row_grid(N), cuda::kRowBlockShape, arrays[kU], arrays[kV],
           arrays[kDyeR], arrays[kDyeG], arrays[kDyeB], p.gravity_x, p.gravity_y, p.dt, N);
  }

  // u_prev, v_prev = the velocity after implicit viscous diffusion, made divergence-free; a copy
  // of it at or below the threshold.
  void diffuse_velocity(const StepParams& p) {
    const CUdeviceptr u = arrays[kU];
    const CUdeviceptr v = arrays[kV];
    const CUdeviceptr u_prev = arrays[kUPrev];
    const CUdeviceptr v_prev = arrays[kVPrev];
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
    const CUdeviceptr u_prev = arrays[kUPrev];
    const CUdeviceptr v_prev = arrays[kVPrev];
    gpu_advect(grid::kBoundVelocityX, arrays[kU], u_prev, u_prev, v_prev, dt);
    gpu_advect(grid::kBoundVelocityY, arrays[kV], v_prev, u_prev, v_prev, dt);
  }

  void confine_vorticity(float eps) {
    if (!ok || !(eps > grid::kVorticityThreshold)) return;
    launch(cuda::k_curl, cuda::interior_grid(W - 2, H - 2), cuda::kTileBlock, arrays[kCurl],
           arrays[kU], arrays[kV], W, H);
    launch(cuda::k_vort_confine, cuda::interior_grid(W - 4, H - 4), cuda::kTileBlock, arrays[kU],
           arrays[kV], arrays[kCurl], eps, W, H);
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
      launch(cuda::k_fade, cuda::row_grid(N), cuda::kRowBlockShape, arrays[kDyeR], arrays[kDyeG],
             arrays[kDyeB], f, N);
    }
  }

  void gpu_set_bnd(int b, CUdeviceptr x) {
    if (!ok) return;
    const int span = W > H ? W : H;
    launch(cuda::k_set_bnd_edges, cuda::row_grid(span), cuda::kRowBlockShape, x, b, W, H);
    launch(cuda::k_set_bnd_corners, LaunchShape{}, LaunchShape{}, x, W, H);
  }

  void gpu_lin_solve(int b, CUdeviceptr x, CUdeviceptr x0, float a, float c, int sweeps) {
    if (!ok) return;
    const float inv = 1.0f / c;
    CUdeviceptr out = arrays[kScratch];
    CUdeviceptr in = x;
    for (int s = 0; s < sweeps; ++s) {
      launch(cuda::k_jacobi, cuda::interior_grid(W - 2, H - 2), cuda::kTileBlock, out, in, x0, a,
             inv, b, W, H);
      const CUdeviceptr t = out;
      out = in;
      in = t;
    }
    gpu_set_bnd(b, x);
  }

  void gpu_advect(int b, CUdeviceptr d, CUdeviceptr d0, CUdeviceptr uu, CUdeviceptr vv, float dt) {
    if (!ok) return;
    const float sx = static_cast<float>(W - 2) * dt;
    const float sy = static_cast<float>(H - 2) * dt;
    launch(cuda::k_advect, cuda::interior_grid(W - 2, H - 2), cuda::kTileBlock, d, d0, uu, vv, sx,
           sy, W, H);
    gpu_set_bnd(b, d);
  }

  void gpu_project(CUdeviceptr u, CUdeviceptr v, CUdeviceptr p, CUdeviceptr div) {
    if (!ok) return;
    launch(cuda::k_divergence, cuda::interior_grid(W - 2, H - 2), cuda::kTileBlock, div, p, u, v, W,
           H);
    gpu_set_bnd(grid::kBoundScalar, div);
    gpu_set_bnd(grid::kBoundScalar, p);
    gpu_lin_solve(grid::kBoundScalar, p, div, 1.0f, 4.0f, grid::kGpuPressureSweeps);
    if (!ok) return;
    launch(cuda::k_subtract_gradient, cuda::interior_grid(W - 2, H - 2), cuda::kTileBlock, u, v, p,
           W, H);
    gpu_set_bnd(grid::kBoundVelocityX, u);
    gpu_set_bnd(grid::kBoundVelocityY, v);
  }

  void copy_array(CUdeviceptr dst, CUdeviceptr src) {
    if (!ok) return;
    if (api.memcpy_dtod_async(dst, src, bytes(), stream) != CUDA_SUCCESS) fail_now();
  }

  const cuda::Session& session;
  const cuda::DriverApi& api;
  bool ok = false;
  CUstream stream = nullptr;
  CUdeviceptr device_block = 0;
  std::size_t pitch = 0;
  bool layer_attached = false;
  CUgraphExec graph_exec = nullptr;
  StepParams cached_key{};
  bool graph_valid = false;
  CUdeviceptr arrays[kDeviceArrayCount] = {};
  float layer_scale = 0.0f;
  bool force_attached = false;
  std::unique_ptr<float[]> host_dye[3];
  CUresult pending = CUDA_SUCCESS;
};

}  // namespace

std::unique_ptr<ISolver> make_cuda_solver(int width, int height) {
  if (!cuda_available()) return nullptr;
  const cuda::Session* session = cuda::session(cuda::load_driver());
  if (session == nullptr) return nullptr;
  std::unique_ptr<CudaFluidSolver> solver(new (std::nothrow) CudaFluidSolver(*session));
  if (!solver || !solver->init(width, height)) return nullptr;
  return solver;
}

}  // namespace tarnu
