#pragma once

// What the per-pixel shading samples after a run: the solver's dye, the blurred luminance
// (bloom) and the edge magnitude, all at grid resolution.

#include <cstdint>
#include <vector>

#include "model/DyeGrid.h"

namespace tarnu {

struct BloomField {
  int32_t gw = 0;
  int32_t gh = 0;
  const float* red = nullptr;  // the dye's, not owned
  const float* green = nullptr;
  const float* blue = nullptr;
  std::vector<float> bloom;
  std::vector<float> edge;
  std::vector<float> scratch;
  bool hasBloom = false;
  bool hasEdge = false;
};

// Fills the field from the dye of a finished run, which must outlive the field's use.
void buildBloomField(BloomField& field, const DyeGrid& dye, float bloomRadius, bool edgeEnabled);

// Separable Gaussian blur in place, clamp-to-edge, with scratch as the intermediate grid.
void gaussianBlur(std::vector<float>& data, std::vector<float>& scratch, int32_t width,
                  int32_t height, float radius);

}  // namespace tarnu
