#pragma once

// Which EmitterSource and ForceField a solver of W x H cells accepts. Besides the size and content
// tests of the interface, every array the solver reads must hold the W*H cells it reads.

#include <cstddef>
#include <vector>

#include "solver/SolverInputs.h"

namespace tarnu {

namespace attach_detail {
inline bool holds(const std::vector<float>& cells, int width, int height) {
  return cells.size() >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}
}  // namespace attach_detail

inline bool accepts_layer_source(const EmitterSource* s, int width, int height) {
  using attach_detail::holds;
  return s != nullptr && s->width > 0 && s->height > 0 && !s->dyeRed.empty() && s->width == width &&
         s->height == height && holds(s->dyeRed, width, height) &&
         holds(s->dyeGreen, width, height) && holds(s->dyeBlue, width, height) &&
         holds(s->dirX, width, height) && holds(s->dirY, width, height);
}

inline bool accepts_force_field(const ForceField* f, int width, int height) {
  using attach_detail::holds;
  return f != nullptr && f->hasContent && f->width > 0 && f->height > 0 && f->width == width &&
         f->height == height && holds(f->staticX, width, height) &&
         holds(f->staticY, width, height) && holds(f->turbulenceAX, width, height) &&
         holds(f->turbulenceAY, width, height) && holds(f->turbulenceBX, width, height) &&
         holds(f->turbulenceBY, width, height);
}

}  // namespace tarnu
