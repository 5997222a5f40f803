#pragma once

// One frame without host types: frame values and the input layer in, a solver holding the
// frame's dye out, and then the shading over it. The render driver, the tests, the benchmarks
// and any other host adapter go through here, so the order of analysis, force field, run,
// fallback, cache, bloom and shading context lives once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "curve/AppearanceCurve.h"
#include "model/FrameValues.h"
#include "model/Pixel.h"
#include "model/RenderSettings.h"
#include "render/SimulationCache.h"
#include "render/SimulationRun.h"
#include "shade/BloomField.h"
#include "shade/InkShading.h"
#include "solver/ISolver.h"

namespace tarnu {

// What a frame's simulation is made from, before anything expensive is built: the frame's values
// and the source image of the Layer Alpha and Direction modes. Owns copies of everything, so it
// outlives the host's records.
struct FrameInputs {
  FrameValues frame;
  std::vector<float> sourceImage;
};

// Reads the layer onto the grid (Layer Alpha), or draws the edge band (Direction). layer may be
// null outside Layer Alpha mode.
void prepareFrameInputs(FrameInputs& inputs, const FrameValues& frame, const LayerView* layer);

// Analyses and normalises the emitter source and builds the force field.
std::shared_ptr<PreparedInputs> buildPreparedInputs(const FrameInputs& inputs);

// Names the simulation of a solver back-end: every value a step reads or that the attached
// source and force field are made from, except the step count.
SimulationKey simulationKey(const FrameInputs& inputs, const char* backend);

// Brings solver (empty, sized to the grid) to the frame's step count: from the newest kept state
// of the cache at or before it when cache is enabled, otherwise from step 0. Keeps a checkpoint
// every SimulationCache::kCheckpointInterval steps and the last state; a state is kept only
// when the solver saved it without failing. Ends with sync_density. Returns the records
// attached to the solver, which must outlive it (none when a kept state was taken whole).
// watch, when given, hears of every step and of a wait for another render of the same
// simulation, and stops the run by throwing FrameStopped.
std::shared_ptr<const PreparedInputs> simulateOn(ISolver& solver, const FrameInputs& inputs,
                                                 SimulationCache* cache,
                                                 FrameWatch* watch = nullptr);

// A simulated frame: the solver holding its dye, and the records the solver still points to.
struct SimulatedFrame {
  std::shared_ptr<const PreparedInputs> inputs;
  std::unique_ptr<ISolver> solver;  // declared last: destroyed first
};

// Makes a solver of width x height cells for a Processing popup value; create_solver in the
// module. The caller decides how the CUDA side is built by what it passes.
using SolverFactory = std::unique_ptr<ISolver> (*)(Processing mode, int width, int height);

// CPU solvers kept between renders. A new solver lays out its bands and allocates, zeroes and
// faults in its grids; a host whose allocator gives large blocks back to the system (melt) pays
// for all of it on every frame. A kept solver is only zeroed again: it then holds what a new one
// of its size holds, and its scheduler keeps what it learnt of the threads' speeds, which moves
// work between threads but never changes a bit. Holds no more solvers than were in use at once,
// at most kMaxKept and kMaxKeptBytes of grids (always one: the largest grid's solver is smaller),
// and only of the size last given back.
class SolverPool {
 public:
  static constexpr std::size_t kMaxKept = 8;
  static constexpr std::size_t kMaxKeptBytes = std::size_t{256} << 20;
  static SolverPool& shared();

  // A kept CPU solver of this size, zeroed, with no source or force field; null when none is.
  std::unique_ptr<ISolver> take(int width, int height);
  // Keeps a CPU solver on the instruction set a new one would take; lets any other go.
  void give(std::unique_ptr<ISolver> solver);

  // Gives a solver back to the shared pool when it goes out of scope.
  struct GiveBack {
    std::unique_ptr<ISolver>* solver;
    ~GiveBack() {
      if (*solver) SolverPool::shared().give(std::move(*solver));
    }
  };

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ISolver>> free_;
};

// A solver from makeSolver for the Processing popup, simulateOn, and simulateOn again on a CPU
// solver (Processing::Cpu) when the first one failed. The solver is null when none could be
// obtained.
SimulatedFrame simulateFrame(const FrameInputs& inputs, SimulationCache* cache,
                             SolverFactory makeSolver, FrameWatch* watch = nullptr);

// A simulated frame ready for the pixel functions: the bloom field over the solver's dye and the
// shading context that reads it. Neither moves, as the context points to the field.
struct ShadedFrame {
  ShadedFrame() = default;
  ShadedFrame(const ShadedFrame&) = delete;
  ShadedFrame& operator=(const ShadedFrame&) = delete;
  BloomField bloom;
  ShadeContext context;
};

// Shaded frames kept between renders: a frame's bloom grids, tables and strips keep their
// buffers, so a sequence of same-sized frames rewrites them in place instead of allocating,
// zeroing and faulting in megabytes per frame. Holds no more frames than were in use at once,
// and at most kMaxKept.
class ShadedFramePool {
 public:
  static constexpr std::size_t kMaxKept = 16;
  static ShadedFramePool& shared();

  // Gives a frame back to its pool when the lease ends.
  struct GiveBack {
    ShadedFramePool* pool;
    void operator()(ShadedFrame* frame) const { pool->give(frame); }
  };
  using Lease = std::unique_ptr<ShadedFrame, GiveBack>;

  // A kept frame, or a new one when none is free.
  Lease take();

 private:
  void give(ShadedFrame* frame);

  std::mutex mutex_;
  std::vector<std::unique_ptr<ShadedFrame>> free_;
};

// Fills shaded, which may hold an earlier frame, as shadeFrame does.
void shadeFrameInto(ShadedFrame& shaded, const RenderSettings& settings, const FrameValues& frame,
                    const ISolver& solver, const AppearanceCurve* curve, const LayerView* texture);

// The bloom field of the solver's dye, then the shading context. With Use Appearance Curve on,
// the table comes from curve, or from the default curve when it is null; texture may be null.
// The solver, the curve and the texture must outlive the result's use.
std::unique_ptr<ShadedFrame> shadeFrame(const RenderSettings& settings, const FrameValues& frame,
                                        const ISolver& solver, const AppearanceCurve* curve,
                                        const LayerView* texture);

}  // namespace tarnu
