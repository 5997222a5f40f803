#pragma once

// Frame rates as the host's time step over time scale, shared by every host of the module so
// that the same rate gives the same time values, and so the same frames, in each of them.

#include <optional>

#include "platform/ae/EffectApi.h"

namespace tarnu::hostkit {

// Frames per second = timeScale / timeStep.
struct FrameRate {
  A_long timeStep = 1;
  A_u_long timeScale = 30;
  double fps() const { return double(timeScale) / double(timeStep); }
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// The rate of a number of frames per second: 29.97, 23.976 and 59.94 (within 0.006) are the
// NTSC rates 30000/1001, 24000/1001 and 60000/1001, anything else is kept to a thousandth.
// Empty for a value that is not finite and positive, or too small to keep.
std::optional<FrameRate> frameRateFromFps(double fps);

}  // namespace tarnu::hostkit
