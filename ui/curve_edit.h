#pragma once

// Editing a curve's points as the curve panels do: adding a point and
// dragging one, on the lists the shared slot rule reads.

#include <array>
#include <optional>
#include <vector>

#include "pipeline/curves/curve_slots.h"
#include "platform/host_sdk/effect.h"

namespace curve_edit {

using curve_slots::Point;

// Straight-line distance between two points.
float distance(Point a, Point b);

// A host screen point as a curve-panel point.
Point mouse_of(const PF_Point& p);

// Appends `p` unless a point lies within 1e-6 of its x or `capacity` points
// are in use; true when added.
bool add_point(std::vector<Point>& used, Point p, int capacity);

// Where a dragged RGB point goes. `used` is the curve in slot order,
// `selected` the slot being dragged, `target` the pointer on the curve's
// scale. The point stays between its neighbours (0.05 from each, at most
// half its distance from each) and inside the unit square; the first and last points
// stay on the square's border. No value when `selected` names no used point.
std::optional<Point> rgb_drag(const std::vector<Point>& used, int selected, Point target);

// Where a dragged HSL point goes: between its neighbours on the hue circle
// (the other points and their copies a turn either side), 0.01 from each, at
// most half its distance from each. The point is taken from where it is
// shown (hsl_shown), so one beyond the graph or a turn off the hue axis
// comes back under the pointer. `used` is the curve in slot order, `target`
// the pointer on the curve's scale. No value when `selected` names no used
// point.
std::optional<Point> hsl_drag(const std::vector<Point>& used, int selected, Point target);

// Where a curve point is shown on its graph, and which way it lies beyond
// it: `beyond_x` -1 left of the graph, +1 right of it; `beyond_y` -1 below
// it, +1 above it; 0 on the graph (edges included). Project and settings
// files can hold points beyond the graph; drags never leave one there.
struct Shown {
    Point at;
    int beyond_x = 0, beyond_y = 0;
    bool beyond() const { return beyond_x != 0 || beyond_y != 0; }
};
// An RGB point on the unit square.
Shown rgb_shown(Point p);
// An HSL point: x a turn into 0..1 as the hue axis repeats (wrap_unit),
// then onto the graph; y onto -0.25..0.25.
Shown hsl_shown(Point p);
inline constexpr float hsl_graph_low = -0.25f, hsl_graph_high = 0.25f;

// The corners of the arrowhead that marks a knob shown at screen point `c`
// as lying beyond the graph, pointing the way it lies (screen y grows
// downwards): its tip `tip` pixels from `c` along that way, its base
// `base` pixels along it (negative: behind `c`), `half` pixels to each side.
std::array<Point, 3> beyond_arrow(Point c, const Shown& shown, float tip, float base, float half);

// Distance from `p` to a filled triangle: 0 inside or on it, else to its
// nearest edge.
float distance_to_triangle(Point p, const std::array<Point, 3>& t);

}  // namespace curve_edit
