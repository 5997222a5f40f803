/*
 * Paints the drawing operations handed down by DrawbotBackend into an in-memory Cairo image and
 * reads the result back. The constructor makes the image and a context shifted by origin; the
 * do... methods then draw through that one context, with tracePath() replaying recorded segments
 * for both fills and strokes. pixel() converts one stored pixel to straight colour, snapshot()
 * calls it for the whole image, and savePng() writes that snapshot.
 */
#include "app/hostkit/CairoDrawbot.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "app/hostkit/HostError.h"

namespace tarnu::hostkit {

struct CairoDrawbot::Canvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The null checks matter when the constructor throws: canvas_ already exists then and is
  // destroyed with cr, or both pointers, still unset.
  ~Canvas() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

CairoDrawbot::CairoDrawbot(int width, int height, PF_Point origin)
    : width_(width), height_(height), canvas_(std::make_unique<Canvas>()) {
  if (width <= 0 || height <= 0) throw HostError("a drawing surface needs a positive size");
  canvas_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through a surface in an error state, not a null pointer, so the status
  // has to be asked for.
  if (cairo_surface_status(canvas_->surface) != CAIRO_STATUS_SUCCESS)
    throw HostError("cannot create a drawing surface of " + std::to_string(width) + " x " +
                    std::to_string(height));
  canvas_->cr = cairo_create(canvas_->surface);
  // With origin (10, 20), a drawing point at (10, 20) lands on image pixel (0, 0).
  cairo_translate(canvas_->cr, -origin.h, -origin.v);
}

// Defined here because unique_ptr needs the complete Canvas type to delete it.
CairoDrawbot::~CairoDrawbot() = default;

namespace {

void setColour(cairo_t* cr, const DRAWBOT_ColorRGBA& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

}  // namespace

void CairoDrawbot::doPaintRect(const DRAWBOT_ColorRGBA& colour, const DRAWBOT_RectF32& rect) {
  cairo_t* cr = canvas_->cr;
  cairo_new_path(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.width, rect.height);
  setColour(cr, colour);
  cairo_fill(cr);
}

void CairoDrawbot::tracePath(const std::vector<Segment>& path) {
  cairo_t* cr = canvas_->cr;
  // Also drops the current point, so an arc that opens this path gets no line from an earlier one.
  cairo_new_path(cr);
  constexpr double kRadians = std::numbers::pi / 180.0;
  for (const Segment& s : path) {
    switch (s.kind) {
      case Segment::Move:
        cairo_move_to(cr, s.x, s.y);
        break;
      case Segment::Line:
        cairo_line_to(cr, s.x, s.y);
        break;
      case Segment::Arc: {
        const double a0 = s.startAngle * kRadians;
        const double a1 = (double(s.startAngle) + s.sweep) * kRadians;
        // cairo_arc adds full turns to the end angle until it is not below the start. A sweep of
        // -90 from 0 would come out as 270 degrees the other way, so negative sweeps need
        // cairo_arc_negative.
        if (s.sweep >= 0)
          cairo_arc(cr, s.x, s.y, s.radius, a0, a1);
        else
          cairo_arc_negative(cr, s.x, s.y, s.radius, a0, a1);
        break;
      }
    }
  }
}

void CairoDrawbot::doFillPath(const DRAWBOT_ColorRGBA& colour, const std::vector<Segment>& path,
                              DRAWBOT_FillType fill) {
  cairo_t* cr = canvas_->cr;
  tracePath(path);
  cairo_set_fill_rule(
      cr, fill == kDRAWBOT_FillType_EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  setColour(cr, colour);
  cairo_fill(cr);
}

void CairoDrawbot::doStrokePath(const DRAWBOT_ColorRGBA& colour, float width,
                                const std::vector<Segment>& path) {
  cairo_t* cr = canvas_->cr;
  tracePath(path);
  cairo_set_line_width(cr, width);
  setColour(cr, colour);
  cairo_stroke(cr);
}

PF_Pixel8 CairoDrawbot::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    throw HostError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                    ") is outside the drawing surface");
  // Cairo requires a flush before the image memory is read directly, so that pending drawing has
  // reached it.
  cairo_surface_flush(canvas_->surface);
  const unsigned char* data = cairo_image_surface_get_data(canvas_->surface);
  const int stride = cairo_image_surface_get_stride(canvas_->surface);
  // Rows are stride bytes apart, which may exceed 4 * width. ARGB32 is a native-endian 32-bit
  // word, so the shifts below hold on either byte order.
  const auto argb = *reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride + 4 * x);
  const unsigned a = argb >> 24;
  // Cairo stores premultiplied colour; undo it with rounding.
  auto channel = [a](unsigned premultiplied) -> A_u_char {
    // For alpha 128 and a stored 64, (64 * 255 + 64) / 128 gives 128. Alpha 0 carries no colour
    // and would divide by zero, so it gives 0.
    return a == 0 ? 0 : A_u_char((premultiplied * 255 + a / 2) / a);
  };
  return PF_Pixel8{A_u_char(a), channel((argb >> 16) & 0xFF), channel((argb >> 8) & 0xFF),
                   channel(argb & 0xFF)};
}

World CairoDrawbot::snapshot() const {
  World world(width_, height_, Depth::Eight);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) world.pixel8(x, y) = pixel(x, y);
  return world;
}

void CairoDrawbot::savePng(const std::filesystem::path& path) const {
  writePng(snapshot(), path, 8);
}

}  // namespace tarnu::hostkit
