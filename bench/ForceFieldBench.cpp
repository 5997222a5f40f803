// The turbulence build of the force field at the largest grid and detail.

#include <benchmark/benchmark.h>

#include "render/ForceField.h"

namespace {

void BM_AddTurbulence(benchmark::State& state) {
  const int32_t octaves = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    tarnu::ForceField field;
    tarnu::addTurbulence(field, 512, 288, 40.0f, 0.005f, octaves, 1u);
    benchmark::DoNotOptimize(field.turbulenceAX.data());
  }
}
BENCHMARK(BM_AddTurbulence)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
