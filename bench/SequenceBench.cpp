// A sequence through EffectMain as a host renders it: frames 0-149 in order at 1280x720, 8-bit,
// the default look over a logo-like layer, no file output; with the module's simulation cache
// and without it. The entry point is linked in, so the benchmark sets the cache's budget. Run it
// with OMP_WAIT_POLICY=passive, as tarnu-ink runs the module: otherwise the OpenMP workers of
// the module spin between its loops and take the cores from the host's shading threads.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/World.h"
#include "bench/BenchLayers.h"
#include "host/EffectMain.h"
#include "render/SimulationCache.h"

namespace tarnu {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 150;

// Argument: cache on (1) or off (0).
void BM_SequenceThroughEffectMain(benchmark::State& state) {
  SimulationCache& cache = SimulationCache::shared();
  const std::size_t saved = cache.budget();
  hostkit::Host host;
  hostkit::EffectInstance fx(host, hostkit::Module::fromEntry(::EffectMain, "EffectMain"));
  if (fx.setup() != PF_Err_NONE) throw std::runtime_error("the module's setup failed");
  const hostkit::World layer = bench::makeLogoLayer(kWidth, kHeight);
  hostkit::World output(kWidth, kHeight, hostkit::Depth::Eight);
  for (auto _ : state) {
    cache.clear();
    cache.setBudget(state.range(0) != 0 ? std::size_t{1024} << 20 : 0);
    for (int frame = 0; frame < kFrames; ++frame) {
      hostkit::RenderRequest request;
      request.input = layer.def();
      request.output = output.def();
      request.currentTime = frame;
      request.timeStep = 1;
      request.timeScale = 30;
      request.totalTime = kFrames;
      if (fx.render(request) != PF_Err_NONE) state.SkipWithError("the render failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  cache.clear();
  cache.setBudget(saved);
}

BENCHMARK(BM_SequenceThroughEffectMain)
    ->ArgName("cache")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace tarnu
