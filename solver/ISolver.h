#pragma once

#include <cstddef>
#include <cstdint>

#include "model/DyeGrid.h"

namespace tarnu {

struct EmitterSource;
struct ForceField;

// A 2-D stable-fluids grid of W x H cells carrying three dye channels. Cell (x, y) lives at
// x + W*y, row 0 is the top row of the frame, and the outer ring of cells is the wall.
// The virtual operations stand in a fixed slot order shared by the CPU and CUDA solvers.
class ISolver {
 public:
  virtual ~ISolver() = default;

  virtual void resize(int width, int height) = 0;
  virtual void reset() = 0;
  virtual void step(float dt, float viscosity, float diffusion, float dissipation, float vorticity,
                    float gravity_x, float gravity_y) = 0;
  virtual void splat_density(int x, int y, float red, float green, float blue, float radius) = 0;
  virtual void splat_velocity(int x, int y, float vx, float vy, float radius) = 0;
  virtual void splat_line(float x0, float y0, float x1, float y1, float radius, float red,
                          float green, float blue, float vx, float vy) = 0;
  virtual void set_layer_source(const EmitterSource* source) = 0;
  virtual void apply_layer(float phase) = 0;
  virtual void set_force_field(const ForceField* field) = 0;
  virtual void apply_force_field(float phase) = 0;
  virtual void sync_density() = 0;
  virtual void density_at(float x, float y, float& red, float& green, float& blue) const = 0;
  virtual const float* density_channel(int channel) const = 0;
  virtual bool failed() const { return false; }
  virtual const char* backend_name() const = 0;

  // The simulation state: every value a later step reads, state_size() floats. A state saved
  // after step s and loaded into a solver of the same back-end and size, with the same source
  // and force field attached, continues exactly as the saving solver would: the cache of
  // simulation states rests on it. save_state returns false, writing nothing useful, when the
  // solver has failed or fails on the way; load_state returns false when the state could not
  // be taken, and the solver has then failed (or is empty). A solver whose state_size is 0
  // is never cached.
  virtual std::size_t state_size() const { return 0; }
  virtual bool save_state(float* /*out*/) { return false; }
  virtual bool load_state(const float* /*in*/) { return false; }

  // Grid size, read by the bloom field after a run; not part of the virtual interface.
  int width() const { return W; }
  int height() const { return H; }
  // The dye for the shading once the run has finished (sync_density called): valid until the
  // solver next steps, resizes or is destroyed.
  DyeGrid dye_grid() const {
    return {W, H, density_channel(0), density_channel(1), density_channel(2)};
  }

 protected:
  ISolver() = default;
  ISolver(const ISolver&) = delete;
  ISolver& operator=(const ISolver&) = delete;

  int32_t W = 0;
  int32_t H = 0;
  int32_t N = 0;
};

}  // namespace tarnu
