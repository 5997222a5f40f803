#include "app/hostkit/Png.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

struct PngErrorState {
  char message[256] = "";
  bool refusedAllocation = false;
};

// libpng allocates an ancillary chunk whole before reading its data, so four bytes of length
// field could make it ask for two gigabytes (and then read to the end of the file). Its own
// buffers (rows, zlib state, text, profiles) stay far below this; the pixels are ours.
constexpr png_alloc_size_t kMaxLibpngAllocation = png_alloc_size_t{64} << 20;

png_voidp pngMalloc(png_structp png, png_alloc_size_t size) {
  if (size > kMaxLibpngAllocation) {
    static_cast<PngErrorState*>(png_get_mem_ptr(png))->refusedAllocation = true;
    return nullptr;
  }
  return std::malloc(size);
}

void pngFree(png_structp, png_voidp block) { std::free(block); }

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

namespace {

// The libpng part of reading: only trivially destructible locals live past setjmp, and the
// buffers it fills are owned by the caller, so a longjmp out of libpng skips no destructor.
bool decodePng(std::FILE* file, std::vector<png_byte>& pixels, std::vector<png_bytep>& rows,
               png_uint_32& width, png_uint_32& height, int& bitDepth, std::vector<PngText>* text,
               PngErrorState& state) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning,
                                             &state, pngMalloc, pngFree);
  if (!png) {
    std::snprintf(state.message, sizeof(state.message), "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (state.refusedAllocation)
      std::snprintf(state.message, sizeof(state.message),
                    "corrupt: a chunk claims more memory than any image needs");
    else if (state.message[0] == '\0')
      std::snprintf(state.message, sizeof(state.message), "corrupt");
    return false;
  }
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  bitDepth = png_get_bit_depth(png, info);
  // Deflate packs at most 1032 bytes into one, so a header claiming more image data than the
  // whole file could unpack to is refused before its pixels are allocated: a few bytes must not
  // make the reader ask for gigabytes. (Only a regular file has a size to go by.)
  struct stat fileStat {};
  const bool sized = fstat(fileno(file), &fileStat) == 0 && S_ISREG(fileStat.st_mode);
  if (sized && double(height) * (double(png_get_rowbytes(png, info)) + 1.0) >
                   1032.0 * double(fileStat.st_size) + 1024.0) {
    std::snprintf(state.message, sizeof(state.message),
                  "truncated: too little data for a %u x %u image", unsigned(width),
                  unsigned(height));
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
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
  // With the info struct, text after the image data is kept too.
  png_read_end(png, info);
  if (text) {
    png_textp entries = nullptr;
    const int count = png_get_text(png, info, &entries, nullptr);
    for (int i = 0; i < count; ++i)
      text->push_back(
          {entries[i].key ? entries[i].key : "", entries[i].text ? entries[i].text : ""});
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

PngFile readPngFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw HostError("cannot open PNG " + quoted(path) + ": " + std::strerror(errno));
  png_byte signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof(signature), file.get());
  if (got != sizeof(signature) || png_sig_cmp(signature, 0, sizeof(signature)) != 0)
    throw HostError("not a PNG file: " + quoted(path));

  PngFile result;
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0;
  PngErrorState state;
  try {
    if (!decodePng(file.get(), pixels, rows, width, height, bitDepth, &result.text, state))
      throw HostError("cannot read PNG " + quoted(path) + ": " + state.message);
  } catch (const std::bad_alloc&) {
    throw HostError("cannot read PNG " + quoted(path) + ": image too large");
  }
  if (width > png_uint_32(std::numeric_limits<A_long>::max()) ||
      height > png_uint_32(std::numeric_limits<A_long>::max()))
    throw HostError("cannot read PNG " + quoted(path) + ": image too large");

  const bool deep = bitDepth == 16;
  result.image = World(A_long(width), A_long(height), deep ? Depth::Sixteen : Depth::Eight);
  World& world = result.image;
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
  return result;
}

World readPng(const std::filesystem::path& path) { return std::move(readPngFile(path).image); }

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// The libpng part of writing, into out. As in decodePng, nothing that needs destroying lives
// past setjmp.
bool encodePng(std::vector<unsigned char>& out, png_bytep* rows, png_uint_32 width,
               png_uint_32 height, int bitDepth, int compression, png_textp text, int textCount,
               PngErrorState& state) {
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
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compression);
  // Level 1 looks for runs only: as fast as deflate's fast path and smaller on ink frames,
  // whose transparent surroundings and flat areas are runs after the Sub filter.
  if (compression == 1) png_set_compression_strategy(png, Z_RLE);
  if (textCount > 0) png_set_text(png, info, text, textCount);
  // At the fast levels one cheap filter beats libpng's per-row choice among all five: the
  // choice costs more time than it saves bytes. Level 0 stores, so no filter helps.
  png_set_filter(png, PNG_FILTER_TYPE_BASE,
                 compression == 0   ? PNG_FILTER_NONE
                 : compression <= 3 ? PNG_FILTER_SUB
                                    : PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Throws for what libpng would drop with only a warning: a keyword outside 1-79 printable
// Latin-1 characters (no leading, trailing or double spaces), or a NUL in the text.
void checkText(const PngText& entry) {
  const std::string& k = entry.key;
  bool valid = !k.empty() && k.size() <= 79 && k.front() != ' ' && k.back() != ' ' &&
               k.find("  ") == std::string::npos;
  for (const char c : k) {
    const auto u = static_cast<unsigned char>(c);
    valid = valid && ((u >= 32 && u <= 126) || u >= 161);
  }
  if (!valid) throw HostError("PNG text keyword '" + k + "' is not 1 to 79 printable characters");
  if (entry.text.find('\0') != std::string::npos)
    throw HostError("PNG text '" + k + "' holds a NUL character");
}

}  // namespace

PngWriter::PngWriter(PngOptions options) : options_(options) {
  if (options_.compression < 0 || options_.compression > 9)
    throw HostError("PNG compression level must be 0 to 9");
}

const std::vector<unsigned char>& PngWriter::encode(const World& world, int bitDepth,
                                                    const std::vector<PngText>& text) {
  if (bitDepth == 0) bitDepth = world.deep() ? 16 : 8;
  std::vector<png_text> entries(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    checkText(text[i]);
    entries[i].compression = PNG_TEXT_COMPRESSION_NONE;
    entries[i].key = const_cast<char*>(text[i].key.c_str());
    entries[i].text = const_cast<char*>(text[i].text.c_str());
    entries[i].text_length = text[i].text.size();
  }
  if (bitDepth != 8 && bitDepth != 16) throw HostError("PNG bit depth must be 8 or 16");
  if (world.width() <= 0 || world.height() <= 0) throw HostError("cannot write an empty image");
  const std::size_t width = std::size_t(world.width());
  const std::size_t height = std::size_t(world.height());
  const std::size_t rowBytes = width * (bitDepth == 16 ? 8 : 4);
  pixels_.resize(rowBytes * height);
  rows_.resize(height);
  const bool straight = options_.straightAlpha;
  const auto& table = straightTable8();
  for (std::size_t y = 0; y < height; ++y) {
    png_byte* row = pixels_.data() + rowBytes * y;
    rows_[y] = row;
    const A_long yy = A_long(y);
    if (bitDepth == 8 && !world.deep()) {
      const PF_Pixel8* in = &world.pixel8(0, yy);
      for (std::size_t x = 0; x < width; ++x, row += 4) {
        const PF_Pixel8 p = in[x];
        if (straight && p.alpha != 255) {
          const A_u_char* t = &table[std::size_t(p.alpha) * 256];
          row[0] = t[p.red], row[1] = t[p.green], row[2] = t[p.blue];
        } else {
          row[0] = p.red, row[1] = p.green, row[2] = p.blue;
        }
        row[3] = p.alpha;
      }
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      const A_long xx = A_long(x);
      if (bitDepth == 16) {
        A_u_short c[4];
        if (world.deep()) {
          const PF_Pixel16 p =
              straight ? straightPixel(world.pixel16(xx, yy)) : world.pixel16(xx, yy);
          c[0] = worldToPng16(p.red), c[1] = worldToPng16(p.green), c[2] = worldToPng16(p.blue);
          c[3] = worldToPng16(p.alpha);
        } else {
          const PF_Pixel8 p = straight ? straightPixel(world.pixel8(xx, yy)) : world.pixel8(xx, yy);
          c[0] = A_u_short(p.red * 257), c[1] = A_u_short(p.green * 257);
          c[2] = A_u_short(p.blue * 257), c[3] = A_u_short(p.alpha * 257);
        }
        for (int i = 0; i < 4; ++i) {
          row[8 * x + 2 * i] = png_byte(c[i] >> 8);
          row[8 * x + 2 * i + 1] = png_byte(c[i] & 0xFF);
        }
      } else {
        const PF_Pixel16 p =
            straight ? straightPixel(world.pixel16(xx, yy)) : world.pixel16(xx, yy);
        row[4 * x] = narrow16To8(p.red), row[4 * x + 1] = narrow16To8(p.green);
        row[4 * x + 2] = narrow16To8(p.blue), row[4 * x + 3] = narrow16To8(p.alpha);
      }
    }
  }

  out_.clear();
  PngErrorState state;
  bool encoded = false;
  try {
    encoded = encodePng(out_, rows_.data(), png_uint_32(width), png_uint_32(height), bitDepth,
                        options_.compression, entries.data(), int(entries.size()), state);
  } catch (const std::bad_alloc&) {
    std::snprintf(state.message, sizeof(state.message), "out of memory");
  }
  if (!encoded) throw HostError(std::string("cannot encode PNG: ") + state.message);
  return out_;
}

void PngWriter::write(const World& world, const std::filesystem::path& path, int bitDepth,
                      const std::vector<PngText>& text) {
  if (world.width() <= 0 || world.height() <= 0)
    throw HostError("cannot write an empty image to " + quoted(path));
  const std::vector<unsigned char>& bytes = encode(world, bitDepth, text);

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) throw HostError("cannot write " + quoted(path) + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool flushed = written && std::fflush(file) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    std::filesystem::remove(temp);
    throw HostError("cannot write " + quoted(path) + ": " + std::strerror(writeErrno));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    std::filesystem::remove(temp);
    throw HostError("cannot write " + quoted(path) + ": " + std::strerror(renameErrno));
  }
}

void writePng(const World& world, const std::filesystem::path& path, int bitDepth) {
  PngWriter(PngOptions{}).write(world, path, bitDepth);
}

}  // namespace tarnu::hostkit
