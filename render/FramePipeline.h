#pragma once

// One frame's simulation without host types: settings, frame values, output size and the
// input layer in; a solver holding the frame's dye out. The render driver, the tests, the
// benchmarks and any other host adapter go through here, so the order of analysis, force
// field, run, fallback and cache lives once.

#include <cstdint>
#include <memory>
#include <vector>

#include "model/Pixel.h"
#include "model/RenderSettings.h"
#include "render/SimulationCache.h"
#include "render/SimulationRun.h"
#include "shade/ForceField.h"
#include "solver/ISolver.h"

namespace tarnu {

// What a frame's simulation is made from, before anything expensive is built: the source image
// of the Layer Alpha and Direction modes, the arguments of its analysis and the force field's
// plan. Owns copies of everything, so it outlives the host's records.
struct FrameInputs {
  RenderSettings settings;
  FrameValues frame;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  EmissionScales scales;
  bool layerSource = false;  // Layer Alpha or Direction: the source image is analysed
  float sourceMotion = 0.0f;
  bool multiColor = false;
  std::vector<float> sourceImage;
  ForceFieldPlan forcePlan;
};

// Reads the layer onto the grid (Layer Alpha), or draws the edge band (Direction), and plans
// the force field. layer may be null outside Layer Alpha mode.
void prepareFrameInputs(FrameInputs& inputs, const RenderSettings& settings,
                        const FrameValues& frame, int32_t outputWidth, int32_t outputHeight,
                        const LayerView* layer);

// Analyses and normalises the emitter source and builds the force field.
std::shared_ptr<PreparedInputs> buildPreparedInputs(const FrameInputs& inputs);

// The job of a run over the prepared records; both must outlive it.
SimulationJob jobFor(const FrameInputs& inputs, const PreparedInputs& prepared);

// Names the simulation of a solver back-end: every value a step reads or that the attached
// source and force field are made from, except the step count.
SimulationKey simulationKey(const FrameInputs& inputs, const char* backend);

// Brings solver (empty, sized to the grid) to the frame's step count: from the newest kept state
// of the cache at or before it when cache is enabled, otherwise from step 0. Keeps a checkpoint
// every SimulationCache::kCheckpointInterval steps and the last state; a state is kept only
// when the solver saved it without failing. Ends with sync_density. Returns the records
// attached to the solver, which must outlive it (none when a kept state was taken whole).
std::shared_ptr<const PreparedInputs> simulateOn(ISolver& solver, const FrameInputs& inputs,
                                                 SimulationCache* cache);

// A simulated frame: the solver holding its dye, and the records the solver still points to.
struct SimulatedFrame {
  std::shared_ptr<const PreparedInputs> inputs;
  std::unique_ptr<ISolver> solver;  // declared last: destroyed first
};

// Makes a solver of width x height cells for a Processing popup value; create_solver in the
// module. The caller decides how the CUDA side is built by what it passes.
using SolverFactory = std::unique_ptr<ISolver> (*)(Processing mode, int width, int height);

// A solver from makeSolver for the Processing popup, simulateOn, and simulateOn again on a CPU
// solver (Processing::Cpu) when the first one failed. The solver is null when none could be
// obtained.
SimulatedFrame simulateFrame(const FrameInputs& inputs, SimulationCache* cache,
                             SolverFactory makeSolver);

}  // namespace tarnu
