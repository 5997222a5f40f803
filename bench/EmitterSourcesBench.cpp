// The emitter analysis of a 1920 x 1080 layer holding an opaque logo on transparent
// surroundings, onto a 512-wide grid.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render/EmitterSources.h"

namespace {

constexpr int32_t kLayerWidth = 1920;
constexpr int32_t kLayerHeight = 1080;
constexpr int32_t kGridWidth = 512;
// Keeps the layer's aspect ratio in integer arithmetic: 512 * 1080 / 1920 = 288 exactly.
constexpr int32_t kGridHeight = kGridWidth * kLayerHeight / kLayerWidth;

// An ellipse with a row of letter-like bars beneath it, opaque and coloured; transparent
// elsewhere.
std::vector<tarnu::Pixel8> logoLayer() {
  std::vector<tarnu::Pixel8> pixels(static_cast<size_t>(kLayerWidth) * kLayerHeight);
  for (int32_t y = 0; y < kLayerHeight; ++y) {
    for (int32_t x = 0; x < kLayerWidth; ++x) {
      const float ex = (x - 960.0f) / 420.0f;
      const float ey = (y - 420.0f) / 220.0f;
      bool opaque = ex * ex + ey * ey <= 1.0f;
      // The ellipse ends at y = 640, so this band lies clear of it and the assignment below
      // overrides no ellipse pixel.
      if (y >= 700 && y < 820 && x >= 460 && x < 1460) {
        // Splits the band into ten cells of 100 columns: a 20-wide stem, two arms reaching column
        // 70, then a gap. At x = 600 letter is 40, so just rows 700-719 and 750-769 are opaque.
        const int32_t letter = (x - 460) % 100;
        opaque = letter < 20 || (letter < 70 && (y < 720 || (y >= 750 && y < 770)));
      }
      if (opaque) {
        // Colour varies with position, and the divisions keep it within a byte: 1919 / 8 = 239 and
        // 1079 / 5 = 215.
        pixels[static_cast<size_t>(y) * kLayerWidth + x] = {255, static_cast<uint8_t>(x / 8),
                                                            static_cast<uint8_t>(y / 5), 200};
      }
    }
  }
  return pixels;
}

// The view borrows the pixel storage, so the vector must outlive it and must not be resized
// meanwhile. Rows are tightly packed at four bytes a pixel.
tarnu::LayerView viewOf(const std::vector<tarnu::Pixel8>& pixels) {
  tarnu::LayerView view;
  view.data = pixels.data();
  view.width = kLayerWidth;
  view.height = kLayerHeight;
  view.rowBytes = kLayerWidth * 4;
  view.extentHint = {0, 0, kLayerWidth, kLayerHeight};
  return view;
}

// Emission Radius in output pixels, turned into grid cells as the render driver does.
void BM_AnalyseLogo(benchmark::State& state) {
  const std::vector<tarnu::Pixel8> pixels = logoLayer();
  const tarnu::LayerView view = viewOf(pixels);
  std::vector<float> image;
  // Reading the layer happens once, ahead of the timed loop, so its cost stays out of this result.
  tarnu::readLayerToGrid(&view, kGridWidth, kGridHeight, image);
  // An argument of 15 becomes 512 / 1920 * 15 = 4 cells, and 100 becomes about 26.7.
  const float radius = static_cast<float>(kGridWidth) / static_cast<float>(kLayerWidth) *
                       static_cast<float>(state.range(0));
  for (auto _ : state) {
    // A new source per iteration keeps earlier results from carrying over; its construction and
    // destruction are therefore timed too.
    tarnu::EmitterSource source;
    tarnu::analyseEmitterSource(source, kGridWidth, kGridHeight, image, 0.02f, 0.0015f, radius,
                                true);
    tarnu::normalizeEmitterSource(source, 0.02f, 0.0015f);
    benchmark::DoNotOptimize(source.dyeRed.data());
  }
}
BENCHMARK(BM_AnalyseLogo)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the grid read that the analysis benchmark leaves out. The image vector lives outside the
// loop, so it persists between iterations.
void BM_ReadLayerToGrid(benchmark::State& state) {
  const std::vector<tarnu::Pixel8> pixels = logoLayer();
  const tarnu::LayerView view = viewOf(pixels);
  std::vector<float> image;
  for (auto _ : state) {
    tarnu::readLayerToGrid(&view, kGridWidth, kGridHeight, image);
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK(BM_ReadLayerToGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
