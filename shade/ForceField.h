#pragma once

// Builders of the external force field: two divergence-free turbulence fields and a static
// part (wind, the Direction push, the Bloom radial push). Builders only add, so their
// contributions accumulate; invalid sizes or negligible strengths make them do nothing.

#include <cstdint>

#include "model/RenderSettings.h"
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

// The builder calls of a render call's force field with their arguments, worked out from the
// settings before anything is built. The field depends on nothing else, so the plan also
// names the field (the simulation cache digests it).
struct ForceFieldPlan {
  int32_t width = 0;
  int32_t height = 0;
  bool turbulence = false;
  float turbulenceScale = 0.0f;
  float turbulenceAmplitude = 0.0f;
  int32_t turbulenceOctaves = 0;
  uint32_t turbulenceSeed = 0;
  bool wind = false;
  float windX = 0.0f;
  float windY = 0.0f;
  enum class Push : int32_t { None, Uniform, Radial };
  Push push = Push::None;
  float pushX = 0.0f;  // Uniform: the force; Radial: the centre in cells
  float pushY = 0.0f;
  float pushStrength = 0.0f;  // Radial only
  float pushRadius = 0.0f;    // Radial only
};

// Turbulence, wind, then the push of the emitter mode (Direction: uniform away from the band;
// Bloom: radial from the Emitter Point), on the grid of frame.
ForceFieldPlan planForceField(const RenderSettings& settings, const FrameValues& frame,
                              int32_t outputWidth, int32_t outputHeight);

// Runs the plan's builders in order. The field should start empty.
void buildForceField(ForceField& field, const ForceFieldPlan& plan);

// The render call's force field: buildForceField of planForceField.
void assembleForceField(ForceField& field, const RenderSettings& settings, const FrameValues& frame,
                        int32_t outputWidth, int32_t outputHeight);

}  // namespace tarnu
