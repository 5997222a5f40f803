#pragma once

// One simulation run: drives a solver through the frame's steps by its step plan.

#include <cstdint>
#include <functional>

#include "model/FrameValues.h"
#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu {

// What a render's host learns of a simulation as it goes, and how it stops one. The pipeline
// calls it on the render's own thread only.
class FrameWatch {
 public:
  virtual ~FrameWatch() = default;
  // Asked before each step with the steps done of the simulation's total: whether to go on.
  virtual bool onStep(int32_t done, int32_t total) = 0;
  // Around a wait for another render (of the same simulation), during which this render does no
  // work: waitBegins, then whileWaiting every few milliseconds until the wait is over or it
  // answers false, then waitEnds, whose false stops the render too.
  virtual void waitBegins() {}
  virtual bool whileWaiting() = 0;
  virtual bool waitEnds() { return true; }
};

// Thrown through the pipeline when its watch says stop. What it leaves behind is whole: the
// simulation cache keeps only states of finished steps.
struct FrameStopped {};

// Steps first .. last - 1 of the plan: emission (a point splat in Bloom mode, the layer source
// otherwise), the force field at the turbulence phase, one solver step each. The source and
// force field must be attached already.
void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last);

// As runSteps, handing the solver back to keep(n) after step n - 1 whenever n is a multiple of
// every or n is last, so that the caller can keep the state it then holds. every must be positive.
// With a watch, asks it before each step (steps done of last) and throws FrameStopped when it
// says stop.
void runSteps(ISolver& solver, const StepPlan& plan, int32_t first, int32_t last, int32_t every,
              const std::function<void(int32_t)>& keep, FrameWatch* watch = nullptr);

// Attaches source and field (either may be empty; the solver ignores one that does not fit),
// runs steps 0 .. steps - 1, then one sync_density, also when no step ran. Checks nothing: the
// caller asks the solver's failed() afterwards. source and field must outlive the solver's use.
void runSimulation(ISolver& solver, const StepPlan& plan, const EmitterSource* source,
                   const ForceField* field, int32_t steps);

}  // namespace tarnu
