#include "render/FrameDerivation.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/SaturatingCast.h"

namespace tarnu {

bool deriveFrameValues(const RenderSettings& s, int32_t outWidth, int32_t outHeight,
                       int32_t currentTime, int32_t timeStep, uint32_t timeScale,
                       FrameValues& out) {
  if (outWidth <= 0 || outHeight <= 0 || timeScale == 0) return false;

  FrameValues v;
  v.frameIndex = timeStep > 0 ? currentTime / timeStep : 0;
  if (v.frameIndex < 0) v.frameIndex = 0;

  const GridSize grid = gridSizeFor(s.gridResolution, outWidth, outHeight);
  if (grid.height > std::numeric_limits<int32_t>::max()) return false;
  v.gridWidth = grid.width;
  v.gridHeight = static_cast<int32_t>(grid.height);

  v.frameAdvance = (static_cast<float>(s.simulationSpeed) * 0.01f) *
                   ((static_cast<float>(timeStep) / static_cast<float>(timeScale)) * 30.0f);
  if (!std::isfinite(v.frameAdvance)) return false;

  v.stepsPerFrame = saturating_int32(std::ceil(v.frameAdvance));
  if (v.stepsPerFrame < 1) v.stepsPerFrame = 1;
  v.stepDt = (v.frameAdvance * 0.1f) / static_cast<float>(v.stepsPerFrame);
  v.stepFraction = v.stepDt / 0.1f;
  v.motionFactor = static_cast<float>(s.motionImpulseScale) * 0.00015f;
  v.flowAmount = static_cast<float>(s.flowRate) * 0.0004f * v.stepFraction;

  v.totalSteps = saturating_int32(s.simulationLength + 0.5);
  if (v.totalSteps < 1) v.totalSteps = 1;

  if (s.useTransitionProgress) {
    float p = static_cast<float>(s.transitionProgress) * 0.01f;
    if (p > 1.0f) p = 1.0f;
    if (!(p > 0.0f)) p = 0.0f;
    v.stepsToRun = saturating_int32(static_cast<float>(v.totalSteps) * p + 0.5f);
  } else {
    const int64_t reached = (int64_t{v.frameIndex} + 1) * v.stepsPerFrame;
    v.stepsToRun = reached < v.totalSteps ? static_cast<int32_t>(reached) : v.totalSteps;
  }

  if (s.emitterMode == EmitterMode::LayerAlpha || s.emitterMode == EmitterMode::Direction) {
    const float r = static_cast<float>(v.gridWidth) / static_cast<float>(outWidth) *
                    static_cast<float>(s.emissionRadius);
    v.sourceRadius = r > 1.8f ? (r < kMaxEmitterReach ? r : kMaxEmitterReach) : 1.8f;
  }

  v.forceScale = v.stepFraction * 0.33333334f;
  v.stepSeconds = v.stepFraction / 30.0f;
  out = v;
  return true;
}

}  // namespace tarnu
