/*
 * Checks each stage that turns a dye field and render settings into an ink sample: grid sampling,
 * context filling, coverage, contour bands, colour ramps, glow, texture, edge effects and colour
 * conversion. Most tests build settings, pass them through contextFor and call either one stage or
 * computeInkSample, which runs the stages together. Where shading works from prepared tables, the
 * result is compared bit for bit with the plain samplers. Elsewhere the expected numbers are
 * worked out by hand, with a tolerance where rounding may differ. Fields and textures are passed
 * by pointer and must stay alive while a context made from them is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shade/InkShading.h"
#include "tests/shade/ShadeFixtures.h"

namespace tarnu {
namespace {

using testing::defaultShadeSettings;
using testing::DyeField;
using testing::widenColor;

constexpr float kScale = 1.0f / 32768.0f;

// The sampler exactly as its formula reads, for comparing the optimised one bit for bit.
float plainCatmullRom(const float* values, int32_t width, int32_t height, float gx, float gy) {
  // Floor, not a plain cast, keeps the fraction in 0..1 for negative positions: -0.25 gives node
  // -1 and fraction 0.75, where a cast would give node 0 and fraction -0.25.
  const int32_t ix = static_cast<int32_t>(std::floor(gx));
  const int32_t iy = static_cast<int32_t>(std::floor(gy));
  const float fx = gx - ix;
  const float fy = gy - iy;
  // The four weights sum to 1. At f = 0 they are 0, 1, 0, 0, so a node returns its own value; at f
  // = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The negative outer weights let a result
  // overshoot its neighbours. Keep the order of the terms: float sums depend on it, and the caller
  // compares bits.
  auto weights = [](float f, float* w) {
    const float f2 = f * f;
    const float f3 = f * f * f;
    w[0] = f2 - 0.5f * f3 - 0.5f * f;
    w[1] = 1.5f * f3 - 2.5f * f2 + 1.0f;
    w[2] = 2.0f * f2 - 1.5f * f3 + 0.5f * f;
    w[3] = 0.5f * f3 - 0.5f * f2;
  };
  float wx[4], wy[4];
  weights(fx, wx);
  weights(fy, wy);
  float sum = 0.0f;
  for (int j = 0; j < 4; ++j) {
    // Clamping each tap separately repeats the border row, so positions near or beyond the edge
    // never read outside the grid.
    const int32_t row = std::min(std::max(iy - 1 + j, 0), height - 1);
    float rowValue = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const int32_t col = std::min(std::max(ix - 1 + i, 0), width - 1);
      rowValue += wx[i] * values[row * width + col];
    }
    sum += wy[j] * rowValue;
  }
  return sum;
}

// Builds a fresh context for one set of inputs. It holds the field pointer it was given, so a
// caller's field must outlive the returned value.
ShadeContext contextFor(const RenderSettings& settings, const BloomField* field, int32_t w = 4,
                        int32_t h = 4, const AppearanceCurve* curve = nullptr,
                        const LayerView* texture = nullptr) {
  ShadeContext context;
  fillShadeContext(context, settings, testing::frameFor(settings, w, h), field, curve, texture);
  return context;
}

TEST(SampleCatmullRom, MatchesThePlainFormulaBitForBit) {
  const int32_t w = 13, h = 7;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-0.5f, 1.5f);
  std::vector<float> grid(w * h);
  for (float& v : grid) v = value(rng);
  // The positions run past the grid on all sides, so clamped taps are compared as well as inner
  // ones.
  std::uniform_real_distribution<float> gx(-2.5f, w + 1.5f), gy(-2.5f, h + 1.5f);
  for (int n = 0; n < 5000; ++n) {
    const float x = gx(rng), y = gy(rng);
    const float expected = plainCatmullRom(grid.data(), w, h, x, y);
    const float got = sampleCatmullRom(grid.data(), w, h, x, y);
    // Comparing bytes also tells 0.0 from -0.0, which a float comparison would accept as equal.
    ASSERT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << x << ", " << y;
  }
}

TEST(SampleCatmullRom, HitsNodesAndReproducesALinearRampInside) {
  const int32_t w = 8, h = 6;
  std::vector<float> grid(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grid[y * w + x] = 0.25f * x + 0.5f * y;
  // On a node only one weight is nonzero, so the value is exact: 0.25 * 3 + 0.5 * 2 = 1.75.
  EXPECT_EQ(sampleCatmullRom(grid.data(), w, h, 3.0f, 2.0f), 1.75f);
  EXPECT_NEAR(sampleCatmullRom(grid.data(), w, h, 3.5f, 2.25f), 0.875f + 1.125f, 1e-6f);
  // Clamped, never wrapped: far outside the grid the nearest border node is repeated.
  EXPECT_EQ(sampleCatmullRom(grid.data(), w, h, -5.0f, -9.0f), 0.0f);
  // Column and row clamp to the last node, 0.25 * 7 + 0.5 * 5 = 4.25.
  EXPECT_EQ(sampleCatmullRom(grid.data(), w, h, 30.0f, 40.0f), grid[w * h - 1]);
}

TEST(SampleDensity, ClampsEachChannelAndEmptyFieldsGiveZero) {
  DyeField dye(5, 5);
  // Spline overshoot can leave 0..1 just as these values do, so each channel is clamped on its
  // own: 1.7 becomes 1 and -0.2 becomes 0.
  dye.fill(1.7f, -0.2f, 0.4f);
  const Rgb c = sampleDensity(dye.field, 0.5f, 0.5f);
  EXPECT_EQ(c.red, 1.0f);
  EXPECT_EQ(c.green, 0.0f);
  EXPECT_EQ(c.blue, 0.4f);

  BloomField empty;
  const Rgb none = sampleDensity(empty, 0.5f, 0.5f);
  EXPECT_EQ(none.red + none.green + none.blue, 0.0f);
  dye.setBloom(-0.3f);
  EXPECT_EQ(sampleBloom(dye.field, 0.5f, 0.5f), 0.0f);
  dye.setEdge(0.6f);
  EXPECT_EQ(sampleEdge(dye.field, 0.5f, 0.5f), 0.6f);
  // The flag decides, not the array: the 0.6 values are still stored, yet the sample must read as
  // zero.
  dye.field.hasEdge = false;
  EXPECT_EQ(sampleEdge(dye.field, 0.5f, 0.5f), 0.0f);
}

// Percent settings become fractions once, when the context is filled. The uneven inputs make the
// exact comparisons sensitive to how the conversion is done, since a division by 100 or a product
// in double can differ from the float product in the last bit.
TEST(FillShadeContext, ConvertsPercentsColoursAndFlags) {
  RenderSettings s = defaultShadeSettings();
  s.edgeThreshold = 7.3;
  s.edgeSoftness = 0.05;
  s.bandSoftness = 33.3;
  s.glowIntensity = 123.4;
  s.masterOpacity = 61.7;
  s.rimWidth = 4.4;
  s.edgeDarken = 12.5;
  s.textureStrength = 80.1;
  s.bloomRadius = 0.06;
  s.bloomIntensity = 150.5;
  s.contourBands = 4.5;
  s.bloomColor = widenColor(255, 128, 1);
  BloomField field;
  const ShadeContext c = contextFor(s, &field, 640, 360);
  EXPECT_EQ(c.bloomField, &field);
  EXPECT_EQ(c.outputWidth, 640);
  EXPECT_EQ(c.outputHeight, 360);
  EXPECT_EQ(c.coverageStart, 7.3f * 0.01f);
  // A softness of 0.05 percent would give 0.0005, so the ramp is held at its least width of 0.001.
  EXPECT_EQ(c.coverageRamp, 0.001f);
  EXPECT_EQ(c.bandCount, 4.5f);
  EXPECT_EQ(c.bandBlend, 33.3f * 0.01f);
  EXPECT_EQ(c.glowGain, 123.4f * 0.01f);
  EXPECT_EQ(c.opacity, 61.7f * 0.01f);
  // Rim width scales by 0.1, not 0.01 as the percentages do, so a width of 10 is a gain of 1.
  EXPECT_EQ(c.rimGain, 4.4f * 0.1f);
  EXPECT_EQ(c.darkenAmount, 0.125f);
  EXPECT_EQ(c.textureAmount, 80.1f * 0.01f);
  EXPECT_EQ(c.bloomGain, 150.5f * 0.01f);
  EXPECT_EQ(c.bloomRgb[0], 1.0f);
  EXPECT_EQ(c.bloomRgb[1], 16448 * kScale);
  EXPECT_EQ(c.bloomRgb[2], 128 * kScale);
  EXPECT_TRUE(c.edgeEnabled);
  EXPECT_FALSE(c.useCurve);
  // With the curve switched off the table is cleared and not left with old or default curve
  // values.
  for (float v : c.curveLut) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(c.texture, nullptr);

  // A radius of exactly 0.05 counts as off, while 0.06 above was on, so the limit itself is
  // excluded. Rim and darkening are both zero here, which leaves the edge data with no use.
  s.bloomRadius = 0.05;
  s.rimWidth = 0;
  s.edgeDarken = 0;
  s.edgeSoftness = 20;
  const ShadeContext off = contextFor(s, &field);
  EXPECT_EQ(off.bloomGain, 0.0f);
  EXPECT_FALSE(off.edgeEnabled);
  EXPECT_EQ(off.coverageRamp, 20.0f * 0.01f);
}

TEST(FillShadeContext, CurveTableFromTheCurveOrTheDefault) {
  RenderSettings s = defaultShadeSettings();
  s.useAppearanceCurve = true;
  CurveLut expected;
  sampleCurveLut(AppearanceCurve{}, expected);
  // With the curve switched on but none supplied, the table must equal that of a default
  // AppearanceCurve.
  EXPECT_EQ(contextFor(s, nullptr).curveLut, expected);

  AppearanceCurve flat;
  // When all four control points share one height the curve is flat, so each table entry must be
  // exactly that height.
  flat.p0.y = flat.p1.y = flat.p2.y = flat.p3.y = 0.25f;
  const ShadeContext c = contextFor(s, nullptr, 4, 4, &flat);
  for (float v : c.curveLut) ASSERT_EQ(v, 0.25f);
}

TEST(FillShadeContext, KeepsTheTextureOnlyWithPixelsAndASize) {
  const Pixel8 pixel;
  struct Case {
    const void* data;
    int32_t w, h;
    // A texture is dropped when its data is null or either side is zero or negative, so later code
    // needs to test only the context's pointer.
    bool kept;
  } cases[] = {
      {&pixel, 1, 1, true}, {nullptr, 1, 1, false}, {&pixel, 0, 1, false}, {&pixel, 1, -1, false}};
  for (const Case& k : cases) {
    LayerView view;
    view.data = k.data;
    view.width = k.w;
    view.height = k.h;
    view.rowBytes = 4;
    const ShadeContext c = contextFor(defaultShadeSettings(), nullptr, 4, 4, nullptr, &view);
    EXPECT_EQ(c.texture != nullptr, k.kept) << k.w << "x" << k.h;
  }
}

TEST(Coverage, DefaultThresholdRamp) {
  const ShadeContext c = contextFor(defaultShadeSettings(), nullptr);
  // The default ramp starts at 0.02 and is 0.15 wide: 0.095 gives (0.095 - 0.02) / 0.15 = 0.5, and
  // 0.17 reaches 1. Densities past the end stay at 1.
  struct {
    float d, coverage, tolerance;
  } cases[] = {{0.0f, 0.0f, 0.0f},   {0.02f, 0.0f, 0.0f}, {0.095f, 0.5f, 1e-5f},
               {0.17f, 1.0f, 1e-5f}, {0.5f, 1.0f, 0.0f},  {0.999f, 1.0f, 0.0f}};
  for (const auto& k : cases)
    EXPECT_NEAR(coverageFromDensity(c, k.d), k.coverage, k.tolerance) << k.d;
}

TEST(Coverage, ZeroSoftnessRampsOverOneThousandth) {
  RenderSettings s = defaultShadeSettings();
  // Zero softness falls back to the 0.001 ramp, which avoids a division by zero. The ramp then
  // runs from 0.02 to 0.021, with 0.0205 halfway.
  s.edgeSoftness = 0;
  const ShadeContext c = contextFor(s, nullptr);
  EXPECT_EQ(coverageFromDensity(c, 0.0199f), 0.0f);
  EXPECT_NEAR(coverageFromDensity(c, 0.0205f), 0.5f, 1e-3f);
  EXPECT_EQ(coverageFromDensity(c, 0.0211f), 1.0f);
}

TEST(Coverage, CurveTableEndsAndInterpolation) {
  RenderSettings s = defaultShadeSettings();
  s.useAppearanceCurve = true;
  AppearanceCurve lifted;
  lifted.p0.y = 0.3f;
  const ShadeContext c = contextFor(s, nullptr, 4, 4, &lifted);
  EXPECT_EQ(coverageFromDensity(c, 0.0f), c.curveLut[0]);
  EXPECT_EQ(c.curveLut[0], 0.3f);
  // The position 0.999 * 255 = 254.745 lies between the last two entries, so the result is entry
  // 254 plus 0.745 of the step to entry 255.
  const float s999 = 0.999f * 255.0f;
  const float expected = c.curveLut[254] + (c.curveLut[255] - c.curveLut[254]) * (s999 - 254.0f);
  EXPECT_EQ(coverageFromDensity(c, 0.999f), expected);
  // Positions outside 0..1 must clamp to the end entries and not index outside the table.
  EXPECT_EQ(lookupCurve(c.curveLut.data(), 256, 7.0f), c.curveLut[255]);
  EXPECT_EQ(lookupCurve(c.curveLut.data(), 256, -1.0f), c.curveLut[0]);
}

TEST(ContourPosition, BandsAndSoftness) {
  // Hard bands round to the nearest level: 0.2 * 4 = 0.8 rounds to 1 and gives 0.25, while 0.1 * 4
  // = 0.4 rounds to 0. Fewer than two bands, or a softness of 1 or just under it, return the
  // density unchanged. At 0.125 with softness 0.5 the density is midway between levels 0 and 0.25.
  struct {
    float d, bands, softness, t;
  } cases[] = {{0.1f, 4, 0.0f, 0.0f},      {0.2f, 4, 0.0f, 0.25f},  {0.3f, 4, 0.0f, 0.25f},
               {0.37f, 1.9f, 0.0f, 0.37f}, {0.37f, 4, 1.0f, 0.37f}, {0.37f, 4, 0.9995f, 0.37f},
               {0.125f, 4, 0.5f, 0.125f},  {0.95f, 2, 0.0f, 1.0f}};
  for (const auto& k : cases) {
    EXPECT_NEAR(contourPosition(k.d, k.bands, k.softness), k.t, 1e-6f)
        << k.d << " bands " << k.bands << " softness " << k.softness;
  }
}

TEST(PresetRamp, FormulasAtSamplePositions) {
  // Preset 5 returns its position as grey, and the number 9 must give the same.
  struct {
    int32_t preset;
    float w, r, g, b;
  } cases[] = {
      {1, 0.5f, 0.75f, 1.0f, 0.75f}, {1, 0.0f, 0.0f, 0.0f, 1.0f},  {2, 0.25f, 0.125f, 0.5f, 1.0f},
      {2, 0.75f, 1.0f, 0.5f, 1.0f},  {3, 1.0f, 0.9f, 0.75f, 0.4f}, {4, 0.5f, 1.0f, 0.28f, 0.0f},
      {4, 1.0f, 1.0f, 0.98f, 0.99f}, {5, 0.3f, 0.3f, 0.3f, 0.3f},  {9, 0.3f, 0.3f, 0.3f, 0.3f}};
  for (const auto& k : cases) {
    const Rgb c = presetRampColor(static_cast<ColorPreset>(k.preset), k.w);
    EXPECT_NEAR(c.red, k.r, 1e-5f) << k.preset << " " << k.w;
    EXPECT_NEAR(c.green, k.g, 1e-5f) << k.preset << " " << k.w;
    EXPECT_NEAR(c.blue, k.b, 1e-5f) << k.preset << " " << k.w;
  }
}

Rgb colorOf(const Pixel16& p) { return {p.red * kScale, p.green * kScale, p.blue * kScale}; }

TEST(CustomRamp, EndpointsAndTheExactFifthColour) {
  RenderSettings s = defaultShadeSettings();
  for (int interpolation : {1, 2}) {
    s.rampInterpolation = static_cast<RampInterpolation>(interpolation);
    const ShadeContext c = contextFor(s, nullptr);
    // The ramp runs backwards through the settings: position 1 is colors[0] and position 0 is
    // colors[5]. The tolerance allows for a colour passing through another colour space and back.
    const Rgb core = customRampColor(c, 1.0f), faint = customRampColor(c, 0.0f);
    const Rgb c1 = colorOf(s.colors[0]), c6 = colorOf(s.colors[5]);
    EXPECT_NEAR(core.red, c1.red, 1e-4f);
    EXPECT_NEAR(core.green, c1.green, 1e-4f);
    EXPECT_NEAR(core.blue, c1.blue, 1e-4f);
    EXPECT_NEAR(faint.red, c6.red, 1e-4f);
    EXPECT_NEAR(faint.green, c6.green, 1e-4f);
    EXPECT_NEAR(faint.blue, c6.blue, 1e-4f);
  }
  s.rampInterpolation = RampInterpolation::Rgb;
  const ShadeContext c = contextFor(s, nullptr);
  // Six colours are spaced 0.2 apart, so position 0.2 lands on colors[4] and must return it
  // without any rounding error.
  const Rgb fifth = customRampColor(c, 0.2f), c5 = colorOf(s.colors[4]);
  EXPECT_EQ(fifth.red, c5.red);
  EXPECT_EQ(fifth.green, c5.green);
  EXPECT_EQ(fifth.blue, c5.blue);
  // Halfway along the first segment, in RGB, is the mean of Colors 6 and 5.
  const Rgb mid = customRampColor(c, 0.1f), c6 = colorOf(s.colors[5]);
  EXPECT_NEAR(mid.green, 0.5f * (c6.green + c5.green), 1e-6f);
}

// The ink sample reads the ramp colours the context converted once; it must agree with the
// ramp computed from the settings.
TEST(CustomRamp, InkSampleAgreesWithTheRampFromSettings) {
  DyeField dye(5, 5);
  RenderSettings s = defaultShadeSettings();
  s.paletteMode = PaletteMode::CustomColors;
  // Glow would multiply the ramp colour, so it is off to let the two be compared exactly.
  s.glowIntensity = 0;
  for (int interpolation : {1, 2}) {
    s.rampInterpolation = static_cast<RampInterpolation>(interpolation);
    // The lowest value still gives a density of about 0.07, above the 0.02 where coverage starts;
    // with no coverage the sample colour would stay zero.
    for (float v : {0.07f, 0.2f, 0.33f, 0.5f, 0.61f, 0.8f, 0.93f}) {
      dye.fill(v, v, v);
      const ShadeContext c = contextFor(s, &dye.field);
      const InkSample sample = computeInkSample(c, 1, 2);
      // The ramp is read at the sample's own density, since (v + v + v) * 0.333 is slightly less
      // than v.
      const Rgb expected = customRampColor(c, sample.density);
      EXPECT_EQ(sample.red, expected.red) << v;
      EXPECT_EQ(sample.green, expected.green) << v;
      EXPECT_EQ(sample.blue, expected.blue) << v;
    }
  }
}

// The pixel path samples through per-render tables and regrouped grids; every pixel, inside the
// output and beyond it, must give the bits of the plain samplers.
TEST(ComputeInkSample, MatchesThePlainSamplersBitForBit) {
  // The output size is no multiple of the grid size, so pixels fall at many different fractions
  // between nodes.
  const int32_t gw = 11, gh = 7, outW = 53, outH = 29;
  DyeField dye(gw, gh);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.3f, 1.4f);
  for (size_t i = 0; i < dye.red.size(); ++i) {
    dye.red[i] = value(rng);
    dye.green[i] = value(rng);
    dye.blue[i] = value(rng);
  }
  // These calls give the whole field one value, so they must come before the random values are
  // written.
  dye.setBloom(0.0f);
  dye.setEdge(0.0f);
  for (size_t i = 0; i < dye.red.size(); ++i) {
    dye.field.bloom[i] = value(rng);
    dye.field.edge[i] = 0.5f * value(rng);
  }
  RenderSettings s = defaultShadeSettings();
  s.colorPreset = ColorPreset::Monochrome;
  s.glowIntensity = 0;
  // The order is alpha, red, green, blue, so this rim is opaque black. With a width of 10 the rim
  // gain is 1 and the edge value is used as it is.
  s.rimColor = {32768, 0, 0, 0};
  s.rimWidth = 10;
  for (bool bloomOn : {false, true}) {
    s.bloomRadius = bloomOn ? 4.0 : 0.0;
    const ShadeContext c = contextFor(s, &dye.field, outW, outH);
    // Makes sure the tables exist; otherwise the comparison could pass without ever using them.
    ASSERT_FALSE(c.tapStrips.empty());
    for (int32_t y = -2; y < outH + 2; ++y) {
      for (int32_t x = -2; x < outW + 2; ++x) {
        const float u = static_cast<float>(x) / outW, v = static_cast<float>(y) / outH;
        const Rgb dyeSample = sampleDensity(dye.field, u, v);
        // The factor and the order of the sum must match the shading code, because the comparison
        // allows no rounding difference.
        const float d = (dyeSample.red + dyeSample.green + dyeSample.blue) * 0.333f;
        const InkSample sample = computeInkSample(c, x, y);
        ASSERT_EQ(sample.density, d) << x << "," << y;
        ASSERT_EQ(sample.bloom,
                  bloomOn ? std::min(sampleBloom(dye.field, u, v) * 1.0f, 1.0f) : 0.0f)
            << x << "," << y;
        // The colour is compared only where there is coverage, because without ink it stays zero
        // and the ramp value would not match.
        if (sample.coverage > 0.0001f) {
          const float r = std::min(sampleEdge(dye.field, u, v), 1.0f);
          const float t = std::min(std::max(d, 0.0f), 1.0f);
          // Monochrome ink has green equal to the clamped density t, and the black rim pulls it
          // towards 0 by r. The formula has no darkening factor, so it holds only while the
          // default edgeDarken is 0.
          ASSERT_EQ(sample.green, t + (0.0f - t) * r) << x << "," << y;
        }
      }
    }
  }
}

// A context reused from frame to frame keeps its buffers; whatever it served before, it then
// shades exactly as a fresh one does, and holds no tables when the field has no dye.
TEST(FillShadeContext, AReusedContextShadesAsAFreshOne) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0.0f, 1.2f);
  auto randomDye = [&](int32_t gw, int32_t gh) {
    auto dye = std::make_unique<DyeField>(gw, gh);
    for (size_t i = 0; i < dye->red.size(); ++i) {
      dye->red[i] = value(rng);
      dye->green[i] = value(rng);
      dye->blue[i] = value(rng);
    }
    dye->setBloom(0.0f);
    dye->setEdge(0.0f);
    for (size_t i = 0; i < dye->red.size(); ++i) {
      dye->field.bloom[i] = value(rng);
      dye->field.edge[i] = value(rng);
    }
    return dye;
  };
  const std::unique_ptr<DyeField> large = randomDye(11, 7), small = randomDye(5, 3);
  struct Frame {
    const BloomField* field;
    int32_t w, h;
    double bloomRadius;
    int rimWidth;
  };
  // The order matters: a large field is followed by a small one, then by none, then by the large
  // one with bloom off and on again. Each change would expose sizes, flags or table contents left
  // over from the frame before. The last frame has a small field with an output taller than it is
  // wide.
  const Frame frames[] = {{&large->field, 53, 29, 4.0, 10}, {&small->field, 20, 9, 0.0, 0},
                          {nullptr, 20, 9, 4.0, 10},        {&large->field, 53, 29, 0.0, 10},
                          {&large->field, 53, 29, 4.0, 10}, {&small->field, 31, 40, 4.0, 0}};
  RenderSettings s = defaultShadeSettings();
  s.rimColor = {32768, 0, 0, 0};
  ShadeContext reused;
  for (const Frame& f : frames) {
    SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
    s.bloomRadius = f.bloomRadius;
    s.rimWidth = f.rimWidth;
    fillShadeContext(reused, s, testing::frameFor(s, f.w, f.h), f.field, nullptr, nullptr);
    const ShadeContext fresh = contextFor(s, f.field, f.w, f.h);
    // Stops the test here if the two disagree, since comparing tables and pixels would then tell
    // little.
    ASSERT_EQ(reused.tablesReady, fresh.tablesReady);
    EXPECT_EQ(reused.edgeReady, fresh.edgeReady);
    // The strip layout must match as well as the contents, so an old bloom or edge setting cannot
    // linger in a reused buffer.
    EXPECT_EQ(reused.stripExtra, fresh.stripExtra);
    EXPECT_EQ(reused.columnTaps.size(), fresh.columnTaps.size());
    EXPECT_EQ(reused.rowTaps.size(), fresh.rowTaps.size());
    EXPECT_EQ(reused.tapStrips, fresh.tapStrips);
    EXPECT_EQ(reused.edgeStrips, fresh.edgeStrips);
    for (int32_t y = 0; y < f.h; ++y) {
      for (int32_t x = 0; x < f.w; ++x) {
        const InkSample a = computeInkSample(reused, x, y), b = computeInkSample(fresh, x, y);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << x << "," << y;
      }
    }
  }
}

TEST(ComputeInkSample, MultiColourSourceTakesTheDye) {
  DyeField dye(5, 5);
  dye.fill(1.0f, 0.0f, 0.0f);
  RenderSettings s = defaultShadeSettings();
  s.paletteMode = PaletteMode::MultiColorSource;
  s.glowIntensity = 0;
  const InkSample sample = computeInkSample(contextFor(s, &dye.field), 2, 3);
  // Density is the channel sum times 0.333, here 1 * 0.333. That is past the end of the default
  // coverage ramp, so coverage is full.
  EXPECT_EQ(sample.density, 0.333f);
  EXPECT_EQ(sample.coverage, 1.0f);
  EXPECT_EQ(sample.red, 1.0f);
  EXPECT_EQ(sample.green, 0.0f);
  EXPECT_EQ(sample.blue, 0.0f);
}

TEST(ComputeInkSample, GlowScalesByDensityAndClampsAtOne) {
  DyeField dye(5, 5);
  dye.fill(0.3f, 0.3f, 0.3f);
  RenderSettings s = defaultShadeSettings();
  s.colorPreset = ColorPreset::Monochrome;
  s.glowIntensity = 200;
  const InkSample sample = computeInkSample(contextFor(s, &dye.field), 1, 1);
  const float d = (0.3f + 0.3f + 0.3f) * 0.333f;
  EXPECT_EQ(sample.density, d);
  // A glow of 200 percent is a gain of 2, so the grey d = 0.2997 is multiplied by 1 + 2d, giving
  // about 0.479. At 0.9 the same formula gives about 2.5 and must clamp to 1.
  EXPECT_EQ(sample.red, (1.0f + d * 2.0f) * d);
  dye.fill(0.9f, 0.9f, 0.9f);
  EXPECT_EQ(computeInkSample(contextFor(s, &dye.field), 1, 1).red, 1.0f);
}

TEST(ComputeInkSample, NoInkLeavesTheColourAtZero) {
  DyeField dye(5, 5);
  // The density is about 0.01, below the 0.02 where coverage starts, so the colour stages must
  // leave zeros behind.
  dye.fill(0.01f, 0.01f, 0.01f);
  const InkSample sample = computeInkSample(contextFor(defaultShadeSettings(), &dye.field), 1, 1);
  EXPECT_EQ(sample.coverage, 0.0f);
  EXPECT_EQ(sample.bloom, 0.0f);
  EXPECT_EQ(sample.red + sample.green + sample.blue, 0.0f);
  // A context without a field must shade as empty and not follow the null pointer.
  const InkSample none = computeInkSample(contextFor(defaultShadeSettings(), nullptr), 1, 1);
  EXPECT_EQ(none.density, 0.0f);
  EXPECT_EQ(none.coverage, 0.0f);
}

TEST(ComputeInkSample, BloomNeedsARadiusAboveTheThreshold) {
  DyeField dye(5, 5);
  dye.setBloom(0.4f);
  RenderSettings s = defaultShadeSettings();
  s.bloomIntensity = 200;
  for (double radius : {0.0, 0.05}) {
    s.bloomRadius = radius;
    EXPECT_EQ(computeInkSample(contextFor(s, &dye.field), 1, 1).bloom, 0.0f) << radius;
  }
  s.bloomRadius = 3;
  // The stored 0.4 is doubled by 200 percent; at 500 percent the product would be 2 and is clamped
  // to 1.
  EXPECT_EQ(computeInkSample(contextFor(s, &dye.field), 1, 1).bloom, 0.8f);
  s.bloomIntensity = 500;
  EXPECT_EQ(computeInkSample(contextFor(s, &dye.field), 1, 1).bloom, 1.0f);
}

// A 3 x 2 texture: (0, 0) black, (1, 0) white, (2, 0) mid grey, row 1 white.
struct Texture {
  std::vector<unsigned char> bytes;
  LayerView view;
  // Only rowBytes tells the two depths apart in the view: 24 for three 8-byte pixels, and 16 for
  // three 4-byte pixels with 4 bytes of padding. An 8-bit row padded to 24 bytes would carry the
  // same numbers as a deep one, so keep the padding below 12.
  Texture(bool deep, int32_t padding) {
    const int32_t pixelBytes = deep ? 8 : 4;
    view.width = 3;
    view.height = 2;
    view.rowBytes = 3 * pixelBytes + padding;
    // Padding keeps the filler 0xEE, so a reader that steps by width and not by rowBytes picks up
    // wrong values in row 1.
    bytes.assign(static_cast<size_t>(view.rowBytes) * 2, 0xEE);
    const uint16_t full = deep ? 32768 : 255, half = deep ? 16384 : 128;
    const uint16_t values[2][3] = {{0, full, half}, {full, full, full}};
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        unsigned char* p = bytes.data() + y * view.rowBytes + x * pixelBytes;
        if (deep) {
          // Alpha is an odd 7 so that a gain that took it into account would miss the expected
          // values.
          const Pixel16 px{7, values[y][x], values[y][x], values[y][x]};
          std::memcpy(p, &px, sizeof px);
        } else {
          const Pixel8 px{7, static_cast<uint8_t>(values[y][x]), static_cast<uint8_t>(values[y][x]),
                          static_cast<uint8_t>(values[y][x])};
          std::memcpy(p, &px, sizeof px);
        }
      }
    }
    // The view points into this object's own bytes, so the Texture must stay alive, and must not
    // be copied, while the view is in use.
    view.data = bytes.data();
  }
};

TEST(Texture, ReadsEightAndSixteenBitPixelsInBoundsOnly) {
  for (bool deep : {false, true}) {
    const Texture tex(deep, deep ? 0 : 4);
    EXPECT_EQ(textureGain(tex.view, 0, 0), 0.0f) << deep;
    EXPECT_NEAR(textureGain(tex.view, 1, 0), 0.999f, 1e-6f) << deep;
    // The gain is the channel sum times 0.333, so white gives 0.999. Mid grey is exactly half in
    // 16 bits, 1.5 * 0.333 = 0.4995, but 128 / 255 in 8 bits.
    EXPECT_NEAR(textureGain(tex.view, 2, 0), deep ? 0.4995f : 0.333f * 3 * 128 / 255, 1e-6f);
    EXPECT_NEAR(textureGain(tex.view, 0, 1), 0.999f, 1e-6f) << deep;
    // Outside the texture the gain is 1, which leaves the coverage alone. The four positions lie
    // just past each side.
    for (auto [x, y] : {std::pair{3, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
      EXPECT_EQ(textureGain(tex.view, x, y), 1.0f) << deep << " " << x << "," << y;
    }
  }
}

TEST(Texture, ScalesCoverageByStrength) {
  DyeField dye(5, 5);
  // This density gives full coverage before the texture, so the results below show the texture's
  // effect alone.
  dye.fill(0.5f, 0.5f, 0.5f);
  const Texture tex(false, 0);
  RenderSettings s = defaultShadeSettings();
  const ShadeContext full = contextFor(s, &dye.field, 4, 4, nullptr, &tex.view);
  EXPECT_EQ(computeInkSample(full, 0, 0).coverage, 0.0f);
  EXPECT_EQ(computeInkSample(full, 3, 3).coverage, 1.0f);  // outside the texture
  EXPECT_NEAR(computeInkSample(full, 1, 0).coverage, 0.999f, 1e-6f);
  s.textureStrength = 25;
  const ShadeContext quarter = contextFor(s, &dye.field, 4, 4, nullptr, &tex.view);
  // A strength of 25 percent lets a black texel take away only a quarter: 1 - 0.25 * (1 - 0) =
  // 0.75.
  EXPECT_EQ(computeInkSample(quarter, 0, 0).coverage, 0.75f);
}

struct EdgeCase {
  double rimWidth, edgeDarken;
  float edge;
};

// Shades one pixel of an even field, so the edge effects are the only thing that differs between
// calls. Density is about 0.6 and coverage full. The red rim colour has no effect while rimWidth
// is 0.
InkSample edgeSample(const EdgeCase& k, ColorPreset preset) {
  DyeField dye(5, 5);
  dye.fill(0.6f, 0.6f, 0.6f);
  dye.setEdge(k.edge);
  RenderSettings s = defaultShadeSettings();
  s.colorPreset = preset;
  s.glowIntensity = 0;
  s.rimWidth = k.rimWidth;
  s.edgeDarken = k.edgeDarken;
  s.rimColor = widenColor(255, 0, 0);
  return computeInkSample(contextFor(s, &dye.field), 2, 2);
}

TEST(EdgeDarken, WithoutRimDarkensTheInkByTheEdgeKeepingItsHue) {
  // With rim and darkening both at zero the edge value of 0.1 must be ignored, which makes this
  // the untouched ink colour.
  const InkSample plain = edgeSample({0, 0, 0.1f}, ColorPreset::LiquidFlame);
  struct {
    float edge;
    double darken;
    // Without a rim the edge is multiplied by 10 and capped at 1: 0.02 with 40 percent gives 1 -
    // 0.2 * 0.4 = 0.92. From 0.1 upwards the cap holds, so 2.0 darkens no more than 0.1. One
    // factor for all three channels is what keeps the hue.
    float factor;
  } cases[] = {{0.0f, 40, 1.0f}, {0.02f, 40, 0.92f}, {0.05f, 40, 0.8f},
               {0.1f, 40, 0.6f}, {2.0f, 40, 0.6f},   {0.03f, 100, 0.7f}};
  for (const auto& k : cases) {
    const InkSample s = edgeSample({0, k.darken, k.edge}, ColorPreset::LiquidFlame);
    EXPECT_NEAR(s.red, plain.red * k.factor, 1e-6f) << k.edge << " " << k.darken;
    EXPECT_NEAR(s.green, plain.green * k.factor, 1e-6f) << k.edge << " " << k.darken;
    EXPECT_NEAR(s.blue, plain.blue * k.factor, 1e-6f) << k.edge << " " << k.darken;
    EXPECT_EQ(s.coverage, plain.coverage);
  }
}

TEST(EdgeDarken, WithRimFollowsTheRimFormula) {
  const InkSample plain = edgeSample({0, 0, 0.0f}, ColorPreset::Monochrome);
  const float w = plain.red;
  struct {
    double rimWidth, darken;
    // Here r is the edge times the rim gain, capped at 1: width 30 gives 0.5 * 3 = 1.5, so 1.
    float edge, r;
  } cases[] = {
      {10, 40, 0.25f, 0.25f}, {10, 0, 0.25f, 0.25f}, {30, 40, 0.5f, 1.0f}, {10, 40, 0.0f, 0.0f}};
  for (const auto& k : cases) {
    const InkSample s = edgeSample({k.rimWidth, k.darken, k.edge}, ColorPreset::Monochrome);
    // The ink is first mixed towards red by r and the result is then darkened by the same r. For
    // the first case c is 1 - 0.25 * 0.4 = 0.9, so with w near 0.6 red becomes about 0.63 and
    // green about 0.40.
    const float c = 1.0f - k.r * static_cast<float>(k.darken) * 0.01f;
    EXPECT_NEAR(s.red, (w + (1.0f - w) * k.r) * c, 1e-6f) << k.rimWidth << " " << k.edge;
    EXPECT_NEAR(s.green, (w - w * k.r) * c, 1e-6f) << k.rimWidth << " " << k.edge;
  }
}

TEST(ColorSpace, SrgbCurvesAndTheirInverse) {
  EXPECT_EQ(srgbToLinear(0.0f), 0.0f);
  EXPECT_NEAR(srgbToLinear(1.0f), 1.0f, 1e-6f);
  // This lies on the straight segment near black, so the result is a plain division with no power
  // involved.
  EXPECT_EQ(srgbToLinear(0.04f), 0.04f / 12.92f);
  EXPECT_NEAR(srgbToLinear(0.5f), 0.2140411f, 1e-6f);
  EXPECT_EQ(linearToSrgb(-0.5f), 0.0f);
  EXPECT_EQ(linearToSrgb(2.0f), 1.0f);
  // The step of 1/16 is exact in binary, so the loop reaches 1.0 itself and tests the top end.
  for (float v = 0.0f; v <= 1.0f; v += 0.0625f)
    EXPECT_NEAR(linearToSrgb(srgbToLinear(v)), v, 2e-6f);
}

TEST(ColorSpace, OkLabPublishedValuesAndRoundTrip) {
  const OkLab white = linearToOkLab({1, 1, 1});
  EXPECT_NEAR(white.L, 1.0f, 1e-4f);
  EXPECT_NEAR(white.a, 0.0f, 1e-4f);
  EXPECT_NEAR(white.b, 0.0f, 1e-4f);
  const OkLab red = linearToOkLab({1, 0, 0});
  EXPECT_NEAR(red.L, 0.62796f, 1e-4f);
  EXPECT_NEAR(red.a, 0.22486f, 1e-4f);
  EXPECT_NEAR(red.b, 0.12585f, 1e-4f);
  const Rgb colours[] = {{0.2f, 0.5f, 0.9f}, {1, 0, 0}, {0, 0, 1}, {0.01f, 0.3f, 0.02f}};
  for (const Rgb& c : colours) {
    // Saturated and very dark colours are included because they reach the corners of the colour
    // range, where a wrong matrix entry or cube root would show most.
    const Rgb back = okLabToLinear(linearToOkLab(c));
    EXPECT_NEAR(back.red, c.red, 1e-4f);
    EXPECT_NEAR(back.green, c.green, 1e-4f);
    EXPECT_NEAR(back.blue, c.blue, 1e-4f);
  }
}

TEST(ColorSpace, MixRampColors) {
  const Rgb a{0.2f, 0.6f, 0.9f}, b{1.0f, 0.1f, 0.3f};
  for (bool perceptual : {false, true}) {
    // Mixing a colour with itself must not shift it, even when it travels through OkLab and back.
    const Rgb self = mixRampColors(a, a, 0.37f, perceptual);
    EXPECT_NEAR(self.red, a.red, 1e-4f);
    EXPECT_NEAR(self.green, a.green, 1e-4f);
    EXPECT_NEAR(self.blue, a.blue, 1e-4f);
    // Positions outside 0..1 are clamped, so -3 returns the first colour and 4 the second, with no
    // extrapolation.
    const Rgb start = mixRampColors(a, b, -3.0f, perceptual),
              end = mixRampColors(a, b, 4.0f, perceptual);
    EXPECT_NEAR(start.green, a.green, 1e-4f) << perceptual;
    EXPECT_NEAR(end.red, b.red, 1e-4f) << perceptual;
    EXPECT_NEAR(end.blue, b.blue, 1e-4f) << perceptual;
  }
  const Rgb half = mixRampColors(a, b, 0.5f, false);
  EXPECT_EQ(half.red, 0.6f);
  // The mixed colour is clamped as well: at position 1 the red would be 2 and must come out as 1.
  EXPECT_EQ(mixRampColors({0, 0, 0}, {2, -1, 0}, 1.0f, false).red, 1.0f);
  // Halfway from black to white in OkLab is L = 0.5, linear 0.125, darker than the RGB 0.5.
  const Rgb grey = mixRampColors({0, 0, 0}, {1, 1, 1}, 0.5f, true);
  // OkLab lightness is a cube root of linear light, so 0.5 cubed gives 0.125, which is about 0.39
  // after the sRGB curve.
  EXPECT_NEAR(grey.green, linearToSrgb(0.125f), 1e-4f);
}

}  // namespace
}  // namespace tarnu
