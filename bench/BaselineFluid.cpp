/*
 * Advances velocity and three dye channels on a grid stored row by row, whose outermost ring of
 * cells is a border derived from the interior. Splats add dye and motion between steps. A step
 * pushes velocity by gravity, diffuses it, carries it along itself, removes divergence and
 * strengthens swirls, then diffuses, carries and fades the dye. The previous-velocity arrays feed
 * advection and later double as pressure and divergence scratch, so the order inside a step
 * decides what they hold.
 */
#include "bench/BaselineFluid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "solver/GridRules.h"

namespace tarnu::bench {

// The class declares n_ ahead of the vectors, so it is set before they are sized from it. They
// start zeroed: still fluid without dye.
BaselineFluid::BaselineFluid(int width, int height)
    : w_(width),
      h_(height),
      n_(width * height),
      u_(n_),
      v_(n_),
      u_prev_(n_),
      v_prev_(n_),
      dye_{std::vector<float>(n_), std::vector<float>(n_), std::vector<float>(n_)},
      dye_prev_{std::vector<float>(n_), std::vector<float>(n_), std::vector<float>(n_)},
      curl_(n_) {}

void BaselineFluid::step(float dt, float viscosity, float diffusion, float dissipation,
                         float vorticity, float gravity_x, float gravity_y) {
  const std::size_t bytes = sizeof(float) * n_;
  if (gravity_x != 0.0f || gravity_y != 0.0f) {
    for (int k = 0; k < n_; ++k) {
      const float m = grid::buoyancy_mass(dye_[0][k], dye_[1][k], dye_[2][k]);
      u_[k] += m * gravity_x * dt;
      v_[k] += m * gravity_y * dt;
    }
  }
  // Both branches leave the field to be advected in u_prev_ and v_prev_. The projection here may
  // use u_ and v_ as scratch because the advection below overwrites them.
  if (viscosity > grid::kViscosityThreshold) {
    const float a = grid::diffusion_coefficient(w_, h_, dt, viscosity);
    lin_solve(1, u_prev_.data(), u_.data(), a, grid::diffusion_centre(a), 10);
    lin_solve(2, v_prev_.data(), v_.data(), a, grid::diffusion_centre(a), 10);
    project(u_prev_.data(), v_prev_.data(), u_.data(), v_.data());
  } else {
    std::memcpy(u_prev_.data(), u_.data(), bytes);
    std::memcpy(v_prev_.data(), v_.data(), bytes);
  }
  // Both components trace through the same saved velocity; reading u_ in the second call would mix
  // in values the first has just moved.
  advect(1, u_.data(), u_prev_.data(), u_prev_.data(), v_prev_.data(), dt);
  advect(2, v_.data(), v_prev_.data(), u_prev_.data(), v_prev_.data(), dt);
  // The saved velocity is no longer needed after advection, so its arrays now take the pressure
  // and divergence.
  project(u_.data(), v_.data(), u_prev_.data(), v_prev_.data());
  vort_confine(vorticity);
  for (int c = 0; c < 3; ++c) {
    if (diffusion > grid::kDiffusionThreshold) {
      const float a = grid::diffusion_coefficient(w_, h_, dt, diffusion);
      lin_solve(0, dye_prev_[c].data(), dye_[c].data(), a, grid::diffusion_centre(a), 10);
    } else {
      std::memcpy(dye_prev_[c].data(), dye_[c].data(), bytes);
    }
  }
  // Dye travels on the projected, swirl-adjusted velocity, hence after those stages.
  for (int c = 0; c < 3; ++c) {
    advect(0, dye_[c].data(), dye_prev_[c].data(), u_.data(), v_.data(), dt);
  }
  const float f = grid::fade_factor(dt, dissipation);
  for (auto& d : dye_) {
    for (float& x : d) x *= f;
  }
}

// Mirrors the neighbouring interior cells onto the border, with signs chosen by b: 0 for scalars,
// 1 for u, 2 for v.
void BaselineFluid::set_bnd(int b, float* x) const {
  const int w = w_;
  const int h = h_;
  const float sr = grid::bound_sign_rows(b);
  const float sc = grid::bound_sign_columns(b);
  for (int i = 1; i <= w - 2; ++i) {
    x[i] = sr * x[i + w];
    x[i + w * (h - 1)] = sr * x[i + w * (h - 2)];
  }
  for (int j = 1; j <= h - 2; ++j) {
    x[w * j] = sc * x[1 + w * j];
    x[w - 1 + w * j] = sc * x[w - 2 + w * j];
  }
  // Corners average their two edge neighbours, so the edges must be filled first.
  x[0] = 0.5f * (x[1] + x[w]);
  x[w * (h - 1)] = 0.5f * (x[1 + w * (h - 1)] + x[w * (h - 2)]);
  x[w - 1] = 0.5f * (x[w - 2] + x[2 * w - 1]);
  x[w - 1 + w * (h - 1)] = 0.5f * (x[w - 2 + w * (h - 1)] + x[w - 1 + w * (h - 2)]);
}

// Relaxes x in place: the left and upper neighbours already hold this sweep's values, the right
// and lower ones the last sweep's. Existing contents of x are the starting guess, and the border
// is refreshed after a sweep so the next one reads current edges.
void BaselineFluid::lin_solve(int b, float* x, const float* x0, float a, float c,
                              int sweeps) const {
  const float inv = 1.0f / c;
  const int w = w_;
  for (int s = 0; s < sweeps; ++s) {
    for (int j = 1; j <= h_ - 2; ++j) {
      for (int i = 1; i <= w - 2; ++i) {
        const int k = i + w * j;
        x[k] = ((x[k + 1] + x[k - 1] + x[k + w] + x[k - w]) * a + x0[k]) * inv;
      }
    }
    set_bnd(b, x);
  }
}

// Subtracts a pressure gradient to reduce divergence. The old contents of p and div are lost, so
// neither may overlap u or v.
void BaselineFluid::project(float* u, float* v, float* p, float* div) const {
  const int w = w_;
  const float fw = static_cast<float>(w_);
  const float fh = static_cast<float>(h_);
  for (int j = 1; j <= h_ - 2; ++j) {
    for (int i = 1; i <= w - 2; ++i) {
      const int k = i + w * j;
      // With a width of 100, a u difference of 2 and no v difference, this stores -0.5 * 2 / 100 =
      // -0.01.
      div[k] = -0.5f * ((u[k + 1] - u[k - 1]) / fw + (v[k + w] - v[k - w]) / fh);
      p[k] = 0.0f;
    }
  }
  set_bnd(0, div);
  set_bnd(0, p);
  // These coefficients set p to a quarter of its four neighbours plus div. Fifteen sweeps
  // approximate the solution, so some divergence can remain.
  lin_solve(0, p, div, 1.0f, 4.0f, 15);
  for (int j = 1; j <= h_ - 2; ++j) {
    for (int i = 1; i <= w - 2; ++i) {
      const int k = i + w * j;
      u[k] -= 0.5f * fw * (p[k + 1] - p[k - 1]);
      v[k] -= 0.5f * fh * (p[k + w] - p[k - w]);
    }
  }
  set_bnd(1, u);
  set_bnd(2, v);
}

// Looks backwards along the velocity and samples d0 there. d must be a separate array, since a
// trace may land on a cell already written.
void BaselineFluid::advect(int b, float* d, const float* d0, const float* uu, const float* vv,
                           float dt) const {
  // Velocity is in interior widths per unit of time: with w_ = 102, dt = 0.01 and uu = 2, the
  // trace goes back two cells.
  const float sx = static_cast<float>(w_ - 2) * dt;
  const float sy = static_cast<float>(h_ - 2) * dt;
  for (int j = 1; j <= h_ - 2; ++j) {
    for (int i = 1; i <= w_ - 2; ++i) {
      const int k = i + w_ * j;
      const float px = grid::advect_clamp(static_cast<float>(i) - sx * uu[k], w_);
      const float py = grid::advect_clamp(static_cast<float>(j) - sy * vv[k], h_);
      d[k] = grid::bilinear_sample(d0, w_, h_, px, py);
    }
  }
  set_bnd(b, d);
}

void BaselineFluid::vort_confine(float eps) {
  // Written as a negated comparison so that a NaN strength also returns.
  if (!(eps > grid::kVorticityThreshold)) return;
  const int w = w_;
  for (int j = 1; j <= h_ - 2; ++j) {
    for (int i = 1; i <= w - 2; ++i) {
      const int k = i + w * j;
      curl_[k] = 0.5f * (v_[k + 1] - v_[k - 1]) - 0.5f * (u_[k + w] - u_[k - w]);
    }
  }
  // Starts one cell further in because the gradient reads neighbouring curl, which is computed for
  // interior cells alone.
  for (int j = 2; j <= h_ - 3; ++j) {
    for (int i = 2; i <= w - 3; ++i) {
      const int k = i + w * j;
      const float gx = 0.5f * (std::fabs(curl_[k + 1]) - std::fabs(curl_[k - 1]));
      const float gy = 0.5f * (std::fabs(curl_[k + w]) - std::fabs(curl_[k - w]));
      // The bias is added because the gradient length is zero wherever the curl magnitude is flat.
      const float len = std::sqrt(gx * gx + gy * gy) + grid::kVorticityLengthBias;
      u_[k] += (gy / len) * curl_[k] * eps;
      v_[k] += (-gx / len) * curl_[k] * eps;
    }
  }
}

void BaselineFluid::splat_density(int x, int y, float red, float green, float blue, float radius) {
  const int r = static_cast<int>(std::ceil(radius));
  // Clipping the box to the grid lets a centre near or beyond the edge contribute just its
  // overlapping part.
  for (int yy = std::max(y - r, 0); yy <= std::min(y + r, h_ - 1); ++yy) {
    for (int xx = std::max(x - r, 0); xx <= std::min(x + r, w_ - 1); ++xx) {
      const int d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
      const auto dist = static_cast<float>(std::sqrt(static_cast<double>(d2)));
      // Trims the box to a disc: radius 2.5 gives r = 3, and a cell three columns away is skipped.
      if (dist > radius) continue;
      const float wgt = grid::splat_weight(dist, radius);
      const int k = xx + w_ * yy;
      dye_[0][k] = grid::add_capped(dye_[0][k], wgt * red);
      dye_[1][k] = grid::add_capped(dye_[1][k], wgt * green);
      dye_[2][k] = grid::add_capped(dye_[2][k], wgt * blue);
    }
  }
}

void BaselineFluid::splat_velocity(int x, int y, float vx, float vy, float radius) {
  const int r = static_cast<int>(std::ceil(radius));
  for (int yy = std::max(y - r, 0); yy <= std::min(y + r, h_ - 1); ++yy) {
    for (int xx = std::max(x - r, 0); xx <= std::min(x + r, w_ - 1); ++xx) {
      const int d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
      const auto dist = static_cast<float>(std::sqrt(static_cast<double>(d2)));
      if (dist > radius) continue;
      const float wgt = grid::splat_weight(dist, radius);
      // Velocity accumulates without the cap used for dye, and overlapping splats add up.
      u_[xx + w_ * yy] += wgt * vx;
      v_[xx + w_ * yy] += wgt * vy;
    }
  }
}

}  // namespace tarnu::bench
