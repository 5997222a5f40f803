// What enters and leaves the CPU solver: splats, layer emission, force field, attachments,
// resize, read-back.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "solver/FluidSolver.h"
#include "tests/solver/SolverTestUtil.h"

namespace tarnu {
namespace {

using test::fill_random;

// Width and height differ, so an index or a size check that swaps the two lands on the wrong cell
// or fails.
constexpr int kW = 20;
constexpr int kH = 16;

// Row-major index, column first: cell(10, 8) is 10 + 20 * 8 = 170.
int cell(int i, int j) { return i + kW * j; }

TEST(SplatDensity, WeighsCellsByTheConeFalloff) {
  struct Case {
    float radius;
    int dx, dy;
    double distance;  // < 0: outside the disc, the cell keeps its dye
  };
  // With radius 2.5, offset (2, 1) lies at 2.24 and gets weight 1 - 2.24 / 2.5 = 0.106, while (2,
  // 2) lies at 2.83, outside the disc. Offsets exactly on the rim, such as (0, -3) with radius 3,
  // weigh 0.
  const Case cases[] = {
      {0.4f, 0, 0, 0.0},
      {0.4f, 1, 0, -1.0},
      {2.0f, 1, 0, 1.0},
      {2.0f, 2, 0, 2.0},
      {2.0f, 1, 1, std::sqrt(2.0)},
      {2.5f, 2, 1, std::sqrt(5.0)},
      {2.5f, 2, 2, -1.0},
      {3.0f, -2, 2, std::sqrt(8.0)},
      {3.0f, 0, -3, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius * 100 + c.dx * 10 + c.dy);
    FluidSolver s;
    s.resize(kW, kH);
    // Starting from 0.1 instead of 0 shows that the splat adds to the dye already there and
    // doesn't replace it.
    std::fill(s.dye_r(), s.dye_r() + kW * kH, 0.1f);
    s.splat_density(10, 8, 0.5f, 0.0f, 0.0f, c.radius);
    const float got = s.dye_r()[cell(10 + c.dx, 8 + c.dy)];
    if (c.distance < 0.0) {
      // Outside the disc the value must be untouched, so it is compared exactly. Inside, the
      // expected value is worked out in double and needs a tolerance.
      EXPECT_EQ(got, 0.1f);
    } else {
      EXPECT_NEAR(got, 0.1 + (1.0 - c.distance / c.radius) * 0.5, 1e-6);
    }
  }
}

TEST(SplatDensity, CapsAtOneWithoutAFloor) {
  struct Case {
    float start, add, expected;
  };
  // The sum is capped above only: 0.2 + 5 becomes 1, but 0.2 - 5 stays at -4.8. The expected sums
  // use the same float arithmetic as the solver, which allows an exact comparison.
  for (const Case& c : {Case{0.2f, 5.0f, 1.0f}, Case{0.2f, -5.0f, 0.2f - 5.0f},
                        Case{0.2f, 0.3f, 0.2f + 0.3f}, Case{1.0f, 0.0f, 1.0f}}) {
    SCOPED_TRACE(c.add);
    FluidSolver s;
    s.resize(kW, kH);
    for (float* d : {s.dye_r(), s.dye_g(), s.dye_b()}) d[cell(4, 4)] = c.start;
    // Radius 0.4 reaches no neighbour, and the centre has weight 1, so the cell receives the full
    // amount.
    s.splat_density(4, 4, c.add, c.add, c.add, 0.4f);
    for (const float* d : {s.dye_r(), s.dye_g(), s.dye_b()}) EXPECT_EQ(d[cell(4, 4)], c.expected);
  }
}

TEST(SplatDensity, CentreOutsideTheGridStillColoursTheCellsInside) {
  FluidSolver s;
  s.resize(kW, kH);
  // The centre is two columns left of the grid. Cell (0, 5) is at distance 2 and gets 0.9 * (1 -
  // 2/3) = 0.3; cell (1, 5) is at distance 3, on the rim, and gets exactly 0.
  s.splat_density(-2, 5, 0.9f, 0.0f, 0.0f, 3.0f);
  EXPECT_NEAR(s.dye_r()[cell(0, 5)], 0.9 * (1.0 - 2.0 / 3.0), 1e-6);
  EXPECT_NEAR(s.dye_r()[cell(0, 4)], 0.9 * (1.0 - std::sqrt(5.0) / 3.0), 1e-6);
  EXPECT_EQ(s.dye_r()[cell(1, 5)], 0.0f);
  // A disc that misses the grid, a zero radius, a negative one and a NaN one must all write
  // nothing. The first splat had no green, so the green sum below shows the effect of these four
  // alone. A NaN in any cell would fail it too, since NaN equals nothing.
  s.splat_density(kW + 100, kH + 100, 1.0f, 1.0f, 1.0f, 2.0f);
  s.splat_density(3, 3, 1.0f, 1.0f, 1.0f, 0.0f);
  s.splat_density(3, 3, 1.0f, 1.0f, 1.0f, -1.0f);
  s.splat_density(3, 3, 1.0f, 1.0f, 1.0f, std::nanf(""));
  float total = 0.0f;
  for (int k = 0; k < kW * kH; ++k) total += s.dye_g()[k];
  EXPECT_EQ(total, 0.0f);
}

TEST(SplatVelocity, AddsTheSameConeWithoutACap) {
  FluidSolver s;
  s.resize(kW, kH);
  s.splat_velocity(6, 6, 5.0f, -2.0f, 2.0f);
  s.splat_velocity(6, 6, 5.0f, -2.0f, 2.0f);
  EXPECT_EQ(s.u()[cell(6, 6)], 10.0f);
  EXPECT_EQ(s.v()[cell(6, 6)], -4.0f);
  // At distance 1 of radius 2 the weight is 0.5, so two splats of 5 add 2.5 each. The centre
  // reaches 10, which the cap on dye would have cut to 1.
  EXPECT_FLOAT_EQ(s.u()[cell(7, 6)], 5.0f);
  EXPECT_EQ(s.u()[cell(8, 6)], 0.0f);
  EXPECT_EQ(s.dye_r()[cell(6, 6)], 0.0f);
}

TEST(SplatLine, StampsAtHalfRadiusSpacingIncludingBothEnds) {
  struct Case {
    float x0, y0, x1, y1, radius, vx;
    std::vector<std::pair<int, int>> stamps;  // (column, stamps there) along row 10
    bool moves;
  };
  // Stamp positions are truncated to whole cells, so 10.0 and 10.5 both fall on column 10.
  // Neighbours at distance 1 of radius 1 have weight 0, which leaves only the listed columns
  // changed.
  const Case cases[] = {
      // A point: n = 1, stamps at k = 0 and k = 1.
      {10.0f, 10.0f, 10.0f, 10.0f, 1.0f, 0.5f, {{10, 2}}, true},
      // len 4, spacing 0.5: n = 8, nine stamps at x = 10, 10.5, ... 14, truncated.
      {10.0f, 10.0f, 14.0f, 10.0f, 1.0f, 0.5f, {{10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 1}}, true},
      // Velocity of exactly 0.001 is not above the threshold.
      {10.0f, 10.0f, 12.0f, 10.0f, 1.0f, 0.001f, {{10, 2}, {11, 2}, {12, 1}}, false},
      {10.0f, 10.0f, 14.0f, 10.0f, 0.0f, 0.5f, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x1 * 10 + c.radius);
    FluidSolver s;
    s.resize(kW, kH);
    s.splat_line(c.x0, c.y0, c.x1, c.y1, c.radius, 0.1f, 0.0f, 0.0f, c.vx, 0.0f);
    std::vector<float> expected(kW * kH, 0.0f);
    std::vector<float> expected_u(kW * kH, 0.0f);
    for (const auto& [column, count] : c.stamps) {
      float d = 0.0f;
      float u = 0.0f;
      // The stamps are added one by one, not multiplied by the count, so that float rounding
      // matches the solver's and the comparison can be exact.
      for (int k = 0; k < count; ++k) {
        d = std::min(d + 0.1f, 1.0f);
        u += c.vx;
      }
      expected[cell(column, 10)] = d;
      // Below or at the velocity threshold the dye is still laid down; only the velocity stays
      // zero.
      expected_u[cell(column, 10)] = c.moves ? u : 0.0f;
    }
    // The whole grid is compared, so a stamp on a wrong row or one too many at the end is caught
    // as well.
    for (int k = 0; k < kW * kH; ++k) {
      EXPECT_EQ(s.dye_r()[k], expected[k]) << k;
      EXPECT_EQ(s.u()[k], expected_u[k]) << k;
    }
  }
}

TEST(SplatLine, LinesWithoutStampPositionsChangeNothing) {
  struct Case {
    float x0, y0, x1, y1, radius;
  };
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // The third line is about 6.32 long with a spacing of 5e-39. That asks for some 1.3e39 steps,
  // more than a float can hold, so the count overflows to infinity and nothing may be stamped.
  for (const Case& c : {Case{nan, 3.0f, 5.0f, 5.0f, 2.0f}, Case{3.0f, 3.0f, inf, 5.0f, 2.0f},
                        Case{3.0f, 3.0f, 9.0f, 5.0f, 1e-38f}, Case{3.0f, 3.0f, 9.0f, 5.0f, nan}}) {
    FluidSolver s;
    s.resize(kW, kH);
    s.splat_line(c.x0, c.y0, c.x1, c.y1, c.radius, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    float total = 0.0f;
    // The absolute value keeps velocities of opposite sign from cancelling in the sum.
    for (int k = 0; k < kW * kH; ++k) total += s.dye_r()[k] + std::fabs(s.u()[k]);
    EXPECT_EQ(total, 0.0f);
  }
}

TEST(ApplyLayer, AddsCappedDyeAndTheDirectionTurnedByThreeTimesThePhase) {
  struct Case {
    float phase;
    float ux_from_x, ux_from_y, vy_from_x, vy_from_y;  // added velocity = M * dir * scale
  };
  const float pi = std::numbers::pi_v<float>;
  // The second phase, pi / 6, turns the direction by 3 * pi / 6 = 90 degrees: (x, y) becomes (-y,
  // x). So u gains -dirY * 0.5 and v gains dirX * 0.5.
  for (const Case& c :
       {Case{0.0f, 1.0f, 0.0f, 0.0f, 1.0f}, Case{pi / 6.0f, 0.0f, -1.0f, 1.0f, 0.0f}}) {
    SCOPED_TRACE(c.phase);
    FluidSolver s;
    s.resize(kW, kH);
    EmitterSource src = test::make_source(kW, kH, 81);
    src.velocityScale = 0.5f;
    // Here 0.6 + 0.7 would be 1.3, so this one cell exercises the cap. Red starts at 0 and stays
    // far below 1, so it must equal the source exactly.
    src.dyeGreen[cell(3, 3)] = 0.7f;
    s.dye_g()[cell(3, 3)] = 0.6f;
    // Only u starts with random values, to show that the layer adds to existing velocity; v starts
    // at 0 and shows the added part alone.
    fill_random(s.u(), kW * kH, 82);
    const std::vector<float> u0 = test::copy_of(s.u(), kW * kH);
    s.set_layer_source(&src);
    s.apply_layer(c.phase);
    for (int k = 0; k < kW * kH; ++k) {
      const float added_u = (c.ux_from_x * src.dirX[k] + c.ux_from_y * src.dirY[k]) * 0.5f;
      const float added_v = (c.vy_from_x * src.dirX[k] + c.vy_from_y * src.dirY[k]) * 0.5f;
      EXPECT_NEAR(s.u()[k], u0[k] + added_u, 1e-6f);
      EXPECT_NEAR(s.v()[k], added_v, 1e-6f);
      EXPECT_EQ(s.dye_r()[k], src.dyeRed[k]);
    }
    EXPECT_EQ(s.dye_g()[cell(3, 3)], 1.0f);
  }
}

TEST(ApplyForceField, AddsTheStaticPartAndTheTurbulenceBlendedByThePhase) {
  FluidSolver s;
  s.resize(kW, kH);
  const ForceField f = test::make_field(kW, kH, 91);
  s.set_force_field(&f);
  // At 0.7 the cosine (0.765) and the sine (0.644) differ, so swapping the A and B turbulence
  // arrays would give other values.
  const float phase = 0.7f;
  s.apply_force_field(phase);
  for (int k = 0; k < kW * kH; ++k) {
    EXPECT_NEAR(
        s.u()[k],
        f.staticX[k] + f.turbulenceAX[k] * std::cos(phase) + f.turbulenceBX[k] * std::sin(phase),
        1e-7f);
    EXPECT_NEAR(
        s.v()[k],
        f.staticY[k] + f.turbulenceAY[k] * std::cos(phase) + f.turbulenceBY[k] * std::sin(phase),
        1e-7f);
  }
}

// Whether apply_layer / apply_force_field still changes the velocity.
bool layer_attached(FluidSolver& s) {
  // The probe itself adds velocity when a source is attached, so it compares against the value
  // just before and not against zero. That lets a test call it repeatedly on one solver.
  const float before = s.u()[cell(5, 5)] + s.v()[cell(5, 5)];
  s.apply_layer(0.3f);
  return s.u()[cell(5, 5)] + s.v()[cell(5, 5)] != before;
}

bool field_attached(FluidSolver& s) {
  const float before = s.u()[cell(5, 5)] + s.v()[cell(5, 5)];
  s.apply_force_field(0.3f);
  return s.u()[cell(5, 5)] + s.v()[cell(5, 5)] != before;
}

TEST(SetLayerSource, AcceptsOnlyASourceOfTheGridSizeWithDye) {
  struct Case {
    const char* name;
    std::function<void(EmitterSource&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"as made", [](EmitterSource&) {}, true},
      {"other width", [](EmitterSource& e) { e.width = kW + 1; }, false},
      {"other height", [](EmitterSource& e) { e.height = kH - 1; }, false},
      {"empty red", [](EmitterSource& e) { e.dyeRed.clear(); }, false},
      {"empty record", [](EmitterSource& e) { e = EmitterSource{}; }, false},
      {"short direction", [](EmitterSource& e) { e.dirY.resize(kW); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmitterSource good = test::make_source(kW, kH, 101);
    EmitterSource src = good;
    c.change(src);
    FluidSolver s;
    s.resize(kW, kH);
    // A valid source goes in first. A refused one must therefore also detach its predecessor; if
    // the old source stayed active, the probe would still see the velocity change.
    s.set_layer_source(&good);
    s.set_layer_source(&src);
    EXPECT_EQ(layer_attached(s), c.accepted);
  }
  // A null source is accepted as "no source", and apply_layer then changes nothing.
  FluidSolver s;
  s.resize(kW, kH);
  s.set_layer_source(nullptr);
  EXPECT_FALSE(layer_attached(s));
}

TEST(SetForceField, AcceptsOnlyAFieldOfTheGridSizeWithContent) {
  struct Case {
    const char* name;
    std::function<void(ForceField&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"as made", [](ForceField&) {}, true},
      {"no content", [](ForceField& f) { f.hasContent = false; }, false},
      {"other width", [](ForceField& f) { f.width = kW - 1; }, false},
      {"other height", [](ForceField& f) { f.height = kH + 1; }, false},
      {"empty record",
       [](ForceField& f) {
         f = ForceField{};
         // The flag is set again so that the refusal comes from the zero size and empty arrays,
         // not from missing content.
         f.hasContent = true;
       },
       false},
      {"short turbulence", [](ForceField& f) { f.turbulenceBY.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForceField good = test::make_field(kW, kH, 111);
    ForceField field = good;
    c.change(field);
    FluidSolver s;
    s.resize(kW, kH);
    // As with the layer source, refusing the second field has to clear the first one too.
    s.set_force_field(&good);
    s.set_force_field(&field);
    EXPECT_EQ(field_attached(s), c.accepted);
  }
}

TEST(ApplyLayer, ReadsNothingFromARecordWhoseArraysShrankAfterAttaching) {
  FluidSolver s;
  s.resize(kW, kH);
  EmitterSource src = test::make_source(kW, kH, 151);
  s.set_layer_source(&src);
  EXPECT_TRUE(layer_attached(s));
  // The solver sees this change without a new set_layer_source call, so it refers to the caller's
  // record and holds no copy. The record must outlive its attachment, and array sizes have to be
  // checked at each use, not just when attaching.
  src.dirX.resize(kW);
  EXPECT_FALSE(layer_attached(s));
  // Back at full length the source works again without being attached anew. Only 20 of 320 entries
  // survived, so the probed cell, index 105, now reads the 0.5 fill.
  src.dirX.resize(kW * kH, 0.5f);
  EXPECT_TRUE(layer_attached(s));
  ForceField field = test::make_field(kW, kH, 152);
  s.set_force_field(&field);
  EXPECT_TRUE(field_attached(s));
  field.staticY.clear();
  EXPECT_FALSE(field_attached(s));
}

TEST(Resize, RefusesAGridOfMoreThanTwoToTheThirtyOneCells) {
  FluidSolver s;
  s.resize(kW, kH);
  // 65536 * 65536 is 2^32, which wraps to 0 in 32-bit arithmetic, so the product has to be formed
  // in a wider type. After the throw the old size must still be in place.
  EXPECT_THROW(s.resize(65536, 65536), std::bad_alloc);
  EXPECT_EQ(s.width(), kW);
  EXPECT_EQ(s.height(), kH);
}

TEST(Resize, IgnoresBadOrUnchangedSizesAndDropsAttachmentsOnANewSize) {
  struct Case {
    int w, h;
    bool resized;
  };
  for (const Case& c : {Case{0, kH, false}, Case{kW, 0, false}, Case{-3, 4, false},
                        Case{kW, kH, false}, Case{kW + 4, kH, true}, Case{kW, kH - 2, true}}) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    FluidSolver s;
    s.resize(kW, kH);
    const EmitterSource src = test::make_source(kW, kH, 121);
    const ForceField field = test::make_field(kW, kH, 122);
    s.set_layer_source(&src);
    s.set_force_field(&field);
    s.dye_b()[7] = 0.25f;
    s.resize(c.w, c.h);
    EXPECT_EQ(s.width(), c.resized ? c.w : kW);
    EXPECT_EQ(s.height(), c.resized ? c.h : kH);
    // Index 7 is column 7 of row 0 at every width tried here, so its dye has to survive each
    // resize.
    EXPECT_EQ(s.dye_b()[7], 0.25f);
    // Only 24 x 16 is larger than the old grid: indices 320 to 383 are new and must start at zero.
    if (c.resized && c.w * c.h > kW * kH) {
      for (int k = kW * kH; k < c.w * c.h; ++k) ASSERT_EQ(s.dye_b()[k], 0.0f);
    }
    // The probes come after the dye checks because apply_layer also emits dye.
    EXPECT_EQ(layer_attached(s), !c.resized);
    EXPECT_EQ(field_attached(s), !c.resized);
  }
}

TEST(Reset, ZeroesVelocityAndDyeButNotTheCurl) {
  FluidSolver s;
  s.resize(kW, kH);
  for (float* a : {s.u(), s.v(), s.u_prev(), s.v_prev(), s.dye_r(), s.dye_g(), s.dye_b(),
                   s.dye_r_prev(), s.dye_g_prev(), s.dye_b_prev(), s.curl()}) {
    fill_random(a, kW * kH, 131);
  }
  // Copied before the reset, because curl() points at the solver's own array.
  const std::vector<float> curl = test::copy_of(s.curl(), kW * kH);
  s.reset();
  for (const float* a : {s.u(), s.v(), s.u_prev(), s.v_prev(), s.dye_r(), s.dye_g(), s.dye_b()}) {
    for (int k = 0; k < kW * kH; ++k) ASSERT_EQ(a[k], 0.0f);
  }
  EXPECT_TRUE(test::same_bits(s.curl(), curl.data(), kW * kH));
}

TEST(DensityAt, SamplesBilinearlyWithTheCornersOnTheCornerCells) {
  // Positions from 0 to 1 span w - 1 = 4 column steps and h - 1 = 3 row steps, so 0.5 falls
  // exactly on column 2 and 0.125 midway between columns 0 and 1.
  const int w = 5;
  const int h = 4;
  FluidSolver s;
  s.resize(w, h);
  fill_random(s.dye_r(), w * h, 141, 0.0f, 1.0f);
  fill_random(s.dye_g(), w * h, 142, 0.0f, 1.0f);
  fill_random(s.dye_b(), w * h, 143, 0.0f, 1.0f);
  float r, g, b;
  s.density_at(0.0f, 0.0f, r, g, b);
  EXPECT_EQ(r, s.dye_r()[0]);
  EXPECT_EQ(g, s.dye_g()[0]);
  EXPECT_EQ(b, s.dye_b()[0]);
  // At (1, 1) the sample sits on the last cell, index 19, where the next column and row would be
  // outside the grid.
  s.density_at(1.0f, 1.0f, r, g, b);
  EXPECT_EQ(r, s.dye_r()[w * h - 1]);
  EXPECT_EQ(g, s.dye_g()[w * h - 1]);
  EXPECT_EQ(b, s.dye_b()[w * h - 1]);
  s.density_at(0.5f, 0.0f, r, g, b);
  EXPECT_EQ(r, s.dye_r()[2]);
  s.density_at(0.125f, 0.0f, r, g, b);
  EXPECT_FLOAT_EQ(r, 0.5f * (s.dye_r()[0] + s.dye_r()[1]));
  // Row position 0.5 * 3 = 1.5, so the result is the mean of rows 1 and 2 in the last column.
  s.density_at(1.0f, 0.5f, r, g, b);
  EXPECT_FLOAT_EQ(r, 0.5f * (s.dye_r()[(w - 1) + w * 1] + s.dye_r()[(w - 1) + w * 2]));
}

TEST(DensityChannel, GreenIsOneBlueIsTwoAndEverythingElseRed) {
  FluidSolver s;
  s.resize(kW, kH);
  struct Case {
    int channel;
    const float* expected;
  };
  for (const Case& c : {Case{0, s.dye_r()}, Case{1, s.dye_g()}, Case{2, s.dye_b()},
                        Case{3, s.dye_r()}, Case{-1, s.dye_r()}}) {
    // Addresses are compared, not values: the call hands out the channel array itself.
    EXPECT_EQ(s.density_channel(c.channel), c.expected) << c.channel;
  }
  EXPECT_STREQ(s.backend_name(), "CPU");
  EXPECT_FALSE(s.failed());
}

}  // namespace
}  // namespace tarnu
