#pragma once

// Builders of the external force field: two divergence-free turbulence fields and a static
// part (wind, the Direction push, the Bloom radial push). Builders only add, so their
// contributions accumulate; invalid sizes or negligible strengths make them do nothing.

#include <cstdint>

#include "model/FrameValues.h"
#include "solver/SolverInputs.h"

namespace tarnu {

// Sizes the six arrays to width x height, new elements 0; a no-op when the size is unchanged
// and the arrays are already allocated.
void resizeFor(ForceField& field, int32_t width, int32_t height);

// Adds the curls of two independent fractal noise fields, scaled together so that the longest
// vector of either field has length amplitude. octaves is limited to 1..6, scale to at least 2.
void addTurbulence(ForceField& field, int32_t width, int32_t height, float scale, float amplitude,
                   int32_t octaves, uint32_t seed);

// Adds (forceX, forceY) to every cell of the static part.
void addUniformForce(ForceField& field, int32_t width, int32_t height, float forceX, float forceY);

// Adds a push away from (centreX, centreY) in cells, fading quadratically to 0 at radius (at
// least 1). A positive strength pushes outwards; the centre cell itself is left alone.
void addRadialPush(ForceField& field, int32_t width, int32_t height, float centreX, float centreY,
                   float strength, float radius);

// Fractal sum of smoothstep value noise, in [0, 1); 0 for octaves <= 0.
float fbmValueNoise(float x, float y, int32_t octaves, uint32_t seed);

// lowbias32 hash of a lattice key, scaled from its low 24 bits to [0, 1).
float hashCell(uint32_t h);

// Runs the plan's builders in order: turbulence, wind, the emitter mode's push. The field should
// start empty.
void buildForceField(ForceField& field, const ForceFieldPlan& plan);

}  // namespace tarnu
