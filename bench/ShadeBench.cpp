// Shading and compositing of a 1920 x 1080 frame from a 256 x 144 field, rows split among
// threads (the first argument): one pixel-function call per pixel as the host's iterate runs it
// (second argument -1), or whole rows on an instruction set (0 plain, 1 AVX2, 2 AVX-512F).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "shade/Compositing.h"
#include "shade/ShadeRows.h"
#include "simd/Features.h"
#include "tests/shade/ShadeFixtures.h"

namespace tarnu {
namespace {

// The frame and the grid share the 16:9 shape, so one grid cell covers 7.5 x 7.5 output pixels
// (1920 / 256 = 1080 / 144 = 7.5).
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kGridW = 256;
constexpr int32_t kGridH = 144;

// Smooth plumes of ink over roughly half the frame, with some empty paper between them.
testing::DyeField makeField(float bloomRadius, bool edge) {
  testing::DyeField dye(kGridW, kGridH);
  for (int32_t y = 0; y < kGridH; ++y) {
    for (int32_t x = 0; x < kGridW; ++x) {
      const float fx = static_cast<float>(x) / kGridW, fy = static_cast<float>(y) / kGridH;
      const float wave =
          std::sin(fx * 17.0f + std::sin(fy * 9.0f) * 2.0f) * std::cos(fy * 11.0f - fx * 5.0f);
      // Subtracting 0.05 before clamping at zero is what leaves empty paper: a wave of 0.03 gives
      // 0.039 - 0.05, so no ink, while a wave of 1 gives 1.25, so dye can exceed 1.
      const float d = std::fmax(0.0f, wave * 1.3f - 0.05f);
      const size_t i = static_cast<size_t>(y) * kGridW + x;
      dye.red[i] = d;
      dye.green[i] = d * (0.5f + 0.5f * fx);
      dye.blue[i] = d * (1.0f - 0.6f * fy);
    }
  }
  // With a radius of 0.05 or less no bloom is built and hasBloom is not set here. Otherwise bloom
  // starts as about a third of the summed channels in each cell and is then blurred in place.
  if (bloomRadius > 0.05f) {
    dye.field.bloom.resize(dye.red.size());
    for (size_t i = 0; i < dye.red.size(); ++i) {
      dye.field.bloom[i] = (dye.red[i] + dye.green[i] + dye.blue[i]) * 0.333f;
    }
    gaussianBlur(dye.field.bloom, dye.field.scratch, kGridW, kGridH, bloomRadius);
    dye.field.hasBloom = true;
  }
  if (edge) {
    dye.field.edge.assign(dye.red.size(), 0.0f);
    auto lum = [&](int32_t x, int32_t y) {
      // Coordinates are clamped to the grid because the loop below asks for neighbours at -1 and
      // at kGridW or kGridH. In a border cell one of the two neighbours is therefore the cell
      // itself.
      x = x < 0 ? 0 : (x >= kGridW ? kGridW - 1 : x);
      y = y < 0 ? 0 : (y >= kGridH ? kGridH - 1 : y);
      const size_t i = static_cast<size_t>(y) * kGridW + x;
      return (dye.red[i] + dye.green[i] + dye.blue[i]) * 0.333f;
    };
    for (int32_t y = 0; y < kGridH; ++y) {
      for (int32_t x = 0; x < kGridW; ++x) {
        const float dv = lum(x, y + 1) - lum(x, y - 1), dh = lum(x + 1, y) - lum(x - 1, y);
        // Half the length of the central differences, which is the slope per cell. If lum rises by
        // 0.1 per column, dh is 0.2 and the edge 0.1; in the first or last column the clamping
        // makes dh 0.1 and the edge 0.05.
        dye.field.edge[static_cast<size_t>(y) * kGridW + x] = 0.5f * std::sqrt(dv * dv + dh * dh);
      }
    }
    dye.field.hasEdge = true;
  }
  return dye;
}

template <typename Pixel>
std::vector<Pixel> makeLayer() {
  std::vector<Pixel> layer(static_cast<size_t>(kWidth) * kHeight);
  // The pixel size tells the depth: four 16-bit channels take 8 bytes and use 32768 as full scale,
  // otherwise it is 255. The ramps below multiply before they divide, so integer division does not
  // flatten them to zero: at x = 960 red is 16384 or 127. The largest product, 32768 * 1919, still
  // fits in 32 bits.
  const uint32_t full = sizeof(Pixel) == 8 ? 32768 : 255;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      Pixel& p = layer[static_cast<size_t>(y) * kWidth + x];
      p.alpha = static_cast<decltype(p.alpha)>(full);
      p.red = static_cast<decltype(p.red)>(full * static_cast<uint32_t>(x) / kWidth);
      p.green = static_cast<decltype(p.green)>(full * static_cast<uint32_t>(y) / kHeight);
      p.blue = static_cast<decltype(p.blue)>(full / 2);
    }
  }
  return layer;
}

// Times the shading of whole frames with a context the caller has already filled. The layer and
// the output are allocated before the timed loop, so their cost stays out of the result. pixelFn
// is called only when the path argument is negative; the other paths pick a row function by the
// size of Pixel.
template <typename Pixel, typename Fn>
void runFrame(benchmark::State& state, const ShadeContext& context, Fn pixelFn) {
  const std::vector<Pixel> layer = makeLayer<Pixel>();
  std::vector<Pixel> out(layer.size());
  const int threads = static_cast<int>(state.range(0));
  const int64_t path = state.range(1);
  // Must come before the loop, since running instructions the processor lacks would end the whole
  // program. A negative path names no instruction set, so it is not looked up.
  if (path >= 0 && !simd::supported(static_cast<simd::Isa>(path))) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const auto isa = static_cast<simd::Isa>(path);
  // The pixel functions receive the context through an untyped, non-const refcon pointer, so const
  // has to be cast away here. All threads share this one context.
  void* refcon = const_cast<ShadeContext*>(&context);
  for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
    // The static schedule gives each thread a contiguous block of rows, 540 each with two threads,
    // and no two threads write the same row. The loop ends with a barrier, so the frame is
    // complete before the iteration ends.
    for (int32_t y = 0; y < kHeight; ++y) {
      const size_t row = static_cast<size_t>(y) * kWidth;
      if (path >= 0) {
        // Has to be decided at compile time: with an ordinary if, both calls would be compiled for
        // each Pixel type, and one of them would get pointers to the wrong type.
        if constexpr (sizeof(Pixel) == sizeof(Pixel16)) {
          shadeRow16On(isa, context, 0, y, kWidth, &layer[row], &out[row]);
        } else {
          shadeRow8On(isa, context, 0, y, kWidth, &layer[row], &out[row]);
        }
        continue;
      }
      for (int32_t x = 0; x < kWidth; ++x) pixelFn(refcon, x, y, &layer[row + x], &out[row + x]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  // An iteration-invariant rate is value * iterations / time; inverted, it is time per value. The
  // factor 1e-9 turns seconds into nanoseconds: a frame of 2,073,600 pixels shaded in 4.1472 ms
  // gives 0.0041472 / 0.0020736 = 2 ns per pixel.
  state.counters["ns/pixel"] = benchmark::Counter(
      pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Dividing by the thread count makes this the thread time spent per pixel: 2 ns per pixel on two
  // threads shows as 4. With perfect scaling it stays the same as threads are added.
  state.counters["ns/pixel/core"] =
      benchmark::Counter(pixels * 1e-9 / threads, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// The context is filled once, outside the timed loop, so only shading is measured. The field
// carries neither bloom nor edge data.
void BM_ShadeDefault16(benchmark::State& state) {
  testing::DyeField dye = makeField(0.0f, false);
  ShadeContext context;
  const RenderSettings s = testing::defaultShadeSettings();
  fillShadeContext(context, s, testing::frameFor(s, kWidth, kHeight), &dye.field, nullptr, nullptr);
  runFrame<Pixel16>(state, context, shadePixel16);
}

// A field without ink: every pixel samples the dye and takes the no-ink path.
void BM_ShadeEmpty16(benchmark::State& state) {
  testing::DyeField dye(kGridW, kGridH);
  ShadeContext context;
  const RenderSettings s = testing::defaultShadeSettings();
  fillShadeContext(context, s, testing::frameFor(s, kWidth, kHeight), &dye.field, nullptr, nullptr);
  runFrame<Pixel16>(state, context, shadePixel16);
}

// Same field and settings as BM_ShadeDefault16, so the difference between the two results comes
// from the pixel depth.
void BM_ShadeDefault8(benchmark::State& state) {
  testing::DyeField dye = makeField(0.0f, false);
  ShadeContext context;
  const RenderSettings s = testing::defaultShadeSettings();
  fillShadeContext(context, s, testing::frameFor(s, kWidth, kHeight), &dye.field, nullptr, nullptr);
  runFrame<Pixel8>(state, context, shadePixel8);
}

// Custom Colors in OkLab with contour bands, bloom, a rim with edge darkening and a texture.
void BM_ShadeHeavy16(benchmark::State& state) {
  RenderSettings s = testing::defaultShadeSettings();
  s.paletteMode = PaletteMode::CustomColors;
  s.rampInterpolation = RampInterpolation::Perceptual;
  s.contourBands = 10;
  s.bandSoftness = 15;
  s.bloomRadius = 8;
  s.bloomIntensity = 150;
  s.rimWidth = 30;
  s.edgeDarken = 20;
  s.textureStrength = 60;
  s.compositeMode = CompositeMode::OnTop;
  // The field is built after the settings because its blur uses their bloom radius; edge data is
  // requested to go with the rim and edge darkening set above.
  testing::DyeField dye = makeField(static_cast<float>(s.bloomRadius), true);
  const std::vector<Pixel16> texturePixels = makeLayer<Pixel16>();
  LayerView texture;
  texture.data = texturePixels.data();
  texture.width = kWidth;
  texture.height = kHeight;
  // Rows are packed without padding, so the stride is 1920 * 8 = 15360 bytes. The view only points
  // into texturePixels, which must stay alive and unresized while the view is in use.
  texture.rowBytes = kWidth * static_cast<int32_t>(sizeof(Pixel16));
  ShadeContext context;
  fillShadeContext(context, s, testing::frameFor(s, kWidth, kHeight), &dye.field, nullptr,
                   &texture);
  runFrame<Pixel16>(state, context, shadePixel16);
}

// The per-render preparation: tables, regrouped strips, colours, for a 256 or 512 wide grid.
void BM_FillShadeContext(benchmark::State& state) {
  // Keeps the grid at 16:9, multiplying first so the division is exact: 256 gives 144 and 512
  // gives 288.
  const int32_t gw = static_cast<int32_t>(state.range(0)), gh = gw * 9 / 16;
  testing::DyeField dye(gw, gh);
  dye.setBloom(0.1f);
  dye.setEdge(0.1f);
  RenderSettings s = testing::defaultShadeSettings();
  s.bloomRadius = 8;
  s.rimWidth = 30;
  const FrameValues frame = testing::frameFor(s, kWidth, kHeight);
  // Declared outside the loop, so its construction is not timed and each iteration after the first
  // refills a context that was filled before.
  ShadeContext context;
  for (auto _ : state) {
    fillShadeContext(context, s, frame, &dye.field, nullptr, nullptr);
    benchmark::DoNotOptimize(context.tapStrips.data());
  }
}

BENCHMARK(BM_FillShadeContext)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
// Threads 1 and 2, each path.
void paths(benchmark::internal::Benchmark* b) {
  // Registers 2 x 4 = 8 runs for each benchmark it is applied to. Paths the processor does not
  // support are still registered, and runFrame reports them as skipped.
  b->ArgNames({"threads", "path"});
  for (int64_t threads : {1, 2}) {
    for (int64_t path : {-1, 0, 1, 2}) b->Args({threads, path});
  }
}

// Wall-clock time is needed because the rows are shaded by several OpenMP threads, whose work the
// CPU time of the main thread alone would not include. The per-pixel counters are based on the
// same clock.
BENCHMARK(BM_ShadeDefault16)->Apply(paths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShadeEmpty16)->Apply(paths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShadeDefault8)->Apply(paths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShadeHeavy16)->Apply(paths)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnu
