// The HSL panel's colour matching: what a source pick pins and what a target
// pick suggests.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "colorscience/color.h"
#include "pipeline/curves/curve_slots.h"
#include "ui/hsl_pick.h"

namespace {

using curve_slots::Point;

// A curve's points read with the hue wrap, as the panel reads them.
std::vector<Point> wrapped(std::vector<Point> used) {
    std::vector<Point> w;
    for (const Point& p : used) {
        w.push_back({p.x - 1, p.y});
        w.push_back(p);
        w.push_back({p.x + 1, p.y});
    }
    w.push_back({-3, 0});
    w.push_back({4, 0});
    std::stable_sort(w.begin(), w.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    return w;
}

TEST(HslPickColour, HueSaturationLightnessInvertTheHslFormula) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const float h = u(rng), s = 0.05f + 0.95f * u(rng), l = 0.05f + 0.9f * u(rng);
        const auto c = hsl_pick::hsl_of(colorscience::hsl_to_rgb({h, s, l}));
        EXPECT_LT(hsl_pick::hue_distance(c.h, h), 1e-5) << h << " " << s << " " << l;
        EXPECT_NEAR(c.s, s, 1e-5);
        EXPECT_NEAR(c.l, l, 1e-5);
    }
    EXPECT_DOUBLE_EQ(hsl_pick::hsl_of({0.4f, 0.4f, 0.4f}).s, 0.0);
}

TEST(HslPickColour, HueDistanceGoesRoundTheCircle) {
    EXPECT_NEAR(hsl_pick::hue_distance(0.95, 0.05), 0.1, 1e-12);
    EXPECT_NEAR(hsl_pick::hue_distance(0.05, 0.95), 0.1, 1e-12);
    EXPECT_NEAR(hsl_pick::hue_distance(0.2, 0.7), 0.5, 1e-12);
    EXPECT_NEAR(hsl_pick::hue_distance(0.3, 0.1), 0.2, 1e-12);
}

TEST(HslSourcePick, PinsThePickedHueAndItsSides) {
    const struct {
        const char* name;
        std::vector<Point> used;
        double hue;
        std::vector<float> xs;  // positions added, in order
    } cases[] = {
        {"pure red on an empty curve", {}, 0.0, {0.1f, 0.015f, 0.185f}},
        {"a hue above 0.9 wraps", {}, 0.95, {0.05f, 0.965f, 0.135f}},
        {"a point near one side leaves that side out", {{0.05f, 0.1f}}, 0.0, {0.1f, 0.185f}},
        {"points near both sides", {{0.05f, 0.1f}, {0.2f, 0.0f}}, 0.0, {0.1f}},
        {"a point one turn away counts as near", {{0.99f, 0.1f}}, 0.0, {0.1f, 0.185f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pts = hsl_pick::source_points(wrapped(c.used), c.hue);
        ASSERT_EQ(pts.size(), c.xs.size());
        for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i].x, c.xs[i], 1e-5f) << i;
    }
}

TEST(HslSourcePick, TheCurveIsReadAtTheWrappedHue) {
    // A bump at x 0.05; a pick of hue 0.95 sits at 1.05, that is 0.05: its
    // middle point takes the bump's value, not the value at the axis' end.
    const auto w = wrapped({{0.05f, 0.2f}, {0.12f, 0.0f}, {0.9f, 0.0f}});
    const auto pts = hsl_pick::source_points(w, 0.95);
    ASSERT_FALSE(pts.empty());
    EXPECT_NEAR(pts[0].x, 0.05f, 1e-5f);
    EXPECT_NEAR(pts[0].y, 0.2f, 1e-3f);
    const auto spline = curve_slots::hsl_panel_spline(w);
    EXPECT_GT(std::fabs(spline(1.0f).y - 0.2f), 0.01f);  // what the end of the axis would have given
}

TEST(HslSourcePick, AddingRefusesRepeatsAndAFullCurve) {
    std::vector<Point> used{{0.3f, 0}};
    EXPECT_FALSE(hsl_pick::add_point(used, {0.3f + 5e-7f, 0.1f}, 15));
    EXPECT_TRUE(hsl_pick::add_point(used, {1.2f, 0.1f}, 15));
    EXPECT_NEAR(used.back().x, 0.2f, 1e-6f);
    std::vector<Point> full(15, Point{0, 0});
    for (int i = 0; i < 15; ++i) full[static_cast<std::size_t>(i)].x = i / 15.0f;
    EXPECT_FALSE(hsl_pick::add_point(full, {0.99f, 0}, 15));
    EXPECT_EQ(hsl_pick::slot_at(used, 0.2f), 1);
    EXPECT_FALSE(hsl_pick::slot_at(used, 0.25f).has_value());
}

TEST(HslTargetPick, FindsTheRotationAcrossHueZero) {
    // Sources whose rotation carries them across red (hue 0): a plain hue
    // difference would see almost a whole turn there.
    const struct {
        math::vector3<float> source;
        double angle;
    } cases[] = {
        {{0.8f, 0.2f, 0.45f}, 0.4},   // magenta-red turned past red
        {{0.8f, 0.35f, 0.2f}, -0.5},  // orange turned back past red
        {{0.2f, 0.6f, 0.8f}, 0.9},    // no wrap
    };
    for (const auto& c : cases) {
        const auto target = VelmoraCore::Color::rotate_hue<float>(c.source, c.angle);
        const auto m = hsl_pick::match(c.source, target);
        // The search steps 0.1 from -pi/2.
        EXPECT_NEAR(m.angle, c.angle, 0.051) << c.source.x << " " << c.source.y << " " << c.source.z;
        EXPECT_NEAR(m.hue_value(), m.angle / (2 * std::numbers::pi), 1e-6);
    }
}

TEST(HslTargetPick, SaturationAndGainComeBackFromAKnownChange) {
    const math::vector3<float> source{0.7f, 0.4f, 0.3f};
    const auto target = hsl_pick::saturate(source, 0.7);
    const auto m = hsl_pick::match(source, target);
    EXPECT_NEAR(m.angle, 0.0, 0.051);
    EXPECT_NEAR(m.saturation, 0.7, 0.02);
    EXPECT_NEAR(m.saturation_value(), -0.15f, 0.01f);

    // A brighter target: gain also moves saturation, so the three found
    // together are judged by how close they bring the source.
    const auto brighter = VelmoraCore::Color::gain<float>(hsl_pick::saturate(source, 1.2), 1.3);
    const auto g = hsl_pick::match(source, brighter);
    const auto moved = VelmoraCore::Color::gain<float>(
        hsl_pick::saturate(VelmoraCore::Color::rotate_hue<float>(source, g.angle), g.saturation), g.gain);
    auto distance = [](const math::vector3<float>& a, const math::vector3<float>& b) {
        const auto p = hsl_pick::hsl_of(a), q = hsl_pick::hsl_of(b);
        const double dh = hsl_pick::hue_distance(p.h, q.h);
        return std::sqrt(dh * dh + (p.s - q.s) * (p.s - q.s) + (p.l - q.l) * (p.l - q.l));
    };
    EXPECT_GT(g.gain, 1.0);
    // Measured: 0.027 after against 0.182 before (the searches run one after
    // the other, and the gain moves saturation again).
    EXPECT_LT(distance(moved, brighter), 0.25 * distance(source, brighter));
    // Values beyond the curve's range are clamped.
    EXPECT_FLOAT_EQ((hsl_pick::Match{0, 1.9, 0.2}).saturation_value(), 0.25f);
    EXPECT_FLOAT_EQ((hsl_pick::Match{0, 1.0, 0.2}).luminance_value(), -0.25f);
}

}  // namespace
