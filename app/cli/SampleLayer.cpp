// The built-in input layer, drawn by our own code so that every platform gets the same bits:
// only +, -, * and / on doubles (no FMA contraction, see tarnu::options) and integer rounding,
// never a font, a library rasteriser or a libm function.

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/cli/Images.h"

namespace tarnu::cli {

namespace {

using hostkit::World;

// Coverage samples per pixel along each axis.
constexpr int kSamples = 4;

struct Point {
  double x, y;
};

// A convex polygon in the letter's own box (units of 1/100 of the layout scale, y down), added
// to the letter or cut out of what came before it.
struct Piece {
  bool cut;
  std::vector<Point> corners;  // clockwise on screen
};

struct Letter {
  double width;
  std::vector<Piece> pieces;
};

Piece box(double x0, double y0, double x1, double y1) {
  return {false, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
}
Piece poly(std::vector<Point> corners) { return {false, std::move(corners)}; }
Piece cut(std::vector<Point> corners) { return {true, std::move(corners)}; }

constexpr double kCapHeight = 250, kStroke = 56, kGap = 15;

// Heavy block capitals, 250 high with 56 wide strokes; chamfers stand in for the round parts.
const std::array<Letter, 5>& title() {
  static const std::array<Letter, 5> letters = {{
      {210, {box(0, 0, 210, kStroke), box(77, 0, 133, kCapHeight)}},
      {240,
       {poly({{88, 0}, {150, 0}, {62, 250}, {0, 250}}),
        poly({{90, 0}, {152, 0}, {240, 250}, {178, 250}}), box(90, 140, 150, 190)}},
      {220,
       {poly({{0, 0}, {168, 0}, {220, 52}, {220, 124}, {168, 176}, {0, 176}}),
        cut({{56, 56}, {150, 56}, {164, 70}, {164, 106}, {150, 120}, {56, 120}}),
        box(0, 0, kStroke, kCapHeight), poly({{96, 160}, {156, 160}, {220, 250}, {160, 250}})}},
      {230,
       {box(0, 0, kStroke, kCapHeight), box(174, 0, 230, kCapHeight),
        poly({{0, 0}, {66, 0}, {230, 250}, {164, 250}})}},
      {220,
       {box(0, 0, kStroke, 190), box(164, 0, 220, 190),
        poly({{0, 150}, {220, 150}, {220, 200}, {170, 250}, {50, 250}, {0, 200}}),
        cut({{56, 150}, {164, 150}, {164, 180}, {150, 194}, {70, 194}, {56, 180}})}},
  }};
  return letters;
}

double titleWidth() {
  double width = -kGap;
  for (const Letter& letter : title()) width += letter.width + kGap;
  return width;
}

bool inside(const std::vector<Point>& corners, Point p) {
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Point a = corners[i], b = corners[(i + 1) % corners.size()];
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0) return false;
  }
  return true;
}

// Whether p (layout units, origin at the layer's centre) falls on a letter of the title.
bool onTitle(Point p, double left) {
  const double top = -kCapHeight / 200;
  if (p.x < left || p.y < top || p.y > -top) return false;
  double x0 = left;
  for (const Letter& letter : title()) {
    if (p.x < x0) return false;
    if (p.x <= x0 + letter.width / 100) {
      const Point local{(p.x - x0) * 100, (p.y - top) * 100};
      bool on = false;
      for (const Piece& piece : letter.pieces)
        if (inside(piece.corners, local)) on = !piece.cut;
      return on;
    }
    x0 += (letter.width + kGap) / 100;
  }
  return false;
}

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double clamp01(double t) { return std::min(1.0, std::max(0.0, t)); }

// Layout, in units of the scale: the ring's centre line and its width, and the bar under the
// title.
constexpr double kRingA = 6.9, kRingB = 3.7, kRingHalfWidth = 0.175;
constexpr double kRingColourSpan = 6;
constexpr double kBarGap = 0.55, kBarHeight = 0.28, kBarShare = 0.55;

bool inEllipse(Point p, double a, double b) {
  return (p.x / a) * (p.x / a) + (p.y / b) * (p.y / b) <= 1;
}

}  // namespace

World sampleLayer(int width, int height) {
  World world(width, height, hostkit::Depth::Eight);
  if (width <= 0 || height <= 0) return world;
  // Scale: the layout is 16 by 9 units, fitted inside the layer.
  const double scale = std::min(width / 16.0, height / 9.0);
  const double cx = width / 2.0, cy = height / 2.0;
  const double titleW = titleWidth() / 100, left = -titleW / 2;
  const double barTop = kCapHeight / 200 + kBarGap, barHalf = titleW * kBarShare / 2;

  const Rgb ringFrom{0.20, 0.55, 1.00}, ringTo{0.75, 0.30, 1.00};
  const Rgb orange{1.00, 0.42, 0.20}, yellow{1.00, 0.85, 0.25}, cyan{0.15, 0.80, 0.95};
  const Rgb bar{0.95, 0.95, 1.00};

  // Sixteen samples of every shape per pixel cost a noticeable part of a short render, so the
  // rows are drawn in bands, one per hardware thread; each pixel is its own sum either way.
  const auto drawRows = [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      for (int x = 0; x < width; ++x) {
        double r = 0, g = 0, b = 0;
        int covered = 0;
        for (int j = 0; j < kSamples; ++j) {
          for (int i = 0; i < kSamples; ++i) {
            const Point p{(x + (i + 0.5) / kSamples - cx) / scale,
                          (y + (j + 0.5) / kSamples - cy) / scale};
            Rgb colour;
            if (p.y >= barTop && p.y <= barTop + kBarHeight && p.x >= -barHalf && p.x <= barHalf) {
              colour = bar;
            } else if (onTitle(p, left)) {
              const double t = clamp01((p.x - left) / titleW);
              colour = t < 0.5 ? mix(orange, yellow, t * 2) : mix(yellow, cyan, t * 2 - 1);
            } else if (inEllipse(p, kRingA + kRingHalfWidth, kRingB + kRingHalfWidth) &&
                       !inEllipse(p, kRingA - kRingHalfWidth, kRingB - kRingHalfWidth)) {
              colour =
                  mix(ringFrom, ringTo, clamp01((p.x + kRingColourSpan) / (2 * kRingColourSpan)));
            } else {
              continue;
            }
            r += colour.r, g += colour.g, b += colour.b;
            ++covered;
          }
        }
        // Premultiplied: uncovered samples count as transparent black.
        constexpr double kCount = kSamples * kSamples;
        auto level = [&](double sum) { return A_u_char(int(sum * 255 / kCount + 0.5)); };
        world.pixel8(x, y) = PF_Pixel8{level(covered), level(r), level(g), level(b)};
      }
    }
  };
  const int bands = std::clamp(int(std::thread::hardware_concurrency()), 1, height);
  std::vector<std::thread> threads;
  for (int b = 1; b < bands; ++b)
    threads.emplace_back(drawRows, int(std::int64_t(height) * b / bands),
                         int(std::int64_t(height) * (b + 1) / bands));
  drawRows(0, int(std::int64_t(height) / bands));
  for (std::thread& t : threads) t.join();
  return world;
}

}  // namespace tarnu::cli
