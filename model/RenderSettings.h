#pragma once

// The parameter values of one render call, read once from the host's parameter array; what a
// frame derives from them is model/FrameValues.h. Popups hold the host's number as their item type
// ({} is 0, no item), so a number outside the list passes through unchanged.

#include <cstdint>

#include "model/Pixel.h"
#include "model/Popups.h"

namespace tarnu {

struct RenderSettings {
  EmitterMode emitterMode{};
  double emitterPointX = 0;  // layer pixels
  double emitterPointY = 0;
  double flowRate = 0;
  double emissionRadius = 0;  // output pixels
  double motionImpulseScale = 0;
  Direction direction{};
  GridResolution gridResolution{};
  double vorticity = 0;
  double viscosity = 0;
  double dissipation = 0;
  double gravityX = 0;  // already scaled by 0.00015 * 0.33333334
  double gravityY = 0;
  double turbulence = 0;
  double turbulenceScale = 0;
  double turbulenceDetail = 0;
  double turbulenceSpeed = 0;
  double windX = 0;
  double windY = 0;
  PaletteMode paletteMode{};
  ColorPreset colorPreset{};
  Pixel16 colors[6];  // Color 1 (Core) .. Color 6 (Faint)
  RampInterpolation rampInterpolation{};
  double contourBands = 0;
  double bandSoftness = 0;
  double edgeThreshold = 0;
  double edgeSoftness = 0;
  double glowIntensity = 0;
  bool useAppearanceCurve = false;
  double bloomRadius = 0;
  double bloomIntensity = 0;
  Pixel16 bloomColor;
  double rimWidth = 0;
  Pixel16 rimColor;
  double edgeDarken = 0;
  double textureStrength = 0;
  CompositeMode compositeMode{};
  double masterOpacity = 0;
  double bleed = 0;
  bool useTransitionProgress = false;
  double transitionProgress = 0;  // percent
  double simulationSpeed = 0;     // percent
  double simulationLength = 0;    // steps
  Processing processing{};

  friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};

}  // namespace tarnu
