/*
 * Prepares a ShadeContext once so that many pixels can be shaded from it, and offers plain samples
 * of the same grids at normalised positions. fillShadeContext copies the converted values, then
 * computes the taps per column and row, regroups the grids into strips and counts the strip cells
 * that are not zero. The sampling functions further down need no context: they compute their taps
 * on each call.
 */
#include "shade/InkShading.h"

#include <utility>

#include "shade/GridTaps.h"

namespace tarnu {

namespace {

Rgb rgbOf(const float rgb[3]) { return {rgb[0], rgb[1], rgb[2]}; }

const BloomField& emptyField() {
  // The context keeps this object's address, so it must outlive every context; a static does.
  static const BloomField field;
  return field;
}

// A NaN counts as a value like any other.
void countStripCells(int32_t gw, int32_t gh, const std::vector<float>& strips,
                     std::vector<int32_t>& before) {
  // Cells r, a up to but excluding b hold before[b] - before[a] non-zero ones, taken within row r.
  // Cells zero, set, set, zero give 0 0 1 2 2, so columns 1 and 2 hold 2 - 0 = 2.
  before.resize(static_cast<size_t>(gh) * static_cast<size_t>(gw + 1));
  const float* cell = strips.data();
  int32_t* out = before.data();
  for (int32_t r = 0; r < gh; ++r) {
    int32_t count = 0;
    *out++ = 0;
    for (int32_t c = 0; c < gw; ++c, cell += 16) {
      bool zero = true;
      for (int32_t k = 0; k < 16; ++k) zero = zero && cell[k] == 0.0f;
      count += zero ? 0 : 1;
      *out++ = count;
    }
  }
}

}  // namespace

void fillShadeContext(ShadeContext& context, const RenderSettings& settings,
                      const FrameValues& frame, const BloomField* field,
                      const AppearanceCurve* curveOrNull, const LayerView* textureOrNull) {
  const ShadeValues& shade = frame.shade;
  const int32_t outputWidth = frame.outputWidth;
  const int32_t outputHeight = frame.outputHeight;
  // The tables and strips keep the buffers of the frame this context served before: same-sized
  // frames then rewrite them in place instead of allocating and zeroing them again.
  ShadeContext fresh;
  fresh.columnTaps.swap(context.columnTaps);
  fresh.rowTaps.swap(context.rowTaps);
  fresh.tapStrips.swap(context.tapStrips);
  fresh.stripCellsBefore.swap(context.stripCellsBefore);
  fresh.edgeStrips.swap(context.edgeStrips);
  // This resets what is set only conditionally below, such as texture, stripExtra and tablesReady,
  // so nothing of the last frame carries over.
  context = std::move(fresh);
  context.settings = settings;
  context.bloomField = field != nullptr ? field : &emptyField();
  context.outputWidth = outputWidth;
  context.outputHeight = outputHeight;
  context.coverageStart = shade.coverageStart;
  context.coverageRamp = shade.coverageRamp;
  context.useCurve = settings.useAppearanceCurve;
  if (context.useCurve) {
    const AppearanceCurve defaultCurve;
    sampleCurveLut(curveOrNull != nullptr ? *curveOrNull : defaultCurve, context.curveLut);
  }
  context.bandCount = shade.bandCount;
  context.bandBlend = shade.bandBlend;
  context.glowGain = shade.glowGain;
  context.opacity = shade.opacity;
  context.bloomGain = shade.bloomGain;
  for (int32_t c = 0; c < 3; ++c) {
    context.bloomRgb[c] = shade.bloomRgb[c];
    context.rimRgb[c] = shade.rimRgb[c];
  }
  context.rimGain = shade.rimGain;
  context.darkenAmount = shade.darkenAmount;
  context.edgeEnabled = shade.edgeEnabled;
  if (textureOrNull != nullptr && textureOrNull->data != nullptr && textureOrNull->width > 0 &&
      textureOrNull->height > 0) {
    context.texture = textureOrNull;
  }
  context.textureAmount = shade.textureAmount;
  for (int32_t i = 0; i < 6; ++i) {
    context.rampRgb[i] = rgbOf(shade.rampRgb[i]);
    context.rampLab[i] = srgbToOkLab(context.rampRgb[i]);
    // Entries 6 and 7 of each plane stay 0.
    context.rampPlanes[0][i] = context.rampRgb[i].red;
    context.rampPlanes[1][i] = context.rampRgb[i].green;
    context.rampPlanes[2][i] = context.rampRgb[i].blue;
  }
  const BloomField& grid = *context.bloomField;
  // The size test also keeps a negative size from becoming a huge size_t in resize.
  if (hasDye(grid) && outputWidth > 0 && outputHeight > 0) {
    context.columnTaps.resize(static_cast<size_t>(outputWidth));
    for (int32_t x = 0; x < outputWidth; ++x) {
      // Must stay the same expression as in sampleGridAtPixel, or pixels inside and outside the
      // tables would disagree. With outputWidth 8 and gw 5, x = 3 lands on 4 * 0.375 = 1.5:
      // columns 0 to 3, weights -0.0625, 0.5625, 0.5625, -0.0625.
      context.columnTaps[static_cast<size_t>(x)] =
          axisTapsAt(static_cast<float>(x) / static_cast<float>(outputWidth), grid.gw);
    }
    context.rowTaps.resize(static_cast<size_t>(outputHeight));
    for (int32_t y = 0; y < outputHeight; ++y) {
      context.rowTaps[static_cast<size_t>(y)] =
          axisTapsAt(static_cast<float>(y) / static_cast<float>(outputHeight), grid.gh);
    }
    const float* extra = nullptr;
    // Bloom takes the fourth slot first; an edge grid needed as well then goes to edgeStrips. With
    // neither, extra stays null and the slot is filled with zeros.
    if (context.bloomGain > 0.0f && grid.hasBloom) {
      context.stripExtra = StripExtra::kBloom;
      extra = grid.bloom.data();
    } else if (context.edgeEnabled && grid.hasEdge) {
      context.stripExtra = StripExtra::kEdge;
      extra = grid.edge.data();
    }
    const float* const dyeAndExtra[4] = {grid.red, grid.green, grid.blue, extra};
    buildStrips(grid.gw, grid.gh, dyeAndExtra, 4, context.tapStrips);
    // Reads the strips just built, so it must follow buildStrips.
    countStripCells(grid.gw, grid.gh, context.tapStrips, context.stripCellsBefore);
    if (context.stripExtra == StripExtra::kBloom && context.edgeEnabled && grid.hasEdge) {
      const float* const edge[1] = {grid.edge.data()};
      buildStrips(grid.gw, grid.gh, edge, 1, context.edgeStrips);
    } else {
      context.edgeStrips.clear();
    }
    context.tablesReady = true;
  } else {
    // The buffers taken over above may still hold the last frame's tables.
    context.columnTaps.clear();
    context.rowTaps.clear();
    context.tapStrips.clear();
    context.stripCellsBefore.clear();
    context.edgeStrips.clear();
  }
  // Does not depend on the output size, as the edge grid can also be sampled without tables.
  context.edgeReady = context.edgeEnabled && grid.hasEdge && hasDye(grid);
}

// Nothing is checked here: values must be non-null and both sizes positive. At gx = -0.5 the
// column taps are 0, 0, 0, 1, so the border value extends outwards.
float sampleCatmullRom(const float* values, int32_t width, int32_t height, float gx, float gy) {
  return sampleTaps(values, width, axisTaps(gx, width), axisTaps(gy, height));
}

Rgb sampleDensity(const BloomField& field, float u, float v) {
  if (!hasDye(field)) return {};
  const AxisTaps tx = axisTapsAt(u, field.gw), ty = axisTapsAt(v, field.gh);
  // Negative weights can overshoot: 0, 1, 1, 0 sampled midway gives 1.125, hence the clamp.
  return {clampUnit(sampleTaps(field.red, field.gw, tx, ty)),
          clampUnit(sampleTaps(field.green, field.gw, tx, ty)),
          clampUnit(sampleTaps(field.blue, field.gw, tx, ty))};
}

float sampleBloom(const BloomField& field, float u, float v) {
  // hasDye also vouches for a positive grid size.
  if (!field.hasBloom || !hasDye(field)) return 0.0f;
  return std::max(
      sampleTaps(field.bloom.data(), field.gw, axisTapsAt(u, field.gw), axisTapsAt(v, field.gh)),
      0.0f);
}

float sampleEdge(const BloomField& field, float u, float v) {
  if (!field.hasEdge || !hasDye(field)) return 0.0f;
  return std::max(
      sampleTaps(field.edge.data(), field.gw, axisTapsAt(u, field.gw), axisTapsAt(v, field.gh)),
      0.0f);
}

float textureGain(const LayerView& texture, int32_t x, int32_t y) {
  return textureGainAt(texture, x, y);
}

}  // namespace tarnu
