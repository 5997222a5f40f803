#pragma once

// Our declarations of the host's 2-D drawing interface for custom controls: a drawing reference
// yields a supplier (pens, brushes, paths) and a surface to paint on.

#include "platform/ae/EffectApi.h"

struct DRAWBOT_Object;
using DRAWBOT_ObjectRef = DRAWBOT_Object*;
using DRAWBOT_DrawRef = DRAWBOT_ObjectRef;
using DRAWBOT_SupplierRef = DRAWBOT_ObjectRef;
using DRAWBOT_SurfaceRef = DRAWBOT_ObjectRef;
using DRAWBOT_PenRef = DRAWBOT_ObjectRef;
using DRAWBOT_BrushRef = DRAWBOT_ObjectRef;
using DRAWBOT_PathRef = DRAWBOT_ObjectRef;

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

struct DRAWBOT_RectF32 {
  float left;
  float top;
  float width;
  float height;
};

enum DRAWBOT_FillType : A_long {
  kDRAWBOT_FillType_EvenOdd = 0,
  kDRAWBOT_FillType_Winding = 1,
};

inline constexpr const char* kDRAWBOT_DrawSuite = "DRAWBOT Draw Suite";
inline constexpr A_long kDRAWBOT_DrawSuite_Version1 = 1;
inline constexpr const char* kDRAWBOT_SupplierSuite = "DRAWBOT Supplier Suite";
inline constexpr A_long kDRAWBOT_SupplierSuite_Version1 = 1;
inline constexpr const char* kDRAWBOT_SurfaceSuite = "DRAWBOT Surface Suite";
inline constexpr A_long kDRAWBOT_SurfaceSuite_Version2 = 2;
inline constexpr const char* kDRAWBOT_PathSuite = "DRAWBOT Path Suite";
inline constexpr A_long kDRAWBOT_PathSuite_Version1 = 1;

struct DRAWBOT_DrawbotSuite1 {
  SPErr (*GetSupplier)(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier);
  SPErr (*GetSurface)(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface);
};

struct DRAWBOT_SupplierSuite1 {
  SPErr (*NewPen)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour, float size,
                  DRAWBOT_PenRef* pen);
  SPErr (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colour,
                    DRAWBOT_BrushRef* brush);
  SPErr (*NewPath)(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
  SPErr (*ReleaseObject)(DRAWBOT_ObjectRef object);
};

struct DRAWBOT_SurfaceSuite2 {
  SPErr (*PaintRect)(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colour,
                     const DRAWBOT_RectF32* rect);
  SPErr (*FillPath)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                    DRAWBOT_FillType fill);
  SPErr (*StrokePath)(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
};

struct DRAWBOT_PathSuite1 {
  SPErr (*MoveTo)(DRAWBOT_PathRef path, float x, float y);
  SPErr (*LineTo)(DRAWBOT_PathRef path, float x, float y);
  // Angles in degrees; a sweep of 360 adds a full circle.
  SPErr (*AddArc)(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius,
                  float start_angle, float sweep);
};
