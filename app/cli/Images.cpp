/*
 * Converts pixels between PNG files, Cairo surfaces and the host's World, and handles the names
 * and places of output files. PNG input is premultiplied once on reading and divided out again on
 * a copy for output, so pixels in between, Cairo's included, stay premultiplied. Failures to read
 * or write become CliError with kExitFailure, while a bad frame pattern throws without naming a
 * code.
 */
#include "app/cli/Images.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>

#include "app/cli/CliError.h"
#include "app/cli/System.h"
#include "app/hostkit/HostError.h"
#include "app/hostkit/Png.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::Depth;
using hostkit::World;

// Converting to the depth it already has gives a separate world to change, so source stays
// premultiplied and 16-bit pixels keep their precision.
World unpremultiplied(const World& source) {
  World world = source.convertedTo(source.depth());
  for (A_long y = 0; y < world.height(); ++y) {
    for (A_long x = 0; x < world.width(); ++x) {
      if (world.deep()) {
        world.pixel16(x, y) = hostkit::straightPixel(world.pixel16(x, y));
      } else {
        world.pixel8(x, y) = hostkit::straightPixel(world.pixel8(x, y));
      }
    }
  }
  return world;
}

World readLayer(const fs::path& path, const std::string& what) {
  try {
    const hostkit::PngHeader header = hostkit::readPngHeader(path);
    // A side of exactly kMaxLayerSide passes; 8193 is refused.
    if (header.width > std::uint32_t(kMaxLayerSide) || header.height > std::uint32_t(kMaxLayerSide))
      throw CliError(what + " " + quote(path.string()) + " is " + std::to_string(header.width) +
                         "x" + std::to_string(header.height) + " pixels, more than the " +
                         std::to_string(kMaxLayerSide) + " each way a layer may have: scale it " +
                         "to fit " + std::to_string(kMaxLayerSide) + "x" +
                         std::to_string(kMaxLayerSide) + " first",
                     kExitFailure);
    World world = hostkit::readPng(path);
    world.premultiply();
    return world;
  } catch (const hostkit::HostError& e) {
    throw CliError(what + ": " + e.what(), kExitFailure);
  }
}

// Collects literal text until the frame number, stores it as before_, and keeps the rest as
// after_. "out/frame_%04d.png" gives "out/frame_", width 4 and ".png", so path(7) is
// out/frame_0007.png.
FramePattern::FramePattern(std::string pattern) : pattern_(std::move(pattern)) {
  int found = 0;
  std::string literal;
  for (std::size_t i = 0; i < pattern_.size(); ++i) {
    if (pattern_[i] != '%') {
      literal += pattern_[i];
      continue;
    }
    // Tested before the frame number, so "%%d" is the literal text %d.
    if (i + 1 < pattern_.size() && pattern_[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern_.size() && std::isdigit(static_cast<unsigned char>(pattern_[j]))) ++j;
    if (j >= pattern_.size() || pattern_[j] != 'd')
      throw CliError("output pattern " + quote(pattern_) +
                     " has a % that is not a frame number like %04d (write %% for a percent sign)");
    // Leading zeros are the zero-padding flag; the width follows them.
    const std::string digits = pattern_.substr(i + 1, j - i - 1);
    // For "04" this leaves "4". With no digits or only zeros the search gives npos, which substr
    // would reject by throwing; min turns it into the end, leaving empty text and width 0.
    const std::string widthText =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    int width = 0;
    // Capping at one above the limit keeps a long run of digits from overflowing int and still
    // fails the next test: "99" stops at 13.
    for (const char c : widthText) width = std::min(width * 10 + (c - '0'), kMaxFrameDigits + 1);
    if (width > kMaxFrameDigits)
      throw CliError("output pattern " + quote(pattern_) + " asks for frame numbers " + widthText +
                     " digits wide: at most " + std::to_string(kMaxFrameDigits) + " (%0" +
                     std::to_string(kMaxFrameDigits) + "d)");
    if (++found > 1)
      throw CliError("output pattern " + quote(pattern_) + " holds more than one frame number");
    before_ = literal;
    literal.clear();
    width_ = width;
    // Stops on the 'd'; the loop's own increment moves past it.
    i = j;
  }
  if (found == 0)
    throw CliError("output pattern " + quote(pattern_) +
                   " needs a frame number such as %04d, e.g. out/frame_%04d.png");
  after_ = literal;
}

fs::path FramePattern::path(int frame) const {
  std::string digits = std::to_string(frame);
  // Pads but never cuts: frame 12345 at width 4 keeps its five digits.
  if (int(digits.size()) < width_) digits.insert(0, std::size_t(width_) - digits.size(), '0');
  return before_ + digits + after_;
}

void ensureWritableDirectory(const fs::path& path) {
  fs::path dir = path.parent_path();
  // A bare file name has no parent path, and its file goes into the current directory.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    throw CliError("cannot write " + quote(path.string()) + ": cannot create directory " +
                       quote(dir.string()) + ": " + ec.message(),
                   kExitFailure);
  if (!fs::is_directory(dir, ec))
    throw CliError(
        "cannot write " + quote(path.string()) + ": " + quote(dir.string()) + " is not a directory",
        kExitFailure);
  // An empty string means that the probe succeeded; otherwise it holds the reason.
  if (const std::string why = probeFileCreation(dir); !why.empty())
    throw CliError("cannot write " + quote(path.string()) + ": " + why, kExitFailure);
  if (fs::is_directory(path, ec))
    throw CliError("cannot write " + quote(path.string()) + ": it is a directory", kExitFailure);
}

void writeTextFile(const fs::path& path, const std::string& text, const std::string& what) {
  if (const std::string why = replaceFileWith(hostkit::temporaryNameFor(path), path, text);
      !why.empty())
    throw CliError("cannot write " + what + " " + quote(path.string()) + ": " + why, kExitFailure);
}

World worldFromCairo(const unsigned char* data, int stride, int width, int height) {
  World world(width, height, Depth::Eight);
  for (int y = 0; y < height; ++y) {
    // The stride counts bytes and may exceed four per pixel, so rows are found before the cast to
    // words.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < width; ++x) {
      // Shifting the word works in either byte order: 0x80402010 gives alpha 128, red 64, green
      // 32, blue 16.
      const std::uint32_t v = row[x];
      world.pixel8(x, y) =
          PF_Pixel8{A_u_char(v >> 24), A_u_char(v >> 16), A_u_char(v >> 8), A_u_char(v)};
    }
  }
  return world;
}

void blitToCairo(const World& world, unsigned char* data, int stride, int x0, int y0,
                 int surfaceWidth, int surfaceHeight) {
  for (A_long y = 0; y < world.height(); ++y) {
    // x0 and y0 may be negative or reach past the surface; pixels outside it are skipped.
    const int sy = y0 + y;
    if (sy < 0 || sy >= surfaceHeight) continue;
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(sy) * stride);
    for (A_long x = 0; x < world.width(); ++x) {
      const int sx = x0 + x;
      if (sx < 0 || sx >= surfaceWidth) continue;
      PF_Pixel8 p;
      if (world.deep()) {
        const PF_Pixel16& q = world.pixel16(x, y);
        p = PF_Pixel8{hostkit::narrow16To8(q.alpha), hostkit::narrow16To8(q.red),
                      hostkit::narrow16To8(q.green), hostkit::narrow16To8(q.blue)};
      } else {
        p = world.pixel8(x, y);
      }
      // Over what is already there; both sides premultiplied.
      const std::uint32_t under = row[sx];
      // Each channel is top + bottom * (255 - alpha) / 255, rounded. With alpha and top 128 over
      // 255, the bottom adds 127 and gives 255. The cap at 255 keeps a sum from spilling into the
      // next channel of the word.
      const unsigned inv = 255u - p.alpha;
      auto mix = [&](unsigned top, unsigned shift) {
        const unsigned bottom = (under >> shift) & 0xFFu;
        return std::min(255u, top + (bottom * inv + 127u) / 255u);
      };
      row[sx] = (mix(p.alpha, 24) << 24) | (mix(p.red, 16) << 16) | (mix(p.green, 8) << 8) |
                mix(p.blue, 0);
    }
  }
}

}  // namespace tarnu::cli
