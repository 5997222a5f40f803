#include "render/RenderDriver.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "curve/AppearanceCurve.h"
#include "model/ParamTable.h"
#include "platform/ae/EffectSuites.h"
#include "platform/ae/HostServices.h"
#include "render/FrameDerivation.h"
#include "render/FramePipeline.h"
#include "render/HostGlue.h"
#include "render/ReadRenderSettings.h"
#include "render/SimulationCache.h"
#include "solver/ComputeDevice.h"

namespace tarnu {

namespace {

// create_solver's solver, taken from the kept ones where it would be a CPU solver.
std::unique_ptr<ISolver> keptOrNewSolver(Processing mode, int width, int height) {
  if (mode == Processing::Cpu || !cuda_available()) {
    if (std::unique_ptr<ISolver> kept = SolverPool::shared().take(width, height)) return kept;
  }
  return create_solver(mode, width, height);
}

// Locks the Appearance Curve's handle for as long as it is in scope.
class LockedCurve {
 public:
  LockedCurve(const PF_InData* in_data, PF_ArbitraryH handle) : handle_(handle) {
    if (handle_ != nullptr && in_data->utils != nullptr) {
      utils_ = in_data->utils;
      curve_ = static_cast<const AppearanceCurve*>(utils_->host_lock_handle(handle_));
    }
  }
  ~LockedCurve() {
    if (curve_ != nullptr) utils_->host_unlock_handle(handle_);
  }
  LockedCurve(const LockedCurve&) = delete;
  LockedCurve& operator=(const LockedCurve&) = delete;

  const AppearanceCurve* curve() const { return curve_; }

 private:
  PF_ArbitraryH handle_;
  const PF_UtilCallbacks* utils_ = nullptr;
  const AppearanceCurve* curve_ = nullptr;
};

// The Appearance Curve as the shading uses it, read under the handle's lock; none when the
// handle cannot be locked.
std::optional<AppearanceCurve> storedCurve(const PF_InData* in_data, const PF_ParamDef* param) {
  const LockedCurve locked(in_data, param->u.arb_d.value);
  if (locked.curve() == nullptr) return std::nullopt;
  AppearanceCurve stored;
  std::memcpy(&stored, locked.curve(), sizeof stored);
  return usableCurve(stored);
}

}  // namespace

PF_Err renderFrame(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* params[],
                   PF_LayerDef* output) {
  if (in_data == nullptr || params == nullptr || output == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  SuiteCache suites(in_data->pica_basicP);

  RenderSettings settings = readRenderSettings(params);
  boundToValidRanges(settings);
  FrameValues frame;
  if (!deriveFrameValues(settings, output->width, output->height, in_data->current_time,
                         in_data->time_step, in_data->time_scale, frame)) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  // Refused like any allocation that cannot be had, before anything is allocated.
  if (!frame.gridFits) return PF_Err_OUT_OF_MEMORY;

  // The host's records the pipeline reads, taken before it runs: the two layers, and the curve
  // copied out of its handle.
  const LayerView layer = viewOf(params[kParamInputLayer]->u.ld);
  LayerView texture;
  const LayerView* texturePtr = nullptr;
  if (const PF_LayerDef& world = params[kParamTextureLayer]->u.ld; world.data != nullptr) {
    texture = viewOf(world);
    texturePtr = &texture;
  }
  const std::optional<AppearanceCurve> curve =
      settings.useAppearanceCurve ? storedCurve(in_data, params[kParamAppearanceCurve])
                                  : std::nullopt;

  SimulatedFrame simulated;
  {
    FrameInputs inputs;
    prepareFrameInputs(inputs, frame, &layer);
    simulated = simulateFrame(inputs, &SimulationCache::shared(), keptOrNewSolver);
  }
  if (!simulated.solver) return PF_Err_OUT_OF_MEMORY;
  // The solver is kept for the next frame once this one is shaded and iterated.
  const SolverPool::GiveBack keepSolver{&simulated.solver};
  const ShadedFramePool::Lease shaded = ShadedFramePool::shared().take();
  shadeFrameInto(*shaded, settings, frame, *simulated.solver, curve ? &*curve : nullptr,
                 texturePtr);

  const PF_Rect area{0, 0, frame.outputWidth, frame.outputHeight};
  output->extent_hint = area;
  PF_EffectWorld* input = &params[kParamInputLayer]->u.ld;
  ShadeContext* context = &shaded->context;
  if ((output->world_flags & PF_WorldFlag_DEEP) != 0) {
    const auto& iterate16 =
        suites.get<PF_iterate16Suite2>(kPFIterate16Suite, kPFIterate16SuiteVersion2);
    return iterate16.iterate(in_data, 0, frame.outputHeight, input, &area, context, iteratePixel16,
                             output);
  }
  const auto& iterate8 = suites.get<PF_Iterate8Suite2>(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  return iterate8.iterate(in_data, 0, frame.outputHeight, input, &area, context, iteratePixel8,
                          output);
}

}  // namespace tarnu
