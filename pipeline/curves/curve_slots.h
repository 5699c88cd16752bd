#pragma once

// The one rule for the curves' control points, shared by the panel that
// writes them and the render side that reads them.
//
// The effect keeps its curves in hidden float-slider pairs: four tone curves
// (luma, red, green, blue) of ten slots and three hue curves (hue,
// saturation and luminance against hue) of fifteen slots. An RGB slot is used
// when x > -1 and y > -1 and is cleared to (-1, -1); an HSL slot is used when
// x > -3 and is cleared to (-3, -3). Used points sit packed at the front of
// a curve in ascending x.
//
// Everything here is a pure function of its arguments; slot values come from
// a reader that the host side supplies, by the entry's parameter index.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "math/spline.h"
#include "math/vector.h"

enum class RgbCurveType : std::int32_t { luma = 0, red = 1, green = 2, blue = 3 };
enum class HslCurveType : std::int32_t { hue = 0, saturation = 1, luminance = 2 };

namespace curve_slots {

using Point = math::vector2<float>;

inline constexpr int rgb_curve_count = 4;
inline constexpr int rgb_slot_count = 10;
inline constexpr int hsl_curve_count = 3;
inline constexpr int hsl_slot_count = 15;

inline constexpr float rgb_unused = -1.0f;
inline constexpr float hsl_unused = -3.0f;
// The render splines take an HSL point's x moved by this much: pure red
// (hue 0) sits at x 0.1 on the panel.
inline constexpr float hsl_render_shift = 0.1f;
// Two x closer than this are the same point.
inline constexpr double same_x = 1e-6;

// Entry indices (1 to 236) of a slot's x and y.
constexpr std::int32_t rgb_x_index(int curve, int slot) noexcept { return 14 + 8 * slot + 2 * curve; }
constexpr std::int32_t rgb_y_index(int curve, int slot) noexcept { return rgb_x_index(curve, slot) + 1; }
constexpr std::int32_t hsl_x_index(int curve, int slot) noexcept { return 96 + 6 * slot + 2 * curve; }
constexpr std::int32_t hsl_y_index(int curve, int slot) noexcept { return hsl_x_index(curve, slot) + 1; }

// Premiere's index of a slot's x parameter (the entry's index minus one).
std::uint32_t control_point_param_id(RgbCurveType curve, unsigned int point);
std::uint32_t control_point_param_id(HslCurveType curve, unsigned int point);

// The value of the float slider at an entry index; `fallback` (the slot's
// declared default) when the host cannot deliver it.
using SlotReader = std::function<double(std::int32_t index, double fallback)>;

// Declared default of an RGB slot: the identity (0, 0), (1, 1), then unused.
constexpr double rgb_default(int slot) noexcept { return slot == 0 ? 0.0 : slot == 1 ? 1.0 : rgb_unused; }

bool rgb_used(float x, float y) noexcept;
bool hsl_used(float x) noexcept;

// ---- RGB (luma, red, green, blue) ------------------------------------------

// The used points in slot order.
std::vector<Point> rgb_points(RgbCurveType curve, const SlotReader& read);

// What the spline is built from: the used points sorted by x with repeated x
// dropped (the earlier slot wins), then the straight extensions of the first
// and last segments to x = -0.1 and x = 1.1. An extension whose x is already
// a point's is left out. A curve with fewer than two used points is the
// identity (0, 0), (1, 1), extended.
std::vector<Point> rgb_render_points(const std::vector<Point>& used);

// Constrained cubic spline over rgb_render_points, boundaries (0, 1), not
// normalised.
math::constrained_cubic_spline<float> rgb_spline(const std::vector<Point>& used);
math::constrained_cubic_spline<float> rgb_render_spline(RgbCurveType curve, const SlotReader& read);

// ---- HSL (hue, saturation, luminance against hue) --------------------------

// The used points sorted by x (ties by slot). With `wrap`: each point also one
// hue turn below and above, and the anchors (-3, 0) and (4, 0). Where a
// wrapped copy lands on another point's x, the point of its own slot comes
// first.
std::vector<Point> hsl_points(HslCurveType curve, const SlotReader& read, bool wrap);

// The wrapped points with repeated x dropped (the first of each run kept),
// as the PCHIP spline needs them strictly increasing.
std::vector<Point> hsl_distinct(std::vector<Point> wrapped);

// PCHIP spline (boundaries (0, 1), not normalised, 500 samples) over the
// wrapped points moved by -0.1 in x: the render side's curve, anchors at
// -3.1 and 3.9.
math::pchip_spline<float> hsl_render_spline(HslCurveType curve, const SlotReader& read);

// The panel's pick and hit-test spline over the wrapped points, unshifted.
math::pchip_spline<float> hsl_panel_spline(const std::vector<Point>& wrapped);

// x brought into 0..1 by one turn: +1 below 0, else -1 above 1.
float wrap_unit(float x) noexcept;

// ---- Editing ---------------------------------------------------------------

// The slot contents of a curve after re-packing: the used points sorted by x
// into the first slots, every other slot the unused marker.
std::vector<Point> repack(std::vector<Point> used, int slot_count, float unused);

// Where a point now at `current` may be dragged between its neighbours:
// [lower, upper] with lower <= upper. `prev` and `next` are the neighbours'
// x (none at a curve's end); without a neighbour the wall (`lowest`,
// `highest`) bounds the point directly. The gap kept to a neighbour is
// `margin`, but never more than half the point's present distance from it,
// so a point never reaches nor crosses a neighbour however close they lie.
struct DragBounds {
    float lower;
    float upper;
};
DragBounds drag_bounds(std::optional<float> prev, std::optional<float> next, float current, float margin,
                       float lowest, float highest) noexcept;

}  // namespace curve_slots
