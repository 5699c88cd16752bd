/*
 * Turns a picked source and target colour into curve edits. The match search measures candidates
 * in HSL and settles hue rotation, then saturation, then gain, each starting from the colour the
 * previous stage produced; the Match accessors rescale the results to curve values. The point
 * helpers work on graph positions: they place points for a hue, leave out side points that have a
 * close neighbour, and refuse or find points by x within a shared tolerance.
 */
#include "ui/hsl_pick.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "colorscience/color.h"

namespace hsl_pick {

Hsl hsl_of(const math::vector3<float>& rgb) {
    const double r = std::clamp<double>(rgb.x, 0.0, 1.0);
    const double g = std::clamp<double>(rgb.y, 0.0, 1.0);
    const double b = std::clamp<double>(rgb.z, 0.0, 1.0);
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double d = mx - mn;
    const double l = (mx + mn) / 2.0;
    // Greys leave here with hue 0, so the divisions by d below, and by 2 - mx - mn for white,
    // never see zero.
    if (d == 0.0) return {0.0, 0.0, l};
    const double s = l < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    const double dr = ((mx - r) / 6.0 + d / 2.0) / d;
    const double dg = ((mx - g) / 6.0 + d / 2.0) / d;
    const double db = ((mx - b) / 6.0 + d / 2.0) / d;
    double h;
    if (r == mx)
        h = db - dg;
    else if (g == mx)
        h = 1.0 / 3.0 + dr - db;
    else
        h = 2.0 / 3.0 + dg - dr;
    // Reds leaning to blue come out negative: (1, 0, 0.5) gives 0.583 - 0.667 = -0.083, which
    // becomes 0.917.
    if (h < 0.0) h += 1.0;
    if (h > 1.0) h -= 1.0;
    return {h, s, l};
}

// Blends with the colour's own luma: s = 0 gives grey, 1 leaves an in-range colour unchanged, and
// above 1 pushes channels away from grey until they clip.
math::vector3<float> saturate(const math::vector3<float>& rgb, double s) {
    const double luma = 0.2126 * rgb.x + 0.7152 * rgb.y + 0.0722 * rgb.z;
    auto channel = [&](float v) { return static_cast<float>(std::clamp(s * v + (1.0 - s) * luma, 0.0, 1.0)); };
    return {channel(rgb.x), channel(rgb.y), channel(rgb.z)};
}

// Hue is a circle, so 0.95 and 0.05 are 0.1 apart, not 0.9.
double hue_distance(double a, double b) {
    const double d = std::fabs(a - b);
    const double turn = d - std::floor(d);
    return std::min(turn, 1.0 - turn);
}

float position_of_hue(double hue) { return curve_slots::wrap_unit(static_cast<float>(hue) + position_offset); }

// `wrapped` must be sorted by x for the binary search. The point at the hue itself is always
// returned first; all points lie on the existing curve, so adding them marks places to edit.
std::vector<Point> source_points(const std::vector<Point>& wrapped, double hue) {
    const auto spline = curve_slots::hsl_panel_spline(wrapped);
    const float hx = static_cast<float>(hue) + position_offset;
    std::vector<Point> out;
    out.push_back(spline(curve_slots::wrap_unit(hx)));
    for (const float side : {hx - side_offset, hx + side_offset}) {
        const float at = curve_slots::wrap_unit(side);
        // The two neighbours of `at` in x order.
        const auto next = std::lower_bound(wrapped.begin(), wrapped.end(), at,
                                           [](const Point& p, float x) { return p.x < x; });
        bool near = false;
        if (next != wrapped.end()) near = near || std::fabs(next->x - at) <= side_offset;
        if (next != wrapped.begin()) near = near || std::fabs(std::prev(next)->x - at) <= side_offset;
        if (!near) out.push_back(spline(at));
    }
    return out;
}

// Appends without sorting, so indices of earlier points stay valid. False means full or x already
// taken, with `used` untouched.
bool add_point(std::vector<Point>& used, Point p, int capacity) {
    p.x = curve_slots::wrap_unit(p.x);
    if (static_cast<int>(used.size()) >= capacity) return false;
    for (const Point& q : used)
        if (std::fabs(static_cast<double>(q.x - p.x)) < curve_slots::same_x) return false;
    used.push_back(p);
    return true;
}

// Unlike add_point, this does not wrap x; pass a position already wrapped.
std::optional<int> slot_at(const std::vector<Point>& used, float x) {
    for (std::size_t i = 0; i < used.size(); ++i)
        if (std::fabs(static_cast<double>(used[i].x - x)) < curve_slots::same_x) return static_cast<int>(i);
    return std::nullopt;
}

namespace {
float curve_value(double v) { return static_cast<float>(std::clamp(v, -0.25, 0.25)); }
}  // namespace

// Equals angle / 2pi, a fraction of a turn: -pi/2 gives -0.25, 0 gives 0.
float Match::hue_value() const { return curve_value((angle + std::numbers::pi / 2) * 0.5 / std::numbers::pi - 0.25); }
// Factor 0.5 maps to -0.25, 1 to 0 and 1.5 to 0.25, the span match() searches.
float Match::saturation_value() const { return curve_value(0.5 * saturation - 0.5); }
float Match::luminance_value() const { return curve_value(0.5 * gain - 0.5); }

Match match(const math::vector3<float>& source, const math::vector3<float>& target) {
    using VelmoraCore::Color;
    const Hsl t = hsl_of(target);

    // Hue rotation: 32 angles from -pi/2, 0.1 apart.
    double best_angle = -std::numbers::pi / 2;
    double best = INFINITY;
    for (double a = -std::numbers::pi / 2; a < std::numbers::pi / 2; a += 0.1) {
        const double d = hue_distance(t.h, hsl_of(Color::rotate_hue<float>(source, a)).h);
        if (d < best) {
            best = d;
            best_angle = a;
        }
    }
    const math::vector3<float> rotated = Color::rotate_hue<float>(source, best_angle);

    // Saturation factor: 500 steps of 0.001 from 1 (more saturated) or 0.5.
    const double s0 = t.s - hsl_of(rotated).s > 0 ? 1.0 : 0.5;
    double best_s = s0;
    best = INFINITY;
    for (double s = s0; s < s0 + 0.5; s += 0.001) {
        const double d = std::fabs(t.s - hsl_of(saturate(rotated, s)).s);
        if (d < best) {
            best = d;
            best_s = s;
        }
    }
    const math::vector3<float> saturated = saturate(rotated, best_s);

    // Luminance gain, by the distance of all three.
    const double g0 = t.l - hsl_of(saturated).l > 0 ? 1.0 : 0.5;
    double best_g = g0;
    best = INFINITY;
    for (double g = g0; g < g0 + 0.5; g += 0.001) {
        const Hsl c = hsl_of(Color::gain<float>(saturated, g));
        const double dh = hue_distance(t.h, c.h);
        // hsl_of clamps channels, so a gain that clips also shifts hue and saturation; counting
        // all three penalises that.
        const double d = std::sqrt(dh * dh + (t.s - c.s) * (t.s - c.s) + (t.l - c.l) * (t.l - c.l));
        if (d < best) {
            best = d;
            best_g = g;
        }
    }
    return {best_angle, best_s, best_g};
}

}  // namespace hsl_pick
