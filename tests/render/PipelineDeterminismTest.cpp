// The CPU side of one frame from the source analysis to the bloom field, run with several
// OpenMP thread counts: the grids that the shading samples must come out bit-identical.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <vector>

#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/SimulationRun.h"
#include "shade/BloomField.h"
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

FrameGrids renderGrids(EmitterMode emitterMode, const std::vector<Pixel8>& pixels) {
  RenderSettings settings;
  settings.emitterMode = emitterMode;
  settings.paletteMode = PaletteMode::MultiColorSource;  // the layer colours reach the dye
  settings.direction = Direction::ToRight;
  settings.emitterPointX = 70;
  settings.emitterPointY = 40;
  settings.emissionRadius = 12;
  settings.motionImpulseScale = 150;
  settings.vorticity = 40;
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
  FluidSolver solver;
  solver.resize(kGridWidth, kGridHeight);
  runSimulation(solver, frame.steps, &prepared->source, &prepared->forceField, frame.stepsToRun);

  BloomField bloom;
  buildBloomField(bloom, solver, 3.0f, true);
  const size_t n = static_cast<size_t>(kGridWidth) * kGridHeight;
  return {std::vector<float>(bloom.red, bloom.red + n),
          std::vector<float>(bloom.green, bloom.green + n),
          std::vector<float>(bloom.blue, bloom.blue + n), bloom.bloom, bloom.edge};
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(PipelineDeterminism, SameGridsForAnyThreadCount) {
  std::vector<Pixel8> pixels(static_cast<size_t>(kLayerWidth) * kLayerHeight);
  for (int32_t y = 20; y < 70; ++y) {
    for (int32_t x = 40; x < 120; ++x) {
      pixels[static_cast<size_t>(y) * kLayerWidth + x] = {255, static_cast<uint8_t>(x * 2),
                                                          static_cast<uint8_t>(y * 3), 90};
    }
  }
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

}  // namespace
}  // namespace tarnu
