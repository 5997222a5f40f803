/*
 * Works on a cubic Bezier curve of four control points: its default shape, a check for unusable
 * values, blending, evaluation and sampling. The curve gives x and y in terms of t, so the table
 * sampler first evaluates it at evenly spaced t, then interpolates y at evenly spaced x. No state
 * is shared between calls, and the check and the blend both reach the eight coordinates through a
 * single index.
 */
#include <algorithm>
#include <cmath>

#include "curve/AppearanceCurve.h"

namespace tarnu {

namespace {

constexpr int32_t kCurveSamples = 257;

// Even k is the x and odd k the y of point k / 2, so k = 5 is p2.y. Keep k in 0..7: a larger one
// lands on p3 without any error.
template <typename Curve>
auto& coordinateRef(Curve& curve, int32_t k) {
  auto* p = k < 2 ? &curve.p0 : k < 4 ? &curve.p1 : k < 6 ? &curve.p2 : &curve.p3;
  return (k & 1) ? p->y : p->x;
}

}  // namespace

void setDefaultCurve(AppearanceCurve& curve) {
  curve.p0 = {0.0f, 0.0f};
  curve.p1 = {0.33f, 0.15f};
  curve.p2 = {0.66f, 0.85f};
  curve.p3 = {1.0f, 1.0f};
}

// One bad coordinate discards the whole curve, not just that value.
AppearanceCurve usableCurve(const AppearanceCurve& curve) {
  for (int32_t k = 0; k < 8; ++k) {
    // Written so that NaN fails the test too.
    if (!(std::fabs(curveCoordinate(curve, k)) <= kCurveCoordinateLimit)) return AppearanceCurve{};
  }
  return curve;
}

float curveCoordinate(const AppearanceCurve& curve, int32_t k) { return coordinateRef(curve, k); }

void setCurveCoordinate(AppearanceCurve& curve, int32_t k, float value) {
  coordinateRef(curve, k) = value;
}

void blendCurves(const AppearanceCurve& left, const AppearanceCurve& right, double tF,
                 AppearanceCurve& out) {
  // Built apart, so out may be the same object as left or right.
  AppearanceCurve result;
  for (int32_t k = 0; k < 8; ++k) {
    const float l = curveCoordinate(left, k);
    const float diff = curveCoordinate(right, k) - l;
    const float step = static_cast<float>(static_cast<double>(diff) * tF);
    setCurveCoordinate(result, k, l + step);
  }
  out = result;
}

std::array<float, 4> bezierWeights(float t) {
  const float mt = 1.0f - t;
  return {mt * mt * mt, 3.0f * mt * mt * t, 3.0f * mt * t * t, t * t * t};
}

CurvePoint evaluateCurve(const AppearanceCurve& curve, float t) {
  const std::array<float, 4> w = bezierWeights(t);
  return {w[0] * curve.p0.x + w[1] * curve.p1.x + w[2] * curve.p2.x + w[3] * curve.p3.x,
          w[0] * curve.p0.y + w[1] * curve.p1.y + w[2] * curve.p2.y + w[3] * curve.p3.y};
}

void sampleCurveLut(const AppearanceCurve& curve, float* table, int32_t N) {
  float xs[kCurveSamples];
  float ys[kCurveSamples];
  for (int32_t i = 0; i < kCurveSamples; ++i) {
    // The step is 1/256, exact in float, so the last sample falls on t = 1.
    const CurvePoint p = evaluateCurve(curve, static_cast<float>(i) * 0.00390625f);
    xs[i] = p.x;
    ys[i] = p.y;
  }
  if (N < 1) return;

  // A one-entry table would divide 0 by 0; it holds the curve's value at x = 0 instead.
  const float span = N > 1 ? static_cast<float>(N - 1) : 1.0f;
  int32_t i = 0;
  // u never decreases, so i never has to step back.
  for (int32_t j = 0; j < N; ++j) {
    const float u = static_cast<float>(j) / span;
    while (i < kCurveSamples - 2 && u > xs[i + 1]) ++i;
    // A nearly vertical stretch takes ys[i] instead of dividing by almost zero.
    const float d = xs[i + 1] - xs[i];
    float v = d > 1e-6f ? (u - xs[i]) / d : 0.0f;
    v = std::max(std::min(v, 1.0f), 0.0f);
    table[j] = ys[i] + v * (ys[i + 1] - ys[i]);
  }
}

void sampleCurveLut(const AppearanceCurve& curve, CurveLut& table) {
  sampleCurveLut(curve, table.data(), kCurveLutSize);
}

}  // namespace tarnu
