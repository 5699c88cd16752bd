// The levels panel's point ordering and geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

TEST(LevelsOrder, DragsKeepThePointsOrderedWithTheirGaps) {
    const struct {
        const char* name;
        Points start;
        Knob knob;
        float v;
        Points want;
    } cases[] = {
        {"black dragged to 0.8: mid keeps its place between", {0, 0.5f, 1}, Knob::black, 0.8f, {0.49f, 0.745f, 1}},
        {"white below mid + gap stops there; mid follows", {0.2f, 0.5f, 1}, Knob::white, 0.1f, {0.2f, 0.31625f, 0.51f}},
        {"mid onto black", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.3f, {0.3f, 0.31f, 0.9f}},
        {"mid onto white", {0.3f, 0.5f, 0.9f}, Knob::mid, 0.95f, {0.3f, 0.89f, 0.9f}},
        {"white dragged in: mid follows", {0, 0.5f, 1}, Knob::white, 0.6f, {0, 0.3f, 0.6f}},
        {"black back to 0", {0.4f, 0.6f, 0.8f}, Knob::black, 0.0f, {0, 0.4f, 0.8f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Points got = levels_model::move(c.start, c.knob, c.v);
        EXPECT_NEAR(got.black, c.want.black, 1e-6f);
        EXPECT_NEAR(got.mid, c.want.mid, 1e-6f);
        EXPECT_NEAR(got.white, c.want.white, 1e-6f);
        expect_ordered(got);
    }
}

TEST(LevelsOrder, AnySequenceOfDragsStaysOrdered) {
    // Every step starts ordered and any target in 0..1 keeps the order;
    // several fixed seeds, each named on failure.
    for (const std::uint32_t seed : {1u, 7u, 42u, 2024u, 90210u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> any(0.0f, 1.0f);
        std::uniform_int_distribution<int> which(0, 2);
        Points p{0, 0.5f, 1};
        for (int i = 0; i < 20000; ++i) {
            p = levels_model::move(p, static_cast<Knob>(which(rng)), any(rng));
            ASSERT_GE(p.mid - p.black, levels_model::gap - 1e-5f) << i;
            ASSERT_GE(p.white - p.mid, levels_model::gap - 1e-5f) << i;
            ASSERT_GE(p.black, 0.0f);
            ASSERT_LE(p.white, 1.0f);
        }
    }
}

TEST(LevelsOrder, PointsOutOfOrderStillGiveFiniteValues) {
    for (const Points start : {Points{0.5f, 0.5f, 0.5f}, Points{0.8f, 0.3f, 0.5f}, Points{0.7f, 0.7f, 0.2f}})
        for (const Knob k : {Knob::black, Knob::mid, Knob::white}) {
            const Points p = levels_model::move(start, k, 0.4f);
            EXPECT_TRUE(std::isfinite(p.black) && std::isfinite(p.mid) && std::isfinite(p.white));
        }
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
