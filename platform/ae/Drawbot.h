/*
 * Declares the function tables through which a custom control draws, together with the names and
 * versions that identify them. Drawing starts from a draw reference, which gives a supplier and a
 * surface; the supplier creates a path, the path suite adds its outline, and the surface fills it
 * with a brush or strokes it with a pen. Results come back through the last pointer argument,
 * while the return value carries the error, so check it before using the result.
 */
#pragma once

// The host's 2-D drawing interface for custom controls, in the host's Windows x64 layout: a
// drawing reference yields a supplier (pens, brushes, paths) and a surface to paint on.

#include "platform/ae/EffectApi.h"

// The host hands out every drawing object through one opaque pointer type; a pen, a brush or a
// path is released through the supplier's ReleaseObject like any object.
struct DRAWBOT_Object;
using DRAWBOT_ObjectRef = DRAWBOT_Object*;
using DRAWBOT_DrawRef = DRAWBOT_ObjectRef;
using DRAWBOT_SupplierRef = DRAWBOT_ObjectRef;
using DRAWBOT_SurfaceRef = DRAWBOT_ObjectRef;
using DRAWBOT_PenRef = DRAWBOT_ObjectRef;
using DRAWBOT_BrushRef = DRAWBOT_ObjectRef;
using DRAWBOT_PathRef = DRAWBOT_ObjectRef;
using DRAWBOT_FontRef = DRAWBOT_ObjectRef;
using DRAWBOT_ImageRef = DRAWBOT_ObjectRef;

using DRAWBOT_Boolean = A_u_char;
using DRAWBOT_UTF16Char = A_UTF16Char;

// The channels run red, green, blue, alpha, whereas Pixel16 and Pixel8 start with alpha, so
// convert field by field.
struct DRAWBOT_ColorRGBA {
  float red;
  float green;
  float blue;
  float alpha;
};

struct DRAWBOT_PointF32 {
  float x;
  float y;
};

// Holds a size, not a far corner as PixelRect does: a span from left 10 to right 30 is left 10,
// width 20.
struct DRAWBOT_RectF32 {
  float left;
  float top;
  float width;
  float height;
};

// Declared without a body because the tables only pass pointers to them. Code that wants to create
// one needs a full definition in the host's layout first.
struct DRAWBOT_Rect32;
struct DRAWBOT_MatrixF32;

// Decides what counts as inside where outlines overlap. For two nested circles drawn in the same
// direction, even-odd leaves the inner one as a hole, while winding fills both.
enum DRAWBOT_FillType : int {
  kDRAWBOT_FillType_EvenOdd = 0,
  kDRAWBOT_FillType_Winding = 1,
};

using DRAWBOT_PixelLayout = int;
using DRAWBOT_TextAlignment = int;
using DRAWBOT_TextTruncation = int;
using DRAWBOT_InterpolationPolicy = int;
using DRAWBOT_AntiAliasPolicy = int;

// A suite is requested by name and version together, so both must match what the host registers,
// and the table type used must belong to that pair.
inline constexpr const char* kDRAWBOT_DrawSuite = "DRAWBOT Draw Suite";
inline constexpr int32_t kDRAWBOT_DrawSuite_Version1 = 1;
inline constexpr const char* kDRAWBOT_SupplierSuite = "DRAWBOT Supplier Suite";
inline constexpr int32_t kDRAWBOT_SupplierSuite_Version1 = 1;
inline constexpr const char* kDRAWBOT_SurfaceSuite = "DRAWBOT Surface Suite";
inline constexpr int32_t kDRAWBOT_SurfaceSuite_Version2 = 2;
inline constexpr const char* kDRAWBOT_PathSuite = "DRAWBOT Path Suite";
inline constexpr int32_t kDRAWBOT_PathSuite_Version1 = 1;

struct DRAWBOT_DrawbotSuite1 {
  SPErr (*GetSupplier)(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier);
  SPErr (*GetSurface)(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface);
};

// Calls go by position, so unused entries must stay and the order must not change. With 8-byte
// pointers ReleaseObject, the thirteenth entry, lies at byte 96; dropping an earlier entry would
// make it call the host's RetainObject instead.
struct DRAWBOT_SupplierSuite1 {
  SPErr (*NewPen)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour, float size,
                  DRAWBOT_PenRef* pen);
  SPErr (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour,
                    DRAWBOT_BrushRef* brush);
  SPErr (*SupportsText)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* supports);
  SPErr (*GetDefaultFontSize)(DRAWBOT_SupplierRef supplier, float* size);
  SPErr (*NewDefaultFont)(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font);
  // The row stride is passed apart from the width, so rows may carry padding: 100 pixels of 4
  // bytes with 16 bytes of padding give 416.
  SPErr (*NewImageFromBuffer)(DRAWBOT_SupplierRef supplier, int width, int height, int row_bytes,
                              DRAWBOT_PixelLayout layout, const void* data,
                              DRAWBOT_ImageRef* image);
  SPErr (*NewPath)(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
  SPErr (*SupportsPixelLayoutBGRA)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* supports);
  SPErr (*PrefersPixelLayoutBGRA)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* prefers);
  SPErr (*SupportsPixelLayoutARGB)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* supports);
  SPErr (*PrefersPixelLayoutARGB)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* prefers);
  // Each retain adds a reference that needs its own ReleaseObject.
  SPErr (*RetainObject)(DRAWBOT_ObjectRef object);
  SPErr (*ReleaseObject)(DRAWBOT_ObjectRef object);
};

// Served under version 2 with the same functions as version 1.
struct DRAWBOT_SurfaceSuite1 {
  // Pair each push with a PopStateStack, so that clips, transforms and policies set in between do
  // not affect later drawing.
  SPErr (*PushStateStack)(DRAWBOT_SurfaceRef surface);
  SPErr (*PopStateStack)(DRAWBOT_SurfaceRef surface);
  // Takes the colour directly, so a plain rectangle needs no brush or path to create and release.
  SPErr (*PaintRect)(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colour,
                     const DRAWBOT_RectF32* rect);
  SPErr (*FillPath)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                    DRAWBOT_FillType fill);
  SPErr (*StrokePath)(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
  SPErr (*Clip)(DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier,
                const DRAWBOT_Rect32* rect);
  SPErr (*GetClipBounds)(DRAWBOT_SurfaceRef surface, DRAWBOT_Rect32* rect);
  SPErr (*IsWithinClipBounds)(DRAWBOT_SurfaceRef surface, const DRAWBOT_Rect32* rect,
                              DRAWBOT_Boolean* within);
  SPErr (*Transform)(DRAWBOT_SurfaceRef surface, const DRAWBOT_MatrixF32* matrix);
  // The text is UTF-16, so the narrow strings of model/UiStrings.h would have to be converted
  // first.
  SPErr (*DrawString)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                      const DRAWBOT_UTF16Char* string, const DRAWBOT_PointF32* origin,
                      DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                      float truncation_width);
  SPErr (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image,
                     const DRAWBOT_PointF32* origin, float alpha);
  SPErr (*SetInterpolationPolicy)(DRAWBOT_SurfaceRef surface, DRAWBOT_InterpolationPolicy policy);
  SPErr (*GetInterpolationPolicy)(DRAWBOT_SurfaceRef surface, DRAWBOT_InterpolationPolicy* policy);
  SPErr (*SetAntiAliasPolicy)(DRAWBOT_SurfaceRef surface, DRAWBOT_AntiAliasPolicy policy);
  SPErr (*GetAntiAliasPolicy)(DRAWBOT_SurfaceRef surface, DRAWBOT_AntiAliasPolicy* policy);
  SPErr (*Flush)(DRAWBOT_SurfaceRef surface);
  SPErr (*GetTransformToScreenScale)(DRAWBOT_SurfaceRef surface, float* scale);
};
using DRAWBOT_SurfaceSuite2 = DRAWBOT_SurfaceSuite1;

// MoveTo starts an outline without drawing a line; LineTo and BezierTo continue from the current
// point, so they come after it.
struct DRAWBOT_PathSuite1 {
  SPErr (*MoveTo)(DRAWBOT_PathRef path, float x, float y);
  SPErr (*LineTo)(DRAWBOT_PathRef path, float x, float y);
  SPErr (*BezierTo)(DRAWBOT_PathRef path, const DRAWBOT_PointF32* control1,
                    const DRAWBOT_PointF32* control2, const DRAWBOT_PointF32* end);
  SPErr (*AddRect)(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect);
  // Angles in degrees; a sweep of 360 adds a full circle.
  SPErr (*AddArc)(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius,
                  float start_angle, float sweep);
  // Joins the last point back to the start of the outline, so a stroke shows no gap there.
  SPErr (*Close)(DRAWBOT_PathRef path);
};
