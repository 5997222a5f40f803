#pragma once

// Private to ShadeRowsAvx2.cpp and ShadeRowsAvx512.cpp: the row functions written once over a
// set of lanes. Before including this file a source defines TARNU_LANES (the target attribute of
// its instruction set), TARNU_LANES_INLINE (the same, always inlined) and, in an unnamed
// namespace, the struct Lanes whose static functions are the vector operations.
//
// Every lane computes exactly the expression the pixel functions compute for its pixel: the same
// operations on the same operands in the same order, no fused multiply-add, Intel's min and max
// where std::min and std::max pick the same operand (std::min(a, b) is b < a ? b : a, which is
// MINPS(b, a)), and divisions where the pixel functions divide. What the pixel functions compute
// through libm-like code (the perceptual ramp's pow, the texture's pixel read, the edge grid of a
// bloomed frame) is done per lane by that same code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "model/FloatMath.h"
#include "shade/Compositing.h"
#include "shade/InkSampler.h"
#include "shade/ShadeRowsDetail.h"
#include "simd/LaneMath.h"

namespace tarnu::shade_detail {
namespace {

template <class V>
TARNU_LANES_INLINE typename V::F clampUnitLanes(typename V::F v) {
  return V::min(V::max(v, V::zero()), V::set(1.0f));
}

// h * h * (3 - 2 h).
template <class V>
TARNU_LANES_INLINE typename V::F smoothLanes(typename V::F h) {
  return V::mul(V::mul(h, h), V::sub(V::set(3.0f), V::mul(V::set(2.0f), h)));
}

// What a row needs of the context beyond the column's taps.
struct RowSetup {
  const ShadeContext* c = nullptr;
  int32_t y = 0;
  const float* strips = nullptr;          // the strip row of y, null without tables
  const int32_t* cellsBefore = nullptr;   // stripCellsBefore of that row
  alignas(64) float rowWeights[16] = {};  // the row taps' weights, once per grid of a strip cell
  alignas(32) float ramp[3][8] = {};      // Custom Colors per channel, Color 1 first
};

template <class V>
struct InkLanes {
  typename V::F red, green, blue;
};

template <class V>
TARNU_LANES_INLINE typename V::F coverageLanes(const ShadeContext& c, typename V::F d) {
  using F = typename V::F;
  if (c.useCurve) {
    const F x = clampUnitLanes<V>(d);
    const F s = V::mul(x, V::set(static_cast<float>(kCurveLutSize - 1)));
    const typename V::I k = V::truncate(s);
    const typename V::I next = V::imin(V::iadd(k, V::iset(1)), V::iset(kCurveLutSize - 1));
    const F low = V::gather(c.curveLut.data(), k);
    const F high = V::gather(c.curveLut.data(), next);
    return V::add(low, V::mul(V::sub(high, low), V::sub(s, V::toFloat(k))));
  }
  const float t0 = c.coverageStart;
  const float t1 = t0 + c.coverageRamp;
  if (t0 >= t1) return V::select(V::ge(d, V::set(t0)), V::set(1.0f), V::zero());
  const F h = clampUnitLanes<V>(V::div(V::sub(d, V::set(t0)), V::set(t1 - t0)));
  return smoothLanes<V>(h);
}

template <class V>
TARNU_LANES_INLINE typename V::F contourLanes(const ShadeContext& c, typename V::F d) {
  using F = typename V::F;
  const float n = c.bandCount;
  if (n < 2.0f) return d;
  const float q = clampUnit(c.bandBlend);
  if (!(q < 0.999f)) return d;
  const F s = V::mul(V::set(n), d);
  const F k = V::floor(s);
  F f = V::sub(s, k);
  const float lo = 0.5f - 0.5f * q;
  const float hi = 0.5f + 0.5f * q;
  if (lo >= hi) {
    f = V::select(V::lt(f, V::set(lo)), V::zero(), V::set(1.0f));
  } else {
    f = smoothLanes<V>(clampUnitLanes<V>(V::div(V::sub(f, V::set(lo)), V::set(hi - lo))));
  }
  return clampUnitLanes<V>(V::div(V::add(f, k), V::set(n)));
}

template <class V>
TARNU_LANES_INLINE InkLanes<V> presetRampLanes(ColorPreset preset, typename V::F w) {
  using F = typename V::F;
  const F one = V::set(1.0f);
  switch (preset) {
    case ColorPreset::PastelDream:
      return {V::min(V::mul(V::set(1.5f), w), one),
              V::min(V::mul(V::set(1.2f), simd::sinUpTo4<V>(V::mul(V::set(3.14159f), w))), one),
              V::min(V::mul(V::set(1.5f), V::sub(one, w)), one)};
    case ColorPreset::CyberpunkNeon: {
      const F half = V::set(0.5f);
      const F two = V::set(2.0f);
      return {V::select(V::gt(w, half), one, V::mul(half, w)),
              V::select(V::lt(w, half), V::mul(two, w), V::mul(two, V::sub(one, w))), one};
    }
    case ColorPreset::SumiEInkAndGold:
      return {V::mul(V::set(0.9f), w), V::mul(V::set(0.75f), w), V::mul(V::set(0.4f), w)};
    case ColorPreset::LiquidFlame:
      return {V::min(V::mul(V::set(2.0f), w), one),
              V::max(V::mul(V::sub(w, V::set(0.3f)), V::set(1.4f)), V::zero()),
              V::max(V::mul(V::sub(w, V::set(0.7f)), V::set(3.3f)), V::zero())};
    default:
      return {w, w, w};
  }
}

template <class V>
TARNU_LANES_INLINE InkLanes<V> customRampLanes(const RowSetup& row, typename V::F t,
                                               typename V::M needed) {
  using F = typename V::F;
  using I = typename V::I;
  const ShadeContext& c = *row.c;
  const F w = clampUnitLanes<V>(t);
  const F p = V::mul(V::set(5.0f), w);
  const I k = V::imin(V::truncate(p), V::iset(4));
  const F f = clampUnitLanes<V>(V::sub(p, V::toFloat(k)));
  const I first = V::isub(V::iset(5), k);
  const I second = V::isub(V::iset(4), k);
  if (c.settings.rampInterpolation == RampInterpolation::Perceptual) {
    alignas(64) float fs[V::kCount];
    alignas(64) int32_t ks[V::kCount];
    alignas(64) float out[3][V::kCount];
    V::store(fs, f);
    V::istore(ks, k);
    const uint32_t lanes = V::bitsOfMask(needed);
    for (int i = 0; i < V::kCount; ++i) {
      Rgb mixed{};
      if ((lanes >> i) & 1u)
        mixed = mixOkLabToSrgb(c.rampLab[5 - ks[i]], c.rampLab[4 - ks[i]], fs[i]);
      out[0][i] = mixed.red;
      out[1][i] = mixed.green;
      out[2][i] = mixed.blue;
    }
    return {V::load(out[0]), V::load(out[1]), V::load(out[2])};
  }
  F channel[3];
  for (int ch = 0; ch < 3; ++ch) {
    const F a = V::lookup8(row.ramp[ch], first);
    const F b = V::lookup8(row.ramp[ch], second);
    channel[ch] = clampUnitLanes<V>(V::add(a, V::mul(V::sub(b, a), f)));
  }
  return {channel[0], channel[1], channel[2]};
}

// (channel + (rim - channel) * r) * k where the rim shows, the channel elsewhere.
template <class V>
TARNU_LANES_INLINE typename V::F towardRim(typename V::F channel, float rim, typename V::F r,
                                           typename V::F k, typename V::M lit) {
  return V::select(lit, V::mul(V::add(channel, V::mul(V::sub(V::set(rim), channel), r)), k),
                   channel);
}

template <class V>
TARNU_LANES_INLINE void rimAndDarkenLanes(const ShadeContext& c, typename V::F edge,
                                          InkLanes<V>& ink) {
  using F = typename V::F;
  const F one = V::set(1.0f);
  if (c.rimGain > 0.0f) {
    const F r = V::min(V::mul(edge, V::set(c.rimGain)), one);
    const typename V::M lit = V::gt(r, V::zero());
    const F k = V::sub(one, V::mul(r, V::set(c.darkenAmount)));
    ink.red = towardRim<V>(ink.red, c.rimRgb[0], r, k, lit);
    ink.green = towardRim<V>(ink.green, c.rimRgb[1], r, k, lit);
    ink.blue = towardRim<V>(ink.blue, c.rimRgb[2], r, k, lit);
    return;
  }
  if (!(c.darkenAmount > 0.0f)) return;
  const F r = V::min(V::mul(edge, V::set(kBleedEdgeGain)), one);
  const typename V::M lit = V::gt(r, V::zero());
  const F k = V::sub(one, V::mul(r, V::set(c.darkenAmount)));
  ink.red = V::select(lit, V::mul(ink.red, k), ink.red);
  ink.green = V::select(lit, V::mul(ink.green, k), ink.green);
  ink.blue = V::select(lit, V::mul(ink.blue, k), ink.blue);
}

// The 16-bit channels of a lane group's pixels.
template <class V>
struct Channels {
  typename V::I alpha, red, green, blue;
};

// widen8To16 without a division: (v * 32768 + 127) / 255 is v * 128 + ((v * 128 + 128) * 257 >>
// 16) for every byte v.
template <class V>
TARNU_LANES_INLINE typename V::I widenLanes(typename V::I v) {
  const typename V::I a = V::template shl<7>(v);
  const typename V::I b = V::iadd(a, V::iset(128));
  return V::iadd(a, V::template shr<16>(V::iadd(V::template shl<8>(b), b)));
}

template <class V, class Pixel>
TARNU_LANES_INLINE Channels<V> loadLayer(const Pixel* in) {
  using I = typename V::I;
  if constexpr (std::is_same_v<Pixel, Pixel8>) {
    const I packed = V::iload(in);
    const I byte = V::iset(0xFF);
    return {widenLanes<V>(V::iand(packed, byte)),
            widenLanes<V>(V::iand(V::template shr<8>(packed), byte)),
            widenLanes<V>(V::iand(V::template shr<16>(packed), byte)),
            widenLanes<V>(V::template shr<24>(packed))};
  } else {
    I alphaRed, greenBlue;
    V::loadPixels16(in, alphaRed, greenBlue);
    const I low = V::iset(0xFFFF);
    return {V::iand(alphaRed, low), V::template shr<16>(alphaRed), V::iand(greenBlue, low),
            V::template shr<16>(greenBlue)};
  }
}

template <class V>
TARNU_LANES_INLINE typename V::I narrowLanes(typename V::I c) {
  return V::imin(V::template shr<15>(V::iadd(V::imul(c, V::iset(255)), V::iset(16384))),
                 V::iset(255));
}

template <class V, class Pixel>
TARNU_LANES_INLINE void storePixels(Pixel* out, const Channels<V>& p) {
  if constexpr (std::is_same_v<Pixel, Pixel8>) {
    V::istore(out,
              V::ior(V::ior(narrowLanes<V>(p.alpha), V::template shl<8>(narrowLanes<V>(p.red))),
                     V::ior(V::template shl<16>(narrowLanes<V>(p.green)),
                            V::template shl<24>(narrowLanes<V>(p.blue)))));
  } else {
    V::storePixels16(out, V::ior(p.alpha, V::template shl<16>(p.red)),
                     V::ior(p.green, V::template shl<16>(p.blue)));
  }
}

template <class V>
TARNU_LANES_INLINE typename V::I toChannelLanes(typename V::F v) {
  return V::truncate(V::mul(clampUnitLanes<V>(v), V::set(32768.0f)));
}

// One lane group: pixels x .. x + kCount - 1 of the row, all inside the output.
template <class V, class Pixel>
TARNU_LANES_INLINE void shadeGroup(const RowSetup& row, int32_t x, const Pixel* in, Pixel* out) {
  using F = typename V::F;
  using M = typename V::M;
  constexpr int L = V::kCount;
  const ShadeContext& c = *row.c;
  const Channels<V> layer = loadLayer<V, Pixel>(in);

  F samples[4] = {V::zero(), V::zero(), V::zero(), V::zero()};
  if (row.strips != nullptr) {
    // Taps that reach only zero cells sum to +0 in every order, which samples already holds.
    const AxisTaps* taps = &c.columnTaps[static_cast<size_t>(x)];
    if (row.cellsBefore[taps[L - 1].index[3] + 1] != row.cellsBefore[taps[0].index[0]]) {
      V::sampleStrips(row.strips, taps, row.rowWeights, samples);
    }
  }
  const F sampledRed = clampUnitLanes<V>(samples[0]);
  const F sampledGreen = clampUnitLanes<V>(samples[1]);
  const F sampledBlue = clampUnitLanes<V>(samples[2]);
  const F d = V::mul(V::add(V::add(sampledRed, sampledGreen), sampledBlue), V::set(0.333f));
  F e = V::mul(coverageLanes<V>(c, d), V::set(c.opacity));
  if (c.texture != nullptr) {
    alignas(64) float gains[L];
    for (int i = 0; i < L; ++i) gains[i] = inlineTextureGain(*c.texture, x + i, row.y);
    e = V::mul(e, V::add(V::set(1.0f),
                         V::mul(V::sub(V::load(gains), V::set(1.0f)), V::set(c.textureAmount))));
  }
  F b = V::zero();
  if (c.bloomGain > 0.0f) {
    const F bloom = c.stripExtra == StripExtra::kBloom ? V::max(samples[3], V::zero()) : V::zero();
    b = V::min(V::mul(bloom, V::set(c.bloomGain)), V::set(1.0f));
  }
  const F faint = V::set(0.0001f);
  const M noCoverage = V::both(V::le(e, faint), V::le(b, faint));
  const CompositeMode mode = c.settings.compositeMode;
  const bool clears = mode == CompositeMode::MaskSource || mode == CompositeMode::InkOnly ||
                      mode == CompositeMode::RevealInkMatte;
  if (V::all(noCoverage)) {
    if (clears) {
      const typename V::I none = V::iset(0);
      storePixels<V, Pixel>(out, {none, none, none, none});
    } else {
      storePixels<V, Pixel>(out, layer);
    }
    return;
  }

  // The ink's colour where the pixel function computes one, zero elsewhere.
  const M inked = V::invert(V::either(noCoverage, V::invert(V::gt(e, V::zero()))));
  InkLanes<V> ink{V::zero(), V::zero(), V::zero()};
  if (V::any(inked)) {
    const PaletteMode palette = c.settings.paletteMode;
    if (palette == PaletteMode::MultiColorSource) {
      ink = {sampledRed, sampledGreen, sampledBlue};
    } else {
      const F t = contourLanes<V>(c, d);
      ink = palette == PaletteMode::CustomColors
                ? customRampLanes<V>(row, t, inked)
                : presetRampLanes<V>(c.settings.colorPreset, clampUnitLanes<V>(t));
    }
    if (c.edgeEnabled) {
      F edge = V::zero();
      if (c.edgeReady) {
        if (c.stripExtra == StripExtra::kEdge) {
          edge = samples[3];
        } else {
          alignas(64) float edges[L];
          const AxisTaps& ty = c.rowTaps[static_cast<size_t>(row.y)];
          for (int i = 0; i < L; ++i) {
            edges[i] = sampleStrip(c.edgeStrips.data(), c.bloomField->gw,
                                   c.columnTaps[static_cast<size_t>(x + i)], ty);
          }
          edge = V::load(edges);
        }
        edge = V::max(edge, V::zero());
      }
      rimAndDarkenLanes<V>(c, edge, ink);
    }
    const F one = V::set(1.0f);
    const F k = V::add(one, V::mul(d, V::set(c.glowGain)));
    ink.red = V::select(inked, V::min(V::mul(k, ink.red), one), V::zero());
    ink.green = V::select(inked, V::min(V::mul(k, ink.green), one), V::zero());
    ink.blue = V::select(inked, V::min(V::mul(k, ink.blue), one), V::zero());
  }

  const F scale = V::set(1.0f / 32768.0f);
  const F la = V::mul(V::toFloat(layer.alpha), scale);
  const F lr = V::mul(V::toFloat(layer.red), scale);
  const F lg = V::mul(V::toFloat(layer.green), scale);
  const F lb = V::mul(V::toFloat(layer.blue), scale);
  const F ir = V::mul(ink.red, e);
  const F ig = V::mul(ink.green, e);
  const F ib = V::mul(ink.blue, e);
  const F one = V::set(1.0f);
  F alpha, red, green, blue;
  switch (mode) {
    case CompositeMode::Behind: {
      const F under = V::sub(one, la);
      red = V::add(V::mul(ir, under), lr);
      green = V::add(V::mul(ig, under), lg);
      blue = V::add(V::mul(ib, under), lb);
      alpha = V::add(V::mul(e, under), la);
      break;
    }
    case CompositeMode::MaskSource:
      red = V::mul(ir, la);
      green = V::mul(ig, la);
      blue = V::mul(ib, la);
      alpha = V::mul(la, e);
      break;
    case CompositeMode::AdditiveGlow:
      red = V::add(ir, lr);
      green = V::add(ig, lg);
      blue = V::add(ib, lb);
      alpha = V::add(la, e);
      break;
    case CompositeMode::InkOnly:
      red = ir;
      green = ig;
      blue = ib;
      alpha = e;
      break;
    case CompositeMode::RevealInkMatte:
      red = V::mul(lr, e);
      green = V::mul(lg, e);
      blue = V::mul(lb, e);
      alpha = V::mul(la, e);
      break;
    case CompositeMode::EraseInkMatte: {
      const F keep = V::sub(one, e);
      red = V::mul(lr, keep);
      green = V::mul(lg, keep);
      blue = V::mul(lb, keep);
      alpha = V::mul(la, keep);
      break;
    }
    default: {
      const F keep = V::sub(one, e);
      red = V::add(ir, V::mul(lr, keep));
      green = V::add(ig, V::mul(lg, keep));
      blue = V::add(ib, V::mul(lb, keep));
      alpha = V::add(e, V::mul(la, keep));
      break;
    }
  }
  const M glows = V::gt(b, V::zero());
  if (V::any(glows)) {
    alpha = V::select(glows, V::min(V::add(alpha, b), one), alpha);
    red = V::select(glows, V::add(red, V::mul(b, V::set(c.bloomRgb[0]))), red);
    green = V::select(glows, V::add(green, V::mul(b, V::set(c.bloomRgb[1]))), green);
    blue = V::select(glows, V::add(blue, V::mul(b, V::set(c.bloomRgb[2]))), blue);
  }
  Channels<V> result{toChannelLanes<V>(alpha), toChannelLanes<V>(red), toChannelLanes<V>(green),
                     toChannelLanes<V>(blue)};
  const typename V::I none = V::iset(0);
  result.alpha = V::iselect(noCoverage, clears ? none : layer.alpha, result.alpha);
  result.red = V::iselect(noCoverage, clears ? none : layer.red, result.red);
  result.green = V::iselect(noCoverage, clears ? none : layer.green, result.green);
  result.blue = V::iselect(noCoverage, clears ? none : layer.blue, result.blue);
  storePixels<V, Pixel>(out, result);
}

template <class Pixel>
void shadePlain(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel* in,
                Pixel* out) {
  if (count <= 0) return;
  if constexpr (std::is_same_v<Pixel, Pixel8>) {
    shadeRow8Plain(c, x, y, count, in, out);
  } else {
    shadeRow16Plain(c, x, y, count, in, out);
  }
}

// The row in lane groups where its pixels lie inside the output, the rest (and a last part
// group) through the plain path.
template <class V, class Pixel>
TARNU_LANES void shadeRowLanes(const ShadeContext& c, int32_t x, int32_t y, int32_t count,
                               const Pixel* in, Pixel* out) {
  constexpr int32_t L = V::kCount;
  const int64_t end = static_cast<int64_t>(x) + count;
  if (y < 0 || y >= c.outputHeight || end <= 0 || x >= c.outputWidth) {
    shadePlain(c, x, y, count, in, out);
    return;
  }
  const int32_t first = x < 0 ? 0 : x;
  const int32_t last = static_cast<int32_t>(end < c.outputWidth ? end : c.outputWidth);
  const int32_t groups = (last - first) / L;
  shadePlain(c, x, y, first - x, in, out);

  RowSetup row;
  row.c = &c;
  row.y = y;
  if (c.tablesReady) {
    const AxisTaps& ty = c.rowTaps[static_cast<size_t>(y)];
    row.strips =
        c.tapStrips.data() + static_cast<std::ptrdiff_t>(ty.index[1]) * c.bloomField->gw * 16;
    for (int i = 0; i < 16; ++i) row.rowWeights[i] = ty.weight[i % 4];
    row.cellsBefore = c.stripCellsBefore.data() +
                      static_cast<std::ptrdiff_t>(ty.index[1]) * (c.bloomField->gw + 1);
  }
  for (int32_t i = 0; i < 6; ++i) {
    row.ramp[0][i] = c.rampRgb[i].red;
    row.ramp[1][i] = c.rampRgb[i].green;
    row.ramp[2][i] = c.rampRgb[i].blue;
  }
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t at = first + g * L;
    shadeGroup<V, Pixel>(row, at, in + (at - x), out + (at - x));
  }
  const int32_t rest = first + groups * L;
  shadePlain(c, rest, y, static_cast<int32_t>(end - rest), in + (rest - x), out + (rest - x));
}

}  // namespace
}  // namespace tarnu::shade_detail
