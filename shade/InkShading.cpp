#include "shade/InkShading.h"

#include "shade/InkSampler.h"

namespace tarnu {

namespace {

constexpr float kChannelScale = 1.0f / 32768.0f;

Rgb colorOf(const Pixel16& p) {
  return {static_cast<float>(p.red) * kChannelScale, static_cast<float>(p.green) * kChannelScale,
          static_cast<float>(p.blue) * kChannelScale};
}

const BloomField& emptyField() {
  static const BloomField field;
  return field;
}

}  // namespace

bool shadeEdgeEnabled(const RenderSettings& settings) {
  return settings.rimWidth > 0.0 || settings.edgeDarken > 0.0;
}

void fillShadeContext(ShadeContext& context, const RenderSettings& settings,
                      const BloomField* field, int32_t outputWidth, int32_t outputHeight,
                      const AppearanceCurve* curveOrNull, const LayerView* textureOrNull) {
  context = ShadeContext{};
  context.settings = settings;
  context.bloomField = field != nullptr ? field : &emptyField();
  context.outputWidth = outputWidth;
  context.outputHeight = outputHeight;
  context.coverageStart = static_cast<float>(settings.edgeThreshold) * 0.01f;
  const float ramp = static_cast<float>(settings.edgeSoftness) * 0.01f;
  context.coverageRamp = ramp > 0.001f ? ramp : 0.001f;
  context.useCurve = settings.useAppearanceCurve;
  if (context.useCurve) {
    const AppearanceCurve defaultCurve;
    sampleCurveLut(curveOrNull != nullptr ? *curveOrNull : defaultCurve, context.curveLut);
  }
  context.bandCount = static_cast<float>(settings.contourBands);
  context.bandBlend = static_cast<float>(settings.bandSoftness) * 0.01f;
  context.glowGain = static_cast<float>(settings.glowIntensity) * 0.01f;
  context.opacity = static_cast<float>(settings.masterOpacity) * 0.01f;
  context.bloomGain = static_cast<float>(settings.bloomRadius) > 0.05f
                          ? static_cast<float>(settings.bloomIntensity) * 0.01f
                          : 0.0f;
  const Rgb bloom = colorOf(settings.bloomColor);
  context.bloomRgb[0] = bloom.red;
  context.bloomRgb[1] = bloom.green;
  context.bloomRgb[2] = bloom.blue;
  context.rimGain = static_cast<float>(settings.rimWidth) * 0.1f;
  const Rgb rim = colorOf(settings.rimColor);
  context.rimRgb[0] = rim.red;
  context.rimRgb[1] = rim.green;
  context.rimRgb[2] = rim.blue;
  context.darkenAmount = static_cast<float>(settings.edgeDarken) * 0.01f;
  context.edgeEnabled = shadeEdgeEnabled(settings);
  if (textureOrNull != nullptr && textureOrNull->data != nullptr && textureOrNull->width > 0 &&
      textureOrNull->height > 0) {
    context.texture = textureOrNull;
  }
  context.textureAmount = static_cast<float>(settings.textureStrength) * 0.01f;
  for (int32_t i = 0; i < 6; ++i) {
    context.rampRgb[i] = colorOf(settings.colors[i]);
    context.rampLab[i] = srgbToOkLab(context.rampRgb[i]);
  }
  const BloomField& grid = *context.bloomField;
  if (hasDye(grid) && outputWidth > 0 && outputHeight > 0) {
    context.columnTaps.resize(static_cast<size_t>(outputWidth));
    for (int32_t x = 0; x < outputWidth; ++x) {
      context.columnTaps[static_cast<size_t>(x)] =
          axisTapsAt(static_cast<float>(x) / static_cast<float>(outputWidth), grid.gw);
    }
    context.rowTaps.resize(static_cast<size_t>(outputHeight));
    for (int32_t y = 0; y < outputHeight; ++y) {
      context.rowTaps[static_cast<size_t>(y)] =
          axisTapsAt(static_cast<float>(y) / static_cast<float>(outputHeight), grid.gh);
    }
    const float* extra = nullptr;
    if (context.bloomGain > 0.0f && grid.hasBloom) {
      context.stripExtra = StripExtra::kBloom;
      extra = grid.bloom.data();
    } else if (context.edgeEnabled && grid.hasEdge) {
      context.stripExtra = StripExtra::kEdge;
      extra = grid.edge.data();
    }
    const float* const dyeAndExtra[4] = {grid.red, grid.green, grid.blue, extra};
    buildStrips(grid.gw, grid.gh, dyeAndExtra, 4, context.tapStrips);
    if (context.stripExtra == StripExtra::kBloom && context.edgeEnabled && grid.hasEdge) {
      const float* const edge[1] = {grid.edge.data()};
      buildStrips(grid.gw, grid.gh, edge, 1, context.edgeStrips);
    }
    context.tablesReady = true;
  }
  context.edgeReady = context.edgeEnabled && grid.hasEdge && hasDye(grid);
}

float sampleCatmullRom(const float* values, int32_t width, int32_t height, float gx, float gy) {
  return sampleTaps(values, width, axisTaps(gx, width), axisTaps(gy, height));
}

Rgb sampleDensity(const BloomField& field, float u, float v) {
  if (!hasDye(field)) return {};
  const AxisTaps tx = axisTapsAt(u, field.gw), ty = axisTapsAt(v, field.gh);
  return {clampUnit(sampleTaps(field.red, field.gw, tx, ty)),
          clampUnit(sampleTaps(field.green, field.gw, tx, ty)),
          clampUnit(sampleTaps(field.blue, field.gw, tx, ty))};
}

float sampleBloom(const BloomField& field, float u, float v) {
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

float lookupCurve(const float* table, int32_t count, float x) {
  return inlineLookupCurve(table, count, x);
}

float coverageFromDensity(const ShadeContext& context, float d) {
  return inlineCoverage(context, d);
}

float contourPosition(float d, float bandCount, float bandBlend) {
  return inlineContourPosition(d, bandCount, bandBlend);
}

Rgb presetRampColor(ColorPreset colorPreset, float w) { return inlinePresetRamp(colorPreset, w); }

Rgb customRampColor(const RenderSettings& settings, float t) {
  const float w = clampUnit(t);
  const float p = 5.0f * w;
  int32_t k = static_cast<int32_t>(p);
  if (k > 4) k = 4;
  return mixRampColors(colorOf(settings.colors[5 - k]), colorOf(settings.colors[4 - k]),
                       p - static_cast<float>(k),
                       settings.rampInterpolation == RampInterpolation::Perceptual);
}

float textureGain(const LayerView& texture, int32_t x, int32_t y) {
  return inlineTextureGain(texture, x, y);
}

InkSample computeInkSample(const ShadeContext& context, int32_t x, int32_t y) {
  return shadeInk(context, x, y);
}

}  // namespace tarnu
