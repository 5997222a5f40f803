#pragma once

// Shading fixtures shared by the shade tests and benchmarks: the effect's default settings, the
// frame values derived from them, and dye grids owned beside the BloomField that points at them.

#include <cstdint>
#include <vector>

#include "model/Pixel.h"
#include "model/RenderSettings.h"
#include "render/FrameDerivation.h"
#include "shade/BloomField.h"

namespace tarnu::testing {

inline Pixel16 widenColor(uint8_t r, uint8_t g, uint8_t b) {
  auto w = [](uint32_t v) { return static_cast<uint16_t>(v * 32768u / 255u); };
  return {w(255), w(r), w(g), w(b)};
}

// The parameter defaults as the settings reader stores them.
inline RenderSettings defaultShadeSettings() {
  RenderSettings s;
  s.emitterMode = EmitterMode::LayerAlpha;
  s.gridResolution = GridResolution::Balanced;
  s.paletteMode = PaletteMode::GradientRamp;
  s.colorPreset = ColorPreset::PastelDream;
  s.colors[0] = widenColor(255, 120, 190);
  s.colors[1] = widenColor(255, 190, 140);
  s.colors[2] = widenColor(255, 245, 200);
  s.colors[3] = widenColor(190, 245, 245);
  s.colors[4] = widenColor(110, 210, 255);
  s.colors[5] = widenColor(60, 110, 220);
  s.rampInterpolation = RampInterpolation::Perceptual;
  s.contourBands = 0;
  s.bandSoftness = 25;
  s.edgeThreshold = 2;
  s.edgeSoftness = 15;
  s.glowIntensity = 30;
  s.useAppearanceCurve = false;
  s.bloomRadius = 0;
  s.bloomIntensity = 100;
  s.bloomColor = widenColor(150, 230, 255);
  s.rimWidth = 0;
  s.rimColor = widenColor(120, 240, 255);
  s.edgeDarken = 0;
  s.textureStrength = 100;
  s.compositeMode = CompositeMode::InkOnly;
  s.masterOpacity = 100;
  s.simulationSpeed = 100;
  s.simulationLength = 300;
  s.processing = Processing::Auto;
  return s;
}

// The frame values of an output of w x h pixels, as a render derives them at time 0.
inline FrameValues frameFor(const RenderSettings& s, int32_t w, int32_t h) {
  FrameValues frame;
  deriveFrameValues(s, w, h, 0, 1, 30, frame);
  return frame;
}

// Three dye grids (and optional bloom and edge grids) of gw x gh cells.
struct DyeField {
  std::vector<float> red, green, blue;
  BloomField field;

  DyeField(int32_t gw, int32_t gh)
      : red(static_cast<size_t>(gw) * gh),
        green(static_cast<size_t>(gw) * gh),
        blue(static_cast<size_t>(gw) * gh) {
    field.gw = gw;
    field.gh = gh;
    field.red = red.data();
    field.green = green.data();
    field.blue = blue.data();
  }

  void fill(float r, float g, float b) {
    for (size_t i = 0; i < red.size(); ++i) {
      red[i] = r;
      green[i] = g;
      blue[i] = b;
    }
  }
  void setBloom(float value) {
    field.bloom.assign(red.size(), value);
    field.hasBloom = true;
  }
  void setEdge(float value) {
    field.edge.assign(red.size(), value);
    field.hasEdge = true;
  }
};

}  // namespace tarnu::testing
