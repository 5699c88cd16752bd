#pragma once

// Editing a curve's points as the curve panels do: adding a point and
// dragging one, on the lists the shared slot rule reads.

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
// (the wrapped copies count), 0.01 from each, at most half its distance
// from each.
// `target` is the pointer on the curve's scale. No value when `selected`
// names no used point.
std::optional<Point> hsl_drag(const std::vector<Point>& used, const std::vector<Point>& wrapped, int selected,
                              Point target);

}  // namespace curve_edit
