#pragma once

// One simulation run: drives a solver through the frame's steps by its step plan.

#include <cstdint>
#include <functional>

#include "model/FrameValues.h"
#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu {

// Steps first .. last - 1 of the plan: emission (a point splat in Bloom mode, the layer source
// otherwise), the force field at the turbulence phase, one solver step each. The source and
// force field must be attached already.
void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last);

// As runSteps, handing the solver back to keep(n) after step n - 1 whenever n is a multiple of
// every or n is last, so that the caller can keep the state it then holds. every must be positive.
void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last, int32_t every,
              const std::function<void(int32_t)>& keep);

// Attaches source and field (either may be empty; the solver ignores one that does not fit),
// runs steps 0 .. steps - 1, then one sync_density, also when no step ran. Checks nothing: the
// caller asks the solver's failed() afterwards. source and field must outlive the solver's use.
void runSimulation(ISolver& solver, const StepPlan& plan, const EmitterSource* source,
                   const ForceField* field, int32_t steps);

}  // namespace tarnu
