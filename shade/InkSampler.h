#pragma once

// Inline per-pixel shading shared by InkShading.cpp and the pixel functions, so the whole
// sample compiles into the pixel function. The dye, bloom and edge grids share one size, so one
// set of Catmull-Rom taps serves every grid a pixel samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "model/FloatMath.h"
#include "shade/InkShading.h"

#if defined(__SSE2__) || defined(_M_X64)
#define TARNU_SHADE_SSE 1
#include <xmmintrin.h>
#else
#define TARNU_SHADE_SSE 0
#endif

// The per-pixel path is one function body, however large it grows.
#if defined(__GNUC__)
#define TARNU_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define TARNU_ALWAYS_INLINE __forceinline
#else
#define TARNU_ALWAYS_INLINE inline
#endif

namespace tarnu {

// NaN falls to 0 like any value not above 0.
// Written so that each bound is a single min or max instruction.
inline float clampUnit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

inline void catmullRomWeights(float f, float w[4]) {
  const float f2 = f * f;
  const float f3 = f2 * f;
  w[0] = f2 - 0.5f * f3 - 0.5f * f;
  w[1] = 1.5f * f3 - 2.5f * f2 + 1.0f;
  w[2] = 2.0f * f2 - 1.5f * f3 + 0.5f * f;
  w[3] = 0.5f * f3 - 0.5f * f2;
}

inline int32_t clampIndex(int32_t i, int32_t last) { return i < 0 ? 0 : (i > last ? last : i); }

inline AxisTaps axisTaps(float g, int32_t size) {
  AxisTaps taps;
  const int32_t i0 = static_cast<int32_t>(std::floor(g));
  catmullRomWeights(g - static_cast<float>(i0), taps.weight);
  for (int32_t k = 0; k < 4; ++k) taps.index[k] = clampIndex(i0 - 1 + k, size - 1);
  return taps;
}

// The grid position of a normalised coordinate: (size - 1) * u.
inline AxisTaps axisTapsAt(float u, int32_t size) {
  return axisTaps(static_cast<float>(size - 1) * u, size);
}

// The plain sample: each row summed over columns from 0, then the rows summed from 0.
inline float sampleTaps(const float* values, int32_t width, const AxisTaps& tx,
                        const AxisTaps& ty) {
  float sum = 0.0f;
  for (int32_t j = 0; j < 4; ++j) {
    const float* row = values + static_cast<std::ptrdiff_t>(ty.index[j]) * width;
    float rowValue = 0.0f;
    for (int32_t i = 0; i < 4; ++i) rowValue += tx.weight[i] * row[tx.index[i]];
    sum += ty.weight[j] * rowValue;
  }
  return sum;
}

// Samples of the four strip grids (see ShadeContext::tapStrips) with the plain sample's order of
// operations: each lane of a strip register is one tap row, accumulated over the columns from 0;
// the four weighted row registers are then transposed so each lane sums its grid's rows from 0.
TARNU_ALWAYS_INLINE void sampleStrips(const float* strips, int32_t gw, const AxisTaps& tx,
                                      const AxisTaps& ty, float out[4]) {
  // Row taps of a pixel inside the output are rows r - 1 .. r + 2 clamped, r = ty.index[1].
  const float* base = strips + static_cast<std::ptrdiff_t>(ty.index[1]) * gw * 16;
#if TARNU_SHADE_SSE
  __m128 acc0 = _mm_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (int32_t i = 0; i < 4; ++i) {
    const float* cell = base + static_cast<std::ptrdiff_t>(tx.index[i]) * 16;
    const __m128 w = _mm_set1_ps(tx.weight[i]);
    acc0 = _mm_add_ps(acc0, _mm_mul_ps(w, _mm_loadu_ps(cell)));
    acc1 = _mm_add_ps(acc1, _mm_mul_ps(w, _mm_loadu_ps(cell + 4)));
    acc2 = _mm_add_ps(acc2, _mm_mul_ps(w, _mm_loadu_ps(cell + 8)));
    acc3 = _mm_add_ps(acc3, _mm_mul_ps(w, _mm_loadu_ps(cell + 12)));
  }
  const __m128 wy = _mm_loadu_ps(ty.weight);
  acc0 = _mm_mul_ps(wy, acc0);
  acc1 = _mm_mul_ps(wy, acc1);
  acc2 = _mm_mul_ps(wy, acc2);
  acc3 = _mm_mul_ps(wy, acc3);
  _MM_TRANSPOSE4_PS(acc0, acc1, acc2, acc3);
  __m128 sum = _mm_add_ps(_mm_setzero_ps(), acc0);
  sum = _mm_add_ps(sum, acc1);
  sum = _mm_add_ps(sum, acc2);
  _mm_storeu_ps(out, _mm_add_ps(sum, acc3));
#else
  for (int32_t g = 0; g < 4; ++g) {
    float sum = 0.0f;
    for (int32_t j = 0; j < 4; ++j) {
      float rowValue = 0.0f;
      for (int32_t i = 0; i < 4; ++i) {
        rowValue += tx.weight[i] * base[static_cast<std::ptrdiff_t>(tx.index[i]) * 16 + g * 4 + j];
      }
      sum += ty.weight[j] * rowValue;
    }
    out[g] = sum;
  }
#endif
}

// One grid regrouped like ShadeContext::edgeStrips, sampled in the plain order.
TARNU_ALWAYS_INLINE float sampleStrip(const float* strips, int32_t gw, const AxisTaps& tx,
                                      const AxisTaps& ty) {
  const float* base = strips + static_cast<std::ptrdiff_t>(ty.index[1]) * gw * 4;
  float rows[4];
#if TARNU_SHADE_SSE
  __m128 acc = _mm_setzero_ps();
  for (int32_t i = 0; i < 4; ++i) {
    const __m128 cell = _mm_loadu_ps(base + static_cast<std::ptrdiff_t>(tx.index[i]) * 4);
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(tx.weight[i]), cell));
  }
  _mm_storeu_ps(rows, _mm_mul_ps(_mm_loadu_ps(ty.weight), acc));
#else
  for (int32_t j = 0; j < 4; ++j) {
    float rowValue = 0.0f;
    for (int32_t i = 0; i < 4; ++i) {
      rowValue += tx.weight[i] * base[static_cast<std::ptrdiff_t>(tx.index[i]) * 4 + j];
    }
    rows[j] = ty.weight[j] * rowValue;
  }
#endif
  float sum = 0.0f;
  for (int32_t j = 0; j < 4; ++j) sum += rows[j];
  return sum;
}

// Regroups count grids (a null grid gives zeros) so that grid row r and column c hold, per grid,
// the values of rows r - 1 .. r + 2 (clamped) in column c.
inline void buildStrips(int32_t gw, int32_t gh, const float* const* grids, int32_t count,
                        std::vector<float>& strips) {
  const size_t cellFloats = 4 * static_cast<size_t>(count);
  strips.resize(static_cast<size_t>(gw) * static_cast<size_t>(gh) * cellFloats);
  float* const data = strips.data();
  for (int32_t r = 0; r < gh; ++r) {
    float* out = data + static_cast<size_t>(r) * static_cast<size_t>(gw) * cellFloats;
    for (int32_t c = 0; c < gw; ++c) {
      for (int32_t g = 0; g < count; ++g) {
        for (int32_t k = 0; k < 4; ++k) {
          const std::ptrdiff_t row = clampIndex(r - 1 + k, gh - 1);
          *out++ = grids[g] != nullptr ? grids[g][row * gw + c] : 0.0f;
        }
      }
    }
  }
}

inline bool hasDye(const BloomField& field) {
  return field.gw > 0 && field.gh > 0 && field.red != nullptr && field.green != nullptr &&
         field.blue != nullptr;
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

inline Rgb inlinePresetRamp(ColorPreset colorPreset, float w) {
  switch (colorPreset) {
    case ColorPreset::PastelDream:
      return {std::min(1.0f, 1.5f * w), std::min(1.0f, 1.2f * fmath::sin(3.14159f * w)),
              std::min(1.0f, 1.5f * (1.0f - w))};
    case ColorPreset::CyberpunkNeon:
      return {w > 0.5f ? 1.0f : 0.5f * w, w < 0.5f ? 2.0f * w : 2.0f * (1.0f - w), 1.0f};
    case ColorPreset::SumiEInkAndGold:
      return {0.9f * w, 0.75f * w, 0.4f * w};
    case ColorPreset::LiquidFlame:
      return {std::min(1.0f, 2.0f * w), std::max(0.0f, (w - 0.3f) * 1.4f),
              std::max(0.0f, (w - 0.7f) * 3.3f)};
    default:  // Monochrome, and any number outside the list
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
  if (c.settings.rampInterpolation == RampInterpolation::Perceptual) {
    return mixOkLabToSrgb(c.rampLab[5 - k], c.rampLab[4 - k], f);
  }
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
    const float r = std::min(1.0f, edge * c.rimGain);
    if (r > 0.0f) {
      const float k = 1.0f - r * c.darkenAmount;
      ink.red = (ink.red + (c.rimRgb[0] - ink.red) * r) * k;
      ink.green = (ink.green + (c.rimRgb[1] - ink.green) * r) * k;
      ink.blue = (ink.blue + (c.rimRgb[2] - ink.blue) * r) * k;
    }
    return;
  }
  const float r = std::min(1.0f, edge * kBleedEdgeGain);
  if (r > 0.0f && c.darkenAmount > 0.0f) {
    const float k = 1.0f - r * c.darkenAmount;
    ink.red *= k;
    ink.green *= k;
    ink.blue *= k;
  }
}

// The plain sample of one grid at pixel (x, y).
inline float sampleGridAtPixel(const ShadeContext& c, const float* grid, int32_t x, int32_t y) {
  const BloomField& field = *c.bloomField;
  return sampleTaps(
      grid, field.gw,
      axisTapsAt(static_cast<float>(x) / static_cast<float>(c.outputWidth), field.gw),
      axisTapsAt(static_cast<float>(y) / static_cast<float>(c.outputHeight), field.gh));
}

// Red, green, blue and the strip's extra grid for a pixel the tables do not cover.
inline void sampleBeyondTables(const ShadeContext& c, int32_t x, int32_t y, float out[4]) {
  const BloomField& field = *c.bloomField;
  if (!hasDye(field)) return;
  out[0] = sampleGridAtPixel(c, field.red, x, y);
  out[1] = sampleGridAtPixel(c, field.green, x, y);
  out[2] = sampleGridAtPixel(c, field.blue, x, y);
  if (c.stripExtra == StripExtra::kBloom) out[3] = sampleGridAtPixel(c, field.bloom.data(), x, y);
  if (c.stripExtra == StripExtra::kEdge) out[3] = sampleGridAtPixel(c, field.edge.data(), x, y);
}

TARNU_ALWAYS_INLINE InkSample shadeInk(const ShadeContext& c, int32_t x, int32_t y) {
  // red, green, blue and the bloom grid, or the edge grid when there is no bloom
  float samples[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const bool inTables = c.tablesReady &&
                        static_cast<uint32_t>(x) < static_cast<uint32_t>(c.outputWidth) &&
                        static_cast<uint32_t>(y) < static_cast<uint32_t>(c.outputHeight);
  if (inTables) {
    sampleStrips(c.tapStrips.data(), c.bloomField->gw, c.columnTaps[static_cast<size_t>(x)],
                 c.rowTaps[static_cast<size_t>(y)], samples);
  } else {
    sampleBeyondTables(c, x, y, samples);
  }
  const Rgb sampled{clampUnit(samples[0]), clampUnit(samples[1]), clampUnit(samples[2])};
  InkSample s;
  const float d = (sampled.red + sampled.green + sampled.blue) * 0.333f;
  float e = inlineCoverage(c, d);
  e = e * c.opacity;
  if (c.texture != nullptr) {
    e = e * (1.0f + (inlineTextureGain(*c.texture, x, y) - 1.0f) * c.textureAmount);
  }
  float b = 0.0f;
  if (c.bloomGain > 0.0f) {
    const float bloom = c.stripExtra == StripExtra::kBloom ? std::max(0.0f, samples[3]) : 0.0f;
    b = std::min(1.0f, bloom * c.bloomGain);
  }
  s.density = d;
  s.coverage = e;
  s.bloom = b;
  if ((e <= 0.0001f && b <= 0.0001f) || !(e > 0.0f)) return s;

  Rgb ink;
  const PaletteMode palette = c.settings.paletteMode;
  if (palette == PaletteMode::MultiColorSource) {
    ink = sampled;
  } else {
    const float t = inlineContourPosition(d, c.bandCount, c.bandBlend);
    ink = palette == PaletteMode::CustomColors
              ? inlineCustomRamp(c, t)
              : inlinePresetRamp(c.settings.colorPreset, clampUnit(t));
  }
  if (c.edgeEnabled) {
    float edge = 0.0f;
    if (c.edgeReady) {
      if (c.stripExtra == StripExtra::kEdge) {
        edge = samples[3];
      } else if (inTables) {
        edge = sampleStrip(c.edgeStrips.data(), c.bloomField->gw,
                           c.columnTaps[static_cast<size_t>(x)], c.rowTaps[static_cast<size_t>(y)]);
      } else {
        edge = sampleGridAtPixel(c, c.bloomField->edge.data(), x, y);
      }
      edge = std::max(0.0f, edge);
    }
    applyRimAndDarken(c, edge, ink);
  }
  const float k = 1.0f + d * c.glowGain;
  s.red = std::min(1.0f, k * ink.red);
  s.green = std::min(1.0f, k * ink.green);
  s.blue = std::min(1.0f, k * ink.blue);
  return s;
}

}  // namespace tarnu
