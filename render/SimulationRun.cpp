#include "render/SimulationRun.h"

namespace tarnu {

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

void runSimulation(ISolver& solver, const StepPlan& plan, const EmitterSource* source,
                   const ForceField* field, int32_t steps) {
  solver.set_layer_source(source);
  solver.set_force_field(field);
  runSteps(solver, plan, 0, steps);
  solver.sync_density();
}

}  // namespace tarnu
