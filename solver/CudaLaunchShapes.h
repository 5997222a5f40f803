#pragma once

// Grid and block sizes of the CUDA solver's launches: 32 x 8 tiles for the stencils, 256-thread
// rows for cell-wise kernels.

#include <cmath>

namespace tarnu::cuda {

struct LaunchShape {
  unsigned int x = 1, y = 1;
};

inline constexpr int kTileX = 32;
inline constexpr int kTileY = 8;
inline constexpr int kRowBlock = 256;

inline constexpr LaunchShape kTileBlock{kTileX, kTileY};
inline constexpr LaunchShape kRowBlockShape{kRowBlock, 1};

inline LaunchShape interior_grid(int columns, int rows) {
  return {static_cast<unsigned>((columns + kTileX - 1) / kTileX),
          static_cast<unsigned>((rows + kTileY - 1) / kTileY)};
}

inline LaunchShape row_grid(int count) {
  return {static_cast<unsigned>((count + kRowBlock - 1) / kRowBlock), 1};
}

// R = ceil(radius) for a positive radius. Beyond 2^24 cells the launch grid exceeds what a
// device accepts, the launch fails and so does the solver; the cap only keeps the arithmetic
// defined on the way there.
inline int splat_reach(float radius) {
  return static_cast<int>(std::ceil(std::fmin(radius, 16777216.0f)));
}

// Covers at least (2R + 1) x (2R + 1) cells around the splat centre.
inline LaunchShape splat_grid(int R) {
  return {static_cast<unsigned>((2 * R + kTileX) / kTileX),
          static_cast<unsigned>((2 * R + kTileY) / kTileY)};
}

}  // namespace tarnu::cuda
