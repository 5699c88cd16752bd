/*
 * Turns curve points stored in numbered parameter slots into splines, and edited points back into
 * slot order. A SlotReader supplies values by index with a fallback; unused slots are dropped, the
 * rest are sorted by x and repeated x values removed before a spline is built. RGB curves get end
 * points extended along their outer segments, while HSL curves are periodic and get copies shifted
 * by one period. Functions that remove repeats rely on input sorted by x.
 */
#include "pipeline/curves/curve_slots.h"

#include <algorithm>
#include <tuple>

namespace curve_slots {

namespace {

bool by_x(const Point& a, const Point& b) { return a.x < b.x; }

// Keeps the first point of every run of equal x.
void drop_repeated_x(std::vector<Point>& points) {
    // std::unique compares neighbours only, so the points must already be sorted by x. Which one
    // survives depends on how the caller ordered the ties.
    points.erase(std::unique(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x == b.x; }),
                 points.end());
}

// Follows the straight line through both points to x. Their x values must differ, or the slope
// divides by zero.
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

std::vector<HslKnot> hsl_knots(HslCurveType curve, const SlotReader& read, bool wrap) {
    std::vector<HslKnot> knots;
    const int t = static_cast<int>(curve);
    for (int i = 0; i < hsl_slot_count; ++i) {
        const float x = static_cast<float>(read(hsl_x_index(t, i), hsl_unused));
        // Only x decides whether an HSL slot is used; y is taken as it comes.
        if (!hsl_used(x)) continue;
        const float y = static_cast<float>(read(hsl_y_index(t, i), hsl_unused));
        if (wrap) {
            // A point at 0.9 also appears at -0.1 and 1.9, so the curve near one end of the unit
            // range sees its neighbours from the other end.
            knots.push_back({{x - 1.0f, y}, 1, i});
            knots.push_back({{x + 1.0f, y}, 1, i});
        }
        knots.push_back({{x, y}, 0, i});
    }
    if (wrap) {
        // Anchors with y = 0 lie beyond the copies, which span -1 to 2 for x within 0 to 1.
        knots.push_back({{-3.0f, 0.0f}, 2, hsl_slot_count});
        knots.push_back({{4.0f, 0.0f}, 2, hsl_slot_count});
    }
    // std::sort is not stable, so rank and slot settle ties. With points at 0 and 1, the copy of
    // the latter also lands on 0, and the own point comes first and survives drop_repeated_x.
    std::sort(knots.begin(), knots.end(), [](const HslKnot& a, const HslKnot& b) {
        return std::tie(a.p.x, a.rank, a.slot) < std::tie(b.p.x, b.rank, b.slot);
    });
    return knots;
}

math::pchip_spline<float> pchip_over(std::vector<Point> points) {
    drop_repeated_x(points);
    math::pchip_spline<float> spline;
    spline.sample_count = 500;
    spline.normalized = false;
    spline.set_boundaries(0.0f, 1.0f);
    spline.set_control_points(points);
    return spline;
}

}  // namespace

std::uint32_t control_point_param_id(RgbCurveType curve, unsigned int point) {
    // Steps of 2 per curve and 8 per point keep ids distinct for curve values 0 to 3: point 0 of
    // curve 1 gives 15, point 1 of curve 0 gives 21.
    return 8 * point + 2 * static_cast<std::uint32_t>(curve) + 13;
}

std::uint32_t control_point_param_id(HslCurveType curve, unsigned int point) {
    // Here 6 ids per point leave room for curve values 0 to 2: point 0 of curve 2 gives 99 and
    // point 1 of curve 0 gives 101.
    return 6 * point + 2 * static_cast<std::uint32_t>(curve) + 95;
}

// Both coordinates must lie strictly above the marker; a NaN compares false and so counts as
// unused.
bool rgb_used(float x, float y) noexcept { return x > rgb_unused && y > rgb_unused; }
bool hsl_used(float x) noexcept { return x > hsl_unused; }

std::vector<Point> rgb_points(RgbCurveType curve, const SlotReader& read) {
    std::vector<Point> points;
    const int c = static_cast<int>(curve);
    // Points come back in slot order, unsorted; rgb_render_points does the sorting.
    for (int i = 0; i < rgb_slot_count; ++i) {
        const float x = static_cast<float>(read(rgb_x_index(c, i), rgb_default(i)));
        const float y = static_cast<float>(read(rgb_y_index(c, i), rgb_default(i)));
        if (rgb_used(x, y)) points.push_back({x, y});
    }
    return points;
}

std::vector<Point> rgb_render_points(const std::vector<Point>& used) {
    std::vector<Point> points = used;
    // The stable sort keeps slot order among equal x, so the earliest slot wins when repeats are
    // dropped.
    std::stable_sort(points.begin(), points.end(), by_x);
    drop_repeated_x(points);
    // A single point defines no slope, so it is replaced by the identity line, just like an empty
    // curve.
    if (points.size() < 2) points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    // Points (0.2, 0.4) and (0.6, 0.6) have slope 0.5, giving a start of (-0.1, 0.25) and an end
    // of (1.1, 0.85).
    const Point start{-0.1f, extend(points[0], points[1], -0.1f)};
    const std::size_t n = points.size();
    const Point end{1.1f, extend(points[n - 1], points[n - 2], 1.1f)};
    // An end point is skipped if its x is already taken, which keeps the x values distinct. The
    // sort below is needed because these are appended at the back and a used point may lie outside
    // -0.1 to 1.1.
    for (const Point& e : {start, end})
        if (std::none_of(points.begin(), points.end(), [&](const Point& p) { return p.x == e.x; }))
            points.push_back(e);
    std::stable_sort(points.begin(), points.end(), by_x);
    return points;
}

math::constrained_cubic_spline<float> rgb_spline(const std::vector<Point>& used) {
    math::constrained_cubic_spline<float> spline;
    spline.set_boundaries(0.0f, 1.0f);
    spline.normalized = false;
    spline.set_control_points(rgb_render_points(used));
    return spline;
}

math::constrained_cubic_spline<float> rgb_render_spline(RgbCurveType curve, const SlotReader& read) {
    return rgb_spline(rgb_points(curve, read));
}

std::vector<Point> hsl_points(HslCurveType curve, const SlotReader& read, bool wrap) {
    std::vector<Point> points;
    for (const HslKnot& k : hsl_knots(curve, read, wrap)) points.push_back(k.p);
    return points;
}

// Expects the sorted output of hsl_points, which still contains repeated x values.
std::vector<Point> hsl_distinct(std::vector<Point> wrapped) {
    drop_repeated_x(wrapped);
    return wrapped;
}

math::pchip_spline<float> hsl_render_spline(HslCurveType curve, const SlotReader& read) {
    std::vector<Point> points;
    // Shifting every x by the same amount keeps the order. Repeats are removed afterwards in
    // pchip_over, which also catches x values that became equal by rounding.
    for (const HslKnot& k : hsl_knots(curve, read, true)) points.push_back({k.p.x - hsl_render_shift, k.p.y});
    return pchip_over(std::move(points));
}

math::pchip_spline<float> hsl_panel_spline(const std::vector<Point>& wrapped) { return pchip_over(wrapped); }

// Corrects by one period at most: -0.25 gives 0.75, but 2.5 gives 1.5. Both 0 and 1 stay as they
// are.
float wrap_unit(float x) noexcept {
    if (x < 0.0f) return x + 1.0f;
    if (x > 1.0f) return x - 1.0f;
    return x;
}

std::vector<Point> repack(std::vector<Point> used, int slot_count, float unused) {
    std::stable_sort(used.begin(), used.end(), by_x);
    // Pads the tail with unused points, or cuts off the points with the highest x if there are
    // more than slot_count, which must not be negative.
    used.resize(static_cast<std::size_t>(slot_count), Point{unused, unused});
    return used;
}

DragBounds drag_bounds(std::optional<float> prev, std::optional<float> next, float current, float margin,
                       float lowest, float highest) noexcept {
    // The gap to a neighbour is the margin or half the present distance, whichever is smaller, so
    // a point already closer than the margin stays within its bounds. With a neighbour at 0.2 and
    // margin 0.05, a point at 0.5 gets the lower bound 0.25, and one at 0.24 gets 0.22.
    auto kept = [margin](float distance) { return std::min(margin, 0.5f * std::max(0.0f, distance)); };
    DragBounds b{prev ? *prev + kept(current - *prev) : lowest, next ? *next - kept(*next - current) : highest};
    // With neighbours at 0.6 and 0.4 around 0.5 both gaps are 0, and the bounds collapse to 0.6.
    if (b.upper < b.lower) b.upper = b.lower;  // a point outside its neighbours (damaged values)
    return b;
}

}  // namespace curve_slots
