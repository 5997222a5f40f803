#pragma once

// The Drawbot back-end that paints, with Cairo; built where Cairo is installed (Linux).

#include <filesystem>
#include <memory>
#include <vector>

#include "app/hostkit/DrawbotBackend.h"
#include "app/hostkit/World.h"

namespace tarnu::hostkit {

// Paints with Cairo into a width × height ARGB32 image that starts transparent. Drawing
// coordinates are those of the event (current_frame); origin is the drawing point that lands on
// image pixel (0, 0). Arcs follow the PostScript rule: a path with a current point gets a line
// to the arc's start. Angles are degrees, positive sweeps turn clockwise on screen (y down).
class CairoDrawbot : public DrawbotBackend {
 public:
  CairoDrawbot(int width, int height, PF_Point origin = {0, 0});
  ~CairoDrawbot() override;

  int width() const { return width_; }
  int height() const { return height_; }
  // The image as an 8-bit world, colours un-premultiplied.
  World snapshot() const;
  PF_Pixel8 pixel(int x, int y) const;
  // writePng of snapshot(): written under a temporary name and renamed.
  void savePng(const std::filesystem::path& path) const;

 protected:
  void doPaintRect(const DRAWBOT_ColorRGBA& colour, const DRAWBOT_RectF32& rect) override;
  void doFillPath(const DRAWBOT_ColorRGBA& colour, const std::vector<Segment>& path,
                  DRAWBOT_FillType fill) override;
  void doStrokePath(const DRAWBOT_ColorRGBA& colour, float width,
                    const std::vector<Segment>& path) override;

 private:
  struct Canvas;
  void tracePath(const std::vector<Segment>& path);
  int width_;
  int height_;
  std::unique_ptr<Canvas> canvas_;
};

}  // namespace tarnu::hostkit
