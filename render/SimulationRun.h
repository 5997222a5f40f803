#pragma once

// One simulation run: drives a solver from an empty grid through the frame's steps.

#include <cstdint>

#include "model/RenderSettings.h"
#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu {

struct EmissionScales {
  float flowAmount = 0.0f;
  float motionFactor = 0.0f;
};

// Everything a run needs besides the solver. The job owns nothing; every record it points to
// belongs to the render call and must stay unchanged until the call ends.
struct SimulationJob {
  const RenderSettings* settings = nullptr;
  const EmissionScales* scales = nullptr;
  const EmitterSource* emitterSource = nullptr;  // empty in Bloom mode
  const ForceField* forceField = nullptr;
  int32_t gridWidth = 0;
  int32_t gridHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t stepsToRun = 0;
  float stepSeconds = 0.0f;
  float stepDt = 0.0f;
};

// The job of a render call: the records it points to, the frame's grid size, step count and
// step lengths, and the output size.
SimulationJob makeSimulationJob(const RenderSettings& settings, const EmissionScales& scales,
                                const EmitterSource& source, const ForceField& field,
                                const FrameValues& frame, int32_t outputWidth,
                                int32_t outputHeight);

// Everything a step of the run reads besides the attached source and force field, worked out
// once from the job. Step i depends on these values and i alone, so they also name the run
// (the simulation cache digests them).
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

StepPlan planSteps(const SimulationJob& job);

// Steps first .. last - 1 of the plan: emission, forces, one solver step each. The source and
// force field must be attached already.
void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last);

// Attaches the job's source and force field, then per step: emission (a point splat in Bloom
// mode, the layer source otherwise), the force field at the turbulence phase, one solver step;
// finally one sync_density, also when no step ran. settings and scales must not be null.
// Checks nothing: the caller asks the solver's failed() afterwards.
void runSimulation(ISolver& solver, const SimulationJob& job);

}  // namespace tarnu
