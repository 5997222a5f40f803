// Prints a digest of a simulation built from the module's own stages: an emitter source analysed
// from an image, a turbulent force field, the CPU solver over many steps with the layer and the
// field applied at growing phases, and the bloom and edge fields of the result. The suite builds
// it for Linux and for Windows and runs the Windows one under Wine: both must print the same
// line, as the frames of a mixed render farm must have the same bits. (The C runtimes differ in
// their own float functions: MathDigest.cpp shows that.)

#include <cstdint>
#include <cstdio>
#include <vector>

#include "render/EmitterSources.h"
#include "render/ForceField.h"
#include "shade/BloomField.h"
#include "solver/FluidSolver.h"

namespace {

struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64
  void add(const float* v, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(v);
    for (std::size_t i = 0; i < n * sizeof(float); ++i) {
      h ^= bytes[i];
      h *= 0x100000001b3ull;
    }
  }
};

}  // namespace

int main() {
  constexpr int W = 96;
  constexpr int H = 54;
  // A disc of opaque cells whose colour varies across it: the Layer Alpha source.
  std::vector<float> image(static_cast<std::size_t>(W) * H * 4, 0.0f);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int dx = x - W / 3;
      const int dy = y - H / 2;
      if (dx * dx + dy * dy > 14 * 14) continue;
      float* cell = &image[(static_cast<std::size_t>(y) * W + x) * 4];
      cell[0] = static_cast<float>(x) / W;
      cell[1] = static_cast<float>(y) / H;
      cell[2] = 0.5f;
      cell[3] = 1.0f;
    }
  }
  tarnu::EmitterSource source;
  tarnu::analyseEmitterSource(source, W, H, image, 0.6f, 0.3f, 2.5f, true);

  tarnu::ForceFieldPlan plan;
  plan.width = W;
  plan.height = H;
  plan.turbulence = true;
  plan.turbulenceScale = 0.07f;
  plan.turbulenceAmplitude = 0.004f;
  plan.turbulenceOctaves = 3;
  plan.turbulenceSeed = 1234;
  plan.wind = true;
  plan.windX = 0.0005f;
  plan.windY = -0.0003f;
  tarnu::ForceField field;
  tarnu::buildForceField(field, plan);

  tarnu::FluidSolver solver;
  solver.resize(W, H);
  solver.set_layer_source(&source);
  solver.set_force_field(&field);
  for (int step = 0; step < 60; ++step) {
    // Phases well past 2 pi: the argument reduction of sin and cos takes part.
    const float phase = 1.7f * static_cast<float>(step);
    solver.apply_layer(phase);
    solver.apply_force_field(phase);
    solver.splat_velocity(2 * W / 3, H / 2, -0.02f, 0.01f, 4.0f);
    solver.step(0.1f, 0.0001f, 0.0f, 0.995f, 0.3f, 0.0f, -0.001f);
  }
  solver.sync_density();
  tarnu::BloomField bloom;
  tarnu::buildBloomField(bloom, solver.dye_grid(), 3.0f, true);

  Digest d;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  for (int c = 0; c < 3; ++c) d.add(solver.density_channel(c), n);
  d.add(bloom.bloom.data(), bloom.bloom.size());
  d.add(bloom.edge.data(), bloom.edge.size());
  std::printf("simulation %016llx\n", static_cast<unsigned long long>(d.h));
  return 0;
}
