// Every row path against the pixel functions, bit for bit: each look below over a field that
// holds ordinary densities and NaN, infinities, denormals and negative zero, at both depths, over
// an odd width, with rows that start before the output and end past it, and in place.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/FloatMath.h"
#include "shade/Compositing.h"
#include "shade/ShadeRows.h"
#include "shade/ShadeRowsDetail.h"
#include "simd/Features.h"
#include "tests/shade/ShadeFixtures.h"

namespace tarnu {
namespace {

using testing::defaultShadeSettings;
using testing::DyeField;

// Runs the wide row shaders on odd inputs and compares their output with shadePixel8 and
// shadePixel16 called pixel by pixel. looks() lists changes to the default settings, oddField()
// builds the dye, and expectRowsMatch() turns one of each into a ShadeContext that both sides
// read. The random data come from seeded generators, so a failing case can be run again. Two
// smaller tests cover all byte values and a missing field. On a processor with neither wide set
// the tests skip instead of passing with nothing compared.
constexpr int32_t kWidth = 67;
constexpr int32_t kHeight = 9;
// A cell spans 67 / 23, about 2.9 pixels across, so a group of eight lanes reaches about three
// cells.
constexpr int32_t kGridW = 23;
constexpr int32_t kGridH = 13;

// Nine picks of 40 give a special value, so about 22% of the cells are odd and ordinary ones still
// surround them.
float oddValue(std::mt19937& rng) {
  constexpr float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::denorm_min(),
                                -1e-40f,
                                -0.0f,
                                0.0f,
                                1.0f,
                                0.0001f};
  const uint32_t pick = rng() % 40;
  if (pick < std::size(kSpecial)) return kSpecial[pick];
  // The range passes both 0 and 1, so negative densities and densities above full occur too.
  return std::uniform_real_distribution<float>(-0.2f, 1.3f)(rng);
}

// A field whose cells change every few pixels of the output, with every grid present.
DyeField oddField(uint32_t seed) {
  std::mt19937 rng(seed);
  DyeField dye(kGridW, kGridH);
  for (size_t i = 0; i < dye.red.size(); ++i) {
    dye.red[i] = oddValue(rng);
    dye.green[i] = oddValue(rng);
    dye.blue[i] = oddValue(rng);
  }
  // Filled by hand because setBloom and setEdge give all cells one value; the two flags they would
  // set must then be set here as well.
  dye.field.bloom.resize(dye.red.size());
  dye.field.edge.resize(dye.red.size());
  for (size_t i = 0; i < dye.red.size(); ++i) {
    dye.field.bloom[i] = oddValue(rng);
    dye.field.edge[i] = oddValue(rng);
  }
  dye.field.hasBloom = true;
  dye.field.hasEdge = true;
  // Of the seeds 1 to 4 that the main test uses, this is seed 4; the values drawn above are
  // overwritten.
  if (seed % 4 == 0) {
    // Zeros of either sign but for a patch, so that some lane groups reach only zeros.
    for (int32_t y = 0; y < kGridH; ++y) {
      for (int32_t x = 0; x < kGridW; ++x) {
        // Three cells, column 10 in rows 4 to 6, keep their random values.
        if (x == 10 && y >= 4 && y <= 6) continue;
        const size_t i = static_cast<size_t>(y) * kGridW + x;
        // A checkerboard of signs: cell (0, 0) gets +0 and cell (1, 0) gets -0.
        const float zero = (x + y) % 2 == 0 ? 0.0f : -0.0f;
        dye.red[i] = dye.green[i] = dye.blue[i] = zero;
        dye.field.bloom[i] = dye.field.edge[i] = zero;
      }
    }
  }
  // field points into the colour vectors. Moving a vector keeps its buffer, so the pointers hold
  // on return, whereas a copied DyeField would still point at the first one's grids.
  return dye;
}

// One variation on the default settings. The curve and the texture are flags here because they
// reach the context as pointers, which expectRowsMatch passes as null unless the flag is set.
struct Look {
  std::string name;
  std::function<void(RenderSettings&, ShadeValues&)> change;
  bool texture = false;
  bool curve = false;
};

std::vector<Look> looks() {
  std::vector<Look> all;
  for (int32_t mode = 0; mode <= 8; ++mode) {  // 0 and 8 are outside the popup
    all.push_back({"composite " + std::to_string(mode), [mode](RenderSettings& s, ShadeValues& v) {
                     s.compositeMode = static_cast<CompositeMode>(mode);
                     v.bloomGain = 0.8f;
                     // Three different channel values, so that mixed-up channels can show in the
                     // result.
                     v.bloomRgb[0] = 0.5f;
                     v.bloomRgb[1] = 1.0f;
                     v.bloomRgb[2] = 0.25f;
                   }});
  }
  for (int32_t preset = 0; preset <= 6; ++preset) {
    all.push_back({"preset " + std::to_string(preset), [preset](RenderSettings& s, ShadeValues&) {
                     s.compositeMode = CompositeMode::OnTop;
                     s.colorPreset = static_cast<ColorPreset>(preset);
                   }});
  }
  for (const RampInterpolation ramp : {RampInterpolation::Rgb, RampInterpolation::Perceptual}) {
    all.push_back({"custom " + std::to_string(static_cast<int>(ramp)),
                   [ramp](RenderSettings& s, ShadeValues&) {
                     s.paletteMode = PaletteMode::CustomColors;
                     s.rampInterpolation = ramp;
                   }});
  }
  all.push_back({"source colours", [](RenderSettings& s, ShadeValues& v) {
                   s.paletteMode = PaletteMode::MultiColorSource;
                   v.glowGain = 2.5f;
                 }});
  // Band count and blend: the blend takes both its ends, 0 and 1, and a value just short of 1.
  const std::pair<float, float> bands[] = {{5, 0.25f}, {3, 0.0f}, {7, 1.0f}, {2, 0.9989f}};
  for (const auto& band : bands) {
    // Copied so that the lambda can capture values: it outlives the bands array, which ends with
    // this function.
    const float count = band.first;
    const float blend = band.second;
    all.push_back({"bands " + std::to_string(count) + " " + std::to_string(blend),
                   [count, blend](RenderSettings&, ShadeValues& v) {
                     v.bandCount = count;
                     v.bandBlend = blend;
                   }});
  }
  all.push_back({"hard threshold", [](RenderSettings&, ShadeValues& v) {
                   v.coverageStart = 0.3f;
                   v.coverageRamp = 0.0f;
                 }});
  // Needs both the setting and the last flag, since without the flag the context would get a null
  // curve.
  all.push_back(
      {"curve", [](RenderSettings& s, ShadeValues&) { s.useAppearanceCurve = true; }, false, true});
  all.push_back({"rim", [](RenderSettings&, ShadeValues& v) {
                   v.edgeEnabled = true;
                   v.rimGain = 4.0f;
                   v.rimRgb[0] = 0.2f;
                   v.rimRgb[1] = 0.9f;
                   v.rimRgb[2] = 1.0f;
                   v.darkenAmount = 0.6f;
                 }});
  // rimGain keeps what the frame derivation gave for the default rimWidth of 0.
  all.push_back({"darken without rim", [](RenderSettings&, ShadeValues& v) {
                   v.edgeEnabled = true;
                   v.darkenAmount = 0.7f;
                 }});
  all.push_back({"rim and bloom", [](RenderSettings& s, ShadeValues& v) {
                   s.compositeMode = CompositeMode::Behind;
                   v.edgeEnabled = true;
                   v.rimGain = 2.0f;
                   v.darkenAmount = 0.3f;
                   v.bloomGain = 1.5f;
                   v.bloomRgb[0] = 1.0f;
                 }});
  all.push_back({"texture and opacity",
                 [](RenderSettings&, ShadeValues& v) {
                   v.textureAmount = 0.7f;
                   v.opacity = 0.6f;
                 },
                 true});
  all.push_back({"no opacity", [](RenderSettings&, ShadeValues& v) { v.opacity = 0.0f; }});
  return all;
}

// The wide sets this processor can run, possibly none; the scalar set is not listed.
std::vector<simd::Isa> fastPaths() {
  std::vector<simd::Isa> paths;
  for (const simd::Isa isa : {simd::Isa::kAvx2, simd::Isa::kAvx512}) {
    if (simd::supported(isa)) paths.push_back(isa);
  }
  return paths;
}

// A texture layer smaller than the output, so some pixels lie beyond it.
struct Texture {
  // view points into this vector, so a copied Texture would still refer to the first one's pixels.
  // At 50 x 7 it leaves columns 50 to 66 and rows 7 and 8 of the output uncovered.
  std::vector<Pixel8> pixels;
  LayerView view;
  explicit Texture(std::mt19937& rng) : pixels(50 * 7) {
    for (Pixel8& p : pixels) p = {255, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    view.data = pixels.data();
    view.width = 50;
    view.height = 7;
    view.rowBytes = 50 * 4;
  }
};

template <class Pixel>
Pixel randomPixel(std::mt19937& rng) {
  if constexpr (sizeof(Pixel) == 4) {
    // A braced list is evaluated left to right, so the channels take their draws in a fixed order.
    return {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  } else {
    // Mostly within full intensity, sometimes past it as a host may send.
    const auto channel = [&rng] { return uint16_t(rng() % 8 == 0 ? rng() : rng() % 32769); };
    // The remainder is by 32769 so that 32768, full intensity, can occur; one draw in eight keeps
    // its low 16 bits instead, anything up to 65535.
    return {channel(), channel(), channel(), channel()};
  }
}

template <class Pixel>
void pixelFunction(ShadeContext& c, int32_t x, int32_t y, const Pixel* in, Pixel* out) {
  // The branch not taken is discarded at compile time; it has to be, as its function takes the
  // other pixel type.
  if constexpr (sizeof(Pixel) == 4) {
    shadePixel8(&c, x, y, in, out);
  } else {
    shadePixel16(&c, x, y, in, out);
  }
}

template <class Pixel>
void rowOn(simd::Isa isa, const ShadeContext& c, int32_t x, int32_t y, int32_t n, const Pixel* in,
           Pixel* out) {
  if constexpr (sizeof(Pixel) == 4) {
    shadeRow8On(isa, c, x, y, n, in, out);
  } else {
    shadeRow16On(isa, c, x, y, n, in, out);
  }
}

// Shades the same random input three times, by pixel function, by row into a second buffer and by
// row in place, and stops at the first pixel that differs.
template <class Pixel>
void expectRowsMatch(const Look& look, uint32_t seed) {
  const DyeField dye = oddField(seed);
  // A different stream from the one oddField starts with the plain seed.
  std::mt19937 rng(seed * 7919u + 1u);
  RenderSettings s = defaultShadeSettings();
  FrameValues frame = testing::frameFor(s, kWidth, kHeight);
  // Runs after the frame is derived, so the shade values a look sets are not overwritten. For the
  // same reason a changed setting no longer moves the derived values, and a look that needs both
  // must set both.
  look.change(s, frame.shade);
  // Drawn even for looks without a texture, so that the input pixels of a given seed are the same
  // for all looks.
  const Texture texture(rng);
  AppearanceCurve curve;
  curve.p1 = {0.1f, 0.9f};
  curve.p2 = {0.4f, 0.05f};
  ShadeContext c;
  fillShadeContext(c, s, frame, &dye.field, look.curve ? &curve : nullptr,
                   look.texture ? &texture.view : nullptr);

  // Rows from before the output to past it, and rows above and below it.
  struct Span {
    int32_t x, count;
  };
  // With 67 columns, the second span runs from -5 to 74, five pixels before the output and eight
  // past it. The third has two pixels inside and 18 beyond, and the last is shorter than any lane
  // group.
  std::vector<Span> spans = {{0, kWidth}, {-5, kWidth + 13}, {kWidth - 2, 20}, {0, 1}};
  // Lane groups starting at every column offset.
  for (int32_t start = 1; start <= 16; ++start) spans.push_back({start, kWidth - start});
  for (const simd::Isa isa : fastPaths()) {
    for (int32_t y = -1; y <= kHeight; ++y) {
      for (const Span& span : spans) {
        std::vector<Pixel> in(static_cast<size_t>(span.count));
        for (Pixel& p : in) p = randomPixel<Pixel>(rng);
        std::vector<Pixel> expected(in.size());
        for (int32_t i = 0; i < span.count; ++i) {
          // The pixel function gets the column in the output, span.x + i, while the buffers count
          // from the start of the span.
          pixelFunction(c, span.x + i, y, &in[size_t(i)], &expected[size_t(i)]);
        }
        std::vector<Pixel> out(in.size());
        rowOn(isa, c, span.x, y, span.count, in.data(), out.data());
        // A path that stored a group before it had loaded all the input it needs would go wrong
        // here and not above.
        std::vector<Pixel> inPlace = in;
        rowOn(isa, c, span.x, y, span.count, inPlace.data(), inPlace.data());
        for (int32_t i = 0; i < span.count; ++i) {
          const Pixel& e = expected[size_t(i)];
          const Pixel& o = out[size_t(i)];
          const Pixel& p = inPlace[size_t(i)];
          // The unary plus turns 8-bit channels into ints, which print as numbers and not as
          // characters.
          ASSERT_EQ(std::memcmp(&e, &o, sizeof e), 0)
              << look.name << " on " << simd::name(isa) << ", pixel (" << span.x + i << ", " << y
              << "): expected " << +e.alpha << " " << +e.red << " " << +e.green << " " << +e.blue
              << ", got " << +o.alpha << " " << +o.red << " " << +o.green << " " << +o.blue;
          ASSERT_EQ(std::memcmp(&e, &p, sizeof e), 0) << look.name << " in place";
        }
      }
    }
  }
}

TEST(ShadeRows, EveryPathGivesThePixelFunctionsBits) {
  if (fastPaths().empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512F";
  for (const Look& look : looks()) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      expectRowsMatch<Pixel8>(look, seed);
      expectRowsMatch<Pixel16>(look, seed);
      // An ASSERT in a helper returns from that helper alone, so without this check the loops
      // would carry on after a failure. The leading colons are needed because plain testing means
      // tarnu::testing here.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ShadeRows, EveryByteWidensAndNarrowsAsThePixelFunction) {
  if (fastPaths().empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512F";
  const DyeField dye = oddField(11);
  // Two composite modes, so the bytes are followed through two ways of combining ink and input.
  for (const CompositeMode mode : {CompositeMode::OnTop, CompositeMode::AdditiveGlow}) {
    RenderSettings s = defaultShadeSettings();
    s.compositeMode = mode;
    ShadeContext c;
    fillShadeContext(c, s, testing::frameFor(s, 256, 4), &dye.field, nullptr, nullptr);
    std::vector<Pixel8> in(256);
    for (int32_t v = 0; v < 256; ++v) {
      const auto b = static_cast<uint8_t>(v);
      // Each channel runs through all 256 values, the last one because 7 is odd and the product
      // wraps: v = 40 gives 40, 215, 40 and 280 - 256 = 24.
      in[size_t(v)] = {b, uint8_t(255 - v), b, uint8_t(v * 7)};
    }
    for (const simd::Isa isa : fastPaths()) {
      for (int32_t y = 0; y < 4; ++y) {
        std::vector<Pixel8> out(in.size());
        shadeRow8On(isa, c, 0, y, 256, in.data(), out.data());
        for (int32_t x = 0; x < 256; ++x) {
          Pixel8 expected;
          shadePixel8(&c, x, y, &in[size_t(x)], &expected);
          ASSERT_EQ(std::memcmp(&expected, &out[size_t(x)], sizeof expected), 0)
              << simd::name(isa) << " byte " << x;
        }
      }
    }
  }
}

// With a null field and OnTop the row must return its input unchanged, channels above full
// intensity included. The input itself is the reference, with no call to the pixel function.
TEST(ShadeRows, EmptyFieldGivesTheNoInkPath) {
  if (fastPaths().empty()) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512F";
  RenderSettings s = defaultShadeSettings();
  s.compositeMode = CompositeMode::OnTop;
  ShadeContext c;
  fillShadeContext(c, s, testing::frameFor(s, kWidth, kHeight), nullptr, nullptr, nullptr);
  std::mt19937 rng(5);
  std::vector<Pixel16> in(kWidth);
  for (Pixel16& p : in) p = randomPixel<Pixel16>(rng);
  for (const simd::Isa isa : fastPaths()) {
    std::vector<Pixel16> out(in.size());
    shadeRow16On(isa, c, 0, 2, kWidth, in.data(), out.data());
    EXPECT_EQ(out, in) << simd::name(isa);
  }
}

}  // namespace
}  // namespace tarnu
