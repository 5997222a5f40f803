#pragma once

// Pixel worlds owned by the host: the input layer, layer parameters and output buffers handed to
// the module, and their PNG reading and writing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/ae/EffectApi.h"

namespace tarnu::hostkit {

enum class Depth { Eight = 8, Sixteen = 16 };

// 16-bit worlds use 0..32768 for full intensity; PNG files use 0..65535. Both directions round
// to nearest, so a 16-bit world survives a 16-bit PNG round trip unchanged.
constexpr A_u_short pngToWorld16(A_u_short v) {
  return static_cast<A_u_short>((static_cast<A_u_long>(v) * 32768u + 32767u) / 65535u);
}
constexpr A_u_short worldToPng16(A_u_short v) {
  const A_u_long clamped = v > 32768 ? 32768u : v;
  return static_cast<A_u_short>((clamped * 65535u + 16384u) / 32768u);
}
// Between 8-bit and 16-bit worlds, rounding to nearest.
constexpr A_u_short widen8To16(A_u_char v) {
  return static_cast<A_u_short>((static_cast<A_u_long>(v) * 32768u + 127u) / 255u);
}
constexpr A_u_char narrow16To8(A_u_short v) {
  const A_u_long clamped = v > 32768 ? 32768u : v;
  return static_cast<A_u_char>((clamped * 255u + 16384u) / 32768u);
}

// Straight (unassociated) colour of a premultiplied channel, rounding to nearest; colour above
// alpha is taken as alpha, and alpha 0 gives 0.
constexpr A_u_char straightChannel8(A_u_char c, A_u_char alpha) {
  if (alpha == 0) return 0;
  const A_u_long v = (A_u_long(c < alpha ? c : alpha) * 255u + alpha / 2u) / alpha;
  return static_cast<A_u_char>(v > 255u ? 255u : v);
}
constexpr A_u_short straightChannel16(A_u_short c, A_u_short alpha) {
  const A_u_long a = alpha > 32768 ? 32768u : alpha;
  if (a == 0) return 0;
  // Full alpha, most of an ink frame, divides by itself: no division.
  if (a == 32768) return static_cast<A_u_short>(c < a ? c : a);
  const A_u_long v = (A_u_long(c < a ? c : a) * 32768u + a / 2u) / a;
  return static_cast<A_u_short>(v > 32768u ? 32768u : v);
}
constexpr PF_Pixel8 straightPixel(PF_Pixel8 p) {
  return {p.alpha, straightChannel8(p.red, p.alpha), straightChannel8(p.green, p.alpha),
          straightChannel8(p.blue, p.alpha)};
}
constexpr PF_Pixel16 straightPixel(PF_Pixel16 p) {
  return {p.alpha, straightChannel16(p.red, p.alpha), straightChannel16(p.green, p.alpha),
          straightChannel16(p.blue, p.alpha)};
}
// straightChannel8(c, a) at [a * 256 + c], for converting whole frames.
const std::array<A_u_char, 256 * 256>& straightTable8();

// Premultiplied colour of a straight channel, rounding to nearest (alpha above full counts as
// full in 16 bits).
constexpr A_u_char premultipliedChannel8(A_u_char c, A_u_char alpha) {
  return static_cast<A_u_char>((A_u_long(c) * alpha + 127u) / 255u);
}
constexpr A_u_short premultipliedChannel16(A_u_short c, A_u_short alpha) {
  const A_u_long a = alpha > 32768 ? 32768u : alpha;
  return static_cast<A_u_short>((std::uint64_t(c) * a + 16384u) / 32768u);
}
constexpr PF_Pixel8 premultipliedPixel(PF_Pixel8 p) {
  return {p.alpha, premultipliedChannel8(p.red, p.alpha), premultipliedChannel8(p.green, p.alpha),
          premultipliedChannel8(p.blue, p.alpha)};
}
constexpr PF_Pixel16 premultipliedPixel(PF_Pixel16 p) {
  return {p.alpha, premultipliedChannel16(p.red, p.alpha), premultipliedChannel16(p.green, p.alpha),
          premultipliedChannel16(p.blue, p.alpha)};
}

// An owning PF_EffectWorld: zero-filled (transparent black) on creation, rows 16-byte aligned
// so rowbytes is larger than width × pixel size for some widths, world_flags DEEP for 16 bits
// (and WRITEABLE), extent hint = the whole world, pixel aspect 1:1. Move-only; def() stays
// valid for the world's lifetime.
class World {
 public:
  World() = default;
  World(A_long width, A_long height, Depth depth);  // throws HostError on a negative or huge size
  World(World&& other) noexcept;
  World& operator=(World&& other) noexcept;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Depth depth() const { return depth_; }
  bool deep() const { return depth_ == Depth::Sixteen; }
  A_long width() const { return def_.width; }
  A_long height() const { return def_.height; }
  A_long rowbytes() const { return def_.rowbytes; }

  // The record handed to the module (output buffer, params[0], a layer parameter).
  PF_EffectWorld* def() { return &def_; }
  const PF_EffectWorld* def() const { return &def_; }

  // Unchecked access; the depth must match.
  PF_Pixel8& pixel8(A_long x, A_long y);
  const PF_Pixel8& pixel8(A_long x, A_long y) const;
  PF_Pixel16& pixel16(A_long x, A_long y);
  const PF_Pixel16& pixel16(A_long x, A_long y) const;

  void fill(const PF_Pixel8& p);
  void fill(const PF_Pixel16& p);

  // A copy at the other (or the same) depth, channels converted with widen8To16 / narrow16To8.
  World convertedTo(Depth depth) const;

  // Straight colour (as files and frei0r frames hold it) to premultiplied, in place.
  void premultiply();

 private:
  // The buffer as the host's pixel pointer, whatever the depth; null for an empty world.
  PF_PixelPtr pixels() {
    return buffer_.empty() ? nullptr : reinterpret_cast<PF_PixelPtr>(buffer_.data());
  }

  Depth depth_ = Depth::Eight;
  std::vector<A_u_char> buffer_;
  PF_EffectWorld def_{};
};

// Reads a PNG of any colour type and bit depth: palette, grey and missing alpha are expanded to
// ARGB with alpha (opaque where the file has none, tRNS honoured). Files of 16 bits per channel
// give a 16-bit world (0..65535 mapped to 0..32768), all others an 8-bit world. Gamma chunks are
// ignored: the stored values are taken as they are. Throws HostError naming the path and the
// reason (cannot open, not a PNG, corrupt data; with the zlib-only codec of builds without
// libpng, also an interlaced file).
World readPng(const std::filesystem::path& path);

// Writes RGBA at bitDepth 8 or 16 (0: the world's own depth), converting the depth if needed.
// The image is written under a temporary name in the same directory and renamed into place, so
// an interrupted write never leaves a partial file under the final name. Throws HostError when
// the path cannot be written.
void writePng(const World& world, const std::filesystem::path& path, int bitDepth = 0);

}  // namespace tarnu::hostkit
