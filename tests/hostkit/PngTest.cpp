/*
 * Checks PNG reading and writing, and the World pixel buffers and depth conversions beneath them.
 * Files for the reader come from three sources: writeRaw, which uses libpng directly, the
 * project's own writer, and encoded bytes that are then cut or patched by hand. The central rule
 * is the range of 16-bit samples: a PNG runs to 65535 while a World runs to 32768 for full, and
 * both directions must round. The fixture gives each test a directory of its own, and errorOf
 * turns a HostError into text that can be searched for the path and the reason.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/hostkit/HostError.h"
#include "app/hostkit/Png.h"
#include "app/hostkit/PngCodec.h"
#include "app/hostkit/World.h"

namespace tarnu::hostkit {
namespace {

namespace fs = std::filesystem;

// Writes a PNG exactly as given (colour type, bit depth, packed rows) with libpng itself, so the
// reader is checked against files it did not write.
struct RawPng {
  png_uint_32 width;
  png_uint_32 height;
  int colourType;
  int bitDepth;
  // Each row is already packed as the file stores it: several pixels to a byte below 8 bits, high
  // byte first at 16.
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_color> palette;
  // Alpha values for the first palette entries; it may be shorter than the palette, and the
  // remaining entries are opaque.
  std::vector<png_byte> trns;
};

// Returns void because ASSERT_NE and FAIL leave the function with a plain return. They do not stop
// the calling test, which goes on to its read.
void writeRaw(const fs::path& path, const RawPng& raw) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so the jump has to be set before the
  // calls below. The branch then frees the structures and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    FAIL() << "libpng could not write the test file";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), int(raw.palette.size()));
  if (!raw.trns.empty()) png_set_tRNS(png, info, raw.trns.data(), int(raw.trns.size()), nullptr);
  // Writes the header together with the palette and transparency, so these must be set before this
  // call, and the rows can only follow it.
  png_write_info(png, info);
  for (const auto& row : raw.rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The reference formula for bringing a 16-bit sample into the World's range: 65535 gives 32768,
// 32768 gives 16384, and 1 gives 1 because 0.500008 rounds up.
A_u_short expected16(unsigned v) { return A_u_short(std::lround(v * 32768.0 / 65535.0)); }

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel apart, and anything left by an
    // earlier run under the same name is removed first.
    dir = fs::temp_directory_path() /
          ("hostkit-png-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Looks for the writer's temporary files, recognised by ".part-" in the name. None may remain
  // after a write, whether it succeeded or failed.
  bool hasPartFiles() const {
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
    return false;
  }

  // Empty when nothing was thrown. An exception of another type passes through and fails the test,
  // so this also checks that errors arrive as HostError.
  std::string errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const HostError& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir;
};

using Argb8 = std::tuple<int, int, int, int>;
// Tuples can be compared and printed by the test macros, and widening to int makes a failure show
// numbers instead of characters.
Argb8 argb(const PF_Pixel8& p) { return {p.alpha, p.red, p.green, p.blue}; }
using Argb16 = std::tuple<unsigned, unsigned, unsigned, unsigned>;
Argb16 argb(const PF_Pixel16& p) { return {p.alpha, p.red, p.green, p.blue}; }

TEST_F(PngTest, EightBitColourTypesExpandToArgb) {
  struct Case {
    const char* name;
    RawPng raw;
    std::vector<Argb8> want;
  };
  // Expected pixels are alpha first, although files store alpha last: grey 90 with alpha 30
  // becomes {30, 90, 90, 90}. The 1-bit row uses the top three bits, 1 0 1, for white, black,
  // white. The palette case gives one transparency value for two colours, so the second stays
  // opaque.
  const std::vector<Case> cases = {
      {"grey",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{0, 200}}, {}, {}},
       {{255, 0, 0, 0}, {255, 200, 200, 200}}},
      {"grey 1-bit",
       {3, 1, PNG_COLOR_TYPE_GRAY, 1, {{0b10100000}}, {}, {}},
       {{255, 255, 255, 255}, {255, 0, 0, 0}, {255, 255, 255, 255}}},
      {"grey with alpha",
       {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{90, 30}}, {}, {}},
       {{30, 90, 90, 90}}},
      {"palette with tRNS",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1}}, {{10, 20, 30}, {40, 50, 60}}, {128}},
       {{128, 10, 20, 30}, {255, 40, 50, 60}}},
      {"rgb",
       {1, 2, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}, {4, 5, 6}}, {}, {}},
       {{255, 1, 2, 3}, {255, 4, 5, 6}}},
      {"rgba", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {{7, 8, 9, 10}}, {}, {}}, {{10, 7, 8, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name serves every case, so each one overwrites the file before it.
    const fs::path path = dir / "in.png";
    writeRaw(path, c.raw);
    const World world = readPng(path);
    ASSERT_EQ(world.depth(), Depth::Eight);
    ASSERT_EQ(world.width(), A_long(c.raw.width));
    ASSERT_EQ(world.height(), A_long(c.raw.height));
    std::size_t i = 0;
    for (A_long y = 0; y < world.height(); ++y)
      for (A_long x = 0; x < world.width(); ++x) EXPECT_EQ(argb(world.pixel8(x, y)), c.want[i++]);
  }
}

TEST_F(PngTest, SixteenBitFilesMapTo32768WithRounding) {
  // PNG stores samples high byte first: 40000 is 0x9C40 and becomes 9C, 40.
  auto be = [](unsigned v) { return std::vector<png_byte>{png_byte(v >> 8), png_byte(v & 255)}; };
  std::vector<png_byte> rgbRow;
  // Two RGB pixels, (65535, 32768, 0) and (1, 2, 65534). The file has no alpha, so both must come
  // back with the full 32768.
  for (unsigned v : {65535u, 32768u, 0u, 1u, 2u, 65534u})
    for (png_byte b : be(v)) rgbRow.push_back(b);
  writeRaw(dir / "rgb16.png", {2, 1, PNG_COLOR_TYPE_RGB, 16, {rgbRow}, {}, {}});
  const World rgb = readPng(dir / "rgb16.png");
  ASSERT_EQ(rgb.depth(), Depth::Sixteen);
  EXPECT_TRUE(rgb.def()->world_flags & PF_WorldFlag_DEEP);
  EXPECT_EQ(argb(rgb.pixel16(0, 0)), Argb16(32768, 32768, 16384, 0));
  EXPECT_EQ(argb(rgb.pixel16(1, 0)),
            Argb16(32768, expected16(1), expected16(2), expected16(65534)));

  std::vector<png_byte> greyAlphaRow;
  for (unsigned v : {1000u, 40000u})
    for (png_byte b : be(v)) greyAlphaRow.push_back(b);
  writeRaw(dir / "ga16.png", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {greyAlphaRow}, {}, {}});
  const World ga = readPng(dir / "ga16.png");
  const A_u_short g = expected16(1000);
  // Grey is repeated in all three colours and alpha is scaled in the same way: 1000 becomes 500
  // and 40000 becomes 20000.
  EXPECT_EQ(argb(ga.pixel16(0, 0)), Argb16(expected16(40000), g, g, g));
}

TEST_F(PngTest, EightBitRoundTripIsExact) {
  World world(13, 7, Depth::Eight);
  // The pixel at (0, 0) has alpha 0 but blue 255, so the comparison also shows that colour under
  // zero alpha survives the trip.
  for (A_long y = 0; y < 7; ++y)
    for (A_long x = 0; x < 13; ++x)
      world.pixel8(x, y) = {A_u_char(x * 19 + y), A_u_char(x * 7), A_u_char(y * 31),
                            A_u_char(255 - x - y)};
  writePng(world, dir / "out8.png");
  const World back = readPng(dir / "out8.png");
  ASSERT_EQ(back.depth(), Depth::Eight);
  ASSERT_EQ(back.width(), 13);
  for (A_long y = 0; y < 7; ++y)
    for (A_long x = 0; x < 13; ++x) EXPECT_EQ(argb(back.pixel8(x, y)), argb(world.pixel8(x, y)));
  EXPECT_FALSE(hasPartFiles());
}

TEST_F(PngTest, SixteenBitRoundTripKeepsEveryValue) {
  // 97 * 85 pixels of four samples make 32980 values, enough to run through all of 0 to 32768
  // once. The assertion after the loop keeps that true if the size is changed.
  World world(97, 85, Depth::Sixteen);
  unsigned v = 0;
  for (A_long y = 0; y < 85; ++y)
    for (A_long x = 0; x < 97; ++x) {
      auto next = [&v] { return A_u_short(v++ % 32769); };
      world.pixel16(x, y) = {next(), next(), next(), next()};
    }
  ASSERT_GE(v, 32769u);
  writePng(world, dir / "out16.png");
  const World back = readPng(dir / "out16.png");
  ASSERT_EQ(back.depth(), Depth::Sixteen);
  for (A_long y = 0; y < 85; ++y)
    for (A_long x = 0; x < 97; ++x)
      ASSERT_EQ(argb(back.pixel16(x, y)), argb(world.pixel16(x, y))) << x << "," << y;
}

TEST_F(PngTest, DepthConversionsOnWriteRound) {
  World deep(3, 1, Depth::Sixteen);
  deep.pixel16(0, 0) = {32768, 16384, 0, 128};
  // 64 and 65 lie on either side of a rounding step: 64 * 255 / 32768 is 0.498 and gives 0, while
  // 65 gives 0.506 and so 1. Cutting off the fraction would turn both into 0.
  deep.pixel16(1, 0) = {32768, 64, 65, 32767};
  writePng(deep, dir / "narrow.png", 8);
  const World narrow = readPng(dir / "narrow.png");
  ASSERT_EQ(narrow.depth(), Depth::Eight);
  auto n = [](unsigned v) { return int(std::lround(v * 255.0 / 32768.0 + 1e-9)); };
  EXPECT_EQ(argb(narrow.pixel8(0, 0)), Argb8(255, n(16384), 0, n(128)));
  EXPECT_EQ(argb(narrow.pixel8(1, 0)), Argb8(255, n(64), n(65), n(32767)));

  World shallow(1, 1, Depth::Eight);
  shallow.pixel8(0, 0) = {255, 128, 1, 0};
  writePng(shallow, dir / "wide.png", 16);
  const World wide = readPng(dir / "wide.png");
  ASSERT_EQ(wide.depth(), Depth::Sixteen);
  // An 8-bit value v is worth v * 257 in a 16-bit file, so that 255 reaches 65535. Reading then
  // scales it: 128 becomes 32896 in the file and 16448 in the World.
  EXPECT_EQ(argb(wide.pixel16(0, 0)), Argb16(32768, expected16(128 * 257), expected16(257), 0));
}

TEST_F(PngTest, UnreadableInputsGiveMessagesNamingThePath) {
  const fs::path missing = dir / "missing.png";
  std::string message = errorOf([&] { readPng(missing); });
  EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;

  const fs::path text = dir / "text.png";
  std::ofstream(text) << "hello, not an image";
  message = errorOf([&] { readPng(text); });
  EXPECT_NE(message.find("not a PNG"), std::string::npos) << message;
  EXPECT_NE(message.find(text.string()), std::string::npos) << message;

  // A file of no bytes at all has no signature, and must be reported like any other file that is
  // not a PNG.
  const fs::path empty = dir / "empty.png";
  std::ofstream{empty};
  EXPECT_NE(errorOf([&] { readPng(empty); }).find("not a PNG"), std::string::npos);

  World world(40, 40, Depth::Eight);
  for (A_long y = 0; y < 40; ++y)
    for (A_long x = 0; x < 40; ++x) world.pixel8(x, y) = {255, A_u_char(x * 6), A_u_char(y), 3};
  const fs::path cut = dir / "cut.png";
  writePng(world, cut);
  // Half the file keeps the signature intact, so the failure has to come from reading the image
  // and not from the check for a PNG.
  fs::resize_file(cut, fs::file_size(cut) / 2);
  message = errorOf([&] { readPng(cut); });
  EXPECT_NE(message.find("cannot read PNG"), std::string::npos) << message;
  EXPECT_NE(message.find(cut.string()), std::string::npos) << message;
}

TEST_F(PngTest, UnwritablePathsFailCleanly) {
  World world(2, 2, Depth::Eight);
  const fs::path noDir = dir / "no-such-dir" / "out.png";
  std::string message = errorOf([&] { writePng(world, noDir); });
  EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
  EXPECT_NE(message.find(noDir.string()), std::string::npos) << message;

  // The final name is a directory: the rename fails and the temporary file goes away.
  const fs::path isDir = dir / "taken.png";
  fs::create_directory(isDir);
  message = errorOf([&] { writePng(world, isDir); });
  EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
  EXPECT_FALSE(hasPartFiles());
  // The directory that blocked the rename must still be there: a failed write leaves the target as
  // it was.
  EXPECT_TRUE(fs::is_directory(isDir));

  // Neither a bit depth of 12 nor an image without width can be written; both must throw.
  EXPECT_THROW(writePng(world, dir / "bad-depth.png", 12), HostError);
  EXPECT_THROW(writePng(World(0, 3, Depth::Eight), dir / "empty.png"), HostError);
}

TEST_F(PngTest, ExistingFileIsReplacedWhole) {
  const fs::path path = dir / "frame.png";
  std::ofstream(path) << "old contents";
  World world(3, 2, Depth::Eight);
  world.fill(PF_Pixel8{255, 9, 8, 7});
  writePng(world, path);
  // Reading the last pixel proves that the old text is gone and the whole new image is in its
  // place.
  EXPECT_EQ(argb(readPng(path).pixel8(2, 1)), Argb8(255, 9, 8, 7));
  EXPECT_FALSE(hasPartFiles());
}

TEST_F(PngTest, TextEntriesReadBackBesideUnchangedPixels) {
  const std::vector<PngText> text = {{"Software", "tarnu-ink 9.9"},
                                     {"tarnu-ink frame", "12"},
                                     {"tarnu-ink digest", "0123456789abcdef0123456789abcdef"}};
  for (const Depth depth : {Depth::Eight, Depth::Sixteen}) {
    World world(21, 9, depth);
    for (A_long y = 0; y < 9; ++y)
      for (A_long x = 0; x < 21; ++x) {
        if (depth == Depth::Eight)
          world.pixel8(x, y) = {A_u_char(255 - x), A_u_char(x * 11), A_u_char(y * 27),
                                A_u_char(x + y)};
        else
          world.pixel16(x, y) = {A_u_short(32768 - x * 9), A_u_short(x * 1500), A_u_short(y * 3600),
                                 A_u_short(x * y * 97)};
      }
    PngWriter writer({kFastPngCompression, /*straightAlpha=*/true});
    // Both results are kept in vectors of their own, so the second encode by the same writer
    // cannot alter the first.
    const std::vector<unsigned char> plain = writer.encode(world);
    const std::vector<unsigned char> withText = writer.encode(world, 0, text);
    EXPECT_GT(withText.size(), plain.size());
    writer.write(world, dir / "plain.png");
    writer.write(world, dir / "text.png", 0, text);

    const PngFile plainFile = readPngFile(dir / "plain.png");
    const PngFile textFile = readPngFile(dir / "text.png");
    EXPECT_TRUE(plainFile.text.empty());
    EXPECT_EQ(textFile.text, text);
    ASSERT_EQ(textFile.image.depth(), depth);
    // The two files are compared with each other and not with the world, because the straight
    // alpha option may change colours on writing. What matters here is that the text makes no
    // difference to the pixels.
    for (A_long y = 0; y < 9; ++y)
      for (A_long x = 0; x < 21; ++x) {
        if (depth == Depth::Eight)
          ASSERT_EQ(argb(textFile.image.pixel8(x, y)), argb(plainFile.image.pixel8(x, y)));
        else
          ASSERT_EQ(argb(textFile.image.pixel16(x, y)), argb(plainFile.image.pixel16(x, y)));
      }
  }
}

TEST_F(PngTest, StraightSixteenBitSamplesAreEachPixelsUnassociatedColour) {
  // Every alpha class (none, partial, full, past full) with colour below, at and above it.
  const A_u_short alphas[] = {0, 1, 100, 16384, 32767, 32768, 40000, 65535};
  const A_u_short colours[] = {0, 1, 99, 16384, 32767, 32768, 50000, 65535};
  World world(8, 8, Depth::Sixteen);
  for (A_long y = 0; y < 8; ++y)
    for (A_long x = 0; x < 8; ++x)
      world.pixel16(x, y) = {alphas[y], colours[x], colours[7 - x], colours[(x + y) % 8]};
  PngWriter writer({kFastPngCompression, /*straightAlpha=*/true});
  const std::vector<unsigned char>& file = writer.encode(world);
  // Decoding to the raster gives the samples as the file holds them, without the scaling that
  // readPng would apply.
  const PngRaster raster = zlibpng::decode(file.data(), file.size());
  ASSERT_EQ(raster.bitDepth, 16);
  for (A_long y = 0; y < 8; ++y)
    for (A_long x = 0; x < 8; ++x) {
      const PF_Pixel16 p = straightPixel(world.pixel16(x, y));
      const A_u_short expected[4] = {worldToPng16(p.red), worldToPng16(p.green),
                                     worldToPng16(p.blue), worldToPng16(p.alpha)};
      for (int i = 0; i < 4; ++i) {
        // Eight pixels to a row and eight bytes to a pixel, in the order red, green, blue, alpha,
        // high byte first. The alpha of pixel (1, 2) is at (2 * 8 + 1) * 8 + 6 = 142.
        const unsigned char* sample = &raster.pixels[(std::size_t(y) * 8 + x) * 8 + 2 * i];
        ASSERT_EQ(sample[0] << 8 | sample[1], expected[i]) << x << ", " << y << " sample " << i;
      }
    }
}

TEST_F(PngTest, KeywordsPngCannotHoldAreRefused) {
  World world(4, 4, Depth::Eight);
  PngWriter writer;
  // One key for each rule: not empty, at most 79 characters, no space at either end, no double
  // space, no control character. The 79-character key at the end of the test is the longest that
  // must pass.
  for (const std::string& key :
       {std::string(), std::string(80, 'k'), std::string(" lead"), std::string("trail "),
        std::string("two  spaces"), std::string("tab\there")}) {
    const std::string message = errorOf([&] { writer.encode(world, 0, {{key, "text"}}); });
    EXPECT_NE(message.find("keyword"), std::string::npos) << "key '" << key << "': " << message;
  }
  EXPECT_NE(errorOf([&] {
              // The explicit length of 3 is needed; without it the string would end at the NUL and
              // hold just "a".
              writer.encode(world, 0, {{"key", std::string("a\0b", 3)}});
            }).find("NUL"),
            std::string::npos);
  EXPECT_EQ(errorOf([&] { writer.encode(world, 0, {{std::string(79, 'k'), "fine"}}); }), "");
}

TEST_F(PngTest, EveryCutOfAFileFailsToReadNamingIt) {
  World world(30, 20, Depth::Eight);
  world.fill(PF_Pixel8{200, 10, 120, 90});
  PngWriter writer;
  const std::vector<unsigned char> bytes = writer.encode(world, 0, {{"tarnu-ink frame", "3"}});
  // Every length short of the whole file, including one that loses only the IEND chunk.
  for (std::size_t length :
       {std::size_t(8), std::size_t(40), bytes.size() / 2, bytes.size() - 12, bytes.size() - 1}) {
    const fs::path path = dir / ("cut" + std::to_string(length) + ".png");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(length));
    const std::string message = errorOf([&] { readPngFile(path); });
    EXPECT_NE(message.find(path.filename().string()), std::string::npos)
        << "cut at " << length << " of " << bytes.size() << ": " << message;
    EXPECT_NE(message.find("truncated: the file ends"), std::string::npos)
        << "cut at " << length << " of " << bytes.size() << ": " << message;
  }
}

TEST_F(PngTest, HeaderGivesTheSizeWithoutDecodingTheImage) {
  World world(37, 5, Depth::Sixteen);
  writePng(world, dir / "small.png");
  const PngHeader small = readPngHeader(dir / "small.png");
  EXPECT_EQ(small.width, 37u);
  EXPECT_EQ(small.height, 5u);
  EXPECT_EQ(small.bitDepth, 16);

  // Only the signature and IHDR: a header claiming 20000 x 20000 pixels with no image data.
  std::vector<unsigned char> bytes = PngWriter().encode(World(1, 1, Depth::Eight));
  // Keeps the 8 signature bytes and the 25 of the IHDR chunk: length, type, 13 data bytes and
  // checksum.
  bytes.resize(33);
  for (const std::size_t at : {std::size_t(16), std::size_t(20)}) {
    // Width and height are four bytes each, high byte first. The upper two are already zero in a 1
    // x 1 image, so 4E 20 in the lower two makes 20000.
    bytes[at + 2] = 0x4E, bytes[at + 3] = 0x20;  // 20000
  }
  std::ofstream(dir / "claims.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const PngHeader claimed = readPngHeader(dir / "claims.png");
  EXPECT_EQ(claimed.width, 20000u);
  EXPECT_EQ(claimed.height, 20000u);

  std::ofstream(dir / "text.png") << "hello, not an image";
  EXPECT_NE(errorOf([&] { readPngHeader(dir / "text.png"); }).find("not a PNG"), std::string::npos);
  // Ends after the width and before the height, so the signature is accepted but the header is
  // incomplete.
  bytes.resize(20);
  std::ofstream(dir / "cut.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string cut = errorOf([&] { readPngHeader(dir / "cut.png"); });
  EXPECT_NE(cut.find("truncated"), std::string::npos) << cut;
  EXPECT_NE(cut.find("cut.png"), std::string::npos) << cut;
}

// A header that claims more pixels than the whole file could inflate to (deflate packs at most
// 1032 bytes into one) is refused before any pixel memory is asked for; files that really are
// that compressible, such as a large blank frame at level 9, still read.
TEST_F(PngTest, HeadersClaimingMoreThanTheFileCanHoldAreRefusedAndBlankFramesRead) {
  World tiny(1, 1, Depth::Eight);
  PngWriter writer;
  std::vector<unsigned char> bytes = writer.encode(tiny);
  // IHDR's width and height follow the signature and the chunk's length and type; its CRC
  // covers type and data.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Highest byte first, as PNG stores integers: 30000 is written as 00 00 75 30.
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
  };
  put32(16, 30000);
  put32(20, 30000);
  std::uint32_t crc = 0xFFFFFFFFu;
  // Covers the 17 bytes from 12 to 28, the chunk's type and its 13 data bytes. The checksum has to
  // match the changed size, or the file could be refused for that instead of for its claim.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= bytes[i];
    // One bit of the CRC-32 per step: the mask is all ones when the lowest bit is set and zero
    // otherwise, so the polynomial is applied only when needed.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  const fs::path claimed = dir / "claims-30000.png";
  std::ofstream(claimed, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string message = errorOf([&] { readPng(claimed); });
  EXPECT_NE(message.find("too little data for a 30000 x 30000 image"), std::string::npos)
      << message;

  World blank(1200, 900, Depth::Sixteen);
  blank.fill(PF_Pixel16{0, 0, 0, 0});
  const fs::path dense = dir / "blank.png";
  PngWriter(PngOptions{9, false}).write(blank, dense);
  // Makes sure the blank frame really is an extreme case. Its 8640000 bytes of pixels must fit in
  // a file below 21600 bytes, or the read that follows would prove little.
  ASSERT_LT(fs::file_size(dense) * 400, std::uintmax_t(1200) * 900 * 8);
  const World back = readPng(dense);
  EXPECT_EQ(back.width(), 1200);
  EXPECT_EQ(back.height(), 900);
}

// A chunk's length field is read before its data: a few bytes claiming a two-gigabyte text chunk
// must be refused at once, not met with a two-gigabyte allocation and a read to the end.
TEST_F(PngTest, ChunkClaimingGigabytesIsRefusedBeforeItsDataIsAllocated) {
  World tiny(1, 1, Depth::Eight);
  PngWriter writer;
  std::vector<unsigned char> bytes = writer.encode(tiny);
  // After the signature (8) and IHDR (4 + 4 + 13 + 4): a tEXt header with a huge length and
  // only a few bytes of data, as a fuzzer found it.
  const std::vector<unsigned char> chunk = {0x7F, 0x00, 0x0D, 0x09, 't', 'E', 'X', 't',
                                            'T',  'i',  't',  '>',  0,   0,   0};
  // Offset 33 is the first byte after IHDR. The remaining chunks of the valid file are moved back
  // and follow the inserted bytes.
  bytes.insert(bytes.begin() + 33, chunk.begin(), chunk.end());
  const fs::path path = dir / "huge-text.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string message = errorOf([&] { readPngFile(path); });
  EXPECT_NE(message.find("huge-text.png"), std::string::npos) << message;
  EXPECT_NE(message.find("a chunk claims more memory than any image needs"), std::string::npos)
      << message;
}

TEST(WorldTest, RowsArePaddedAndFlagsFollowTheDepth) {
  const World shallow(5, 3, Depth::Eight);
  EXPECT_EQ(shallow.rowbytes() % 16, 0);
  // Five pixels need 20 bytes at 8 bits and 40 at 16 bits. With rows a multiple of 16 bytes, both
  // are padded, so callers must step by rowbytes and not by width.
  EXPECT_GE(shallow.rowbytes(), 20);
  EXPECT_FALSE(shallow.def()->world_flags & PF_WorldFlag_DEEP);
  const World deep(5, 3, Depth::Sixteen);
  EXPECT_GE(deep.rowbytes(), 40);
  EXPECT_TRUE(deep.def()->world_flags & PF_WorldFlag_DEEP);
  const PF_Rect hint = deep.def()->extent_hint;
  EXPECT_EQ(std::tie(hint.left, hint.top, hint.right, hint.bottom), std::make_tuple(0, 0, 5, 3));
  EXPECT_THROW(World(-1, 3, Depth::Eight), HostError);
}

TEST(WorldTest, MovedWorldKeepsItsPixels) {
  World a(4, 4, Depth::Eight);
  a.pixel8(3, 3) = {1, 2, 3, 4};
  World b = std::move(a);
  // The definition handed to an effect holds a raw pointer to the pixels. After a move it must
  // point at the new owner's pixels, and the old world must give up its own.
  EXPECT_EQ(b.def()->data, static_cast<const void*>(&b.pixel8(0, 0)));
  EXPECT_EQ(b.pixel8(3, 3).blue, 4);
  EXPECT_EQ(a.def()->data, nullptr);
}

TEST(WorldTest, ConversionBetweenDepthsRounds) {
  // Covers all 256 values: 128 widens to 16448 and must narrow back to exactly 128.
  for (unsigned v = 0; v <= 255; ++v) {
    EXPECT_EQ(widen8To16(A_u_char(v)), A_u_short(std::lround(v * 32768.0 / 255.0))) << v;
    EXPECT_EQ(narrow16To8(widen8To16(A_u_char(v))), v);
  }
  for (unsigned v = 0; v <= 65535; ++v) {
    ASSERT_EQ(pngToWorld16(A_u_short(v)), expected16(v)) << v;
  }
  // Going to the file's range and back must lose nothing, which is possible because the 32769
  // World values fit among 65536. The opposite trip cannot be exact.
  for (unsigned v = 0; v <= 32768; ++v) ASSERT_EQ(pngToWorld16(worldToPng16(A_u_short(v))), v);
}

}  // namespace
}  // namespace tarnu::hostkit
