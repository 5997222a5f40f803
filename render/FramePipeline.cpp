#include "render/FramePipeline.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "render/EmitterSources.h"
#include "render/ForceField.h"
#include "render/SimulationRun.h"
#include "solver/CpuKernels.h"
#include "solver/FluidSolver.h"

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
SolverState saveState(ISolver& solver, SimulationCache& cache) {
  SolverState state;
  const std::size_t size = solver.state_size();
  if (!cache.fits(size)) return state;
  state.data = cache.stateBuffer(size);
  if (!state.data) return state;
  state.size = size;
  if (!solver.save_state(state.data.get())) return SolverState{};
  return state;
}

}  // namespace

std::shared_ptr<const PreparedInputs> simulateOn(ISolver& solver, const FrameInputs& inputs,
                                                 SimulationCache* cache, FrameWatch* watch) {
  const int32_t target = inputs.frame.stepsToRun;
  if (cache != nullptr && (!cache->enabled() || solver.state_size() == 0 || target <= 0)) {
    cache = nullptr;
  }

  // What the cache holds of this simulation, asked before the solver does anything.
  SimulationKey key{};
  SimulationCache::ChainLock chain;
  SimulationCache::Found found;
  std::shared_ptr<const PreparedInputs> prepared;
  bool waited = false;
  if (cache != nullptr) {
    key = simulationKey(inputs, solver.backend_name());
    SimulationCache::Expectation waiting = cache->expect(key, target);
    if (watch == nullptr) {
      chain = cache->lockChain(key);
    } else {
      chain = cache->lockChain(key, [&] {
        // The first call says the chain is busy: this render waits for another one.
        if (!waited) {
          waited = true;
          watch->waitBegins();
        }
        return watch->whileWaiting();
      });
      if (!chain.owns_lock()) throw FrameStopped{};
      if (waited && !watch->waitEnds()) throw FrameStopped{};
    }
    found = cache->findState(key, target);
    waiting.release();
    if (found.state && found.step == target) {
      solver.load_state(found.state->data.get());
      solver.sync_density();
      return nullptr;
    }
    prepared = cache->findInputs(key);
  }
  if (!prepared) {
    std::shared_ptr<PreparedInputs> built = buildPreparedInputs(inputs);
    if (cache != nullptr) cache->putInputs(key, built);
    prepared = std::move(built);
  }

  // Keeps a checkpoint every kCheckpointInterval steps and the last state; a render's last state
  // is then superseded by the one that continued it.
  bool keptTarget = false;
  const auto keep = [&](int32_t step) {
    if (cache == nullptr) return;
    if (step % SimulationCache::kCheckpointInterval == 0 && !cache->markCheckpoint(key, step)) {
      if (SolverState state = saveState(solver, *cache); state.data) {
        keptTarget = cache->putState(key, step, true, std::move(state)) && step == target;
      }
    }
    if (step != target) return;
    if (!keptTarget && !cache->hasState(key, target)) {
      if (SolverState state = saveState(solver, *cache); state.data) {
        keptTarget = cache->putState(key, target, false, std::move(state));
      }
    }
    if (keptTarget && found.state && !found.checkpoint) cache->dropState(key, found.step);
  };

  solver.set_layer_source(&prepared->source);
  solver.set_force_field(&prepared->forceField);
  int32_t first = 0;
  if (found.state && solver.load_state(found.state->data.get())) first = found.step;
  const int32_t every = cache != nullptr ? SimulationCache::kCheckpointInterval : target;
  runSteps(solver, inputs.frame.steps, first, target, every > 0 ? every : 1, keep, watch);
  solver.sync_density();
  if (cache != nullptr) cache->recycle(std::move(found.state));
  return prepared;
}

SimulatedFrame simulateFrame(const FrameInputs& inputs, SimulationCache* cache,
                             SolverFactory makeSolver, FrameWatch* watch) {
  const int32_t gw = inputs.frame.gridWidth;
  const int32_t gh = inputs.frame.gridHeight;
  // The Processing popup's solver, then once a CPU solver in place of one that failed; the
  // failed one goes only when the new one is in hand, and the second is not asked.
  const Processing attempts[] = {inputs.frame.processing, Processing::Cpu};
  SimulatedFrame result;
  for (const Processing mode : attempts) {
    if (result.solver && !result.solver->failed()) break;
    result.solver = makeSolver(mode, gw, gh);
    if (!result.solver) break;
    result.inputs = simulateOn(*result.solver, inputs, cache, watch);
  }
  return result;
}

SolverPool& SolverPool::shared() {
  static SolverPool pool;
  return pool;
}

std::unique_ptr<ISolver> SolverPool::take(int width, int height) {
  std::unique_ptr<ISolver> solver;
  {
    std::lock_guard lock(mutex_);
    if (free_.empty() || free_.back()->width() != width || free_.back()->height() != height)
      return nullptr;
    solver = std::move(free_.back());
    free_.pop_back();
  }
  // reset() leaves the curl grid as it was; a new solver's is zero, and its state (which the
  // simulation cache keeps) holds it.
  auto& cpu = static_cast<FluidSolver&>(*solver);
  cpu.reset();
  std::fill_n(cpu.curl(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
  return solver;
}

void SolverPool::give(std::unique_ptr<ISolver> solver) {
  const auto* cpu = dynamic_cast<const FluidSolver*>(solver.get());
  if (cpu == nullptr || cpu->kernel_path() != best_kernel_path() || solver->width() <= 0) return;
  // Nothing may point into the records of a frame that is gone before the solver's next use.
  solver->set_layer_source(nullptr);
  solver->set_force_field(nullptr);
  std::lock_guard lock(mutex_);
  // Solvers of another size are of a sequence that has ended.
  if (!free_.empty() &&
      (free_.back()->width() != solver->width() || free_.back()->height() != solver->height()))
    free_.clear();
  const std::size_t bytes = solver->state_size() * sizeof(float);
  if (free_.empty() || (free_.size() < kMaxKept && (free_.size() + 1) * bytes <= kMaxKeptBytes))
    free_.push_back(std::move(solver));
}

ShadedFramePool& ShadedFramePool::shared() {
  static ShadedFramePool pool;
  return pool;
}

ShadedFramePool::Lease ShadedFramePool::take() {
  std::unique_ptr<ShadedFrame> frame;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      frame = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!frame) frame = std::make_unique<ShadedFrame>();
  return Lease(frame.release(), GiveBack{this});
}

void ShadedFramePool::give(ShadedFrame* released) {
  std::unique_ptr<ShadedFrame> frame(released);
  if (!frame) return;
  // Nothing may point into a kept frame's solver or texture, which are gone before its next use.
  frame->bloom.red = frame->bloom.green = frame->bloom.blue = nullptr;
  frame->context.bloomField = nullptr;
  frame->context.texture = nullptr;
  std::lock_guard lock(mutex_);
  if (free_.size() < kMaxKept) free_.push_back(std::move(frame));
}

void shadeFrameInto(ShadedFrame& shaded, const RenderSettings& settings, const FrameValues& frame,
                    const ISolver& solver, const AppearanceCurve* curve, const LayerView* texture) {
  buildBloomField(shaded.bloom, solver.dye_grid(), frame.shade.bloomRadius,
                  frame.shade.edgeEnabled);
  fillShadeContext(shaded.context, settings, frame, &shaded.bloom, curve, texture);
}

std::unique_ptr<ShadedFrame> shadeFrame(const RenderSettings& settings, const FrameValues& frame,
                                        const ISolver& solver, const AppearanceCurve* curve,
                                        const LayerView* texture) {
  auto shaded = std::make_unique<ShadedFrame>();
  shadeFrameInto(*shaded, settings, frame, solver, curve, texture);
  return shaded;
}

}  // namespace tarnu
