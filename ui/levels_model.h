#pragma once

// The levels panel's geometry and the rules that keep its three points in
// order whenever one changes.

#include <optional>

namespace levels_model {

// Black, mid and white point, 0..1.
struct Points {
    float black;
    float mid;
    float white;
};

// The smallest distance kept between neighbouring points.
inline constexpr float gap = 0.01f;

enum class Knob { black, mid, white };

// The rule for a typed value, a click and a drag that began on points out
// of order or stacked (a drag from points in order follows, below): the
// point goes to `v`, or to the nearest place that leaves its neighbours
// their gaps inside 0..1 (black 0 .. 1 - 2 gap, mid gap .. 1 - gap, white
// 2 gap .. 1). The others keep their places where the order allows; those
// in its way are pushed on, a gap from it and from each other, never past 0
// or 1. Points that came out of order (old projects, presets) are in order,
// with their gaps, afterwards. In single precision.
Points move(Points p, Knob knob, float v);

// Whether the points are in order with their gaps inside 0..1: black >= 0,
// white <= 1, mid a gap from each, up to a rounding step of single precision.
bool in_order(const Points& p);

// A drag of one knob from points in order with their gaps (in_order): the
// mid point goes to `v`, held a gap from black and white; black or white
// goes to `v`, held a gap from mid, and mid keeps its share of the way
// between them, within its gaps. In single precision. `v` is taken into
// 0..1 first; move() then keeps the order to the last rounding step.
Points follow(Points p, Knob knob, float v);

struct Rect {
    float x, y, width, height;
};

// The black box and the histogram track inside the panel's frame.
struct Layout {
    Rect box;
    Rect track;
    float bottom() const { return track.y + track.height; }
};
Layout layout(float left, float top, float right, float bottom);

// How far a knob answers left and right of its tip: its half width and a
// margin of 5 pixels.
inline constexpr float knob_reach = 6 + 5;

// The knob a point grabs, or none: the one whose tip is nearest, within
// knob_reach. Where two tips lie equally near, the side decides: a point
// right of both takes the upper knob (the one free to move right), any
// other the lower one. So knobs that sit together, even on one spot, are
// grabbed one by one from either side.
std::optional<Knob> hit(const Layout& l, const Points& p, float mx, float my);

// The value under a horizontal position: the track mapped onto min..max,
// clamped to the track's ends; `min` for a track without width.
float value_at(const Layout& l, float mx, float min, float max);

}  // namespace levels_model
