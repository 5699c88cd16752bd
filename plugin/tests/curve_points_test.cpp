// Curve control points read from the parameter slots of both hosts, and the
// splines that render them.

#include <gtest/gtest.h>

#include <cmath>

#include "plugin/curve_points.h"
#include "plugin/render_parameters_source.h"
#include "plugin/tests/render_test_params.h"

namespace {

using curve_points::Point;
using render_test::Params;
using render_test::SegmentSuite;

constexpr int RED = 1;
constexpr int LUM = 2;

std::vector<Point> points_of(const math::abstract_spline<float>& s) { return s.control_points(); }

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

TEST(CurvePointIds, SlotIdsAreOneBelowTheEntryIndexOfTheirX) {
    EXPECT_EQ(curve_points::control_point_param_id(RgbCurveType::red, 0), 15u);
    EXPECT_EQ(curve_points::control_point_param_id(HslCurveType::luminance, 14), 183u);
    for (int c = 0; c < RGB_CURVE_COUNT; ++c)
        for (unsigned p = 0; p < RGB_CURVE_POINTS; ++p)
            EXPECT_EQ(curve_points::control_point_param_id(static_cast<RgbCurveType>(c), p) + 1,
                      static_cast<std::uint32_t>(rgb_curve_x(c, static_cast<int>(p))));
    for (int t = 0; t < HSL_CURVE_COUNT; ++t)
        for (unsigned p = 0; p < HSL_CURVE_POINTS; ++p)
            EXPECT_EQ(curve_points::control_point_param_id(static_cast<HslCurveType>(t), p) + 1,
                      static_cast<std::uint32_t>(hsl_curve_x(t, static_cast<int>(p))));
}

TEST(RgbCurvePoints, SlotsWithAnUnusedCoordinateAreSkipped) {
    Params p;
    p.rgb(RED, 2, -1, 0.4).rgb(RED, 3, 0.4, -1).rgb(RED, 4, 0.7, 0.6);
    expect_points(curve_points::get_control_points(RgbCurveType::red, p.array(), false), {{0, 0}, {1, 1}, {0.7f, 0.6f}});
}

TEST(RgbCurvePoints, ExtrapolationExtendsTheEndSegmentsStraight) {
    Params p;
    p.rgb(RED, 0, 0, 0.2).rgb(RED, 1, 0.5, 0.5).rgb(RED, 2, 1, 0.8);
    expect_points(curve_points::get_control_points(RgbCurveType::red, p.array(), true),
                  {{-0.1f, 0.14f}, {0, 0.2f}, {0.5f, 0.5f}, {1, 0.8f}, {1.1f, 0.86f}});
    // The untouched luma curve.
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::luma, p.array())),
                  {{-0.1f, -0.1f}, {0, 0}, {1, 1}, {1.1f, 1.1f}});
}

TEST(RgbCurvePoints, OnePointStaysUnextendedAndTenPointsGiveTwelve) {
    Params one;
    one.rgb(RED, 0, 0.3, 0.6).rgb(RED, 1, -1, -1);
    expect_points(curve_points::get_control_points(RgbCurveType::red, one.array(), true), {{0.3f, 0.6f}});
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::red, one.array())), {{0.3f, 0.6f}});

    Params ten;
    for (int i = 0; i < RGB_CURVE_POINTS; ++i) ten.rgb(RED, i, i / 9.0, std::sqrt(i / 9.0));
    const auto pts = curve_points::get_control_points(RgbCurveType::red, ten.array(), true);
    EXPECT_EQ(pts.size(), 12u);
    expect_strictly_increasing(pts);
}

TEST(RgbCurvePoints, RenderPointsAreSortedAndFreeOfRepeatedX) {
    Params p;
    p.rgb(RED, 0, 0.6, 0.7).rgb(RED, 1, 0.2, 0.1).rgb(RED, 2, 0.6, 0.9).rgb(RED, 3, 1, 1).rgb(RED, 4, 0, 0);
    // Panels see the slots as they are.
    EXPECT_EQ(curve_points::get_control_points(RgbCurveType::red, p.array(), false).size(), 5u);
    const auto render = points_of(curve_points::get_render_spline(RgbCurveType::red, p.array()));
    expect_points(render, {{-0.1f, -0.05f}, {0, 0}, {0.2f, 0.1f}, {0.6f, 0.7f}, {1, 1}, {1.1f, 1.075f}});
    expect_strictly_increasing(render);
}

TEST(HslCurvePoints, UnusedCurveRendersTheAnchorsOnlyOnBothHosts) {
    Params p;
    EXPECT_TRUE(curve_points::get_control_points(HslCurveType::hue, p.array(), false).empty());
    const std::vector<Point> anchors{{-3.1f, 0}, {3.9f, 0}};
    expect_points(points_of(curve_points::get_render_spline(HslCurveType::hue, p.array())), anchors);
    SegmentSuite suite(p);
    expect_points(points_of(curve_points::get_render_spline(HslCurveType::hue, suite.suite(), 7, 0)), anchors);
}

TEST(HslCurvePoints, OnePointWrapsOneTurnEachWayBetweenTheAnchors) {
    Params p;
    p.hsl(LUM, 5, 0.3, 0.6);
    expect_points(curve_points::get_control_points(HslCurveType::luminance, p.array(), false), {{0.3f, 0.6f}});
    expect_points(points_of(curve_points::get_render_spline(HslCurveType::luminance, p.array())),
                  {{-3.1f, 0}, {-0.8f, 0.6f}, {0.2f, 0.6f}, {1.2f, 0.6f}, {3.9f, 0}}, 1e-5f);
}

TEST(HslCurvePoints, UsedSlotThresholdIsTheSameOnBothHosts) {
    Params p;
    p.hsl(LUM, 0, -3, 0.5).hsl(LUM, 1, -2.95, 0.4);
    SegmentSuite suite(p);
    const auto ae = points_of(curve_points::get_render_spline(HslCurveType::luminance, p.array()));
    const auto pr = points_of(curve_points::get_render_spline(HslCurveType::luminance, suite.suite(), 7, 0));
    // x -3 is unused; -2.95 is used, with its copies at -3.95 - 0.1 and -1.95 - 0.1.
    EXPECT_EQ(ae.size(), 5u);
    expect_points(pr, ae);
}

TEST(HslCurvePoints, WrappedCopiesLandingOnAPointAreDropped) {
    Params p;
    p.hsl(0, 0, 0.0, 0.2).hsl(0, 1, 1.0, 0.7).hsl(0, 2, 0.5, 0.5);
    const auto render = points_of(curve_points::get_render_spline(HslCurveType::hue, p.array()));
    expect_strictly_increasing(render);
    // At x 0 - 0.1 and 1 - 0.1 each slot's own point wins over the other's copy.
    for (const Point& q : render) {
        if (std::fabs(q.x - -0.1f) < 1e-6f) {
            EXPECT_FLOAT_EQ(q.y, 0.2f);
        }
        if (std::fabs(q.x - 0.9f) < 1e-6f) {
            EXPECT_FLOAT_EQ(q.y, 0.7f);
        }
    }
    EXPECT_EQ(render.size(), 2u + 9u - 2u);
    // The spline evaluates to finite values all along the hue range.
    const auto spline = curve_points::get_render_spline(HslCurveType::hue, p.array());
    for (float x = 0; x <= 1.0f; x += 0.05f) EXPECT_TRUE(std::isfinite(spline(x).y)) << x;
}

TEST(CurvePointsPremiere, BothHostsGiveTheSameSplinesAtTheClipTime) {
    Params p;
    p.rgb(0, 0, 0.05, 0.1).rgb(0, 1, 0.5, 0.62).rgb(0, 2, 0.95, 0.9);
    p.rgb(3, 2, 0.3, 0.2);
    p.hsl(1, 0, 0.25, 0.8).hsl(1, 3, 0.75, 0.1);
    SegmentSuite suite(p);
    for (int c = 0; c < RGB_CURVE_COUNT; ++c) {
        const auto t = static_cast<RgbCurveType>(c);
        expect_points(points_of(curve_points::get_render_spline(t, suite.suite(), 42, 9000)),
                      points_of(curve_points::get_render_spline(t, p.array())));
    }
    for (int h = 0; h < HSL_CURVE_COUNT; ++h) {
        const auto t = static_cast<HslCurveType>(h);
        const auto pr = curve_points::get_render_spline(t, suite.suite(), 42, 9000);
        const auto ae = curve_points::get_render_spline(t, p.array());
        expect_points(points_of(pr), points_of(ae));
        for (float x = 0; x <= 1.0f; x += 0.1f) EXPECT_FLOAT_EQ(pr(x).y, ae(x).y);
    }
    ASSERT_FALSE(suite.reads.empty());
    for (const auto& r : suite.reads) {
        EXPECT_EQ(r.node, 42);
        EXPECT_EQ(r.time, 9000);
        EXPECT_GE(r.index, 13);
        EXPECT_LE(r.index, 184);
    }
}

TEST(CurvePointsPremiere, FailedReadsTakeTheSlotDefaultNotTheLastValue) {
    Params p;
    p.rgb(RED, 2, 0.5, 0.8);
    p.hsl(0, 0, 0.4, 0.4);
    SegmentSuite suite(p);
    // The bent point's y and the HSL point's x cannot be read: their slots fall
    // back to the unused marker although the suite left 12345 in the record.
    suite.failing = {rgb_curve_y(RED, 2), hsl_curve_x(0, 0)};
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::red, suite.suite(), 1, 0)),
                  {{-0.1f, -0.1f}, {0, 0}, {1, 1}, {1.1f, 1.1f}});
    expect_points(points_of(curve_points::get_render_spline(HslCurveType::hue, suite.suite(), 1, 0)),
                  {{-3.1f, 0}, {3.9f, 0}});
}

}  // namespace
