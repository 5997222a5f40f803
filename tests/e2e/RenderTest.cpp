// Frames rendered by the built module through hostkit, checked for what must hold whatever the
// exact pixels: ink where its source is, none where it cannot have reached, alpha as each
// composite mode defines it, the same bits whatever the thread counts and whether the host takes
// the module's rows or iterates pixel by pixel.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "tests/e2e/E2eFixture.h"
#ifndef _WIN32
#include "tests/e2e/ElfFile.h"
#endif

namespace tarnu::e2e {
namespace {

Module loadModule() { return Module::load(TARNU_MODULE_PATH); }

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { fx = makeInstance(host, loadModule()); }
  void TearDown() override {
    fx.reset();
    EXPECT_EQ(host.diagnostics().messages(), std::vector<std::string>{});
    EXPECT_EQ(host.handles().liveCount(), 0u);
    EXPECT_EQ(host.suites().outstanding(), 0);
  }

  Host host;
  std::unique_ptr<EffectInstance> fx;
  Logo logo;
};

// --- ink where its source is --------------------------------------------------------------------

struct ModeCase {
  int mode;
  Depth depth;
};

std::string modeName(const ::testing::TestParamInfo<ModeCase>& info) {
  const char* names[] = {"", "LayerAlpha", "Direction", "Bloom"};
  return std::string(names[info.param.mode]) + (info.param.depth == Depth::Eight ? "8" : "16");
}

class EmitterModeRender : public RenderTest, public ::testing::WithParamInterface<ModeCase> {};

// Ink Only at frame 5 (six steps): opaque ink covers the source, and pixels the ink cannot
// have reached in six small steps are fully transparent.
TEST_P(EmitterModeRender, InkCoversTheSourceAndNothingFarFromIt) {
  // Plain copies: the lambda below captures the mode, and structured bindings cannot be
  // captured by every compiler the project builds with.
  const int mode = GetParam().mode;
  const Depth depth = GetParam().depth;
  fx->setPopup(kEmitterMode, mode);
  fx->setPoint(kEmitterPoint, 48 << 16, 32 << 16);
  const World layer = makeLogoLayer(logo, depth);
  World output(logo.width, logo.height, depth);
  ASSERT_EQ(renderAt(*fx, &layer, output, 5), PF_Err_NONE);

  // Where the source emits, and how far (in pixels) from it a pixel must be to stay clear.
  auto distance = [&](int x, int y) {
    switch (mode) {
      case kLayerAlpha:
        return logo.distance(x, y);
      case kDirectionMode:  // "to Up": the band of four cells along the bottom edge
        return logo.height - 2 - y;
      default:  // the point splat at the centre, four cells across
        return std::max(std::abs(x - 48), std::abs(y - 32)) - 1;
    }
  };
  int inkAtSource = 0, pixelsAtSource = 0, far = 0;
  for (int y = 0; y < logo.height; ++y)
    for (int x = 0; x < logo.width; ++x) {
      const Rgba p = pixelAt(output, x, y);
      const int d = distance(x, y);
      if (d <= 0) {
        ++pixelsAtSource;
        if (p.a > 0) ++inkAtSource;
      } else if (d > 16) {
        ++far;
        EXPECT_EQ(p.a, 0.0) << "ink at " << x << "," << y;
        EXPECT_EQ(p.r + p.g + p.b, 0.0) << x << "," << y;
      }
    }
  ASSERT_GT(pixelsAtSource, 0);
  ASSERT_GT(far, 0);
  EXPECT_GT(inkAtSource, pixelsAtSource * 3 / 4) << inkAtSource << " of " << pixelsAtSource;
}

INSTANTIATE_TEST_SUITE_P(Modes, EmitterModeRender,
                         ::testing::Values(ModeCase{kLayerAlpha, Depth::Eight},
                                           ModeCase{kLayerAlpha, Depth::Sixteen},
                                           ModeCase{kDirectionMode, Depth::Eight},
                                           ModeCase{kDirectionMode, Depth::Sixteen},
                                           ModeCase{kBloom, Depth::Eight},
                                           ModeCase{kBloom, Depth::Sixteen}),
                         modeName);

// --- alpha per composite mode ------------------------------------------------------------------

// The same frame in every composite mode, against Ink Only, whose alpha is the ink coverage e.
// Inside the square the layer alpha A is 1, outside it 0, and each mode's alpha follows.
TEST_F(RenderTest, AlphaFollowsEachCompositeMode) {
  const World layer = makeLogoLayer(logo, Depth::Sixteen);
  World inkOnly(logo.width, logo.height, Depth::Sixteen);
  ASSERT_EQ(renderAt(*fx, &layer, inkOnly, 4), PF_Err_NONE);

  constexpr int kFull = 32768;
  int inked = 0;
  for (const int mode : {kOnTop, kBehind, kMaskSource, kAdditiveGlow, kReveal, kErase}) {
    SCOPED_TRACE(mode);
    fx->setPopup(kCompositeMode, mode);
    World out(logo.width, logo.height, Depth::Sixteen);
    ASSERT_EQ(renderAt(*fx, &layer, out, 4), PF_Err_NONE);
    int failures = 0;
    for (int y = 0; y < logo.height && failures < 5; ++y)
      for (int x = 0; x < logo.width && failures < 5; ++x) {
        const int e = inkOnly.pixel16(x, y).alpha;
        const PF_Pixel16& in = layer.pixel16(x, y);
        const PF_Pixel16& o = out.pixel16(x, y);
        const bool inside = logo.inside(x, y);
        if (e == 0) {
          // No ink: the layer pixel passes through, or nothing is left of it.
          const bool keeps =
              mode == kOnTop || mode == kBehind || mode == kAdditiveGlow || mode == kErase;
          const PF_Pixel16 expected = keeps ? in : PF_Pixel16{0, 0, 0, 0};
          if (std::memcmp(&o, &expected, sizeof o) != 0) {
            ADD_FAILURE() << "no ink at " << x << "," << y << ": alpha " << o.alpha;
            ++failures;
          }
          continue;
        }
        ++inked;
        int expected = 0;
        switch (mode) {
          case kOnTop:
          case kBehind:
          case kAdditiveGlow:
            expected = inside ? kFull : e;
            break;
          case kMaskSource:
          case kReveal:
            expected = inside ? e : 0;
            break;
          case kErase:
            expected = inside ? kFull - e : 0;
            break;
        }
        if (std::abs(o.alpha - expected) > 1) {
          ADD_FAILURE() << "at " << x << "," << y << (inside ? " inside" : " outside") << ": alpha "
                        << o.alpha << ", expected " << expected << " (e " << e << ")";
          ++failures;
        }
      }
  }
  EXPECT_GT(inked, 0);
}

// Master Opacity 0 leaves no ink, yet every pixel of the output is written.
TEST_F(RenderTest, InvisibleInkStillWritesEveryPixel) {
  fx->setSlider(kMasterOpacity, 0);
  const World layer = makeLogoLayer(logo, Depth::Eight);
  World output(logo.width, logo.height, Depth::Eight);
  output.fill(PF_Pixel8{200, 10, 20, 30});
  ASSERT_EQ(renderAt(*fx, &layer, output, 5), PF_Err_NONE);
  for (int y = 0; y < logo.height; ++y)
    for (int x = 0; x < logo.width; ++x) {
      const PF_Pixel8& p = output.pixel8(x, y);
      ASSERT_EQ(p.alpha + p.red + p.green + p.blue, 0) << x << "," << y;
    }
}

// An 8-bit frame is the 16-bit frame of the same layer narrowed: the layer's alpha is 1 at both
// depths, so the simulation is the same, and the 8-bit path widens its input exactly as the
// host widens the 8-bit layer.
TEST_F(RenderTest, EightBitFrameIsTheSixteenBitFrameNarrowed) {
  fx->setPopup(kCompositeMode, kOnTop);
  fx->setSlider(kBloomRadius, 5);
  const World layer8 = makeLogoLayer(logo, Depth::Eight);
  const World layer16 = layer8.convertedTo(Depth::Sixteen);
  World out8(logo.width, logo.height, Depth::Eight);
  World out16(logo.width, logo.height, Depth::Sixteen);
  ASSERT_EQ(renderAt(*fx, &layer8, out8, 6), PF_Err_NONE);
  ASSERT_EQ(renderAt(*fx, &layer16, out16, 6), PF_Err_NONE);
  EXPECT_EQ(pixelBytes(out16.convertedTo(Depth::Eight)), pixelBytes(out8));
}

// Parameters that only the render reads, seen in Ink Only output: a black Texture Layer at full
// strength and a transition held at 0 % leave no ink anywhere; an appearance curve that is 1 for
// every density gives full ink everywhere, even far from the source.
TEST_F(RenderTest, TextureTransitionAndCurveReachTheRender) {
  const World layer = makeLogoLayer(logo, Depth::Eight);
  World black(logo.width, logo.height, Depth::Eight);
  black.fill(PF_Pixel8{255, 0, 0, 0});
  const float flat[8] = {0.0f, 1.0f, 0.33f, 1.0f, 0.66f, 1.0f, 1.0f, 1.0f};
  const std::vector<std::uint8_t> flatCurve(reinterpret_cast<const std::uint8_t*>(flat),
                                            reinterpret_cast<const std::uint8_t*>(flat) + 32);
  struct Case {
    const char* what;
    std::function<void(EffectInstance&)> set;
    std::function<void(EffectInstance&)> unset;
    bool inkEverywhere;
  };
  const Case cases[] = {
      {"black texture", [&](EffectInstance& e) { e.setLayer(kTextureLayer, black.def()); },
       [](EffectInstance& e) { e.setLayer(kTextureLayer, nullptr); }, false},
      {"transition at 0", [](EffectInstance& e) { e.setCheckbox(kUseTransition, true); },
       [](EffectInstance& e) { e.setCheckbox(kUseTransition, false); }, false},
      {"curve of 1",
       [&](EffectInstance& e) {
         ASSERT_EQ(e.arbitraryData(kCurve).setFromFlat(flatCurve), PF_Err_NONE);
         e.setCheckbox(kUseCurve, true);
       },
       [](EffectInstance& e) { e.setCheckbox(kUseCurve, false); }, true},
  };
  World plain(logo.width, logo.height, Depth::Eight);
  ASSERT_EQ(renderAt(*fx, &layer, plain, 5), PF_Err_NONE);
  ASSERT_GT(plain.pixel8(26, 28).alpha, 0);
  ASSERT_EQ(plain.pixel8(90, 60).alpha, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(*fx);
    World output(logo.width, logo.height, Depth::Eight);
    ASSERT_EQ(renderAt(*fx, &layer, output, 5), PF_Err_NONE);
    c.unset(*fx);
    int wrong = 0;
    for (int y = 0; y < logo.height; ++y)
      for (int x = 0; x < logo.width; ++x)
        wrong += output.pixel8(x, y).alpha != (c.inkEverywhere ? 255 : 0);
    EXPECT_EQ(wrong, 0);
  }
}

// --- extent and refused frames -----------------------------------------------------------------

TEST_F(RenderTest, ExtentHintCoversTheWholeOutput) {
  const World layer = makeLogoLayer(logo, Depth::Eight);
  World output(logo.width, logo.height, Depth::Eight);
  output.def()->extent_hint = PF_Rect{5, 6, 7, 8};
  ASSERT_EQ(renderAt(*fx, &layer, output, 0), PF_Err_NONE);
  const PF_Rect& hint = output.def()->extent_hint;
  EXPECT_EQ(hint.left, 0);
  EXPECT_EQ(hint.top, 0);
  EXPECT_EQ(hint.right, logo.width);
  EXPECT_EQ(hint.bottom, logo.height);
}

// An output that cannot be a frame is refused before anything is written to it.
TEST_F(RenderTest, EmptyOutputOrZeroTimeScaleIsRefusedAndTheOutputLeftAlone) {
  const World layer = makeLogoLayer(logo, Depth::Eight);
  struct Case {
    const char* what;
    int width, height;
    A_u_long timeScale;
  };
  for (const Case c :
       {Case{"width 0", 0, 64, 30}, Case{"height 0", 96, 0, 30}, Case{"time scale 0", 96, 64, 0}}) {
    SCOPED_TRACE(c.what);
    World output(logo.width, logo.height, Depth::Eight);
    output.fill(PF_Pixel8{1, 2, 3, 4});
    const std::vector<std::uint8_t> pixels = pixelBytes(output);
    output.def()->width = c.width;
    output.def()->height = c.height;
    const PF_LayerDef before = *output.def();

    hostkit::RenderRequest request;
    request.input = layer.def();
    request.output = output.def();
    request.currentTime = 3;
    request.timeStep = 1;
    request.timeScale = c.timeScale;
    EXPECT_EQ(fx->render(request), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(std::memcmp(&before, output.def(), sizeof before), 0);
    output.def()->width = logo.width;
    output.def()->height = logo.height;
    EXPECT_EQ(pixelBytes(output), pixels);
  }
}

// Layers a pixel or two wide, or tall: each renders frame 0, with the largest emission radius,
// or is refused as out of memory before anything is allocated, with the output left alone, when
// its grid would hold more cells than a render takes on.
TEST_F(RenderTest, ThinLayersRenderOrAreRefusedBeyondTheCellLimit) {
  struct Case {
    int width, height, gridResolution;
    PF_Err expected;
  };
  const Case cases[] = {
      {1, 16, 2, PF_Err_NONE},
      {1, 64, 2, PF_Err_NONE},
      {16, 1, 2, PF_Err_NONE},
      {7, 13, 2, PF_Err_NONE},
      {2, 2000, 2, PF_Err_NONE},
      {1, 17, 3, PF_Err_NONE},
      {2, 300, 2, PF_Err_NONE},
      {3, 3, 3, PF_Err_NONE},
      {16, 8192, 1, PF_Err_OUT_OF_MEMORY},
      {64, 2000, 3, PF_Err_OUT_OF_MEMORY},
      {40, 20000, 2, PF_Err_OUT_OF_MEMORY},
  };
  fx->setSlider(kEmissionRadius, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    fx->setPopup(kGridResolution, c.gridResolution);
    const World layer = makeLogoLayer(Logo{c.width, c.height, 0, 0, 1, 1}, Depth::Eight);
    World output(c.width, c.height, Depth::Eight);
    output.fill(PF_Pixel8{1, 2, 3, 4});
    const std::vector<std::uint8_t> before = pixelBytes(output);
    ASSERT_EQ(renderAt(*fx, &layer, output, 0), c.expected);
    if (c.expected != PF_Err_NONE) {
      EXPECT_EQ(pixelBytes(output), before);
    }
  }
}

// --- determinism on the CPU ---------------------------------------------------------------------

#ifndef _WIN32  // the Windows module carries its OpenMP runtime inside
// The test program and the module must share one OpenMP runtime, or omp_set_num_threads here
// would not reach the module's parallel loops: the module takes the runtime (libgomp, or
// libomp under clang) as a shared library, and once it is loaded only one copy is mapped.
TEST(OpenMpRuntime, TheModuleSharesTheProgramsRuntime) {
  EXPECT_EQ(readDynamicInfo(TARNU_MODULE_PATH).needed.count(TARNU_OPENMP_SONAME), 1u);
  Host host;
  EffectInstance fx(host, loadModule());
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> gomp;
  for (std::string line; std::getline(maps, line);)
    if (const auto at = line.find('/');
        at != std::string::npos && line.find(TARNU_OPENMP_RUNTIME, at) != std::string::npos)
      gomp.insert(line.substr(at));
  EXPECT_EQ(gomp.size(), 1u);
}
#endif

// Layer Alpha with turbulence and the glow extras, on the CPU: the same bits for every OpenMP
// team size, every iterate thread count and every repetition.
TEST_F(RenderTest, CpuFramesAreIdenticalAcrossThreadCountsAndRepeats) {
  fx->setPopup(kProcessing, 3);
  fx->setSlider(kTurbulence, 80);
  fx->setSlider(kBloomRadius, 6);
  fx->setSlider(kRimWidth, 20);
  fx->setSlider(kEmissionRadius, 8);
  for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
    SCOPED_TRACE(int(depth));
    const World layer = makeLogoLayer(logo, depth);
    std::vector<std::uint8_t> reference;
    const int savedThreads = omp_get_max_threads();
    for (const auto& [ompThreads, iterateThreads] :
         {std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 2}, std::pair{2, 1}, std::pair{2, 3}}) {
      SCOPED_TRACE(std::to_string(ompThreads) + " OpenMP threads, " +
                   std::to_string(iterateThreads) + " iterate threads");
      omp_set_num_threads(ompThreads);
      host.setIterateThreads(iterateThreads);
      World output(logo.width, logo.height, depth);
      ASSERT_EQ(renderAt(*fx, &layer, output, 7), PF_Err_NONE);
      if (reference.empty()) {
        reference = pixelBytes(output);
        int inked = 0;
        for (int y = 0; y < logo.height; ++y)
          for (int x = 0; x < logo.width; ++x) inked += pixelAt(output, x, y).a > 0;
        EXPECT_GT(inked, 100);
      } else {
        EXPECT_EQ(fnv1a(pixelBytes(output)), fnv1a(reference));
      }
    }
    omp_set_num_threads(savedThreads);
  }
}

// --- bands and pixels ---------------------------------------------------------------------------

// A host that serves iterate_generic (in a shuffled order, on three threads) and one without it,
// which the module iterates pixel by pixel, get the same frames: every composite mode at both
// depths, with turbulence, bloom and rim, at an odd size. The first host refuses the 16-bit pixel
// iterate, so its 16-bit frames come through iterate_generic alone.
TEST(BandsAndPixels, GiveTheSameFrames) {
  const Module module = loadModule();
  Host bandHost, pixelHost;
  bandHost.setGenericIteration(true);
  bandHost.setIterateThreads(3);
  bandHost.setIterateShuffle(17);
  bandHost.suites().failAcquire(kPFIterate16Suite);
  pixelHost.setGenericIteration(false);
  auto byBands = makeInstance(bandHost, module);
  auto byPixels = makeInstance(pixelHost, module);
  for (EffectInstance* fx : {byBands.get(), byPixels.get()}) {
    fx->setSlider(kTurbulence, 60);
    fx->setSlider(kBloomRadius, 6);
    fx->setSlider(kRimWidth, 20);
  }
  Logo logo;
  logo.width = 61;
  logo.height = 37;
  logo.y0 = 9;
  logo.y1 = 29;
  int inked = 0;
  for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
    const World layer = makeLogoLayer(logo, depth);
    for (const int mode :
         {kOnTop, kBehind, kMaskSource, kAdditiveGlow, kInkOnly, kReveal, kErase}) {
      SCOPED_TRACE(::testing::Message() << "depth " << int(depth) << ", composite mode " << mode);
      byBands->setPopup(kCompositeMode, mode);
      byPixels->setPopup(kCompositeMode, mode);
      World bands(logo.width, logo.height, depth), pixels(logo.width, logo.height, depth);
      ASSERT_EQ(renderAt(*byBands, &layer, bands, 9), PF_Err_NONE);
      ASSERT_EQ(renderAt(*byPixels, &layer, pixels, 9), PF_Err_NONE);
      EXPECT_TRUE(pixelBytes(bands) == pixelBytes(pixels));
      for (int y = 0; y < logo.height; ++y)
        for (int x = 0; x < logo.width; ++x) inked += pixelAt(bands, x, y).a > 0;
    }
  }
  EXPECT_GT(inked, 1000);
  EXPECT_EQ(bandHost.diagnostics().messages(), std::vector<std::string>{});
  EXPECT_EQ(pixelHost.diagnostics().messages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnu::e2e
