#pragma once

// The items of every popup parameter by name. A popup holds its 1-based item, and each
// enumerator is that number, so a value converts to and from the host's without a table. A host
// may still store a number outside the list; it stays representable, and each reader says what
// it does with one (the pipeline treats an unknown item as its first or its default).

#include <cstdint>

namespace tarnu {

enum class Preset : int32_t {
  Custom = 1,
  SumiEBleed,
  NeonGlow,
  PastelContours,
  RisingSmoke,
  InkInWater,
  LiquidFlame,
  MonochromeSmoke,
  FallingDrip,
  SourceColors,
  InkReveal,
  InkBackdrop,
  WindStreaks,
};

enum class EmitterMode : int32_t { LayerAlpha = 1, Direction = 2, Bloom = 3 };

// The way the ink flows, away from the opposite edge.
enum class Direction : int32_t { ToUp = 1, ToDown = 2, ToLeft = 3, ToRight = 4 };

// Grid cells across: 128, 256 and 512.
enum class GridResolution : int32_t { Fast = 1, Balanced = 2, HighDetail = 3 };

enum class PaletteMode : int32_t { GradientRamp = 1, MultiColorSource = 2, CustomColors = 3 };

enum class ColorPreset : int32_t {
  PastelDream = 1,
  CyberpunkNeon = 2,
  SumiEInkAndGold = 3,
  LiquidFlame = 4,
  Monochrome = 5,
};

enum class RampInterpolation : int32_t { Rgb = 1, Perceptual = 2 };  // Perceptual: OkLab

enum class CompositeMode : int32_t {
  OnTop = 1,
  Behind = 2,
  MaskSource = 3,
  AdditiveGlow = 4,
  InkOnly = 5,
  RevealInkMatte = 6,
  EraseInkMatte = 7,
};

// Auto and Gpu both take the CUDA solver when a usable device is there; Cpu never asks.
enum class Processing : int32_t { Auto = 1, Gpu = 2, Cpu = 3 };

// The number of items of each popup, which is also its last item.
template <class Item>
inline constexpr int32_t kPopupItemCount = 0;
template <>
inline constexpr int32_t kPopupItemCount<Preset> = int32_t(Preset::WindStreaks);
template <>
inline constexpr int32_t kPopupItemCount<EmitterMode> = int32_t(EmitterMode::Bloom);
template <>
inline constexpr int32_t kPopupItemCount<Direction> = int32_t(Direction::ToRight);
template <>
inline constexpr int32_t kPopupItemCount<GridResolution> = int32_t(GridResolution::HighDetail);
template <>
inline constexpr int32_t kPopupItemCount<PaletteMode> = int32_t(PaletteMode::CustomColors);
template <>
inline constexpr int32_t kPopupItemCount<ColorPreset> = int32_t(ColorPreset::Monochrome);
template <>
inline constexpr int32_t kPopupItemCount<RampInterpolation> =
    int32_t(RampInterpolation::Perceptual);
template <>
inline constexpr int32_t kPopupItemCount<CompositeMode> = int32_t(CompositeMode::EraseInkMatte);
template <>
inline constexpr int32_t kPopupItemCount<Processing> = int32_t(Processing::Cpu);

template <class Item>
concept PopupItem = (kPopupItemCount<Item> > 0);

// The number the host stores for an item.
template <PopupItem Item>
constexpr int32_t popupValue(Item item) {
  return static_cast<int32_t>(item);
}

}  // namespace tarnu
