#include "render/FramePipeline.h"

#include <algorithm>
#include <new>
#include <utility>

#include "render/EmitterSources.h"
#include "render/ForceField.h"
#include "render/SimulationRun.h"

namespace tarnu {

void prepareFrameInputs(FrameInputs& inputs, const FrameValues& frame, const LayerView* layer) {
  inputs.frame = frame;
  inputs.sourceImage.clear();
  const EmitterPlan& emitter = frame.emitter;
  if (emitter.image == EmitterPlan::Image::Layer) {
    readLayerToGrid(layer, frame.gridWidth, frame.gridHeight, inputs.sourceImage);
  } else if (emitter.image == EmitterPlan::Image::EdgeBand) {
    fillEdgeBand(emitter.edge, emitter.radius, frame.gridWidth, frame.gridHeight,
                 inputs.sourceImage);
  }
}

std::shared_ptr<PreparedInputs> buildPreparedInputs(const FrameInputs& inputs) {
  auto prepared = std::make_shared<PreparedInputs>();
  const FrameValues& frame = inputs.frame;
  const EmitterPlan& emitter = frame.emitter;
  if (emitter.image != EmitterPlan::Image::None) {
    analyseEmitterSource(prepared->source, frame.gridWidth, frame.gridHeight, inputs.sourceImage,
                         emitter.flow, emitter.motion, emitter.radius, emitter.multiColor);
    normalizeEmitterSource(prepared->source, emitter.flow, emitter.motion);
  }
  buildForceField(prepared->forceField, frame.forces);
  return prepared;
}

SimulationKey simulationKey(const FrameInputs& inputs, const char* backend) {
  Digester d;
  d.bytes(backend, std::char_traits<char>::length(backend));
  const FrameValues& frame = inputs.frame;
  d.value(frame.gridWidth).value(frame.gridHeight);

  // The emitter source: the analysis of the source image with its arguments.
  const EmitterPlan& e = frame.emitter;
  const bool analysed = e.image != EmitterPlan::Image::None;
  d.value(analysed);
  if (analysed) {
    d.value(e.flow).value(e.motion).value(e.radius);
    d.value(e.multiColor).array(inputs.sourceImage);
  }

  const ForceFieldPlan& f = frame.forces;
  d.value(f.width).value(f.height);
  d.value(f.turbulence).value(f.turbulenceScale).value(f.turbulenceAmplitude);
  d.value(f.turbulenceOctaves).value(f.turbulenceSeed);
  d.value(f.wind).value(f.windX).value(f.windY);
  d.value(f.push).value(f.pushX).value(f.pushY).value(f.pushStrength).value(f.pushRadius);

  const StepPlan& p = frame.steps;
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
  const StepPlan& plan = inputs.frame.steps;
  const int32_t target = inputs.frame.stepsToRun;
  if (cache == nullptr || !cache->enabled() || solver.state_size() == 0 || target <= 0) {
    std::shared_ptr<const PreparedInputs> prepared = buildPreparedInputs(inputs);
    runSimulation(solver, plan, &prepared->source, &prepared->forceField, target);
    return prepared;
  }

  const SimulationKey key = simulationKey(inputs, solver.backend_name());
  const std::unique_lock chain = cache->lockChain(key);
  const SimulationCache::Found found = cache->findState(key, target);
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
  solver.set_layer_source(&prepared->source);
  solver.set_force_field(&prepared->forceField);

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
        cache->putState(key, step, true, std::move(state));
        keptTarget = step == target;
      }
    }
  }
  if (!keptTarget && !cache->hasState(key, target)) {
    if (SolverState state = saveState(solver, *cache); state.data) {
      cache->putState(key, target, false, std::move(state));
      keptTarget = true;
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
  result.solver = makeSolver(inputs.frame.processing, gw, gh);
  if (!result.solver) return result;
  result.inputs = simulateOn(*result.solver, inputs, cache);
  if (result.solver->failed()) {
    std::unique_ptr<ISolver> cpu = makeSolver(Processing::Cpu, gw, gh);
    result.solver = std::move(cpu);
    if (result.solver) result.inputs = simulateOn(*result.solver, inputs, cache);
  }
  return result;
}

std::unique_ptr<ShadedFrame> shadeFrame(const RenderSettings& settings, const FrameValues& frame,
                                        const ISolver& solver, const AppearanceCurve* curve,
                                        const LayerView* texture) {
  auto shaded = std::make_unique<ShadedFrame>();
  buildBloomField(shaded->bloom, solver, frame.shade.bloomRadius, frame.shade.edgeEnabled);
  fillShadeContext(shaded->context, settings, frame, &shaded->bloom, curve, texture);
  return shaded;
}

}  // namespace tarnu
