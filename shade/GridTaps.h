#pragma once

// The Catmull-Rom taps and the strip grids that ShadeContext holds, and the plain samples that a
// pixel the tables do not cover takes instead. The dye, bloom and edge grids share one size, so
// one set of taps serves every grid a pixel samples. The shading itself is ShadeRowsBody.h.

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

// One grid regrouped like ShadeContext::edgeStrips, sampled in the plain order.
inline float sampleStrip(const float* strips, int32_t gw, const AxisTaps& tx, const AxisTaps& ty) {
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

inline float textureGainAt(const LayerView& texture, int32_t x, int32_t y) {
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

}  // namespace tarnu
