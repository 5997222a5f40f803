#include "model/FloatMath.h"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace tarnu::fmath {
namespace {

using namespace terms;

constexpr double kLn2 = 0.693147180559945309417;
// ln 2 split so that k * kLn2High is exact for |k| < 2^11.
constexpr double kLn2High = 0x1.62e42fefa3800p-1;
constexpr double kLn2Low = 0x1.ef35793c76730p-45;
constexpr double kInvLn2 = 1.44269504088896340736;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Reduced {
  double r;    // |r| <= pi/4
  unsigned q;  // x = r + q * pi/2 (mod 2 pi)
};

// x = m * 2^e with m < 2^24. The bits of 2/pi of weight 2^-(e-1) and below, times m, give
// x * 2/pi modulo 4 with 126 bits of fraction; the bits above contribute multiples of 4.
Reduced reduce(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const uint32_t m = (bits & 0x7FFFFFu) | 0x800000u;  // |x| > pi/4 is normal
  const int e = static_cast<int>((bits >> 23) & 0xFFu) - 150;
  const int g = 62 + e;  // first window bit, weight 2^-(e-1)
  const int w = g / 64;
  const int s = g % 64;
  const auto word = [&](int i) {
    return s == 0 ? kTwoOverPi[i] : (kTwoOverPi[i] << s) | (kTwoOverPi[i + 1] >> (64 - s));
  };
  const uint64_t hi = word(w);
  const uint64_t lo = word(w + 1);
  const uint32_t limb[4] = {static_cast<uint32_t>(lo), static_cast<uint32_t>(lo >> 32),
                            static_cast<uint32_t>(hi), static_cast<uint32_t>(hi >> 32)};
  uint32_t r[4];
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {  // m * window, modulo 2^128
    const uint64_t p = uint64_t{limb[i]} * m + carry;
    r[i] = static_cast<uint32_t>(p);
    carry = p >> 32;
  }
  unsigned q = r[3] >> 30;
  // The fraction, 126 bits: its top 64 as a signed number (a fraction of one half or more
  // becomes the negative remainder to the next quadrant), the rest added below them.
  const uint64_t top = (uint64_t{r[3] & 0x3FFFFFFFu} << 34) | (uint64_t{r[2]} << 2) | (r[1] >> 30);
  const uint64_t rest = (uint64_t{r[1] & 0x3FFFFFFFu} << 32) | r[0];
  const auto signedTop = static_cast<int64_t>(top);
  if (signedTop < 0) ++q;
  const double t = static_cast<double>(signedTop) * 0x1p-64 + static_cast<double>(rest) * 0x1p-126;
  Reduced out{t * kPiOver2, q & 3u};
  if (bits >> 31) {  // the window used |x|
    out.r = -out.r;
    out.q = (4u - out.q) & 3u;
  }
  return out;
}

// 1 / n! for n = 0..16.
constexpr auto kExpTerms = [] {
  std::array<double, 17> c{};
  for (int n = 0; n <= 16; ++n) c[n] = inverseFactorial(n);
  return c;
}();
// 1 / (2j + 1) for j = 0..13: ln m = 2 s (1 + s^2/3 + s^4/5 + ...), |s| < 0.172.
constexpr auto kAtanhTerms = [] {
  std::array<double, 14> c{};
  for (int j = 0; j < 14; ++j) c[j] = 1.0 / (2 * j + 1);
  return c;
}();

double sinPoly(double r) {
  const double z = r * r;
  double p = 0.0;
  for (int j = 8; j >= 0; --j) p = kSinTerms[j] + z * p;
  return r + r * z * p;
}

double cosPoly(double r) {
  const double z = r * r;
  double p = 0.0;
  for (int j = 8; j >= 0; --j) p = kCosTerms[j] + z * p;
  return 1.0 + z * p;
}

// sin(r + q pi/2).
double sinOfQuadrant(double r, unsigned q) {
  switch (q & 3u) {
    case 0:
      return sinPoly(r);
    case 1:
      return cosPoly(r);
    case 2:
      return -sinPoly(r);
    default:
      return -cosPoly(r);
  }
}

Reduced reduceAny(float x) {
  if (x > -0.78539816f && x < 0.78539816f) return {static_cast<double>(x), 0};
  return reduce(x);
}

// e^t for |t| <= 800 (anything further under- or overflows a float by far).
double expCore(double t) {
  const double k = static_cast<double>(static_cast<int64_t>(t * kInvLn2 + (t < 0 ? -0.5 : 0.5)));
  const double r = (t - k * kLn2High) - k * kLn2Low;  // |r| <= ln2 / 2 + a little
  double p = 0.0;
  for (int n = 16; n >= 0; --n) p = kExpTerms[n] + r * p;
  // 2^k in two exact steps, each a power of two within double range.
  const auto ki = static_cast<int64_t>(k);
  const int64_t k1 = ki / 2;
  const int64_t k2 = ki - k1;
  return p * std::bit_cast<double>(static_cast<uint64_t>(k1 + 1023) << 52) *
         std::bit_cast<double>(static_cast<uint64_t>(k2 + 1023) << 52);
}

// ln v for a positive, finite, normal v: v = 2^e * m with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172.
double logCore(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  double m = std::bit_cast<double>((bits & 0xFFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  if (m > 1.41421356237309504880) {
    m *= 0.5;
    ++e;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  double p = 0.0;
  for (int j = 13; j >= 0; --j) p = kAtanhTerms[j] + z * p;
  return e * kLn2 + 2.0 * s * p;
}

bool isOddInteger(float y) {
  const float a = y < 0 ? -y : y;
  if (a >= 0x1p24f) return false;  // even or not an integer is impossible above 2^24: even
  const auto i = static_cast<int64_t>(a);
  return static_cast<float>(i) == a && (i & 1) != 0;
}

bool isInteger(float y) {
  const float a = y < 0 ? -y : y;
  return a >= 0x1p23f || static_cast<float>(static_cast<int64_t>(a)) == a;
}

}  // namespace

float sin(float x) {
  if (!(x - x == 0.0f)) return kNaN;  // NaN or infinite
  if (x == 0.0f) return x;            // keeps the sign of zero
  const Reduced v = reduceAny(x);
  return static_cast<float>(sinOfQuadrant(v.r, v.q));
}

float cos(float x) {
  if (!(x - x == 0.0f)) return kNaN;
  const Reduced v = reduceAny(x);
  return static_cast<float>(sinOfQuadrant(v.r, v.q + 1));  // cos x = sin(x + pi/2)
}

float exp(float x) {
  if (x != x) return x;
  if (x > 100.0f) return kInf;
  if (x < -120.0f) return 0.0f;
  return static_cast<float>(expCore(x));
}

float pow(float x, float y) {
  if (y == 0.0f || x == 1.0f) return 1.0f;
  if (x != x || y != y) return kNaN;
  const bool oddY = isOddInteger(y);
  const float ax = x < 0 ? -x : x;
  const float ay = y < 0 ? -y : y;
  if (ay == kInf) {
    if (ax == 1.0f) return 1.0f;
    return (ax < 1.0f) == (y < 0) ? kInf : 0.0f;
  }
  if (ax == 0.0f || ax == kInf) {
    // 0^y and inf^y: zero or infinity, negative for a negative base and an odd integer y.
    const bool huge = (ax == 0.0f) == (y < 0);
    const float magnitude = huge ? kInf : 0.0f;
    return oddY && std::bit_cast<uint32_t>(x) >> 31 ? -magnitude : magnitude;
  }
  if (x < 0 && !isInteger(y)) return kNaN;
  const double t = static_cast<double>(y) * logCore(ax);
  float r;
  if (t > 100.0) {
    r = kInf;
  } else if (t < -120.0) {
    r = 0.0f;
  } else {
    r = static_cast<float>(expCore(t));
  }
  return x < 0 && oddY ? -r : r;
}

float cbrt(float x) {
  if (x == 0.0f || !(x - x == 0.0f)) return x;  // zeros, infinities and NaN
  const double a = x < 0 ? -static_cast<double>(x) : static_cast<double>(x);
  // a = 2^(3q + k) * m with m in [1, 2) and k in 0..2: the root is 2^q * cbrt(2^k m).
  const uint64_t bits = std::bit_cast<uint64_t>(a);
  const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  const int q = (e >= 0 ? e : e - 2) / 3;
  const int k = e - 3 * q;
  const double b = std::bit_cast<double>((bits & 0xFFFFFFFFFFFFFull) | 0x3FF0000000000000ull) *
                   static_cast<double>(1 << k);
  // Newton's iteration from a line through the ends of [1, 8): converges to the double
  // precision root well within the fixed count.
  double r = 0.9 + 0.15 * b;
  for (int i = 0; i < 7; ++i) r = r - (r * r * r - b) / (3.0 * r * r);
  r *= std::bit_cast<double>(static_cast<uint64_t>(q + 1023) << 52);
  return static_cast<float>(x < 0 ? -r : r);
}

}  // namespace tarnu::fmath
