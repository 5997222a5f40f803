#include "app/cli/Images.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "app/cli/CliError.h"
#include "app/hostkit/HostError.h"

namespace tarnu::cli {

namespace fs = std::filesystem;
using hostkit::Depth;
using hostkit::World;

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

World sampleLayer(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  const double w = width, h = height, s = std::min(w / 16.0, h / 9.0);
  const double cx = w / 2, cy = h / 2;

  // A thin oval around the word gives the ink a curve to flow from as well as straight strokes.
  cairo_pattern_t* ringColour = cairo_pattern_create_linear(cx - 6 * s, 0, cx + 6 * s, 0);
  cairo_pattern_add_color_stop_rgb(ringColour, 0, 0.20, 0.55, 1.00);
  cairo_pattern_add_color_stop_rgb(ringColour, 1, 0.75, 0.30, 1.00);
  cairo_set_source(cr, ringColour);
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, 6.9 * s, 3.7 * s);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_set_line_width(cr, 0.35 * s);
  cairo_stroke(cr);
  cairo_pattern_destroy(ringColour);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 3.4 * s);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "TARNU", &ext);
  const double tx = cx - (ext.width / 2 + ext.x_bearing);
  const double ty = cy - (ext.height / 2 + ext.y_bearing);
  cairo_pattern_t* textColour = cairo_pattern_create_linear(tx, 0, tx + ext.width, 0);
  cairo_pattern_add_color_stop_rgb(textColour, 0.0, 1.00, 0.42, 0.20);
  cairo_pattern_add_color_stop_rgb(textColour, 0.5, 1.00, 0.85, 0.25);
  cairo_pattern_add_color_stop_rgb(textColour, 1.0, 0.15, 0.80, 0.95);
  cairo_set_source(cr, textColour);
  cairo_move_to(cr, tx, ty);
  cairo_show_text(cr, "TARNU");
  cairo_pattern_destroy(textColour);

  // A short bar under the word, the "ink" line of the logo.
  cairo_set_source_rgb(cr, 0.95, 0.95, 1.0);
  const double barW = ext.width * 0.55, barH = 0.28 * s;
  cairo_rectangle(cr, cx - barW / 2, ty + 0.55 * s, barW, barH);
  cairo_fill(cr);

  cairo_destroy(cr);
  cairo_surface_flush(surface);

  World world = worldFromCairo(cairo_image_surface_get_data(surface),
                               cairo_image_surface_get_stride(surface), width, height);
  cairo_surface_destroy(surface);
  return world;
}

World readLayer(const fs::path& path, const std::string& what) {
  try {
    World world = hostkit::readPng(path);
    world.premultiply();
    return world;
  } catch (const hostkit::HostError& e) {
    throw CliError(what + ": " + e.what(), kExitFailure);
  }
}

FramePattern::FramePattern(std::string pattern) : pattern_(std::move(pattern)) {
  int found = 0;
  std::string literal;
  for (std::size_t i = 0; i < pattern_.size(); ++i) {
    if (pattern_[i] != '%') {
      literal += pattern_[i];
      continue;
    }
    if (i + 1 < pattern_.size() && pattern_[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int width = 0;
    while (j < pattern_.size() && std::isdigit(static_cast<unsigned char>(pattern_[j])))
      width = std::min(width * 10 + (pattern_[j++] - '0'), 12);
    if (j >= pattern_.size() || pattern_[j] != 'd')
      throw CliError("output pattern " + quote(pattern_) +
                     " has a % that is not a frame number like %04d (write %% for a percent sign)");
    if (++found > 1)
      throw CliError("output pattern " + quote(pattern_) + " holds more than one frame number");
    before_ = literal;
    literal.clear();
    width_ = width;
    i = j;
  }
  if (found == 0)
    throw CliError("output pattern " + quote(pattern_) +
                   " needs a frame number such as %04d, e.g. out/frame_%04d.png");
  after_ = literal;
}

fs::path FramePattern::path(int frame) const {
  std::string digits = std::to_string(frame);
  if (int(digits.size()) < width_) digits.insert(0, std::size_t(width_) - digits.size(), '0');
  return before_ + digits + after_;
}

void ensureWritableDirectory(const fs::path& path) {
  fs::path dir = path.parent_path();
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
  std::string probe = (dir / ".tarnu-ink-probe-XXXXXX").string();
  const int fd = mkstemp(probe.data());
  if (fd < 0)
    throw CliError("cannot write " + quote(path.string()) + ": " + std::strerror(errno),
                   kExitFailure);
  close(fd);
  unlink(probe.c_str());
}

void writeTextFile(const fs::path& path, const std::string& text, const std::string& what) {
  const fs::path temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out)
      throw CliError(
          "cannot write " + what + " " + quote(path.string()) + ": " + std::strerror(errno),
          kExitFailure);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw CliError("cannot write " + what + " " + quote(path.string()), kExitFailure);
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw CliError("cannot write " + what + " " + quote(path.string()) + ": " + ec.message(),
                   kExitFailure);
  }
}

World worldFromCairo(const unsigned char* data, int stride, int width, int height) {
  World world(width, height, Depth::Eight);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < width; ++x) {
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
