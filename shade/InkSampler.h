#pragma once

// Inline per-pixel shading shared by InkShading.cpp and the pixel functions, so the whole
// sample compiles into the pixel function. The dye, bloom and edge grids share one size, so one
// set of Catmull-Rom taps serves every grid a pixel samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "shade/InkShading.h"

namespace tarnu {

// NaN falls to 0 like any value not above 0.
inline float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

struct GridTaps {
  std::ptrdiff_t rows[4];  // start of each clamped row
  int32_t cols[4];         // clamped columns
  float wx[4];
  float wy[4];
};

inline void catmullRomWeights(float f, float w[4]) {
  const float f2 = f * f;
  const float f3 = f2 * f;
  w[0] = f2 - 0.5f * f3 - 0.5f * f;
  w[1] = 1.5f * f3 - 2.5f * f2 + 1.0f;
  w[2] = 2.0f * f2 - 1.5f * f3 + 0.5f * f;
  w[3] = 0.5f * f3 - 0.5f * f2;
}

inline int32_t clampIndex(int32_t i, int32_t last) { return i < 0 ? 0 : (i > last ? last : i); }

inline GridTaps makeTaps(int32_t width, int32_t height, float gx, float gy) {
  GridTaps taps;
  const int32_t ix = static_cast<int32_t>(std::floor(gx));
  const int32_t iy = static_cast<int32_t>(std::floor(gy));
  catmullRomWeights(gx - static_cast<float>(ix), taps.wx);
  catmullRomWeights(gy - static_cast<float>(iy), taps.wy);
  for (int32_t k = 0; k < 4; ++k) {
    taps.cols[k] = clampIndex(ix - 1 + k, width - 1);
    taps.rows[k] = static_cast<std::ptrdiff_t>(clampIndex(iy - 1 + k, height - 1)) * width;
  }
  return taps;
}

// Rows summed over columns first, each sum accumulated from 0 in tap order.
inline float sampleTaps(const float* values, const GridTaps& taps) {
  float sum = 0.0f;
  for (int32_t j = 0; j < 4; ++j) {
    const float* row = values + taps.rows[j];
    float rowValue = 0.0f;
    for (int32_t i = 0; i < 4; ++i) rowValue += taps.wx[i] * row[taps.cols[i]];
    sum += taps.wy[j] * rowValue;
  }
  return sum;
}

inline bool hasDye(const BloomField& field) {
  return field.gw > 0 && field.gh > 0 && field.red != nullptr && field.green != nullptr &&
         field.blue != nullptr;
}

inline GridTaps tapsAt(const BloomField& field, float u, float v) {
  return makeTaps(field.gw, field.gh, static_cast<float>(field.gw - 1) * u,
                  static_cast<float>(field.gh - 1) * v);
}

inline float inlineLookupCurve(const float* table, int32_t count, float x) {
  x = clampUnit(x);
  const float s = x * static_cast<float>(count - 1);
  const int32_t k = static_cast<int32_t>(s);
  const int32_t next = k + 1 < count - 1 ? k + 1 : count - 1;
  return table[k] + (table[next] - table[k]) * (s - static_cast<float>(k));
}

inline float inlineCoverage(const ShadeContext& c, float d) {
  if (c.useCurve) return inlineLookupCurve(c.curveLut.data(), kCurveLutSize, d);
  const float t0 = c.coverageStart;
  const float t1 = t0 + c.coverageRamp;
  if (t0 >= t1) return d >= t0 ? 1.0f : 0.0f;
  const float h = clampUnit((d - t0) / (t1 - t0));
  return h * h * (3.0f - 2.0f * h);
}

inline float inlineContourPosition(float d, float bandCount, float bandBlend) {
  const float n = bandCount;
  if (n < 2.0f) return d;
  const float q = clampUnit(bandBlend);
  if (!(q < 0.999f)) return d;
  const float s = n * d;
  const float k = std::floor(s);
  float f = s - k;
  const float lo = 0.5f - 0.5f * q;
  const float hi = 0.5f + 0.5f * q;
  if (lo >= hi) {
    f = f < lo ? 0.0f : 1.0f;
  } else {
    const float h = clampUnit((f - lo) / (hi - lo));
    f = h * h * (3.0f - 2.0f * h);
  }
  return clampUnit((f + k) / n);
}

inline Rgb inlinePresetRamp(int32_t colorPreset, float w) {
  switch (colorPreset) {
    case 1:
      return {std::min(1.5f * w, 1.0f), std::min(1.2f * std::sin(3.14159f * w), 1.0f),
              std::min(1.5f * (1.0f - w), 1.0f)};
    case 2:
      return {w > 0.5f ? 1.0f : 0.5f * w, w < 0.5f ? 2.0f * w : 2.0f * (1.0f - w), 1.0f};
    case 3:
      return {0.9f * w, 0.75f * w, 0.4f * w};
    case 4:
      return {std::min(2.0f * w, 1.0f), std::max((w - 0.3f) * 1.4f, 0.0f),
              std::max((w - 0.7f) * 3.3f, 0.0f)};
    default:
      return {w, w, w};
  }
}

// Segment k of the six-colour ramp runs from Color (6 - k) to Color (5 - k).
inline Rgb inlineCustomRamp(const ShadeContext& c, float t) {
  const float w = clampUnit(t);
  const float p = 5.0f * w;
  int32_t k = static_cast<int32_t>(p);
  if (k > 4) k = 4;
  const float f = clampUnit(p - static_cast<float>(k));
  if (c.settings.rampInterpolation == 2)
    return mixOkLabToSrgb(c.rampLab[5 - k], c.rampLab[4 - k], f);
  const Rgb& a = c.rampRgb[5 - k];
  const Rgb& b = c.rampRgb[4 - k];
  return {clampUnit(a.red + (b.red - a.red) * f), clampUnit(a.green + (b.green - a.green) * f),
          clampUnit(a.blue + (b.blue - a.blue) * f)};
}

inline float inlineTextureGain(const LayerView& texture, int32_t x, int32_t y) {
  if (texture.data == nullptr || texture.width <= 0 || texture.height <= 0 || x < 0 || y < 0 ||
      x >= texture.width || y >= texture.height) {
    return 1.0f;
  }
  const auto* row = static_cast<const unsigned char*>(texture.data) +
                    static_cast<std::ptrdiff_t>(y) * texture.rowBytes;
  if (static_cast<int64_t>(texture.rowBytes) < 8 * static_cast<int64_t>(texture.width)) {
    const Pixel8& p = reinterpret_cast<const Pixel8*>(row)[x];
    return static_cast<float>(p.red + p.green + p.blue) * 0.0013058824f;
  }
  const Pixel16& p = reinterpret_cast<const Pixel16*>(row)[x];
  return static_cast<float>(p.red + p.green + p.blue) * 1.0162354e-5f;
}

// With a rim, the ink turns towards the rim colour by r and darkens by r * darkenAmount. Without
// one (Rim Width 0), Edge Darken still darkens the ink along its edges, by the edge grid at the
// fixed gain kBleedEdgeGain, leaving its hue alone.
inline void applyRimAndDarken(const ShadeContext& c, float edge, Rgb& ink) {
  if (c.rimGain > 0.0f) {
    const float r = std::min(edge * c.rimGain, 1.0f);
    if (r > 0.0f) {
      const float k = 1.0f - r * c.darkenAmount;
      ink.red = (ink.red + (c.rimRgb[0] - ink.red) * r) * k;
      ink.green = (ink.green + (c.rimRgb[1] - ink.green) * r) * k;
      ink.blue = (ink.blue + (c.rimRgb[2] - ink.blue) * r) * k;
    }
    return;
  }
  const float r = std::min(edge * kBleedEdgeGain, 1.0f);
  if (r > 0.0f && c.darkenAmount > 0.0f) {
    const float k = 1.0f - r * c.darkenAmount;
    ink.red *= k;
    ink.green *= k;
    ink.blue *= k;
  }
}

inline InkSample shadeInk(const ShadeContext& c, int32_t x, int32_t y) {
  const BloomField& field = *c.bloomField;
  const float u = static_cast<float>(x) / static_cast<float>(c.outputWidth);
  const float v = static_cast<float>(y) / static_cast<float>(c.outputHeight);
  const bool dye = hasDye(field);
  GridTaps taps;
  Rgb sampled;
  if (dye) {
    taps = tapsAt(field, u, v);
    sampled = {clampUnit(sampleTaps(field.red, taps)), clampUnit(sampleTaps(field.green, taps)),
               clampUnit(sampleTaps(field.blue, taps))};
  }
  InkSample s;
  const float d = (sampled.red + sampled.green + sampled.blue) * 0.333f;
  float e = inlineCoverage(c, d);
  e = e * c.opacity;
  if (c.texture != nullptr) {
    e = e * (1.0f + (inlineTextureGain(*c.texture, x, y) - 1.0f) * c.textureAmount);
  }
  float b = 0.0f;
  if (c.bloomGain > 0.0f) {
    const float bloom =
        field.hasBloom && dye ? std::max(sampleTaps(field.bloom.data(), taps), 0.0f) : 0.0f;
    b = std::min(bloom * c.bloomGain, 1.0f);
  }
  s.density = d;
  s.coverage = e;
  s.bloom = b;
  if ((e <= 0.0001f && b <= 0.0001f) || !(e > 0.0f)) return s;

  Rgb ink;
  const int32_t palette = c.settings.paletteMode;
  if (palette == 2) {
    ink = sampled;
  } else {
    const float t = inlineContourPosition(d, c.bandCount, c.bandBlend);
    ink = palette == 3 ? inlineCustomRamp(c, t)
                       : inlinePresetRamp(c.settings.colorPreset, clampUnit(t));
  }
  if (c.edgeEnabled) {
    const float edge =
        field.hasEdge && dye ? std::max(sampleTaps(field.edge.data(), taps), 0.0f) : 0.0f;
    applyRimAndDarken(c, edge, ink);
  }
  const float k = 1.0f + d * c.glowGain;
  s.red = std::min(k * ink.red, 1.0f);
  s.green = std::min(k * ink.green, 1.0f);
  s.blue = std::min(k * ink.blue, 1.0f);
  return s;
}

}  // namespace tarnu
