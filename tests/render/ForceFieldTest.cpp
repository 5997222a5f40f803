/*
 * Checks how a ForceField is built up from turbulence, uniform forces and radial pushes, which add
 * into shared per-cell arrays: one pair for static force and two pairs for turbulence. The first
 * call with something to add sizes the field, later calls of the same size add on top, and
 * negligible input leaves it untouched. The fixture works one level higher, deriving a plan from
 * render settings and building the field from it. Expectations are hand-worked numbers, properties
 * such as peak length and divergence, or bitwise equality between builds.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "render/ForceField.h"
#include "render/FrameDerivation.h"

namespace tarnu {
namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Two fields match only if size, content flag and all six arrays agree, down to the sign of a
// zero. This is what allows the thread and limit tests to claim identical results, not merely
// close ones.
bool sameField(const ForceField& a, const ForceField& b) {
  return a.width == b.width && a.height == b.height && a.hasContent == b.hasContent &&
         sameBits(a.staticX, b.staticX) && sameBits(a.staticY, b.staticY) &&
         sameBits(a.turbulenceAX, b.turbulenceAX) && sameBits(a.turbulenceAY, b.turbulenceAY) &&
         sameBits(a.turbulenceBX, b.turbulenceBX) && sameBits(a.turbulenceBY, b.turbulenceBY);
}

// Reference values worked out independently with wrapping 32-bit arithmetic.
TEST(HashCell, KnownValues) {
  EXPECT_EQ(hashCell(0u), 0.0f);
  EXPECT_EQ(hashCell(1u), 0.537365019f);
  EXPECT_EQ(hashCell(12345u), 0.183547452f);
  EXPECT_EQ(hashCell(0xDEADBEEFu), 0.159279063f);
}

// Zero or negative octave counts leave nothing to average. The result has to be a plain 0, as
// dividing by an empty weight sum would give NaN.
TEST(FbmValueNoise, NoOctavesIsZero) {
  EXPECT_EQ(fbmValueNoise(3.3f, 4.4f, 0, 7u), 0.0f);
  EXPECT_EQ(fbmValueNoise(3.3f, 4.4f, -2, 7u), 0.0f);
}

TEST(FbmValueNoise, OneOctaveAtIntegerPointIsTheCellHash) {
  // key = ix * 374761393 + iy * 668265263 - seed * 2048144777, hashed independently.
  EXPECT_EQ(fbmValueNoise(3.0f, 4.0f, 1, 7u), 0.172442093f);
  // The negative coordinate wraps modulo 2^32 inside the key.
  EXPECT_EQ(fbmValueNoise(-2.0f, 5.0f, 1, 1u), 0.718528032f);
  // Point and seed are all zero, so the key is 0, and that hashes to 0.
  EXPECT_EQ(fbmValueNoise(0.0f, 0.0f, 1, 0u), 0.0f);
}

TEST(FbmValueNoise, StaysInUnitInterval) {
  // Covers 1 to 6 octaves, the range that addTurbulence itself keeps to.
  for (int octaves = 1; octaves <= 6; ++octaves) {
    for (float x = -5.0f; x < 5.0f; x += 0.313f) {
      const float v = fbmValueNoise(x, 1.7f * x + 0.2f, octaves, 2654435762u);
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, 1.0f);
    }
  }
}

// Gives 0 for empty arrays. The loop runs over x, so y must be at least as long.
float longestVector(const std::vector<float>& x, const std::vector<float>& y) {
  float m = 0.0f;
  for (size_t i = 0; i < x.size(); ++i) m = std::max(m, std::hypot(x[i], y[i]));
  return m;
}

TEST(AddTurbulence, NormalisedToTheAmplitude) {
  ForceField field;
  addTurbulence(field, 64, 36, 16.0f, 1.0f, 3, 1u);
  ASSERT_EQ(field.width, 64);
  ASSERT_EQ(field.height, 36);
  EXPECT_TRUE(field.hasContent);
  const float a = longestVector(field.turbulenceAX, field.turbulenceAY);
  const float b = longestVector(field.turbulenceBX, field.turbulenceBY);
  // Both turbulence fields share one scale factor: only the stronger one reaches the amplitude,
  // and the other keeps its relative strength, here above 0.3.
  EXPECT_NEAR(std::max(a, b), 1.0f, 1e-5f);
  EXPECT_GT(std::min(a, b), 0.3f);
  for (float v : field.staticX) EXPECT_EQ(v, 0.0f);
  EXPECT_FALSE(sameBits(field.turbulenceAX, field.turbulenceBX)) << "two independent fields";

  // A second call adds on top.
  addTurbulence(field, 64, 36, 16.0f, 1.0f, 3, 1u);
  // The same seed and settings produce the same vectors again, so they add up in line and the peak
  // doubles from 1 to 2.
  EXPECT_NEAR(std::max(longestVector(field.turbulenceAX, field.turbulenceAY),
                       longestVector(field.turbulenceBX, field.turbulenceBY)),
              2.0f, 2e-5f);
}

// Mean |div| of a sampled vector field relative to the mean size of its separate terms.
float relativeDivergence(const std::vector<float>& fx, const std::vector<float>& fy, int w, int h) {
  // The result lies between 0, where the x and y terms cancel in each cell, and 1, where they
  // never do. Border cells are skipped because the central difference needs a neighbour on both
  // sides. A constant field would give 0 / 0, so the input has to vary.
  double div = 0.0, terms = 0.0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const double dxx = 0.5 * (fx[y * w + x + 1] - fx[y * w + x - 1]);
      const double dyy = 0.5 * (fy[(y + 1) * w + x] - fy[(y - 1) * w + x]);
      div += std::fabs(dxx + dyy);
      terms += std::fabs(dxx) + std::fabs(dyy);
    }
  }
  return static_cast<float>(div / terms);
}

TEST(AddTurbulence, FieldsAreDivergenceFree) {
  const int w = 96, h = 64;
  ForceField field;
  addTurbulence(field, w, h, 24.0f, 1.0f, 2, 5u);
  const float a = relativeDivergence(field.turbulenceAX, field.turbulenceAY, w, h);
  const float b = relativeDivergence(field.turbulenceBX, field.turbulenceBY, w, h);
  // The same noise turned into a gradient, (dN/dx, dN/dy) = (-AY, AX), is far from it.
  std::vector<float> gx(field.turbulenceAY.size()), gy(field.turbulenceAX);
  for (size_t i = 0; i < gx.size(); ++i) gx[i] = -field.turbulenceAY[i];
  const float gradient = relativeDivergence(gx, gy, w, h);
  // Central differences on a sampled field only approximate the derivatives, hence a small bound
  // instead of zero. The gradient of the same noise shows that the measure does tell the two kinds
  // of field apart.
  EXPECT_LT(a, 0.1f);
  EXPECT_LT(b, 0.1f);
  EXPECT_GT(gradient, 0.5f);
}

TEST(AddTurbulence, OctavesAndScaleLimits) {
  auto build = [](float scale, int32_t octaves) {
    ForceField f;
    addTurbulence(f, 40, 30, scale, 0.5f, octaves, 1u);
    return f;
  };
  // Octaves are held to 1 to 6, and a scale below 2 or NaN acts as 2. The two inequalities show
  // that 6 octaves and a scale of 2.5 are still used as given, so the limits do not bite too
  // early.
  EXPECT_TRUE(sameField(build(10.0f, 0), build(10.0f, 1)));
  EXPECT_TRUE(sameField(build(10.0f, -3), build(10.0f, 1)));
  EXPECT_TRUE(sameField(build(10.0f, 7), build(10.0f, 6)));
  EXPECT_FALSE(sameField(build(10.0f, 6), build(10.0f, 5)));
  EXPECT_TRUE(sameField(build(1.0f, 3), build(2.0f, 3)));
  EXPECT_TRUE(sameField(build(std::nanf(""), 3), build(2.0f, 3)));
  EXPECT_FALSE(sameField(build(2.5f, 3), build(2.0f, 3)));
}

// A rejected call must not even size the field: the width stays 0 and the arrays stay empty, which
// tells later steps that there is nothing to apply.
TEST(AddTurbulence, NothingForEmptySizeOrNoAmplitude) {
  struct Case {
    int32_t w, h;
    float amplitude;
  };
  const Case cases[] = {
      {0, 10, 1.0f}, {10, 0, 1.0f}, {-4, 10, 1.0f}, {10, 10, 0.0f}, {10, 10, -1.0f}};
  for (const Case& c : cases) {
    ForceField field;
    addTurbulence(field, c.w, c.h, 10.0f, c.amplitude, 3, 1u);
    EXPECT_EQ(field.width, 0);
    EXPECT_TRUE(field.turbulenceAX.empty());
    EXPECT_FALSE(field.hasContent);
  }
}

TEST(AddTurbulence, SameResultForAnyThreadCount) {
  const int saved = omp_get_max_threads();
  std::vector<ForceField> fields;
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    ForceField f;
    addTurbulence(f, 67, 41, 12.0f, 0.015f, 4, 1u);
    fields.push_back(std::move(f));
  }
  // The thread count outlives the test, so it is put back before the comparisons.
  omp_set_num_threads(saved);
  EXPECT_TRUE(sameField(fields[0], fields[1]));
  EXPECT_TRUE(sameField(fields[0], fields[2]));
}

TEST(AddUniformForce, AddsToEveryCell) {
  ForceField field;
  addUniformForce(field, 4, 3, 0.5f, -0.25f);
  // The second call has the same size, so it adds to the first: 0.5 + 0.25 = 0.75. These values
  // are exact in binary, which permits comparison without tolerance.
  addUniformForce(field, 4, 3, 0.25f, 0.0f);
  ASSERT_EQ(field.staticX.size(), 12u);
  for (float v : field.staticX) EXPECT_EQ(v, 0.75f);
  for (float v : field.staticY) EXPECT_EQ(v, -0.25f);
  for (float v : field.turbulenceBY) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(field.hasContent);
}

TEST(AddUniformForce, NegligibleForceAddsNothing) {
  ForceField field;
  // The limit applies to magnitude, so -1e-9 is as negligible as 1e-9. The third call has a real
  // force but a width of 0.
  addUniformForce(field, 4, 3, 0.0f, 1e-9f);
  addUniformForce(field, 4, 3, -1e-9f, 0.0f);
  addUniformForce(field, 0, 3, 1.0f, 1.0f);
  EXPECT_EQ(field.width, 0);
  EXPECT_TRUE(field.staticX.empty());
  EXPECT_FALSE(field.hasContent);
}

TEST(AddRadialPush, PushesOutwardsWithQuadraticFalloff) {
  ForceField field;
  const int w = 21;
  // A cell at distance d from the centre gets strength * (1 - d / 8)^2 along the unit vector
  // pointing away from it. The centre cell has no such direction. For (7, 6) the distance is 5, so
  // the size is 0.375^2 = 0.140625, split by -0.6 and -0.8.
  addRadialPush(field, w, 21, 10.0f, 10.0f, 1.0f, 8.0f);
  auto at = [&](const std::vector<float>& a, int x, int y) { return a[y * w + x]; };
  EXPECT_TRUE(field.hasContent);
  EXPECT_EQ(at(field.staticX, 10, 10), 0.0f);  // the centre is skipped
  EXPECT_EQ(at(field.staticY, 10, 10), 0.0f);
  EXPECT_FLOAT_EQ(at(field.staticX, 14, 10), 0.25f);  // d = 4: (1 - 1/2)^2
  EXPECT_EQ(at(field.staticY, 14, 10), 0.0f);
  EXPECT_FLOAT_EQ(at(field.staticY, 10, 4), -0.0625f);          // d = 6, upwards: (1 - 3/4)^2
  EXPECT_FLOAT_EQ(at(field.staticX, 7, 6), -0.6f * 0.140625f);  // d = 5 along (-3, -4)
  EXPECT_FLOAT_EQ(at(field.staticY, 7, 6), -0.8f * 0.140625f);
  EXPECT_EQ(at(field.staticX, 18, 10), 0.0f);  // d = R
  EXPECT_EQ(at(field.staticX, 2, 10), 0.0f);
  EXPECT_EQ(at(field.staticX, 16, 16), 0.0f);  // beyond R
}

TEST(AddRadialPush, RadiusBelowOneAndFarCentre) {
  ForceField field;
  // The centre lies far outside the 8 x 8 grid, so no cell is pushed. The flag records that a push
  // was applied, not that a value is non-zero, whereas the negligible strength further down leaves
  // the field unsized.
  addRadialPush(field, 8, 8, 100.0f, 100.0f, 1.0f, 0.2f);
  EXPECT_TRUE(field.hasContent) << "set even when no cell lies within the radius";
  for (float v : field.staticX) EXPECT_EQ(v, 0.0f);

  ForceField nothing;
  addRadialPush(nothing, 8, 8, 4.0f, 4.0f, 1e-9f, 3.0f);
  EXPECT_FALSE(nothing.hasContent);
  EXPECT_TRUE(nothing.staticX.empty());
}

TEST(AddRadialPush, SameResultForAnyThreadCount) {
  const int saved = omp_get_max_threads();
  std::vector<ForceField> fields;
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    ForceField f;
    addRadialPush(f, 53, 31, 20.3f, 11.7f, 0.002f, 26.5f);
    fields.push_back(std::move(f));
  }
  omp_set_num_threads(saved);
  EXPECT_TRUE(sameField(fields[0], fields[1]));
  EXPECT_TRUE(sameField(fields[0], fields[2]));
}

TEST(ResizeFor, KeepsSizeAndContent) {
  ForceField field;
  addUniformForce(field, 3, 2, 1.0f, 0.0f);
  // Asking for the current size is a no-op, which is what lets several add calls accumulate. A
  // different size gives all six arrays the new cell count, 4 * 2 = 8.
  resizeFor(field, 3, 2);
  EXPECT_EQ(field.staticX, std::vector<float>(6, 1.0f));
  resizeFor(field, 4, 2);
  EXPECT_EQ(field.width, 4);
  for (const auto* a : {&field.staticX, &field.staticY, &field.turbulenceAX, &field.turbulenceAY,
                        &field.turbulenceBX, &field.turbulenceBY}) {
    EXPECT_EQ(a->size(), 8u);
  }
}

// Supplies settings and a partly filled frame: a 1920 x 1080 output on a 64 x 36 grid, 30 pixels
// per cell both ways. As set up, nothing adds force; each test switches on the part it examines.
struct AssemblyFixture : ::testing::Test {
  RenderSettings settings;
  FrameValues frame;
  void SetUp() override {
    settings.emitterMode = EmitterMode::LayerAlpha;
    settings.direction = Direction::ToUp;
    settings.motionImpulseScale = 10;
    settings.turbulence = 0;
    settings.turbulenceScale = 40;
    settings.turbulenceDetail = 3;
    settings.emitterPointX = 960;
    settings.emitterPointY = 540;
    frame.outputWidth = 1920;
    frame.outputHeight = 1080;
    frame.gridWidth = 64;
    frame.gridHeight = 36;
    frame.forceScale = 0.33333334f;
  }
  // The force field's plan as the frame's derivation makes it, and the field it builds.
  ForceFieldPlan plan() {
    // Derives the plan afresh from the current settings, so a test may change them between calls.
    // The sizes and force scale from SetUp have to be in the frame already.
    deriveFrameUnits(settings, frame);
    return frame.forces;
  }
  ForceField assembled() {
    ForceField field;
    buildForceField(field, plan());
    return field;
  }
};

// Motion impulse is 10 here, yet the field stays empty: in layer-alpha mode it does not act as a
// push.
TEST_F(AssemblyFixture, DefaultsLeaveTheFieldEmpty) {
  ForceField field = assembled();
  EXPECT_FALSE(field.hasContent);
  EXPECT_EQ(field.width, 0);
  EXPECT_TRUE(field.staticX.empty());
}

TEST_F(AssemblyFixture, DirectionPushPerDirection) {
  // Motion Impulse Scale 10 at one step per reference frame: M = 10 * 0.00015 / 3.
  const float m = 0.0005f;
  struct Case {
    int32_t direction;
    float x, y;
  };
  // Rows count downwards, so a push to Up is negative in y. Direction 7 is unknown and behaves as
  // to Up.
  const Case cases[] = {{1, 0, -m}, {2, 0, m}, {3, -m, 0}, {4, m, 0}, {7, 0, -m}};
  settings.emitterMode = EmitterMode::Direction;
  for (const Case& c : cases) {
    settings.direction = static_cast<Direction>(c.direction);
    ForceField field = assembled();
    ASSERT_TRUE(field.hasContent);
    ASSERT_EQ(field.staticX.size(), 64u * 36u);
    for (size_t i = 0; i < field.staticX.size(); ++i) {
      EXPECT_FLOAT_EQ(field.staticX[i], c.x);
      EXPECT_FLOAT_EQ(field.staticY[i], c.y);
    }
    for (float v : field.turbulenceAX) EXPECT_EQ(v, 0.0f);
  }
}

TEST_F(AssemblyFixture, WindAndTurbulence) {
  settings.windX = 80;
  settings.windY = -40;
  settings.turbulence = 100;
  settings.turbulenceDetail = 2.5;  // rounds to 3 octaves
  ForceField field = assembled();
  for (size_t i = 0; i < field.staticX.size(); ++i) {
    // Wind 80 * 0.00015 / 3 = 0.004, and -40 gives -0.002. Wind goes to the static arrays alone,
    // so turbulence does not disturb these values.
    ASSERT_FLOAT_EQ(field.staticX[i], 0.004f);
    ASSERT_FLOAT_EQ(field.staticY[i], -0.002f);
  }
  ForceField expected;
  addTurbulence(expected, 64, 36, 40.0f, 100.0f * 0.00015f * 0.33333334f, 3, 1u);
  EXPECT_TRUE(sameBits(field.turbulenceAX, expected.turbulenceAX));
  EXPECT_TRUE(sameBits(field.turbulenceBY, expected.turbulenceBY));
  EXPECT_NEAR(std::max(longestVector(field.turbulenceAX, field.turbulenceAY),
                       longestVector(field.turbulenceBX, field.turbulenceBY)),
              0.005f, 1e-7f);
}

// Detail values no slider gives still plan 1 to 6 octaves: NaN and anything below 0.5 one,
// anything from 5.5 on (infinity included) six.
TEST_F(AssemblyFixture, AnyTurbulenceDetailPlansOneToSixOctaves) {
  settings.turbulence = 100;
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, int32_t> cases[] = {
      {std::nan(""), 1}, {-inf, 1}, {-1e300, 1}, {0.49, 1}, {0.5, 1}, {2.5, 3},
      {5.49, 5},         {5.5, 6},  {1e300, 6},  {inf, 6},  {3e9, 6},
  };
  // Infinity and 3e9 do not fit an int32_t, so the limits have to be applied before the
  // conversion.
  for (const auto& [detail, octaves] : cases) {
    settings.turbulenceDetail = detail;
    EXPECT_EQ(plan().turbulenceOctaves, octaves) << detail;
  }
}

TEST_F(AssemblyFixture, TinyWindAddsNothing) {
  // After scaling this is about 5e-11, far below the 1e-9 already treated as negligible, so the
  // field is not even sized.
  settings.windY = 1e-6;
  ForceField field = assembled();
  EXPECT_FALSE(field.hasContent);
}

TEST_F(AssemblyFixture, BloomPushFromTheEmitterPoint) {
  settings.emitterMode = EmitterMode::Bloom;
  settings.emitterPointX = 480;  // a quarter across: cell 16
  settings.emitterPointY = 270;  // cell 9
  ForceField field = assembled();
  ASSERT_TRUE(field.hasContent);
  const int w = 64;
  EXPECT_EQ(field.staticX[9 * w + 16], 0.0f);
  // Radius 32 cells; cell (24, 9) lies 8 cells to the right: 0.0005 * (1 - 1/4)^2.
  EXPECT_FLOAT_EQ(field.staticX[9 * w + 24], 0.0005f * 0.5625f);
  EXPECT_EQ(field.staticY[9 * w + 24], 0.0f);
  // Column 48 is exactly 32 cells from the emitter, where the falloff reaches 0.
  EXPECT_EQ(field.staticX[9 * w + 48], 0.0f);
  // Row 20 lies 11 cells below the emitter, so the outward push there is downwards, positive in y.
  EXPECT_GT(field.staticY[20 * w + 16], 0.0f);
}

}  // namespace
}  // namespace tarnu
