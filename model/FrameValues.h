#pragma once

// One frame in the units its stages take: the grid, the steps and every slider value converted
// for the emitter analysis, the force field, the solver's step and the shading. Derived once per
// render call (render/FrameDerivation), read by every stage after it; no stage converts a
// setting of its own.

#include <cstdint>

#include "model/Popups.h"

namespace tarnu {

// The emitter source of the Layer Alpha and Direction modes: what the source image is made
// from, and the arguments of its analysis.
struct EmitterPlan {
  enum class Image : int32_t { None, Layer, EdgeBand };
  Image image = Image::None;  // None in Bloom mode: nothing is analysed
  Direction edge{};           // EdgeBand: the way the ink flows
  float flow = 0.0f;          // the dye the strongest cell emits per step
  float motion = 0.0f;        // Layer: the velocity of the strongest direction; else 0
  float radius = 0.0f;        // the cone, in cells
  bool multiColor = false;    // the layer's colours reach the dye
};

// The builder calls of the force field with their arguments. The field depends on nothing else,
// so the plan also names the field (the simulation cache digests it).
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

// Everything a step of the run reads besides the attached source and force field. Step i
// depends on these values and i alone, so they also name the run (the simulation cache digests
// them).
struct StepPlan {
  bool bloom = false;  // a point splat instead of the layer source
  int32_t splatX = 0;  // Bloom: the emitter cell, and the splat's dye and radius
  int32_t splatY = 0;
  float splatDye = 0.0f;
  float splatRadius = 0.0f;
  float layerPhaseRate = 0.0f;  // the layer source's phase per step (its step length in seconds)
  float turbulencePhaseRate = 0.0f;
  float dt = 0.0f;
  float viscosity = 0.0f;
  float diffusion = 0.0f;
  float dissipation = 0.0f;
  float vorticity = 0.0f;
  float gravityX = 0.0f;
  float gravityY = 0.0f;
};

// The shading's values: percentages as fractions, colours as floats of full intensity 1.
struct ShadeValues {
  float coverageStart = 0.0f;
  float coverageRamp = 0.0f;
  float bandCount = 0.0f;
  float bandBlend = 0.0f;
  float glowGain = 0.0f;
  float opacity = 0.0f;
  float bloomRadius = 0.0f;  // cells of the bloom blur
  float bloomGain = 0.0f;
  float bloomRgb[3] = {0, 0, 0};
  float rimGain = 0.0f;
  float rimRgb[3] = {0, 0, 0};
  float darkenAmount = 0.0f;
  bool edgeEnabled =
      false;  // Rim Width > 0 or Edge Darken > 0: the bloom field keeps its edge grid
  float textureAmount = 0.0f;
  float rampRgb[6][3] = {};  // Color 1 (Core) .. Color 6 (Faint)
};

struct FrameValues {
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t frameIndex = 0;
  int32_t gridWidth = 0;
  int32_t gridHeight = 0;
  bool gridFits = false;   // within the most cells a render takes on; a frame is refused otherwise
  float frameAdvance = 0;  // reference frames of 1/30 s per output frame
  int32_t stepsPerFrame = 0;
  float stepDt = 0;        // the solver's time step
  float stepFraction = 0;  // part of a reference frame one step covers
  float motionFactor = 0;
  float flowAmount = 0;
  int32_t totalSteps = 0;
  int32_t stepsToRun = 0;
  float sourceRadius = 0;  // emission radius in grid cells (Layer Alpha and Direction)
  float forceScale = 0;
  float stepSeconds = 0;  // simulated seconds per step
  Processing processing{};
  EmitterPlan emitter;
  ForceFieldPlan forces;
  StepPlan steps;
  ShadeValues shade;
};

}  // namespace tarnu
