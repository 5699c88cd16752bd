// The eyedropper's offsets checked against the white-balance model itself:
// a colour made neutral by known offsets, shown through another white balance
// and the camera's curve, must give those offsets back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "colorscience/tables.h"
#include "colorscience/white_balance.h"
#include "ui/white_balance_pick.h"

namespace {

using math::vector3;
using white_balance_pick::Range;

constexpr Range temperature_range{-4000, 4000};
constexpr Range tint_range{-100, 100};
constexpr float curve_power = 2.4f;

vector3<float> times(const math::matrix4<float>& m, const vector3<float>& v) {
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

math::matrix4<float> model(colorscience::gamut::type g, float kelvin, float tint) {
    colorscience::white_balance_model m(g);
    m.set_kelvin(kelvin);
    m.set_tint(tint);
    return m.white_balance_matrix();
}

white_balance_pick::Camera power_camera(colorscience::gamut::type g) {
    return {g, [](float cv) { return std::pow(cv, curve_power); }};
}

// The code values on screen of a surface that the offsets (kelvin, tint)
// make neutral, seen through the white balance (k0, t0).
vector3<float> shown(colorscience::gamut::type g, float kelvin, float tint, float k0, float t0) {
    const auto& to_xyz = colorscience::gamut::rgb_to_cie1931_xyz_map.at(g);
    const vector3<float> white = times(to_xyz, {0.5f, 0.5f, 0.5f});
    const vector3<float> surface = times(model(g, kelvin, tint).inverse(), white);
    const vector3<float> linear = times(to_xyz.inverse(), times(model(g, k0, t0), surface));
    return {std::pow(linear.x, 1 / curve_power), std::pow(linear.y, 1 / curve_power),
            std::pow(linear.z, 1 / curve_power)};
}

TEST(WhiteBalancePick, RecoversTheOffsetsThatNeutraliseTheColour) {
    const struct {
        colorscience::gamut::type gamut;
        float kelvin, tint;  // the offsets the surface needs
        float k0, t0;        // the white balance applied while picking
    } cases[] = {
        {colorscience::gamut::rec709_gamut, 0, 0, 0, 0},
        {colorscience::gamut::rec709_gamut, -1500, 0, 0, 0},
        {colorscience::gamut::rec709_gamut, 2500, 20, 0, 0},
        {colorscience::gamut::rec2020, -800, -35, 600, 10},
        {colorscience::gamut::ap1, 1200, 50, -2000, -40},
        {colorscience::gamut::type(1), -3000, 60, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "gamut " << c.gamut << " offsets " << c.kelvin << ", " << c.tint);
        const vector3<float> picked = shown(c.gamut, c.kelvin, c.tint, c.k0, c.t0);
        const auto got = white_balance_pick::solve(picked, power_camera(c.gamut), c.gamut, c.k0, c.t0,
                                                   temperature_range, tint_range);
        ASSERT_TRUE(got.has_value());
        // Measured worst case of these cases: 0.054 K and 0.0002 tint (single
        // precision through two matrix inversions and the curve).
        EXPECT_NEAR(got->temperature, c.kelvin, 0.5);
        EXPECT_NEAR(got->tint, c.tint, 0.005);

        // The model with the picked offsets makes the surface neutral again.
        const auto& to_xyz = colorscience::gamut::rgb_to_cie1931_xyz_map.at(c.gamut);
        const vector3<float> surface =
            times(model(c.gamut, c.kelvin, c.tint).inverse(), times(to_xyz, {0.5f, 0.5f, 0.5f}));
        const vector3<float> rgb = times(
            to_xyz.inverse(),
            times(model(c.gamut, static_cast<float>(got->temperature), static_cast<float>(got->tint)), surface));
        EXPECT_NEAR(rgb.x / rgb.y, 1.0f, 2e-3f);
        EXPECT_NEAR(rgb.z / rgb.y, 1.0f, 2e-3f);
    }
}

TEST(WhiteBalancePick, OffsetsBeyondTheParameterRangesAreClamped) {
    const auto camera = power_camera(colorscience::gamut::rec709_gamut);
    const struct {
        vector3<float> picked;
        double temperature, tint;  // expected bound, or NaN for "inside"
    } cases[] = {
        // Deep orange: far warmer than the white, beyond +4000 K.
        {{1.0f, 0.55f, 0.1f}, -4000, std::numeric_limits<double>::quiet_NaN()},
        // Deep blue: the row-1 end of the table, far beyond +4000 K.
        {{0.2f, 0.3f, 1.0f}, 4000, std::numeric_limits<double>::quiet_NaN()},
        // Strong green and strong magenta: the tint bounds (a positive tint
        // offset is a greener white, which the adaptation turns magenta).
        {{0.3f, 1.0f, 0.3f}, std::numeric_limits<double>::quiet_NaN(), 100},
        {{1.0f, 0.3f, 1.0f}, std::numeric_limits<double>::quiet_NaN(), -100},
    };
    for (const auto& c : cases) {
        const auto got = white_balance_pick::solve(c.picked, camera, colorscience::gamut::rec709_gamut, 0, 0,
                                                   temperature_range, tint_range);
        ASSERT_TRUE(got.has_value());
        EXPECT_GE(got->temperature, -4000);
        EXPECT_LE(got->temperature, 4000);
        EXPECT_GE(got->tint, -100);
        EXPECT_LE(got->tint, 100);
        if (!std::isnan(c.temperature)) {
            EXPECT_EQ(std::fabs(got->temperature), 4000.0);
        }
        if (!std::isnan(c.tint)) {
            EXPECT_EQ(got->tint, c.tint);
        }
    }
}

TEST(WhiteBalancePick, WritesNothingWithoutAnAnswer) {
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto camera = power_camera(colorscience::gamut::rec709_gamut);
    const struct {
        const char* name;
        vector3<float> picked;
        white_balance_pick::Camera camera;
        colorscience::gamut::type gamut;
        float kelvin;
    } cases[] = {
        {"black pick", {0, 0, 0}, camera, colorscience::gamut::rec709_gamut, 0},
        {"not a number", {nan, 0.5f, 0.5f}, camera, colorscience::gamut::rec709_gamut, 0},
        {"infinite", {inf, 0.5f, 0.5f}, camera, colorscience::gamut::rec709_gamut, 0},
        {"a curve giving infinity", {0.5f, 0.5f, 0.5f}, {colorscience::gamut::rec709_gamut, [](float) { return std::numeric_limits<float>::infinity(); }},
         colorscience::gamut::rec709_gamut, 0},
        {"no curve", {0.5f, 0.5f, 0.5f}, {colorscience::gamut::rec709_gamut, nullptr}, colorscience::gamut::rec709_gamut, 0},
        {"gamut without colour tables", {0.5f, 0.4f, 0.3f}, camera, colorscience::gamut::type(28), 0},
        {"no gamut", {0.5f, 0.4f, 0.3f}, camera, colorscience::gamut::type(0), 0},
        {"current temperature not finite", {0.5f, 0.4f, 0.3f}, camera, colorscience::gamut::rec709_gamut, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(white_balance_pick::solve(c.picked, c.camera, c.gamut, c.kelvin, 0, temperature_range, tint_range)
                         .has_value());
    }
}

TEST(WhiteBalancePick, WorkingGamutFollowsTheColourManagement) {
    using white_balance_pick::ColourManagement;
    const auto camera_gamut = colorscience::gamut::type(4);
    const struct {
        ColourManagement cm;
        colorscience::gamut::type want;
    } cases[] = {
        {{true, true, false, 1, 1}, colorscience::gamut::rec709_gamut},
        {{true, true, false, 2, 1}, colorscience::gamut::rec2020},
        {{true, true, false, 4, 1}, colorscience::gamut::rec2020},
        {{true, true, false, 5, 1}, colorscience::gamut::rec709_gamut},
        {{true, false, true, 2, 2}, camera_gamut},  // new: 215 does not count
        {{false, true, false, 2, 2}, camera_gamut},  // old: 190 does not count
        {{false, false, true, 1, 2}, colorscience::gamut::rec2020},
        {{false, false, true, 1, 3}, colorscience::gamut::rec2020},
        {{false, false, true, 4, 1}, colorscience::gamut::rec709_gamut},
    };
    for (const auto& c : cases) EXPECT_EQ(white_balance_pick::working_gamut(c.cm, camera_gamut), c.want);
}

}  // namespace
