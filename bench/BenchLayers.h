#pragma once

// The input layer the whole-frame benchmarks render over: a logo-like opaque ring and bar on
// transparent surroundings, laid out for 1920 x 1080 and scaled with the height.

#include <cmath>

#include "app/hostkit/World.h"

namespace tarnu::bench {

inline hostkit::World makeLogoLayer(int width, int height) {
  hostkit::World layer(width, height, hostkit::Depth::Eight);
  const float s = static_cast<float>(height) / 1080.0f;
  const float cx = width * 0.5f, cy = height * 0.5f;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy);
      const bool ring = r > 180.0f * s && r < 260.0f * s;
      const bool bar = std::abs(dy) < 40.0f * s && std::abs(dx) < 420.0f * s;
      if (ring || bar) layer.pixel8(x, y) = PF_Pixel8{255, 240, 200, 60};
    }
  return layer;
}

}  // namespace tarnu::bench
