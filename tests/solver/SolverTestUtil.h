/*
 * Builds repeatable random solver inputs and copies or compares solver arrays for the tests. Each
 * array of a made source or field gets its own seed, counted up from the one passed in, so runs
 * repeat while arrays differ.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "solver/FluidSolver.h"
#include "solver/SolverInputs.h"

namespace tarnu::test {

inline void fill_random(float* a, int n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  // The generator is created anew on each call, so the same seed, range and length give the same
  // values.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  for (int k = 0; k < n; ++k) a[k] = dist(rng);
}

inline std::vector<float> copy_of(const float* a, int n) { return std::vector<float>(a, a + n); }

inline bool same_bits(const float* a, const float* b, int n) {
  // Stricter than ==: 0.0 and -0.0 count as different, and a NaN matches a NaN with the same bits.
  return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(n)) == 0;
}

// Every array the simulation state lives in, concatenated.
inline std::vector<float> state_of(const FluidSolver& s) {
  const int n = s.width() * s.height();
  std::vector<float> all;
  for (const float* a : {s.u(), s.v(), s.dye_r(), s.dye_g(), s.dye_b()}) {
    all.insert(all.end(), a, a + n);
  }
  return all;
}

inline EmitterSource make_source(int w, int h, uint32_t seed) {
  EmitterSource s;
  s.width = w;
  s.height = h;
  const int n = w * h;
  for (std::vector<float>* a : {&s.dyeRed, &s.dyeGreen, &s.dyeBlue, &s.dirX, &s.dirY}) {
    a->resize(n);
  }
  fill_random(s.dyeRed.data(), n, seed, 0.0f, 0.02f);
  fill_random(s.dyeGreen.data(), n, seed + 1, 0.0f, 0.02f);
  fill_random(s.dyeBlue.data(), n, seed + 2, 0.0f, 0.02f);
  fill_random(s.dirX.data(), n, seed + 3);
  fill_random(s.dirY.data(), n, seed + 4);
  s.velocityScale = 0.01f;
  return s;
}

inline ForceField make_field(int w, int h, uint32_t seed) {
  ForceField f;
  f.width = w;
  f.height = h;
  const int n = w * h;
  int k = 0;
  for (std::vector<float>* a : {&f.staticX, &f.staticY, &f.turbulenceAX, &f.turbulenceAY,
                                &f.turbulenceBX, &f.turbulenceBY}) {
    a->resize(n);
    // Seed 91 uses 91 to 96, one per array.
    fill_random(a->data(), n, seed + k++, -0.002f, 0.002f);
  }
  f.hasContent = true;
  return f;
}

}  // namespace tarnu::test
