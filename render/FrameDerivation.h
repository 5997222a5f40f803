#pragma once

// Host-free conversions of parameter values and the per-frame derived values.

#include <cstdint>

#include "model/RenderSettings.h"

namespace tarnu {

// An 8-bit channel widened to 16 bits (32768 = full): (v * 32768) / 255, truncated.
constexpr uint16_t widenChannel(uint8_t v) {
  return static_cast<uint16_t>((static_cast<uint32_t>(v) * 32768u) / 255u);
}

constexpr Pixel16 widenColor(Pixel8 c) {
  return Pixel16{widenChannel(c.alpha), widenChannel(c.red), widenChannel(c.green),
                 widenChannel(c.blue)};
}

// The gravity sliders scaled as the solver takes them: by the single-precision 1.5e-4 and then
// by the single-precision 1/3, both applied in double.
constexpr double scaleGravity(double slider) {
  return slider * static_cast<double>(0.00015f) * static_cast<double>(0.33333334f);
}

// The most grid cells a render takes on: 512 x 8192, a frame 16 times taller than wide at the
// highest resolution. A taller output (a layer a few pixels wide) would need gigabytes.
inline constexpr int64_t kMaxGridCells = int64_t{1} << 22;

// Fills out from the settings, the output size in pixels and the host's time values (current
// time and time step in units of 1/timeScale s). Returns false, leaving out untouched, when
// outWidth or outHeight is not positive, timeScale is 0, the frame advance is not finite or the
// grid height does not fit 32 bits; the render must then leave its output alone.
// Other float-to-int conversions saturate instead of overflowing, and step counts are formed in
// 64 bits before they are limited by totalSteps.
bool deriveFrameValues(const RenderSettings& settings, int32_t outWidth, int32_t outHeight,
                       int32_t currentTime, int32_t timeStep, uint32_t timeScale, FrameValues& out);

}  // namespace tarnu
