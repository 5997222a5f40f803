// One 1920 x 1080 frame at step 300 with the default settings, Layer Alpha mode and a logo-like
// layer (an opaque ring and bar on transparent surroundings): the whole frame through the
// built module's EffectMain, and its stages one by one through the functions the render driver
// calls, on the same inputs. The stage times against the whole frame give each stage's share.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Iterate.h"
#include "app/hostkit/World.h"
#include "bench/BenchLayers.h"
#include "render/ForceField.h"
#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/HostGlue.h"
#include "render/ReadRenderSettings.h"
#include "render/SimulationRun.h"
#include "shade/BloomField.h"
#include "solver/FluidSolver.h"

namespace tarnu {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Frame 299 at 30 frames per second with Simulation Speed 100 % runs 300 steps.
constexpr A_long kCurrentTime = 299;
constexpr A_u_long kTimeScale = 30;

// The frame's inputs, built once as the render driver builds them.
struct Frame {
  hostkit::Host host;
  std::unique_ptr<hostkit::EffectInstance> fx;
  hostkit::World layer = bench::makeLogoLayer(kWidth, kHeight);
  hostkit::World output{kWidth, kHeight, hostkit::Depth::Eight};
  RenderSettings settings;
  FrameValues values;
  FrameInputs inputs;
  std::shared_ptr<PreparedInputs> prepared;

  Frame() {
    // A cold frame every time: the module's simulation cache stays off in this process.
    setenv("TARNU_INK_CACHE_MB", "0", 1);
    // TARNU_INK_MODULE measures another build of the module, e.g. an earlier one.
    const char* module = std::getenv("TARNU_INK_MODULE");
    fx = std::make_unique<hostkit::EffectInstance>(
        host, hostkit::Module::load(module != nullptr ? module : TARNU_MODULE_PATH));
    if (fx->setup() != PF_Err_NONE) throw std::runtime_error("the module's setup failed");
    settings = readRenderSettings(fx->paramArray());
    boundToValidRanges(settings);
    if (!deriveFrameValues(settings, kWidth, kHeight, kCurrentTime, 1, kTimeScale, values))
      throw std::runtime_error("no frame values");
    const LayerView view = viewOf(*layer.def());
    prepareFrameInputs(inputs, values, &view);
    prepared = buildPreparedInputs(inputs);
  }

  // The run of a frame without a kept state to resume from.
  std::unique_ptr<FluidSolver> simulate() const {
    auto solver = std::make_unique<FluidSolver>();
    solver->resize(values.gridWidth, values.gridHeight);
    runSimulation(*solver, values.steps, &prepared->source, &prepared->forceField,
                  values.stepsToRun);
    return solver;
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

void counters(benchmark::State& state) {
  state.counters["steps"] = frame().values.stepsToRun;
  state.counters["grid_w"] = frame().values.gridWidth;
  state.counters["grid_h"] = frame().values.gridHeight;
}

// Argument: the threads of the frame, for the solver and OpenMP and for the host's iterate.
class FrameThreads {
 public:
  FrameThreads(Frame& f, int threads) : frame_(f), saved_(omp_get_max_threads()) {
    omp_set_num_threads(threads);
    f.host.setIterateThreads(threads);
  }
  ~FrameThreads() {
    omp_set_num_threads(saved_);
    frame_.host.setIterateThreads(0);
  }
  FrameThreads(const FrameThreads&) = delete;
  FrameThreads& operator=(const FrameThreads&) = delete;

 private:
  Frame& frame_;
  int saved_;
};

void BM_WholeFrame(benchmark::State& state) {
  Frame& f = frame();
  const FrameThreads threads(f, static_cast<int>(state.range(0)));
  hostkit::RenderRequest request;
  request.input = f.layer.def();
  request.output = f.output.def();
  request.currentTime = kCurrentTime;
  request.timeStep = 1;
  request.timeScale = kTimeScale;
  request.totalTime = 600;
  for (auto _ : state) {
    if (f.fx->render(request) != PF_Err_NONE) state.SkipWithError("the render failed");
    benchmark::ClobberMemory();
  }
  counters(state);
}

// The layer read onto the grid, the source analysis and the force field.
void BM_PreparedInputs(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    const LayerView view = viewOf(*f.layer.def());
    FrameInputs inputs;
    prepareFrameInputs(inputs, f.values, &view);
    benchmark::DoNotOptimize(buildPreparedInputs(inputs)->source.dyeRed.data());
  }
}

// What a render costs before it may resume from a kept state: reading the layer onto the grid,
// the force field's plan and the digest that names the simulation.
void BM_SimulationKey(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    const LayerView view = viewOf(*f.layer.def());
    FrameInputs inputs;
    prepareFrameInputs(inputs, f.values, &view);
    benchmark::DoNotOptimize(simulationKey(inputs, "CPU"));
  }
}

void BM_ForceField(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    ForceField field;
    buildForceField(field, f.values.forces);
    benchmark::DoNotOptimize(field.hasContent);
  }
}

// On a team, busy_ms_N: the milliseconds team member N (0 the calling thread) spent in its blocks
// per solve. Their sum against the one-thread time is what sharing a step adds to the work; each
// against the wall time, how long that thread waited for the other.
void BM_Solver(benchmark::State& state) {
  Frame& f = frame();
  const FrameThreads threads(f, static_cast<int>(state.range(0)));
  std::vector<double> busy;
  int64_t phases = 0;
  for (auto _ : state) {
    std::unique_ptr<FluidSolver> solver = f.simulate();
    benchmark::DoNotOptimize(solver->density_channel(0));
    const FluidSolver::TeamTimes& times = solver->team_times();
    busy.resize(std::max(busy.size(), times.busy_seconds.size()));
    for (std::size_t m = 0; m < times.busy_seconds.size(); ++m) busy[m] += times.busy_seconds[m];
    phases += times.phases;
  }
  const auto runs = static_cast<double>(state.iterations());
  for (std::size_t m = 0; m < busy.size(); ++m)
    state.counters["busy_ms_" + std::to_string(m)] = busy[m] * 1e3 / runs;
  if (phases > 0) state.counters["phases"] = static_cast<double>(phases) / runs;
  counters(state);
}

// Argument 0: the default Bloom Radius (0, so no bloom grid is made); otherwise that radius, as
// the looks with bloom use.
void BM_Bloom(benchmark::State& state) {
  Frame& f = frame();
  const std::unique_ptr<FluidSolver> solver = f.simulate();
  const float radius = state.range(0) == 0 ? f.values.shade.bloomRadius : float(state.range(0));
  for (auto _ : state) {
    BloomField bloom;
    buildBloomField(bloom, solver->dye_grid(), radius, f.values.shade.edgeEnabled);
    benchmark::DoNotOptimize(bloom.hasBloom);
  }
}

// The bloom field, the shading context and the host's 8-bit iterate over the whole output.
// Argument: the host's worker count, as the whole frame's argument sets it.
void BM_Shading(benchmark::State& state) {
  Frame& f = frame();
  const FrameThreads threads(f, static_cast<int>(state.range(0)));
  const std::unique_ptr<FluidSolver> solver = f.simulate();
  const PF_Rect area{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    const std::unique_ptr<ShadedFrame> shaded =
        shadeFrame(f.settings, f.values, *solver, nullptr, nullptr);
    const PF_Err err = hostkit::iteratePixels(f.host.iterateThreads(), f.layer.def(), &area,
                                              &shaded->context, iteratePixel8, f.output.def());
    if (err != PF_Err_NONE) state.SkipWithError("the iterate failed");
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = f.host.iterateThreads();
}

// Every stage runs on several threads (OpenMP or the host's iterate), so wall time is what counts.
// Argument of the first two: the threads of the frame; compare 1 and 2 within one run.
BENCHMARK(BM_WholeFrame)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();
BENCHMARK(BM_Solver)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_PreparedInputs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulationKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForceField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bloom)->Arg(0)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Shading)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnu
