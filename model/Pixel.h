#pragma once

// Host-free pixel and layer types. Layouts match the host's 8- and 16-bit pixels.

#include <cstdint>

namespace tarnu {

// 16-bit channels where 32768 is full intensity.
struct Pixel16 {
  uint16_t alpha = 0;
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
  friend bool operator==(const Pixel16&, const Pixel16&) = default;
};

struct Pixel8 {
  uint8_t alpha = 0;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A read-only view of a host pixel world. The pixel depth follows the row stride: at least
// 8 bytes per pixel of width means 16-bit pixels, otherwise 8-bit.
struct LayerView {
  const void* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  PixelRect extentHint;
};

}  // namespace tarnu
