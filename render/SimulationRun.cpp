#include "render/SimulationRun.h"

namespace tarnu {

void runSimulation(ISolver& solver, const SimulationJob& job) {
  const RenderSettings& settings = *job.settings;
  solver.set_layer_source(job.emitterSource);
  solver.set_force_field(job.forceField);

  // Unlike the source radius of the layer analysis, the point splat's radius has no floor.
  const float splatRadius = static_cast<float>(settings.emissionRadius) *
                            static_cast<float>(job.gridWidth) / static_cast<float>(job.outputWidth);
  const float turbulencePhaseRate = static_cast<float>(settings.turbulenceSpeed) * 0.000628318f;
  const float diffusion = settings.bleed > 0 ? static_cast<float>(settings.bleed) * 0.00005f : 0.0f;
  const float viscosity = static_cast<float>(settings.viscosity) * 0.0001f;
  const float dissipation = static_cast<float>(settings.dissipation) * 0.01f;
  const float vorticity = static_cast<float>(settings.vorticity) * 0.01f;
  const float gravityX = static_cast<float>(settings.gravityX);
  const float gravityY = static_cast<float>(settings.gravityY);

  const bool bloom = settings.emitterMode == 3;
  // The emitter cell, truncated towards zero; the solver limits the splat to the grid.
  int32_t splatX = 0;
  int32_t splatY = 0;
  if (bloom) {
    splatX = static_cast<int32_t>(static_cast<float>(settings.emitterPointX) /
                                  static_cast<float>(job.outputWidth) *
                                  static_cast<float>(job.gridWidth));
    splatY = static_cast<int32_t>(static_cast<float>(settings.emitterPointY) /
                                  static_cast<float>(job.outputHeight) *
                                  static_cast<float>(job.gridHeight));
  }
  const float flow = job.scales->flowAmount;

  for (int32_t i = 0; i < job.stepsToRun; ++i) {
    const float t = static_cast<float>(i);
    if (bloom) {
      solver.splat_density(splatX, splatY, flow, flow, flow, splatRadius);
    } else {
      solver.apply_layer(t * job.stepSeconds);
    }
    solver.apply_force_field(t * turbulencePhaseRate);
    solver.step(job.stepDt, viscosity, diffusion, dissipation, vorticity, gravityX, gravityY);
  }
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
