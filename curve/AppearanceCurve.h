#pragma once

// The appearance curve: one cubic Bezier in the unit square mapping ink density (x) to ink
// coverage (y), and the lookup table the shading reads it through.

#include <array>
#include <cstdint>
#include <type_traits>

namespace tarnu {

struct CurvePoint {
  float x = 0;
  float y = 0;
};

// Stored by the host as exactly these 32 bytes, native byte order. A default-constructed
// curve is the default S-curve.
struct AppearanceCurve {
  CurvePoint p0{0.0f, 0.0f};
  CurvePoint p1{0.33f, 0.15f};
  CurvePoint p2{0.66f, 0.85f};
  CurvePoint p3{1.0f, 1.0f};
};

static_assert(sizeof(AppearanceCurve) == 8 * sizeof(float));
static_assert(std::is_standard_layout_v<AppearanceCurve>);
static_assert(std::is_trivially_copyable_v<AppearanceCurve>);

inline constexpr int32_t kCurveLutSize = 256;

// Coverage for kCurveLutSize evenly spaced densities; entry j belongs to j / 255.
using CurveLut = std::array<float, kCurveLutSize>;

void setDefaultCurve(AppearanceCurve& curve);

// Coordinates beyond this magnitude belong to no curve a person drew, and would overflow the
// Bezier's single-precision evaluation.
inline constexpr float kCurveCoordinateLimit = 1048576.0f;

// A curve whose eight coordinates are finite and within kCurveCoordinateLimit is kept as it is;
// any other (NaN or infinite bytes from a project or a host) becomes the default curve, for the
// render and the editor alike.
AppearanceCurve usableCurve(const AppearanceCurve& curve);

// Coordinate k (0..7) in the stored order P0.x, P0.y, P1.x, ... P3.y.
float curveCoordinate(const AppearanceCurve& curve, int32_t k);
void setCurveCoordinate(AppearanceCurve& curve, int32_t k, float value);

// out = left + (right - left) * tF per coordinate: difference in float, product in double
// rounded to float, sum in float. out may alias left or right.
void blendCurves(const AppearanceCurve& left, const AppearanceCurve& right, double tF,
                 AppearanceCurve& out);

// The Bernstein weights (1-t)^3, 3(1-t)^2 t, 3(1-t) t^2, t^3 in single precision.
std::array<float, 4> bezierWeights(float t);

// B(t) in single precision; the table and the editor both evaluate the curve through this.
CurvePoint evaluateCurve(const AppearanceCurve& curve, float t);

// Fills table[0..N-1] with the curve's y at x = j / (N - 1), from 257 samples of the curve in t
// and a forward-only search for the first sample segment reaching x. N < 1 writes nothing.
void sampleCurveLut(const AppearanceCurve& curve, float* table, int32_t N);
void sampleCurveLut(const AppearanceCurve& curve, CurveLut& table);

}  // namespace tarnu
