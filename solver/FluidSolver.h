#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "solver/CpuKernels.h"
#include "solver/ISolver.h"

namespace tarnu {

// The CPU stable-fluids solver: the reference for every sub-step, with OpenMP worksharing over
// rows or cells. Results are bit-identical for every OpenMP thread count: the relaxation splits
// the interior rows into bands fixed by the grid height alone, and the rows at a band border read
// a snapshot of their neighbour band taken at the start of each sweep.
class FluidSolver final : public ISolver {
 public:
  FluidSolver();
  ~FluidSolver() override;

  void resize(int width, int height) override;
  void reset() override;
  void step(float dt, float viscosity, float diffusion, float dissipation, float vorticity,
            float gravity_x, float gravity_y) override;
  void splat_density(int x, int y, float red, float green, float blue, float radius) override;
  void splat_velocity(int x, int y, float vx, float vy, float radius) override;
  void splat_line(float x0, float y0, float x1, float y1, float radius, float red, float green,
                  float blue, float vx, float vy) override;
  void set_layer_source(const EmitterSource* source) override;
  void apply_layer(float phase) override;
  void set_force_field(const ForceField* field) override;
  void apply_force_field(float phase) override;
  void sync_density() override;
  void density_at(float x, float y, float& red, float& green, float& blue) const override;
  const float* density_channel(int channel) const override;
  const char* backend_name() const override;
  std::size_t state_size() const override;
  bool save_state(float* out) override;
  bool load_state(const float* in) override;

  // The sub-step building blocks, each on arrays of N cells.
  void add_buoyancy(float dt, float gravity_x, float gravity_y);
  void fade(float factor);
  void set_bnd(int b, float* x) const;
  void lin_solve(int b, float* x, const float* x0, float a, float c, int sweeps);
  void project(float* u, float* v, float* p, float* div);
  void advect(int b, float* d, const float* d0, const float* uu, const float* vv, float dt);
  void vort_confine(float eps);

  // The eleven arrays, N cells each.
  float* u() { return u_.data(); }
  float* v() { return v_.data(); }
  float* u_prev() { return u_prev_.data(); }
  float* v_prev() { return v_prev_.data(); }
  float* dye_r() { return dye_r_.data(); }
  float* dye_g() { return dye_g_.data(); }
  float* dye_b() { return dye_b_.data(); }
  float* dye_r_prev() { return dye_r_prev_.data(); }
  float* dye_g_prev() { return dye_g_prev_.data(); }
  float* dye_b_prev() { return dye_b_prev_.data(); }
  float* curl() { return curl_.data(); }
  const float* u() const { return u_.data(); }
  const float* v() const { return v_.data(); }
  const float* u_prev() const { return u_prev_.data(); }
  const float* v_prev() const { return v_prev_.data(); }
  const float* dye_r() const { return dye_r_.data(); }
  const float* dye_g() const { return dye_g_.data(); }
  const float* dye_b() const { return dye_b_.data(); }
  const float* curl() const { return curl_.data(); }

  // The inner-loop implementation in use; a new solver takes the fastest one this processor
  // runs. Every path gives the same bits; an unsupported path is ignored.
  KernelPath kernel_path() const { return kernel_; }
  void set_kernel_path(KernelPath path);

  // The most threads a parallel region of the solver forks; 0 leaves the count to OpenMP. resize
  // sets it from the grid: 1 for a grid too small to share. Every setting gives the same bits.
  int thread_limit() const { return thread_limit_; }
  void set_thread_limit(int threads);

  // The relaxation bands: band k covers interior rows band_start(k) .. band_start(k + 1) - 1.
  int band_count() const { return static_cast<int>(relaxation_.band_start.size()) - 1; }
  int band_start(int k) const { return relaxation_.band_start[k]; }

 private:
  // The stages of step between buoyancy and projection, and after vorticity.
  void diffuse_velocity(float dt, float viscosity);
  void advect_velocity(float dt);
  void diffuse_dye(float dt, float diffusion);
  void advect_dye(float dt);

  // advect for up to three fields carried by the same velocity, in one pass over the grid.
  void advect_fields(int fields, const int* b, float* const* d, const float* const* d0,
                     const float* uu, const float* vv, float dt);
  // lin_solve for up to three independent fields with the same coefficients, in shared sweeps.
  void relax_fields(int fields, const int* b, float* const* x, const float* const* x0, float a,
                    float c, int sweeps);

  // Threads for the next parallel region: OpenMP's count, held to thread_limit_.
  int team() const;

  static constexpr std::size_t kStateArrays = 11;
  std::array<std::vector<float>*, kStateArrays> state_arrays();

  std::vector<float> u_;
  std::vector<float> v_;
  std::vector<float> u_prev_;
  std::vector<float> v_prev_;
  std::vector<float> dye_r_;
  std::vector<float> dye_g_;
  std::vector<float> dye_b_;
  std::vector<float> dye_r_prev_;
  std::vector<float> dye_g_prev_;
  std::vector<float> dye_b_prev_;
  std::vector<float> curl_;
  const EmitterSource* source_ = nullptr;
  const ForceField* field_ = nullptr;

  // The relaxation bands and what their sweeps need, sized with the grid.
  struct Relaxation {
    // First interior row of every band, then one past the last interior row.
    std::vector<int> band_start;
    // Per field, sweep parity and band border k: the old last row of band k, then the old first
    // row of band k + 1.
    std::vector<float> snapshots;
    // Per band, where its wavefront scratch starts within the scratch of one field.
    std::vector<std::size_t> scratch_offset;
    std::size_t field_scratch = 0;
    std::vector<float> scratch;
  };
  static Relaxation layout_relaxation(int width, int height);
  Relaxation relaxation_;
  KernelPath kernel_;
  int thread_limit_ = 0;
};

}  // namespace tarnu
