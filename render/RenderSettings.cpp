/*
 * Reads the host's parameters into a RenderSettings, bounds its float values, and works out the
 * numbers one frame's simulation runs on: grid size, step count, step length and the amounts
 * applied per step. The work runs in the order read, bound, derive, with RenderSettings carrying
 * the values between the stages. Popups stay plain integers here, and the derivation compares them
 * with literal numbers. Each slider is read by a line of its own, while the table serves only the
 * bounding, so a new slider needs both a line and a row.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/ParamTable.h"
#include "model/SaturatingCast.h"
#include "render/FrameDerivation.h"
#include "render/ReadRenderSettings.h"

namespace tarnu {
namespace {

// Reads the float slider member of a union, so i must name a parameter of that kind.
double slider(const PF_ParamDef* const params[], ParamIndex i) { return params[i]->u.fs_d.value; }

int32_t popup(const PF_ParamDef* const params[], ParamIndex i) { return params[i]->u.pd.value; }

// Only the low byte of a checkbox value counts.
bool checkbox(const PF_ParamDef* const params[], ParamIndex i) {
  return (params[i]->u.bd.value & 0xFF) != 0;
}

Pixel16 color(const PF_ParamDef* const params[], ParamIndex i) {
  const PF_Pixel& c = params[i]->u.cd.value;
  return widenColor(Pixel8{c.alpha, c.red, c.green, c.blue});
}

double boundedSlider(double value, ParamIndex index) {
  const ParamRow& row = paramRow(index);
  // NaN would pass both comparisons below unchanged, so it is replaced before them; infinities
  // need no such care and land on an end.
  if (std::isnan(value)) return row.sliderDefault;
  return value < row.validMin ? row.validMin : value > row.validMax ? row.validMax : value;
}

struct BoundedField {
  double RenderSettings::*field;
  ParamIndex index;
};

// A slider missing here is still read, but boundToValidRanges then leaves its value unbounded.
constexpr BoundedField kBoundedFields[] = {
    {&RenderSettings::flowRate, kParamFlowRate},
    {&RenderSettings::emissionRadius, kParamEmissionRadius},
    {&RenderSettings::motionImpulseScale, kParamMotionImpulseScale},
    {&RenderSettings::vorticity, kParamVorticity},
    {&RenderSettings::viscosity, kParamViscosity},
    {&RenderSettings::dissipation, kParamDissipation},
    {&RenderSettings::turbulence, kParamTurbulence},
    {&RenderSettings::turbulenceScale, kParamTurbulenceScale},
    {&RenderSettings::turbulenceDetail, kParamTurbulenceDetail},
    {&RenderSettings::turbulenceSpeed, kParamTurbulenceSpeed},
    {&RenderSettings::windX, kParamWindX},
    {&RenderSettings::windY, kParamWindY},
    {&RenderSettings::contourBands, kParamContourBands},
    {&RenderSettings::bandSoftness, kParamBandSoftness},
    {&RenderSettings::edgeThreshold, kParamEdgeThreshold},
    {&RenderSettings::edgeSoftness, kParamEdgeSoftness},
    {&RenderSettings::glowIntensity, kParamGlowIntensity},
    {&RenderSettings::bloomRadius, kParamBloomRadius},
    {&RenderSettings::bloomIntensity, kParamBloomIntensity},
    {&RenderSettings::rimWidth, kParamRimWidth},
    {&RenderSettings::edgeDarken, kParamEdgeDarken},
    {&RenderSettings::textureStrength, kParamTextureStrength},
    {&RenderSettings::masterOpacity, kParamMasterOpacity},
    {&RenderSettings::bleed, kParamBleed},
    {&RenderSettings::transitionProgress, kParamTransitionProgress},
    {&RenderSettings::simulationSpeed, kParamSimulationSpeed},
    {&RenderSettings::simulationLength, kParamSimulationLength},
};

// The gravity fields hold the scaled value; bounds and default are scaled alike.
double boundedGravity(double scaled, ParamIndex index) {
  const ParamRow& row = paramRow(index);
  if (std::isnan(scaled)) return scaleGravity(row.sliderDefault);
  // The scaled value is compared with scaled ends, so scaleGravity has to keep order for lo to
  // stay below hi.
  const double lo = scaleGravity(row.validMin), hi = scaleGravity(row.validMax);
  return scaled < lo ? lo : scaled > hi ? hi : scaled;
}

}  // namespace

void boundToValidRanges(RenderSettings& s) {
  for (const BoundedField& f : kBoundedFields) s.*f.field = boundedSlider(s.*f.field, f.index);
  s.gravityX = boundedGravity(s.gravityX, kParamGravityX);
  s.gravityY = boundedGravity(s.gravityY, kParamGravityY);
}

RenderSettings readRenderSettings(const PF_ParamDef* const params[]) {
  RenderSettings s{};
  s.emitterMode = popup(params, kParamEmitterMode);
  // Dividing 16.16 fixed point by 65536.0 keeps the fraction: 32768 gives 0.5.
  s.emitterPointX = params[kParamEmitterPoint]->u.td.x_value / 65536.0;
  s.emitterPointY = params[kParamEmitterPoint]->u.td.y_value / 65536.0;
  s.flowRate = slider(params, kParamFlowRate);
  s.emissionRadius = slider(params, kParamEmissionRadius);
  s.motionImpulseScale = slider(params, kParamMotionImpulseScale);
  s.direction = popup(params, kParamDirection);
  s.gridResolution = popup(params, kParamGridResolution);
  s.vorticity = slider(params, kParamVorticity);
  s.viscosity = slider(params, kParamViscosity);
  s.dissipation = slider(params, kParamDissipation);
  // Scaled while reading, which is the form boundedGravity expects.
  s.gravityX = scaleGravity(slider(params, kParamGravityX));
  s.gravityY = scaleGravity(slider(params, kParamGravityY));
  s.turbulence = slider(params, kParamTurbulence);
  s.turbulenceScale = slider(params, kParamTurbulenceScale);
  s.turbulenceDetail = slider(params, kParamTurbulenceDetail);
  s.turbulenceSpeed = slider(params, kParamTurbulenceSpeed);
  s.windX = slider(params, kParamWindX);
  s.windY = slider(params, kParamWindY);
  s.paletteMode = popup(params, kParamPaletteMode);
  s.colorPreset = popup(params, kParamColorPreset);
  // The six colour parameters have to be consecutive in ParamIndex.
  for (int i = 0; i < 6; ++i) s.colors[i] = color(params, ParamIndex(kParamColor1 + i));
  s.rampInterpolation = popup(params, kParamRampInterpolation);
  s.contourBands = slider(params, kParamContourBands);
  s.bandSoftness = slider(params, kParamBandSoftness);
  s.edgeThreshold = slider(params, kParamEdgeThreshold);
  s.edgeSoftness = slider(params, kParamEdgeSoftness);
  s.glowIntensity = slider(params, kParamGlowIntensity);
  s.useAppearanceCurve = checkbox(params, kParamUseAppearanceCurve);
  s.bloomRadius = slider(params, kParamBloomRadius);
  s.bloomIntensity = slider(params, kParamBloomIntensity);
  s.bloomColor = color(params, kParamBloomColor);
  s.rimWidth = slider(params, kParamRimWidth);
  s.rimColor = color(params, kParamRimColor);
  s.edgeDarken = slider(params, kParamEdgeDarken);
  s.textureStrength = slider(params, kParamTextureStrength);
  s.compositeMode = popup(params, kParamCompositeMode);
  s.masterOpacity = slider(params, kParamMasterOpacity);
  s.bleed = slider(params, kParamBleed);
  s.useTransitionProgress = checkbox(params, kParamUseTransitionProgress);
  s.transitionProgress = slider(params, kParamTransitionProgress);
  s.simulationSpeed = slider(params, kParamSimulationSpeed);
  s.simulationLength = slider(params, kParamSimulationLength);
  s.processing = popup(params, kParamProcessing);
  return s;
}

// Builds the result in a local and assigns out only at the end, so a false return leaves the
// caller's values alone. It fails on an empty output, a zero time scale, a grid height beyond 32
// bits or an advance that is not finite.
bool deriveFrameValues(const RenderSettings& s, int32_t outWidth, int32_t outHeight,
                       int32_t currentTime, int32_t timeStep, uint32_t timeScale,
                       FrameValues& out) {
  if (outWidth <= 0 || outHeight <= 0 || timeScale == 0) return false;

  FrameValues v;
  // Whole division gives the frame number: time 2002 with a step of 1001 is frame 2. A step of
  // zero or less counts as frame 0, as does a time before the start.
  v.frameIndex = timeStep > 0 ? currentTime / timeStep : 0;
  if (v.frameIndex < 0) v.frameIndex = 0;

  // Choice 1 gives 128 columns and 3 gives 512; any other value falls to 256. The rows follow the
  // output's shape: 256 columns for 1920 by 1080 give 144 rows.
  v.gridWidth = s.gridResolution == 1 ? 128 : s.gridResolution == 3 ? 512 : 256;
  // 64 bits: the product outgrows 32 bits for outputs taller than about four million pixels.
  int64_t gridHeight = int64_t{v.gridWidth} * outHeight / outWidth;
  // Very wide outputs would leave too few rows: 4000 by 100 at 256 columns gives 6, raised to 8.
  if (gridHeight < 8) gridHeight = 8;
  // Reached by extremely narrow, tall outputs: at width 1 and 256 columns, a height of 8388608
  // already gives 2^31 rows.
  if (gridHeight > std::numeric_limits<int32_t>::max()) return false;
  v.gridHeight = static_cast<int32_t>(gridHeight);

  // How far the frame moves the simulation, in units of a thirtieth of a second, with speed as a
  // percentage. Speed 100, timeStep 1 and timeScale 24 give 1.25.
  v.frameAdvance = (static_cast<float>(s.simulationSpeed) * 0.01f) *
                   ((static_cast<float>(timeStep) / static_cast<float>(timeScale)) * 30.0f);
  if (!std::isfinite(v.frameAdvance)) return false;

  // Rounding up keeps a step from covering more than one unit: an advance of 1.25 becomes 2 steps
  // of 0.0625, each with a stepFraction of 0.625.
  v.stepsPerFrame = saturating_int32(std::ceil(v.frameAdvance));
  // At speed 0 the advance is 0 and so is its ceiling; without this the next line would divide
  // zero by zero.
  if (v.stepsPerFrame < 1) v.stepsPerFrame = 1;
  v.stepDt = (v.frameAdvance * 0.1f) / static_cast<float>(v.stepsPerFrame);
  v.stepFraction = v.stepDt / 0.1f;
  v.motionFactor = static_cast<float>(s.motionImpulseScale) * 0.00015f;
  // Scaled by stepFraction so that a frame's total follows its advance and not the number of steps
  // it was cut into.
  v.flowAmount = static_cast<float>(s.flowRate) * 0.0004f * v.stepFraction;

  // The added 0.5 is there to round to the nearest step, and the line below keeps the total at one
  // or more.
  v.totalSteps = saturating_int32(s.simulationLength + 0.5);
  if (v.totalSteps < 1) v.totalSteps = 1;

  // With transition progress on, the step count comes from the percentage alone and the frame
  // index plays no part: 25 percent of 200 steps is 50.
  if (s.useTransitionProgress) {
    float p = static_cast<float>(s.transitionProgress) * 0.01f;
    if (p > 1.0f) p = 1.0f;
    // Written as a negated comparison so that NaN ends up as 0 along with negative values.
    if (!(p > 0.0f)) p = 0.0f;
    v.stepsToRun = saturating_int32(static_cast<float>(v.totalSteps) * p + 0.5f);
  } else {
    // Frame 0 already shows one frame's worth of steps, hence the + 1. With 2 steps per frame,
    // frame 9 reaches 20; a total of 15 would hold it, and later frames, at 15. The product is
    // taken in 64 bits because it can outgrow 32.
    const int64_t reached = (int64_t{v.frameIndex} + 1) * v.stepsPerFrame;
    v.stepsToRun = reached < v.totalSteps ? static_cast<int32_t>(reached) : v.totalSteps;
  }

  // Converts the radius from output pixels to grid cells: 30 pixels on a 1920 wide output with 256
  // columns is 4 cells. Small radii are raised to 1.8 cells, and other modes keep the field's
  // initial value.
  if (s.emitterMode == 1 || s.emitterMode == 2) {
    const float r = static_cast<float>(v.gridWidth) / static_cast<float>(outWidth) *
                    static_cast<float>(s.emissionRadius);
    v.sourceRadius = r > 1.8f ? r : 1.8f;
  }

  v.forceScale = v.stepFraction * 0.33333334f;
  // A full step stands for a thirtieth of a second, so the two steps of 0.625 above add up to 1/24
  // second.
  v.stepSeconds = v.stepFraction / 30.0f;
  out = v;
  return true;
}

}  // namespace tarnu
