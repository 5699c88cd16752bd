#pragma once

// The curves' control points, kept in hidden float-slider pairs: four tone
// curves (luma, red, green, blue) of ten slots and three hue curves (hue,
// saturation and luminance against hue) of fifteen slots. Reads the slots
// into point lists for the panels and into the splines that render the
// curves, from either host. Pure functions of their arguments.
//
// An RGB slot is used when x > -1 and y > -1; an HSL slot when x > -3.

#include <cstdint>
#include <vector>

#include "math/spline.h"
#include "math/vector.h"
#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"

class ParamSource;

enum class RgbCurveType : std::int32_t { luma = 0, red = 1, green = 2, blue = 3 };
enum class HslCurveType : std::int32_t { hue = 0, saturation = 1, luminance = 2 };

namespace curve_points {

using Point = math::vector2<float>;

// Premiere index of the slot's x parameter (the entry's index minus one);
// its y follows at +1.
std::uint32_t control_point_param_id(RgbCurveType curve, unsigned int point);
std::uint32_t control_point_param_id(HslCurveType curve, unsigned int point);

// The used points in slot order. With `extrapolate` and two or more points:
// sorted by x, equal x dropped after the first, plus the straight extensions
// to x = -0.1 and x = 1.1 of the first and last segments.
std::vector<Point> get_control_points(RgbCurveType curve, PF_ParamDef** params, bool extrapolate);
std::vector<Point> get_control_points(RgbCurveType curve, const ParamSource& params, bool extrapolate);

// The used points sorted by x. With `wrap`: each point also one hue turn
// below and above, and the anchors (-3, 0) and (4, 0).
std::vector<Point> get_control_points(HslCurveType curve, PF_ParamDef** params, bool wrap);
std::vector<Point> get_control_points(HslCurveType curve, const ParamSource& params, bool wrap);

// Constrained cubic spline over the extrapolated points, boundaries (0, 1),
// not normalised. An untouched curve gives (-0.1, -0.1), (0, 0), (1, 1),
// (1.1, 1.1).
math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, PF_ParamDef** params);
math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const PrSDKVideoSegmentSuite* suite,
                                                        int node_id, long long time);
math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const ParamSource& params);

// PCHIP spline (boundaries (0, 1), not normalised, 500 samples) over the
// wrapped points moved by -0.1 in x, anchors at -3.1 and 3.9. Where a wrapped
// copy lands on the x of another point, the point of its own slot is kept
// (else the earlier slot's), so x increases strictly.
math::pchip_spline<float> get_render_spline(HslCurveType curve, PF_ParamDef** params);
math::pchip_spline<float> get_render_spline(HslCurveType curve, const PrSDKVideoSegmentSuite* suite, int node_id,
                                            long long time);
math::pchip_spline<float> get_render_spline(HslCurveType curve, const ParamSource& params);

}  // namespace curve_points
