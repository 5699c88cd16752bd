#pragma once

// The HSL curves panel's colour matching: the points a source pick pins on a
// curve, and the hue rotation, saturation factor and luminance gain that a
// target pick suggests. Hue positions are on the panel's axis: hue h sits at
// x = h + 0.1, taken modulo 1.

#include <optional>
#include <vector>

#include "math/vector.h"
#include "pipeline/curves/curve_slots.h"

namespace hsl_pick {

using curve_slots::Point;

// Hue, saturation and lightness (each 0..1) of an RGB colour whose channels
// are first clamped to 0..1, in double precision.
struct Hsl {
    double h, s, l;
};
Hsl hsl_of(const math::vector3<float>& rgb);

// Each channel moved towards the colour's Rec.709 luma by the factor s
// (1 keeps it), clamped to 0..1.
math::vector3<float> saturate(const math::vector3<float>& rgb, double s);

// Distance of two hues on the hue circle, 0..0.5.
double hue_distance(double a, double b);

// Half the width of the span a source pick pins around its hue.
inline constexpr float side_offset = 0.085f;
inline constexpr float position_offset = curve_slots::hsl_render_shift;

// The panel position of a hue: h + 0.1 wrapped into 0..1.
float position_of_hue(double hue);

// The points a source pick of `hue` asks to add to one curve, in the order
// they are added: the curve's own value at the picked hue, then the values
// 0.085 either side unless the curve already has a point within 0.085 of
// that side. `wrapped` is the curve read with its hue-wrap copies and
// anchors, before anything is added. Every position is wrapped into 0..1 and
// the spline is evaluated there.
std::vector<Point> source_points(const std::vector<Point>& wrapped, double hue);

// Adds `p` (x wrapped into 0..1) to a curve's used points unless one lies
// within 1e-6 of its x or `capacity` are in use; true when added.
bool add_point(std::vector<Point>& used, Point p, int capacity);

// What a target pick suggests for a source colour.
struct Match {
    double angle;       // hue rotation, radians, -pi/2 up to pi/2
    double saturation;  // saturation factor
    double gain;        // luminance gain
    // The three as curve values, each clamped to -0.25..0.25.
    float hue_value() const;
    float saturation_value() const;
    float luminance_value() const;
};
Match match(const math::vector3<float>& source, const math::vector3<float>& target);

// The point of a curve at a position (within 1e-6), as a slot index.
std::optional<int> slot_at(const std::vector<Point>& used, float x);

}  // namespace hsl_pick
