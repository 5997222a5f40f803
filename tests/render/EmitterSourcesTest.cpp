/*
 * Checks how a picture becomes a fluid emitter: a layer or a white edge band is written to a grid
 * of four floats per cell, the analysis spreads opaque cells through a cone into dye and direction
 * arrays, and the normalisation sets the peak dye and the velocity scale. The normalisation works
 * on the size and arrays the analysis leaves in the same EmitterSource, so it comes second. Grid
 * cells run row by row as red, green, blue, alpha, while layer pixels carry alpha first. Expected
 * values are worked by hand or come from a plain serial version of the sums.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/FloatMath.h"
#include "render/EmitterSources.h"
#include "render/FrameDerivation.h"

namespace tarnu {
namespace {

// Reference values of the lattice hash worked out independently with wrapping 32-bit
// arithmetic and single-precision scaling.
TEST(LatticeNoise, HashAtKnownPoints) {
  struct Case {
    int32_t a, b;
    float expected;
  };
  const Case cases[] = {{0, 0, 0.0f},
                        {1, 0, 0.427035749f},
                        {0, 1, 0.768079996f},
                        {3, -2, 0.94353044f},
                        {-7, 5, 0.410088867f}};
  for (const Case& c : cases) {
    EXPECT_EQ(latticeHash(c.a, c.b), c.expected) << c.a << "," << c.b;
  }
}

// At whole-number coordinates the blend weights are zero, so the noise has to return the hash of
// that lattice point exactly, for negative coordinates too.
TEST(LatticeNoise, InterpolatesBetweenLatticeHashes) {
  EXPECT_EQ(latticeNoise(3.0f, -2.0f), latticeHash(3, -2));
  EXPECT_EQ(latticeNoise(-7.0f, 5.0f), latticeHash(-7, 5));
  // Halfway along x the smoothstep weight is exactly 0.5.
  EXPECT_FLOAT_EQ(latticeNoise(0.5f, 0.0f), 0.5f * (latticeHash(0, 0) + latticeHash(1, 0)));
  // Negative coordinates use the floor, not truncation.
  EXPECT_FLOAT_EQ(latticeNoise(-0.5f, 1.0f), 0.5f * (latticeHash(-1, 1) + latticeHash(0, 1)));
  // A step of 0.37 lands at varying fractions of a lattice cell and crosses zero. Blending hashes
  // cannot leave the range of the hashes themselves, hence the bounds 0 and 1.
  for (float x = -3.0f; x < 3.0f; x += 0.37f) {
    const float v = latticeNoise(x, x * 0.7f + 11.0f);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// Owns the pixels that its views point into. A view borrows pixels.data(), so the layer has to
// outlive it and the vector must not be resized meanwhile. Rows are packed without padding, and
// the hint is passed on unchecked so that tests can hand in odd rectangles.
struct Layer8 {
  int32_t width, height;
  std::vector<Pixel8> pixels;
  Layer8(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
  Pixel8& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  LayerView view(PixelRect hint) const {
    LayerView v;
    v.data = pixels.data();
    v.width = width;
    v.height = height;
    v.rowBytes = width * static_cast<int32_t>(sizeof(Pixel8));
    v.extentHint = hint;
    return v;
  }
};

// Points at the first of a cell's four floats. Cell (3, 1) of a grid 4 wide starts at float (1 * 4
// + 3) * 4 = 28. The pointer is valid only until the image is resized.
const float* cellAt(const std::vector<float>& image, int32_t gridWidth, int32_t x, int32_t y) {
  return &image[(static_cast<size_t>(y) * gridWidth + x) * 4];
}

// The second pixel has alpha 51 / 255 = 0.2 and green 102 / 255 = 0.4. Green stays 0.4 in the
// grid, which shows that colours are not multiplied by alpha on the way.
TEST(ReadLayerToGrid, EightBitPixelBecomesRgbaFloats) {
  Layer8 layer(2, 1);
  layer.at(0, 0) = {255, 255, 0, 0};
  layer.at(1, 0) = {51, 0, 102, 255};
  std::vector<float> image;
  const LayerView view = layer.view({0, 0, 2, 1});
  readLayerToGrid(&view, 2, 1, image);
  ASSERT_EQ(image.size(), 8u);
  const float expected[] = {1, 0, 0, 1, 0, 0.4f, 1, 0.2f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(image[i], expected[i]) << i;
}

TEST(ReadLayerToGrid, SixteenBitPixelChosenByRowStride) {
  // Full scale is 32768 here, so red 16384 reads as exactly 0.5. The second row is transparent
  // black: a 1 x 1 grid has to sample row 0, and taking the other row would give zeros.
  std::vector<Pixel16> pixels = {{32768, 16384, 0, 32768}, {0, 0, 0, 0}};
  LayerView view;
  view.data = pixels.data();
  view.width = 1;
  view.height = 2;
  view.rowBytes = 8;  // exactly 8 bytes per pixel
  view.extentHint = {0, 0, 1, 2};
  std::vector<float> image;
  readLayerToGrid(&view, 1, 1, image);
  ASSERT_EQ(image.size(), 4u);
  EXPECT_EQ(image[0], 0.5f);
  EXPECT_EQ(image[1], 0.0f);
  EXPECT_EQ(image[2], 1.0f);
  EXPECT_EQ(image[3], 1.0f);
}

TEST(ReadLayerToGrid, PaddedEightBitRowsStayEightBit) {
  // 4 pixels of 4 bytes in a 28-byte row: padding, not depth.
  std::vector<unsigned char> bytes(28 * 2, 0);
  // The pixel starts at byte 28 + 12 = 40, so finding it also proves that rows advance by the
  // stride and not by 4 * 4 = 16 bytes.
  bytes[28 + 4 * 3 + 0] = 255;  // alpha of pixel (3, 1)
  bytes[28 + 4 * 3 + 2] = 255;  // green
  LayerView view;
  view.data = bytes.data();
  view.width = 4;
  view.height = 2;
  // 28 / 4 gives 7 bytes per pixel, too few for the 8 of a 16-bit pixel, so the row can only hold
  // 8-bit ones. No extent hint is set, yet the last pixel of the layer must still be read.
  view.rowBytes = 28;
  std::vector<float> image;
  readLayerToGrid(&view, 4, 2, image);
  const float* cell = cellAt(image, 4, 3, 1);
  EXPECT_EQ(cell[0], 0.0f);
  EXPECT_EQ(cell[1], 1.0f);
  EXPECT_EQ(cell[3], 1.0f);
}

TEST(ReadLayerToGrid, NearestSampleAtTruncatedPosition) {
  // A 10 x 10 layer whose pixel (x, y) encodes its position onto a 3 x 4 grid.
  Layer8 layer(10, 10);
  // Red holds the column and green the row, so the colour found in a grid cell tells which pixel
  // was sampled.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      layer.at(x, y) = {255, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0};
  std::vector<float> image;
  const LayerView view = layer.view({0, 0, 10, 10});
  readLayerToGrid(&view, 3, 4, image);
  for (int gy = 0; gy < 4; ++gy) {
    for (int gx = 0; gx < 3; ++gx) {
      const float* cell = cellAt(image, 3, gx, gy);
      // Integer division gives the expected columns 0, 3, 6 and rows 0, 2, 5, 7. Rounding with
      // lround recovers the stored byte even if the scaled float falls just short of a whole
      // number.
      EXPECT_EQ(std::lround(cell[0] * 255.0f), gx * 10 / 3) << gx << "," << gy;
      EXPECT_EQ(std::lround(cell[1] * 255.0f), gy * 10 / 4) << gx << "," << gy;
    }
  }
}

TEST(ReadLayerToGrid, ExtentHintLimitsTheRead) {
  Layer8 layer(4, 4);
  for (Pixel8& p : layer.pixels) p = {255, 255, 255, 255};
  struct Case {
    PixelRect hint;
    int expectedOpaque;
  };
  const Case cases[] = {
      {{1, 1, 3, 2}, 2},     // columns 1..2 of row 1
      {{-5, -5, 2, 99}, 8},  // clamped to the layer: columns 0..1, all rows
      {{0, 0, 0, 0}, 16},    // empty: the whole layer
      {{3, 0, 1, 4}, 16},    // inverted: the whole layer
      {{0, 4, 4, 9}, 16},    // entirely below the layer: empty after clamping
  };
  // Grid and layer are both 4 x 4, so the number of opaque cells equals the number of pixels read;
  // cells outside the hint stay at alpha 0. In the last case the top stays 4 and the bottom is
  // clamped from 9 to 4, which leaves no rows, and such a hint falls back to the whole layer.
  for (const Case& c : cases) {
    std::vector<float> image;
    const LayerView view = layer.view(c.hint);
    readLayerToGrid(&view, 4, 4, image);
    int opaque = 0;
    for (size_t i = 3; i < image.size(); i += 4) opaque += image[i] == 1.0f;
    EXPECT_EQ(opaque, c.expectedOpaque)
        << c.hint.left << "," << c.hint.top << "," << c.hint.right << "," << c.hint.bottom;
  }
}

TEST(ReadLayerToGrid, AbsentLayerGivesZeroImage) {
  // Starts with the wrong size and non-zero content, so the read has to resize the image to 5 * 3
  // * 4 = 60 floats and clear it even when there is no layer.
  std::vector<float> image(3, 7.0f);
  readLayerToGrid(nullptr, 5, 3, image);
  EXPECT_EQ(image, std::vector<float>(60, 0.0f));
  // Has a size, but its data pointer is left at the default, which must count as no layer at all.
  LayerView noData;
  noData.width = 4;
  noData.height = 4;
  readLayerToGrid(&noData, 5, 3, image);
  EXPECT_EQ(image, std::vector<float>(60, 0.0f));
}

// Collects in ascending order the rows, or columns, whose cells are exactly 1 in all four
// channels. A line that is only partly white is not reported, so a caller that wants to rule out
// stray cells has to check the sum of the image as well.
std::vector<int> whiteRows(const std::vector<float>& image, int w, int h, bool columns) {
  std::vector<int> found;
  const int outer = columns ? w : h;
  const int inner = columns ? h : w;
  for (int a = 0; a < outer; ++a) {
    int white = 0;
    for (int b = 0; b < inner; ++b) {
      const float* cell = columns ? cellAt(image, w, a, b) : cellAt(image, w, b, a);
      white += cell[0] == 1.0f && cell[1] == 1.0f && cell[2] == 1.0f && cell[3] == 1.0f;
    }
    if (white == inner) found.push_back(a);
  }
  return found;
}

TEST(FillEdgeBand, BandPerDirection) {
  struct Case {
    int32_t direction;
    bool columns;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {1, false, {142, 143}},  // to Up: bottom rows
      {2, false, {0, 1}},      // to Down: top rows
      {3, true, {254, 255}},   // to Left: right columns
      {4, true, {0, 1}},       // to Right: left columns
      {0, false, {142, 143}},  // unknown directions behave as to Up
      {9, false, {142, 143}},
  };
  for (const Case& c : cases) {
    std::vector<float> image;
    fillEdgeBand(static_cast<Direction>(c.direction), 2.0f, 256, 144, image);
    ASSERT_EQ(image.size(), 256u * 144u * 4u);
    EXPECT_EQ(whiteRows(image, 256, 144, c.columns), c.expected) << c.direction;
    float total = 0.0f;
    for (float v : image) total += v;
    // For the upward band this is 4 channels * 2 rows * 256 cells = 2048. Whole numbers of this
    // size add up exactly in a float, so the comparison needs no tolerance.
    EXPECT_EQ(total, 4.0f * 2.0f * (c.columns ? 144.0f : 256.0f)) << "nothing outside the band";
  }
}

TEST(FillEdgeBand, WidthRoundedAndLimited) {
  struct Case {
    float radius;
    int32_t w, h;
    size_t expectedRows;
  };
  // The radius is rounded to the nearest whole number, then held between 1 and half the smaller
  // side: 2.49 gives 2, 2.5 gives 3, and 100 on a height of 72 gives 36. As 1e30 does not fit a
  // 64-bit integer, the limit has to act while the value is still a float.
  const Case cases[] = {
      {100.0f, 128, 72, 36},  // limited to half the smaller side
      {2.49f, 64, 64, 2},    {2.5f, 64, 64, 3},   {0.2f, 64, 64, 1},  // at least one row
      {-5.0f, 64, 64, 1},    {1e30f, 64, 64, 32}, {3.0f, 64, 1, 1},   // half of 1 is 0, raised to 1
  };
  for (const Case& c : cases) {
    std::vector<float> image;
    fillEdgeBand(Direction::ToUp, c.radius, c.w, c.h, image);
    EXPECT_EQ(whiteRows(image, c.w, c.h, false).size(), c.expectedRows) << c.radius;
  }
}

std::vector<float> imageWithOpaqueCells(int32_t w, int32_t h,
                                        const std::vector<std::pair<int, int>>& cells,
                                        float r = 1.0f, float g = 1.0f, float b = 1.0f) {
  // Cells not listed stay zero in colour and alpha, so only the listed ones count as opaque.
  // Coordinates are not checked and must lie inside the grid; listing a cell twice changes
  // nothing.
  std::vector<float> image(static_cast<size_t>(w) * h * 4, 0.0f);
  for (auto [x, y] : cells) {
    float* cell = &image[(static_cast<size_t>(y) * w + x) * 4];
    cell[0] = r;
    cell[1] = g;
    cell[2] = b;
    cell[3] = 1.0f;
  }
  return image;
}

TEST(AnalyseEmitterSource, TransparentImagesGiveEmptySource) {
  std::vector<float> image(16 * 8 * 4, 1.0f);
  // An alpha equal to the threshold still counts as transparent, however bright the colour is.
  for (size_t i = 3; i < image.size(); i += 4) image[i] = 0.05f;  // not above the threshold
  EmitterSource source;
  // Leftovers of an earlier use: the analysis has to clear the size, the arrays and the velocity
  // scale, not merely return early, or stale dye would be emitted for a transparent layer.
  source.width = 3;
  source.dyeRed.assign(5, 1.0f);
  source.velocityScale = 2.0f;
  analyseEmitterSource(source, 16, 8, image, 0.02f, 0.1f, 3.0f, false);
  EXPECT_EQ(source.width, 0);
  EXPECT_EQ(source.height, 0);
  EXPECT_TRUE(source.dyeRed.empty());
  EXPECT_TRUE(source.dirX.empty());
  EXPECT_EQ(source.velocityScale, 0.0f);

  std::vector<float> empty;
  analyseEmitterSource(source, 16, 8, empty, 0.02f, 0.1f, 3.0f, false);
  EXPECT_EQ(source.width, 0);
  // One float short of the 512 that a 16 x 8 grid needs. An image too small for its stated size is
  // treated like an empty one.
  std::vector<float> tooSmall(16 * 8 * 4 - 1, 1.0f);
  analyseEmitterSource(source, 16, 8, tooSmall, 0.02f, 0.1f, 3.0f, false);
  EXPECT_EQ(source.width, 0);
}

TEST(AnalyseEmitterSource, SingleOpaqueCellSpreadsThroughTheCone) {
  const int32_t w = 9, h = 7;
  const auto image = imageWithOpaqueCells(w, h, {{4, 3}});
  EmitterSource source;
  analyseEmitterSource(source, w, h, image, 0.5f, 0.25f, 2.0f, false);
  ASSERT_EQ(source.width, w);
  ASSERT_EQ(source.height, h);
  // The analysis only stores the motion amount here; dividing it by the longest direction is left
  // to the normalisation.
  EXPECT_EQ(source.velocityScale, 0.25f);
  // The angle is taken from the noise at the opaque cell (4, 3), not at the cell receiving it.
  // With a single opaque cell, each direction is therefore this one cosine times the cone weight.
  const float c = fmath::cos(latticeNoise(4 * 0.03125f + 37, 3 * 0.03125f + 91) * 1.5f +
                             latticeNoise(4 * 0.0078125f, 3 * 0.0078125f) * 12.566371f);
  struct Case {
    int x, y;
    float k;
  };
  // The weight is 1 - d / 2 inside the radius of 2: distance 1 gives 0.5, the diagonal neighbour
  // about 0.293, and distance 2 exactly 0. Cell (6, 4) lies at the square root of 5, outside the
  // disc.
  const Case cases[] = {
      {4, 3, 1.0f}, {5, 3, 0.5f}, {4, 5, 0.0f}, {3, 2, 1.0f - std::sqrt(2.0f) / 2},
      {6, 4, 0.0f}, {2, 3, 0.0f}, {0, 0, 0.0f}};
  for (const Case& cs : cases) {
    const size_t i = static_cast<size_t>(cs.y) * w + cs.x;
    EXPECT_NEAR(source.dyeRed[i], 0.5f * cs.k, 1e-6f) << cs.x << "," << cs.y;
    EXPECT_EQ(source.dyeGreen[i], source.dyeRed[i]);
    EXPECT_EQ(source.dyeBlue[i], source.dyeRed[i]);
    EXPECT_NEAR(source.dirX[i], cs.k * c, 1e-6f) << cs.x << "," << cs.y;
  }
}

TEST(AnalyseEmitterSource, RadiusBelowOneActsAsOne) {
  // One opaque cell with flow 1 makes the dye equal to the cone weight, so with the radius raised
  // to 1 the dye stays in that cell alone.
  const auto image = imageWithOpaqueCells(5, 5, {{2, 2}});
  EmitterSource small, one;
  analyseEmitterSource(small, 5, 5, image, 1.0f, 0.0f, 0.3f, false);
  analyseEmitterSource(one, 5, 5, image, 1.0f, 0.0f, 1.0f, false);
  EXPECT_EQ(small.dyeRed, one.dyeRed);
  EXPECT_EQ(small.dyeRed[2 * 5 + 2], 1.0f);
  EXPECT_EQ(small.dyeRed[2 * 5 + 3], 0.0f);  // 1 - 1/1
  EXPECT_EQ(small.dyeRed[3 * 5 + 3], 0.0f);  // outside the disc
}

TEST(AnalyseEmitterSource, MultiColourCarriesTheLayerColour) {
  const int32_t w = 24, h = 16;
  auto image = imageWithOpaqueCells(w, h, {{5, 5}, {6, 5}, {5, 6}}, 1.0f, 0.0f, 0.0f);
  const float flow = 0.02f;
  EmitterSource multi, single;
  // The multi-colour run weights each channel by the layer's red, green and blue, so a pure red
  // layer yields red dye only. The single-colour run ignores the layer's colour and gives the
  // three channels the same amount.
  analyseEmitterSource(multi, w, h, image, flow, 0.1f, 3.0f, true);
  analyseEmitterSource(single, w, h, image, flow, 0.1f, 3.0f, false);
  normalizeEmitterSource(multi, flow, 0.1f);
  normalizeEmitterSource(single, flow, 0.1f);
  float maxRed = 0.0f;
  for (size_t i = 0; i < multi.dyeRed.size(); ++i) {
    EXPECT_EQ(multi.dyeGreen[i], 0.0f);
    EXPECT_EQ(multi.dyeBlue[i], 0.0f);
    EXPECT_EQ(single.dyeGreen[i], single.dyeRed[i]);
    EXPECT_EQ(single.dyeBlue[i], single.dyeRed[i]);
    maxRed = std::max(maxRed, multi.dyeRed[i]);
  }
  EXPECT_FLOAT_EQ(maxRed, flow);
  // Directions depend on which cells are opaque and where they lie, never on colour, so both modes
  // must agree exactly.
  EXPECT_EQ(multi.dirX, single.dirX);
}

// Opaque cells sit in opposite corners, where part of the window falls off the grid. The missing
// part is neither wrapped around nor compensated: the corner keeps weight 1 and its neighbour at
// distance 1 keeps 0.5. Index 35 is cell (5, 5) and index 34 is (4, 5).
TEST(AnalyseEmitterSource, WindowClippedAtTheBorder) {
  const auto image = imageWithOpaqueCells(6, 6, {{0, 0}, {5, 5}});
  EmitterSource source;
  analyseEmitterSource(source, 6, 6, image, 1.0f, 0.0f, 2.0f, false);
  EXPECT_EQ(source.dyeRed[0], 1.0f);
  EXPECT_EQ(source.dyeRed[35], 1.0f);
  EXPECT_FLOAT_EQ(source.dyeRed[1], 0.5f);
  EXPECT_FLOAT_EQ(source.dyeRed[34], 0.5f);
  EXPECT_EQ(source.dyeRed[3], 0.0f);
}

TEST(NormalizeEmitterSource, ScalesDyeAndVelocity) {
  EmitterSource source;
  source.width = 2;
  source.height = 1;
  source.dyeRed = {0.5f, 2.0f};
  source.dyeGreen = {4.0f, 1.0f};
  source.dyeBlue = {0.0f, 3.0f};
  source.dirX = {3.0f, 0.0f};
  source.dirY = {4.0f, -1.0f};
  // One factor serves all three channels, which preserves the hue: the largest value, 4 in green,
  // maps to 0.02, so the factor is 0.005 and blue 3 becomes 0.015.
  normalizeEmitterSource(source, 0.02f, 0.5f);
  EXPECT_FLOAT_EQ(source.dyeGreen[0], 0.02f);
  EXPECT_FLOAT_EQ(source.dyeRed[1], 0.01f);
  EXPECT_FLOAT_EQ(source.dyeBlue[1], 0.015f);
  EXPECT_FLOAT_EQ(source.velocityScale, 0.1f);  // 0.5 / |(3, 4)|
}

TEST(NormalizeEmitterSource, FlowRateZeroKeepsDirections) {
  const int32_t w = 20, h = 12;
  const auto image = imageWithOpaqueCells(w, h, {{8, 6}, {9, 6}});
  EmitterSource source;
  analyseEmitterSource(source, w, h, image, 0.0f, 0.003f, 2.0f, false);
  // Without flow the dye peak is zero, and dividing by it would put NaN in the dye, which the
  // check below would catch. The velocity scale has to be derived separately from the longest
  // direction, so that their product still equals the motion amount.
  normalizeEmitterSource(source, 0.0f, 0.003f);
  for (float v : source.dyeRed) EXPECT_EQ(v, 0.0f);
  float maxDir = 0.0f;
  for (size_t i = 0; i < source.dirX.size(); ++i)
    maxDir = std::max(maxDir, std::hypot(source.dirX[i], source.dirY[i]));
  ASSERT_GT(maxDir, 0.0f);
  EXPECT_FLOAT_EQ(source.velocityScale * maxDir, 0.003f);
}

TEST(NormalizeEmitterSource, DirectionModeHasNoVelocity) {
  std::vector<float> image;
  fillEdgeBand(Direction::ToUp, 2.0f, 32, 18, image);
  EmitterSource source;
  analyseEmitterSource(source, 32, 18, image, 0.02f, 0.0f, 2.0f, false);
  normalizeEmitterSource(source, 0.02f, 0.0f);
  ASSERT_EQ(source.width, 32);
  EXPECT_EQ(source.velocityScale, 0.0f);
  // Cell (10, 17) lies in the bottom row of the band, far enough from the left and right edges
  // that its window is not cut there, so it reaches the peak.
  EXPECT_FLOAT_EQ(source.dyeRed[17 * 32 + 10], 0.02f);
}

// With no cells there is no peak to divide by, so the velocity scale stays 0 instead of taking on
// the motion amount.
TEST(NormalizeEmitterSource, EmptySourceUntouched) {
  EmitterSource source;
  normalizeEmitterSource(source, 0.02f, 0.5f);
  EXPECT_EQ(source.velocityScale, 0.0f);
  EXPECT_TRUE(source.dyeRed.empty());
}

// The analysis written out plainly, one cell at a time, skipping every window cell that adds
// nothing; the production path sums several cells side by side and must match it bit for bit.
EmitterSource plainAnalysis(int32_t w, int32_t h, const std::vector<float>& image, float flow,
                            float motion, float radius, bool multiColor) {
  EmitterSource out;
  bool anyOpaque = false;
  for (size_t i = 3; i < image.size(); i += 4) anyOpaque |= image[i] > 0.05f;
  if (!anyOpaque) return out;
  // Written so that a NaN radius fails the comparison and also becomes 1.
  const float l = radius > 1.0f ? radius : 1.0f;
  // Whole cells the window reaches each way. A radius of 2.3 gives 3, and the distance test below
  // then drops what lies farther than 2.3.
  const int32_t m = static_cast<int32_t>(std::ceil(l));
  out.width = w;
  out.height = h;
  out.velocityScale = motion;
  for (auto* a : {&out.dyeRed, &out.dyeGreen, &out.dyeBlue, &out.dirX, &out.dirY})
    a->assign(static_cast<size_t>(w) * h, 0.0f);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0, dx = 0, dy = 0;
      // Clipping to the grid comes before the offsets are squared. With a radius of 1e6, an
      // unclipped offset would overflow 32 bits when squared.
      for (int32_t row = std::max(y - m, 0); row <= std::min(y + m, h - 1); ++row) {
        for (int32_t col = std::max(x - m, 0); col <= std::min(x + m, w - 1); ++col) {
          const float d =
              std::sqrt(static_cast<float>((row - y) * (row - y) + (col - x) * (col - x)));
          if (!(d <= l)) continue;
          const float k = 1.0f - d / l;
          const float* px = &image[(static_cast<size_t>(row) * w + col) * 4];
          if (px[3] <= 0.05f) continue;
          // The order of the factors matters: grouping them differently can change the last bit
          // and break the exact comparison.
          const float wt = px[3] * flow * k;
          r += multiColor ? wt * px[0] : wt;
          g += multiColor ? wt * px[1] : wt;
          b += multiColor ? wt * px[2] : wt;
          const float angle = latticeNoise(col * 0.03125f + 37.0f, row * 0.03125f + 91.0f) * 1.5f +
                              latticeNoise(col * 0.0078125f, row * 0.0078125f) * 12.566371f;
          // The fmath versions are needed because results are compared bit by bit, and another
          // sine or cosine may round differently. Alpha does not weight the direction, unlike the
          // dye.
          dx += k * fmath::cos(angle);
          dy += k * fmath::sin(angle);
        }
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      out.dyeRed[i] = r;
      out.dyeGreen[i] = g;
      out.dyeBlue[i] = b;
      out.dirX[i] = dx;
      out.dirY[i] = dy;
    }
  }
  return out;
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, while identical NaN patterns match.
// The size check comes first so that memcmp never reads past the shorter array.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> noiseImage(int32_t w, int32_t h, uint32_t seed, float opaqueShare) {
  std::vector<float> image(static_cast<size_t>(w) * h * 4);
  uint32_t state = seed;
  auto next = [&] {
    // Unsigned overflow wraps by definition, so a seed gives the same image on every platform. The
    // top 24 bits divided by 2^24 fit a float exactly and lie in 0 up to, but not including, 1.
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (size_t c = 0; c < image.size(); c += 4) {
    image[c] = next();
    image[c + 1] = next();
    image[c + 2] = next();
    // Either branch draws once more after the test, so a cell always uses five numbers. The second
    // branch stays at or below 0.05 and is therefore transparent. The first may also land there,
    // so slightly fewer cells than opaqueShare end up opaque.
    image[c + 3] = next() < opaqueShare ? next() : 0.05f * next();
  }
  return image;
}

TEST(AnalyseEmitterSource, MatchesThePlainCellByCellSums) {
  struct Case {
    int32_t w, h;
    float radius;
    bool multiColor;
    float flow;
    float opaqueShare;
  };
  const Case cases[] = {
      {37, 23, 2.3f, true, 0.02f, 0.3f},
      {40, 16, 6.5f, false, 0.02f, 0.05f},
      {5, 9, 1.0f, true, 1.0f, 0.5f},
      {3, 3, 0.4f, false, 0.5f, 1.0f},
      {19, 11, 27.0f, true, 0.01f, 0.1f},
      {64, 30, 4.0f, true, 0.0f, 0.2f},
      {17, 13, 3.0f, false, -0.5f, 0.2f},
      {120, 9, 12.2f, true, 0.02f, 0.02f},
      // Reaches far beyond the grid, as a tiny output gives: the taps stay within the grid.
      {12, 7, 1e6f, true, 0.02f, 0.3f},
      {9, 40, 51200.0f, false, 0.02f, 0.2f},
  };
  // Advances with each case so that no two share a random sequence.
  uint32_t seed = 7u;
  for (const Case& c : cases) {
    const std::vector<float> image = noiseImage(c.w, c.h, seed++, c.opaqueShare);
    EmitterSource fast;
    analyseEmitterSource(fast, c.w, c.h, image, c.flow, 0.25f, c.radius, c.multiColor);
    const EmitterSource plain =
        plainAnalysis(c.w, c.h, image, c.flow, 0.25f, c.radius, c.multiColor);
    ASSERT_EQ(fast.width, plain.width) << c.w << "x" << c.h;
    EXPECT_TRUE(sameBits(fast.dyeRed, plain.dyeRed)) << c.w << "x" << c.h << " r" << c.radius;
    EXPECT_TRUE(sameBits(fast.dyeGreen, plain.dyeGreen)) << c.w << "x" << c.h;
    EXPECT_TRUE(sameBits(fast.dyeBlue, plain.dyeBlue)) << c.w << "x" << c.h;
    EXPECT_TRUE(sameBits(fast.dirX, plain.dirX)) << c.w << "x" << c.h << " r" << c.radius;
    EXPECT_TRUE(sameBits(fast.dirY, plain.dirY)) << c.w << "x" << c.h;
  }
}

// A layer a few pixels wide, or one pixel tall, analysed on the grid its frame derives: the
// grid holds at most kMaxCellsPerPixel squared cells per pixel, and every cell sums a disc no
// wider than the largest reach, so the taps summed stay within a fixed multiple of the pixels.
TEST(AnalyseEmitterSource, ThinLayersTakeWorkBoundedByTheirPixels) {
  struct Case {
    int32_t w, h;
    GridResolution resolution;
    double emissionRadius;
  };
  const Case cases[] = {
      {1, 16, GridResolution::Balanced, 15},      {1, 64, GridResolution::Balanced, 15},
      {16, 1, GridResolution::Balanced, 15},      {7, 13, GridResolution::Balanced, 15},
      {2, 2000, GridResolution::Balanced, 100},   {1, 8192, GridResolution::HighDetail, 100},
      {8192, 1, GridResolution::HighDetail, 100}, {3, 5, GridResolution::Fast, 100},
      {2, 2, GridResolution::HighDetail, 100},
  };
  const uint64_t reach = static_cast<uint64_t>(std::ceil(kMaxEmitterReach));
  // Counts the full square around the disc, an upper bound that needs no exact disc area. The
  // arithmetic is 64-bit because the products further down multiply it by cells and pixels.
  const uint64_t discTaps = (2 * reach + 1) * (2 * reach + 1);
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    RenderSettings settings;
    settings.gridResolution = c.resolution;
    settings.emitterMode = EmitterMode::LayerAlpha;
    settings.emissionRadius = c.emissionRadius;
    settings.simulationSpeed = 100;
    FrameValues frame;
    ASSERT_TRUE(deriveFrameValues(settings, c.w, c.h, 0, 1, 30, frame)) << size;
    const uint64_t pixels = static_cast<uint64_t>(c.w) * static_cast<uint64_t>(c.h);
    const uint64_t cells = static_cast<uint64_t>(frame.gridWidth) * frame.gridHeight;
    const uint64_t cellsPerPixel = uint64_t{kMaxCellsPerPixel} * kMaxCellsPerPixel;
    // Checked before the analysis runs, which would otherwise take minutes.
    ASSERT_LE(cells, cellsPerPixel * pixels) << size;
    ASSERT_LE(frame.sourceRadius, kMaxEmitterReach) << size;

    // Every cell opaque: the analysis skips nothing.
    const std::vector<float> image(cells * 4, 1.0f);
    EmitterSource source;
    // The return value counts the taps summed, which lets the test bound the work itself instead
    // of measuring time.
    const uint64_t taps = analyseEmitterSource(source, frame.gridWidth, frame.gridHeight, image,
                                               frame.flowAmount, 0.1f, frame.sourceRadius, false);
    EXPECT_EQ(source.width, frame.gridWidth) << size;
    EXPECT_GT(taps, 0u) << size;
    EXPECT_LE(taps, cellsPerPixel * pixels * discTaps) << size;
  }
}

TEST(AnalyseEmitterSource, SameResultForAnyThreadCount) {
  // Neither 77 nor 53 divides evenly by 2 or 3, so the threads get unequal shares of the grid.
  const int32_t w = 77, h = 53;
  std::vector<float> image(static_cast<size_t>(w) * h * 4, 0.0f);
  uint32_t state = 12345u;
  for (float& v : image) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f;
  }
  const int saved = omp_get_max_threads();
  std::vector<EmitterSource> results;
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    EmitterSource source;
    analyseEmitterSource(source, w, h, image, 0.02f, 0.01f, 6.5f, true);
    normalizeEmitterSource(source, 0.02f, 0.01f);
    results.push_back(std::move(source));
  }
  // Restored before the first ASSERT, which may leave the test early and would otherwise pass the
  // changed thread count on to later tests.
  omp_set_num_threads(saved);
  const size_t bytes = static_cast<size_t>(w) * h * sizeof(float);
  // Guards the raw comparisons below: an empty source would have no data behind the byte count
  // given to memcmp.
  ASSERT_EQ(results[0].width, w);
  for (size_t t = 1; t < results.size(); ++t) {
    EXPECT_EQ(std::memcmp(results[0].dyeRed.data(), results[t].dyeRed.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(results[0].dyeGreen.data(), results[t].dyeGreen.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(results[0].dyeBlue.data(), results[t].dyeBlue.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(results[0].dirX.data(), results[t].dirX.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(results[0].dirY.data(), results[t].dirY.data(), bytes), 0);
    EXPECT_EQ(results[0].velocityScale, results[t].velocityScale);
  }
}

}  // namespace
}  // namespace tarnu
