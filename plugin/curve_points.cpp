/*
 * Connects the host's parameters to the shared curve code and returns its points or splines by
 * value. Overloads that take After Effects' parameter array or Premiere's segment suite wrap it in
 * a ParamSource and call the ParamSource overload, so what is done for a curve type is decided in
 * one place for both hosts.
 */
#include "plugin/curve_points.h"

#include "plugin/render_parameters_source.h"

namespace curve_points {

curve_slots::SlotReader slot_reader(const ParamSource& params) {
    // The reader holds a reference, which is enough here because each caller below hands it
    // straight to one curve_slots call while params is still alive.
    return [&params](std::int32_t index, double fallback) { return params.number(index, fallback); };
}

std::vector<Point> get_control_points(RgbCurveType curve, const ParamSource& params, bool extrapolate) {
    std::vector<Point> used = curve_slots::rgb_points(curve, slot_reader(params));
    // The render points are derived from the points already read, so the parameters are not read a
    // second time.
    return extrapolate ? curve_slots::rgb_render_points(used) : used;
}

std::vector<Point> get_control_points(RgbCurveType curve, PF_ParamDef** params, bool extrapolate) {
    // The temporary source lives until the end of this full expression, by which time the points
    // have been read and returned by value.
    return get_control_points(curve, AeParamSource(params), extrapolate);
}

std::vector<Point> get_control_points(HslCurveType curve, const ParamSource& params, bool wrap) {
    // Unlike extrapolate above, wrap is passed down, because the shared code makes the wrapped
    // copies itself.
    return curve_slots::hsl_points(curve, slot_reader(params), wrap);
}

std::vector<Point> get_control_points(HslCurveType curve, PF_ParamDef** params, bool wrap) {
    return get_control_points(curve, AeParamSource(params), wrap);
}

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const ParamSource& params) {
    return curve_slots::rgb_render_spline(curve, slot_reader(params));
}

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, PF_ParamDef** params) {
    return get_render_spline(curve, AeParamSource(params));
}

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const PrSDKVideoSegmentSuite* suite,
                                                        int node_id, long long time) {
    // Node and time are fixed in the source, so the spline belongs to one moment and another time
    // needs another call.
    return get_render_spline(curve, PremiereParamSource(suite, node_id, time));
}

math::pchip_spline<float> get_render_spline(HslCurveType curve, const ParamSource& params) {
    return curve_slots::hsl_render_spline(curve, slot_reader(params));
}

math::pchip_spline<float> get_render_spline(HslCurveType curve, PF_ParamDef** params) {
    return get_render_spline(curve, AeParamSource(params));
}

math::pchip_spline<float> get_render_spline(HslCurveType curve, const PrSDKVideoSegmentSuite* suite, int node_id,
                                            long long time) {
    return get_render_spline(curve, PremiereParamSource(suite, node_id, time));
}

}  // namespace curve_points
