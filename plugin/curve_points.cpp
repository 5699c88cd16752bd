#include "plugin/curve_points.h"

#include <algorithm>
#include <tuple>

#include "plugin/parameters.h"
#include "plugin/render_parameters_source.h"

namespace curve_points {

namespace {

constexpr float rgb_unused = -1.0f;
constexpr float hsl_unused = -3.0f;
constexpr float hsl_render_shift = 0.1f;

bool by_x(const Point& a, const Point& b) { return a.x < b.x; }

// Keeps the first point of every run of equal x.
void drop_repeated_x(std::vector<Point>& points) {
    points.erase(std::unique(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x == b.x; }),
                 points.end());
}

float extend(const Point& from, const Point& to, float x) {
    return from.y + (to.y - from.y) / (to.x - from.x) * (x - from.x);
}

// An HSL point with what decides among points of equal x: a slot's own
// point before its wrapped copies, an earlier slot before a later one.
struct HslKnot {
    Point p;
    int rank;  // 0 own point, 1 wrapped copy, 2 anchor
    int slot;
};

std::vector<HslKnot> hsl_knots(HslCurveType curve, const ParamSource& params, bool wrap) {
    std::vector<HslKnot> knots;
    const int t = static_cast<int>(curve);
    for (int i = 0; i < HSL_CURVE_POINTS; ++i) {
        const float x = static_cast<float>(params.number(hsl_curve_x(t, i), param_defaults::hsl_unused_point));
        if (!(x > hsl_unused)) continue;
        const float y = static_cast<float>(params.number(hsl_curve_y(t, i), param_defaults::hsl_unused_point));
        if (wrap) {
            knots.push_back({{x - 1.0f, y}, 1, i});
            knots.push_back({{x + 1.0f, y}, 1, i});
        }
        knots.push_back({{x, y}, 0, i});
    }
    if (wrap) {
        knots.push_back({{-3.0f, 0.0f}, 2, HSL_CURVE_POINTS});
        knots.push_back({{4.0f, 0.0f}, 2, HSL_CURVE_POINTS});
    }
    std::sort(knots.begin(), knots.end(), [](const HslKnot& a, const HslKnot& b) {
        return std::tie(a.p.x, a.rank, a.slot) < std::tie(b.p.x, b.rank, b.slot);
    });
    return knots;
}

}  // namespace

std::uint32_t control_point_param_id(RgbCurveType curve, unsigned int point) {
    return 8 * point + 2 * static_cast<std::uint32_t>(curve) + 13;
}

std::uint32_t control_point_param_id(HslCurveType curve, unsigned int point) {
    return 6 * point + 2 * static_cast<std::uint32_t>(curve) + 95;
}

std::vector<Point> get_control_points(RgbCurveType curve, const ParamSource& params, bool extrapolate) {
    std::vector<Point> points;
    const int c = static_cast<int>(curve);
    for (int i = 0; i < RGB_CURVE_POINTS; ++i) {
        const float x = static_cast<float>(params.number(rgb_curve_x(c, i), param_defaults::rgb_point(i)));
        const float y = static_cast<float>(params.number(rgb_curve_y(c, i), param_defaults::rgb_point(i)));
        if (x > rgb_unused && y > rgb_unused) points.push_back({x, y});
    }
    if (!extrapolate) return points;
    std::stable_sort(points.begin(), points.end(), by_x);
    drop_repeated_x(points);
    if (points.size() < 2) return points;
    const Point first = points[0], second = points[1];
    const Point last = points[points.size() - 1], before_last = points[points.size() - 2];
    points.insert(points.begin(), Point{-0.1f, extend(first, second, -0.1f)});
    // A point already at or beyond an end keeps its place; the extension is dropped.
    if (points[1].x <= -0.1f) points.erase(points.begin());
    if (last.x < 1.1f) points.push_back(Point{1.1f, extend(last, before_last, 1.1f)});
    return points;
}

std::vector<Point> get_control_points(RgbCurveType curve, PF_ParamDef** params, bool extrapolate) {
    return get_control_points(curve, AeParamSource(params), extrapolate);
}

std::vector<Point> get_control_points(HslCurveType curve, const ParamSource& params, bool wrap) {
    std::vector<Point> points;
    for (const HslKnot& k : hsl_knots(curve, params, wrap)) points.push_back(k.p);
    return points;
}

std::vector<Point> get_control_points(HslCurveType curve, PF_ParamDef** params, bool wrap) {
    return get_control_points(curve, AeParamSource(params), wrap);
}

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const ParamSource& params) {
    math::constrained_cubic_spline<float> spline;
    spline.set_boundaries(0.0f, 1.0f);
    spline.normalized = false;
    spline.set_control_points(get_control_points(curve, params, true));
    return spline;
}

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, PF_ParamDef** params) {
    return get_render_spline(curve, AeParamSource(params));
}

math::constrained_cubic_spline<float> get_render_spline(RgbCurveType curve, const PrSDKVideoSegmentSuite* suite,
                                                        int node_id, long long time) {
    return get_render_spline(curve, PremiereParamSource(suite, node_id, time));
}

math::pchip_spline<float> get_render_spline(HslCurveType curve, const ParamSource& params) {
    std::vector<Point> points;
    for (const HslKnot& k : hsl_knots(curve, params, true)) points.push_back({k.p.x - hsl_render_shift, k.p.y});
    drop_repeated_x(points);
    math::pchip_spline<float> spline;
    spline.sample_count = 500;
    spline.normalized = false;
    spline.set_boundaries(0.0f, 1.0f);
    spline.set_control_points(points);
    return spline;
}

math::pchip_spline<float> get_render_spline(HslCurveType curve, PF_ParamDef** params) {
    return get_render_spline(curve, AeParamSource(params));
}

math::pchip_spline<float> get_render_spline(HslCurveType curve, const PrSDKVideoSegmentSuite* suite, int node_id,
                                            long long time) {
    return get_render_spline(curve, PremiereParamSource(suite, node_id, time));
}

}  // namespace curve_points
