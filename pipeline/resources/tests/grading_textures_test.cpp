/*
 * Checks the textures and rows that drive colour grading, from the hue ramp up to the cached GPU
 * objects. The first tests call the host functions directly and compare colour weights, wheel rows
 * and 4096-texel curve tables with worked values or with Boost's interpolator. The typed tests
 * then send the same curves and wheels through the manager's loaders on OpenCL and Metal, read the
 * cached object back and compare it with the curves. The last tests replace entries of the OpenCL
 * function table to show that a cache hit creates nothing and that a failed build leaves no entry
 * behind.
 */
#include "pipeline/resources/grading_textures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

// Boost's pchip calls isnan unqualified on its value type.
using std::isnan;
#include <boost/math/interpolators/pchip.hpp>

#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/gpu_backends.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "platform/opencl_api.h"

namespace {

using VelmoraCore::ResourceManager;
using VelmoraCore::gpu::float4;
using Point = math::vector2<float>;
using CubicCurves = std::array<math::constrained_cubic_spline<float>, 4>;
using HslCurves = std::array<math::pchip_spline<float>, 3>;

constexpr float pi = std::numbers::pi_v<float>;

math::constrained_cubic_spline<float> cubic(std::vector<Point> points) {
    math::constrained_cubic_spline<float> curve;
    curve.set_control_points(points);
    return curve;
}

math::pchip_spline<float> pchip(std::vector<Point> points) {
    math::pchip_spline<float> curve;
    curve.set_control_points(points);
    return curve;
}

// Points on the diagonal with uneven spacing: the spline must still return its input, so a fault
// in the handling of interval widths would show as a bend.
CubicCurves identity_curves() {
    const std::vector<Point> diagonal{{0.0f, 0.0f}, {0.25f, 0.25f}, {0.6f, 0.6f}, {1.0f, 1.0f}};
    return {cubic(diagonal), cubic(diagonal), cubic(diagonal), cubic(diagonal)};
}

// Four curves that differ everywhere, so a swapped channel shows.
CubicCurves distinct_curves() {
    // Index 0 is luma and 1 to 3 are red, green and blue, whereas a texel stores red, green, blue,
    // luma in x, y, z, w. The tests below depend on that shift.
    return {cubic({{0.0f, 0.1f}, {0.5f, 0.7f}, {1.0f, 0.9f}}),            // luma
            cubic({{0.0f, 0.0f}, {0.3f, 0.5f}, {1.0f, 1.0f}}),            // red
            cubic({{0.0f, 0.2f}, {0.4f, 0.3f}, {0.8f, 0.6f}, {1.0f, 0.65f}}), // green
            cubic({{0.0f, 1.0f}, {0.5f, 0.4f}, {1.0f, 0.0f}})};           // blue
}

// ---------------------------------------------------------------------------
// The colour ramp behind the wheels.

struct QuadrantCase {
    const char* name;
    // In radians; the formulas beside the cases use a = angle / pi.
    float angle;
    math::vector3<float> expected;
};

// Between the corners at odd multiples of pi/6 one channel moves linearly while the others rest at
// 0 or 1. The cases hit corners and the middle of slopes, so a wrong slope or offset shows in at
// least one channel. For pi/12, a is 1/12 and red is 3/12 + 0.5 = 0.75.
TEST(ColorBallQuadrant, GoesOnceAroundTheHueCircle) {
    const QuadrantCase cases[] = {
        {"0", 0.0f, {0.5f, 0.0f, 1.0f}},
        {"pi/2", pi / 2, {1.0f, 0.0f, 0.0f}},
        {"-pi/2", -pi / 2, {0.0f, 1.0f, 1.0f}},
        {"pi", pi, {0.5f, 1.0f, 0.0f}},
        {"-pi", -pi, {0.5f, 1.0f, 0.0f}},
        {"5pi/6", 5 * pi / 6, {1.0f, 1.0f, 0.0f}},
        {"pi/3", pi / 3, {1.0f, 0.0f, 0.5f}},           // -3a + 1.5 at a = 1/3
        {"-pi/3", -pi / 3, {0.0f, 0.5f, 1.0f}},         // -3a - 0.5 at a = -1/3
        {"-2pi/3", -2 * pi / 3, {0.0f, 1.0f, 0.5f}},    // 3a + 2.5 at a = -2/3
        {"-11pi/12", -11 * pi / 12, {0.25f, 1.0f, 0.0f}}, // -3a - 2.5 at a = -11/12
        {"2pi/3", 2 * pi / 3, {1.0f, 0.5f, 0.0f}},      // 3a - 1.5 at a = 2/3
        {"pi/12", pi / 12, {0.75f, 0.0f, 1.0f}},        // 3a + 0.5 at a = 1/12
    };
    for (const QuadrantCase& c : cases) {
        SCOPED_TRACE(c.name);
        const math::vector3<float> q = ResourceManager::colorBallQuadrant(c.angle);
        // The tolerance is tight enough to show that pi itself is not pulled in to 0.99999 pi:
        // that would give red 0.50003 instead of 0.5, an error of 3e-5.
        EXPECT_NEAR(q.x, c.expected.x, 2e-6f);
        EXPECT_NEAR(q.y, c.expected.y, 2e-6f);
        EXPECT_NEAR(q.z, c.expected.z, 2e-6f);
    }
}

// An angle outside the circle is clamped rather than wrapped. Wrapping 4.0 would land near -2.28,
// where red is 0 and blue is above 0, so the checks on y and z tell the two apart.
TEST(ColorBallQuadrant, TreatsAnglesBeyondPiAsPointNineNineNineNineNinePi) {
    const math::vector3<float> above = ResourceManager::colorBallQuadrant(4.0f);
    const math::vector3<float> at_limit = ResourceManager::colorBallQuadrant(0.99999f * pi);
    // Comes to 0.50003, the falling red slope taken just short of pi.
    EXPECT_FLOAT_EQ(above.x, -3.0f * 0.99999f + 3.5f);
    EXPECT_EQ(above.y, 1.0f);
    EXPECT_EQ(above.z, 0.0f);
    // Compared with a tolerance because multiplying by pi and dividing again can round differently
    // from the constant used for the clamp.
    EXPECT_NEAR(at_limit.x, above.x, 1e-6f);

    const math::vector3<float> below = ResourceManager::colorBallQuadrant(-100.0f);
    // The mirror case on the negative side: 2.99997 - 2.5 = 0.49997.
    EXPECT_FLOAT_EQ(below.x, -3.0f * -0.99999f - 2.5f);
    EXPECT_EQ(below.y, 1.0f);
    EXPECT_EQ(below.z, 0.0f);

    // Infinity must take the same clamp as a large finite angle; arithmetic on it without the
    // clamp would give infinities or NaN.
    const math::vector3<float> infinite = ResourceManager::colorBallQuadrant(std::numeric_limits<float>::infinity());
    EXPECT_EQ(infinite.x, above.x);
}

// NaN compares false with every bound, so neither the clamp nor a range test can place it. The
// result is pinned to zero weights, which keeps NaN from spreading into the rows.
TEST(ColorBallQuadrant, NotANumberGivesBlack) {
    const math::vector3<float> q = ResourceManager::colorBallQuadrant(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(q, (math::vector3<float>{0.0f, 0.0f, 0.0f}));
}

// Runs from -2 pi to 2 pi in steps of pi/1000, so half of the 4001 angles lie in the clamped
// zones. The small margin allows for rounding at the corners.
TEST(ColorBallQuadrant, StaysWithinZeroAndOneAllAround) {
    for (int i = -2000; i <= 2000; ++i) {
        const float angle = static_cast<float>(i) * pi / 1000.0f;
        const math::vector3<float> q = ResourceManager::colorBallQuadrant(angle);
        for (float w : {q.x, q.y, q.z}) {
            EXPECT_GE(w, -1e-6f) << angle;
            EXPECT_LE(w, 1.0f + 1e-6f) << angle;
        }
    }
}

// ---------------------------------------------------------------------------
// Wheel rows.

struct WheelCase {
    const char* name;
    // Shadow, midtone and highlight in that order; x is the strength and y the angle in radians.
    std::array<Point, 3> wheels;
    // Lift, offset and gain rows in the order of the wheels, with the red, green and blue factors
    // in each.
    std::array<std::array<float, 3>, 3> rows;
};

// A wheel's strength scales its effect and the ramp weights spread it over the channels. For the
// shadow wheel, s = 1 - 0.63 * strength and a channel gets 1 - w * (1 - s): half strength gives s
// = 0.685, and weight 0.5 then gives 1 - 0.5 * 0.315 = 0.8425. Midtone adds from 0 and highlight
// from 1. At strength 0 the angle has no effect, hence the stray angles in the first case.
TEST(WheelRows, FollowLiftOffsetAndGainOfTheColourRamp) {
    const WheelCase cases[] = {
        {"at rest, any angle", {{{0.0f, 0.3f}, {0.0f, -2.0f}, {0.0f, 3.0f}}}, {{{1, 1, 1}, {0, 0, 0}, {1, 1, 1}}}},
        // Shadow at full strength towards red: red lifted to 0.37, the others stay.
        {"shadow full at pi/2", {{{1.0f, pi / 2}, {0.0f, 0.0f}, {0.0f, 0.0f}}}, {{{0.37f, 1, 1}, {0, 0, 0}, {1, 1, 1}}}},
        // Midtone at full strength, angle 0: weights (0.5, 0, 1) times 0.407.
        {"midtone full at 0", {{{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}},
         {{{1, 1, 1}, {0.2035f, 0, 0.407f}, {1, 1, 1}}}},
        // Highlight at full strength, angle -pi/2: weights (0, 1, 1), gain 1.351.
        {"highlight full at -pi/2", {{{0.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, -pi / 2}}},
         {{{1, 1, 1}, {0, 0, 0}, {1, 1.351f, 1.351f}}}},
        // Half strength shadow at pi: weights (0.5, 1, 0), s = 0.685.
        {"shadow half at pi", {{{0.5f, pi}, {0.0f, 0.0f}, {0.0f, 0.0f}}},
         {{{0.8425f, 0.685f, 1}, {0, 0, 0}, {1, 1, 1}}}},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<float4, 3> rows = VelmoraCore::grading::wheel_rows(c.wheels);
        for (int r = 0; r < 3; ++r) {
            // The fourth component of a row is left unchecked.
            EXPECT_NEAR(rows[r].x, c.rows[r][0], 1e-6f) << "row " << r;
            EXPECT_NEAR(rows[r].y, c.rows[r][1], 1e-6f) << "row " << r;
            EXPECT_NEAR(rows[r].z, c.rows[r][2], 1e-6f) << "row " << r;
        }
    }
}

// ---------------------------------------------------------------------------
// Curve and HSL texels on the host.

TEST(CurveTexels, IdentityCurvesGiveTheRamp) {
    // Texel i samples the curves at i / 4095, not i / 4096, so the last texel falls on exactly 1.
    const std::vector<float4> texels = VelmoraCore::grading::yrgb_texels(identity_curves());
    ASSERT_EQ(texels.size(), 4096u);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float expected = static_cast<float>(i) / 4095.0f;
        ASSERT_NEAR(texels[i].x, expected, 1e-6f) << i;
        ASSERT_NEAR(texels[i].y, expected, 1e-6f) << i;
        ASSERT_NEAR(texels[i].z, expected, 1e-6f) << i;
        ASSERT_NEAR(texels[i].w, expected, 1e-6f) << i;
    }
    // The ends must be exact, since a tiny offset here would lift black or dull white over a whole
    // picture.
    EXPECT_EQ(texels.front(), (float4{0, 0, 0, 0}));
    EXPECT_EQ(texels.back(), (float4{1, 1, 1, 1}));
}

// The red curve alone gets boundaries, which shows that one curve's range is honoured without a
// shared setting for the four.
TEST(CurveTexels, UseEachCurveWithItsOwnBoundariesAndFlag) {
    CubicCurves curves = distinct_curves();
    // A normalized red curve over [0.5, 1]: texel 0 reads it at 0.5.
    curves[1].set_boundaries(0.5f, 1.0f);
    curves[1].normalized = true;
    const std::vector<float4> texels = VelmoraCore::grading::yrgb_texels(curves);
    EXPECT_EQ(texels[0].x, curves[1](0.0f).y);
    // Reads an untouched copy at 0.5. Without this the check above would merely compare the
    // modified curve with itself and could not show that t = 0 was mapped to 0.5.
    EXPECT_EQ(texels[0].x, math::constrained_cubic_spline<float>(distinct_curves()[1])(0.5f).y);
    EXPECT_EQ(texels[4095].x, curves[1](1.0f).y);
}

// The hue, saturation and luminance curves through an independent PCHIP
// (Boost.Math) given the same end slopes, the shape-preserving three-point
// formula of Fritsch and Carlson.
double end_slope(double h1, double h2, double del1, double del2) {
    // h1 and del1 are the width and secant slope of the interval at the end, h2 and del2 those of
    // its neighbour. The left end of hue_points has widths 0.2 and 0.3 and slopes 0.5 and -0.5, so
    // d = (0.7 * 0.5 + 0.2 * 0.5) / 0.5 = 0.9, which passes both limits below.
    const double d = ((2 * h1 + h2) * del1 - h1 * del2) / (h1 + h2);
    // A slope against the direction of the first interval would make the curve overshoot its end
    // point, so the end is made flat.
    if (d * del1 <= 0) return 0;
    // When the data turn at the second point, a steep end slope is held to three times the secant
    // so that the first piece stays monotone.
    if (del1 * del2 < 0 && std::fabs(d) > std::fabs(3 * del1)) return 3 * del1;
    return d;
}

// Needs at least three points with rising x: the end slopes read two intervals from either side,
// and equal x values would divide by zero.
boost::math::interpolators::pchip<std::vector<double>> boost_pchip(const std::vector<Point>& points) {
    std::vector<double> x, y;
    for (const Point& p : points) {
        x.push_back(p.x);
        y.push_back(p.y);
    }
    const std::size_t n = x.size();
    // Both slopes must be worked out before the return statement, which moves x and y away.
    const double left = end_slope(x[1] - x[0], x[2] - x[1], (y[1] - y[0]) / (x[1] - x[0]), (y[2] - y[1]) / (x[2] - x[1]));
    // The right end is measured inwards, so the last interval comes first. The slopes keep their
    // left-to-right sign and need no negation.
    const double right = end_slope(x[n - 1] - x[n - 2], x[n - 2] - x[n - 3], (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]),
                                   (y[n - 2] - y[n - 3]) / (x[n - 2] - x[n - 3]));
    return boost::math::interpolators::pchip<std::vector<double>>(std::move(x), std::move(y), left, right);
}

// Rises, falls and rises again, so the interior slopes at the turning points are tested as well as
// the ends.
const std::vector<Point> hue_points{{0.0f, 0.5f}, {0.2f, 0.6f}, {0.5f, 0.45f}, {0.8f, 0.5f}, {1.0f, 0.55f}};
const std::vector<Point> saturation_points{{0.0f, 0.2f}, {0.3f, 0.9f}, {0.6f, 0.95f}, {1.0f, 0.3f}};

TEST(HslTexels, FollowThePchipCurvesAndCarryOneInW) {
    // The third curve has no control points and must read as 0 throughout instead of failing.
    HslCurves curves{pchip(hue_points), pchip(saturation_points), math::pchip_spline<float>{}};
    const std::vector<float4> texels = VelmoraCore::grading::hsl_texels(curves);
    ASSERT_EQ(texels.size(), 4096u);
    const auto hue = boost_pchip(hue_points);
    const auto saturation = boost_pchip(saturation_points);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        // Divided in single precision first and then widened, so that Boost is asked at the
        // rounded position a float sampler uses.
        const double t = static_cast<double>(static_cast<float>(i) / 4095.0f);
        ASSERT_NEAR(texels[i].x, hue(t), 2e-6) << i;
        ASSERT_NEAR(texels[i].y, saturation(t), 2e-6) << i;
        ASSERT_EQ(texels[i].z, 0.0f) << i; // no control points
        ASSERT_EQ(texels[i].w, 1.0f) << i;
    }
}

// HSL sampling differs here from the YRGB texels, which do follow a curve's own boundaries. Texel
// 0 is the hue curve at 0, that is 0.5, although the caller's curve returns 0.45 for the same
// input because it starts at x = 0.5.
TEST(HslTexels, SampleOverZeroToOneWhateverTheCallersBoundaries) {
    // Normalized over [0.5, 1], the caller's curve reads 0.5 at t = 0.
    math::pchip_spline<float> hue = pchip(hue_points);
    hue.set_boundaries(0.5f, 1.0f);
    hue.normalized = true;
    HslCurves curves{hue, math::pchip_spline<float>{}, math::pchip_spline<float>{}};
    const std::vector<float4> texels = VelmoraCore::grading::hsl_texels(curves);
    EXPECT_NEAR(texels[0].x, 0.5f, 1e-6f);
    EXPECT_NEAR(texels[4095].x, 0.55f, 1e-6f);
    EXPECT_NEAR(curves[0](0.0f).y, 0.45f, 1e-3f); // the caller's copy is unchanged
    // The curve's own table size must survive the call; sampling 4096 texels may not resize what
    // the caller passed in.
    EXPECT_EQ(curves[0].sample_count, 500u);
}

// ---------------------------------------------------------------------------
// The loaders on both back-ends.

template <typename Backend>
class GradingResources : public velmora_test::BoundQueueTest<Backend, 77> {};

using Backends = ::testing::Types<velmora_test::OpenClBackend, velmora_test::MetalBackend>;
// Runs each typed test below once per back-end, on a queue bound to GPU index 77.
TYPED_TEST_SUITE(GradingResources, Backends);

TYPED_TEST(GradingResources, CurveTextureHoldsTheCurvesAtEveryTexel) {
    const CubicCurves curves = distinct_curves();
    auto& entry = this->manager_.load_yrgb_texture(this->key_, this->queue_, curves);
    // Loading alone takes no lease: the count stays 0 until a store leases the entry.
    EXPECT_EQ(entry.ref_count, 0);
    EXPECT_EQ(entry.last_used, 0);
    EXPECT_EQ(entry.expiry_seconds, 1);
    // Comparing addresses proves that the loader returned the cached element itself and not a
    // copy. The key lists luma first, unlike the texel order.
    EXPECT_EQ(&entry, &manager_caches(this->manager_).luts_1d.at(this->key_ + "_YRGB_" + curves[0].to_string() + "_" +
                                                  curves[1].to_string() + "_" + curves[2].to_string() + "_" +
                                                  curves[3].to_string()));

    const std::vector<float4> texels = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    ASSERT_EQ(texels.size(), 4096u);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float t = static_cast<float>(i) / 4095.0f;
        // Exact equality is possible because both sides evaluate the same curve at the same float,
        // and the trip through the GPU must not change a bit.
        ASSERT_EQ(texels[i].x, curves[1](t).y) << i;
        ASSERT_EQ(texels[i].y, curves[2](t).y) << i;
        ASSERT_EQ(texels[i].z, curves[3](t).y) << i;
        ASSERT_EQ(texels[i].w, curves[0](t).y) << i;
    }
    // Texel 0 and 4095 hold the curves at 0 and 1 exactly.
    EXPECT_EQ(texels[0], (float4{curves[1](0.0f).y, curves[2](0.0f).y, curves[3](0.0f).y, curves[0](0.0f).y}));
    EXPECT_EQ(texels[4095], (float4{curves[1](1.0f).y, curves[2](1.0f).y, curves[3](1.0f).y, curves[0](1.0f).y}));
    // Literal end points guard against an error that the curve evaluation above would share: red
    // 0, green 0.2, blue 1, luma 0.1.
    EXPECT_EQ(texels[0], (float4{0.0f, 0.2f, 1.0f, 0.1f}));
}

TYPED_TEST(GradingResources, IdentityCurveTextureIsTheRamp) {
    auto& entry = this->manager_.load_yrgb_texture(this->key_, this->queue_, identity_curves());
    const std::vector<float4> texels = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    ASSERT_EQ(texels.size(), 4096u);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float expected = static_cast<float>(i) / 4095.0f;
        ASSERT_NEAR(texels[i].x, expected, 1e-6f) << i;
        ASSERT_NEAR(texels[i].w, expected, 1e-6f) << i;
    }
}

TYPED_TEST(GradingResources, HslTextureHoldsTheCurvesAndOne) {
    HslCurves curves{pchip(hue_points), math::pchip_spline<float>{}, pchip(saturation_points)};
    auto& entry = this->manager_.load_hsl_texture(this->key_, this->queue_, curves);
    // A curve without points contributes an empty string, so two underscores meet where saturation
    // would be. Its place is kept, and the same curve in another slot therefore gets another key.
    EXPECT_EQ(&entry, &manager_caches(this->manager_).luts_1d.at(this->key_ + "_HSL_" + curves[0].to_string() + "__" +
                                                  curves[2].to_string()));
    const std::vector<float4> texels = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    ASSERT_EQ(texels.size(), 4096u);
    const auto hue = boost_pchip(hue_points);
    const auto luminance = boost_pchip(saturation_points);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const double t = static_cast<double>(static_cast<float>(i) / 4095.0f);
        ASSERT_NEAR(texels[i].x, hue(t), 2e-6) << i;
        ASSERT_EQ(texels[i].y, 0.0f) << i;
        ASSERT_NEAR(texels[i].z, luminance(t), 2e-6) << i;
        ASSERT_EQ(texels[i].w, 1.0f) << i;
    }
    // The caller's curves keep their table.
    EXPECT_EQ(curves[0].sample_count, 500u);
}

TYPED_TEST(GradingResources, WheelsAtRestGiveNeutralRows) {
    const std::array<Point, 3> wheels{{{0.0f, 1.0f}, {0.0f, -0.5f}, {0.0f, 2.5f}}};
    // This loader takes the GPU index and not the bound key, and it builds the "GPU_ID_77" part
    // itself.
    auto& entry = this->manager_.load_wheels_data(TestFixture::gpu_index, this->queue_, wheels);
    EXPECT_EQ(&entry,
              &manager_caches(this->manager_).buffers_float4.at("GPU_ID_77_WHEELS_0.000000_1.000000_0.000000_-0.500000_0.000000_2.500000"));
    const std::vector<float4> rows = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    ASSERT_EQ(rows.size(), 3u);
    const float expected[3][3] = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(rows[r].x, expected[r][0], 1e-6f) << r;
        EXPECT_NEAR(rows[r].y, expected[r][1], 1e-6f) << r;
        EXPECT_NEAR(rows[r].z, expected[r][2], 1e-6f) << r;
    }
}

// Follows one wheel from the loader to the GPU and back: at pi/2 the weights are (1, 0, 0), so
// just red moves, to 1 - 0.63 = 0.37.
TYPED_TEST(GradingResources, FullShadowWheelTowardsRedLiftsRedOnly) {
    const std::array<Point, 3> wheels{{{1.0f, pi / 2}, {0.0f, 0.0f}, {0.0f, 0.0f}}};
    auto& entry = this->manager_.load_wheels_data(TestFixture::gpu_index, this->queue_, wheels);
    const std::vector<float4> rows = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    EXPECT_NEAR(rows[0].x, 0.37f, 1e-6f);
    EXPECT_NEAR(rows[0].y, 1.0f, 1e-6f);
    EXPECT_NEAR(rows[0].z, 1.0f, 1e-6f);
}

// The key holds six decimals, so both strengths print as 0.500000 although they are different
// floats. The second call is then a hit and gets rows computed from the first values, a difference
// far too small to see.
TYPED_TEST(GradingResources, WheelValuesThatPrintAlikeShareTheFirstEntry) {
    const std::array<Point, 3> first{{{0.5000001f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}}};
    const std::array<Point, 3> second{{{0.5000002f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}}};
    ASSERT_NE(first[0].x, second[0].x);
    auto& a = this->manager_.load_wheels_data(TestFixture::gpu_index, this->queue_, first);
    auto& b = this->manager_.load_wheels_data(TestFixture::gpu_index, this->queue_, second);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(manager_caches(this->manager_).buffers_float4.size(), 1u);
    const std::vector<float4> rows = velmora_test::read_back<TypeParam>(this->queue_, b.value);
    EXPECT_EQ(rows[0], VelmoraCore::grading::wheel_rows(first)[0]);
}

// The key is made from the control points, so editing one curve selects a new entry while the old
// one stays cached.
TYPED_TEST(GradingResources, ChangedCurvesMakeNewEntriesAndRepeatsFindTheOld) {
    CubicCurves curves = distinct_curves();
    auto& first = this->manager_.load_yrgb_texture(this->key_, this->queue_, curves);
    auto& again = this->manager_.load_yrgb_texture(this->key_, this->queue_, curves);
    EXPECT_EQ(&first, &again);
    const auto handle = std::get<TypeParam::alternative>(first.value).handle;
    curves[2].set_control_points({{0.0f, 0.0f}, {1.0f, 0.5f}});
    auto& changed = this->manager_.load_yrgb_texture(this->key_, this->queue_, curves);
    EXPECT_NE(&first, &changed);
    EXPECT_EQ(manager_caches(this->manager_).luts_1d.size(), 2u);
    // Adding the second entry must neither move nor rebuild the first, because callers hold
    // references into the cache.
    EXPECT_EQ(std::get<TypeParam::alternative>(first.value).handle, handle);
}

// ---------------------------------------------------------------------------
// OpenCL: a hit makes nothing, a failed build inserts nothing.

// Refuses textures only.
cl_mem refuse_texture(cl_context c, cl_mem_flags f, size_t n, void* p, cl_int* err) {
    // A plain buffer still goes to the real function, so a test can let a texture fail while other
    // allocations work.
    if (!velmora_test::is_texture(f)) return platform::opencl::real_functions().CreateBuffer(c, f, n, p, err);
    if (err) *err = CL_OUT_OF_RESOURCES;
    return nullptr;
}

cl_mem refuse_buffer(cl_context, cl_mem_flags, size_t, void*, cl_int* err) {
    // OpenCL lets callers pass a null error pointer, so it is tested before the write.
    if (err) *err = CL_OUT_OF_RESOURCES;
    return nullptr;
}

// Lets the buffer be created and then fails the upload, the later of the two steps that can go
// wrong.
cl_int refuse_write(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint, const cl_event*, cl_event*) {
    return CL_OUT_OF_RESOURCES;
}

using OpenClGrading = GradingResources<velmora_test::OpenClBackend>;

// The three entries are built while OpenCL works, and the refusing functions go in afterwards.
// From then on a buffer creation or write would fail, so getting the same addresses back shows
// that the hits needed neither.
TEST_F(OpenClGrading, CacheHitsMakeNoGpuObject) {
    const CubicCurves curves = distinct_curves();
    const HslCurves hsl{pchip(hue_points), pchip(saturation_points), pchip(hue_points)};
    const std::array<Point, 3> wheels{{{0.2f, 1.0f}, {0.3f, 2.0f}, {0.4f, 3.0f}}};
    auto& yrgb = manager_.load_yrgb_texture(key_, queue_, curves);
    auto& hsl_entry = manager_.load_hsl_texture(key_, queue_, hsl);
    auto& rows = manager_.load_wheels_data(gpu_index, queue_, wheels);

    platform::opencl::scoped_override override;
    override.table().CreateBuffer = refuse_buffer;
    override.table().EnqueueWriteBuffer = refuse_write;
    EXPECT_EQ(&manager_.load_yrgb_texture(key_, queue_, curves), &yrgb);
    EXPECT_EQ(&manager_.load_hsl_texture(key_, queue_, hsl), &hsl_entry);
    EXPECT_EQ(&manager_.load_wheels_data(gpu_index, queue_, wheels), &rows);
}

TEST_F(OpenClGrading, FailedBuildsInsertNothing) {
    const std::array<Point, 3> wheels{{{0.2f, 1.0f}, {0.3f, 2.0f}, {0.4f, 3.0f}}};
    {
        platform::opencl::scoped_override override;
        override.table().CreateBuffer = refuse_texture;
        // The inner try checks the message and throws again, so the outer macro still sees the
        // exception and its type. The message names clCreateImage although CreateBuffer is what
        // refuses, since a texture here is a read-only buffer.
        EXPECT_THROW(
            {
                try {
                    manager_.load_yrgb_texture(key_, queue_, distinct_curves());
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), "clCreateImage failed! CL_OUT_OF_RESOURCES");
                    throw;
                }
            },
            std::runtime_error);
        // Curves without points are enough, because a texture is still created for them.
        EXPECT_THROW(manager_.load_hsl_texture(key_, queue_, HslCurves{}), std::runtime_error);
    }
    {
        platform::opencl::scoped_override override;
        override.table().EnqueueWriteBuffer = refuse_write;
        // The buffer exists by the time the write fails, so this covers an entry that is half
        // built.
        EXPECT_THROW(manager_.load_wheels_data(gpu_index, queue_, wheels), std::runtime_error);
    }
    // A half-built entry left behind would be returned as a hit by the next call with the same
    // key.
    EXPECT_TRUE(manager_caches(manager_).luts_1d.empty());
    EXPECT_TRUE(manager_caches(manager_).buffers_float4.empty());
    // Once the GPU works again the same keys build.
    manager_.load_wheels_data(gpu_index, queue_, wheels);
    // The override ended with its block, so this build uses the real functions and shows that the
    // earlier failure left nothing that blocks the key.
    EXPECT_EQ(manager_caches(manager_).buffers_float4.size(), 1u);
}

} // namespace
