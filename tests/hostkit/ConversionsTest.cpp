// What every host of the module converts the same way: straight and premultiplied colour, and
// frames per second to time step and scale.

#include <gtest/gtest.h>

#include <cmath>

#include "app/hostkit/FrameRate.h"
#include "app/hostkit/World.h"

// Pixels compare channel by channel (the interface's records declare no comparison).
static bool operator==(const PF_Pixel8& a, const PF_Pixel8& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
static bool operator==(const PF_Pixel16& a, const PF_Pixel16& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

namespace {

using namespace tarnu::hostkit;

TEST(Premultiply, ChannelsScaleByAlphaRoundingToNearest) {
  EXPECT_EQ(premultipliedPixel(PF_Pixel8{128, 255, 1, 0}), (PF_Pixel8{128, 128, 1, 0}));
  EXPECT_EQ(premultipliedPixel(PF_Pixel8{0, 255, 255, 255}), (PF_Pixel8{0, 0, 0, 0}));
  EXPECT_EQ(premultipliedPixel(PF_Pixel8{255, 7, 200, 13}), (PF_Pixel8{255, 7, 200, 13}));
  EXPECT_EQ(premultipliedPixel(PF_Pixel16{16384, 32768, 3, 0}), (PF_Pixel16{16384, 16384, 2, 0}));
  // Alpha above full intensity counts as full.
  EXPECT_EQ(premultipliedPixel(PF_Pixel16{40000, 1000, 0, 0}), (PF_Pixel16{40000, 1000, 0, 0}));
}

TEST(Premultiply, StraightColourComesBackThroughTheTable) {
  const auto& table = straightTable8();
  for (unsigned a = 1; a < 256; a += 3)
    for (unsigned c = 0; c < 256; c += 5) {
      const A_u_char p = premultipliedChannel8(A_u_char(c), A_u_char(a));
      EXPECT_EQ(table[a * 256 + p], straightChannel8(p, A_u_char(a)));
      // Straight colour survives within the rounding of alpha's steps.
      EXPECT_LE(std::abs(int(table[a * 256 + p]) - int(c)), int(255 / a / 2 + 1)) << a << " " << c;
    }
  World w(3, 1, Depth::Eight);
  w.pixel8(0, 0) = {128, 255, 128, 0};
  w.premultiply();
  EXPECT_EQ(w.pixel8(0, 0), (PF_Pixel8{128, 128, 64, 0}));
}

TEST(FrameRate, FramesPerSecondBecomeTimeStepAndScale) {
  struct Case {
    double fps;
    A_long step;
    A_u_long scale;
  };
  for (const Case& c : {Case{30, 1, 30}, Case{25, 1, 25}, Case{29.97, 1001, 30000},
                        Case{23.976, 1001, 24000}, Case{59.94, 1001, 60000}, Case{12.5, 2, 25},
                        Case{0.5, 2, 1}, Case{30.000000000000004, 1, 30}}) {
    const auto rate = frameRateFromFps(c.fps);
    ASSERT_TRUE(rate) << c.fps;
    EXPECT_EQ(rate->timeStep, c.step) << c.fps;
    EXPECT_EQ(rate->timeScale, c.scale) << c.fps;
  }
  for (const double bad : {0.0, -30.0, std::nan(""), double(INFINITY), 1e-5})
    EXPECT_FALSE(frameRateFromFps(bad)) << bad;
}

}  // namespace
