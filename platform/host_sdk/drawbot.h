#pragma once

// The hosts' drawing suites for custom interfaces (Drawbot). Origin at the
// top left, y down; angles in degrees from the right, positive sweeps turn
// clockwise on screen; text is UTF-16 drawn from its baseline.

#include "platform/host_sdk/suites.h"

extern "C" {

struct DRAWBOT_SupplierRecord;
struct DRAWBOT_SurfaceRecord;
struct DRAWBOT_ObjectRecord;
using DRAWBOT_SupplierRef = DRAWBOT_SupplierRecord*;
using DRAWBOT_SurfaceRef = DRAWBOT_SurfaceRecord*;
// Brushes, pens, fonts, paths and images are all objects released through
// the supplier's ReleaseObject.
using DRAWBOT_ObjectRef = DRAWBOT_ObjectRecord*;
using DRAWBOT_BrushRef = DRAWBOT_ObjectRef;
using DRAWBOT_PenRef = DRAWBOT_ObjectRef;
using DRAWBOT_FontRef = DRAWBOT_ObjectRef;
using DRAWBOT_PathRef = DRAWBOT_ObjectRef;
using DRAWBOT_ImageRef = DRAWBOT_ObjectRef;

using DRAWBOT_UTF16Char = std::uint16_t;
using DRAWBOT_Boolean = std::uint8_t;

// Straight (not premultiplied) alpha; channels nominally 0..1, not clamped.
struct DRAWBOT_ColorRGBA {
    float red, green, blue, alpha;
};

struct DRAWBOT_PointF32 {
    float x, y;
};

struct DRAWBOT_RectF32 {
    float left, top, width, height;
};

using DRAWBOT_PixelLayout = std::int32_t;
enum : DRAWBOT_PixelLayout {
    kDRAWBOT_PixelLayout_32ARGB_Straight = 4,  // bytes A, R, G, B
    kDRAWBOT_PixelLayout_32BGRA_Straight = 6,  // bytes B, G, R, A
};

using DRAWBOT_FillType = std::int32_t;
enum : DRAWBOT_FillType {
    kDRAWBOT_FillType_EvenOdd = 0,
    kDRAWBOT_FillType_Winding = 1,
};

using DRAWBOT_AntiAliasPolicy = std::int32_t;
enum : DRAWBOT_AntiAliasPolicy {
    kDRAWBOT_AntiAliasPolicy_None = 0,
    kDRAWBOT_AntiAliasPolicy_Medium = 1,
    kDRAWBOT_AntiAliasPolicy_High = 2,
};

using DRAWBOT_TextAlignment = std::int32_t;
enum : DRAWBOT_TextAlignment {
    kDRAWBOT_TextAlignment_Left = 0,
    kDRAWBOT_TextAlignment_Center = 1,
    kDRAWBOT_TextAlignment_Right = 2,
};

using DRAWBOT_TextTruncation = std::int32_t;
enum : DRAWBOT_TextTruncation {
    kDRAWBOT_TextTruncation_None = 0,
    kDRAWBOT_TextTruncation_End = 1,
};

inline constexpr const char* kDRAWBOT_DrawSuite = "DRAWBOT Draw Suite";
inline constexpr std::int32_t kDRAWBOT_DrawSuiteVersion = 1;

struct DRAWBOT_DrawSuite {
    PF_Err (*GetSupplier)(DRAWBOT_DrawRef draw_ref, DRAWBOT_SupplierRef* supplier);
    PF_Err (*GetSurface)(DRAWBOT_DrawRef draw_ref, DRAWBOT_SurfaceRef* surface);
};

inline constexpr const char* kDRAWBOT_SupplierSuite = "DRAWBOT Supplier Suite";
inline constexpr std::int32_t kDRAWBOT_SupplierSuiteVersion = 1;

struct DRAWBOT_SupplierSuite {
    PF_Err (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush);
    PF_Err (*NewPen)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, float width, DRAWBOT_PenRef* pen);
    PF_Err (*NewDefaultFont)(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font);
    PF_Err (*NewPath)(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
    // The pixels are not copied: they must stay alive until the image is drawn.
    PF_Err (*NewImageFromBuffer)(DRAWBOT_SupplierRef supplier, int width, int height, int row_bytes,
                                 DRAWBOT_PixelLayout layout, const void* pixels, DRAWBOT_ImageRef* image);
    PF_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
    PF_Err (*GetDefaultFontSize)(DRAWBOT_SupplierRef supplier, float* size);
    PF_Err (*SupportsPixelLayoutBGRA)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* supported);
    PF_Err (*SupportsPixelLayoutARGB)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* supported);
};

inline constexpr const char* kDRAWBOT_SurfaceSuite = "DRAWBOT Surface Suite";
inline constexpr std::int32_t kDRAWBOT_SurfaceSuiteVersion = 2;

struct DRAWBOT_SurfaceSuite {
    PF_Err (*PaintRect)(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* color, const DRAWBOT_RectF32* rect);
    PF_Err (*FillPath)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                       DRAWBOT_FillType fill_type);
    PF_Err (*StrokePath)(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path);
    // Top-left corner at `origin`; alpha is the opacity 0..1.
    PF_Err (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                        float alpha);
    // Zero-terminated UTF-16 text; `origin` lies on the baseline.
    PF_Err (*DrawString)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                         const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                         DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                         float truncation_width);
    PF_Err (*SetAntiAliasPolicy)(DRAWBOT_SurfaceRef surface, DRAWBOT_AntiAliasPolicy policy);
};

// How wide a text is in a font, so that a plug-in can lay out beside its
// labels. Hosts without it leave a plug-in to its fixed layout.
inline constexpr const char* kDRAWBOT_TextSuite = "DRAWBOT Text Suite";
inline constexpr std::int32_t kDRAWBOT_TextSuiteVersion = 1;

struct DRAWBOT_TextSuite {
    // The advance width of zero-terminated UTF-16 text drawn left-aligned
    // without truncation, in pixels.
    PF_Err (*MeasureString)(DRAWBOT_SupplierRef supplier, DRAWBOT_FontRef font, const DRAWBOT_UTF16Char* text,
                            float* width);
};

inline constexpr const char* kDRAWBOT_PathSuite = "DRAWBOT Path Suite";
inline constexpr std::int32_t kDRAWBOT_PathSuiteVersion = 1;

struct DRAWBOT_PathSuite {
    PF_Err (*MoveTo)(DRAWBOT_PathRef path, float x, float y);
    PF_Err (*LineTo)(DRAWBOT_PathRef path, float x, float y);
    // Cubic Bezier from the current point through two control points to the end point.
    PF_Err (*BezierTo)(DRAWBOT_PathRef path, const DRAWBOT_PointF32* control1, const DRAWBOT_PointF32* control2,
                       const DRAWBOT_PointF32* end);
    PF_Err (*AddRect)(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect);
    PF_Err (*AddArc)(DRAWBOT_PathRef path, const DRAWBOT_PointF32* centre, float radius, float start_degrees,
                     float sweep_degrees);
    PF_Err (*Close)(DRAWBOT_PathRef path);
};

// The four suites a drawing needs, held together.
struct DRAWBOT_Suites {
    const DRAWBOT_DrawSuite* draw_suiteP;
    const DRAWBOT_SupplierSuite* supplier_suiteP;
    const DRAWBOT_SurfaceSuite* surface_suiteP;
    const DRAWBOT_PathSuite* path_suiteP;
};

}  // extern "C"
