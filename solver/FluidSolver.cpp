#include "solver/FluidSolver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "model/FloatMath.h"
#include "solver/AttachRules.h"
#include "solver/GridRules.h"
#include "solver/HostRules.h"
#include "solver/SolverInputs.h"

namespace tarnu {

FluidSolver::FluidSolver() : kernel_(best_kernel_path()), scheduler_(kernel_) {}

FluidSolver::~FluidSolver() = default;

void FluidSolver::resize(int width, int height) {
  if (width <= 0 || height <= 0 || (width == W && height == H)) return;
  // N is a 32-bit cell count; a larger grid could never be allocated eleven times over anyway.
  const int64_t cells = static_cast<int64_t>(width) * height;
  if (cells > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  const auto n = static_cast<std::size_t>(cells);
  // Everything that may throw happens before the first member changes size, except the growing
  // arrays, each of which still holds at least the old N cells if a later one fails.
  StepScheduler::Layout bands = StepScheduler::lay_out(width, height, kernel_);
  for (std::vector<float>* a : state_arrays()) a->resize(n, 0.0f);
  W = width;
  H = height;
  N = static_cast<int32_t>(cells);
  source_ = nullptr;
  field_ = nullptr;
  scheduler_.adopt(std::move(bands));
}

void FluidSolver::reset() {
  for (std::vector<float>* a : {&u_, &v_, &u_prev_, &v_prev_, &dye_r_, &dye_g_, &dye_b_,
                                &dye_r_prev_, &dye_g_prev_, &dye_b_prev_}) {
    std::fill(a->begin(), a->end(), 0.0f);
  }
}

void FluidSolver::step(float dt, float viscosity, float diffusion, float dissipation,
                       float vorticity, float gravity_x, float gravity_y) {
  if (N == 0) return;
  scheduler_.run([&](Crew& c) {
    diffuse_velocity(c, dt, viscosity, gravity_x, gravity_y);
    advect_velocity(c, dt);
    project(c, u_.data(), v_.data(), u_prev_.data(), v_prev_.data());
    if (vorticity > grid::kVorticityThreshold) {
      c.each_block([&](const Block& b) { curl(b); });
    }
    diffuse_dye(c, dt, diffusion, vorticity);
    advect_dye(c, dt, dissipation);
  });
}

// Buoyancy, then u_prev, v_prev = the velocity after implicit viscous diffusion, made
// divergence-free.
void FluidSolver::diffuse_velocity(Crew& c, float dt, float viscosity, float gravity_x,
                                   float gravity_y) {
  float* const out[2] = {u_prev_.data(), v_prev_.data()};
  float* const in[2] = {u_.data(), v_.data()};
  const int bounds[2] = {grid::kBoundVelocityX, grid::kBoundVelocityY};
  // A NaN gravity counts as non-zero.
  const bool buoyant = gravity_x != 0.0f || gravity_y != 0.0f;
  diffuse(c, 2, bounds, out, in, dt, viscosity, grid::kViscosityThreshold, [&](const Block& b) {
    if (buoyant) add_buoyancy(b, dt, gravity_x, gravity_y);
  });
  if (viscosity > grid::kViscosityThreshold) project(c, out[0], out[1], in[0], in[1]);
}

// u, v = u_prev, v_prev carried along themselves, in one pass.
void FluidSolver::advect_velocity(Crew& c, float dt) {
  float* const out[2] = {u_.data(), v_.data()};
  float* const in[2] = {u_prev_.data(), v_prev_.data()};
  const int bounds[2] = {grid::kBoundVelocityX, grid::kBoundVelocityY};
  c.each_block([&](const Block& b) { advect(b, 2, bounds, out, in, in[0], in[1], dt); });
}

// The vorticity push on the curl of the phase before, then dye_prev = the dye after implicit
// diffusion; the push rides along in the first phase of the diffusion.
void FluidSolver::diffuse_dye(Crew& c, float dt, float diffusion, float vorticity) {
  float* const out[3] = {dye_r_prev_.data(), dye_g_prev_.data(), dye_b_prev_.data()};
  float* const in[3] = {dye_r_.data(), dye_g_.data(), dye_b_.data()};
  const int bounds[3] = {grid::kBoundScalar, grid::kBoundScalar, grid::kBoundScalar};
  const bool confine = vorticity > grid::kVorticityThreshold;
  diffuse(c, 3, bounds, out, in, dt, diffusion, grid::kDiffusionThreshold, [&](const Block& b) {
    if (confine) push_vortices(b, vorticity);
  });
}

// dye = dye_prev carried along (u, v), the three channels in one pass, then faded.
void FluidSolver::advect_dye(Crew& c, float dt, float dissipation) {
  float* const out[3] = {dye_r_.data(), dye_g_.data(), dye_b_.data()};
  float* const in[3] = {dye_r_prev_.data(), dye_g_prev_.data(), dye_b_prev_.data()};
  const int bounds[3] = {grid::kBoundScalar, grid::kBoundScalar, grid::kBoundScalar};
  const float factor = grid::fade_factor(dt, dissipation);
  c.each_block([&](const Block& b) {
    advect(b, 3, bounds, out, in, u_.data(), v_.data(), dt);
    fade(b, factor);
  });
}

// x = the implicit diffusion of x0 by `rate` when it is above the threshold, else a copy of x0.
// before(block) runs on each block first, in the same phase.
template <class Before>
void FluidSolver::diffuse(Crew& c, int fields, const int* b, float* const* x, float* const* x0,
                          float dt, float rate, float threshold, Before&& before) {
  const float* in[StepScheduler::kMaxFields];
  for (int f = 0; f < fields; ++f) in[f] = x0[f];
  if (!(rate > threshold)) {
    c.each_block([&](const Block& blk) {
      before(blk);
      const std::size_t begin = static_cast<std::size_t>(blk.row_begin) * W;
      const std::size_t count = static_cast<std::size_t>(blk.row_end - blk.row_begin) * W;
      for (int f = 0; f < fields; ++f)
        std::memcpy(x[f] + begin, in[f] + begin, count * sizeof(float));
    });
    return;
  }
  const float a = grid::diffusion_coefficient(W, H, dt, rate);
  scheduler_.relax(c, fields, b, x, in, a, grid::diffusion_centre(a), grid::kCpuDiffusionSweeps,
                   before);
}

void FluidSolver::add_buoyancy(float dt, float gravity_x, float gravity_y) {
  if (N == 0) return;
  scheduler_.run([&](Crew& c) {
    c.each_block([&](const Block& b) { add_buoyancy(b, dt, gravity_x, gravity_y); });
  });
}

// (u, v) += (r + g + b) * 0.333 * gravity * dt.
void FluidSolver::add_buoyancy(const Block& blk, float dt, float gravity_x, float gravity_y) {
  float* u = u_.data();
  float* v = v_.data();
  const float* r = dye_r_.data();
  const float* g = dye_g_.data();
  const float* b = dye_b_.data();
  const int32_t end = blk.row_end * W;
  for (int32_t k = blk.row_begin * W; k < end; ++k) {
    const float m = grid::buoyancy_mass(r[k], g[k], b[k]);
    u[k] += m * gravity_x * dt;
    v[k] += m * gravity_y * dt;
  }
}

void FluidSolver::fade(float factor) {
  if (N == 0) return;
  scheduler_.run([&](Crew& c) { c.each_block([&](const Block& b) { fade(b, factor); }); });
}

// dye *= factor.
void FluidSolver::fade(const Block& b, float factor) {
  const int32_t end = b.row_end * W;
  for (std::vector<float>* a : {&dye_r_, &dye_g_, &dye_b_}) {
    float* d = a->data();
    for (int32_t k = b.row_begin * W; k < end; ++k) d[k] *= factor;
  }
}

void FluidSolver::set_bnd(int b, float* x) const {
  if (N == 0) return;
  bound_grid(b, x, W, H);
}

// The boundary rule on a block: the side cells of its rows, and the ring row and corners it
// holds. The cells get the values set_bnd gives them.
void FluidSolver::bound_rows(const Block& blk, int b, float* x) const {
  if (blk.whole) {
    set_bnd(b, x);
    return;
  }
  const int w = W;
  const auto at = [x, w](int i, int j) -> float& {
    return x[i + static_cast<std::ptrdiff_t>(j) * w];
  };
  const float sr = grid::bound_sign_rows(b);
  const float sc = grid::bound_sign_columns(b);
  for (int j = blk.first(1); j < blk.last(H - 1); ++j) grid::bound_ring_row(at, sc, j, w);
  if (blk.row_begin == 0) {
    grid::bound_outer_row([&](int i) -> float& { return at(i, 0); },
                          [&](int i) { return at(i, 1); }, w, sr);
  }
  if (blk.row_end == H) {
    grid::bound_outer_row([&](int i) -> float& { return at(i, H - 1); },
                          [&](int i) { return at(i, H - 2); }, w, sr);
  }
}

void FluidSolver::lin_solve(int b, float* x, const float* x0, float a, float c, int sweeps) {
  if (N == 0) return;
  scheduler_.run([&](Crew& crew) {
    scheduler_.relax(crew, 1, &b, &x, &x0, a, c, sweeps, [](const Block&) {});
  });
}

void FluidSolver::project(float* u, float* v, float* p, float* div) {
  if (N == 0) return;
  scheduler_.run([&](Crew& c) { project(c, u, v, p, div); });
}

// Makes (u, v) divergence-free: the pressure p solves the Poisson equation of the divergence,
// then its gradient is subtracted. p and div are scratch.
void FluidSolver::project(Crew& c, float* u, float* v, float* p, float* div) {
  const int w = W;
  const int h = H;
  const float* const source = div;
  scheduler_.relax(c, 1, &grid::kBoundScalar, &p, &source, 1.0f, 4.0f, grid::kCpuPressureSweeps,
                   [&](const Block& b) {
                     const int begin = b.first(1);
                     const int end = b.last(h - 1);
                     if (begin < end) divergence_rows(kernel_, div, p, u, v, w, h, begin, end);
                     bound_rows(b, grid::kBoundScalar, div);
                     bound_rows(b, grid::kBoundScalar, p);
                   });
  c.each_block([&](const Block& b) {
    const int begin = b.first(1);
    const int end = b.last(h - 1);
    if (begin < end) gradient_rows(kernel_, u, v, p, w, h, begin, end);
    bound_rows(b, grid::kBoundVelocityX, u);
    bound_rows(b, grid::kBoundVelocityY, v);
  });
}

void FluidSolver::advect(int b, float* d, const float* d0, const float* uu, const float* vv,
                         float dt) {
  if (N == 0) return;
  float* const out[1] = {d};
  float* const in[1] = {const_cast<float*>(d0)};
  scheduler_.run([&](Crew& c) {
    c.each_block([&](const Block& blk) { advect(blk, 1, &b, out, in, uu, vv, dt); });
  });
}

void FluidSolver::advect(const Block& blk, int fields, const int* b, float* const* d,
                         float* const* d0, const float* uu, const float* vv, float dt) {
  const float sx = static_cast<float>(W - 2) * dt;
  const float sy = static_cast<float>(H - 2) * dt;
  const int begin = blk.first(1);
  const int end = blk.last(H - 1);
  const float* in[StepScheduler::kMaxFields];
  for (int f = 0; f < fields; ++f) in[f] = d0[f];
  if (begin < end) advect_rows(kernel_, fields, d, in, uu, vv, W, H, sx, sy, begin, end);
  for (int f = 0; f < fields; ++f) bound_rows(blk, b[f], d[f]);
}

void FluidSolver::vort_confine(float eps) {
  if (N == 0 || !(eps > grid::kVorticityThreshold)) return;
  scheduler_.run([&](Crew& c) {
    c.each_block([&](const Block& b) { curl(b); });
    c.each_block([&](const Block& b) { push_vortices(b, eps); });
  });
}

void FluidSolver::curl(const Block& b) {
  const int begin = b.first(1);
  const int end = b.last(H - 1);
  if (begin < end) curl_rows(kernel_, curl_.data(), u_.data(), v_.data(), W, begin, end);
}

void FluidSolver::push_vortices(const Block& b, float eps) {
  const int begin = b.first(2);
  const int end = b.last(H - 2);
  if (begin < end) confine_rows(kernel_, u_.data(), v_.data(), curl_.data(), W, begin, end, eps);
}

namespace {

// Visits every cell within radius of (x, y), rows then columns in increasing order, with its
// cone weight 1 - distance / radius. R = ceil(radius); the walk is limited to the grid, which
// visits the same cells in the same order as the whole square would.
template <class Fn>
void for_each_splat_cell(int x, int y, float radius, int32_t W, int32_t H, Fn&& fn) {
  const int64_t r = static_cast<int64_t>(std::min(std::ceil(radius), 4294967296.0f));
  const int64_t y_lo = std::max<int64_t>(int64_t{y} - r, 0);
  const int64_t y_hi = std::min<int64_t>(int64_t{y} + r, H - 1);
  const int64_t x_lo = std::max<int64_t>(int64_t{x} - r, 0);
  const int64_t x_hi = std::min<int64_t>(int64_t{x} + r, W - 1);
  for (int64_t yy = y_lo; yy <= y_hi; ++yy) {
    for (int64_t xx = x_lo; xx <= x_hi; ++xx) {
      const auto dx = static_cast<uint64_t>(xx >= x ? xx - x : x - xx);
      const auto dy = static_cast<uint64_t>(yy >= y ? yy - y : y - yy);
      // The integer square sum is exact; the root is taken in double, then rounded.
      const auto dist = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      if (dist > radius) continue;
      fn(static_cast<std::size_t>(xx) + static_cast<std::size_t>(yy) * W,
         grid::splat_weight(dist, radius));
    }
  }
}

}  // namespace

void FluidSolver::splat_density(int x, int y, float red, float green, float blue, float radius) {
  if (!(radius > 0.0f) || N == 0) return;
  for_each_splat_cell(x, y, radius, W, H, [&](std::size_t k, float wgt) {
    dye_r_[k] = grid::add_capped(dye_r_[k], wgt * red);
    dye_g_[k] = grid::add_capped(dye_g_[k], wgt * green);
    dye_b_[k] = grid::add_capped(dye_b_[k], wgt * blue);
  });
}

void FluidSolver::splat_velocity(int x, int y, float vx, float vy, float radius) {
  if (!(radius > 0.0f) || N == 0) return;
  for_each_splat_cell(x, y, radius, W, H, [&](std::size_t k, float wgt) {
    u_[k] += wgt * vx;
    v_[k] += wgt * vy;
  });
}

void FluidSolver::splat_line(float x0, float y0, float x1, float y1, float radius, float red,
                             float green, float blue, float vx, float vy) {
  // Without a positive radius no stamp changes anything, and the stamp count is undefined.
  if (!(radius > 0.0f)) return;
  const bool moves = grid::line_moves(vx, vy);
  grid::for_each_line_stamp(x0, y0, x1, y1, radius, 0.0f, [&](int px, int py) {
    splat_density(px, py, red, green, blue, radius);
    if (moves) splat_velocity(px, py, vx, vy, radius);
  });
}

void FluidSolver::set_layer_source(const EmitterSource* source) {
  source_ = accepts_layer_source(source, W, H) ? source : nullptr;
}

namespace {

// d = min(add + d, cap) over n cells. The arrays never overlap; saying so lets the compiler
// vectorise, which it does not for the ten arrays of the layer's pass in one loop.
void add_capped_cells(float* __restrict d, const float* __restrict add, int32_t n) {
  for (int32_t k = 0; k < n; ++k) d[k] = grid::add_capped(add[k], d[k]);
}

// (u, v) += the direction (dir_x, dir_y) turned by (c, s) and scaled, over n cells.
void add_turned_cells(float* __restrict u, float* __restrict v, const float* __restrict dir_x,
                      const float* __restrict dir_y, float c, float s, float scale, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    u[k] += (dir_x[k] * c - dir_y[k] * s) * scale;
    v[k] += (dir_x[k] * s + dir_y[k] * c) * scale;
  }
}

}  // namespace

void FluidSolver::apply_layer(float phase) {
  // The caller may change the record between steps; arrays that no longer fit are not read.
  if (!accepts_layer_source(source_, W, H)) return;
  const float theta = 3.0f * phase;
  const float c = fmath::cos(theta);
  const float s = fmath::sin(theta);
  const float scale = source_->velocityScale;
  const float* add[3] = {source_->dyeRed.data(), source_->dyeGreen.data(), source_->dyeBlue.data()};
  float* dye[3] = {dye_r_.data(), dye_g_.data(), dye_b_.data()};
  const float* dir_x = source_->dirX.data();
  const float* dir_y = source_->dirY.data();
  float* u = u_.data();
  float* v = v_.data();
  scheduler_.run([&](Crew& crew) {
    crew.each_block([&](const Block& blk) {
      const std::size_t begin = static_cast<std::size_t>(blk.row_begin) * W;
      const int32_t n = (blk.row_end - blk.row_begin) * W;
      for (int f = 0; f < 3; ++f) add_capped_cells(dye[f] + begin, add[f] + begin, n);
      add_turned_cells(u + begin, v + begin, dir_x + begin, dir_y + begin, c, s, scale, n);
    });
  });
}

void FluidSolver::set_force_field(const ForceField* field) {
  field_ = accepts_force_field(field, W, H) ? field : nullptr;
}

void FluidSolver::apply_force_field(float phase) {
  if (!accepts_force_field(field_, W, H)) return;
  const float c = fmath::cos(phase);
  const float s = fmath::sin(phase);
  const float* sx = field_->staticX.data();
  const float* sy = field_->staticY.data();
  const float* ax = field_->turbulenceAX.data();
  const float* ay = field_->turbulenceAY.data();
  const float* bx = field_->turbulenceBX.data();
  const float* by = field_->turbulenceBY.data();
  float* u = u_.data();
  float* v = v_.data();
  scheduler_.run([&](Crew& crew) {
    crew.each_block([&](const Block& blk) {
      const int32_t end = blk.row_end * W;
      for (int32_t k = blk.row_begin * W; k < end; ++k) {
        u[k] += ax[k] * c + sx[k] + bx[k] * s;
        v[k] += ay[k] * c + sy[k] + by[k] * s;
      }
    });
  });
}

void FluidSolver::sync_density() {}

void FluidSolver::density_at(float x, float y, float& red, float& green, float& blue) const {
  if (N == 0) {
    red = green = blue = 0.0f;
    return;
  }
  const float* const dye[3] = {dye_r_.data(), dye_g_.data(), dye_b_.data()};
  grid::sample_dye(dye, W, H, x, y, red, green, blue);
}

const float* FluidSolver::density_channel(int channel) const {
  switch (channel) {
    case 1:
      return dye_g_.data();
    case 2:
      return dye_b_.data();
    default:
      return dye_r_.data();
  }
}

const char* FluidSolver::backend_name() const { return "CPU"; }

// Every array is state: the relaxations start from what the previous step left in the
// previous-value arrays.
std::size_t FluidSolver::state_size() const { return kStateArrays * static_cast<std::size_t>(N); }

std::array<std::vector<float>*, FluidSolver::kStateArrays> FluidSolver::state_arrays() {
  return {&u_,     &v_,          &u_prev_,     &v_prev_,     &dye_r_, &dye_g_,
          &dye_b_, &dye_r_prev_, &dye_g_prev_, &dye_b_prev_, &curl_};
}

bool FluidSolver::save_state(float* out) {
  const auto n = static_cast<std::size_t>(N);
  for (std::vector<float>* a : state_arrays()) {
    std::memcpy(out, a->data(), n * sizeof(float));
    out += n;
  }
  return true;
}

bool FluidSolver::load_state(const float* in) {
  const auto n = static_cast<std::size_t>(N);
  for (std::vector<float>* a : state_arrays()) {
    std::memcpy(a->data(), in, n * sizeof(float));
    in += n;
  }
  return true;
}

void FluidSolver::set_kernel_path(KernelPath path) {
  if (!kernel_path_supported(path)) return;
  scheduler_.set_kernel_path(path);
  kernel_ = path;
}

}  // namespace tarnu
