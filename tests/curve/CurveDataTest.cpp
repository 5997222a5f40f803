/*
 * Checks the curve arithmetic without any host: the stored layout, sampling into a lookup table,
 * the Bezier weights, blending and the replacement of unusable curves. Curves are built point by
 * point with makeCurve, and lutOf turns one into a full table. Exact comparison is used where the
 * precise bits or the end values matter, and a tolerance where rounding is expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "curve/AppearanceCurve.h"

namespace tarnu {
namespace {

AppearanceCurve makeCurve(CurvePoint a, CurvePoint b, CurvePoint c, CurvePoint d) {
  AppearanceCurve curve;
  curve.p0 = a;
  curve.p1 = b;
  curve.p2 = c;
  curve.p3 = d;
  return curve;
}

// Presets every entry to -7, a value outside the range of the ordinary curves here, so an entry
// that sampling skips stands out.
CurveLut lutOf(const AppearanceCurve& curve) {
  CurveLut table;
  table.fill(-7.0f);
  sampleCurveLut(curve, table);
  return table;
}

// Copies the raw bytes out to fix the layout, because curves are stored and compared as bytes.
// Coordinates alternate x and y, so index 3 is p1.y, 0.15.
TEST(AppearanceCurve, StoredFormIsEightFloatsInPointOrder) {
  AppearanceCurve curve;
  setDefaultCurve(curve);
  float raw[8];
  std::memcpy(raw, &curve, sizeof raw);
  const float expected[8] = {0.0f, 0.0f, 0.33f, 0.15f, 0.66f, 0.85f, 1.0f, 1.0f};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(raw[k], expected[k]) << k;
    EXPECT_EQ(curveCoordinate(curve, k), expected[k]) << k;
  }
  // The constructor must give the same bytes as setDefaultCurve, as other tests use
  // AppearanceCurve{} for the default.
  AppearanceCurve constructed;
  EXPECT_EQ(std::memcmp(&constructed, &curve, sizeof curve), 0);
}

TEST(CurveLut, DefaultCurveIsTheSCurve) {
  const CurveLut t = lutOf(AppearanceCurve{});
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[255], 1.0f);
  // Entry 128 stands for x = 128/255, about 0.502. At t = 0.5 the curve is at (0.49625, 0.5), and
  // with a slope of about 1.28 there it has risen to about 0.507.
  EXPECT_NEAR(t[128], 0.507f, 1e-3f);
  EXPECT_NEAR(t[64], 0.202f, 1e-3f);
  EXPECT_NEAR(t[192], 0.808f, 1e-3f);
  for (int j = 1; j < 256; ++j) EXPECT_GE(t[j], t[j - 1]) << j;
}

// With inner points at one and two thirds, x and y both equal t, so the table must return its own
// input.
TEST(CurveLut, DiagonalCurveIsTheIdentity) {
  const CurveLut t = lutOf(makeCurve({0, 0}, {1.0f / 3, 1.0f / 3}, {2.0f / 3, 2.0f / 3}, {1, 1}));
  for (int j = 0; j < 256; ++j) EXPECT_NEAR(t[j], j / 255.0f, 1e-5f) << j;
}

TEST(CurveLut, CurveStartingRightOfZeroHoldsItsFirstValue) {
  const CurveLut t = lutOf(makeCurve({0.5f, 0.2f}, {0.6f, 0.4f}, {0.8f, 0.6f}, {1, 1}));
  // Entry 127 lies at x = 0.498, still left of the start at 0.5, so it holds the first value.
  for (int j = 0; j <= 127; ++j) EXPECT_EQ(t[j], 0.2f) << j;
  EXPECT_GT(t[129], 0.2f);
  EXPECT_EQ(t[255], 1.0f);
}

TEST(CurveLut, CurveEndingLeftOfOneHoldsItsLastValue) {
  const CurveLut t = lutOf(makeCurve({0, 0}, {0.1f, 0.3f}, {0.3f, 0.6f}, {0.5f, 0.8f}));
  // Entry 128 lies at x = 0.502, just past the end at 0.5, so the last value is held from there
  // on.
  for (int j = 128; j <= 255; ++j) EXPECT_EQ(t[j], 0.8f) << j;
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_LT(t[126], 0.8f);
}

// A curve that doubles back in x: every entry must match a fresh search from the first segment,
// which takes the earliest crossing in t.
TEST(CurveLut, ForwardSearchMatchesAFreshSearchOnACurveThatDoublesBack) {
  // The inner x values are out of order, so x runs backwards around the middle: its derivative at
  // t = 0.5 is -0.3.
  const AppearanceCurve curve = makeCurve({0, 0}, {1.2f, 0.1f}, {-0.2f, 0.9f}, {1, 1});
  float xs[257], ys[257];
  for (int i = 0; i <= 256; ++i) {
    // The step is 1/256, exact in binary, so 257 samples cover t from 0 to 1 with no drift.
    const CurvePoint p = evaluateCurve(curve, i * 0.00390625f);
    xs[i] = p.x;
    ys[i] = p.y;
  }
  const CurveLut t = lutOf(curve);
  for (int j = 0; j < 256; ++j) {
    const float u = static_cast<float>(j) / 255.0f;
    // Restarts at the first segment for every entry. The search stops at 255 at the latest, which
    // keeps i + 1 inside the 257 samples.
    int i = 0;
    while (i < 255 && u > xs[i + 1]) ++i;
    const float d = xs[i + 1] - xs[i];
    // A segment that is almost vertical or runs backwards has no usable width, so its starting
    // value is taken instead of dividing by d.
    float v = d > 1e-6f ? (u - xs[i]) / d : 0.0f;
    v = std::fmax(std::fmin(v, 1.0f), 0.0f);
    EXPECT_EQ(t[j], ys[i] + v * (ys[i + 1] - ys[i])) << j;
  }
}

TEST(CurveLut, TableSizeBelowOneWritesNothingAndOneEntryHoldsTheStart) {
  float table[2] = {-7.0f, -7.0f};
  sampleCurveLut(makeCurve({0, 0.25f}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}), table, 0);
  EXPECT_EQ(table[0], -7.0f);
  sampleCurveLut(makeCurve({0, 0.25f}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}), table, 1);
  EXPECT_EQ(table[0], 0.25f);
  // The second slot guards against writing past the requested size.
  EXPECT_EQ(table[1], -7.0f);
}

TEST(CurveLut, TwoEntriesHoldBothEnds) {
  float table[2];
  sampleCurveLut(makeCurve({0, 0.1f}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 0.9f}), table, 2);
  EXPECT_EQ(table[0], 0.1f);
  EXPECT_EQ(table[1], 0.9f);
}

// At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8, all exact in binary, so they can be compared
// without a tolerance.
TEST(BezierWeights, SumToOneAndMatchTheEnds) {
  EXPECT_EQ(evaluateCurve(AppearanceCurve{}, 0.0f).y, 0.0f);
  EXPECT_EQ(evaluateCurve(AppearanceCurve{}, 1.0f).x, 1.0f);
  const auto w = bezierWeights(0.5f);
  EXPECT_EQ(w[0], 0.125f);
  EXPECT_EQ(w[1], 0.375f);
  EXPECT_EQ(w[2], 0.375f);
  EXPECT_EQ(w[3], 0.125f);
}

TEST(BlendCurves, EndsGiveTheTwoCurves) {
  const AppearanceCurve left = makeCurve({0, 0.1f}, {0.2f, 0.3f}, {0.7f, 0.6f}, {1, 0.9f});
  const AppearanceCurve right = AppearanceCurve{};
  AppearanceCurve out;
  blendCurves(left, right, 0.0, out);
  EXPECT_EQ(std::memcmp(&out, &left, sizeof out), 0);
  blendCurves(left, right, 1.0, out);
  // Adding the full difference back to the left value can round, so this end is compared with a
  // tolerance of a few ulps, while t = 0 must match to the byte.
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(curveCoordinate(out, k), curveCoordinate(right, k));
}

TEST(BlendCurves, ProductIsTakenInDoubleAndRoundedOnce) {
  AppearanceCurve left, right;
  for (int k = 0; k < 8; ++k) {
    setCurveCoordinate(left, k, 0.33f);
    setCurveCoordinate(right, k, 0.05f);
  }
  AppearanceCurve out;
  blendCurves(left, right, 0.3, out);
  // The difference is rounded to float first. Only its product with the weight is formed in
  // double, then rounded before the addition.
  const float diff = 0.05f - 0.33f;
  const float expected = 0.33f + static_cast<float>(static_cast<double>(diff) * 0.3);
  ASSERT_NE(expected, 0.33f + diff * 0.3f);  // the case tells the two precisions apart
  for (int k = 0; k < 8; ++k) EXPECT_EQ(curveCoordinate(out, k), expected) << k;
}

// The result overwrites the left curve, so each coordinate must be read before it is replaced:
// p1.x goes from 0.2 towards 0.4 and ends at 0.3.
TEST(BlendCurves, OutputMayAliasAnInput) {
  AppearanceCurve left = makeCurve({0, 0}, {0.2f, 0.2f}, {0.4f, 0.4f}, {1, 1});
  const AppearanceCurve right = makeCurve({0, 1}, {0.4f, 0.6f}, {0.8f, 0.8f}, {1, 0});
  blendCurves(left, right, 0.5, left);
  EXPECT_EQ(left.p0.y, 0.5f);
  EXPECT_EQ(left.p1.x, 0.3f);
  EXPECT_EQ(left.p3.y, 0.5f);
}

// A curve with any coordinate NaN, infinite or beyond the limit is replaced whole; any other
// keeps its bits, however far from the unit square.
TEST(UsableCurve, UnusableCoordinatesGiveTheDefaultCurveAndOthersKeepTheirBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const AppearanceCurve defaultCurve;
  for (int k = 0; k < 8; ++k) {
    // 1048577 is one above the largest magnitude accepted below, which makes the limit inclusive.
    // Each bad value is tried in each of the eight coordinates.
    for (const float bad : {std::nanf(""), -std::nanf(""), inf, -inf, 1048577.0f, -2e6f, 3e38f}) {
      AppearanceCurve curve = makeCurve({0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f});
      setCurveCoordinate(curve, k, bad);
      const AppearanceCurve usable = usableCurve(curve);
      EXPECT_EQ(std::memcmp(&usable, &defaultCurve, sizeof usable), 0) << k << " " << bad;
    }
    for (const float good : {-0.0f, 1e-45f, -5.0f, 1048576.0f, -1048576.0f, 0.999f}) {
      AppearanceCurve curve = makeCurve({0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f});
      setCurveCoordinate(curve, k, good);
      const AppearanceCurve usable = usableCurve(curve);
      EXPECT_EQ(std::memcmp(&usable, &curve, sizeof usable), 0) << k << " " << good;
    }
  }
}

// The largest usable coordinates still give a table of finite numbers.
TEST(UsableCurve, ExtremeUsableCurvesGiveFiniteTables) {
  const float m = kCurveCoordinateLimit;
  for (const AppearanceCurve& curve :
       {makeCurve({-m, m}, {m, -m}, {-m, m}, {m, -m}), makeCurve({m, m}, {m, m}, {m, m}, {m, m}),
        makeCurve({0, -m}, {0.5f, m}, {0.5f, -m}, {1, m})}) {
    for (const float v : lutOf(usableCurve(curve))) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace tarnu
