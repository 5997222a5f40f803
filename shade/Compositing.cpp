#include "shade/Compositing.h"

#include "shade/InkSampler.h"
#include "shade/ShadeRowsDetail.h"

namespace tarnu {

namespace {

constexpr float kChannelScale = 1.0f / 32768.0f;

inline uint16_t toChannel(float v) { return static_cast<uint16_t>(clampUnit(v) * 32768.0f); }

TARNU_ALWAYS_INLINE void composite(const ShadeContext& c, const InkSample& s, const Pixel16& in,
                                   Pixel16& out) {
  const float e = s.coverage;
  const float b = s.bloom;
  const CompositeMode mode = c.settings.compositeMode;
  // Zero coverage and bloom leave each mode's formula at the layer pixel or at transparent black.
  if (e <= 0.0001f && b <= 0.0001f) {
    if (mode == CompositeMode::MaskSource || mode == CompositeMode::InkOnly ||
        mode == CompositeMode::RevealInkMatte) {
      out = Pixel16{};
    } else {
      out = in;
    }
    return;
  }
  const float la = static_cast<float>(in.alpha) * kChannelScale;
  const float lr = static_cast<float>(in.red) * kChannelScale;
  const float lg = static_cast<float>(in.green) * kChannelScale;
  const float lb = static_cast<float>(in.blue) * kChannelScale;
  const float ir = s.red * e;
  const float ig = s.green * e;
  const float ib = s.blue * e;
  float alpha, red, green, blue;
  switch (mode) {
    case CompositeMode::Behind:
      red = ir * (1.0f - la) + lr;
      green = ig * (1.0f - la) + lg;
      blue = ib * (1.0f - la) + lb;
      alpha = e * (1.0f - la) + la;
      break;
    case CompositeMode::MaskSource:
      red = ir * la;
      green = ig * la;
      blue = ib * la;
      alpha = la * e;
      break;
    case CompositeMode::AdditiveGlow:
      red = ir + lr;
      green = ig + lg;
      blue = ib + lb;
      alpha = la + e;
      break;
    case CompositeMode::InkOnly:
      red = ir;
      green = ig;
      blue = ib;
      alpha = e;
      break;
    case CompositeMode::RevealInkMatte:
      red = lr * e;
      green = lg * e;
      blue = lb * e;
      alpha = la * e;
      break;
    case CompositeMode::EraseInkMatte:
      red = lr * (1.0f - e);
      green = lg * (1.0f - e);
      blue = lb * (1.0f - e);
      alpha = la * (1.0f - e);
      break;
    default:  // On Top, and any unknown mode
      red = ir + lr * (1.0f - e);
      green = ig + lg * (1.0f - e);
      blue = ib + lb * (1.0f - e);
      alpha = e + la * (1.0f - e);
      break;
  }
  if (b > 0.0f) {
    alpha = std::min(1.0f, alpha + b);
    red = red + b * c.bloomRgb[0];
    green = green + b * c.bloomRgb[1];
    blue = blue + b * c.bloomRgb[2];
  }
  out.alpha = toChannel(alpha);
  out.red = toChannel(red);
  out.green = toChannel(green);
  out.blue = toChannel(blue);
}

TARNU_ALWAYS_INLINE void shade16(const ShadeContext& c, int32_t x, int32_t y, const Pixel16& in,
                                 Pixel16& out) {
  const Pixel16 layer = in;
  composite(c, shadeInk(c, x, y), layer, out);
}

TARNU_ALWAYS_INLINE void shade8(const ShadeContext& c, int32_t x, int32_t y, const Pixel8& in,
                                Pixel8& out) {
  const Pixel16 wide{widen8To16(in.alpha), widen8To16(in.red), widen8To16(in.green),
                     widen8To16(in.blue)};
  Pixel16 result;
  shade16(c, x, y, wide, result);
  out.alpha = narrow16To8(result.alpha);
  out.red = narrow16To8(result.red);
  out.green = narrow16To8(result.green);
  out.blue = narrow16To8(result.blue);
}

}  // namespace

void compositeInk(const ShadeContext& context, const InkSample& sample, const Pixel16& in,
                  Pixel16& out) {
  const Pixel16 layer = in;
  composite(context, sample, layer, out);
}

int32_t shadePixel16(void* refcon, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) {
  shade16(*static_cast<const ShadeContext*>(refcon), x, y, *in, *out);
  return 0;
}

int32_t shadePixel8(void* refcon, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) {
  shade8(*static_cast<const ShadeContext*>(refcon), x, y, *in, *out);
  return 0;
}

namespace shade_detail {

void shadeRow16Plain(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                     Pixel16* out) {
  for (int32_t i = 0; i < count; ++i) shade16(c, x + i, y, in[i], out[i]);
}

void shadeRow8Plain(const ShadeContext& c, int32_t x, int32_t y, int32_t count, const Pixel8* in,
                    Pixel8* out) {
  for (int32_t i = 0; i < count; ++i) shade8(c, x + i, y, in[i], out[i]);
}

}  // namespace shade_detail

}  // namespace tarnu
