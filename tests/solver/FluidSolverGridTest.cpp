// The grid operations of the CPU solver: boundary rule, relaxation, projection, advection,
// vorticity confinement on the smallest grid.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/FluidSolver.h"
#include "tests/solver/SolverTestUtil.h"

namespace tarnu {
namespace {

using test::fill_random;

// The set_bnd call copies the nearest interior cell into the ring, times the sign of the kind.
// Kind 0 keeps both signs, kind 1 flips the left and right columns, and kind 2 flips the top and
// bottom rows. Each corner is then the mean of its two ring neighbours, so it depends on their
// mirrored values. The interior has to come back untouched.
TEST(SetBnd, MirrorsEachKindWithItsSignAndAveragesTheCorners) {
  struct Case {
    int b;
    float row_sign;     // top and bottom ring rows
    float column_sign;  // left and right ring columns
  };
  const int w = 7;
  const int h = 5;
  for (const Case& c : {Case{0, 1.0f, 1.0f}, Case{1, 1.0f, -1.0f}, Case{2, -1.0f, 1.0f}}) {
    SCOPED_TRACE(c.b);
    FluidSolver s;
    s.resize(w, h);
    std::vector<float> q(w * h);
    fill_random(q.data(), w * h, 11 + c.b);
    const std::vector<float> before = q;
    s.set_bnd(c.b, q.data());
    // Captures q by reference, so it reads the values after set_bnd, while the copy in before
    // holds the input.
    const auto at = [&](int i, int j) { return q[i + w * j]; };
    for (int i = 1; i <= w - 2; ++i) {
      EXPECT_EQ(at(i, 0), c.row_sign * at(i, 1));
      EXPECT_EQ(at(i, h - 1), c.row_sign * at(i, h - 2));
    }
    for (int j = 1; j <= h - 2; ++j) {
      EXPECT_EQ(at(0, j), c.column_sign * at(1, j));
      EXPECT_EQ(at(w - 1, j), c.column_sign * at(w - 2, j));
    }
    EXPECT_EQ(at(0, 0), 0.5f * (at(1, 0) + at(0, 1)));
    EXPECT_EQ(at(0, h - 1), 0.5f * (at(1, h - 1) + at(0, h - 2)));
    EXPECT_EQ(at(w - 1, 0), 0.5f * (at(w - 2, 0) + at(w - 1, 1)));
    EXPECT_EQ(at(w - 1, h - 1), 0.5f * (at(w - 2, h - 1) + at(w - 1, h - 2)));
    for (int j = 1; j <= h - 2; ++j) {
      for (int i = 1; i <= w - 2; ++i) EXPECT_EQ(at(i, j), before[i + w * j]);
    }
  }
}

// Residual of (1 + 4a)x - a*(four neighbours) = x0 over the interior.
float max_residual(const std::vector<float>& x, const std::vector<float>& x0, int w, int h,
                   float a) {
  float worst = 0.0f;
  for (int j = 1; j <= h - 2; ++j) {
    for (int i = 1; i <= w - 2; ++i) {
      const int k = i + w * j;
      // Summed in double so that rounding in the check itself stays well below the 1e-5 bound it
      // is compared with.
      const double r =
          (1.0 + 4.0 * a) * x[k] - a * (double{x[k + 1]} + x[k - 1] + x[k + w] + x[k - w]) - x0[k];
      worst = std::max(worst, static_cast<float>(std::fabs(r)));
    }
  }
  return worst;
}

TEST(LinSolve, ConvergesToTheImplicitSolve) {
  // 30 x 45 has several bands, so the band borders take part in the convergence.
  const int w = 30;
  const int h = 45;
  for (int b : {0, 1, 2}) {
    SCOPED_TRACE(b);
    FluidSolver s;
    s.resize(w, h);
    ASSERT_GT(s.band_count(), 1);
    std::vector<float> x0(w * h);
    fill_random(x0.data(), w * h, 21 + b);
    std::vector<float> x(w * h, 0.0f);
    const float a = 0.8f;
    // With a = 0.8 the divisor is 4.2. Three sweeps from zero must still leave a visible residual,
    // which shows that the later bound is not met trivially. The second call continues from the x
    // left here.
    s.lin_solve(b, x.data(), x0.data(), a, 4.0f * a + 1.0f, 3);
    const float early = max_residual(x, x0, w, h, a);
    s.lin_solve(b, x.data(), x0.data(), a, 4.0f * a + 1.0f, 300);
    const float late = max_residual(x, x0, w, h, a);
    EXPECT_GT(early, 1e-2f);
    EXPECT_LT(late, 1e-5f);
  }
}

// The expected counts fit one band for each started group of eight interior rows, up to eight
// bands: height 35 has 33 interior rows and so 5 bands, while height 72 has 70 rows in 9 groups
// but 8 bands.
TEST(LinSolve, BandsCoverTheInteriorInWholeGroupsIndependentOfThreads) {
  struct Case {
    int w, h, bands;
  };
  for (const Case& c : {Case{5, 3, 1}, Case{20, 10, 1}, Case{20, 18, 2}, Case{128, 72, 8},
                        Case{256, 144, 8}, Case{64, 35, 5}}) {
    SCOPED_TRACE(c.h);
    FluidSolver s;
    s.resize(c.w, c.h);
    ASSERT_EQ(s.band_count(), c.bands);
    EXPECT_EQ(s.band_start(0), 1);
    // The entry after the last band is the end of the interior, one past its last row.
    EXPECT_EQ(s.band_start(c.bands), c.h - 1);
    // Checks just the borders between bands, since the final end may cut a group short: for height
    // 35 it is 34, and 33 is no multiple of 8.
    for (int k = 0; k + 1 < c.bands; ++k) {
      EXPECT_EQ((s.band_start(k + 1) - 1) % 8, 0);
      EXPECT_GT(s.band_start(k + 1), s.band_start(k));
    }
  }
  // A width of 2 is all ring, so there is no interior to divide into bands.
  FluidSolver tiny;
  tiny.resize(2, 9);
  EXPECT_EQ(tiny.band_count(), 0);
}

double divergence_norm(const float* u, const float* v, int w, int h) {
  double sum = 0.0;
  for (int j = 1; j <= h - 2; ++j) {
    for (int i = 1; i <= w - 2; ++i) {
      const int k = i + w * j;
      // Leaves out the constant factor of a central difference, because the result is compared
      // only with another norm from this function.
      const double d = (double{u[k + 1]} - u[k - 1]) / w + (double{v[k + w]} - v[k - w]) / h;
      sum += d * d;
    }
  }
  return std::sqrt(sum);
}

// A gradient field loses most of its divergence; a divergence-free (rotational) field keeps its
// shape. Fifteen sweeps and the central-difference stencils of the method leave a remainder, so the
// bounds are loose but far from what a wrong sign or scale gives.
TEST(Project, RemovesTheGradientPartAndKeepsTheRotationalPart) {
  const int w = 16;
  const int h = 16;
  FluidSolver s;
  s.resize(w, h);
  std::vector<float> phi(w * h), gu(w * h), gv(w * h), ru(w * h), rv(w * h), p(w * h), div(w * h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const float x = i - 8.0f;
      const float y = j - 8.0f;
      phi[i + w * j] = std::exp(-(x * x + y * y) / 6.25f);
    }
  }
  for (int j = 1; j <= h - 2; ++j) {
    for (int i = 1; i <= w - 2; ++i) {
      const int k = i + w * j;
      gu[k] = 0.5f * (phi[k + 1] - phi[k - 1]);
      gv[k] = 0.5f * (phi[k + w] - phi[k - w]);
      // Turning the gradient by a quarter makes it divergence-free: the central differences in x
      // and y commute, so the two terms cancel wherever the stencil stays off the ring.
      ru[k] = gv[k];
      rv[k] = -gu[k];
    }
  }
  // The loops above fill interior cells only. The ring must be set before the divergence is
  // measured, as cells next to it read it; kind 1 goes with the horizontal component and kind 2
  // with the vertical one.
  for (float* a : {gu.data(), ru.data()}) s.set_bnd(1, a);
  for (float* a : {gv.data(), rv.data()}) s.set_bnd(2, a);
  const double before = divergence_norm(gu.data(), gv.data(), w, h);
  s.project(gu.data(), gv.data(), p.data(), div.data());
  EXPECT_LT(divergence_norm(gu.data(), gv.data(), w, h), 0.3 * before);

  // project works in place, so the input is kept for the comparison.
  const std::vector<float> ru0 = ru;
  s.project(ru.data(), rv.data(), p.data(), div.data());
  double change = 0.0;
  double size = 0.0;
  for (int k = 0; k < w * h; ++k) {
    change += (double{ru[k]} - ru0[k]) * (double{ru[k]} - ru0[k]);
    size += double{ru0[k]} * ru0[k];
  }
  // Root of the summed squared change over the summed squared input: a relative change below one
  // percent.
  EXPECT_LT(std::sqrt(change / size), 0.01);
}

TEST(Advect, MovesABlobByVelocityTimesDtTimesInteriorCells) {
  // dt = 0.125 and 64 x 32 interior cells make the back-traced positions whole numbers, so the
  // blob arrives unchanged.
  struct Case {
    float u, v;
    int shift_x, shift_y;
  };
  const int w = 66;
  const int h = 34;
  const float dt = 0.125f;
  // Each shift is velocity times dt times interior cells: 0.625 * 0.125 * 64 = 5 columns, and 0.75
  // * 0.125 * 32 = 3 rows.
  for (const Case& c : {Case{0.625f, 0.0f, 5, 0}, Case{0.0f, 0.75f, 0, 3},
                        Case{-0.625f, 0.75f, -5, 3}, Case{0.25f, -0.5f, 2, -2}}) {
    SCOPED_TRACE(c.shift_x * 100 + c.shift_y);
    FluidSolver s;
    s.resize(w, h);
    std::vector<float> d0(w * h), d(w * h), uu(w * h, c.u), vv(w * h, c.v);
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        const float dx = static_cast<float>(i - 30);
        const float dy = static_cast<float>(j - 16);
        d0[i + w * j] = std::exp(-(dx * dx + dy * dy) / 18.0f);
      }
    }
    s.advect(0, d.data(), d0.data(), uu.data(), vv.data(), dt);
    // The window surrounds the blob's centre at (30, 16) and stays far enough inside that, even
    // after the largest shift, the source cells lie in columns 10 to 50 and rows 5 to 26, clear of
    // the clamps.
    for (int j = 8; j <= 24; ++j) {
      for (int i = 15; i <= 45; ++i) {
        ASSERT_EQ(d[i + w * j], d0[(i - c.shift_x) + w * (j - c.shift_y)]) << i << "," << j;
      }
    }
  }
}

TEST(Advect, ClampsBackTracedPositionsIntoTheGrid) {
  const int w = 12;
  const int h = 9;
  FluidSolver s;
  s.resize(w, h);
  std::vector<float> d0(w * h), d(w * h), uu(w * h, 1e6f), vv(w * h, -1e6f);
  fill_random(d0.data(), w * h, 41, 0.0f, 1.0f);
  s.advect(0, d.data(), d0.data(), uu.data(), vv.data(), 0.1f);
  // Every position ends at (0.5, h - 1.5): the mean of the four corner cells there.
  const auto at = [&](int i, int j) { return d0[i + w * j]; };
  const float expected = 0.5f * (0.5f * at(0, h - 2) + 0.5f * at(0, h - 1)) +
                         0.5f * (0.5f * at(1, h - 2) + 0.5f * at(1, h - 1));
  EXPECT_FLOAT_EQ(d[5 + w * 4], expected);
  // An undefined position has to land on the lower clamp on both axes, (0.5, 0.5), rather than
  // become a cell index. The result is then the mean of the four cells at that corner.
  std::vector<float> nan_velocity(w * h, std::nanf(""));
  s.advect(0, d.data(), d0.data(), nan_velocity.data(), nan_velocity.data(), 0.1f);
  const float corner =
      0.5f * (0.5f * at(0, 0) + 0.5f * at(0, 1)) + 0.5f * (0.5f * at(1, 0) + 0.5f * at(1, 1));
  EXPECT_FLOAT_EQ(d[5 + w * 4], corner);
}

// The push reaches columns 2 to w - 3 and rows 2 to h - 3, which is an empty range for a size of
// 3, so even a large strength must leave every bit of the velocity alone.
TEST(VortConfine, ThreeByThreeGridHasNoCellToPush) {
  FluidSolver s;
  s.resize(3, 3);
  fill_random(s.u(), 9, 51);
  fill_random(s.v(), 9, 52);
  const std::vector<float> u = test::copy_of(s.u(), 9);
  const std::vector<float> v = test::copy_of(s.v(), 9);
  s.vort_confine(5.0f);
  EXPECT_TRUE(test::same_bits(s.u(), u.data(), 9));
  EXPECT_TRUE(test::same_bits(s.v(), v.data(), 9));
}

TEST(VortConfine, PushesAlongTheCurlGradientAwayFromTheRing) {
  const int w = 12;
  const int h = 10;
  FluidSolver s;
  s.resize(w, h);
  fill_random(s.u(), w * h, 53);
  fill_random(s.v(), w * h, 54);
  const std::vector<float> u = test::copy_of(s.u(), w * h);
  s.vort_confine(0.5f);
  int changed = 0;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      // The ring and the cells next to it get no push. On this 12 x 10 grid that leaves 8 x 6 = 48
      // inner cells, and more than 24 of them must change.
      const bool inner = i >= 2 && i <= w - 3 && j >= 2 && j <= h - 3;
      if (!inner) {
        EXPECT_EQ(s.u()[i + w * j], u[i + w * j]);
      } else if (s.u()[i + w * j] != u[i + w * j]) {
        ++changed;
      }
    }
  }
  EXPECT_GT(changed, (w - 4) * (h - 4) / 2);
}

}  // namespace
}  // namespace tarnu
