#pragma once

// Private to the three lane sources: the shading written once over a set of lanes. Compositing.cpp
// instantiates it on one lane (the pixel functions and the plain rows), ShadeRowsAvx2.cpp and
// ShadeRowsAvx512.cpp on eight and sixteen. Before including this file a source defines
// TARNU_LANES (the target attribute of its instruction set), TARNU_LANES_INLINE (the same, always
// inlined) and, in an unnamed namespace, the struct Lanes: the lane type of simd/ plus the pixel
// loads and the strip sampling of its width.
//
// Every lane computes exactly what the one-lane instance computes for its pixel: the same
// operations on the same operands in the same order, no fused multiply-add, x86's min and max
// (std::min(a, b) is b < a ? b : a, which is MINPS(b, a)), and divisions where one lane divides.
// What has no lane form (the perceptual ramp's pow, the texture's pixel read, the edge grid of a
// bloomed frame) is done per lane by the same scalar code.
//
// A pixel format is a PixelFormat specialisation: how a lane group's pixels load into the body and
// how the body's result stores back. Nothing else in the body knows the format.

#include <cstddef>
#include <cstdint>

#include "model/FloatMath.h"
#include "model/Pixel.h"
#include "shade/GridTaps.h"
#include "shade/InkShading.h"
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
  const float* strips = nullptr;         // the strip row of y, null without tables or beyond them
  const int32_t* cellsBefore = nullptr;  // stripCellsBefore of that row
  alignas(64) float rowWeights[16];      // the row taps' weights, repeated over the lane width
};

template <class V>
TARNU_LANES_INLINE void setUpRow(RowSetup& row, const ShadeContext& c, int32_t y) {
  row.c = &c;
  row.y = y;
  if (!c.tablesReady || static_cast<uint32_t>(y) >= static_cast<uint32_t>(c.outputHeight)) return;
  const AxisTaps& ty = c.rowTaps[static_cast<size_t>(y)];
  row.strips =
      c.tapStrips.data() + static_cast<std::ptrdiff_t>(ty.index[1]) * c.bloomField->gw * 16;
  row.cellsBefore =
      c.stripCellsBefore.data() + static_cast<std::ptrdiff_t>(ty.index[1]) * (c.bloomField->gw + 1);
  constexpr int kWeights = V::kCount < 4 ? 4 : V::kCount;
  for (int i = 0; i < kWeights; ++i) row.rowWeights[i] = ty.weight[i % 4];
}

// A lane group's ink: the one-lane instance is InkSample.
template <class V>
struct InkLanes {
  typename V::F density, coverage, bloom, red, green, blue;
  typename V::M noCoverage;  // neither coverage nor bloom: the layer pixel or nothing shows
};

template <class V>
TARNU_LANES_INLINE typename V::M noCoverageOf(typename V::F coverage, typename V::F bloom) {
  const typename V::F faint = V::set(0.0001f);
  return V::both(V::le(coverage, faint), V::le(bloom, faint));
}

template <class V>
struct Rgba {
  typename V::F alpha, red, green, blue;
};

// Linear lookup of x clamped to [0, 1] in a table of count entries spanning [0, 1].
template <class V>
TARNU_LANES_INLINE typename V::F lookupLanes(const float* table, int32_t count, typename V::F x) {
  using F = typename V::F;
  const F s = V::mul(clampUnitLanes<V>(x), V::set(static_cast<float>(count - 1)));
  const typename V::I k = V::truncate(s);
  const typename V::I next = V::imin(V::iadd(k, V::iset(1)), V::iset(count - 1));
  const F low = V::gather(table, k);
  const F high = V::gather(table, next);
  return V::add(low, V::mul(V::sub(high, low), V::sub(s, V::toFloat(k))));
}

template <class V>
TARNU_LANES_INLINE typename V::F coverageLanes(const ShadeContext& c, typename V::F d) {
  using F = typename V::F;
  if (c.useCurve) return lookupLanes<V>(c.curveLut.data(), kCurveLutSize, d);
  const float t0 = c.coverageStart;
  const float t1 = t0 + c.coverageRamp;
  if (t0 >= t1) return V::select(V::ge(d, V::set(t0)), V::set(1.0f), V::zero());
  const F h = clampUnitLanes<V>(V::div(V::sub(d, V::set(t0)), V::set(t1 - t0)));
  return smoothLanes<V>(h);
}

template <class V>
TARNU_LANES_INLINE typename V::F contourLanes(float bandCount, float bandBlend, typename V::F d) {
  using F = typename V::F;
  const float n = bandCount;
  if (n < 2.0f) return d;
  const float q = clampUnit(bandBlend);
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
TARNU_LANES_INLINE Rgba<V> presetRampLanes(ColorPreset preset, typename V::F w) {
  using F = typename V::F;
  const F one = V::set(1.0f);
  switch (preset) {
    case ColorPreset::PastelDream:
      return {V::zero(), V::min(V::mul(V::set(1.5f), w), one),
              V::min(V::mul(V::set(1.2f), simd::sinUpTo4<V>(V::mul(V::set(3.14159f), w))), one),
              V::min(V::mul(V::set(1.5f), V::sub(one, w)), one)};
    case ColorPreset::CyberpunkNeon: {
      const F half = V::set(0.5f);
      const F two = V::set(2.0f);
      return {V::zero(), V::select(V::gt(w, half), one, V::mul(half, w)),
              V::select(V::lt(w, half), V::mul(two, w), V::mul(two, V::sub(one, w))), one};
    }
    case ColorPreset::SumiEInkAndGold:
      return {V::zero(), V::mul(V::set(0.9f), w), V::mul(V::set(0.75f), w),
              V::mul(V::set(0.4f), w)};
    case ColorPreset::LiquidFlame:
      return {V::zero(), V::min(V::mul(V::set(2.0f), w), one),
              V::max(V::mul(V::sub(w, V::set(0.3f)), V::set(1.4f)), V::zero()),
              V::max(V::mul(V::sub(w, V::set(0.7f)), V::set(3.3f)), V::zero())};
    default:
      return {V::zero(), w, w, w};
  }
}

template <class V>
TARNU_LANES_INLINE Rgba<V> customRampLanes(const ShadeContext& c, typename V::F t,
                                           typename V::M needed) {
  using F = typename V::F;
  using I = typename V::I;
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
    return {V::zero(), V::load(out[0]), V::load(out[1]), V::load(out[2])};
  }
  F channel[3];
  for (int ch = 0; ch < 3; ++ch) {
    const F a = V::lookup8(c.rampPlanes[ch], first);
    const F b = V::lookup8(c.rampPlanes[ch], second);
    channel[ch] = clampUnitLanes<V>(V::add(a, V::mul(V::sub(b, a), f)));
  }
  return {V::zero(), channel[0], channel[1], channel[2]};
}

// (channel + (rim - channel) * r) * k where the rim shows, the channel elsewhere.
template <class V>
TARNU_LANES_INLINE typename V::F towardRim(typename V::F channel, float rim, typename V::F r,
                                           typename V::F k, typename V::M lit) {
  return V::select(lit, V::mul(V::add(channel, V::mul(V::sub(V::set(rim), channel), r)), k),
                   channel);
}

template <class V>
TARNU_LANES_INLINE void rimAndDarkenLanes(const ShadeContext& c, typename V::F edge, Rgba<V>& ink) {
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

// The ink of pixels x .. x + kCount - 1 of the row: the colour where there is ink, zero elsewhere.
// Wider sets than one lane take only pixels inside the output; one lane takes any pixel and
// samples the grids directly where the tables do not reach.
template <class V>
TARNU_LANES_INLINE InkLanes<V> shadeInkLanes(const RowSetup& row, int32_t x) {
  using F = typename V::F;
  using M = typename V::M;
  constexpr int L = V::kCount;
  const ShadeContext& c = *row.c;

  // red, green, blue and the bloom grid, or the edge grid when there is no bloom
  F samples[4] = {V::zero(), V::zero(), V::zero(), V::zero()};
  bool inTables = row.strips != nullptr;
  if constexpr (L == 1) {
    inTables = inTables && static_cast<uint32_t>(x) < static_cast<uint32_t>(c.outputWidth);
  }
  if (inTables) {
    // Taps that reach only zero cells sum to +0 in every order, which samples already holds.
    const AxisTaps* taps = &c.columnTaps[static_cast<size_t>(x)];
    if (row.cellsBefore[taps[L - 1].index[3] + 1] != row.cellsBefore[taps[0].index[0]]) {
      V::sampleStrips(row.strips, taps, row.rowWeights, samples);
    }
  } else {
    if constexpr (L == 1) sampleBeyondTables(c, x, row.y, samples);
  }
  const F sampledRed = clampUnitLanes<V>(samples[0]);
  const F sampledGreen = clampUnitLanes<V>(samples[1]);
  const F sampledBlue = clampUnitLanes<V>(samples[2]);
  const F d = V::mul(V::add(V::add(sampledRed, sampledGreen), sampledBlue), V::set(0.333f));
  F e = V::mul(coverageLanes<V>(c, d), V::set(c.opacity));
  if (c.texture != nullptr) {
    alignas(64) float gains[L];
    for (int i = 0; i < L; ++i) gains[i] = textureGainAt(*c.texture, x + i, row.y);
    e = V::mul(e, V::add(V::set(1.0f),
                         V::mul(V::sub(V::load(gains), V::set(1.0f)), V::set(c.textureAmount))));
  }
  F b = V::zero();
  if (c.bloomGain > 0.0f) {
    const F bloom = c.stripExtra == StripExtra::kBloom ? V::max(samples[3], V::zero()) : V::zero();
    b = V::min(V::mul(bloom, V::set(c.bloomGain)), V::set(1.0f));
  }
  const M noCoverage = noCoverageOf<V>(e, b);
  InkLanes<V> ink{d, e, b, V::zero(), V::zero(), V::zero(), noCoverage};
  if (V::all(noCoverage)) return ink;
  const M inked = V::invert(V::either(noCoverage, V::invert(V::gt(e, V::zero()))));
  if (!V::any(inked)) return ink;

  Rgba<V> colour;
  const PaletteMode palette = c.settings.paletteMode;
  if (palette == PaletteMode::MultiColorSource) {
    colour = {V::zero(), sampledRed, sampledGreen, sampledBlue};
  } else {
    const F t = contourLanes<V>(c.bandCount, c.bandBlend, d);
    colour = palette == PaletteMode::CustomColors
                 ? customRampLanes<V>(c, t, inked)
                 : presetRampLanes<V>(c.settings.colorPreset, clampUnitLanes<V>(t));
  }
  if (c.edgeEnabled) {
    F edge = V::zero();
    if (c.edgeReady) {
      if (c.stripExtra == StripExtra::kEdge) {
        edge = samples[3];
      } else if (inTables) {
        alignas(64) float edges[L];
        const AxisTaps& ty = c.rowTaps[static_cast<size_t>(row.y)];
        for (int i = 0; i < L; ++i) {
          edges[i] = sampleStrip(c.edgeStrips.data(), c.bloomField->gw,
                                 c.columnTaps[static_cast<size_t>(x + i)], ty);
        }
        edge = V::load(edges);
      } else {
        if constexpr (L == 1) edge = sampleGridAtPixel(c, c.bloomField->edge.data(), x, row.y);
      }
      edge = V::max(edge, V::zero());
    }
    rimAndDarkenLanes<V>(c, edge, colour);
  }
  const F one = V::set(1.0f);
  const F k = V::add(one, V::mul(d, V::set(c.glowGain)));
  ink.red = V::select(inked, V::min(V::mul(k, colour.red), one), V::zero());
  ink.green = V::select(inked, V::min(V::mul(k, colour.green), one), V::zero());
  ink.blue = V::select(inked, V::min(V::mul(k, colour.blue), one), V::zero());
  return ink;
}

// The ink over the layer by the Composite Mode, bloom added, in the channel scale (1 is full).
template <class V>
TARNU_LANES_INLINE Rgba<V> compositeLanes(const ShadeContext& c, const InkLanes<V>& ink,
                                          const Rgba<V>& layer) {
  using F = typename V::F;
  const F e = ink.coverage;
  const F b = ink.bloom;
  const F la = layer.alpha, lr = layer.red, lg = layer.green, lb = layer.blue;
  const F ir = V::mul(ink.red, e);
  const F ig = V::mul(ink.green, e);
  const F ib = V::mul(ink.blue, e);
  const F one = V::set(1.0f);
  F alpha, red, green, blue;
  switch (c.settings.compositeMode) {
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
    default: {  // On Top, and any unknown mode
      const F keep = V::sub(one, e);
      red = V::add(ir, V::mul(lr, keep));
      green = V::add(ig, V::mul(lg, keep));
      blue = V::add(ib, V::mul(lb, keep));
      alpha = V::add(e, V::mul(la, keep));
      break;
    }
  }
  const typename V::M glows = V::gt(b, V::zero());
  if (V::any(glows)) {
    alpha = V::select(glows, V::min(V::add(alpha, b), one), alpha);
    red = V::select(glows, V::add(red, V::mul(b, V::set(c.bloomRgb[0]))), red);
    green = V::select(glows, V::add(green, V::mul(b, V::set(c.bloomRgb[1]))), green);
    blue = V::select(glows, V::add(blue, V::mul(b, V::set(c.bloomRgb[2]))), blue);
  }
  return {alpha, red, green, blue};
}

// The 16-bit channels (0 .. 32768) that the 8- and 16-bit formats shade in; an 8-bit pixel widens
// to them on load and narrows from them on store.
template <class V>
struct Channels16 {
  using Raw = Channels16;
  typename V::I alpha, red, green, blue;

  TARNU_LANES_INLINE static Raw none() {
    const typename V::I zero = V::iset(0);
    return {zero, zero, zero, zero};
  }
  TARNU_LANES_INLINE static Rgba<V> unit(const Raw& p) {
    const typename V::F scale = V::set(1.0f / 32768.0f);
    return {V::mul(V::toFloat(p.alpha), scale), V::mul(V::toFloat(p.red), scale),
            V::mul(V::toFloat(p.green), scale), V::mul(V::toFloat(p.blue), scale)};
  }
  TARNU_LANES_INLINE static typename V::I channelOf(typename V::F v) {
    return V::truncate(V::mul(clampUnitLanes<V>(v), V::set(32768.0f)));
  }
  // The shaded channels, and kept's where keep is set.
  TARNU_LANES_INLINE static Raw fromUnit(const Rgba<V>& v, typename V::M keep, const Raw& kept) {
    return {V::iselect(keep, kept.alpha, channelOf(v.alpha)),
            V::iselect(keep, kept.red, channelOf(v.red)),
            V::iselect(keep, kept.green, channelOf(v.green)),
            V::iselect(keep, kept.blue, channelOf(v.blue))};
  }
};

template <class V, class Pixel>
struct PixelFormat;

template <class V>
struct PixelFormat<V, Pixel16> : Channels16<V> {
  using Raw = Channels16<V>;
  TARNU_LANES_INLINE static Raw load(const Pixel16* in) {
    typename V::I alphaRed, greenBlue;
    V::loadPixels16(in, alphaRed, greenBlue);
    const typename V::I low = V::iset(0xFFFF);
    return {V::iand(alphaRed, low), V::template shr<16>(alphaRed), V::iand(greenBlue, low),
            V::template shr<16>(greenBlue)};
  }
  TARNU_LANES_INLINE static void store(Pixel16* out, const Raw& p) {
    V::storePixels16(out, V::ior(p.alpha, V::template shl<16>(p.red)),
                     V::ior(p.green, V::template shl<16>(p.blue)));
  }
};

template <class V>
struct PixelFormat<V, Pixel8> : Channels16<V> {
  using Raw = Channels16<V>;
  // (v * 32768 + 127) / 255 without a division: v * 128 + ((v * 128 + 128) * 257 >> 16) for
  // every byte v.
  TARNU_LANES_INLINE static typename V::I widen(typename V::I v) {
    const typename V::I a = V::template shl<7>(v);
    const typename V::I b = V::iadd(a, V::iset(128));
    return V::iadd(a, V::template shr<16>(V::iadd(V::template shl<8>(b), b)));
  }
  // min((c * 255 + 16384) >> 15, 255)
  TARNU_LANES_INLINE static typename V::I narrow(typename V::I c) {
    return V::imin(V::template shr<15>(V::iadd(V::imul(c, V::iset(255)), V::iset(16384))),
                   V::iset(255));
  }
  TARNU_LANES_INLINE static Raw load(const Pixel8* in) {
    const typename V::I packed = V::iload(in);
    const typename V::I byte = V::iset(0xFF);
    return {widen(V::iand(packed, byte)), widen(V::iand(V::template shr<8>(packed), byte)),
            widen(V::iand(V::template shr<16>(packed), byte)), widen(V::template shr<24>(packed))};
  }
  TARNU_LANES_INLINE static void store(Pixel8* out, const Raw& p) {
    V::istore(out, V::ior(V::ior(narrow(p.alpha), V::template shl<8>(narrow(p.red))),
                          V::ior(V::template shl<16>(narrow(p.green)),
                                 V::template shl<24>(narrow(p.blue)))));
  }
};

// A lane group's ink over its layer pixels. Where there is neither coverage nor bloom, each
// mode's formula leaves the layer pixel or transparent black, which is stored as it came.
template <class V, class Pixel>
TARNU_LANES_INLINE void compositeGroup(const ShadeContext& c, const InkLanes<V>& ink,
                                       const Pixel* in, Pixel* out) {
  using Format = PixelFormat<V, Pixel>;
  const typename Format::Raw layer = Format::load(in);
  const CompositeMode mode = c.settings.compositeMode;
  const bool clears = mode == CompositeMode::MaskSource || mode == CompositeMode::InkOnly ||
                      mode == CompositeMode::RevealInkMatte;
  const typename Format::Raw untouched = clears ? Format::none() : layer;
  if (V::all(ink.noCoverage)) {
    Format::store(out, untouched);
    return;
  }
  Format::store(out, Format::fromUnit(compositeLanes<V>(c, ink, Format::unit(layer)),
                                      ink.noCoverage, untouched));
}

// The row: on one lane every pixel; on wider sets lane groups where the pixels lie inside the
// output, and the rest (and a last part group) through the one-lane row.
template <class V, class Pixel>
TARNU_LANES void shadeRowLanes(const ShadeContext& c, int32_t x, int32_t y, int32_t count,
                               const Pixel* in, Pixel* out) {
  constexpr int32_t L = V::kCount;
  RowSetup row;
  setUpRow<V>(row, c, y);
  if constexpr (L == 1) {
    for (int32_t i = 0; i < count; ++i) {
      compositeGroup<V, Pixel>(c, shadeInkLanes<V>(row, x + i), in + i, out + i);
    }
  } else {
    const int64_t end = static_cast<int64_t>(x) + count;
    if (y < 0 || y >= c.outputHeight || end <= 0 || x >= c.outputWidth) {
      kScalarRows(c, x, y, count, in, out);
      return;
    }
    const int32_t first = x < 0 ? 0 : x;
    const int32_t last = static_cast<int32_t>(end < c.outputWidth ? end : c.outputWidth);
    const int32_t groups = (last - first) / L;
    if (first > x) kScalarRows(c, x, y, first - x, in, out);
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t at = first + g * L;
      compositeGroup<V, Pixel>(c, shadeInkLanes<V>(row, at), in + (at - x), out + (at - x));
    }
    const int32_t rest = first + groups * L;
    if (end > rest) {
      kScalarRows(c, rest, y, static_cast<int32_t>(end - rest), in + (rest - x), out + (rest - x));
    }
  }
}

template <class V>
constexpr RowFunctions rowFunctionsOf() {
  return {&shadeRowLanes<V, Pixel8>, &shadeRowLanes<V, Pixel16>};
}

}  // namespace
}  // namespace tarnu::shade_detail
