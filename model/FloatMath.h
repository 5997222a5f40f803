#pragma once

#include <array>
#include <cstdint>

// The single-precision functions the frames use, computed the same way on every platform: in
// double precision with IEEE additions, multiplications and divisions only (no FMA; the build
// forbids contraction), then rounded once to float. The C runtimes' sinf, expf, powf and cbrtf
// differ between glibc and Windows, so calling them would make a Windows frame differ from a
// Linux one. The results are correctly rounded but for rare arguments whose exact value lies
// within about 2^-45 of a float's rounding boundary; those round one way on every platform.

namespace tarnu::fmath {

float sin(float x);
float cos(float x);
float exp(float x);
float pow(float x, float y);  // the C99 special cases of powf included
float cbrt(float x);

}  // namespace tarnu::fmath

// The constants of sin and cos, for vector versions that must give the same bits.
namespace tarnu::fmath::terms {

inline constexpr double kPiOver2 = 1.57079632679489661923;

inline constexpr double inverseFactorial(int n) {
  double f = 1.0;
  for (int k = 2; k <= n; ++k) f *= k;  // exact up to 20!: its odd part fits 53 bits
  return 1.0 / f;
}

// Bits of 2/pi, most significant first, after a word of zeros: bit i after the binary point
// (weight 2^-i) is bit 63 + i of this array read as one big-endian number.
inline constexpr uint64_t kTwoOverPi[] = {0,
                                          0xA2F9836E4E441529ull,
                                          0xFC2757D1F534DDC0ull,
                                          0xDB6295993C439041ull,
                                          0xFE5163ABDEBBC561ull,
                                          0xB7246E3A424DD2E0ull};

// Taylor coefficients: (-1)^j / (2j+1)! and (-1)^j / (2j)! for j = 1..9.
// For |r| <= pi/4 the first term left out is below 2^-60 of the result.
inline constexpr auto kSinTerms = [] {
  std::array<double, 9> c{};
  for (int j = 1; j <= 9; ++j) c[j - 1] = (j % 2 ? -1.0 : 1.0) * inverseFactorial(2 * j + 1);
  return c;
}();
inline constexpr auto kCosTerms = [] {
  std::array<double, 9> c{};
  for (int j = 1; j <= 9; ++j) c[j - 1] = (j % 2 ? -1.0 : 1.0) * inverseFactorial(2 * j);
  return c;
}();

}  // namespace tarnu::fmath::terms
