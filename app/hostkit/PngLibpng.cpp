#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/hostkit/HostError.h"
#include "app/hostkit/PngCodec.h"

namespace tarnu::hostkit::libpngcodec {

namespace {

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

// libpng's own reader says only "Read Error" for a short read; this one says whether the file
// ends early, and where, or why reading failed.
void readBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) == length) return;
  char text[128];
  if (std::ferror(file)) {
    std::snprintf(text, sizeof(text), "%s", std::strerror(errno));
  } else if (png_get_io_state(png) & (PNG_IO_CHUNK_DATA | PNG_IO_CHUNK_CRC)) {
    const png_uint_32 type = png_get_io_chunk_type(png);
    std::snprintf(text, sizeof(text), "truncated: the file ends inside the %c%c%c%c chunk",
                  char(type >> 24), char(type >> 16), char(type >> 8), char(type));
  } else {
    std::snprintf(text, sizeof(text), "truncated: the file ends before its IEND chunk");
  }
  png_error(png, text);
}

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
  png_set_read_fn(png, file, readBytes);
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

}  // namespace

PngRaster decode(std::FILE* file) {
  PngRaster raster;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0;
  PngErrorState state;
  if (!decodePng(file, raster.pixels, rows, width, height, bitDepth, &raster.text, state))
    throw HostError(state.message);
  raster.width = width;
  raster.height = height;
  raster.bitDepth = bitDepth;
  return raster;
}

void encode(const unsigned char* const* rows, std::uint32_t width, std::uint32_t height,
            int bitDepth, int compression, const std::vector<PngText>& text,
            std::vector<unsigned char>& out) {
  std::vector<png_text> entries(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    entries[i].compression = PNG_TEXT_COMPRESSION_NONE;
    entries[i].key = const_cast<char*>(text[i].key.c_str());
    entries[i].text = const_cast<char*>(text[i].text.c_str());
    entries[i].text_length = text[i].text.size();
  }
  PngErrorState state;
  if (!encodePng(out, const_cast<png_bytep*>(rows), width, height, bitDepth, compression,
                 entries.data(), int(entries.size()), state))
    throw HostError(state.message);
}

}  // namespace tarnu::hostkit::libpngcodec
