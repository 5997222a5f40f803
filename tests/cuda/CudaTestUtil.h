#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/cuda/emu/CudaEmuControl.h"
#include "solver/ComputeDevice.h"
#include "solver/CudaDriver.h"
#include "solver/ISolver.h"
#include "solver/SolverInputs.h"

namespace tarnu::test {

// Every test starts on a fresh emulated driver with one usable device, and with the driver
// neither probed nor loaded. The program links the emulated driver, so the probe's dlopen of
// libcuda.so.1 finds it already loaded.
class EmulatedGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaemu::reset();
    cudaemu::set_device({});
    detail::reset_compute_device_probe_for_testing();
  }
  void TearDown() override {
    detail::reset_compute_device_probe_for_testing();
    cuda::detail::set_driver_library_for_testing("");
    cudaemu::reset();
  }
};

// A source that emits a disc of reddish dye, pushing outwards from its centre.
inline EmitterSource disc_source(int w, int h) {
  EmitterSource s;
  s.width = w;
  s.height = h;
  const int n = w * h;
  for (std::vector<float>* a : {&s.dyeRed, &s.dyeGreen, &s.dyeBlue, &s.dirX, &s.dirY})
    a->assign(n, 0.0f);
  const float cx = 0.35f * w, cy = 0.6f * h, r = 0.15f * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
      if (d > r) continue;
      const int k = x + w * y;
      s.dyeRed[k] = 0.05f;
      s.dyeGreen[k] = 0.02f * (1.0f - d / r);
      s.dyeBlue[k] = 0.01f;
      s.dirX[k] = d > 0.0f ? dx / d : 0.0f;
      s.dirY[k] = d > 0.0f ? dy / d : 0.0f;
    }
  s.velocityScale = 0.01f;
  return s;
}

// A smooth static wind plus two swirling turbulence fields.
inline ForceField swirl_field(int w, int h) {
  ForceField f;
  f.width = w;
  f.height = h;
  const int n = w * h;
  for (std::vector<float>* a :
       {&f.staticX, &f.staticY, &f.turbulenceAX, &f.turbulenceAY, &f.turbulenceBX, &f.turbulenceBY})
    a->assign(n, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = x + w * y;
      const float fx = 6.2831853f * x / w, fy = 6.2831853f * y / h;
      f.staticX[k] = 0.002f;
      f.staticY[k] = -0.001f;
      f.turbulenceAX[k] = 0.004f * std::sin(2.0f * fy);
      f.turbulenceAY[k] = 0.004f * std::cos(2.0f * fx);
      f.turbulenceBX[k] = 0.003f * std::cos(3.0f * fy + 1.0f);
      f.turbulenceBY[k] = 0.003f * std::sin(3.0f * fx);
    }
  f.hasContent = true;
  return f;
}

struct StepArgs {
  float dt = 1.0f / 24.0f;
  float viscosity = 0.0005f;
  float diffusion = 0.0002f;
  float dissipation = 0.15f;
  float vorticity = 0.35f;
  float gravity_x = 0.0f;
  float gravity_y = -0.8f;
};

inline void step(ISolver& s, const StepArgs& p) {
  s.step(p.dt, p.viscosity, p.diffusion, p.dissipation, p.vorticity, p.gravity_x, p.gravity_y);
}

// The simulation run's calling order, with a few splats mixed in so that every operation of
// the interface takes part.
inline void drive(ISolver& s, const EmitterSource& source, const ForceField& field, int steps,
                  const StepArgs& p = {}) {
  s.set_layer_source(&source);
  s.set_force_field(&field);
  const int w = s.width(), h = s.height();
  for (int n = 0; n < steps; ++n) {
    s.apply_layer(0.05f * n);
    s.apply_force_field(0.1f * n);
    if (n % 16 == 3) s.splat_density(w * 2 / 3, h / 3, 0.2f, 0.6f, 0.9f, 4.5f);
    if (n % 16 == 7) s.splat_velocity(w / 2, h / 2, 0.05f, -0.03f, 6.0f);
    if (n == 10)
      s.splat_line(4.0f, h - 6.0f, w - 8.0f, h - 10.0f, 2.5f, 0.3f, 0.3f, 0.0f, 0.0f, -0.04f);
    step(s, p);
  }
  s.sync_density();
}

inline std::vector<float> channel(const ISolver& s, int c) {
  const float* p = s.density_channel(c);
  return std::vector<float>(p, p + s.width() * s.height());
}

}  // namespace tarnu::test
