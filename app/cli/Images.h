#pragma once

// Pixels between files and the module: the host hands the module premultiplied layers and gets
// premultiplied ink back, while PNG files hold straight colour. Also the built-in sample layer
// and output file names.

#include <filesystem>
#include <string>

#include "app/hostkit/World.h"

namespace tarnu::cli {

// A straight-colour copy of a premultiplied world, for PNG files and video.
hostkit::World unpremultiplied(const hostkit::World& world);

// The built-in input layer: the word "TARNU" in heavy letters inside an oval, in warm-to-cool
// colours, on transparent surroundings; premultiplied, 8 bits, the same bits on every platform
// (SampleLayer.cpp).
hostkit::World sampleLayer(int width, int height);

// The largest layer or frame on either side, in pixels: the largest --size, and the most an
// input or texture PNG may have, so that a file of a few megabytes cannot ask for gigabytes.
inline constexpr int kMaxLayerSide = 8192;

// The smallest --size on either side, in pixels.
inline constexpr int kMinLayerSide = 16;

// Reads a PNG given by the user as a premultiplied world; throws CliError naming the file, and
// refuses one larger than kMaxLayerSide each way from its header, before reading its pixels.
hostkit::World readLayer(const std::filesystem::path& path, const std::string& what);

// The widest frame number an output pattern may ask for: more digits than any frame needs.
inline constexpr int kMaxFrameDigits = 12;

// An output name pattern holding exactly one frame number (%d or %0Nd; %% for a percent sign).
class FramePattern {
 public:
  // Throws CliError when the pattern has no frame number, more than one, or one wider than
  // kMaxFrameDigits.
  explicit FramePattern(std::string pattern);
  std::filesystem::path path(int frame) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
  std::string before_, after_;
  int width_ = 0;
};

// Makes the directory that will hold path and proves a file can be created there under
// path's name (no directory has it); throws CliError saying why not.
void ensureWritableDirectory(const std::filesystem::path& path);

// Writes text to path under a temporary name and renames it into place, so a failed write
// never leaves part of a file there; throws CliError (exit 1) naming what and path.
void writeTextFile(const std::filesystem::path& path, const std::string& text,
                   const std::string& what);

// An ARGB32 Cairo image surface's data (premultiplied, native-endian words) as an 8-bit world.
hostkit::World worldFromCairo(const unsigned char* data, int stride, int width, int height);

// Draws premultiplied world onto an ARGB32 Cairo image surface's data at (x, y).
void blitToCairo(const hostkit::World& world, unsigned char* data, int stride, int x, int y,
                 int surfaceWidth, int surfaceHeight);

}  // namespace tarnu::cli
