// One solver step with the default sub-steps (dt 0.1, viscosity 0.0002, no dye diffusion,
// dissipation 0.03, vorticity 0.4, no gravity) on a grid whose dye is moving, for the three grid
// sizes of the effect. BM_Baseline is the plain single-threaded loop of the same sub-steps; read
// every FluidSolver figure as a ratio to the baseline of the same size from the same run.
//
// Arguments: width, height, OpenMP threads (FluidSolver), relaxation kernel (FluidSolver).
// The counter x_plain is the baseline's time per step at that size, measured earlier in the same
// run, over the solver's: run BM_Baseline in the same filter to get it.
//
// BM_TeamWithoutFallback: two threads that never fall back to one.
// BM_UnderLoad: the 256 x 144 step on one and two threads while another process (a spin loop
// the benchmark forks and kills) keeps one core busy.
// BM_Project: the projection alone on one and two threads; BM_EmptyPhases: what a phase of the
// block team costs when its blocks do nothing.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "bench/BaselineFluid.h"
#include "solver/BlockTeam.h"
#include "solver/FluidSolver.h"

namespace tarnu {
namespace {

constexpr float kDt = 0.1f;
constexpr float kViscosity = 0.0002f;
constexpr float kDiffusion = 0.0f;
constexpr float kDissipation = 0.03f;
constexpr float kVorticity = 0.4f;
constexpr int kWarmSteps = 10;

// Dye blobs pushed in different directions, then a few steps so the flow is under way.
template <typename Solver>
void stir(Solver& s, int w, int h) {
  const int r = w / 16;
  s.splat_density(w / 4, h / 2, 1.0f, 0.6f, 0.2f, static_cast<float>(2 * r));
  s.splat_density(3 * w / 4, h / 3, 0.2f, 0.7f, 1.0f, static_cast<float>(2 * r));
  s.splat_velocity(w / 4, h / 2, 0.4f, -0.1f, static_cast<float>(2 * r));
  s.splat_velocity(3 * w / 4, h / 3, -0.3f, 0.2f, static_cast<float>(2 * r));
  for (int n = 0; n < kWarmSteps; ++n) {
    s.step(kDt, kViscosity, kDiffusion, kDissipation, kVorticity, 0.0f, 0.0f);
  }
}

// Seconds per baseline step by grid size, from BM_Baseline in this run.
std::map<std::pair<int, int>, double>& baseline_seconds() {
  static std::map<std::pair<int, int>, double> seconds;
  return seconds;
}

using Clock = std::chrono::steady_clock;

void BM_Baseline(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  bench::BaselineFluid s(w, h);
  stir(s, w, h);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    s.step(kDt, kViscosity, kDiffusion, kDissipation, kVorticity, 0.0f, 0.0f);
  }
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  baseline_seconds()[{w, h}] = elapsed.count() / static_cast<double>(state.iterations());
  state.SetLabel("plain single-threaded");
}

// x_plain: the baseline's time per step over the measured one.
void ratio_to_baseline(benchmark::State& state, int w, int h, double seconds_per_step) {
  const auto it = baseline_seconds().find({w, h});
  if (it != baseline_seconds().end() && seconds_per_step > 0.0)
    state.counters["x_plain"] = it->second / seconds_per_step;
}

// Steps the solver while timing the loop, with the ratio to the baseline.
void run_steps(benchmark::State& state, FluidSolver& s, int w, int h) {
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    s.step(kDt, kViscosity, kDiffusion, kDissipation, kVorticity, 0.0f, 0.0f);
  }
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  ratio_to_baseline(state, w, h, elapsed.count() / static_cast<double>(state.iterations()));
}

// OpenMP's thread count for one benchmark, given back at its end.
class OmpThreads {
 public:
  explicit OmpThreads(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
  ~OmpThreads() { omp_set_num_threads(saved_); }
  OmpThreads(const OmpThreads&) = delete;
  OmpThreads& operator=(const OmpThreads&) = delete;

 private:
  int saved_;
};

// A stirred solver of the given size stepping on exactly `threads` threads, whatever it would
// choose for that grid.
void prepare(FluidSolver& s, int w, int h, int threads) {
  s.resize(w, h);
  s.set_thread_limit(threads);
  stir(s, w, h);
}

void BM_FluidSolver(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const auto kernel = static_cast<KernelPath>(state.range(3));
  if (!kernel_path_supported(kernel)) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  const OmpThreads omp(threads);
  FluidSolver s;
  s.set_kernel_path(kernel);
  prepare(s, w, h, threads);
  run_steps(state, s, w, h);
  state.SetLabel(kernel_path_name(kernel));
}

// Two threads that stay two even when other work crowds them (no fallback to one thread): what
// the team does on its own, against BM_FluidSolver's two threads as the solver runs them.
void BM_TeamWithoutFallback(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const OmpThreads omp(2);
  FluidSolver s;
  s.set_crowd_fallback(false);
  prepare(s, w, h, 2);
  run_steps(state, s, w, h);
  state.SetLabel(kernel_path_name(s.kernel_path()));
}

// A process that keeps one core busy until it is killed.
class SpinningProcess {
 public:
  SpinningProcess() : pid_(fork()) {
    if (pid_ == 0) {
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    }
  }
  ~SpinningProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SpinningProcess(const SpinningProcess&) = delete;
  SpinningProcess& operator=(const SpinningProcess&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

void BM_UnderLoad(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const OmpThreads omp(threads);
  FluidSolver s;
  prepare(s, w, h, threads);
  SpinningProcess load;
  if (!load.running()) {
    state.SkipWithError("no spinning process");
  } else {
    run_steps(state, s, w, h);
  }
  state.SetLabel(std::string(kernel_path_name(s.kernel_path())) + " + one busy process");
}

// The projection alone (divergence, 15 pressure sweeps, gradient) on one and two threads, no
// fallback: the relaxation that dominates a step, without the phases around it.
void BM_Project(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const OmpThreads omp(threads);
  FluidSolver s;
  s.set_crowd_fallback(false);
  prepare(s, w, h, threads);
  for (auto _ : state) s.project(s.u(), s.v(), s.u_prev(), s.v_prev());
  state.SetLabel(kernel_path_name(s.kernel_path()));
}

// Phases of empty blocks through the team: what one hand-off between the threads costs.
void BM_EmptyPhases(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  BlockTeam team(1);
  std::atomic<int> sink{0};
  for (auto _ : state) {
    for (int k = 0; k < 100; ++k)
      team.run(blocks, [&](int b) { sink.fetch_add(b, std::memory_order_relaxed); });
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.SetLabel(team.helpers() > 0 ? "100 phases, one helper" : "no helper");
}

constexpr int kSizes[][2] = {{128, 72}, {192, 108}, {256, 144}, {512, 288}};

void baseline_args(benchmark::internal::Benchmark* b) {
  for (const auto& size : kSizes) b->Args({size[0], size[1]});
}

void solver_args(benchmark::internal::Benchmark* b) {
  for (const auto& size : kSizes) {
    for (int threads : {1, 2}) {
      for (KernelPath kernel : supported_kernel_paths()) {
        b->Args({size[0], size[1], threads, static_cast<int>(kernel)});
      }
    }
  }
}

BENCHMARK(BM_Baseline)->Apply(baseline_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FluidSolver)->Apply(solver_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TeamWithoutFallback)
    ->Args({256, 144})
    ->Args({512, 288})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Project)
    ->Args({256, 144, 1})
    ->Args({256, 144, 2})
    ->Args({512, 288, 1})
    ->Args({512, 288, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_EmptyPhases)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnderLoad)
    ->Args({256, 144, 1})
    ->Args({256, 144, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tarnu
