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

// Reads a PNG given by the user as a premultiplied world; throws CliError naming the file.
hostkit::World readLayer(const std::filesystem::path& path, const std::string& what);

// An output name pattern holding exactly one frame number (%d or %0Nd; %% for a percent sign).
class FramePattern {
 public:
  // Throws CliError when the pattern has no frame number, or more than one.
  explicit FramePattern(std::string pattern);
  std::filesystem::path path(int frame) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
  std::string before_, after_;
  int width_ = 0;
};

// Makes the directory that will hold path and proves a file can be created there; throws
// CliError saying why not.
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
