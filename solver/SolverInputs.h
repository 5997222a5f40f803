#pragma once

// The two records a solver reads at every step. The render pipeline builds them (emitter
// analysis, force-field builders); the CPU solver references them, the CUDA solver copies them.

#include <cstdint>
#include <vector>

namespace tarnu {

// Dye and direction added to the grid at every step; empty (0 x 0) when nothing emits.
struct EmitterSource {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> dyeRed;
  std::vector<float> dyeGreen;
  std::vector<float> dyeBlue;
  std::vector<float> dirX;
  std::vector<float> dirY;
  float velocityScale = 0.0f;
};

// External force added to the velocity at every step: a static part and two turbulence
// fields blended by the step's phase.
struct ForceField {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> staticX;
  std::vector<float> staticY;
  std::vector<float> turbulenceAX;
  std::vector<float> turbulenceAY;
  std::vector<float> turbulenceBX;
  std::vector<float> turbulenceBY;
  bool hasContent = false;
};

}  // namespace tarnu
