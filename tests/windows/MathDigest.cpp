// Prints a digest of the float functions the frames use (model/FloatMath.h) over dense samples
// of their arguments, and, on a second line, the same digest of the C runtime's functions. The
// suite builds it for Linux and for Windows and runs the Windows one under Wine: the first lines
// must agree, as the frames do only if they do.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "model/FloatMath.h"

namespace {

struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64
  void add(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xFFu;
      h *= 0x100000001b3ull;
    }
  }
};

// Every 97th float of both signs up to 2^9 for sin and cos; every 193rd below 100 for exp; a
// third of the floats' range for cbrt; the colour conversions' exponents and others for pow.
template <class Sin, class Cos, class Exp, class Pow, class Cbrt>
uint64_t digest(Sin sin, Cos cos, Exp exp, Pow pow, Cbrt cbrt) {
  Digest d;
  for (uint32_t b = 0; b <= 0x44000000u; b += 97) {
    for (const uint32_t sign : {0u, 0x80000000u}) {
      const float x = std::bit_cast<float>(b | sign);
      d.add(sin(x));
      d.add(cos(x));
    }
  }
  for (uint32_t b = 0; b <= 0x42C80000u; b += 193) {
    d.add(exp(std::bit_cast<float>(b)));
    d.add(exp(-std::bit_cast<float>(b)));
  }
  for (uint32_t b = 0; b <= 0x7F7FFFFFu; b += 2003) d.add(cbrt(std::bit_cast<float>(b)));
  for (uint32_t b = 0x30000000u; b <= 0x40000000u; b += 101) {
    const float x = std::bit_cast<float>(b);
    for (const float y : {2.4f, 0.41666666f, 0.5f, 3.0f, -1.7f}) d.add(pow(x, y));
  }
  return d.h;
}

}  // namespace

int main() {
  std::printf("float math %016llx\n", static_cast<unsigned long long>(digest(
                                          tarnu::fmath::sin, tarnu::fmath::cos, tarnu::fmath::exp,
                                          tarnu::fmath::pow, tarnu::fmath::cbrt)));
  std::printf(
      "C runtime  %016llx\n",
      static_cast<unsigned long long>(digest(
          [](float x) { return std::sin(x); }, [](float x) { return std::cos(x); },
          [](float x) { return std::exp(x); }, [](float x, float y) { return std::pow(x, y); },
          [](float x) { return std::cbrt(x); })));
  return 0;
}
