/*
 * Turns the render settings, the output size and the frame time into the FrameValues of one frame.
 * deriveFrameValues works on a local copy: it fixes the grid, then the step length and count, and
 * hands the copy to deriveFrameUnits, which converts slider values to solver units and fills the
 * emitter, force, step and shading plans. The planners read fields set earlier in the same
 * FrameValues, so the order of these stages matters. The caller's result is written at the very
 * end, so a failure leaves it unchanged.
 */
#include "render/FrameDerivation.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/SaturatingCast.h"

namespace tarnu {
namespace {

// The force sliders' unit: 1.5e-4 per slider step at one step per reference frame.
constexpr float kForceUnit = 0.00015f;

// Expects flowAmount, motionFactor and sourceRadius to be set in v already.
EmitterPlan planEmitter(const RenderSettings& s, const FrameValues& v) {
  EmitterPlan e;
  e.image = s.emitterMode == EmitterMode::LayerAlpha  ? EmitterPlan::Image::Layer
            : s.emitterMode == EmitterMode::Direction ? EmitterPlan::Image::EdgeBand
                                                      : EmitterPlan::Image::None;
  e.edge = s.direction;
  e.flow = v.flowAmount;
  // The edge band gets no motion of its own here; Direction mode moves the ink through the uniform
  // push of planForces instead.
  e.motion = e.image == EmitterPlan::Image::Layer ? v.motionFactor : 0.0f;
  e.radius = v.sourceRadius;
  e.multiColor = s.paletteMode == PaletteMode::MultiColorSource;
  return e;
}

// Turbulence, wind, then the push of the emitter mode (Direction: uniform away from the band;
// Bloom: radial from the Emitter Point).
ForceFieldPlan planForces(const RenderSettings& s, const FrameValues& v) {
  ForceFieldPlan plan;
  plan.width = v.gridWidth;
  plan.height = v.gridHeight;
  const float forceScale = v.forceScale;
  if (s.turbulence > 0) {
    plan.turbulence = true;
    plan.turbulenceScale = static_cast<float>(s.turbulenceScale);
    plan.turbulenceAmplitude = static_cast<float>(s.turbulence) * kForceUnit * forceScale;
    // Rounded, then held to the 1..6 octaves addTurbulence takes, in double so that a NaN or
    // huge detail never reaches the integer conversion.
    const double octaves = s.turbulenceDetail + 0.5;
    // A detail of 2.5 becomes 3.0 and gives 3 octaves. NaN fails both comparisons and ends at 1.
    plan.turbulenceOctaves = octaves >= 6.0   ? 6
                             : octaves >= 1.0 ? static_cast<int32_t>(octaves)
                                              : 1;
    // The constant seed gives every frame with the same settings and grid the same noise, so the
    // turbulence pattern does not jump between frames.
    plan.turbulenceSeed = 1u;
  }
  if (s.windX != 0 || s.windY != 0) {
    plan.wind = true;
    plan.windX = static_cast<float>(s.windX) * kForceUnit * forceScale;
    plan.windY = static_cast<float>(s.windY) * kForceUnit * forceScale;
  }
  const float push = static_cast<float>(s.motionImpulseScale) * kForceUnit * forceScale;
  if (s.emitterMode == EmitterMode::Direction) {
    // Rows count downwards from the top, so a negative y points up.
    float dx = 0.0f, dy = -1.0f;  // to Up, also for a number outside the list
    switch (s.direction) {
      case Direction::ToDown:
        dy = 1.0f;
        break;
      case Direction::ToLeft:
        dx = -1.0f;
        dy = 0.0f;
        break;
      case Direction::ToRight:
        dx = 1.0f;
        dy = 0.0f;
        break;
      default:
        break;
    }
    plan.push = ForceFieldPlan::Push::Uniform;
    plan.pushX = push * dx;
    plan.pushY = push * dy;
  } else if (s.emitterMode == EmitterMode::Bloom) {
    // For this push pushX and pushY hold the centre, scaled from output pixels to grid cells: x =
    // 960 of 1920 on a grid 480 wide gives 240. The fraction is kept, whereas planSteps truncates
    // the same point to a whole cell.
    plan.push = ForceFieldPlan::Push::Radial;
    plan.pushX = static_cast<float>(s.emitterPointX) / static_cast<float>(v.outputWidth) *
                 static_cast<float>(plan.width);
    plan.pushY = static_cast<float>(s.emitterPointY) / static_cast<float>(v.outputHeight) *
                 static_cast<float>(plan.height);
    plan.pushStrength = push;
    plan.pushRadius = static_cast<float>(plan.width) * 0.5f;
  }
  return plan;
}

// Copies stepDt, stepSeconds and flowAmount out of v, so they must be final before this runs. The
// splat fields are filled for Bloom alone; the other modes feed dye through the emitter plan.
StepPlan planSteps(const RenderSettings& s, const FrameValues& v) {
  StepPlan plan;
  plan.turbulencePhaseRate = static_cast<float>(s.turbulenceSpeed) * 0.000628318f;
  plan.diffusion = s.bleed > 0 ? static_cast<float>(s.bleed) * 0.00005f : 0.0f;
  plan.viscosity = static_cast<float>(s.viscosity) * 0.0001f;
  plan.dissipation = static_cast<float>(s.dissipation) * 0.01f;
  plan.vorticity = static_cast<float>(s.vorticity) * 0.01f;
  plan.gravityX = static_cast<float>(s.gravityX);
  plan.gravityY = static_cast<float>(s.gravityY);
  plan.dt = v.stepDt;
  plan.layerPhaseRate = v.stepSeconds;

  plan.bloom = s.emitterMode == EmitterMode::Bloom;
  // The emitter cell, truncated towards zero; the solver limits the splat to the grid.
  if (plan.bloom) {
    plan.splatX =
        static_cast<int32_t>(static_cast<float>(s.emitterPointX) /
                             static_cast<float>(v.outputWidth) * static_cast<float>(v.gridWidth));
    plan.splatY =
        static_cast<int32_t>(static_cast<float>(s.emitterPointY) /
                             static_cast<float>(v.outputHeight) * static_cast<float>(v.gridHeight));
    plan.splatDye = v.flowAmount;
    // Unlike the source radius of the layer analysis, the point splat's radius has no floor.
    plan.splatRadius = static_cast<float>(s.emissionRadius) * static_cast<float>(v.gridWidth) /
                       static_cast<float>(v.outputWidth);
  }
  return plan;
}

void setRgb(float rgb[3], const Pixel16& p) {
  // A channel value of 32768 maps to 1.0.
  constexpr float kChannelScale = 1.0f / 32768.0f;
  rgb[0] = static_cast<float>(p.red) * kChannelScale;
  rgb[1] = static_cast<float>(p.green) * kChannelScale;
  rgb[2] = static_cast<float>(p.blue) * kChannelScale;
}

// Most sliders here are percentages and take a factor of 0.01; the rim width takes 0.1, while the
// band count and bloom radius pass through unscaled.
ShadeValues shadeValuesOf(const RenderSettings& s) {
  ShadeValues v;
  v.coverageStart = static_cast<float>(s.edgeThreshold) * 0.01f;
  const float ramp = static_cast<float>(s.edgeSoftness) * 0.01f;
  // Keeps the ramp above zero however hard the edge is set; a NaN softness takes the floor too.
  v.coverageRamp = ramp > 0.001f ? ramp : 0.001f;
  v.bandCount = static_cast<float>(s.contourBands);
  v.bandBlend = static_cast<float>(s.bandSoftness) * 0.01f;
  v.glowGain = static_cast<float>(s.glowIntensity) * 0.01f;
  v.opacity = static_cast<float>(s.masterOpacity) * 0.01f;
  v.bloomRadius = static_cast<float>(s.bloomRadius);
  // A radius of 0.05 or less switches the bloom off whatever its intensity.
  v.bloomGain = v.bloomRadius > 0.05f ? static_cast<float>(s.bloomIntensity) * 0.01f : 0.0f;
  setRgb(v.bloomRgb, s.bloomColor);
  v.rimGain = static_cast<float>(s.rimWidth) * 0.1f;
  setRgb(v.rimRgb, s.rimColor);
  v.darkenAmount = static_cast<float>(s.edgeDarken) * 0.01f;
  v.edgeEnabled = s.rimWidth > 0.0 || s.edgeDarken > 0.0;
  v.textureAmount = static_cast<float>(s.textureStrength) * 0.01f;
  for (int32_t i = 0; i < 6; ++i) setRgb(v.rampRgb[i], s.colors[i]);
  return v;
}

}  // namespace

// Needs the grid and output sizes, stepDt, stepFraction, stepSeconds and forceScale in v. The
// three scalars come first because the planners below read them.
void deriveFrameUnits(const RenderSettings& s, FrameValues& v) {
  v.motionFactor = static_cast<float>(s.motionImpulseScale) * kForceUnit;
  // Scaling by stepFraction makes the dye per frame independent of how the frame is split:
  // stepsPerFrame * stepFraction equals frameAdvance, up to rounding.
  v.flowAmount = static_cast<float>(s.flowRate) * 0.0004f * v.stepFraction;
  v.sourceRadius = 0.0f;
  if (s.emitterMode == EmitterMode::LayerAlpha || s.emitterMode == EmitterMode::Direction) {
    const float r = static_cast<float>(v.gridWidth) / static_cast<float>(v.outputWidth) *
                    static_cast<float>(s.emissionRadius);
    // An emission radius of 4 on a grid a quarter of the output width gives r = 1, which is raised
    // to 1.8. NaN fails the first test and takes 1.8 as well.
    v.sourceRadius = r > 1.8f ? (r < kMaxEmitterReach ? r : kMaxEmitterReach) : 1.8f;
  }
  v.processing = s.processing;
  v.emitter = planEmitter(s, v);
  v.forces = planForces(s, v);
  v.steps = planSteps(s, v);
  v.shade = shadeValuesOf(s);
}

bool deriveFrameValues(const RenderSettings& s, int32_t outWidth, int32_t outHeight,
                       int32_t currentTime, int32_t timeStep, uint32_t timeScale,
                       FrameValues& out) {
  // These three are divisors further down, here or in the planners.
  if (outWidth <= 0 || outHeight <= 0 || timeScale == 0) return false;

  FrameValues v;
  v.outputWidth = outWidth;
  v.outputHeight = outHeight;
  v.frameIndex = timeStep > 0 ? currentTime / timeStep : 0;
  if (v.frameIndex < 0) v.frameIndex = 0;

  const GridSize grid = gridSizeFor(s.gridResolution, outWidth, outHeight);
  // Checked before the cast below, which could not represent a larger height.
  if (grid.height > std::numeric_limits<int32_t>::max()) return false;
  v.gridWidth = grid.width;
  v.gridHeight = static_cast<int32_t>(grid.height);
  // A grid that does not fit is recorded, not refused: the function still returns true, so the
  // caller has to look at this flag.
  v.gridFits = grid.fits();

  // Measured in reference frames of 1/30 second. At speed 100, a timeStep of 1 with a timeScale of
  // 24 gives 1.25.
  v.frameAdvance = (static_cast<float>(s.simulationSpeed) * 0.01f) *
                   ((static_cast<float>(timeStep) / static_cast<float>(timeScale)) * 30.0f);
  if (!std::isfinite(v.frameAdvance)) return false;

  // Rounding up keeps stepFraction at 1 or below unless the count saturates. An advance of 1.25
  // takes 2 steps with stepDt 0.0625 and stepFraction 0.625.
  v.stepsPerFrame = saturating_int32(std::ceil(v.frameAdvance));
  // A speed of 0 gives an advance of 0; the minimum of 1 keeps the division below defined, and
  // that single step has length 0.
  if (v.stepsPerFrame < 1) v.stepsPerFrame = 1;
  v.stepDt = (v.frameAdvance * 0.1f) / static_cast<float>(v.stepsPerFrame);
  v.stepFraction = v.stepDt / 0.1f;

  v.totalSteps = saturating_int32(s.simulationLength + 0.5);
  if (v.totalSteps < 1) v.totalSteps = 1;

  if (s.useTransitionProgress) {
    float p = static_cast<float>(s.transitionProgress) * 0.01f;
    if (p > 1.0f) p = 1.0f;
    // Written negated so that a NaN progress, which passes the upper test unchanged, becomes 0.
    if (!(p > 0.0f)) p = 0.0f;
    v.stepsToRun = saturating_int32(static_cast<float>(v.totalSteps) * p + 0.5f);
  } else {
    // Frame 0 already runs one frame's worth of steps; frame 4 at 2 steps per frame reaches 10.
    // The 64-bit product of two int32 values cannot overflow, and the cap at totalSteps makes the
    // narrowing cast fit.
    const int64_t reached = (int64_t{v.frameIndex} + 1) * v.stepsPerFrame;
    v.stepsToRun = reached < v.totalSteps ? static_cast<int32_t>(reached) : v.totalSteps;
  }

  v.forceScale = v.stepFraction * 0.33333334f;
  // Simulated seconds per step, so at speed 100 the steps of a frame add up to its real duration:
  // 2 * 0.625 / 30 is 1/24.
  v.stepSeconds = v.stepFraction / 30.0f;
  deriveFrameUnits(s, v);
  out = v;
  return true;
}

}  // namespace tarnu
