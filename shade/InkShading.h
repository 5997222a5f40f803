#pragma once

// Per-pixel ink shading: dye density to coverage, palette colour, rim, edge darkening and glow,
// read from a ShadeContext filled once per render call.

#include <cstdint>
#include <vector>

#include "curve/AppearanceCurve.h"
#include "model/FrameValues.h"
#include "model/Pixel.h"
#include "model/RenderSettings.h"
#include "shade/BloomField.h"
#include "shade/ColorSpace.h"

namespace tarnu {

// Catmull-Rom taps along one grid axis: four clamped indices and their weights.
struct AxisTaps {
  int32_t index[4] = {0, 0, 0, 0};
  float weight[4] = {0, 0, 0, 0};
};

// Which grid fills the fourth slot of ShadeContext::tapStrips.
enum class StripExtra : int32_t { kNone, kBloom, kEdge };

// Read-only during the iterate; everything it points to must outlive the iterate unchanged.
struct ShadeContext {
  RenderSettings settings;  // raw values; the fields below hold the converted ones
  const BloomField* bloomField = nullptr;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  float coverageStart = 0;
  float coverageRamp = 0;
  bool useCurve = false;
  CurveLut curveLut{};  // all zero unless useCurve
  float bandCount = 0;
  float bandBlend = 0;
  float glowGain = 0;
  float opacity = 0;
  float bloomGain = 0;
  float bloomRgb[3] = {0, 0, 0};
  float rimGain = 0;
  float rimRgb[3] = {0, 0, 0};
  float darkenAmount = 0;
  bool edgeEnabled = false;
  const LayerView* texture = nullptr;
  float textureAmount = 0;
  // settings.colors as floats and in OkLab, Color 1 first, so a pixel converts no colour.
  Rgb rampRgb[6];
  OkLab rampLab[6];
  // rampRgb by channel, padded to eight, for a lane lookup of all six at once.
  alignas(32) float rampPlanes[3][8] = {};
  // The sampler's taps of every output column and row, identical to those computed per pixel;
  // empty when the field has no dye.
  std::vector<AxisTaps> columnTaps;
  std::vector<AxisTaps> rowTaps;
  // The red, green and blue dye and one more grid regrouped for the sampler: for grid row r and
  // column c, 16 floats, per grid the values of rows r - 1 .. r + 2 (clamped) in column c.
  std::vector<float> tapStrips;
  StripExtra stripExtra = StripExtra::kNone;
  // Per strip row r, gw + 1 counts: the cells of tapStrips before column c holding any value
  // other than zero. Lanes whose taps reach only zeros sample exactly +0 and need not sample.
  std::vector<int32_t> stripCellsBefore;
  // The edge grid regrouped the same way (4 floats per cell) when bloom takes the fourth slot.
  std::vector<float> edgeStrips;
  bool tablesReady = false;  // the tables and strips above cover the output
  bool edgeReady = false;    // edgeEnabled and the field has dye and an edge grid
};

struct InkSample {
  float density = 0;   // mean dye density in [0, 0.999]
  float coverage = 0;  // after curve or edge mapping, opacity and texture
  float bloom = 0;     // in [0, 1]
  float red = 0;       // ink colour, not yet multiplied by coverage
  float green = 0;
  float blue = 0;
};

// Edge Darken without a rim (Rim Width 0) darkens the ink by r * darkenAmount, with
// r = min(edge * kBleedEdgeGain, 1): the edge response of the widest rim, Rim Width 100, so the
// darkening reaches full strength where such a rim would be solid.
inline constexpr float kBleedEdgeGain = 10.0f;

// Fills every field from the settings and the frame's shading values, over an output of the
// frame's size. A null field reads as an empty one (zero density). With Use Appearance Curve on,
// the table comes from curveOrNull, or from the default curve when it is null. The texture is kept
// only when it has pixels and a positive size.
void fillShadeContext(ShadeContext& context, const RenderSettings& settings,
                      const FrameValues& frame, const BloomField* field,
                      const AppearanceCurve* curveOrNull, const LayerView* textureOrNull);

InkSample computeInkSample(const ShadeContext& context, int32_t x, int32_t y);

// Bicubic Catmull-Rom sample of a width x height grid at grid coordinates (gx, gy), with the
// indices clamped to the grid.
float sampleCatmullRom(const float* values, int32_t width, int32_t height, float gx, float gy);

// Samples at the normalised position (u, v): the dye clamped to [0, 1], bloom and edge to >= 0.
Rgb sampleDensity(const BloomField& field, float u, float v);
float sampleBloom(const BloomField& field, float u, float v);
float sampleEdge(const BloomField& field, float u, float v);

// Linear lookup of x clamped to [0, 1] in a table of count entries spanning [0, 1].
float lookupCurve(const float* table, int32_t count, float x);

// Density to coverage through the threshold ramp or the curve, before opacity and texture.
float coverageFromDensity(const ShadeContext& context, float d);

// Palette position of density d with bandCount contour bands of softness bandBlend.
float contourPosition(float d, float bandCount, float bandBlend);

// Gradient Ramp colour of a Color Preset (1..5; others as 5) at w in [0, 1].
Rgb presetRampColor(ColorPreset colorPreset, float w);

// Custom Colors from the context's colours: Color 6 (Faint) at t = 0 through Color 1 (Core) at
// t = 1.
Rgb customRampColor(const ShadeContext& context, float t);

// The texture's brightness at (x, y), 1 outside it.
float textureGain(const LayerView& texture, int32_t x, int32_t y);

}  // namespace tarnu
