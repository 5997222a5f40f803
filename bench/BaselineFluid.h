#pragma once

// The yardstick for the solver benchmark: the same eight sub-steps as FluidSolver::step, written
// as plain single-threaded loops in row-major order, with an ordinary in-place Gauss-Seidel sweep
// over all interior rows. It is timed, never compared bit for bit (it has no bands).

#include <vector>

namespace tarnu::bench {

class BaselineFluid {
 public:
  BaselineFluid(int width, int height);

  void step(float dt, float viscosity, float diffusion, float dissipation, float vorticity,
            float gravity_x, float gravity_y);
  void splat_density(int x, int y, float red, float green, float blue, float radius);
  void splat_velocity(int x, int y, float vx, float vy, float radius);

 private:
  void set_bnd(int b, float* x) const;
  void lin_solve(int b, float* x, const float* x0, float a, float c, int sweeps) const;
  void project(float* u, float* v, float* p, float* div) const;
  void advect(int b, float* d, const float* d0, const float* uu, const float* vv, float dt) const;
  void vort_confine(float eps);

  int w_;
  int h_;
  int n_;
  std::vector<float> u_, v_, u_prev_, v_prev_, dye_[3], dye_prev_[3], curl_;
};

}  // namespace tarnu::bench
