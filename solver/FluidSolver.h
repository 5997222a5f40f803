#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "solver/CpuKernels.h"
#include "solver/ISolver.h"
#include "solver/StepScheduler.h"

namespace tarnu {

// The CPU stable-fluids solver: the reference for every sub-step. A step runs as a sequence of
// phases over blocks of rows, which StepScheduler shares out among threads with the same bits for
// every thread count.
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

  // How the steps share out among threads (solver/StepScheduler.h); every setting gives the same
  // bits. thread_limit: the most threads a step or building block runs on, 0 for OpenMP's thread
  // count; resize sets it from the grid, 1 for a grid too small to share. crowd_fallback: whether
  // a run that other processes crowded sends the next runs to one thread (the default); off, every
  // run uses the whole team, as the tests of the team want. block_bands: fixes the bands of each
  // thread's block on a team of `threads`, so that tests can try uneven blocks.
  int thread_limit() const { return scheduler_.thread_limit(); }
  void set_thread_limit(int threads) { scheduler_.set_thread_limit(threads); }
  void set_crowd_fallback(bool on) { scheduler_.set_crowd_fallback(on); }
  void set_block_bands(int threads, std::span<const int> first_band) {
    scheduler_.set_block_bands(threads, first_band);
  }
  using TeamTimes = StepScheduler::TeamTimes;
  TeamTimes team_times() const { return scheduler_.team_times(); }

  // The relaxation bands: band k covers interior rows band_start(k) .. band_start(k + 1) - 1.
  int band_count() const { return scheduler_.band_count(); }
  int band_start(int k) const { return scheduler_.band_start(k); }

 private:
  using Block = StepScheduler::Block;
  using Crew = StepScheduler::Crew;

  // The stages of step.
  void diffuse_velocity(Crew& c, float dt, float viscosity, float gravity_x, float gravity_y);
  void advect_velocity(Crew& c, float dt);
  void diffuse_dye(Crew& c, float dt, float diffusion, float vorticity);
  void advect_dye(Crew& c, float dt, float dissipation);

  // The building blocks on one block of rows, and the phases of the solves.
  void add_buoyancy(const Block& blk, float dt, float gravity_x, float gravity_y);
  void fade(const Block& b, float factor);
  void bound_rows(const Block& blk, int b, float* x) const;
  void advect(const Block& blk, int fields, const int* b, float* const* d, float* const* d0,
              const float* uu, const float* vv, float dt);
  void curl(const Block& b);
  void push_vortices(const Block& b, float eps);
  template <class Before>
  void diffuse(Crew& c, int fields, const int* b, float* const* x, float* const* x0, float dt,
               float rate, float threshold, Before&& before);
  void project(Crew& c, float* u, float* v, float* p, float* div);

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

  KernelPath kernel_;
  StepScheduler scheduler_;
};

}  // namespace tarnu
