#include "app/hostkit/World.h"

#include <png.h>
#include <unistd.h>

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

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

struct PngErrorState {
  char message[256] = "";
};

void pngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof(state->message), "%s", text ? text : "libpng error");
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

World::World(A_long width, A_long height, Depth depth) : depth_(depth) {
  const std::int64_t pixelBytes = depth == Depth::Sixteen ? 8 : 4;
  if (width < 0 || height < 0) throw HostError("world size must not be negative");
  const std::int64_t row = (width * pixelBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
  if (row > std::numeric_limits<A_long>::max() || row * height > std::int64_t{1} << 34) {
    throw HostError("world of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is too large");
  }
  buffer_.assign(static_cast<std::size_t>(row * height), 0);
  def_.world_flags = PF_WorldFlag_WRITEABLE | (depth == Depth::Sixteen ? PF_WorldFlag_DEEP : 0);
  def_.data = buffer_.empty() ? nullptr : buffer_.data();
  def_.rowbytes = static_cast<A_long>(row);
  def_.width = width;
  def_.height = height;
  def_.extent_hint = {0, 0, width, height};
  def_.pix_aspect_ratio = {1, 1};
}

World::World(World&& other) noexcept
    : depth_(other.depth_), buffer_(std::move(other.buffer_)), def_(other.def_) {
  def_.data = buffer_.empty() ? nullptr : buffer_.data();
  other.def_ = PF_EffectWorld{};
  other.buffer_.clear();
}

World& World::operator=(World&& other) noexcept {
  if (this != &other) {
    depth_ = other.depth_;
    buffer_ = std::move(other.buffer_);
    def_ = other.def_;
    def_.data = buffer_.empty() ? nullptr : buffer_.data();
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

namespace {

// The libpng part of reading: only trivially destructible locals live past setjmp, and the
// buffers it fills are owned by the caller, so a longjmp out of libpng skips no destructor.
bool decodePng(std::FILE* file, std::vector<png_byte>& pixels, std::vector<png_bytep>& rows,
               png_uint_32& width, png_uint_32& height, int& bitDepth, PngErrorState& state) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (!png) {
    std::snprintf(state.message, sizeof(state.message), "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (state.message[0] == '\0') std::snprintf(state.message, sizeof(state.message), "corrupt");
    return false;
  }
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  bitDepth = png_get_bit_depth(png, info);
  const int colourType = png_get_color_type(png, info);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (hasTrns) png_set_tRNS_to_alpha(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasTrns)
    png_set_filler(png, bitDepth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (bitDepth < 8) bitDepth = 8;

  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const std::size_t expected = std::size_t(width) * (bitDepth == 16 ? 8 : 4);
  if (rowBytes != expected || double(rowBytes) * height > double(std::size_t{1} << 34)) {
    std::snprintf(state.message, sizeof(state.message),
                  rowBytes != expected ? "unsupported pixel layout" : "image too large");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  pixels.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool encodePng(std::FILE* file, const std::vector<png_bytep>& rows, png_uint_32 width,
               png_uint_32 height, int bitDepth, PngErrorState& state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (!png) {
    std::snprintf(state.message, sizeof(state.message), "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

World readPng(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw HostError("cannot open PNG " + quoted(path) + ": " + std::strerror(errno));
  png_byte signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof(signature), file.get());
  if (got != sizeof(signature) || png_sig_cmp(signature, 0, sizeof(signature)) != 0)
    throw HostError("not a PNG file: " + quoted(path));

  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0;
  PngErrorState state;
  try {
    if (!decodePng(file.get(), pixels, rows, width, height, bitDepth, state))
      throw HostError("cannot read PNG " + quoted(path) + ": " + state.message);
  } catch (const std::bad_alloc&) {
    throw HostError("cannot read PNG " + quoted(path) + ": image too large");
  }
  if (width > png_uint_32(std::numeric_limits<A_long>::max()) ||
      height > png_uint_32(std::numeric_limits<A_long>::max()))
    throw HostError("cannot read PNG " + quoted(path) + ": image too large");

  const bool deep = bitDepth == 16;
  World world(A_long(width), A_long(height), deep ? Depth::Sixteen : Depth::Eight);
  for (png_uint_32 y = 0; y < height; ++y) {
    const png_byte* row = rows[y];
    for (png_uint_32 x = 0; x < width; ++x) {
      if (deep) {
        const png_byte* p = row + 8 * x;
        auto channel = [p](int c) {
          return pngToWorld16(static_cast<A_u_short>((p[2 * c] << 8) | p[2 * c + 1]));
        };
        world.pixel16(A_long(x), A_long(y)) = {channel(3), channel(0), channel(1), channel(2)};
      } else {
        const png_byte* p = row + 4 * x;
        world.pixel8(A_long(x), A_long(y)) = {p[3], p[0], p[1], p[2]};
      }
    }
  }
  return world;
}

void writePng(const World& world, const std::filesystem::path& path, int bitDepth) {
  if (bitDepth == 0) bitDepth = world.deep() ? 16 : 8;
  if (bitDepth != 8 && bitDepth != 16) throw HostError("PNG bit depth must be 8 or 16");
  if (world.width() <= 0 || world.height() <= 0)
    throw HostError("cannot write an empty image to " + quoted(path));

  const std::size_t rowBytes = std::size_t(world.width()) * (bitDepth == 16 ? 8 : 4);
  std::vector<png_byte> pixels(rowBytes * std::size_t(world.height()));
  std::vector<png_bytep> rows(std::size_t(world.height()));
  for (A_long y = 0; y < world.height(); ++y) {
    png_byte* row = pixels.data() + rowBytes * std::size_t(y);
    rows[std::size_t(y)] = row;
    for (A_long x = 0; x < world.width(); ++x) {
      if (bitDepth == 16) {
        A_u_short c[4];
        if (world.deep()) {
          const PF_Pixel16& p = world.pixel16(x, y);
          c[0] = worldToPng16(p.red), c[1] = worldToPng16(p.green), c[2] = worldToPng16(p.blue);
          c[3] = worldToPng16(p.alpha);
        } else {
          const PF_Pixel8& p = world.pixel8(x, y);
          c[0] = A_u_short(p.red * 257), c[1] = A_u_short(p.green * 257);
          c[2] = A_u_short(p.blue * 257), c[3] = A_u_short(p.alpha * 257);
        }
        for (int i = 0; i < 4; ++i) {
          row[8 * x + 2 * i] = png_byte(c[i] >> 8);
          row[8 * x + 2 * i + 1] = png_byte(c[i] & 0xFF);
        }
      } else if (world.deep()) {
        const PF_Pixel16& p = world.pixel16(x, y);
        row[4 * x] = narrow16To8(p.red), row[4 * x + 1] = narrow16To8(p.green);
        row[4 * x + 2] = narrow16To8(p.blue), row[4 * x + 3] = narrow16To8(p.alpha);
      } else {
        const PF_Pixel8& p = world.pixel8(x, y);
        row[4 * x] = p.red, row[4 * x + 1] = p.green, row[4 * x + 2] = p.blue;
        row[4 * x + 3] = p.alpha;
      }
    }
  }

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) throw HostError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  PngErrorState state;
  const bool encoded = encodePng(file, rows, png_uint_32(world.width()),
                                 png_uint_32(world.height()), bitDepth, state);
  const bool flushed = std::fflush(file) == 0;
  const int flushErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !flushed || !closed) {
    std::filesystem::remove(temp);
    const std::string reason =
        !encoded ? std::string(state.message) : std::string(std::strerror(flushErrno));
    throw HostError("cannot write " + quoted(path) + ": " + reason);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    std::filesystem::remove(temp);
    throw HostError("cannot write " + quoted(path) + ": " + std::strerror(renameErrno));
  }
}

}  // namespace tarnu::hostkit
