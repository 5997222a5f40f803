#pragma once

// What the end-to-end tests share: a hostkit instance of the effect (the built module or an
// entry point linked into the test program), a logo-like input layer, and pixel summaries.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/World.h"
#include "model/Popups.h"

namespace tarnu::e2e {

using hostkit::Depth;
using hostkit::EffectInstance;
using hostkit::Host;
using hostkit::Module;
using hostkit::World;

// Parameter positions the tests use, written out rather than taken from the module's headers.
enum : int {
  kPreset = 1,
  kEmitterMode = 3,
  kEmitterPoint = 4,
  kFlowRate = 5,
  kEmissionRadius = 6,
  kMotionImpulse = 7,
  kDirection = 8,
  kGridResolution = 11,
  kTurbulence = 17,
  kEdgeThreshold = 36,
  kEdgeSoftness = 37,
  kUseCurve = 39,
  kCurve = 40,
  kBloomRadius = 43,
  kBloomIntensity = 44,
  kRimWidth = 46,
  kTextureLayer = 49,
  kTextureStrength = 50,
  kCompositeMode = 52,
  kMasterOpacity = 53,
  kUseTransition = 56,
  kTransition = 57,
  kSimulationSpeed = 58,
  kProcessing = 60,
};

// Popup items by the model's names, as the numbers the host stores.
inline constexpr int kLayerAlpha = popupValue(EmitterMode::LayerAlpha);
inline constexpr int kDirectionMode = popupValue(EmitterMode::Direction);
inline constexpr int kBloom = popupValue(EmitterMode::Bloom);
inline constexpr int kOnTop = popupValue(CompositeMode::OnTop);
inline constexpr int kBehind = popupValue(CompositeMode::Behind);
inline constexpr int kMaskSource = popupValue(CompositeMode::MaskSource);
inline constexpr int kAdditiveGlow = popupValue(CompositeMode::AdditiveGlow);
inline constexpr int kInkOnly = popupValue(CompositeMode::InkOnly);
inline constexpr int kReveal = popupValue(CompositeMode::RevealInkMatte);
inline constexpr int kErase = popupValue(CompositeMode::EraseInkMatte);

// The input layer: transparent, with an opaque orange square at (x0, y0)-(x1, y1) (exclusive).
struct Logo {
  int width = 96;
  int height = 64;
  int x0 = 16, y0 = 18, x1 = 36, y1 = 38;
  bool inside(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  // Pixels from the square's nearest edge (0 inside).
  int distance(int x, int y) const {
    const int dx = x < x0 ? x0 - x : (x >= x1 ? x - x1 + 1 : 0);
    const int dy = y < y0 ? y0 - y : (y >= y1 ? y - y1 + 1 : 0);
    return dx > dy ? dx : dy;
  }
};

inline World makeLogoLayer(const Logo& logo, Depth depth) {
  World layer(logo.width, logo.height, Depth::Eight);
  for (int y = logo.y0; y < logo.y1; ++y)
    for (int x = logo.x0; x < logo.x1; ++x) layer.pixel8(x, y) = PF_Pixel8{255, 250, 140, 30};
  return depth == Depth::Eight ? std::move(layer) : layer.convertedTo(depth);
}

// Alpha and colour of one output pixel on the 0..1 scale, whatever the depth.
struct Rgba {
  double a, r, g, b;
};

inline Rgba pixelAt(const World& w, int x, int y) {
  if (w.deep()) {
    const PF_Pixel16& p = w.pixel16(x, y);
    return {p.alpha / 32768.0, p.red / 32768.0, p.green / 32768.0, p.blue / 32768.0};
  }
  const PF_Pixel8& p = w.pixel8(x, y);
  return {p.alpha / 255.0, p.red / 255.0, p.green / 255.0, p.blue / 255.0};
}

// The pixel rows without the row padding.
inline std::vector<std::uint8_t> pixelBytes(const World& w) {
  const std::size_t rowLength = std::size_t(w.width()) * (w.deep() ? 8 : 4);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(rowLength * std::size_t(w.height()));
  const auto* base = reinterpret_cast<const std::uint8_t*>(w.def()->data);
  for (int y = 0; y < w.height(); ++y) {
    const std::uint8_t* row = base + std::size_t(y) * std::size_t(w.rowbytes());
    bytes.insert(bytes.end(), row, row + rowLength);
  }
  return bytes;
}

inline std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// An instance set up with the small, quick settings most render tests start from: grid 128
// wide, a small emission radius so that the ink stays near its source in the first frames.
inline std::unique_ptr<EffectInstance> makeInstance(Host& host, Module module) {
  auto fx = std::make_unique<EffectInstance>(host, std::move(module));
  EXPECT_EQ(fx->setup(), PF_Err_NONE);
  fx->setPopup(kGridResolution, 1);
  fx->setSlider(kEmissionRadius, 3);
  return fx;
}

// Frame `frame` at 30 frames per second: frame + 1 solver steps with the default speed.
inline PF_Err renderAt(EffectInstance& fx, const World* input, World& output, int frame) {
  hostkit::RenderRequest request;
  request.input = input ? input->def() : nullptr;
  request.output = output.def();
  request.currentTime = frame;
  request.timeStep = 1;
  request.timeScale = 30;
  request.totalTime = 300;
  return fx.render(request);
}

}  // namespace tarnu::e2e
