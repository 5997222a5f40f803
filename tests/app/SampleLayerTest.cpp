#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/cli/Images.h"

namespace tarnu::cli {
namespace {

using hostkit::World;

// The layout the sample is drawn from: 16 by 9 units fitted into the layer, origin at its
// centre; the ring's centre line has half-axes 6.9 and 3.7 units, the title is 2.5 units high
// and 11.8 wide, the bar starts 0.55 below it and is 0.28 high.
struct Layout {
  double scale, cx, cy;
  explicit Layout(const World& w)
      : scale(std::min(w.width() / 16.0, w.height() / 9.0)),
        cx(w.width() / 2.0),
        cy(w.height() / 2.0) {}
  PF_Pixel8 at(const World& w, double u, double v) const {
    return w.pixel8(A_long(std::floor(cx + u * scale)), A_long(std::floor(cy + v * scale)));
  }
};

bool premultiplied(const PF_Pixel8& p) {
  return p.red <= p.alpha && p.green <= p.alpha && p.blue <= p.alpha;
}

TEST(SampleLayer, AnySizeIsPremultipliedWithTransparentCorners) {
  const int sizes[][2] = {{1, 1},   {2, 1},    {1, 300},   {300, 1},    {7, 3},
                          {64, 36}, {33, 200}, {320, 180}, {1920, 1080}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const World world = sampleLayer(w, h);
    ASSERT_EQ(world.width(), w);
    ASSERT_EQ(world.height(), h);
    ASSERT_FALSE(world.deep());
    int opaque = 0, partial = 0;
    for (A_long y = 0; y < h; ++y)
      for (A_long x = 0; x < w; ++x) {
        const PF_Pixel8& p = world.pixel8(x, y);
        ASSERT_TRUE(premultiplied(p)) << x << "," << y;
        opaque += p.alpha == 255;
        partial += p.alpha > 0 && p.alpha < 255;
      }
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
      if (w >= 16 && h >= 9) {
        EXPECT_EQ(world.pixel8(x, y).alpha, 0) << "corner " << x << "," << y;
      }
    if (w >= 64 && h >= 36) {
      EXPECT_GT(opaque, 0);
      // Edges are anti-aliased, not stair-stepped.
      EXPECT_GT(partial, 0);
    }
  }
}

TEST(SampleLayer, TwoCallsGiveTheSameBits) {
  const World a = sampleLayer(333, 187), b = sampleLayer(333, 187);
  for (A_long y = 0; y < a.height(); ++y)
    ASSERT_EQ(std::memcmp(&a.pixel8(0, y), &b.pixel8(0, y), sizeof(PF_Pixel8) * 333), 0) << y;
}

TEST(SampleLayer, TheRingIsOpaqueOnItsEllipseAndBlueToViolet) {
  for (const auto& [w, h] : {std::pair{640, 360}, {400, 400}, {1280, 500}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const World world = sampleLayer(w, h);
    const Layout layout(world);
    const PF_Pixel8 left = layout.at(world, -6.9, 0), right = layout.at(world, 6.9, 0);
    const PF_Pixel8 top = layout.at(world, 0, -3.7), bottom = layout.at(world, 0, 3.7);
    for (const PF_Pixel8& p : {left, right, top, bottom}) {
      EXPECT_EQ(p.alpha, 255);
      EXPECT_EQ(p.blue, 255);
    }
    // Blue on the left, violet on the right: red grows across the ring, green falls.
    EXPECT_LT(left.red, top.red);
    EXPECT_LT(top.red, right.red);
    EXPECT_GT(left.green, right.green);
    // Inside and outside the ring's width the layer is clear.
    EXPECT_EQ(layout.at(world, -6.9 + 0.6, 0).alpha, 0);
    EXPECT_EQ(layout.at(world, -6.9 - 0.6, 0).alpha, 0);
    EXPECT_EQ(layout.at(world, 0, -3.7 - 0.6).alpha, 0);
  }
}

TEST(SampleLayer, TheTitleRunsFromOrangeThroughYellowToCyan) {
  const World world = sampleLayer(800, 450);
  const Layout layout(world);
  // The middle of the T's stem, the A's crossbar, and the U's right stem.
  const PF_Pixel8 t = layout.at(world, -5.9 + 1.05, 0.2);
  const PF_Pixel8 a = layout.at(world, -5.9 + 2.25 + 1.2, 0.4);
  const PF_Pixel8 u = layout.at(world, 5.9 - 0.28, 0);
  for (const PF_Pixel8& p : {t, a, u}) EXPECT_EQ(p.alpha, 255);
  EXPECT_EQ(t.red, 255);  // orange: red full, green about half, little blue
  EXPECT_GT(t.green, t.blue);
  EXPECT_LT(t.green, 160);
  EXPECT_GT(a.green, t.green);  // towards yellow
  EXPECT_GT(u.blue, u.red);     // cyan at the end
  EXPECT_GT(u.green, u.red);
  // The counter of the A and the gap between the first two letters are clear.
  EXPECT_EQ(layout.at(world, -5.9 + 2.25 + 1.2, -0.1).alpha, 0);
  EXPECT_EQ(layout.at(world, -5.9 + 2.175, 0).alpha, 0);
  // The bar under the title is a near-white line.
  const PF_Pixel8 bar = layout.at(world, 0, 1.25 + 0.55 + 0.14);
  EXPECT_EQ(bar.alpha, 255);
  EXPECT_GE(std::min({bar.red, bar.green, bar.blue}), 240);
  EXPECT_EQ(layout.at(world, 0, 1.25 + 0.55 + 0.5).alpha, 0);
}

}  // namespace
}  // namespace tarnu::cli
