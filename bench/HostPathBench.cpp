// The real host's path at 1920 x 1080, through EffectMain (linked in) under hostkit, which serves
// the module as the real host does: iterate_generic on the host's threads, render called from
// several threads at once, and the user's interruption.
//
//   BM_Shading/path    one simulated frame's bloom, shading context and output pixels on two
//                      threads: 0 pixel by pixel through the 8-bit iterate, 1 whole rows handed
//                      out one at a time as our hosts' former row path did, 2 bands of rows
//                      through iterate_generic. Process CPU time; compare within one run.
//   BM_WarmRender/generic  the whole render of a frame whose state is kept (what scrubbing back
//                      to a frame costs): 0 a host without iterate_generic, 1 with it.
//   BM_FourRenders/together/seats  four 1080p renders of four looks at 2 s from an empty cache,
//                      one after another (0) or called at once from four threads (1), with the
//                      core budget of the machine (seats 0) or one too large to hold anything back
//                      (seats 64, as before the budget); counters: the most seats held at once and
//                      the most threads the process had.
//   BM_DispatchCall/way  what sharing one tiny phase between two threads costs: 0 through the
//                      solver's block team, 1 through the host's iterate_generic, as a solver
//                      phase would if the simulation ran on the host's threads.
//   BM_AbortLatency    a frame at Grid Resolution 512 and 60 s with Simulation Length 1800 (all of
//                      its 1800 steps to run) whose host answers abort from 300 ms on: the time
//                      from then until render returns, and the steps it ran.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Iterate.h"
#include "app/hostkit/World.h"
#include "bench/BenchLayers.h"
#include "host/EffectMain.h"
#include "model/ParamTable.h"
#include "model/Popups.h"
#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/HostGlue.h"
#include "render/ReadRenderSettings.h"
#include "render/SimulationCache.h"
#include "shade/ShadeRows.h"
#include "solver/BlockTeam.h"
#include "solver/CoreBudget.h"
#include "solver/FluidSolver.h"

namespace tarnu {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr A_u_long kTimeScale = 30;

hostkit::RenderRequest requestAt(const hostkit::World& layer, hostkit::World& output,
                                 A_long frame) {
  hostkit::RenderRequest request;
  request.input = layer.def();
  request.output = output.def();
  request.currentTime = frame;
  request.timeStep = 1;
  request.timeScale = kTimeScale;
  request.totalTime = 3600;
  return request;
}

std::unique_ptr<hostkit::EffectInstance> newEffect(hostkit::Host& host) {
  auto fx =
      std::make_unique<hostkit::EffectInstance>(host, hostkit::Module::fromEntry(::EffectMain));
  if (fx->setup() != PF_Err_NONE) throw std::runtime_error("the module's setup failed");
  return fx;
}

// The threads of this process now.
int processThreads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// --- shading ------------------------------------------------------------------------------------

struct ShadingFrame {
  hostkit::Host host;
  std::unique_ptr<hostkit::EffectInstance> fx = newEffect(host);
  hostkit::World layer = bench::makeLogoLayer(kWidth, kHeight);
  hostkit::World output{kWidth, kHeight, hostkit::Depth::Eight};
  RenderSettings settings;
  FrameValues values;
  std::unique_ptr<FluidSolver> solver = std::make_unique<FluidSolver>();

  ShadingFrame() {
    settings = readRenderSettings(fx->paramArray());
    boundToValidRanges(settings);
    if (!deriveFrameValues(settings, kWidth, kHeight, 299, 1, kTimeScale, values))
      throw std::runtime_error("no frame values");
    const LayerView view = viewOf(*layer.def());
    FrameInputs inputs;
    prepareFrameInputs(inputs, values, &view);
    solver->resize(values.gridWidth, values.gridHeight);
    simulateOn(*solver, inputs, nullptr);
  }
};

// What our hosts did before iterate_generic: each row of the output one call, rows handed out to
// the threads one at a time.
void shadeByRows(const ShadeContext& context, const hostkit::World& layer, hostkit::World& output,
                 int threads) {
  std::atomic<int> next{0};
  const auto worker = [&] {
    for (int y; (y = next.fetch_add(1)) < kHeight;)
      shadeRow8(context, 0, y, kWidth, reinterpret_cast<const Pixel8*>(&layer.pixel8(0, y)),
                reinterpret_cast<Pixel8*>(&output.pixel8(0, y)));
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
}

void BM_Shading(benchmark::State& state) {
  static ShadingFrame f;
  constexpr int kThreads = 2;
  const PF_Rect area{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    const std::unique_ptr<ShadedFrame> shaded =
        shadeFrame(f.settings, f.values, *f.solver, nullptr, nullptr);
    PF_Err err = PF_Err_NONE;
    switch (state.range(0)) {
      case 0:
        err = hostkit::iteratePixels(kThreads, f.layer.def(), &area, &shaded->context,
                                     iteratePixel8, f.output.def());
        break;
      case 1:
        shadeByRows(shaded->context, f.layer, f.output, kThreads);
        break;
      default: {
        BandedFrame frame(shaded->context, f.layer.def(), *f.output.def(), kWidth, kHeight, nullptr,
                          nullptr);
        err = hostkit::iterateGeneric(kThreads, frame.bands(), &frame, &BandedFrame::shadeBand);
      }
    }
    if (err != PF_Err_NONE) state.SkipWithError("the iterate failed");
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) == 0 ? "pixels" : state.range(0) == 1 ? "rows" : "generic");
}

// --- a warm render ------------------------------------------------------------------------------

void BM_WarmRender(benchmark::State& state) {
  hostkit::Host host;
  host.setIterateThreads(2);
  host.setGenericIteration(state.range(0) != 0);
  const auto fx = newEffect(host);
  const hostkit::World layer = bench::makeLogoLayer(kWidth, kHeight);
  hostkit::World output(kWidth, kHeight, hostkit::Depth::Eight);
  const hostkit::RenderRequest request = requestAt(layer, output, 899);
  // The frame's state is kept by this first render.
  if (fx->render(request) != PF_Err_NONE) state.SkipWithError("the render failed");
  for (auto _ : state) {
    if (fx->render(request) != PF_Err_NONE) state.SkipWithError("the render failed");
    benchmark::ClobberMemory();
  }
  SimulationCache::shared().clear();
  state.SetLabel(state.range(0) != 0 ? "iterate_generic" : "pixel by pixel");
}

// --- four renders at once -----------------------------------------------------------------------

void BM_FourRenders(benchmark::State& state) {
  const bool together = state.range(0) != 0;
  CoreBudget& budget = CoreBudget::shared();
  const int machine = budget.seats();
  if (state.range(1) != 0) budget.set_seats(int(state.range(1)));
  hostkit::Host host;
  host.setIterateThreads(2);
  const Preset looks[] = {Preset::NeonGlow, Preset::SourceColors, Preset::InkInWater,
                          Preset::RisingSmoke};
  std::vector<std::unique_ptr<hostkit::EffectInstance>> effects;
  for (const Preset look : looks) {
    effects.push_back(newEffect(host));
    effects.back()->setPopup(kParamPreset, popupValue(look));
    if (effects.back()->userChangedParam(kParamPreset) != PF_Err_NONE)
      throw std::runtime_error("the preset was refused");
  }
  const hostkit::World layer = bench::makeLogoLayer(kWidth, kHeight);
  std::vector<hostkit::World> outputs;
  for (int k = 0; k < 4; ++k) outputs.emplace_back(kWidth, kHeight, hostkit::Depth::Eight);
  std::atomic<int> failures{0};
  std::atomic<int> peakThreads{0};
  const auto render = [&](int k) {
    if (effects[std::size_t(k)]->render(requestAt(layer, outputs[std::size_t(k)], 59)) !=
        PF_Err_NONE)
      ++failures;
  };
  CoreBudget::shared().reset_peak();
  for (auto _ : state) {
    state.PauseTiming();
    SimulationCache::shared().clear();
    state.ResumeTiming();
    if (!together) {
      for (int k = 0; k < 4; ++k) render(k);
      continue;
    }
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done.load()) {
        peakThreads = std::max(peakThreads.load(), processThreads());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back(render, k);
    for (std::thread& t : threads) t.join();
    done = true;
    watcher.join();
  }
  if (failures.load() != 0) state.SkipWithError("a render failed");
  SimulationCache::shared().clear();
  state.counters["peak_seats"] = budget.peak_busy();
  state.counters["seats"] = budget.seats();
  budget.set_seats(machine);
  // Less the watcher itself.
  if (together) state.counters["peak_threads"] = peakThreads.load() - 1;
  state.SetLabel(together ? "at once" : "one after another");
}

// --- one phase on two threads -------------------------------------------------------------------

void BM_DispatchCall(benchmark::State& state) {
  std::atomic<int> sink{0};
  if (state.range(0) == 0) {
    CoreBudget roomy(4);
    BlockTeam team(1, roomy);
    for (auto _ : state) team.run(2, [&](int b) { sink += b; });
  } else {
    const PF_IterateGenericFunc fn = [](void* refcon, A_long, A_long i, A_long) -> PF_Err {
      *static_cast<std::atomic<int>*>(refcon) += i;
      return PF_Err_NONE;
    };
    for (auto _ : state) hostkit::iterateGeneric(2, 2, &sink, fn);
  }
  benchmark::DoNotOptimize(sink.load());
  state.SetLabel(state.range(0) == 0 ? "block team" : "iterate_generic");
}

// --- abort latency ------------------------------------------------------------------------------

void BM_AbortLatency(benchmark::State& state) {
  hostkit::Host host;
  host.setIterateThreads(2);
  const auto fx = newEffect(host);
  fx->setPopup(kParamGridResolution, popupValue(GridResolution::HighDetail));
  // The longest simulation: frame 1799 runs all 1800 steps.
  fx->setSlider(kParamSimulationLength, 1800);
  const hostkit::World layer = bench::makeLogoLayer(kWidth, kHeight);
  hostkit::World output(kWidth, kHeight, hostkit::Depth::Eight);
  double worst = 0.0;
  long steps = 0;
  for (auto _ : state) {
    SimulationCache::shared().clear();
    hostkit::RenderRequest request = requestAt(layer, output, 1799);
    const auto start = std::chrono::steady_clock::now();
    const auto stopAt = start + std::chrono::milliseconds(300);
    std::chrono::steady_clock::time_point answered{};
    A_long lastStep = 0;
    request.abort = [&]() -> PF_Err {
      if (std::chrono::steady_clock::now() < stopAt) return PF_Err_NONE;
      if (answered == std::chrono::steady_clock::time_point{})
        answered = std::chrono::steady_clock::now();
      return PF_Err{PF_Interrupt_CANCEL};
    };
    request.progress = [&](A_long current, A_long) {
      lastStep = current;
      return request.abort();
    };
    if (fx->render(request) != PF_Interrupt_CANCEL)
      state.SkipWithError("the render was not stopped");
    const auto returned = std::chrono::steady_clock::now();
    const double latency = std::chrono::duration<double>(returned - stopAt).count();
    worst = std::max(worst, latency);
    steps = lastStep;
    state.SetIterationTime(latency);
  }
  SimulationCache::shared().clear();
  state.counters["worst_ms"] = worst * 1e3;
  state.counters["steps_run"] = double(steps);
}

BENCHMARK(BM_Shading)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_WarmRender)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_FourRenders)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 64})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_DispatchCall)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AbortLatency)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
}  // namespace tarnu
