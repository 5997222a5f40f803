#include "render/SimulationRun.h"

namespace tarnu {

StepPlan planSteps(const SimulationJob& job) {
  const RenderSettings& settings = *job.settings;
  StepPlan plan;
  plan.turbulencePhaseRate = static_cast<float>(settings.turbulenceSpeed) * 0.000628318f;
  plan.diffusion = settings.bleed > 0 ? static_cast<float>(settings.bleed) * 0.00005f : 0.0f;
  plan.viscosity = static_cast<float>(settings.viscosity) * 0.0001f;
  plan.dissipation = static_cast<float>(settings.dissipation) * 0.01f;
  plan.vorticity = static_cast<float>(settings.vorticity) * 0.01f;
  plan.gravityX = static_cast<float>(settings.gravityX);
  plan.gravityY = static_cast<float>(settings.gravityY);
  plan.dt = job.stepDt;
  plan.layerPhaseRate = job.stepSeconds;

  plan.bloom = settings.emitterMode == EmitterMode::Bloom;
  // The emitter cell, truncated towards zero; the solver limits the splat to the grid.
  if (plan.bloom) {
    plan.splatX = static_cast<int32_t>(static_cast<float>(settings.emitterPointX) /
                                       static_cast<float>(job.outputWidth) *
                                       static_cast<float>(job.gridWidth));
    plan.splatY = static_cast<int32_t>(static_cast<float>(settings.emitterPointY) /
                                       static_cast<float>(job.outputHeight) *
                                       static_cast<float>(job.gridHeight));
    plan.splatDye = job.scales->flowAmount;
    // Unlike the source radius of the layer analysis, the point splat's radius has no floor.
    plan.splatRadius = static_cast<float>(settings.emissionRadius) *
                       static_cast<float>(job.gridWidth) / static_cast<float>(job.outputWidth);
  }
  return plan;
}

void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i) {
    const float t = static_cast<float>(i);
    if (plan.bloom) {
      solver.splat_density(plan.splatX, plan.splatY, plan.splatDye, plan.splatDye, plan.splatDye,
                           plan.splatRadius);
    } else {
      solver.apply_layer(t * plan.layerPhaseRate);
    }
    solver.apply_force_field(t * plan.turbulencePhaseRate);
    solver.step(plan.dt, plan.viscosity, plan.diffusion, plan.dissipation, plan.vorticity,
                plan.gravityX, plan.gravityY);
  }
}

void runSimulation(ISolver& solver, const SimulationJob& job) {
  solver.set_layer_source(job.emitterSource);
  solver.set_force_field(job.forceField);
  runSteps(solver, planSteps(job), 0, job.stepsToRun);
  solver.sync_density();
}

SimulationJob makeSimulationJob(const RenderSettings& settings, const EmissionScales& scales,
                                const EmitterSource& source, const ForceField& field,
                                const FrameValues& frame, int32_t outputWidth,
                                int32_t outputHeight) {
  SimulationJob job;
  job.settings = &settings;
  job.scales = &scales;
  job.emitterSource = &source;
  job.forceField = &field;
  job.gridWidth = frame.gridWidth;
  job.gridHeight = frame.gridHeight;
  job.outputWidth = outputWidth;
  job.outputHeight = outputHeight;
  job.stepsToRun = frame.stepsToRun;
  job.stepSeconds = frame.stepSeconds;
  job.stepDt = frame.stepDt;
  return job;
}

}  // namespace tarnu
