#pragma once

// Emitter sources of the Layer Alpha and Direction modes: a grid-sized RGBA source image,
// made from the input layer or from an edge band, analysed into the per-cell EmitterSource
// that the solver adds at every step.

#include <cstdint>
#include <vector>

#include "model/Pixel.h"
#include "model/Popups.h"
#include "solver/SolverInputs.h"

namespace tarnu {

// Point-samples the layer onto a gridWidth x gridHeight image of RGBA floats (row 0 at the
// top). Only the layer's extent hint is read, or the whole layer when the hint is empty;
// cells outside it, and every cell of an absent or empty layer, stay 0. 16-bit pixels are
// recognised by a row stride of at least 8 bytes per pixel.
void readLayerToGrid(const LayerView* layer, int32_t gridWidth, int32_t gridHeight,
                     std::vector<float>& sourceImage);

// Opaque white band along the edge the ink flows away from: direction 1 to Up (bottom edge,
// also for unknown values), 2 to Down (top), 3 to Left (right), 4 to Right (left). The band
// is sourceRadius cells wide, rounded, at most half the smaller grid side and at least 1.
void fillEdgeBand(Direction direction, float sourceRadius, int32_t gridWidth, int32_t gridHeight,
                  std::vector<float>& sourceImage);

// Spreads the image's opaque cells (alpha > 0.05) through a cone of the given radius into dye
// and emission directions. The source stays empty when the image holds no opaque cell, or
// is too small for the grid. Returns the number of taps summed, each over kLanes neighbouring
// cells: the work done, for the tests that bound it.
uint64_t analyseEmitterSource(EmitterSource& source, int32_t gridWidth, int32_t gridHeight,
                              const std::vector<float>& sourceImage, float flow, float motion,
                              float radius, bool multiColor);

// Rescales the dye so that its largest value is flowAmount, and sets velocityScale so that the
// strongest direction adds a velocity of magnitude motion per step.
void normalizeEmitterSource(EmitterSource& source, float flowAmount, float motion);

// Hash of an integer lattice point into [0, 1]; the emission direction noise is built on it.
float latticeHash(int32_t a, int32_t b);

// Smoothstep-interpolated value noise over latticeHash, in [0, 1].
float latticeNoise(float px, float py);

}  // namespace tarnu
