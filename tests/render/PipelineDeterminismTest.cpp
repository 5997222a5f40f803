// The CPU side of one frame from the source analysis to the bloom field, run with several
// OpenMP thread counts: the grids that the shading samples must come out bit-identical.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/SimulationRun.h"
#include "shade/BloomField.h"
#include "solver/CpuKernels.h"
#include "solver/FluidSolver.h"

namespace tarnu {
namespace {

constexpr int32_t kLayerWidth = 160;
constexpr int32_t kLayerHeight = 90;
constexpr int32_t kGridWidth = 64;
constexpr int32_t kGridHeight = 36;

struct FrameGrids {
  std::vector<float> red, green, blue, bloom, edge;
};

// A frame of the layer pixels simulated on solver, sized to the grid.
void simulate(ISolver& solver, EmitterMode emitterMode, const std::vector<Pixel8>& pixels,
              int32_t vorticity = 40) {
  RenderSettings settings;
  settings.emitterMode = emitterMode;
  settings.paletteMode = PaletteMode::MultiColorSource;  // the layer colours reach the dye
  settings.direction = Direction::ToRight;
  settings.emitterPointX = 70;
  settings.emitterPointY = 40;
  settings.emissionRadius = 12;
  settings.motionImpulseScale = 150;
  settings.vorticity = vorticity;
  settings.viscosity = 2;
  settings.dissipation = 3;
  settings.turbulence = 100;
  settings.turbulenceScale = 20;
  settings.turbulenceDetail = 4;
  settings.turbulenceSpeed = 20;
  settings.windX = 30;
  settings.bleed = 5;
  settings.flowRate = 50;
  FrameValues frame;
  frame.outputWidth = kLayerWidth;
  frame.outputHeight = kLayerHeight;
  frame.gridWidth = kGridWidth;
  frame.gridHeight = kGridHeight;
  frame.stepDt = 0.1f;
  frame.stepFraction = 1.0f;
  frame.stepsToRun = 8;
  frame.forceScale = 0.33333334f;
  frame.stepSeconds = 1.0f / 30.0f;
  deriveFrameUnits(settings, frame);

  LayerView layer;
  layer.data = pixels.data();
  layer.width = kLayerWidth;
  layer.height = kLayerHeight;
  layer.rowBytes = kLayerWidth * 4;
  FrameInputs inputs;
  prepareFrameInputs(inputs, frame, &layer);
  const std::shared_ptr<const PreparedInputs> prepared = buildPreparedInputs(inputs);
  runSimulation(solver, frame.steps, &prepared->source, &prepared->forceField, frame.stepsToRun);
}

FrameGrids renderGrids(EmitterMode emitterMode, const std::vector<Pixel8>& pixels) {
  FluidSolver solver;
  solver.resize(kGridWidth, kGridHeight);
  simulate(solver, emitterMode, pixels);
  BloomField bloom;
  buildBloomField(bloom, solver.dye_grid(), 3.0f, true);
  const size_t n = static_cast<size_t>(kGridWidth) * kGridHeight;
  return {std::vector<float>(bloom.red, bloom.red + n),
          std::vector<float>(bloom.green, bloom.green + n),
          std::vector<float>(bloom.blue, bloom.blue + n), bloom.bloom, bloom.edge};
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<Pixel8> boxLayer() {
  std::vector<Pixel8> pixels(static_cast<size_t>(kLayerWidth) * kLayerHeight);
  for (int32_t y = 20; y < 70; ++y) {
    for (int32_t x = 40; x < 120; ++x) {
      pixels[static_cast<size_t>(y) * kLayerWidth + x] = {255, static_cast<uint8_t>(x * 2),
                                                          static_cast<uint8_t>(y * 3), 90};
    }
  }
  return pixels;
}

std::vector<float> stateOf(ISolver& solver) {
  std::vector<float> state(solver.state_size());
  EXPECT_TRUE(solver.save_state(state.data()));
  return state;
}

std::unique_ptr<ISolver> sizedSolver(int width = kGridWidth, int height = kGridHeight) {
  auto solver = std::make_unique<FluidSolver>();
  solver->resize(width, height);
  return solver;
}

TEST(PipelineDeterminism, SameGridsForAnyThreadCount) {
  const std::vector<Pixel8> pixels = boxLayer();
  const int saved = omp_get_max_threads();
  for (int32_t mode : {1, 2, 3}) {
    std::vector<FrameGrids> runs;
    for (int threads : {1, 2, 3}) {
      omp_set_num_threads(threads);
      runs.push_back(renderGrids(static_cast<EmitterMode>(mode), pixels));
    }
    float dye = 0.0f;
    for (float v : runs[0].red) dye += v;
    EXPECT_GT(dye, 0.0f) << "mode " << mode << ": ink must enter the grid";
    for (size_t t = 1; t < runs.size(); ++t) {
      EXPECT_TRUE(sameBits(runs[0].red, runs[t].red)) << "mode " << mode;
      EXPECT_TRUE(sameBits(runs[0].green, runs[t].green)) << "mode " << mode;
      EXPECT_TRUE(sameBits(runs[0].blue, runs[t].blue)) << "mode " << mode;
      EXPECT_TRUE(sameBits(runs[0].bloom, runs[t].bloom)) << "mode " << mode;
      EXPECT_TRUE(sameBits(runs[0].edge, runs[t].edge)) << "mode " << mode;
    }
  }
  omp_set_num_threads(saved);
}

// A kept solver that ran a frame with vorticity (which fills its curl grid) runs a frame without
// it into the very state a new solver reaches: every grid, the scratch ones too, as the
// simulation cache keeps them.
TEST(SolverPool, AKeptSolverRunsAFrameAsANewOneDoes) {
  const std::vector<Pixel8> pixels = boxLayer();
  SolverPool pool;
  std::unique_ptr<ISolver> used = sizedSolver();
  simulate(*used, EmitterMode::Direction, pixels, 40);
  pool.give(std::move(used));

  std::unique_ptr<ISolver> kept = pool.take(kGridWidth, kGridHeight);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(pool.take(kGridWidth, kGridHeight), nullptr);  // it kept the one it was given
  std::unique_ptr<ISolver> fresh = sizedSolver();
  EXPECT_TRUE(sameBits(stateOf(*kept), stateOf(*fresh)));
  simulate(*kept, EmitterMode::LayerAlpha, pixels, 0);
  simulate(*fresh, EmitterMode::LayerAlpha, pixels, 0);
  const std::vector<float> state = stateOf(*fresh);
  EXPECT_NE(std::count(state.begin(), state.end(), 0.0f), std::ptrdiff_t(state.size()));
  EXPECT_TRUE(sameBits(stateOf(*kept), state));
}

TEST(SolverPool, KeepsCpuSolversOfTheLastSizeUpToItsLimit) {
  SolverPool pool;
  for (std::size_t i = 0; i < SolverPool::kMaxKept + 2; ++i) pool.give(sizedSolver());
  for (std::size_t i = 0; i < SolverPool::kMaxKept; ++i)
    EXPECT_NE(pool.take(kGridWidth, kGridHeight), nullptr) << i;
  EXPECT_EQ(pool.take(kGridWidth, kGridHeight), nullptr);

  // Large grids: no more of them than fit the bytes it keeps, but always one.
  constexpr int kWide = 1024, kTall = 1024;
  const std::size_t fit =
      SolverPool::kMaxKeptBytes / (sizedSolver(kWide, kTall)->state_size() * sizeof(float));
  ASSERT_LT(fit, SolverPool::kMaxKept);
  for (std::size_t i = 0; i < SolverPool::kMaxKept; ++i) pool.give(sizedSolver(kWide, kTall));
  for (std::size_t i = 0; i < std::max<std::size_t>(fit, 1); ++i)
    EXPECT_NE(pool.take(kWide, kTall), nullptr) << i;
  EXPECT_EQ(pool.take(kWide, kTall), nullptr);

  // A sequence of another size: the solvers of the one before go.
  pool.give(sizedSolver());
  pool.give(sizedSolver(32, 18));
  EXPECT_EQ(pool.take(kGridWidth, kGridHeight), nullptr);
  const std::unique_ptr<ISolver> small = pool.take(32, 18);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->height(), 18);

  // Solvers a new one would not be: unsized, or on another instruction set.
  pool.give(std::make_unique<FluidSolver>());
  EXPECT_EQ(pool.take(0, 0), nullptr);
  auto plain = std::make_unique<FluidSolver>();
  plain->resize(kGridWidth, kGridHeight);
  const bool plainIsBest = plain->kernel_path() == KernelPath::kPlain;
  plain->set_kernel_path(plainIsBest ? KernelPath::kWavefront : KernelPath::kPlain);
  pool.give(std::move(plain));
  EXPECT_EQ(pool.take(kGridWidth, kGridHeight), nullptr);
}

}  // namespace
}  // namespace tarnu
