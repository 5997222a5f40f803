/*
 * Allocates and converts the pixel buffers that the host lends out through a PF_EffectWorld
 * record. The constructor sizes the zeroed buffer and fills in the record, whose data pointer
 * refers into that buffer, so the moves have to carry both and set the pointer again. Conversion,
 * filling and premultiplying go through the pixel accessors, which step by rowbytes and leave the
 * padding at the row ends alone.
 */
#include "app/hostkit/World.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

namespace {

constexpr A_long kRowAlign = 16;

}  // namespace

World::World(A_long width, A_long height, Depth depth) : depth_(depth) {
  const std::int64_t pixelBytes = depth == Depth::Sixteen ? 8 : 4;
  if (width < 0 || height < 0) throw HostError("world size must not be negative");
  // Computed in 64 bits, so a large width cannot wrap before the check below. An 8-bit world 5
  // pixels wide needs 20 bytes a row and gets 32.
  const std::int64_t row = (width * pixelBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
  // The row is tested first, which keeps row * height within 64 bits. The total limit is 16 GiB.
  if (row > std::numeric_limits<A_long>::max() || row * height > std::int64_t{1} << 34) {
    throw HostError("world of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is too large");
  }
  buffer_.assign(static_cast<std::size_t>(row * height), 0);
  def_.world_flags = PF_WorldFlag_WRITEABLE | (depth == Depth::Sixteen ? PF_WorldFlag_DEEP : 0);
  def_.data = pixels();
  def_.rowbytes = static_cast<A_long>(row);
  def_.width = width;
  def_.height = height;
  def_.extent_hint = {0, 0, width, height};
  def_.pix_aspect_ratio = {1, 1};
}

World::World(World&& other) noexcept
    : depth_(other.depth_), buffer_(std::move(other.buffer_)), def_(other.def_) {
  // The copied record is pointed at the buffer now owned here, and the source is reset to an empty
  // world so that it keeps no pointer to these pixels.
  def_.data = pixels();
  other.def_ = PF_EffectWorld{};
  other.buffer_.clear();
}

World& World::operator=(World&& other) noexcept {
  // Without this test a self-move would end by clearing its own pixels.
  if (this != &other) {
    depth_ = other.depth_;
    buffer_ = std::move(other.buffer_);
    def_ = other.def_;
    def_.data = pixels();
    other.def_ = PF_EffectWorld{};
    other.buffer_.clear();
  }
  return *this;
}

PF_Pixel8& World::pixel8(A_long x, A_long y) {
  return reinterpret_cast<PF_Pixel8*>(buffer_.data() + std::size_t(y) * def_.rowbytes)[x];
}
const PF_Pixel8& World::pixel8(A_long x, A_long y) const {
  return reinterpret_cast<const PF_Pixel8*>(buffer_.data() + std::size_t(y) * def_.rowbytes)[x];
}
PF_Pixel16& World::pixel16(A_long x, A_long y) {
  return reinterpret_cast<PF_Pixel16*>(buffer_.data() + std::size_t(y) * def_.rowbytes)[x];
}
const PF_Pixel16& World::pixel16(A_long x, A_long y) const {
  return reinterpret_cast<const PF_Pixel16*>(buffer_.data() + std::size_t(y) * def_.rowbytes)[x];
}

void World::fill(const PF_Pixel8& p) {
  for (A_long y = 0; y < height(); ++y)
    for (A_long x = 0; x < width(); ++x) pixel8(x, y) = p;
}

void World::fill(const PF_Pixel16& p) {
  for (A_long y = 0; y < height(); ++y)
    for (A_long x = 0; x < width(); ++x) pixel16(x, y) = p;
}

World World::convertedTo(Depth depth) const {
  World out(width(), height(), depth);
  for (A_long y = 0; y < height(); ++y) {
    for (A_long x = 0; x < width(); ++x) {
      if (depth_ == depth) {
        if (deep())
          out.pixel16(x, y) = pixel16(x, y);
        else
          out.pixel8(x, y) = pixel8(x, y);
      } else if (deep()) {
        const PF_Pixel16& p = pixel16(x, y);
        out.pixel8(x, y) = {narrow16To8(p.alpha), narrow16To8(p.red), narrow16To8(p.green),
                            narrow16To8(p.blue)};
      } else {
        const PF_Pixel8& p = pixel8(x, y);
        out.pixel16(x, y) = {widen8To16(p.alpha), widen8To16(p.red), widen8To16(p.green),
                             widen8To16(p.blue)};
      }
    }
  }
  return out;
}

// Not repeatable: alpha 128 with red 255 gives red 128, and a second call would darken it to 64.
void World::premultiply() {
  for (A_long y = 0; y < height(); ++y) {
    for (A_long x = 0; x < width(); ++x) {
      if (deep())
        pixel16(x, y) = premultipliedPixel(pixel16(x, y));
      else
        pixel8(x, y) = premultipliedPixel(pixel8(x, y));
    }
  }
}

const std::array<A_u_char, 256 * 256>& straightTable8() {
  // Built on the first call and shared from then on. The entry for alpha 128 and colour 64 is (64
  // * 255 + 64) / 128 = 128.
  static const auto table = [] {
    std::array<A_u_char, 256 * 256> t{};
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c)
        t[a * 256 + c] = straightChannel8(A_u_char(c), A_u_char(a));
    return t;
  }();
  return table;
}

}  // namespace tarnu::hostkit
