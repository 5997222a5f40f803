/*
 * Mixes two colours either directly on their encoded channels or through OkLab. The perceptual
 * path clamps and decodes both ends, interpolates there, then converts back to linear light and
 * encodes the result.
 */
#include "shade/ColorSpace.h"

#include "model/FloatMath.h"

namespace tarnu {

namespace {

// NaN falls to 0 like any value not above 0.
float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

float srgbToLinear(float v) {
  // Negative values take this branch too, so pow is not given a negative base.
  if (v <= 0.04045f) return v / 12.92f;
  return fmath::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float v) {
  // Written as a negated test so that NaN also becomes 0 before the curve is applied.
  if (!(v > 0.0f)) v = 0.0f;
  const float encoded = v <= 0.0031308f ? 12.92f * v : 1.055f * fmath::pow(v, 0.41666666f) - 0.055f;
  return clampUnit(encoded);
}

OkLab linearToOkLab(const Rgb& c) {
  const float l = 0.4122214708f * c.red + 0.5363325363f * c.green + 0.0514459929f * c.blue;
  const float m = 0.2119034982f * c.red + 0.6806995451f * c.green + 0.1073969566f * c.blue;
  const float s = 0.0883024619f * c.red + 0.2817188376f * c.green + 0.6299787005f * c.blue;
  // The weights of each row above sum to 1, so a grey has three equal roots: linear 0.125 gives
  // 0.5 for each, hence L near 0.5 with a and b near 0.
  const float lr = fmath::cbrt(l);
  const float mr = fmath::cbrt(m);
  const float sr = fmath::cbrt(s);
  return {0.2104542553f * lr + 0.7936177850f * mr - 0.0040720468f * sr,
          1.9779984951f * lr - 2.4285922050f * mr + 0.4505937099f * sr,
          0.0259040371f * lr + 0.7827717662f * mr - 0.8086757660f * sr};
}

Rgb okLabToLinear(const OkLab& c) {
  const float lr = c.L + 0.3963377774f * c.a + 0.2158037573f * c.b;
  const float mr = c.L - 0.1055613458f * c.a - 0.0638541728f * c.b;
  const float sr = c.L - 0.0894841775f * c.a - 1.2914855480f * c.b;
  // Cubing undoes the cube roots and keeps the sign, so channels can come out negative or above 1
  // here.
  const float l = lr * lr * lr;
  const float m = mr * mr * mr;
  const float s = sr * sr * sr;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

OkLab srgbToOkLab(const Rgb& c) {
  return linearToOkLab({srgbToLinear(clampUnit(c.red)), srgbToLinear(clampUnit(c.green)),
                        srgbToLinear(clampUnit(c.blue))});
}

Rgb mixOkLabToSrgb(const OkLab& a, const OkLab& b, float f) {
  const Rgb mixed =
      okLabToLinear({a.L + (b.L - a.L) * f, a.a + (b.a - a.a) * f, a.b + (b.b - a.b) * f});
  // A blend of two valid colours may fall outside the sRGB range; the encoding clamps each
  // channel.
  return {linearToSrgb(mixed.red), linearToSrgb(mixed.green), linearToSrgb(mixed.blue)};
}

Rgb mixRampColors(const Rgb& first, const Rgb& second, float f, bool perceptual) {
  // A NaN f becomes 0 and so selects the first colour.
  f = clampUnit(f);
  if (!perceptual) {
    return {clampUnit(first.red + (second.red - first.red) * f),
            clampUnit(first.green + (second.green - first.green) * f),
            clampUnit(first.blue + (second.blue - first.blue) * f)};
  }
  return mixOkLabToSrgb(srgbToOkLab(first), srgbToOkLab(second), f);
}

}  // namespace tarnu
