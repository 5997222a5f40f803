#pragma once

// PNG output: a writer that keeps its buffers from frame to frame, with the zlib level chosen
// by the caller, and text entries beside the pixels. readPng and writePng (World.h) are the
// one-image forms; readPngFile reads the text as well.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/hostkit/World.h"

namespace tarnu::hostkit {

// The zlib level frames are written at unless asked otherwise: runs only, after the Sub filter;
// about a quarter more bytes than level 9 at a small fraction of its time.
inline constexpr int kFastPngCompression = 1;

struct PngOptions {
  int compression = kFastPngCompression;  // zlib level 0 (stored) .. 9 (smallest)
  // Write straight colour (the PNG convention) from a premultiplied world.
  bool straightAlpha = false;
};

// A tEXt entry: a keyword of 1 to 79 printable Latin-1 characters and its text.
struct PngText {
  std::string key;
  std::string text;
  friend bool operator==(const PngText&, const PngText&) = default;
};

// A name beside path for a file being written, PATH + suffix + -PID-N: no other writer, in this
// process or another, uses it at the same time, so two writers of one file never share it.
std::filesystem::path temporaryNameFor(const std::filesystem::path& path,
                                       const char* suffix = ".part");

// Writes bytes under a temporary name beside path, pushes them to the disk and renames the file
// into place, so neither an interrupted write nor a crash leaves a partial file under the final
// name. Throws HostError naming path.
void replaceFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// What the encoder keeps between frames: the filtered rows and their deflated stream.
struct PngScratch {
  std::vector<unsigned char> filtered;
  std::vector<unsigned char> deflated;
};

class PngWriter {
 public:
  explicit PngWriter(PngOptions options = {});  // throws HostError for a level outside 0..9

  // The PNG file's bytes, RGBA at bitDepth 8 or 16 (0: the world's own depth), with the text
  // entries ahead of the image data; valid until the next call. Throws HostError for an empty
  // world, a bad keyword or a failed encode.
  const std::vector<unsigned char>& encode(const World& world, int bitDepth = 0,
                                           const std::vector<PngText>& text = {});

  // Writes under a temporary name in the same directory and renames it into place, so an
  // interrupted write never leaves a partial file under the final name.
  void write(const World& world, const std::filesystem::path& path, int bitDepth = 0,
             const std::vector<PngText>& text = {});

  // Exchanges the bytes of the last encode with bytes: the caller takes the file away (to write
  // it elsewhere), and the writer a buffer to reuse.
  void swapEncoded(std::vector<unsigned char>& bytes) { out_.swap(bytes); }

 private:
  PngOptions options_;
  std::vector<unsigned char> pixels_;
  std::vector<unsigned char*> rows_;
  std::vector<unsigned char> out_;
  PngScratch scratch_;
};

// A whole PNG file as readPng reads it, with its text entries (tEXt, zTXt and iTXt) in file
// order. Every chunk is decoded, so a truncated or corrupt file throws HostError.
struct PngFile {
  World image;
  std::vector<PngText> text;
};
PngFile readPngFile(const std::filesystem::path& path);

// What a PNG's header says, read without decoding the image: enough to refuse a file before its
// pixels are allocated. Throws HostError naming the file when it is no PNG or its header is cut.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;  // per sample, as stored: 1 to 16
};
PngHeader readPngHeader(const std::filesystem::path& path);

}  // namespace tarnu::hostkit
