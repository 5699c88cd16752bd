// Adding and dragging curve points as the curve panels do.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "pipeline/curves/curve_slots.h"
#include "ui/curve_edit.h"

namespace {

using curve_slots::Point;

// An inner point's x is held 0.05 from each neighbour and its y to 0..1, so a target of 0.9 next
// to a neighbour at 0.7 gives 0.65. The first and last points instead land on the nearest border
// they may use: (0.3, 0.1) is 0.1 from the bottom and 0.3 from the left, so y becomes 0 and x
// stays.
TEST(RgbDrag, KeepsThePointBetweenItsNeighboursAndTheEndsOnTheBorder) {
    // Const and shared by the whole table: a drag returns the new position and leaves the curve
    // alone, so no case depends on the one before it.
    const std::vector<Point> curve{{0, 0}, {0.4f, 0.5f}, {0.7f, 0.6f}, {1, 1}};
    const struct {
        const char* name;
        int selected;
        Point target;
        Point want;
    } cases[] = {
        {"inner point stops 0.05 short of the next", 1, {0.9f, 0.5f}, {0.65f, 0.5f}},
        {"inner point stops 0.05 short of the previous", 2, {0.1f, 0.5f}, {0.45f, 0.5f}},
        {"y stops at 0 and 1", 1, {0.3f, 1.4f}, {0.3f, 1.0f}},
        {"first point onto the bottom edge", 0, {0.3f, 0.1f}, {0.3f, 0}},
        {"first point onto the left edge", 0, {0.1f, 0.5f}, {0, 0.5f}},
        {"first point onto the top edge", 0, {0.2f, 0.9f}, {0.2f, 1}},
        {"last point onto the right edge", 3, {0.9f, 0.5f}, {1, 0.5f}},
        {"last point onto the bottom edge", 3, {0.8f, 0.05f}, {0.8f, 0}},
        {"last point onto the top edge", 3, {0.8f, 0.95f}, {0.8f, 1}},
        {"a point dragged off the graph stays on it", 1, {-3, -2}, {0.05f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = curve_edit::rgb_drag(curve, c.selected, c.target);
        // Must stay an ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->x, c.want.x, 1e-6f);
        EXPECT_NEAR(got->y, c.want.y, 1e-6f);
    }
    // Index 4 is one past the last of the four points; it and -1 yield no position rather than
    // being clamped to an end point.
    EXPECT_FALSE(curve_edit::rgb_drag(curve, 4, {0.5f, 0.5f}).has_value());
    EXPECT_FALSE(curve_edit::rgb_drag(curve, -1, {0.5f, 0.5f}).has_value());
}

// The point at 0.56 sits in a gap of 0.08, from 0.5 to 0.58. Margins of 0.05 would ask for x of at
// least 0.55 and at most 0.53, which no value meets, so the drag has to fall back to something
// still strictly inside the gap.
TEST(RgbDrag, NeighboursCloserThanTwoMarginsAreNeverReached) {
    // Any drag of any point of a curve with close points keeps x strictly
    // between the neighbours; several fixed seeds, each named on failure.
    const std::vector<Point> close{{0, 0}, {0.02f, 0.1f}, {0.5f, 0.5f}, {0.56f, 0.6f}, {0.58f, 0.7f}, {1, 1}};
    for (const std::uint32_t seed : {1u, 7u, 42u, 2024u, 90210u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // Reaches half a graph width past every side, so targets off the graph and beyond the
        // neighbours come up often.
        std::uniform_real_distribution<float> any(-0.5f, 1.5f);
        for (int i = 0; i < 5000; ++i) {
            const int s = static_cast<int>(rng() % close.size());
            // Braced initialisers are evaluated left to right, so x takes the first draw and y the
            // second, which keeps a seed's sequence reproducible.
            const auto got = curve_edit::rgb_drag(close, s, {any(rng), any(rng)});
            ASSERT_TRUE(got.has_value());
            if (s > 0) {
                // Strictly greater: landing on the neighbour's x would already be a failure. The
                // end points have one neighbour, hence the guards around both checks.
                ASSERT_GT(got->x, close[static_cast<std::size_t>(s) - 1].x) << s;
            }
            if (s + 1 < static_cast<int>(close.size())) {
                ASSERT_LT(got->x, close[static_cast<std::size_t>(s) + 1].x) << s;
            }
            ASSERT_GE(got->y, 0.0f);
            ASSERT_LE(got->y, 1.0f);
        }
    }
}

// Hue is a circle, so the last point at 0.995 also stands at -0.005, and a first point dragged to
// 0 stops 0.01 after that, at 0.005. Where the gap is too small for the margin, half of it is
// used: 0.5 and 0.506 give 0.503. Points stored outside 0..1 come back at the turn where they are
// shown, so 1.5 is handled as 0.5.
TEST(HslDrag, NeighboursIncludeTheCopiesOneTurnAway) {
    const struct {
        const char* name;
        std::vector<Point> used;
        int selected;
        Point target;
        // Only x has its own expectation; y is checked against the target, since no case here
        // limits it.
        float want_x;
    } cases[] = {
        {"one point moves freely", {{0.5f, 0.1f}}, 0, {0.7f, 0.2f}, 0.7f},
        {"first point reaches 0", {{0.1f, 0}, {0.6f, 0}}, 0, {0.0f, 0}, 0.0f},
        {"first point bounded by the last point's copy", {{0.1f, 0}, {0.995f, 0}}, 0, {0.0f, 0}, 0.005f},
        {"last point bounded by the first point's copy", {{0.005f, 0}, {0.6f, 0}}, 1, {1.0f, 0}, 0.995f},
        {"stops 0.01 short of the next", {{0.2f, 0}, {0.5f, 0}}, 0, {0.6f, 0}, 0.49f},
        {"a neighbour 0.006 away is never reached", {{0.5f, 0}, {0.506f, 0}, {0.9f, 0}}, 0, {0.6f, 0}, 0.503f},
        {"a point beyond the left edge comes back under the pointer", {{-2, 0.1f}, {0.6f, 0}}, 0, {0.2f, 0}, 0.2f},
        {"... and stops short of the next", {{-2, 0.1f}, {0.6f, 0}}, 0, {0.8f, 0}, 0.59f},
        {"a point a turn up follows the pointer", {{0.3f, 0}, {1.5f, 0}}, 1, {0.6f, 0}, 0.6f},
        {"... between the neighbours where it is shown", {{0.3f, 0}, {1.5f, 0}}, 1, {0.1f, 0}, 0.31f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = curve_edit::hsl_drag(c.used, c.selected, c.target);
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->x, c.want_x, 1e-6f);
        EXPECT_FLOAT_EQ(got->y, c.target.y);
    }
    EXPECT_FALSE(curve_edit::hsl_drag({{0.5f, 0}}, 1, {0.2f, 0}).has_value());
}

TEST(HslDrag, TwoPointsOnOneHueArePulledApartEachToItsSlotsSide) {
    // Points on one spot (a project, or a pick on a hue already used): the
    // lower slot goes left, the higher right, and neither passes the other.
    const std::vector<Point> together{{0.3f, 0.1f}, {0.5f, 0.1f}, {0.5f, -0.1f}, {0.8f, 0}};
    // A blocked drag gives exactly the shared 0.5, with neither the 0.01 margin nor the half gap
    // applied, so the two points may go on sharing a hue.
    const struct {
        const char* name;
        int selected;
        float target, want_x;
    } cases[] = {
        {"the lower slot pulled left", 1, 0.4f, 0.4f},
        {"the higher slot pulled right", 2, 0.6f, 0.6f},
        {"the lower slot stays where the higher one is", 1, 0.6f, 0.5f},
        {"the higher slot stays where the lower one is", 2, 0.4f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = curve_edit::hsl_drag(together, c.selected, {c.target, 0});
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->x, c.want_x, 1e-6f);
    }
}

TEST(CurveMarks, DistanceToATriangle) {
    // A right triangle with sides 3, 4 and 5; its slanted edge lies on 3x + 4y = 12, so (4, 3) is
    // (12 + 12 - 12) / 5 = 2.4 away.
    const std::array<Point, 3> t{Point{0, 0}, Point{4, 0}, Point{0, 3}};
    const struct {
        Point p;
        float want;
    } cases[] = {
        {{1, 1}, 0},         // inside
        {{2, 0}, 0},         // on an edge
        {{4, 0}, 0},         // a corner
        {{2, -2}, 2},        // below the bottom edge
        {{-1, 1}, 1},        // left of the left edge
        {{4, 3}, 2.4f},      // beyond the slanted edge: 12 / 5
        {{6, 0}, 2},         // past a corner
        {{-3, -4}, 5},       // past a corner, slanting
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(curve_edit::distance_to_triangle(c.p, t), c.want, 1e-5f) << c.p.x << ", " << c.p.y;
        // The corners' order does not matter.
        EXPECT_NEAR(curve_edit::distance_to_triangle(c.p, {t[2], t[1], t[0]}), c.want, 1e-5f) << c.p.x << ", " << c.p.y;
    }
}

TEST(CurveAdd, RefusesARepeatedXAndAFullCurve) {
    std::vector<Point> used{{0, 0}, {1, 1}};
    // An x only 5e-7 from the existing 0 counts as a repeat. The size check below also shows that
    // this refusal added nothing.
    EXPECT_FALSE(curve_edit::add_point(used, {5e-7f, 0.3f}, 10));
    EXPECT_TRUE(curve_edit::add_point(used, {0.5f, 0.3f}, 10));
    EXPECT_EQ(used.size(), 3u);
    std::vector<Point> full;
    // Fills x from 0 to 0.9 in steps of 0.1, so 0.95 repeats none of them and only the limit of 10
    // can refuse it.
    for (int i = 0; i < 10; ++i) full.push_back({i / 10.0f, 0});
    EXPECT_FALSE(curve_edit::add_point(full, {0.95f, 0}, 10));
}

}  // namespace
