/*
 * Fills the external force arrays by summing independent contributions into one ForceField.
 * buildForceField passes a plan's grid size and strengths to each enabled builder; a builder first
 * checks its input, then sizes the arrays through resizeFor, adds its vectors and sets hasContent.
 * Turbulence goes into the A and B pairs, while uniform and radial forces share the static pair.
 * If every builder declines its input, the field and its hasContent flag stay as they were.
 */
#include "render/ForceField.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "solver/CoreBudget.h"

namespace tarnu {

namespace {

// Non-positive sizes give 0 here, because a negative int cast to size_t would turn into an
// enormous count.
size_t cellCount(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

void resizeFor(ForceField& field, int32_t width, int32_t height) {
  // staticX stands for all six arrays, since they are resized together below.
  if (field.width == width && field.height == height && !field.staticX.empty()) return;
  field.width = width;
  field.height = height;
  const size_t n = cellCount(width, height);
  for (std::vector<float>* array :
       {&field.staticX, &field.staticY, &field.turbulenceAX, &field.turbulenceAY,
        &field.turbulenceBX, &field.turbulenceBY}) {
    // resize keeps existing elements at their linear index, so a field that changes size must
    // start out empty to hold meaningful values.
    array->resize(n, 0.0f);
  }
}

float hashCell(uint32_t h) {
  h ^= h >> 16;
  h *= 2146121005u;
  h ^= h >> 15;
  h *= 2221713035u;
  h ^= h >> 16;
  // 24 bits are kept because a float represents every integer of that width exactly, so the
  // conversion loses nothing.
  return static_cast<float>(h & 0xFFFFFFu) * 5.960465e-8f;
}

// Each octave doubles the frequency and halves the weight, and the sum is divided by the weights
// used. Two octaves weigh 0.5 and 0.25, so the sum is divided by 0.75 and the range does not
// depend on the octave count.
float fbmValueNoise(float x, float y, int32_t octaves, uint32_t seed) {
  if (octaves <= 0) return 0.0f;
  float sum = 0.0f;
  float total = 0.0f;
  float weight = 0.5f;
  uint32_t offset = 0;
  const uint32_t s = seed * 2048144777u;
  for (int32_t octave = 0; octave < octaves; ++octave) {
    // floor, unlike a cast, rounds negative coordinates down, so the fraction below is not
    // negative. addTurbulence samples such points at row and column 0.
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx0);
    const int32_t iy = static_cast<int32_t>(fy0);
    const float tx = x - fx0;
    const float ty = y - fy0;
    const float sx = (tx * tx) * (3.0f - 2.0f * tx);
    const float sy = (ty * ty) * (3.0f - 2.0f * ty);
    // The key is linear in ix and iy with unsigned wraparound, so a neighbour's key is this one
    // plus a constant; 1043026656 is the sum of the two axis constants. A corner therefore hashes
    // alike from each cell that shares it, which keeps the noise continuous.
    const uint32_t key = static_cast<uint32_t>(ix) * 374761393u +
                         static_cast<uint32_t>(iy) * 668265263u - offset - s;
    const float c00 = hashCell(key);
    const float c10 = hashCell(key + 374761393u);
    const float c01 = hashCell(key + 668265263u);
    const float c11 = hashCell(key + 1043026656u);
    const float top = c00 + (c10 - c00) * sx;
    const float bottom = c01 + (c11 - c01) * sx;
    const float value = top + (bottom - top) * sy;
    total += weight;
    sum += value * weight;
    weight *= 0.5f;
    x *= 2.0f;
    y *= 2.0f;
    // Shifts the key so that each octave draws from a different part of the hash.
    offset += 1461979367u;
  }
  return total > 0.0f ? sum / total : 0.0f;
}

void addTurbulence(ForceField& field, int32_t width, int32_t height, float scale, float amplitude,
                   int32_t octaves, uint32_t seed) {
  // The negated comparison also turns away a NaN amplitude.
  if (width < 1 || height < 1 || !(amplitude > 0.0f)) return;
  octaves = std::clamp(octaves, 1, 6);
  resizeFor(field, width, height);

  // Written so that a NaN scale takes the smallest scale too.
  const float freq = 1.0f / (scale > 2.0f ? scale : 2.0f);
  // Derivatives are central differences a quarter cell to either side, divided by 2 * eps. A scale
  // of 8 gives freq 0.125, eps 0.03125 and f = 16.
  const float eps = freq * 0.25f;
  const float f = 0.5f / eps;
  const uint32_t k = seed * 2654435761u;
  const uint32_t seedA = k + 1u;
  const uint32_t seedB = k + 2654435769u;

  const size_t n = cellCount(width, height);
  std::vector<float> a(n), b(n), c(n), d(n);
  const CoreBudget::Loan team = borrow_openmp_team();
#pragma omp parallel for schedule(static) num_threads(team.threads())
  // Each iteration writes its own row of the four buffers and reads no other, so the thread count
  // does not affect the result.
  for (int32_t row = 0; row < height; ++row) {
    const float y = static_cast<float>(row) * freq;
    for (int32_t column = 0; column < width; ++column) {
      const float x = static_cast<float>(column) * freq;
      const size_t i = static_cast<size_t>(row) * width + column;
      // The curl (dN/dy, -dN/dx) of a scalar field is divergence-free.
      a[i] =
          (fbmValueNoise(x, y + eps, octaves, seedA) - fbmValueNoise(x, y - eps, octaves, seedA)) *
          f;
      b[i] =
          -(fbmValueNoise(x + eps, y, octaves, seedA) - fbmValueNoise(x - eps, y, octaves, seedA)) *
          f;
      c[i] =
          (fbmValueNoise(x, y + eps, octaves, seedB) - fbmValueNoise(x, y - eps, octaves, seedB)) *
          f;
      d[i] =
          -(fbmValueNoise(x + eps, y, octaves, seedB) - fbmValueNoise(x - eps, y, octaves, seedB)) *
          f;
    }
  }

  float longest = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    longest = std::max(longest, std::sqrt(a[i] * a[i] + b[i] * b[i]));
    longest = std::max(longest, std::sqrt(c[i] * c[i] + d[i] * d[i]));
  }
  // The arrays are already sized by now, but flat noise has no direction to scale, so nothing is
  // added and hasContent is not set.
  if (!(longest > 1e-12f)) return;
  // One factor for both fields preserves their relative strength: a longest vector of 4 and an
  // amplitude of 0.02 give q = 0.005.
  const float q = amplitude / longest;
  for (size_t i = 0; i < n; ++i) {
    field.turbulenceAX[i] += q * a[i];
    field.turbulenceAY[i] += q * b[i];
    field.turbulenceBX[i] += q * c[i];
    field.turbulenceBY[i] += q * d[i];
  }
  field.hasContent = true;
}

void addUniformForce(ForceField& field, int32_t width, int32_t height, float forceX, float forceY) {
  if (width <= 0 || height <= 0) return;
  // Both components must be negligible to skip, so a purely horizontal or vertical force still
  // counts.
  if (std::fabs(forceX) <= 1e-9f && std::fabs(forceY) <= 1e-9f) return;
  resizeFor(field, width, height);
  for (float& v : field.staticX) v += forceX;
  for (float& v : field.staticY) v += forceY;
  field.hasContent = true;
}

void addRadialPush(ForceField& field, int32_t width, int32_t height, float centreX, float centreY,
                   float strength, float radius) {
  if (width < 1 || height < 1 || !(std::fabs(strength) > 1e-9f)) return;
  resizeFor(field, width, height);
  const float r = std::max(radius, 1.0f);
  const CoreBudget::Loan team = borrow_openmp_team();
#pragma omp parallel for schedule(static) num_threads(team.threads())
  for (int32_t row = 0; row < height; ++row) {
    const float dy = static_cast<float>(row) - centreY;
    for (int32_t column = 0; column < width; ++column) {
      const float dx = static_cast<float>(column) - centreX;
      const float d = std::sqrt(dx * dx + dy * dy);
      // At the centre the direction dx / d is undefined, and dividing by a zero d would give NaN.
      // From the radius outwards the falloff would turn negative and its square would grow again,
      // so those cells are skipped.
      if (d < 0.0001f || d / r >= 1.0f) continue;
      const float falloff = 1.0f - d / r;
      // With r = 10, dx = 3 and dy = 4, d is 5 and w is 0.25, so the cell gains 0.15 * strength in
      // x and 0.2 * strength in y.
      const float w = falloff * falloff;
      const size_t i = static_cast<size_t>(row) * width + column;
      field.staticX[i] += dx / d * strength * w;
      field.staticY[i] += dy / d * strength * w;
    }
  }
  field.hasContent = true;
}

void buildForceField(ForceField& field, const ForceFieldPlan& plan) {
  const int32_t w = plan.width;
  const int32_t h = plan.height;
  if (plan.turbulence) {
    addTurbulence(field, w, h, plan.turbulenceScale, plan.turbulenceAmplitude,
                  plan.turbulenceOctaves, plan.turbulenceSeed);
  }
  if (plan.wind) addUniformForce(field, w, h, plan.windX, plan.windY);
  // At most one push runs, and pushX and pushY change meaning with it: a force vector for Uniform,
  // the centre in cells for Radial.
  switch (plan.push) {
    case ForceFieldPlan::Push::Uniform:
      addUniformForce(field, w, h, plan.pushX, plan.pushY);
      break;
    case ForceFieldPlan::Push::Radial:
      addRadialPush(field, w, h, plan.pushX, plan.pushY, plan.pushStrength, plan.pushRadius);
      break;
    case ForceFieldPlan::Push::None:
      break;
  }
}

}  // namespace tarnu
