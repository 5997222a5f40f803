// The zlib-only PNG codec against libpng, both ways: what one writes the other must read to the
// same samples and text. libpng is the reference for how each colour type expands to RGBA.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/hostkit/HostError.h"
#include "app/hostkit/PngCodec.h"

namespace tarnu::hostkit {
namespace {

using Bytes = std::vector<unsigned char>;

// Samples with runs and noise, so every filter and both deflate strategies have work.
Bytes pattern(std::size_t size, unsigned seed) {
  Bytes out(size);
  // The same seed gives the same bytes on each run; unsigned arithmetic wraps, so the
  // multiplications are well defined.
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes 0 to 23 count i % 7, 24 to 71 are noise, 72 to 95 count again, and so on. The noise
    // takes the top byte of the state because the low bits of such a generator repeat after short
    // periods.
    state = state * 1664525u + 1013904223u;
    out[i] = (i / 24) % 3 == 0 ? static_cast<unsigned char>(i % 7)
                               : static_cast<unsigned char>(state >> 24);
  }
  return out;
}

std::vector<const unsigned char*> rowsOf(const Bytes& pixels, std::size_t rowBytes,
                                         std::uint32_t height) {
  // The rows point into pixels, which must outlive them and must not be resized meanwhile.
  std::vector<const unsigned char*> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
  return rows;
}

// The libpng back-end reads from a file.
PngRaster libpngDecode(const Bytes& bytes) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Decoding starts just past the 8-byte PNG signature. The seek is also what C requires between
  // writing to a stream and reading from it.
  std::fseek(file, 8, SEEK_SET);
  // The file is closed on both paths, which also deletes it; a decoding error still reaches the
  // caller.
  try {
    PngRaster raster = libpngcodec::decode(file);
    std::fclose(file);
    return raster;
  } catch (...) {
    std::fclose(file);
    throw;
  }
}

// One image to encode as RGBA with 8 or 16 bits per sample; compression is the zlib level.
struct EncodeCase {
  std::uint32_t width;
  std::uint32_t height;
  int bitDepth;
  int compression;
  std::vector<PngText> text;
};

std::vector<EncodeCase> encodeCases() {
  // Covers a byte above 127 and an empty value. The escape \xE9 ends at the t because t is not a
  // hex digit.
  const std::vector<PngText> frameText = {{"Software", "tarnu-ink 1.0.0"},
                                          {"tarnu-ink frame", "12"},
                                          {"Comment", std::string("Latin-1 \xE9t\xE9")},
                                          {"empty", ""}};
  // Two depths, four widths and five levels make 40 cases; just those of width 7 carry text, so
  // files without text are covered too.
  std::vector<EncodeCase> cases;
  for (const int depth : {8, 16})
    for (const std::uint32_t width : {1u, 7u, 33u, 301u})
      for (const int level : {0, 1, 3, 6, 9})
        cases.push_back({width, width == 301 ? 5u : 9u, depth, level,
                         width == 7 ? frameText : std::vector<PngText>{}});
  return cases;
}

std::string describe(const EncodeCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
         std::to_string(c.bitDepth) + "-bit level " + std::to_string(c.compression) + " with " +
         std::to_string(c.text.size()) + " text entries";
}

TEST(ZlibPngTest, WhatEitherCodecWritesTheOtherReadsToTheSameSamplesAndText) {
  for (const EncodeCase& c : encodeCases()) {
    SCOPED_TRACE(describe(c));
    // Four samples of one or two bytes: a 16-bit row 7 pixels wide takes 56 bytes.
    const std::size_t rowBytes = std::size_t(c.width) * (c.bitDepth == 16 ? 8 : 4);
    const Bytes pixels = pattern(rowBytes * c.height, c.width + c.compression);
    const auto rows = rowsOf(pixels, rowBytes, c.height);

    Bytes ours;
    zlibpng::encode(rows.data(), c.width, c.height, c.bitDepth, c.compression, c.text, ours);
    const PngRaster byLibpng = libpngDecode(ours);
    EXPECT_EQ(byLibpng.width, c.width);
    EXPECT_EQ(byLibpng.height, c.height);
    EXPECT_EQ(byLibpng.bitDepth, c.bitDepth);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole pixel buffers.
    EXPECT_TRUE(byLibpng.pixels == pixels);
    EXPECT_EQ(byLibpng.text, c.text);

    Bytes theirs;
    // The opposite direction starts again from the original pixels, so an error in the first half
    // cannot carry over into this one.
    libpngcodec::encode(rows.data(), c.width, c.height, c.bitDepth, c.compression, c.text, theirs);
    const PngRaster byZlib = zlibpng::decode(theirs.data(), theirs.size());
    EXPECT_EQ(byZlib.width, c.width);
    EXPECT_EQ(byZlib.height, c.height);
    EXPECT_EQ(byZlib.bitDepth, c.bitDepth);
    EXPECT_TRUE(byZlib.pixels == pixels);
    EXPECT_EQ(byZlib.text, c.text);

    // The same zlib settings and filters per level: sizes stay close to libpng's.
    EXPECT_LE(ours.size(), theirs.size() + theirs.size() / 20 + 64);
  }
}

// A PNG exactly as given (colour type, depth, packed rows, interlacing, compressed text),
// written by libpng into memory.
struct RawPng {
  const char* name;
  png_uint_32 width;
  png_uint_32 height;
  int colourType;
  int bitDepth;
  Bytes packed;  // all rows, each (width * bits per pixel + 7) / 8 bytes
  // Left empty, no PLTE chunk is written.
  std::vector<png_color> palette = {};
  // Alpha per palette index; it may be shorter than the palette, and the indices beyond it are
  // opaque.
  Bytes trns = {};
  // The transparent colour for grey and RGB images, in samples of the file's own depth. It counts
  // as absent when red and gray are both 0, whatever green and blue hold.
  png_color_16 trnsColour = {};
  int interlace = PNG_INTERLACE_NONE;
};

// libpng calls this repeatedly with consecutive pieces of the file, so it must append. The I/O
// pointer is the Bytes passed to png_set_write_fn.
void appendTo(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The compression value also picks the chunk kind: tEXt, zTXt or iTXt.
struct TextEntry {
  int compression;
  std::string key;
  std::string text;
};

// Only trivially destructible locals live past setjmp; the caller owns every buffer.
bool libpngWrite(Bytes& out, const RawPng& raw, png_textp text, int textCount, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error inside libpng jumps back here with a non-zero result. Neither png nor info is
  // assigned between setjmp and such a jump, so both still hold the pointers to free.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, appendTo, nullptr);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colourType, raw.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), int(raw.palette.size()));
  const bool colourKey =
      raw.colourType == PNG_COLOR_TYPE_GRAY || raw.colourType == PNG_COLOR_TYPE_RGB;
  if (!raw.trns.empty() || (colourKey && raw.trnsColour.red + raw.trnsColour.gray > 0))
    png_set_tRNS(png, info, raw.trns.empty() ? nullptr : raw.trns.data(), int(raw.trns.size()),
                 colourKey ? &raw.trnsColour : nullptr);
  // Palette, transparency and text must be set before png_write_info, which writes them ahead of
  // the image data.
  if (textCount > 0) png_set_text(png, info, text, textCount);
  png_write_info(png, info);
  if (raw.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

Bytes writeWithLibpng(const RawPng& raw, const std::vector<TextEntry>& text) {
  // Value-initialising leaves the language fields null, which libpng accepts for the iTXt entries.
  std::vector<png_text> entries(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    entries[i].compression = text[i].compression;
    // The entries borrow the strings in text, which must stay alive until the write ends; the
    // casts are needed because libpng's fields are not const.
    entries[i].key = const_cast<char*>(text[i].key.c_str());
    entries[i].text = const_cast<char*>(text[i].text.c_str());
    entries[i].text_length = text[i].text.size();
  }
  // Grey and palette images both have one channel.
  const int channels = raw.colourType == PNG_COLOR_TYPE_RGB          ? 3
                       : raw.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : raw.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                     : 1;
  // Rows are padded to whole bytes: 11 pixels of 2 bits are 22 bits, (22 + 7) / 8 = 3 bytes.
  const std::size_t rowBytes = (std::size_t(raw.width) * channels * raw.bitDepth + 7) / 8;
  // Catches a miscounted table entry, whose row pointers could otherwise run past the buffer.
  EXPECT_EQ(raw.packed.size(), rowBytes * raw.height) << raw.name;
  std::vector<png_bytep> rows(raw.height);
  for (png_uint_32 y = 0; y < raw.height; ++y)
    rows[y] = const_cast<png_bytep>(raw.packed.data() + rowBytes * y);
  Bytes out;
  if (!libpngWrite(out, raw, entries.data(), int(entries.size()), rows.data())) {
    ADD_FAILURE() << "libpng could not write " << raw.name;
    return {};
  }
  return out;
}

std::vector<RawPng> colourTypeCases() {
  std::vector<png_color> palette;
  for (int i = 0; i < 200; ++i)
    palette.push_back({png_byte(i), png_byte(255 - i), png_byte(i * 7)});
  // Just 8-bit indices need reducing: the 4-bit case has 16 entries and the 1-bit case 2, so each
  // value those depths can hold is a valid index.
  auto paletteRows = [](std::size_t bytes, int depth) {
    Bytes out = pattern(bytes, unsigned(depth));
    // Indices stay inside the 200 entries.
    if (depth == 8)
      for (auto& b : out) b = static_cast<unsigned char>(b % 200);
    return out;
  };
  png_color_16 grey8{};
  grey8.gray = 7;
  png_color_16 grey2{};
  grey2.gray = 2;
  png_color_16 grey16{};
  // Samples are big-endian, and bytes 8 and 9 of the pattern are 1 and 2, so the fifth pixel
  // matches this key.
  grey16.gray = 0x0102;
  png_color_16 rgb8{};
  // Bytes 9 to 11 of the pattern are 2, 3, 4, so the fourth pixel of the first row matches the key
  // and must become transparent.
  rgb8.red = 2, rgb8.green = 3, rgb8.blue = 4;
  // Pattern sizes are bytes per row times height. The tRNS lists are shorter than their palettes,
  // so indices with and without a stored alpha are both covered.
  return {
      {"grey 1-bit", 13, 5, PNG_COLOR_TYPE_GRAY, 1, pattern(2 * 5, 1)},
      {"grey 2-bit with tRNS", 11, 4, PNG_COLOR_TYPE_GRAY, 2, pattern(3 * 4, 2), {}, {}, grey2},
      {"grey 4-bit", 9, 3, PNG_COLOR_TYPE_GRAY, 4, pattern(5 * 3, 3)},
      {"grey 8-bit with tRNS", 17, 6, PNG_COLOR_TYPE_GRAY, 8, pattern(17 * 6, 4), {}, {}, grey8},
      {"grey 16-bit with tRNS", 5, 4, PNG_COLOR_TYPE_GRAY, 16, pattern(10 * 4, 5), {}, {}, grey16},
      {"grey+alpha 8-bit", 7, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, pattern(14 * 3, 6)},
      {"grey+alpha 16-bit", 7, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 16, pattern(28 * 3, 7)},
      {"rgb 8-bit with tRNS", 9, 4, PNG_COLOR_TYPE_RGB, 8, pattern(27 * 4, 8), {}, {}, rgb8},
      {"rgb 16-bit", 9, 4, PNG_COLOR_TYPE_RGB, 16, pattern(54 * 4, 9)},
      {"rgba 8-bit", 3, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, pattern(12 * 3, 10)},
      {"palette 8-bit with tRNS", 15, 4, PNG_COLOR_TYPE_PALETTE, 8, paletteRows(15 * 4, 8), palette,
       Bytes{0, 40, 128, 255, 3}},
      {"palette 4-bit", 7, 2, PNG_COLOR_TYPE_PALETTE, 4, paletteRows(4 * 2, 4),
       std::vector<png_color>(palette.begin(), palette.begin() + 16)},
      {"palette 1-bit", 10, 2, PNG_COLOR_TYPE_PALETTE, 1, paletteRows(2 * 2, 1),
       std::vector<png_color>(palette.begin() + 50, palette.begin() + 52), Bytes{9}},
  };
}

TEST(ZlibPngTest, EveryColourTypeExpandsAsTheLibpngBackEndExpandsIt) {
  // One entry for each way PNG stores text: plain and compressed, Latin-1 and UTF-8.
  const std::vector<TextEntry> text = {
      {PNG_TEXT_COMPRESSION_NONE, "Title", "plain"},
      {PNG_TEXT_COMPRESSION_zTXt, "Description", std::string(300, 'z') + " compressed"},
      {PNG_ITXT_COMPRESSION_NONE, "Author", "Ann \xC3\xA9 (UTF-8)"},
      {PNG_ITXT_COMPRESSION_zTXt, "Comment", "compressed international text"},
  };
  for (const RawPng& raw : colourTypeCases()) {
    SCOPED_TRACE(raw.name);
    const Bytes file = writeWithLibpng(raw, text);
    ASSERT_FALSE(file.empty());
    // The libpng back-end's result is the expected value, so no expanded pixels are written out by
    // hand.
    const PngRaster want = libpngDecode(file);
    const PngRaster got = zlibpng::decode(file.data(), file.size());
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.bitDepth, want.bitDepth);
    EXPECT_TRUE(got.pixels == want.pixels);
    EXPECT_EQ(got.text, want.text);
    // Agreement alone would also hold if both decoders dropped the same entry, so the count is
    // checked against the input. It must be an ASSERT because the next line indexes the list.
    ASSERT_EQ(got.text.size(), text.size());
    EXPECT_EQ(got.text[1].text, text[1].text);
  }
}

// CRC-32 as PNG defines it, one bit at a time: start from all ones, complement at the end.
// Subtracting the low bit from 0 gives a mask of all ones or all zeros, which applies the
// polynomial without a branch.
std::uint32_t crcOf(const unsigned char* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Big-endian, as PNG stores integers: 30000 becomes 00 00 75 30. The four bytes must already
// exist.
void put32(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// Offset of the first chunk of the given type.
std::size_t chunkAt(const Bytes& bytes, const char* type) {
  // Starts after the signature. A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte
  // CRC, so the next one lies 12 + length further on: IHDR at 8 has 13 data bytes and ends at 33.
  // The returned offset is that of the length field.
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    if (std::equal(type, type + 4, bytes.begin() + std::ptrdiff_t(at + 4))) return at;
    const std::uint32_t length = std::uint32_t(bytes[at]) << 24 |
                                 std::uint32_t(bytes[at + 1]) << 16 |
                                 std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    at += 12 + length;
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return 0;
}

// Recomputes the CRC after an edit, so the decoder gets past that check. The CRC covers type and
// data but not the length field, which must already be correct because it decides where the CRC
// goes.
void resealChunk(Bytes& bytes, std::size_t at) {
  const std::uint32_t length = std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                               std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  put32(bytes, at + 8 + length, crcOf(bytes.data() + at + 4, length + 4));
}

// The length, type and data must be in place before the CRC is computed over them.
Bytes chunk(const char* type, const Bytes& data) {
  Bytes out(12 + data.size());
  put32(out, 0, std::uint32_t(data.size()));
  std::copy(type, type + 4, out.begin() + 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  resealChunk(out, 0);
  return out;
}

// Returns an empty string when decoding succeeds. Exceptions other than HostError pass through and
// fail the test.
std::string decodeError(const Bytes& bytes) {
  try {
    zlibpng::decode(bytes.data(), bytes.size());
  } catch (const HostError& e) {
    return e.what();
  }
  return "";
}

TEST(ZlibPngTest, CorruptOrUnsupportedFilesAreRefusedWithTheReason) {
  const std::uint32_t width = 24, height = 10;
  const Bytes pixels = pattern(std::size_t(width) * height * 4, 3);
  const auto rows = rowsOf(pixels, width * 4, height);
  Bytes good;
  zlibpng::encode(rows.data(), width, height, 8, 6, {{"tarnu-ink frame", "3"}}, good);
  // The unchanged file must decode; otherwise the cases built from it could be refused for an
  // unrelated reason.
  ASSERT_EQ(decodeError(good), "");

  RawPng interlaced{"interlaced", 5, 5, PNG_COLOR_TYPE_RGB, 8, pattern(15 * 5, 1)};
  interlaced.interlace = PNG_INTERLACE_ADAM7;
  // With two palette entries, index 2 is the first one out of range.
  RawPng badIndex{"palette index past PLTE", 2, 1, PNG_COLOR_TYPE_PALETTE, 8, Bytes{0, 2},
                  {{1, 2, 3}, {4, 5, 6}}};

  // make builds the damaged file when its case runs; reason is a part of the expected message, or
  // empty if the file must decode.
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a wrong signature",
       [&] {
         Bytes b = good;
         b[1] = 'Q';
         return b;
       },
       "not a PNG"},
      {"a flipped bit in IHDR",
       [&] {
         Bytes b = good;
         // Byte 20 is the top byte of the height, after the 8-byte signature, 8 bytes of chunk
         // header and 4 of width. The CRC is left stale, so that is the error expected, not a
         // height of 16777226.
         b[20] ^= 1;
         return b;
       },
       "CRC error in the IHDR chunk"},
      {"a flipped bit in IDAT",
       [&] {
         Bytes b = good;
         b[chunkAt(b, "IDAT") + 20] ^= 4;
         return b;
       },
       "CRC error in the IDAT chunk"},
      {"a flipped bit in tEXt",
       [&] {
         Bytes b = good;
         // Offset 8 is where the keyword starts, so this turns its second letter from a to c.
         b[chunkAt(b, "tEXt") + 9] ^= 2;
         return b;
       },
       "CRC error in the tEXt chunk"},
      {"an interlaced file", [&] { return writeWithLibpng(interlaced, {}); }, "interlaced"},
      {"bit depth 16 with a palette",
       [&] {
         Bytes b = good;
         // Bytes 24 and 25 are bit depth and colour type. Resealing makes the CRC valid, so the
         // combination itself has to be refused.
         b[24] = 16, b[25] = 3;
         resealChunk(b, 8);
         return b;
       },
       "unsupported: bit depth 16 with colour type 3"},
      {"an unknown critical chunk",
       [&] {
         Bytes b = good;
         const Bytes extra = chunk("QUUX", {1, 2, 3});
         // Offset 33 is the end of IHDR. The capital first letter of QUUX marks the chunk as
         // critical: a decoder that does not know it must not go on.
         b.insert(b.begin() + 33, extra.begin(), extra.end());
         return b;
       },
       "unsupported critical chunk QUUX"},
      {"an unknown ancillary chunk is skipped",
       [&] {
         Bytes b = good;
         // A lower-case first letter marks the chunk as ancillary, so the decoder may ignore it.
         const Bytes extra = chunk("quUx", {1, 2, 3});
         b.insert(b.begin() + 33, extra.begin(), extra.end());
         return b;
       },
       ""},
      {"IDAT before IHDR",
       [&] {
         Bytes b(good.begin(), good.begin() + 8);
         const Bytes idat = chunk("IDAT", {1});
         b.insert(b.end(), idat.begin(), idat.end());
         b.insert(b.end(), good.begin() + 8, good.end());
         return b;
       },
       "IHDR is not the first chunk"},
      {"garbage image data",
       [&] {
         Bytes b = good;
         const std::size_t at = chunkAt(b, "IDAT");
         // Overwrites the start of the zlib stream, header included: the low four bits of 0xFF do
         // not name deflate as the method. The resealed CRC lets the data reach inflate.
         for (std::size_t i = at + 8; i < at + 20; ++i) b[i] = 0xFF;
         resealChunk(b, at);
         return b;
       },
       "corrupt image data"},
      {"a row filter that does not exist",
       [&] {
         // Level 0 stores the rows in one block: its bytes follow zlib's 2-byte header and the
         // block's 5-byte header, and zlib's checksum of them ends the stream.
         Bytes b;
         zlibpng::encode(rows.data(), width, height, 8, 0, {}, b);
         const std::size_t at = chunkAt(b, "IDAT");
         // Each row has a filter byte before its 96 bytes of pixels: 97 * 10 = 970 bytes, which
         // fits in one stored block.
         const std::size_t length = (std::size_t(width) * 4 + 1) * height;
         unsigned char* data = b.data() + at + 8 + 2 + 5;
         // PNG defines filters 0 to 4, so 9 is invalid on the first row.
         data[0] = 9;
         // Both checksums must match again, zlib's Adler-32 here and then the chunk's CRC, or the
         // file would be refused before its filter byte matters.
         put32(b, at + 8 + 2 + 5 + length, std::uint32_t(adler32(1L, data, uInt(length))));
         resealChunk(b, at);
         return b;
       },
       "unknown row filter 9"},
      {"a header claiming 30000 x 30000",
       [&] {
         Bytes b = good;
         // Width is at 16 and height at 20. The claimed image needs 3.6 billion bytes as 8-bit
         // RGBA, while IDAT still holds the data of a 24 x 10 one.
         put32(b, 16, 30000);
         put32(b, 20, 30000);
         resealChunk(b, 8);
         return b;
       },
       "too little data for a 30000 x 30000 image"},
      {"a text chunk claiming two gigabytes",
       [&] {
         Bytes b = good;
         // The length 0x7F000D09 is below PNG's limit of 2^31 - 1, so it is not invalid in itself,
         // though just a few bytes of text follow.
         const Bytes head = {0x7F, 0x00, 0x0D, 0x09, 't', 'E', 'X', 't', 'T', 'i', 't', '>', 0};
         b.insert(b.begin() + 33, head.begin(), head.end());
         return b;
       },
       "a chunk claims more memory than any image needs"},
      {"a palette index past PLTE", [&] { return writeWithLibpng(badIndex, {}); },
       "palette index is beyond PLTE"},
      {"a second IHDR",
       [&] {
         Bytes b = good;
         // Bytes 8 to 32 are the complete IHDR chunk with its CRC, so its position is the one
         // thing wrong with the copy.
         const Bytes header(good.begin() + 8, good.begin() + 33);
         b.insert(b.begin() + 33, header.begin(), header.end());
         return b;
       },
       "IHDR is not the first chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = decodeError(c.make());
    // An empty reason needs its own comparison, since find would locate an empty string in any
    // message.
    if (std::string(c.reason).empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST(ZlibPngTest, EveryCutOfAFileIsRefused) {
  const std::uint32_t width = 9, height = 4;
  const Bytes pixels = pattern(std::size_t(width) * height * 8, 5);
  const auto rows = rowsOf(pixels, width * 8, height);
  Bytes file;
  zlibpng::encode(rows.data(), width, height, 16, 9, {{"Software", "tarnu-ink"}}, file);
  // Runs from an empty input to a file lacking just its last byte, so even a cut inside the final
  // chunk's CRC must be noticed.
  for (std::size_t length = 0; length < file.size(); ++length) {
    const std::string message =
        decodeError(Bytes(file.begin(), file.begin() + std::ptrdiff_t(length)));
    // Both messages are accepted because a cut inside the signature leaves too little to recognise
    // as a PNG.
    EXPECT_TRUE(message.find("truncated") != std::string::npos ||
                message.find("not a PNG") != std::string::npos)
        << "cut at " << length << " of " << file.size() << ": " << message;
  }
  // The complete file decodes, so the refusals above come from the cut alone.
  EXPECT_EQ(decodeError(file), "");
}

}  // namespace
}  // namespace tarnu::hostkit
