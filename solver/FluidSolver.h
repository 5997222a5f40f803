#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "solver/BlockBalance.h"
#include "solver/BlockTeam.h"
#include "solver/CpuKernels.h"
#include "solver/ISolver.h"

namespace tarnu {

// The CPU stable-fluids solver: the reference for every sub-step. A step runs as a sequence of
// phases over blocks of rows, which the calling thread and the helper threads it borrows take as
// they come (solver/BlockTeam.h). Results are bit-identical for every thread count: the relaxation
// splits the interior rows into bands fixed by the grid height alone, and the rows at a band border
// read a snapshot of their neighbour band taken at the start of each sweep.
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

  // The most threads a step or building block runs on (the calling thread and its helpers); 0
  // leaves the count to OpenMP's thread count. resize sets it from the grid: 1 for a grid too
  // small to share. Every setting gives the same bits.
  int thread_limit() const { return thread_limit_; }
  void set_thread_limit(int threads);

  // Whether a run that other processes crowded sends the next runs to one thread (the default);
  // off, every run uses the whole team, as the tests of the team want.
  void set_crowd_fallback(bool on) {
    crowd_fallback_ = on;
    crowd_backoff_.reset();
  }

  // Fixes the bands of each thread's block for the following runs on a team of `threads`, block m
  // from band first_band[m]; the tests of the team use it to try uneven blocks.
  void set_block_bands(int threads, std::span<const int> first_band);

  // What sharing the steps among threads cost, summed over the runs on a team since the solver
  // was made: the seconds each team member (0 the calling thread) spent in the blocks it ran, and
  // the phases. Against a one-thread run, their sum shows what the sharing adds to the work
  // itself; against the wall time, how long the threads waited for each other.
  struct TeamTimes {
    std::vector<double> busy_seconds;
    int64_t phases = 0;
  };
  TeamTimes team_times() const;

  // The relaxation bands: band k covers interior rows band_start(k) .. band_start(k + 1) - 1.
  int band_count() const { return static_cast<int>(relaxation_.band_start.size()) - 1; }
  int band_start(int k) const { return relaxation_.band_start[k]; }

 private:
  // The rows a phase works on, and the threads that run the phases.
  struct Block;
  struct Crew;
  Block block_of(int block, int blocks) const;
  // Runs body(crew) on the calling thread, whose phases the borrowed helper threads join.
  template <class Body>
  void run_crew(Body&& body);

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
  // lin_solve for up to three independent fields with the same coefficients, in shared sweeps.
  template <class Before>
  void relax(Crew& crew, int fields, const int* b, float* const* x, const float* const* x0, float a,
             float c, int sweeps, Before&& before);
  void project(Crew& c, float* u, float* v, float* p, float* div);

  // What each band weighs in a block: its rows in whole vector groups of the kernel path.
  static std::vector<int> band_costs(const std::vector<int>& band_start, KernelPath path);
  // Threads for the next run: OpenMP's count, held to thread_limit_.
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
    // row of band k + 1, each snapshot_stride floats from the cache line the first starts.
    std::vector<float> snapshots;
    std::size_t snapshot_stride = 0;
    // Per band, where its wavefront scratch starts within the scratch of one field.
    std::vector<std::size_t> scratch_offset;
    std::size_t field_scratch = 0;
    std::vector<float> scratch;
  };
  static Relaxation layout_relaxation(int width, int height);
  Relaxation relaxation_;
  KernelPath kernel_;
  // band_costs of the bands and the kernel path in use, kept with them.
  std::vector<int> band_cost_;
  int thread_limit_ = 0;
  // When runs go back to the team after other processes crowded one.
  CrowdBackoff crowd_backoff_;
  // The bands of each thread's block, from how fast the threads ran theirs.
  BlockBalance balance_;
  bool crowd_fallback_ = true;
  // Each member's busy seconds on a cache line of its own, like the balance's records: both are
  // written after every block, just before the member reports the block done.
  struct alignas(64) MemberSeconds {
    double seconds = 0.0;
  };
  std::vector<MemberSeconds> member_busy_;
  int64_t team_phases_ = 0;
};

}  // namespace tarnu
