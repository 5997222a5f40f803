#pragma once

// The pixel functions the host's iterate calls: shade the ink, composite it with the layer pixel
// and write the output pixel. refcon is the render call's ShadeContext.

#include <cstdint>

#include "model/Pixel.h"
#include "shade/InkShading.h"

namespace tarnu {

// Composites a sample with the layer pixel, the no-ink path included. out may alias in.
void compositeInk(const ShadeContext& context, const InkSample& sample, const Pixel16& in,
                  Pixel16& out);

// Both return 0: a pixel function never fails.
int32_t shadePixel16(void* refcon, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
int32_t shadePixel8(void* refcon, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);

// The 8-bit pixel function's channel conversions: (v * 32768 + 127) / 255 and
// min((c * 255 + 16384) >> 15, 255).
constexpr uint16_t widen8To16(uint8_t v) {
  return static_cast<uint16_t>((static_cast<uint32_t>(v) * 32768u + 127u) / 255u);
}
constexpr uint8_t narrow16To8(uint16_t c) {
  const uint32_t v = (static_cast<uint32_t>(c) * 255u + 16384u) >> 15;
  return static_cast<uint8_t>(v < 255u ? v : 255u);
}

}  // namespace tarnu
