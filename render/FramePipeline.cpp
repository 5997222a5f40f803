#include "render/FramePipeline.h"

#include <algorithm>
#include <new>
#include <utility>

#include "render/EmitterSources.h"
#include "solver/ComputeDevice.h"

namespace tarnu {

void prepareFrameInputs(FrameInputs& inputs, const RenderSettings& settings,
                        const FrameValues& frame, int32_t outputWidth, int32_t outputHeight,
                        const LayerView* layer) {
  inputs.settings = settings;
  inputs.frame = frame;
  inputs.outputWidth = outputWidth;
  inputs.outputHeight = outputHeight;
  inputs.scales = EmissionScales{frame.flowAmount, frame.motionFactor};
  const EmitterMode mode = settings.emitterMode;
  inputs.layerSource = mode == EmitterMode::LayerAlpha || mode == EmitterMode::Direction;
  inputs.sourceMotion = mode == EmitterMode::LayerAlpha ? frame.motionFactor : 0.0f;
  inputs.multiColor = settings.paletteMode == PaletteMode::MultiColorSource;
  inputs.sourceImage.clear();
  if (mode == EmitterMode::LayerAlpha) {
    readLayerToGrid(layer, frame.gridWidth, frame.gridHeight, inputs.sourceImage);
  } else if (mode == EmitterMode::Direction) {
    fillEdgeBand(settings.direction, frame.sourceRadius, frame.gridWidth, frame.gridHeight,
                 inputs.sourceImage);
  }
  inputs.forcePlan = planForceField(settings, frame, outputWidth, outputHeight);
}

std::shared_ptr<PreparedInputs> buildPreparedInputs(const FrameInputs& inputs) {
  auto prepared = std::make_shared<PreparedInputs>();
  if (inputs.layerSource) {
    const FrameValues& frame = inputs.frame;
    analyseEmitterSource(prepared->source, frame.gridWidth, frame.gridHeight, inputs.sourceImage,
                         frame.flowAmount, inputs.sourceMotion, frame.sourceRadius,
                         inputs.multiColor);
    normalizeEmitterSource(prepared->source, frame.flowAmount, inputs.sourceMotion);
  }
  buildForceField(prepared->forceField, inputs.forcePlan);
  return prepared;
}

SimulationJob jobFor(const FrameInputs& inputs, const PreparedInputs& prepared) {
  return makeSimulationJob(inputs.settings, inputs.scales, prepared.source, prepared.forceField,
                           inputs.frame, inputs.outputWidth, inputs.outputHeight);
}

SimulationKey simulationKey(const FrameInputs& inputs, const char* backend) {
  Digester d;
  d.bytes(backend, std::char_traits<char>::length(backend));
  const FrameValues& frame = inputs.frame;
  d.value(frame.gridWidth).value(frame.gridHeight);

  // The emitter source: the analysis of the source image with its arguments.
  d.value(inputs.layerSource);
  if (inputs.layerSource) {
    d.value(frame.flowAmount).value(inputs.sourceMotion).value(frame.sourceRadius);
    d.value(inputs.multiColor).array(inputs.sourceImage);
  }

  const ForceFieldPlan& f = inputs.forcePlan;
  d.value(f.width).value(f.height);
  d.value(f.turbulence).value(f.turbulenceScale).value(f.turbulenceAmplitude);
  d.value(f.turbulenceOctaves).value(f.turbulenceSeed);
  d.value(f.wind).value(f.windX).value(f.windY);
  d.value(f.push).value(f.pushX).value(f.pushY).value(f.pushStrength).value(f.pushRadius);

  // The steps; the job's records are not read by planSteps.
  const PreparedInputs none;
  const StepPlan p = planSteps(jobFor(inputs, none));
  d.value(p.bloom).value(p.splatX).value(p.splatY).value(p.splatDye).value(p.splatRadius);
  d.value(p.layerPhaseRate).value(p.turbulencePhaseRate).value(p.dt);
  d.value(p.viscosity).value(p.diffusion).value(p.dissipation).value(p.vorticity);
  d.value(p.gravityX).value(p.gravityY);
  return d.finish();
}

namespace {

// A copy of the solver's state, or nothing when it cannot be had or kept.
SolverState saveState(ISolver& solver, const SimulationCache& cache) {
  SolverState state;
  const std::size_t size = solver.state_size();
  if (!cache.fits(size)) return state;
  state.data.reset(new (std::nothrow) float[size]);
  if (!state.data) return state;
  state.size = size;
  if (!solver.save_state(state.data.get())) return SolverState{};
  return state;
}

}  // namespace

std::shared_ptr<const PreparedInputs> simulateOn(ISolver& solver, const FrameInputs& inputs,
                                                 SimulationCache* cache) {
  const int32_t target = inputs.frame.stepsToRun;
  if (cache == nullptr || !cache->enabled() || solver.state_size() == 0 || target <= 0) {
    std::shared_ptr<const PreparedInputs> prepared = buildPreparedInputs(inputs);
    runSimulation(solver, jobFor(inputs, *prepared));
    return prepared;
  }

  const SimulationKey key = simulationKey(inputs, solver.backend_name());
  SimulationCache::Expectation waiting = cache->expect(key, target);
  const std::unique_lock chain = cache->lockChain(key);
  const SimulationCache::Found found = cache->findState(key, target);
  waiting.release();
  if (found.state && found.step == target) {
    solver.load_state(found.state->data.get());
    solver.sync_density();
    return nullptr;
  }

  std::shared_ptr<const PreparedInputs> prepared = cache->findInputs(key);
  if (!prepared) {
    std::shared_ptr<PreparedInputs> built = buildPreparedInputs(inputs);
    cache->putInputs(key, built);
    prepared = std::move(built);
  }
  const SimulationJob job = jobFor(inputs, *prepared);
  solver.set_layer_source(job.emitterSource);
  solver.set_force_field(job.forceField);
  const StepPlan plan = planSteps(job);

  int32_t step = 0;
  if (found.state && solver.load_state(found.state->data.get())) step = found.step;
  constexpr int32_t interval = SimulationCache::kCheckpointInterval;
  bool keptTarget = false;
  while (step < target) {
    const int32_t next = std::min(target, (step / interval + 1) * interval);
    runSteps(solver, plan, step, next);
    step = next;
    if (step % interval == 0 && !cache->markCheckpoint(key, step)) {
      if (SolverState state = saveState(solver, *cache); state.data) {
        keptTarget = cache->putState(key, step, true, std::move(state)) && step == target;
      }
    }
  }
  if (!keptTarget && !cache->hasState(key, target)) {
    if (SolverState state = saveState(solver, *cache); state.data) {
      keptTarget = cache->putState(key, target, false, std::move(state));
    }
  }
  // A render's last state is superseded by the one that continued it.
  if (keptTarget && found.state && !found.checkpoint) cache->dropState(key, found.step);
  solver.sync_density();
  return prepared;
}

SimulatedFrame simulateFrame(const FrameInputs& inputs, SimulationCache* cache,
                             SolverFactory makeSolver) {
  const int32_t gw = inputs.frame.gridWidth;
  const int32_t gh = inputs.frame.gridHeight;
  SimulatedFrame result;
  result.solver = makeSolver(inputs.settings.processing, gw, gh);
  if (!result.solver) return result;
  result.inputs = simulateOn(*result.solver, inputs, cache);
  if (result.solver->failed()) {
    std::unique_ptr<ISolver> cpu = makeSolver(Processing::Cpu, gw, gh);
    result.solver = std::move(cpu);
    if (result.solver) result.inputs = simulateOn(*result.solver, inputs, cache);
  }
  return result;
}

}  // namespace tarnu
