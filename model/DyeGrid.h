#pragma once

#include <cstdint>

namespace tarnu {

// The dye of a finished run, read-only: three W x H channels with cell (x, y) at x + W*y, as the
// solver lays them out. The arrays belong to whoever ran the simulation and must outlive every
// reader of the view; a null channel or an empty size means there is no dye to read.
struct DyeGrid {
  int32_t width = 0;
  int32_t height = 0;
  const float* red = nullptr;
  const float* green = nullptr;
  const float* blue = nullptr;
};

}  // namespace tarnu
