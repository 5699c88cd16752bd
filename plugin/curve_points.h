#pragma once

// The curves' control points read from either host's parameters. The slot
// rule itself (which slots are used, how points become splines) is the
// shared one of pipeline/curves/curve_slots.h; this only says where the
// values come from. Pure functions of their arguments.

#include <cstdint>
#include <vector>

#include "math/spline.h"
#include "pipeline/curves/curve_slots.h"
#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"

class ParamSource;

namespace curve_points {

using curve_slots::Point;
using curve_slots::control_point_param_id;

// Reads slots from a parameter source; the source must outlive the reader.
curve_slots::SlotReader slot_reader(const ParamSource& params);

// The used points in slot order. With `extrapolate`: the points the render
// spline is built from (see curve_slots::rgb_render_points).
std::vector<Point> get_control_points(RgbCurveType curve, PF_ParamDef** params, bool extrapolate);
std::vector<Point> get_control_points(RgbCurveType curve, const ParamSource& params, bool extrapolate);

// The used points sorted by x. With `wrap`: each point also one hue turn
// below and above, and the anchors (-3, 0) and (4, 0).
std::vector<Point> get_control_points(HslCurveType curve, PF_ParamDef** params, bool wrap);
std::vector<Point> get_control_points(HslCurveType curve, const ParamSource& params, bool wrap);

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, PF_ParamDef** params);
math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const PrSDKVideoSegmentSuite* suite,
                                                        int node_id, long long time);
math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const ParamSource& params);

math::pchip_spline<float> get_render_spline(HslCurveType curve, PF_ParamDef** params);
math::pchip_spline<float> get_render_spline(HslCurveType curve, const PrSDKVideoSegmentSuite* suite, int node_id,
                                            long long time);
math::pchip_spline<float> get_render_spline(HslCurveType curve, const ParamSource& params);

}  // namespace curve_points
