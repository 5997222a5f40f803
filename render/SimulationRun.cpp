/*
 * Advances a solver through a step plan. The chunked overload and the full run both go through the
 * plain loop, so they apply the same calls in the same order.
 */
#include "render/SimulationRun.h"

#include <algorithm>

namespace tarnu {

void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i) {
    // Both phases come from the absolute step index, so a run resumed at step 20 applies the same
    // emission and forces there as one started at 0.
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

void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last, int32_t every,
              const std::function<void(int32_t)>& keep, FrameWatch* watch) {
  // Chunks end on multiples of every, wherever first lies: steps 5 to 40 with every 16 call keep
  // at 16, 32 and 40.
  for (int32_t step = first; step < last;) {
    // In 64 bits: the next multiple may lie beyond the 32-bit range when last is near it.
    const auto next =
        static_cast<int32_t>(std::min<int64_t>(last, (int64_t{step} / every + 1) * every));
    if (watch == nullptr) {
      runSteps(solver, plan, step, next);
    } else {
      for (int32_t i = step; i < next; ++i) {
        // Asked before the step, so a stop never leaves step i half done.
        if (!watch->onStep(i, last)) throw FrameStopped{};
        runSteps(solver, plan, i, i + 1);
      }
    }
    step = next;
    keep(step);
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
