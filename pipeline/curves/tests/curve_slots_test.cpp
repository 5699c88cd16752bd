// The curve slot rule: which slots hold points, the splines made of them, and
// the editing helpers the panels use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "pipeline/curves/curve_slots.h"

namespace {

using curve_slots::Point;

// Slot values by entry index; every slot not set holds its declared default.
struct Slots {
    // Keyed by entry index, so one map serves both families: RGB slots take 14 to 93 and HSL slots
    // 96 to 185, and the ranges never meet.
    std::map<std::int32_t, double> values;
    // Sets x and y together and returns the object, so a case can chain several slots in one
    // expression.
    Slots& rgb(int curve, int slot, double x, double y) {
        values[curve_slots::rgb_x_index(curve, slot)] = x;
        values[curve_slots::rgb_y_index(curve, slot)] = y;
        return *this;
    }
    Slots& hsl(int curve, int slot, double x, double y) {
        values[curve_slots::hsl_x_index(curve, slot)] = x;
        values[curve_slots::hsl_y_index(curve, slot)] = y;
        return *this;
    }
    // The reader holds a pointer to this object, not a copy of the map. The object must outlive
    // the reader, and slots set later are seen by it.
    curve_slots::SlotReader reader() const {
        return [this](std::int32_t index, double fallback) {
            auto it = values.find(index);
            return it == values.end() ? fallback : it->second;
        };
    }
};

// The size check is an ASSERT because it leaves the helper at once; otherwise the loop could index
// past the end of the shorter list.
void expect_points(const std::vector<Point>& got, const std::vector<Point>& want, float tol = 1e-6f) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
    }
}

void expect_strictly_increasing(const std::vector<Point>& p) {
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1].x, p[i].x) << "at " << i;
}

// The identity has slope 1, so its straight extensions to x -0.1 and 1.1 have the same numbers as
// y.
const std::vector<Point> identity_extended{{-0.1f, -0.1f}, {0, 0}, {1, 1}, {1.1f, 1.1f}};

TEST(CurveSlotIndices, MatchTheDeclaredParameterTable) {
    EXPECT_EQ(curve_slots::rgb_x_index(0, 0), 14);
    // Last slot of the last RGB curve: 14 + 8 * 9 + 2 * 3 = 92 for x, so y is at 93.
    EXPECT_EQ(curve_slots::rgb_y_index(3, 9), 93);
    EXPECT_EQ(curve_slots::hsl_x_index(0, 0), 96);
    // Last slot of the last HSL curve: 96 + 6 * 14 + 2 * 2 = 184 for x, and 185 for y.
    EXPECT_EQ(curve_slots::hsl_y_index(2, 14), 185);
    // The parameter id is one below the entry index: red is curve 1, so its first x is entry 16
    // and id 15.
    EXPECT_EQ(curve_slots::control_point_param_id(RgbCurveType::red, 0), 15u);
    EXPECT_EQ(curve_slots::control_point_param_id(HslCurveType::luminance, 14), 183u);
    // The enum values double as curve numbers in the index formulas, so reordering either enum
    // would break these two sweeps.
    for (int c = 0; c < curve_slots::rgb_curve_count; ++c)
        for (int i = 0; i < curve_slots::rgb_slot_count; ++i)
            EXPECT_EQ(curve_slots::control_point_param_id(static_cast<RgbCurveType>(c), static_cast<unsigned>(i)) + 1,
                      static_cast<std::uint32_t>(curve_slots::rgb_x_index(c, i)));
    for (int t = 0; t < curve_slots::hsl_curve_count; ++t)
        for (int i = 0; i < curve_slots::hsl_slot_count; ++i)
            EXPECT_EQ(curve_slots::control_point_param_id(static_cast<HslCurveType>(t), static_cast<unsigned>(i)) + 1,
                      static_cast<std::uint32_t>(curve_slots::hsl_x_index(t, i)));
}

TEST(RgbSlots, UsedPointsAndTheirRenderPoints) {
    // The expected ends continue the outer segments. With (0.7, 0.6) and (1, 1) last, the slope is
    // 0.4 / 0.3, so a further 0.1 in x adds 0.4 / 3 to y.
    const struct {
        const char* name;
        Slots slots;
        // Slot order, before any sorting or dropping of repeated x.
        std::vector<Point> used;
        std::vector<Point> render;
    } cases[] = {
        {"untouched", Slots{}, {{0, 0}, {1, 1}}, identity_extended},
        {"unused x or y skips the slot",
         Slots{}.rgb(1, 2, -1, 0.4).rgb(1, 3, 0.4, -1).rgb(1, 4, 0.7, 0.6),
         {{0, 0}, {1, 1}, {0.7f, 0.6f}},
         {{-0.1f, -0.6f / 7.0f}, {0, 0}, {0.7f, 0.6f}, {1, 1}, {1.1f, 1.0f + 0.4f / 3.0f}}},
        {"ends extended straight",
         Slots{}.rgb(1, 0, 0, 0.2).rgb(1, 1, 0.5, 0.5).rgb(1, 2, 1, 0.8),
         {{0, 0.2f}, {0.5f, 0.5f}, {1, 0.8f}},
         {{-0.1f, 0.14f}, {0, 0.2f}, {0.5f, 0.5f}, {1, 0.8f}, {1.1f, 0.86f}}},
        {"unordered slots with a repeated x: the earlier slot wins",
         Slots{}.rgb(1, 0, 0.6, 0.7).rgb(1, 1, 0.2, 0.1).rgb(1, 2, 0.6, 0.9).rgb(1, 3, 1, 1).rgb(1, 4, 0, 0),
         {{0.6f, 0.7f}, {0.2f, 0.1f}, {0.6f, 0.9f}, {1, 1}, {0, 0}},
         {{-0.1f, -0.05f}, {0, 0}, {0.2f, 0.1f}, {0.6f, 0.7f}, {1, 1}, {1.1f, 1.075f}}},
        {"a point already at the extension's x keeps its place",
         Slots{}.rgb(1, 0, -0.1, 0.3).rgb(1, 1, 0.5, 0.5).rgb(1, 2, 1, 1),
         {{-0.1f, 0.3f}, {0.5f, 0.5f}, {1, 1}},
         {{-0.1f, 0.3f}, {0.5f, 0.5f}, {1, 1}, {1.1f, 1.1f}}},
        {"a point beyond the extension still gets it, on its first segment",
         Slots{}.rgb(1, 0, -0.5, 0.0).rgb(1, 1, 0.5, 1.0).rgb(1, 2, 1, 1),
         {{-0.5f, 0}, {0.5f, 1}, {1, 1}},
         {{-0.5f, 0}, {-0.1f, 0.4f}, {0.5f, 1}, {1, 1}, {1.1f, 1}}},
        {"one used point renders as the identity",
         Slots{}.rgb(1, 0, 0.3, 0.6).rgb(1, 1, -1, -1),
         {{0.3f, 0.6f}},
         identity_extended},
        {"no used point renders as the identity", Slots{}.rgb(1, 0, -1, -1).rgb(1, 1, -1, -1), {}, identity_extended},
        {"two points at one x count as one", Slots{}.rgb(1, 0, 0.4, 0.2).rgb(1, 1, 0.4, 0.9),
         {{0.4f, 0.2f}, {0.4f, 0.9f}}, identity_extended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases fill curve 1, which is red; reading another curve here would return the
        // declared defaults.
        const auto used = curve_slots::rgb_points(RgbCurveType::red, c.slots.reader());
        expect_points(used, c.used);
        const auto render = curve_slots::rgb_render_points(used);
        expect_points(render, c.render, 1e-5f);
        expect_strictly_increasing(render);
        expect_points(curve_slots::rgb_render_spline(RgbCurveType::red, c.slots.reader()).control_points(), render);
    }
}

TEST(RgbSlots, TenPointsGiveTwelveAndTheSplineStaysFiniteForAnySlotValues) {
    Slots ten;
    // Dividing by 9 puts the first and last points exactly on 0 and 1. Ten distinct points plus
    // the two extensions make twelve.
    for (int i = 0; i < 10; ++i) ten.rgb(2, i, i / 9.0, std::sqrt(i / 9.0));
    EXPECT_EQ(curve_slots::rgb_render_spline(RgbCurveType::green, ten.reader()).control_points().size(), 12u);

    // Any slot contents within the declared range -1..1, repeated x included,
    // give a strictly increasing knot list and finite values on 0..1.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> any(-1.0, 1.0);
    // These integers divided by 4 give seven possible x from -0.5 to 1. All lie above the unused
    // marker, so ten slots must contain repeats.
    std::uniform_int_distribution<int> coarse(-2, 4);
    for (int round = 0; round < 300; ++round) {
        Slots s;
        for (int i = 0; i < 10; ++i) {
            const bool snap = round % 2 == 0;  // coarse values make repeats likely
            s.rgb(0, i, snap ? coarse(rng) / 4.0 : any(rng), snap ? coarse(rng) / 4.0 : any(rng));
        }
        const auto spline = curve_slots::rgb_render_spline(RgbCurveType::luma, s.reader());
        expect_strictly_increasing(spline.control_points());
        for (float x = 0; x <= 1.0f; x += 0.01f) ASSERT_TRUE(std::isfinite(spline(x).y)) << round << " " << x;
    }
}

TEST(HslSlots, WrappedPointsAnchorsAndRenderShift) {
    Slots none;
    EXPECT_TRUE(curve_slots::hsl_points(HslCurveType::hue, none.reader(), false).empty());
    // With no used slot just the two anchors remain, moved by -0.1 from -3 and 4.
    expect_points(curve_slots::hsl_render_spline(HslCurveType::hue, none.reader()).control_points(),
                  {{-3.1f, 0}, {3.9f, 0}});

    Slots one;
    // Curve 2 is luminance. Slot 5 is filled while the slots before it stay unused, so the reader
    // must not stop at the first gap.
    one.hsl(2, 5, 0.3, 0.6);
    expect_points(curve_slots::hsl_points(HslCurveType::luminance, one.reader(), false), {{0.3f, 0.6f}});
    expect_points(curve_slots::hsl_points(HslCurveType::luminance, one.reader(), true),
                  {{-3, 0}, {-0.7f, 0.6f}, {0.3f, 0.6f}, {1.3f, 0.6f}, {4, 0}});
    expect_points(curve_slots::hsl_render_spline(HslCurveType::luminance, one.reader()).control_points(),
                  {{-3.1f, 0}, {-0.8f, 0.6f}, {0.2f, 0.6f}, {1.2f, 0.6f}, {3.9f, 0}}, 1e-5f);

    // x -3 is unused, -2.95 used.
    Slots edge;
    // The marker test looks at x alone: slot 0 is skipped although its y of 0.5 is an ordinary
    // value.
    edge.hsl(2, 0, -3, 0.5).hsl(2, 1, -2.95, 0.4);
    EXPECT_EQ(curve_slots::hsl_points(HslCurveType::luminance, edge.reader(), false).size(), 1u);
}

TEST(HslSlots, CopiesLandingOnAPointGiveWayToIt) {
    Slots s;
    // 0.0 and 1.0 are exactly one turn apart, so each one's copy lands on the other's x.
    s.hsl(0, 0, 0.0, 0.2).hsl(0, 1, 1.0, 0.7).hsl(0, 2, 0.5, 0.5);
    const auto wrapped = curve_slots::hsl_points(HslCurveType::hue, s.reader(), true);
    // At x 0 the point of slot 0 comes before slot 1's copy; at 1 slot 1's own point first.
    auto first_at = [&](float x) {
        // Exact comparison works because 0 and 1, and a shift by one turn between them, are exact
        // in float. The result is dereferenced unchecked, so the x asked for must be in the list.
        return std::find_if(wrapped.begin(), wrapped.end(), [&](const Point& q) { return q.x == x; })->y;
    };
    EXPECT_FLOAT_EQ(first_at(0.0f), 0.2f);
    EXPECT_FLOAT_EQ(first_at(1.0f), 0.7f);
    const auto render = curve_slots::hsl_render_spline(HslCurveType::hue, s.reader());
    expect_strictly_increasing(render.control_points());
    // Two anchors, plus three points with two copies each, less the repeats at x 0 and x 1.
    EXPECT_EQ(render.control_points().size(), 2u + 9u - 2u);
    for (float x = 0; x <= 1.0f; x += 0.05f) EXPECT_TRUE(std::isfinite(render(x).y)) << x;
    expect_strictly_increasing(curve_slots::hsl_distinct(wrapped));
}

TEST(CurveEditing, RepackSortsIntoTheFirstSlotsAndClearsTheRest) {
    const auto slots = curve_slots::repack({{0.7f, 0.1f}, {0.2f, 0.3f}, {0.5f, 0.5f}}, 10, -1.0f);
    ASSERT_EQ(slots.size(), 10u);
    expect_points({slots.begin(), slots.begin() + 3}, {{0.2f, 0.3f}, {0.5f, 0.5f}, {0.7f, 0.1f}});
    for (std::size_t i = 3; i < 10; ++i) EXPECT_EQ(slots[i].x, -1.0f);
    // An empty curve must still give a full set of markers, or old points would stay in the slots
    // when the result is written back.
    const auto hsl = curve_slots::repack({}, 15, -3.0f);
    ASSERT_EQ(hsl.size(), 15u);
    for (const Point& p : hsl) {
        EXPECT_EQ(p.x, -3.0f);
        EXPECT_EQ(p.y, -3.0f);
    }
}

TEST(CurveEditing, DragBoundsNeverReachANeighbour) {
    // Traced for neighbours 0.50 and 0.56 around 0.53: half of each 0.03 gap is 0.015, less than
    // the margin 0.05, so the bounds are 0.515 and 0.545.
    const struct {
        std::optional<float> prev, next;
        float current, margin, lowest, highest;
        float lower, upper;
    } cases[] = {
        {0.2f, 0.8f, 0.5f, 0.05f, 0, 1, 0.25f, 0.75f},            // wide gaps: the full margin
        {std::nullopt, 0.6f, 0.3f, 0.05f, 0, 1, 0.0f, 0.55f},     // first point: the wall, no margin
        {0.4f, std::nullopt, 0.7f, 0.05f, 0, 1, 0.45f, 1.0f},     // last point
        {0.50f, 0.56f, 0.53f, 0.05f, 0, 1, 0.515f, 0.545f},       // close neighbours: half the gaps
        {std::nullopt, 0.03f, 0.0f, 0.05f, 0, 1, 0.0f, 0.015f},   // first point close to the second
        {-0.05f, 0.02f, 0.0f, 0.01f, 0, 1, -0.04f, 0.01f},        // HSL: the last point's copy below 0
    };
    for (const auto& c : cases) {
        const auto b = curve_slots::drag_bounds(c.prev, c.next, c.current, c.margin, c.lowest, c.highest);
        EXPECT_NEAR(b.lower, c.lower, 1e-6f);
        EXPECT_NEAR(b.upper, c.upper, 1e-6f);
        EXPECT_LE(b.lower, b.upper);
        // Strict, unlike the check of lower against upper: the point may sit on a wall but never
        // on a neighbour's x.
        if (c.prev) {
            EXPECT_GT(b.lower, *c.prev);
        }
        if (c.next) {
            EXPECT_LT(b.upper, *c.next);
        }
    }
}

TEST(CurveEditing, WrapUnitTakesOneTurn) {
    EXPECT_FLOAT_EQ(curve_slots::wrap_unit(-0.2f), 0.8f);
    // The subtraction cancels leading digits, so the result carries the rounding error of 1.05f; a
    // few-ULP comparison at 0.05 would be too tight.
    EXPECT_NEAR(curve_slots::wrap_unit(1.05f), 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(curve_slots::wrap_unit(0.5f), 0.5f);
    // The upper end stays 1 and does not fold to 0, so a point at the right edge keeps its place.
    EXPECT_FLOAT_EQ(curve_slots::wrap_unit(1.0f), 1.0f);
}

}  // namespace
