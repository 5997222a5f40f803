#pragma once

// Host-free conversions of parameter values, and the one place where a frame is derived from
// the settings: its grid, its steps and every value its stages take.

#include <cstdint>

#include "model/FrameValues.h"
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
// highest resolution. A taller output would need gigabytes.
inline constexpr int64_t kMaxGridCells = int64_t{1} << 22;

// The most grid cells across one output pixel. A layer narrower than its resolution's grid
// width divided by this takes a narrower grid, so that a layer a pixel or two wide does not
// become a grid of a million cells: the grid stays within this squared times the pixels.
inline constexpr int32_t kMaxCellsPerPixel = 8;

// The farthest the emission cone reaches, in grid cells. The analysis sums a disc of this
// radius around every cell; an output much narrower than its grid would otherwise scale a
// slider radius of 100 pixels to a disc larger than the grid. An output at least half as wide
// as its grid never reaches it.
inline constexpr float kMaxEmitterReach = 128.0f;

// The grid rule: the resolution's width (at most kMaxCellsPerPixel per output pixel) and the
// height that keeps the output's aspect, at least 8 rows. The height is 64-bit, as a very tall
// output gives more rows than 32 bits hold.
struct GridSize {
  int32_t width = 0;
  int64_t height = 0;
  int64_t cells() const { return int64_t{width} * height; }
  bool fits() const { return cells() <= kMaxGridCells; }
};

constexpr int32_t gridWidthOf(GridResolution resolution) {
  // Balanced for any number outside the list.
  return resolution == GridResolution::Fast         ? 128
         : resolution == GridResolution::HighDetail ? 512
                                                    : 256;
}

// outWidth and outHeight must be positive.
constexpr GridSize gridSizeFor(GridResolution resolution, int32_t outWidth, int32_t outHeight) {
  GridSize grid;
  const int64_t narrowest = int64_t{kMaxCellsPerPixel} * outWidth;
  grid.width = narrowest < gridWidthOf(resolution) ? static_cast<int32_t>(narrowest)
                                                   : gridWidthOf(resolution);
  grid.height = int64_t{grid.width} * outHeight / outWidth;
  if (grid.height < 8) grid.height = 8;
  return grid;
}

// Fills out from the settings, the output size in pixels and the host's time values (current
// time and time step in units of 1/timeScale s), ending with deriveFrameUnits. Returns false,
// leaving out untouched, when outWidth or outHeight is not positive, timeScale is 0, the frame
// advance is not finite or the grid height does not fit 32 bits; the render must then leave its
// output alone. A grid beyond kMaxGridCells is derived all the same with gridFits false, and the
// render refuses it as out of memory before anything is allocated. Other float-to-int
// conversions saturate instead of overflowing, and step counts are formed in 64 bits before
// they are limited by totalSteps.
bool deriveFrameValues(const RenderSettings& settings, int32_t outWidth, int32_t outHeight,
                       int32_t currentTime, int32_t timeStep, uint32_t timeScale, FrameValues& out);

// The settings converted onto a frame whose output size, grid size, stepDt, stepFraction,
// stepSeconds and forceScale are set: the emission scales and radius, the emitter, force-field,
// step and shading values, and the Processing popup. A test or benchmark that picks a grid of its
// own sets those fields and calls this instead of deriveFrameValues.
void deriveFrameUnits(const RenderSettings& settings, FrameValues& frame);

}  // namespace tarnu
