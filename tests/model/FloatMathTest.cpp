// The platform-independent float functions against glibc: over dense samples of every float
// range they are never more than 1 ulp from glibc's float functions, and they equal glibc's
// double result rounded to float (the correctly rounded value but for double rounding) but for
// a handful of arguments. Special values follow C99.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/FloatMath.h"

namespace tarnu {
namespace {

// Distance in representable floats; both finite or both the same special value.
int64_t ulps(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  const auto ordered = [](float f) {
    const auto i = static_cast<int64_t>(std::bit_cast<int32_t>(f));
    return i < 0 ? -(i & 0x7FFFFFFF) : i;
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

struct Stats {
  int64_t samples = 0;
  int64_t maxUlpsFromGlibcFloat = 0;
  int64_t differFromRoundedDouble = 0;
  float worst = 0.0f;
};

// Every stride-th float bit pattern from first to last (both signs when signed).
Stats sweep(uint32_t first, uint32_t last, uint32_t stride, bool bothSigns,
            const std::function<float(float)>& ours, const std::function<float(float)>& glibcFloat,
            const std::function<double(double)>& glibcDouble) {
  Stats s;
  for (uint64_t b = first; b <= last; b += stride) {
    for (int sign = 0; sign < (bothSigns ? 2 : 1); ++sign) {
      const float x = std::bit_cast<float>(static_cast<uint32_t>(b) | (sign ? 0x80000000u : 0u));
      const float y = ours(x);
      const int64_t d = ulps(y, glibcFloat(x));
      if (d > s.maxUlpsFromGlibcFloat) {
        s.maxUlpsFromGlibcFloat = d;
        s.worst = x;
      }
      if (ulps(y, static_cast<float>(glibcDouble(x))) != 0) ++s.differFromRoundedDouble;
      ++s.samples;
    }
  }
  return s;
}

struct Case {
  std::string name;
  uint32_t first, last, stride;
  bool bothSigns;
  std::function<float(float)> ours, glibcFloat;
  std::function<double(double)> glibcDouble;
};

TEST(FloatMath, WithinOneUlpOfGlibcAndNearlyAlwaysCorrectlyRounded) {
  const auto sinf = [](float x) { return std::sin(x); };
  const auto cosf = [](float x) { return std::cos(x); };
  const auto expf = [](float x) { return std::exp(x); };
  const auto cbrtf = [](float x) { return std::cbrt(x); };
  const auto sind = [](double x) { return std::sin(x); };
  const auto cosd = [](double x) { return std::cos(x); };
  const auto expd = [](double x) { return std::exp(x); };
  const auto cbrtd = [](double x) { return std::cbrt(x); };
  const std::vector<Case> cases = {
      // Small arguments densely, then the whole range (huge arguments test the reduction).
      {"sin near 0..2^7", 0x3F000000u, 0x43000000u, 61, true, fmath::sin, sinf, sind},
      {"sin all", 0u, 0x7F7FFFFFu, 1009, true, fmath::sin, sinf, sind},
      {"cos near 0..2^7", 0x3F000000u, 0x43000000u, 61, true, fmath::cos, cosf, cosd},
      {"cos all", 0u, 0x7F7FFFFFu, 1009, true, fmath::cos, cosf, cosd},
      {"exp", 0u, 0x42C80000u, 257, true, fmath::exp, expf, expd},  // |x| <= 100
      {"cbrt", 0u, 0x7F7FFFFFu, 331, true, fmath::cbrt, cbrtf, cbrtd},
  };
  for (const Case& c : cases) {
    const Stats s =
        sweep(c.first, c.last, c.stride, c.bothSigns, c.ours, c.glibcFloat, c.glibcDouble);
    EXPECT_LE(s.maxUlpsFromGlibcFloat, 1) << c.name << ", worst at " << s.worst;
    // Double rounding of glibc's double result alone misses the float's correct rounding for
    // about one argument in 2^29.
    EXPECT_LE(s.differFromRoundedDouble, s.samples / 1000000 + 2) << c.name;
    std::printf(
        "%-16s %9lld samples, max %lld ulp from glibc's float, %lld differ from glibc's "
        "double rounded\n",
        c.name.c_str(), static_cast<long long>(s.samples),
        static_cast<long long>(s.maxUlpsFromGlibcFloat),
        static_cast<long long>(s.differFromRoundedDouble));
  }
}

TEST(FloatMath, PowMatchesGlibcForTheFramesExponentsAndArbitraryPairs) {
  Stats s;
  const auto check = [&](float x, float y) {
    const float ours = fmath::pow(x, y);
    const int64_t d = ulps(ours, std::pow(x, y));
    if (d > s.maxUlpsFromGlibcFloat) {
      s.maxUlpsFromGlibcFloat = d;
      s.worst = x;
    }
    if (ulps(ours, static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)))))
      ++s.differFromRoundedDouble;
    ++s.samples;
  };
  // The colour conversions raise values in [0, 1] (and a little beyond) to 2.4 and 1/2.4.
  for (uint32_t b = 0x30000000u; b <= 0x40000000u; b += 23) {
    check(std::bit_cast<float>(b), 2.4f);
    check(std::bit_cast<float>(b), 0.41666666f);
  }
  // Pairs spread over both ranges, a negative base with integer exponents among them.
  uint32_t state = 12345u;
  const auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < 2000000; ++i) {
    const float x = std::bit_cast<float>(next() & 0x7F7FFFFFu);
    const float y = std::bit_cast<float>((next() & 0x3FFFFFFFu) | 0x3C000000u) *
                    (i % 2 ? 1.0f : -1.0f);  // |y| in [2^-7, 2^8)
    check(x, y);
    check(-x, std::round(y));
  }
  EXPECT_LE(s.maxUlpsFromGlibcFloat, 1) << "worst at x = " << s.worst;
  EXPECT_LE(s.differFromRoundedDouble, s.samples / 1000000 + 2);
  std::printf(
      "pow %lld samples, max %lld ulp from glibc's float, %lld differ from glibc's double "
      "rounded\n",
      static_cast<long long>(s.samples), static_cast<long long>(s.maxUlpsFromGlibcFloat),
      static_cast<long long>(s.differFromRoundedDouble));
}

TEST(FloatMath, SpecialValuesFollowC99) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Pow {
    float x, y;
  };
  // Every special case of powf, and a few exact results.
  for (const Pow& p : std::vector<Pow>{
           {nan, 0.0f},    {1.0f, nan},    {nan, 2.0f},    {2.0f, nan},     {0.0f, -3.0f},
           {-0.0f, -3.0f}, {-0.0f, -2.0f}, {0.0f, 3.0f},   {-0.0f, 3.0f},   {-0.0f, 2.5f},
           {-0.0f, -inf},  {-1.0f, inf},   {-1.0f, -inf},  {0.5f, inf},     {0.5f, -inf},
           {2.0f, inf},    {2.0f, -inf},   {-inf, -3.0f},  {-inf, -2.0f},   {-inf, 3.0f},
           {-inf, 2.0f},   {inf, -1.0f},   {inf, 0.5f},    {-2.0f, 0.5f},   {-2.0f, 3.0f},
           {-2.0f, -2.0f}, {2.0f, 10.0f},  {10.0f, 39.0f}, {10.0f, -46.0f}, {3.0f, 200.0f}}) {
    const float ours = fmath::pow(p.x, p.y);
    const float c = std::pow(p.x, p.y);
    EXPECT_EQ(ulps(ours, c), 0) << "pow(" << p.x << ", " << p.y << ") = " << ours << ", not " << c;
    if (!std::isnan(c)) {
      EXPECT_EQ(std::signbit(ours), std::signbit(c)) << "pow(" << p.x << ", " << p.y << ")";
    }
  }
  for (const float x : {nan, inf, -inf, 0.0f, -0.0f, 8.0f, -27.0f, 1e-45f, 3.4e38f}) {
    EXPECT_EQ(ulps(fmath::cbrt(x), std::cbrt(x)), 0) << "cbrt(" << x << ")";
    if (!std::isnan(x)) {
      EXPECT_EQ(std::signbit(fmath::cbrt(x)), std::signbit(std::cbrt(x))) << "cbrt(" << x << ")";
    }
  }
  for (const float x : {nan, inf, -inf, 0.0f, 89.0f, -104.0f, -200.0f, 88.72f, -87.0f}) {
    EXPECT_EQ(ulps(fmath::exp(x), std::exp(x)), 0) << "exp(" << x << ")";
  }
  for (const float x : {nan, inf, -inf}) {
    EXPECT_TRUE(std::isnan(fmath::sin(x))) << x;
    EXPECT_TRUE(std::isnan(fmath::cos(x))) << x;
  }
  EXPECT_TRUE(std::signbit(fmath::sin(-0.0f)));
  EXPECT_EQ(fmath::cos(0.0f), 1.0f);
}

}  // namespace
}  // namespace tarnu
