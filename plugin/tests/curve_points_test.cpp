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

// Curve numbers for the parameter builders. They have to select the same curves as
// RgbCurveType::red and HslCurveType::luminance, because the tests write through these numbers and
// read back through the enumerators.
constexpr int RED = 1;
constexpr int LUM = 2;

std::vector<Point> points_of(const math::abstract_spline<float>& s) { return s.control_points(); }

// A size mismatch ends this helper before the loop can index past the shorter list. It does not
// end the calling test, which goes on to its next expectation.
void expect_points(const std::vector<Point>& got, const std::vector<Point>& want, float tol = 1e-6f) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
    }
}

// The slot rule itself is tested with the shared rule (pipeline/curves);
// here, that both hosts' parameters reach it alike.

TEST(CurvePointsAfterEffects, TheParameterArrayFeedsTheSharedRule) {
    Params p;
    p.rgb(RED, 0, 0, 0.2).rgb(RED, 1, 0.5, 0.5).rgb(RED, 2, 1, 0.8);
    expect_points(curve_points::get_control_points(RgbCurveType::red, p.array(), false), {{0, 0.2f}, {0.5f, 0.5f}, {1, 0.8f}});
    // With true, the list gains a point 0.1 beyond each end, on the line through the two nearest
    // points. Both slopes here are 0.3 / 0.5 = 0.6, so the ends become 0.2 - 0.06 = 0.14 and 0.8 +
    // 0.06 = 0.86.
    expect_points(curve_points::get_control_points(RgbCurveType::red, p.array(), true),
                  {{-0.1f, 0.14f}, {0, 0.2f}, {0.5f, 0.5f}, {1, 0.8f}, {1.1f, 0.86f}});
    // No luma slot was set, so this pins the default curve: the identity, extended at both ends.
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::luma, p.array())),
                  {{-0.1f, -0.1f}, {0, 0}, {1, 1}, {1.1f, 1.1f}});
    p.hsl(LUM, 5, 0.3, 0.6);
    expect_points(curve_points::get_control_points(HslCurveType::luminance, p.array(), false), {{0.3f, 0.6f}});
    // The single point is drawn at 0.3 - 0.1 = 0.2 and repeated one period to either side, at -0.8
    // and 1.2, so the curve wraps around. The outermost points stay at zero.
    expect_points(points_of(curve_points::get_render_spline(HslCurveType::luminance, p.array())),
                  {{-3.1f, 0}, {-0.8f, 0.6f}, {0.2f, 0.6f}, {1.2f, 0.6f}, {3.9f, 0}}, 1e-5f);
}

TEST(CurvePointsAfterEffects, ACurveWithOnePointLeftRendersAsTheIdentity) {
    Params one;
    // Writing -1 to both coordinates marks slot 1 as unused, which leaves only (0.3, 0.6).
    one.rgb(RED, 0, 0.3, 0.6).rgb(RED, 1, -1, -1);
    SegmentSuite suite(one);
    const std::vector<Point> identity{{-0.1f, -0.1f}, {0, 0}, {1, 1}, {1.1f, 1.1f}};
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::red, one.array())), identity);
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::red, suite.suite(), 7, 0)), identity);
}

TEST(CurvePointsPremiere, BothHostsGiveTheSameSplinesAtTheClipTime) {
    Params p;
    p.rgb(0, 0, 0.05, 0.1).rgb(0, 1, 0.5, 0.62).rgb(0, 2, 0.95, 0.9);
    // Some curves stay untouched and slots are skipped, so the loops below compare defaults and
    // gaps as well as edited curves.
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
        // Equal control points alone would not show that both splines evaluate alike, so values
        // along the curve are compared too.
        for (float x = 0; x <= 1.0f; x += 0.1f) EXPECT_FLOAT_EQ(pr(x).y, ae(x).y);
    }
    // Without a recorded read, the loop below would pass without checking anything.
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
    // The x of 0.5 is still readable, but one unused coordinate drops the whole point, leaving the
    // default ends.
    expect_points(points_of(curve_points::get_render_spline(RgbCurveType::red, suite.suite(), 1, 0)),
                  {{-0.1f, -0.1f}, {0, 0}, {1, 1}, {1.1f, 1.1f}});
    // With its only point dropped, the hue curve is flat at zero.
    expect_points(points_of(curve_points::get_render_spline(HslCurveType::hue, suite.suite(), 1, 0)),
                  {{-3.1f, 0}, {3.9f, 0}});
}

}  // namespace
