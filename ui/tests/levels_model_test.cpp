// The levels panel's point ordering and geometry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

#include "ui/levels_model.h"

namespace {

using levels_model::Knob;
using levels_model::Points;

void expect_ordered(const Points& p) {
    // Gaps are kept in single precision: 0.01 up to a rounding step.
    EXPECT_GE(p.mid - p.black, levels_model::gap - 1e-6f);
    EXPECT_GE(p.white - p.mid, levels_model::gap - 1e-6f);
}

// From `start`, `knob` put at `v`: the points `want`.
struct Step {
    const char* name;
    Points start;
    Knob knob;
    float v;
    Points want;
};

void expect_points(const Points& got, const Points& want) {
    EXPECT_NEAR(got.black, want.black, 1e-6f);
    EXPECT_NEAR(got.mid, want.mid, 1e-6f);
    EXPECT_NEAR(got.white, want.white, 1e-6f);
    expect_ordered(got);
}

// 20000 drags from {0, 0.5, 1} for each seed, named on failure: a knob and a
// value in `low`..`high` drawn at random, handed to `drag` with the points
// and the drag's number; it moves the points and checks them. A fatal
// failure ends the run.
template <class Drag>
void random_drags(std::initializer_list<std::uint32_t> seeds, float low, float high, Drag drag) {
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> any(low, high);
        std::uniform_int_distribution<int> which(0, 2);
        Points p{0, 0.5f, 1};
        for (int i = 0; i < 20000; ++i) {
            const Knob k = static_cast<Knob>(which(rng));
            drag(p, k, any(rng), i);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(LevelsOrder, TheMovedPointStaysWhereItIsPutAndTheOthersMakeRoom) {
    const Step cases[] = {
        {"black put at 0.8 pushes mid on; white has room", {0, 0.5f, 1}, Knob::black, 0.8f, {0.8f, 0.81f, 1}},
        {"black put at 1 stops where mid and white have room", {0, 0.5f, 1}, Knob::black, 1.0f, {0.98f, 0.99f, 1}},
        {"white below mid pushes mid and black down", {0.2f, 0.5f, 1}, Knob::white, 0.1f, {0.08f, 0.09f, 0.1f}},
        {"white to 0 stops at two gaps", {0.2f, 0.5f, 1}, Knob::white, 0.0f, {0, 0.01f, 0.02f}},
        {"mid onto black pushes black down", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.3f, {0.29f, 0.3f, 0.9f}},
        {"mid onto white pushes white up", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.95f, {0.3f, 0.95f, 0.96f}},
        {"mid to 0 stops a gap up", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.0f, {0, 0.01f, 0.9f}},
        {"white put inside, clear of mid: nothing else moves", {0, 0.5f, 1}, Knob::white, 0.6f, {0, 0.5f, 0.6f}},
        {"black back to 0", {0.4f, 0.6f, 0.8f}, Knob::black, 0.0f, {0, 0.6f, 0.8f}},
        {"stacked at 0, black at 0: the others fan out", {0, 0, 0}, Knob::black, 0.0f, {0, 0.01f, 0.02f}},
        {"stacked at 1, white at 1: the others fan out", {1, 1, 1}, Knob::white, 1.0f, {0.98f, 0.99f, 1}},
        {"stacked at 1, black to 0.3: mid and white keep to 1", {1, 1, 1}, Knob::black, 0.3f, {0.3f, 0.99f, 1}},
        {"out of range (an old project): back inside", {-0.5f, 0.5f, 1.5f}, Knob::mid, 0.5f, {0, 0.5f, 1}},
        {"NaN goes to the nearest end", {0.2f, 0.5f, 0.8f}, Knob::mid, std::nanf(""), {0, 0.01f, 0.8f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_points(levels_model::move(c.start, c.knob, c.v), c.want);
    }
}

TEST(LevelsOrder, AnySequenceOfDragsStaysOrdered) {
    // Every step starts ordered and any target in 0..1 keeps the order;
    // several fixed seeds, each named on failure.
    random_drags({1u, 7u, 42u, 2024u, 90210u}, 0.0f, 1.0f, [](Points& p, Knob k, float v, int i) {
        p = levels_model::move(p, k, v);
        // Where it was put, or as near as the others' gaps inside 0..1 let it.
        const int ki = static_cast<int>(k);
        const float lowest = 0.01f * static_cast<float>(ki), highest = 1 - 0.01f * static_cast<float>(2 - ki);
        const float moved = k == Knob::black ? p.black : k == Knob::mid ? p.mid : p.white;
        ASSERT_NEAR(moved, std::clamp(v, lowest, highest), 1e-6f) << i;
        ASSERT_GE(p.mid - p.black, levels_model::gap - 1e-5f) << i;
        ASSERT_GE(p.white - p.mid, levels_model::gap - 1e-5f) << i;
        ASSERT_GE(p.black, 0.0f);
        ASSERT_LE(p.white, 1.0f);
    });
}

TEST(LevelsOrder, PointsOutOfOrderAreInOrderAfterAnyMove) {
    for (const Points start : {Points{0.5f, 0.5f, 0.5f}, Points{0.8f, 0.3f, 0.5f}, Points{0.7f, 0.7f, 0.2f},
                               Points{-1, 2, std::nanf("")}})
        for (const Knob k : {Knob::black, Knob::mid, Knob::white}) {
            const Points p = levels_model::move(start, k, 0.4f);
            expect_ordered(p);
            EXPECT_GE(p.black, 0.0f);
            EXPECT_LE(p.white, 1.0f);
            const float moved = k == Knob::black ? p.black : k == Knob::mid ? p.mid : p.white;
            EXPECT_FLOAT_EQ(moved, 0.4f);
        }
}

TEST(LevelsFollow, ADragFromPointsInOrderMovesMidInProportion) {
    const Step cases[] = {
        {"black dragged to 0.8 stops a gap under mid; mid keeps its share", {0, 0.5f, 1}, Knob::black, 0.8f,
         {0.49f, 0.745f, 1}},
        {"black dragged in: mid keeps half the way", {0, 0.5f, 1}, Knob::black, 0.2f, {0.2f, 0.6f, 1}},
        {"black dragged out: mid keeps a quarter of the way", {0.4f, 0.5f, 0.8f}, Knob::black, 0.0f, {0, 0.2f, 0.8f}},
        {"white dragged below mid stays a gap above it", {0.2f, 0.5f, 1}, Knob::white, 0.1f, {0.2f, 0.31625f, 0.51f}},
        {"white dragged in: mid keeps half the way", {0, 0.5f, 1}, Knob::white, 0.6f, {0, 0.3f, 0.6f}},
        {"mid dragged onto black stays a gap above it", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.3f, {0.3f, 0.31f, 0.9f}},
        {"mid dragged onto white stays a gap below it", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.95f, {0.3f, 0.89f, 0.9f}},
        {"mid near white held a gap under it as black closes in", {0, 0.985f, 1}, Knob::black, 0.5f,
         {0.5f, 0.99f, 1}},
        {"black a gap under mid cannot move up", {0, 0.01f, 1}, Knob::black, 0.005f, {0, 0.01f, 1}},
        {"a value past 1 is taken as 1", {0, 0.5f, 0.8f}, Knob::white, 1.5f, {0, 0.625f, 1}},
        {"a value below 0 is taken as 0", {0.2f, 0.5f, 0.8f}, Knob::black, -0.5f, {0, 0.4f, 0.8f}},
        {"NaN is taken as 0", {0.2f, 0.5f, 0.8f}, Knob::mid, std::nanf(""), {0.2f, 0.21f, 0.8f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(levels_model::in_order(c.start));
        const Points got = levels_model::follow(c.start, c.knob, c.v);
        expect_points(got, c.want);
        EXPECT_GE(got.black, 0.0f);
        EXPECT_LE(got.white, 1.0f);
    }
}

TEST(LevelsFollow, PointsInOrderAreThoseWithTheirGapsInsideTheRange) {
    EXPECT_TRUE(levels_model::in_order({0, 0.01f, 0.02f}));
    EXPECT_TRUE(levels_model::in_order({0.98f, 0.99f, 1}));
    // Gaps a rounding step short of 0.01, as a typed 0.2 and 0.21 give.
    EXPECT_TRUE(levels_model::in_order({0.2f, 0.21f, 0.22f}));
    EXPECT_FALSE(levels_model::in_order({0.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(levels_model::in_order({0.4f, 0.4014f, 0.4029f}));
    EXPECT_FALSE(levels_model::in_order({0.4f, 0.409f, 0.8f}));
    EXPECT_FALSE(levels_model::in_order({0.4f, 0.6f, 0.609f}));
    EXPECT_FALSE(levels_model::in_order({-0.01f, 0.5f, 1}));
    EXPECT_FALSE(levels_model::in_order({0, 0.5f, 1.01f}));
    EXPECT_FALSE(levels_model::in_order({std::nanf(""), 0.5f, 1}));
    EXPECT_FALSE(levels_model::in_order({0.8f, 0.3f, 0.5f}));
}

TEST(LevelsFollow, AnySequenceOfDragsStaysInOrder) {
    // Each step starts where the last ended; any target in -0.5..1.5 keeps
    // the order, the gaps and the range, and so the next step follows too.
    random_drags({3u, 11u, 77u, 1999u, 65521u}, -0.5f, 1.5f, [](Points& p, Knob k, float v, int i) {
        p = levels_model::follow(p, k, v);
        ASSERT_TRUE(levels_model::in_order(p)) << i << ": " << p.black << " / " << p.mid << " / " << p.white;
        ASSERT_GE(p.black, 0.0f) << i;
        ASSERT_LE(p.white, 1.0f) << i;
    });
}

TEST(LevelsGeometry, LayoutKnobsAndValuesAtANonZeroOrigin) {
    const auto at_origin = levels_model::layout(0, 0, 800, 160);
    EXPECT_FLOAT_EQ(at_origin.box.x, 20);
    EXPECT_FLOAT_EQ(at_origin.box.width, 760);
    EXPECT_FLOAT_EQ(at_origin.box.height, 140);
    EXPECT_FLOAT_EQ(at_origin.track.x, 52);
    EXPECT_FLOAT_EQ(at_origin.track.width, 696);
    EXPECT_FLOAT_EQ(at_origin.bottom(), 140);

    const auto l = levels_model::layout(100, 40, 900, 200);
    const Points p{0, 0.5f, 1};
    // Knob tips at 152, 500, 848; the knob area runs 5 above to 22 below the
    // track and 11 either side of the tip.
    EXPECT_EQ(levels_model::hit(l, p, 152, 180), Knob::black);
    EXPECT_EQ(levels_model::hit(l, p, 500, 175), Knob::mid);
    EXPECT_EQ(levels_model::hit(l, p, 848, 202), Knob::white);
    EXPECT_FALSE(levels_model::hit(l, p, 500, 174.5f).has_value());
    EXPECT_FALSE(levels_model::hit(l, p, 500, 202.5f).has_value());
    EXPECT_FALSE(levels_model::hit(l, p, 300, 180).has_value());
    for (const float edge : {500.0f - 11, 500.0f + 11}) EXPECT_EQ(levels_model::hit(l, p, edge, 185), Knob::mid) << edge;
    for (const float past : {500.0f - 11.5f, 500.0f + 11.5f}) EXPECT_FALSE(levels_model::hit(l, p, past, 185).has_value()) << past;
    // Overlapping knobs: the nearer tip wins; a point halfway between goes
    // to the lower knob, one right of two tips on one spot to the upper.
    const Points close{0.4f, 0.41f, 1};
    const float black_tip = 152 + 0.4f * 696, mid_tip = 152 + 0.41f * 696;
    EXPECT_EQ(levels_model::hit(l, close, black_tip + 3, 185), Knob::black);
    EXPECT_EQ(levels_model::hit(l, close, mid_tip - 3, 185), Knob::mid);
    EXPECT_EQ(levels_model::hit(l, close, mid_tip + 10, 185), Knob::mid);
    EXPECT_EQ(levels_model::hit(l, Points{0.4f, 0.4f, 1}, black_tip + 0.5f, 185), Knob::mid);
    EXPECT_EQ(levels_model::hit(l, Points{0.4f, 0.4f, 1}, black_tip, 185), Knob::black);

    EXPECT_FLOAT_EQ(levels_model::value_at(l, 500, 0, 1), 0.5f);
    EXPECT_FLOAT_EQ(levels_model::value_at(l, 0, 0, 1), 0.0f);
    EXPECT_FLOAT_EQ(levels_model::value_at(l, 2000, 0, 1), 1.0f);
    // A panel too narrow for a track.
    const auto narrow = levels_model::layout(100, 40, 150, 200);
    EXPECT_FLOAT_EQ(levels_model::value_at(narrow, 120, 0, 1), 0.0f);
}

}  // namespace
