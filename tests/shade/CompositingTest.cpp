/*
 * Checks how an ink sample is combined with a layer pixel, and that the 8-bit and 16-bit pixel
 * functions agree. The composite tests hand a made-up sample straight to compositeInk, while the
 * pixel function tests fill a ShadeContext from settings and a dye field and let shading produce
 * the sample. Channels are 16-bit with 32768 as full intensity, so expected pixels are fractions
 * of that number. The replaced global new and delete serve the last test, which compares the
 * allocation counter before and after shading a whole frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "shade/Compositing.h"
#include "tests/shade/ShadeFixtures.h"

// Counts every allocation of the program, so a test can show the pixel functions make none.
static std::atomic<long> gAllocations{0};

// Default array new and the standard allocator end up here too, so vectors are counted. A zero
// size is raised to 1 because malloc(0) may return null, which would then be thrown as bad_alloc.
void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarnu {

// Lets gtest print a mismatched pixel as four numbers, alpha first, in the order the expectations
// are written.
inline std::ostream& operator<<(std::ostream& os, const Pixel16& p) {
  return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}

namespace {

using testing::defaultShadeSettings;
using testing::DyeField;

// The context keeps the field pointer, so a field passed here must outlive the returned context.
ShadeContext contextWithMode(CompositeMode mode, const BloomField* field = nullptr) {
  RenderSettings s = defaultShadeSettings();
  s.compositeMode = mode;
  s.bloomColor = {32768, 32768, 16384, 0};
  ShadeContext context;
  fillShadeContext(context, s, testing::frameFor(s, 4, 4), field, nullptr, nullptr);
  return context;
}

Pixel16 composite(CompositeMode mode, const InkSample& sample, const Pixel16& layer) {
  // Starts from values that no test expects, so a mode that leaves the output unwritten fails.
  Pixel16 out{1, 2, 3, 4};
  compositeInk(contextWithMode(mode), sample, layer, out);
  return out;
}

// Coverage 0.75, ink (1, 0.5, 0.25) over a half-transparent layer (0.25, 0.5, 1); every value
// below is a binary fraction, so the expected pixels are exact.
TEST(Composite, SevenModesAndTheFallback) {
  const InkSample ink{0.6f, 0.75f, 0.0f, 1.0f, 0.5f, 0.25f};
  const Pixel16 layer{16384, 8192, 16384, 32768};
  // The values 0 and 8 lie just outside the seven modes and must composite as On Top does.
  const CompositeMode unknown0 = static_cast<CompositeMode>(0),
                      unknown8 = static_cast<CompositeMode>(8);
  // For On Top, alpha is 0.75 + 0.5 * 0.25 = 0.875 (28672) and red is 0.75 * 1 + 0.25 * 0.25 =
  // 0.8125 (26624). The layer colour is already multiplied by its alpha, so it is scaled by the
  // remaining 0.25 only. Behind and Additive Glow push blue past 1 and must clamp to 32768.
  struct {
    CompositeMode mode;
    Pixel16 expected;
  } cases[] = {
      {CompositeMode::OnTop, {28672, 26624, 16384, 14336}},
      {CompositeMode::Behind, {28672, 20480, 22528, 32768}},
      {CompositeMode::MaskSource, {12288, 12288, 6144, 3072}},
      {CompositeMode::AdditiveGlow, {32768, 32768, 28672, 32768}},
      {CompositeMode::InkOnly, {24576, 24576, 12288, 6144}},
      {CompositeMode::RevealInkMatte, {12288, 6144, 12288, 24576}},
      {CompositeMode::EraseInkMatte, {4096, 2048, 4096, 8192}},
      {unknown0, {28672, 26624, 16384, 14336}},
      {unknown8, {28672, 26624, 16384, 14336}},
  };
  for (const auto& k : cases)
    EXPECT_EQ(composite(k.mode, ink, layer), k.expected) << popupValue(k.mode);
}

TEST(Composite, WorkedExamples) {
  const Pixel16 white{32768, 32768, 32768, 32768};
  EXPECT_EQ(composite(CompositeMode::InkOnly, {0.5f, 1.0f, 0.0f, 1.0f, 0.5f, 0.0f}, white),
            (Pixel16{32768, 32768, 16384, 0}));
  // Black ink at half coverage halves the white but leaves alpha full: 0.5 + 1 * 0.5 = 1.
  EXPECT_EQ(composite(CompositeMode::OnTop, {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}, white),
            (Pixel16{32768, 16384, 16384, 16384}));
  // Full white light on a white layer sums to 2 in each channel and must stop at 32768, not wrap.
  const Pixel16 glow =
      composite(CompositeMode::AdditiveGlow, {0.5f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f}, white);
  EXPECT_EQ(glow, (Pixel16{32768, 32768, 32768, 32768}));
  EXPECT_EQ(composite(CompositeMode::EraseInkMatte, {0.5f, 1.0f, 0.0f, 0.3f, 0.3f, 0.3f}, white),
            Pixel16{});
  // The matte modes use the coverage alone. At coverage 1 the layer must come back exactly, odd
  // values included, whatever the ink colour.
  const Pixel16 layer{20000, 3000, 12345, 32768};
  EXPECT_EQ(composite(CompositeMode::RevealInkMatte, {0.5f, 1.0f, 0.0f, 0.3f, 0.3f, 0.3f}, layer),
            layer);
  // Just under full intensity truncates.
  EXPECT_EQ(composite(CompositeMode::InkOnly, {0.5f, 1.0f, 0.0f, 0.99999f, 0.0f, 0.0f}, white).red,
            32767);
}

TEST(Composite, BloomAddsLightOverTheLayer) {
  // Bloom colour (1, 0.5, 0): coverage 0, bloom 0.5 over the layer (0.5; 0.25, 0.5, 1).
  const Pixel16 layer{16384, 8192, 16384, 32768};
  // Alpha gains the bloom, 0.5 + 0.5 = 1, and red gains bloom times its colour, 0.25 + 0.5 * 1 =
  // 0.75 (24576).
  EXPECT_EQ(composite(CompositeMode::OnTop, {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f}, layer),
            (Pixel16{32768, 24576, 24576, 32768}));
  EXPECT_EQ(composite(CompositeMode::InkOnly, {0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f}, layer),
            (Pixel16{8192, 8192, 4096, 0}));
}

TEST(Composite, NoInkPathPerMode) {
  const Pixel16 layer{20000, 3000, 12345, 32768};
  const InkSample faint{0.01f, 0.00005f, 0.0f, 1.0f, 1.0f, 1.0f};
  // Coverage and bloom exactly at 0.0001 still count as no ink, so the limit is inclusive.
  const InkSample limit{0.01f, 0.0001f, 0.0001f, 1.0f, 1.0f, 1.0f};
  for (int32_t number = 0; number <= 8; ++number) {
    const auto mode = static_cast<CompositeMode>(number);
    // Modes whose result is made of ink, or of the layer seen through ink, become empty without
    // ink. The others, unknown numbers included, must return the layer untouched.
    const bool cleared = mode == CompositeMode::MaskSource || mode == CompositeMode::InkOnly ||
                         mode == CompositeMode::RevealInkMatte;
    const Pixel16 expected = cleared ? Pixel16{} : layer;
    EXPECT_EQ(composite(mode, faint, layer), expected) << number;
    EXPECT_EQ(composite(mode, limit, layer), expected) << number;
  }
  // Just above the threshold the formula runs: Ink Only writes the coverage as alpha.
  EXPECT_EQ(
      composite(CompositeMode::InkOnly, {0.01f, 0.00011f, 0.0f, 1.0f, 1.0f, 1.0f}, layer).alpha, 3);
}

TEST(ShadePixel16, ShadesFromTheContext) {
  DyeField dye(5, 5);
  dye.fill(1.0f, 0.5f, 0.0f);
  RenderSettings s = defaultShadeSettings();
  s.paletteMode = PaletteMode::MultiColorSource;
  s.glowIntensity = 0;
  ShadeContext context;
  fillShadeContext(context, s, testing::frameFor(s, 4, 4), &dye.field, nullptr, nullptr);
  const Pixel16 in{32768, 100, 200, 300};
  Pixel16 out;
  EXPECT_EQ(shadePixel16(&context, 1, 2, &in, &out), 0);
  EXPECT_EQ(out, (Pixel16{32768, 32768, 16384, 0}));

  // In place, as a host may iterate a world onto itself.
  context.settings.compositeMode = CompositeMode::OnTop;
  // Input and output are the same pixel here, so the function must read what it needs from the
  // layer before writing.
  Pixel16 both{32768, 32768, 32768, 32768};
  shadePixel16(&context, 1, 2, &both, &both);
  EXPECT_EQ(both, (Pixel16{32768, 32768, 16384, 0}));
}

TEST(ShadePixel8, WidensAndNarrowsAtTheBoundaries) {
  EXPECT_EQ(widen8To16(0), 0);
  // One step is 32768 / 255 = 128.5, which rounds up to 129.
  EXPECT_EQ(widen8To16(1), 129);
  EXPECT_EQ(widen8To16(128), 16448);
  EXPECT_EQ(widen8To16(255), 32768);
  EXPECT_EQ(narrow16To8(0), 0);
  // The switch from 254 to 255 lies between these two: 32703 * 255 / 32768 is 254.49 and 32704
  // gives 254.502. Input above 32768 is clamped.
  EXPECT_EQ(narrow16To8(32703), 254);
  EXPECT_EQ(narrow16To8(32704), 255);
  EXPECT_EQ(narrow16To8(32768), 255);
  EXPECT_EQ(narrow16To8(65535), 255);
  EXPECT_EQ(narrow16To8(16384), 128);
}

TEST(ShadePixel8, EveryValueSurvivesTheRoundTripThroughThePixelFunction) {
  const ShadeContext context = contextWithMode(CompositeMode::OnTop);
  for (int v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    const Pixel8 in{b, b, static_cast<uint8_t>(255 - v), b};
    Pixel8 out;
    // The context object is itself const, so the function may only read through this pointer.
    EXPECT_EQ(shadePixel8(const_cast<ShadeContext*>(&context), 0, 0, &in, &out), 0);
    EXPECT_EQ(out.alpha, in.alpha) << v;
    EXPECT_EQ(out.red, in.red) << v;
    EXPECT_EQ(out.green, in.green) << v;
    EXPECT_EQ(out.blue, in.blue) << v;
  }
}

TEST(ShadePixel8, UsesTheSixteenBitResult) {
  DyeField dye(5, 5);
  dye.fill(1.0f, 0.5f, 0.0f);
  RenderSettings s = defaultShadeSettings();
  s.paletteMode = PaletteMode::MultiColorSource;
  s.glowIntensity = 0;
  s.compositeMode = CompositeMode::Behind;
  s.masterOpacity = 50;
  ShadeContext context;
  fillShadeContext(context, s, testing::frameFor(s, 4, 4), &dye.field, nullptr, nullptr);
  const Pixel8 in8{128, 128, 1, 0};
  // These are the widened values of in8, so both calls start from the same layer.
  const Pixel16 in16{16448, 16448, 129, 0};
  Pixel8 out8;
  Pixel16 out16;
  shadePixel8(&context, 2, 1, &in8, &out8);
  shadePixel16(&context, 2, 1, &in16, &out16);
  EXPECT_EQ(out8.alpha, narrow16To8(out16.alpha));
  EXPECT_EQ(out8.red, narrow16To8(out16.red));
  EXPECT_EQ(out8.green, narrow16To8(out16.green));
  EXPECT_EQ(out8.blue, narrow16To8(out16.blue));
  // Without this, the comparisons above would also hold if the ink never touched the pixel.
  EXPECT_NE(out16.red, in16.red);
}

TEST(PixelFunctions, AllocateNothing) {
  DyeField dye(16, 9);
  // Periods of 7, 5 and 3 keep the channels out of step, so neighbouring nodes differ in colour
  // and density.
  for (size_t i = 0; i < dye.red.size(); ++i) {
    dye.red[i] = static_cast<float>(i % 7) * 0.15f;
    dye.green[i] = static_cast<float>(i % 5) * 0.2f;
    dye.blue[i] = static_cast<float>(i % 3) * 0.3f;
  }
  dye.setBloom(0.3f);
  dye.setEdge(0.05f);
  RenderSettings s = defaultShadeSettings();
  s.paletteMode = PaletteMode::CustomColors;
  s.contourBands = 6;
  s.bloomRadius = 4;
  s.rimWidth = 20;
  s.compositeMode = CompositeMode::OnTop;
  ShadeContext context;
  const long beforeFill = gAllocations.load();
  fillShadeContext(context, s, testing::frameFor(s, 40, 30), &dye.field, nullptr, nullptr);
  const long before = gAllocations.load();
  ASSERT_GT(before, beforeFill);  // the counter sees the tables the fill allocates
  Pixel16 in16{32768, 1000, 2000, 3000}, out16;
  Pixel8 in8{255, 10, 20, 30}, out8;
  // Runs one pixel past each side of the 40 x 30 frame, so the path outside the output is held to
  // the same rule.
  for (int32_t y = -1; y <= 30; ++y) {
    for (int32_t x = -1; x <= 40; ++x) {
      shadePixel16(&context, x, y, &in16, &out16);
      shadePixel8(&context, x, y, &in8, &out8);
    }
  }
  EXPECT_EQ(gAllocations.load(), before);
}

}  // namespace
}  // namespace tarnu
