/*
 * Tests the three spline classes, PCHIP, constrained cubic and linear, through their public
 * interface. A curve gets its control points, optionally boundaries and the normalized flag, and
 * is then called with a parameter to yield an (x, y) point. The PCHIP curve answers from a sampled
 * table, so its tests also cover when that table is rebuilt and how far it strays from the true
 * cubic. Boost.Math and hand-computed slopes serve as references, and printed errors are captured
 * where bad points are set on purpose.
 */
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Boost 1.74's interpolator headers call isnan unqualified.
using std::isnan;
#include <boost/math/interpolators/cubic_hermite.hpp>
#include <boost/math/interpolators/pchip.hpp>
#include <gtest/gtest.h>

#include "math/spline.h"
#include "math/spline_routines.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using point = math::vector2<float>;
using points = std::vector<point>;

// Sets the control points and nothing else, so boundaries, normalized and sample_count keep their
// defaults until the test changes them.
template <typename Curve>
Curve make_curve(const points& p) {
    Curve c;
    c.set_control_points(p);
    return c;
}

TEST(SplineDefaults, EachCurveStartsWithItsDefaults) {
    const math::pchip_spline<float> pchip;
    EXPECT_EQ(pchip.boundaries(), point(0, 1));
    EXPECT_FALSE(pchip.normalized);
    EXPECT_EQ(pchip.sample_count, 500u);
    EXPECT_TRUE(pchip.control_points().empty());

    const math::constrained_cubic_spline<float> cubic;
    EXPECT_EQ(cubic.boundaries(), point(0, 1));
    EXPECT_FALSE(cubic.normalized);

    const math::linear_spline<float> linear;
    EXPECT_EQ(linear.boundaries(), point(0, 1));
    EXPECT_TRUE(linear.normalized);

    // A curve without points gives (0, 0) for any of these arguments; even x is not passed
    // through.
    for (float t : {-1.0f, 0.0f, 0.5f, 3.0f}) {
        EXPECT_EQ(pchip(t), point(0, 0));
        EXPECT_EQ(cubic(t), point(0, 0));
        EXPECT_EQ(linear(t), point(0, 0));
    }
}

// --- PCHIP -------------------------------------------------------------------

TEST(PchipSpline, DiagonalIsExactInsideAndClampedOutside) {
    const auto curve = make_curve<math::pchip_spline<float>>({{0, 0}, {1, 1}});
    EXPECT_EQ(curve.control_points().size(), 2u);
    EXPECT_EQ(curve.point_count(), 2u);
    EXPECT_FLOAT_EQ(curve(0.5f).y, 0.5f);
    EXPECT_FLOAT_EQ(curve(0.25f).y, 0.25f);
    // Outside the boundaries x is returned unchanged while y holds the value at the nearer end.
    for (float x : {-0.001f, -0.5f, -100.0f}) EXPECT_EQ(curve(x), point(x, 0.0f));
    for (float x : {1.001f, 2.0f, 1e6f}) EXPECT_EQ(curve(x), point(x, 1.0f));
}

TEST(PchipSpline, SinglePointIsConstantAndReportsTheRoutinesChecks) {
    math::pchip_spline<float> curve;
    // The capture has to start before the points are set, because the messages are printed while
    // the table is being built.
    CaptureStdout();
    curve.set_control_points({{0.3f, 0.7f}});
    const std::string output = GetCapturedStdout();
    // Both messages are expected: evaluation is still attempted after the derivative step has
    // failed.
    EXPECT_NE(output.find("SPLINE_PCHIP_SET - Fatal error!\n  Number of data points less than 2."), std::string::npos);
    EXPECT_NE(output.find("SPLINE_PCHIP_VAL - Fatal error!\n  Number of data points less than 2."), std::string::npos);
    // The lone point's value is used on both sides of it and at the point itself.
    for (float x : {-1.0f, 0.0f, 0.3f, 0.9f, 5.0f}) EXPECT_EQ(curve(x), point(x, 0.7f));
}

TEST(PchipSpline, NormalizedWithUnitBoundariesMatchesUnflagged) {
    const points p{{0, 0.2f}, {0.3f, 0.6f}, {0.55f, 0.5f}, {1, 0.9f}};
    auto plain = make_curve<math::pchip_spline<float>>(p);
    auto flagged = make_curve<math::pchip_spline<float>>(p);
    flagged.normalized = true;
    for (int i = 0; i <= 40; ++i) {
        // Covers -0.25 to 1.25, so the clamped ends are compared as well. With boundaries 0 and 1
        // the mapping leaves t unchanged, hence the exact comparison.
        const float t = -0.25f + 1.5f * static_cast<float>(i) / 40.0f;
        EXPECT_EQ(flagged(t), plain(t)) << t;
    }
}

TEST(PchipSpline, NormalizedMapsArgumentOntoBoundaries) {
    auto curve = make_curve<math::pchip_spline<float>>({{2, 0}, {3, 1}, {4, 0}});
    curve.set_boundaries(2, 4);
    curve.normalized = true;
    // The argument becomes 2 + 0.5 * (4 - 2) = 3.
    const point mid = curve(0.5f);
    EXPECT_FLOAT_EQ(mid.x, 3.0f);
    // 500 samples over a width of 2 are about 0.004 apart, and an even count puts 3 halfway
    // between two of them. Near the peak the cubic is 1 - (x - 3)^2, so samples 0.002 away lie
    // about 4e-6 below 1.
    EXPECT_NEAR(mid.y, 1.0f, 1e-5);  // between two samples next to the peak
    EXPECT_FLOAT_EQ(curve(0.0f).y, 0.0f);
    EXPECT_FLOAT_EQ(curve(1.0f).y, 0.0f);
}

TEST(PchipSpline, TableFollowsBoostPchipWithOurEndDerivatives) {
    const points p{{0, 0.5f}, {0.15f, 0.62f}, {0.4f, 0.3f}, {0.5f, 0.32f}, {0.8f, 0.7f}, {1, 0.5f}};
    auto curve = make_curve<math::pchip_spline<float>>(p);
    // Assigning sample_count does not touch the table; init_spline has to follow.
    curve.sample_count = 4096;
    curve.init_spline();

    std::vector<double> x, y;
    for (const point& q : p) {
        x.push_back(q.x);
        y.push_back(q.y);
    }
    // Slopes are computed in double from the widened float knots, so the oracle interpolates the
    // very points the curve was given.
    std::vector<double> d(p.size());
    math::spline_pchip_set(static_cast<int>(p.size()), x.data(), y.data(), d.data());
    // End slopes are passed in so that a different end rule in Boost cannot cause a mismatch.
    boost::math::interpolators::pchip<std::vector<double>> oracle(std::vector<double>(x), std::vector<double>(y),
                                                                  d.front(), d.back());
    for (int i = 0; i <= 1000; ++i) {
        // The oracle receives this same float widened to double, so both sides are evaluated at
        // one x.
        const float t = static_cast<float>(i) / 1000.0f;
        // Linear interpolation between 4096 samples stays within about 1e-6 of the cubic.
        EXPECT_NEAR(curve(t).y, oracle(t), 5e-6) << "x = " << t;
    }
}

TEST(PchipSpline, SampleCountChangeTakesEffectAfterRebuild) {
    auto curve = make_curve<math::pchip_spline<float>>({{0, 0}, {0.5f, 1}, {1, 0}});
    curve.sample_count = 3;  // samples at 0, 0.5 and 1
    curve.init_spline();
    // Halfway between the samples (0, 0) and (0.5, 1) the table gives 0.5.
    EXPECT_FLOAT_EQ(curve(0.25f).y, 0.5f);  // straight between two samples
    curve.sample_count = 4096;
    curve.init_spline();
    // The end slope is 1.5*2 + 0.5*2 = 4 and the slope at the peak is 0, which puts the cubic at
    // 0.75 for x = 0.25.
    EXPECT_GT(curve(0.25f).y, 0.6f);  // the cubic bulges above the chord
}

TEST(PchipSpline, NewBoundariesRebuildTheTable) {
    auto curve = make_curve<math::pchip_spline<float>>({{0, 0}, {1, 1}});
    EXPECT_FLOAT_EQ(curve(1.5f).y, 1.0f);
    // No init_spline call follows: set_boundaries has to resample the curve by itself.
    curve.set_boundaries(0, 2);
    EXPECT_EQ(curve.boundaries(), point(0, 2));
    // The end cubic of a straight line extends the line.
    EXPECT_NEAR(curve(1.5f).y, 1.5f, 1e-6);
    // Beyond the new upper boundary y stays at its value there, 2.
    EXPECT_NEAR(curve(2.5f).y, 2.0f, 1e-6);
}

TEST(PchipSpline, UnorderedPointsReportAndKeepPreviousTable) {
    auto curve = make_curve<math::pchip_spline<float>>({{0, 0}, {1, 1}});
    CaptureStdout();
    // x falls from 0.5 to 0.2, which both routines reject without writing their outputs.
    curve.set_control_points({{0, 1}, {0.5f, 0}, {0.2f, 1}});
    const std::string output = GetCapturedStdout();
    EXPECT_NE(output.find("SPLINE_PCHIP_SET - Fatal error!\n  X array not strictly increasing."), std::string::npos);
    EXPECT_NE(output.find("SPLINE_PCHIP_VAL - Fatal error!\n  X array not strictly increasing."), std::string::npos);
    // The value still comes from the earlier diagonal; the rejected points would not give 0.75
    // here.
    EXPECT_NEAR(curve(0.75f).y, 0.75f, 1e-6);
}

TEST(PchipSpline, CopyAndMoveKeepTheCurve) {
    const points p{{0, 0.1f}, {0.4f, 0.8f}, {1, 0.3f}};
    auto original = make_curve<math::pchip_spline<float>>(p);
    original.set_boundaries(-0.5f, 1.5f);
    original.normalized = true;
    const auto copy = original;
    for (float t : {0.0f, 0.3f, 0.7f, 1.0f}) EXPECT_EQ(copy(t), original(t));

    // Taken before the move, since the moved-from curve need not evaluate to anything useful
    // afterwards.
    const point before = original(0.3f);
    const auto moved = std::move(original);
    EXPECT_EQ(moved(0.3f), before);
    EXPECT_EQ(moved.boundaries(), point(-0.5f, 1.5f));
    EXPECT_TRUE(moved.normalized);
    // The shared part is copied even by a move.
    EXPECT_EQ(original.control_points(), p);  // NOLINT(bugprone-use-after-move)

    math::pchip_spline<float> assigned;
    assigned = copy;
    // The argument 0.3 maps to x = -0.5 + 0.3 * 2 = 0.1, and the comparison includes x, so
    // assignment must carry over the boundaries and the flag as well as the table.
    EXPECT_EQ(assigned(0.3f), before);
}

// --- Constrained cubic -------------------------------------------------------

// Kruger's constrained slopes, computed here in double.
std::vector<double> kruger_slopes(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    std::vector<double> s(n);
    // Interior slopes come first because the two end rules below read s[1] and s[n - 2].
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double left = (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        const double right = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        // The test on the product also catches a level chord, which keeps the reciprocals from
        // dividing by zero. Chords 1 and 3 give 2 / (1 + 1/3) = 1.5.
        s[i] = (left * right <= 0) ? 0.0 : 2.0 / (1.0 / left + 1.0 / right);
    }
    // This choice makes the second derivative zero at the end knot, as in a natural spline. It
    // needs at least two points.
    s[0] = 1.5 * (y[1] - y[0]) / (x[1] - x[0]) - s[1] / 2;
    s[n - 1] = 1.5 * (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]) - s[n - 2] / 2;
    return s;
}

TEST(ConstrainedCubicSpline, KnotSlopesFollowKrugersRule) {
    // The chords are 1, 3, -1 and 0, so the inner knots cover the same sign, a change of sign and
    // a level neighbour.
    const auto curve = make_curve<math::constrained_cubic_spline<float>>({{0, 0}, {1, 1}, {2, 4}, {3, 3}, {4, 3}});
    // Interior: harmonic mean of the chords 1 and 3; 0 at the peak (2, 4) and where level at (3, 3).
    EXPECT_FLOAT_EQ(curve.evaluate_slope(1), 1.5f);
    EXPECT_EQ(curve.evaluate_slope(2), 0.0f);
    EXPECT_EQ(curve.evaluate_slope(3), 0.0f);
    EXPECT_FLOAT_EQ(curve.evaluate_slope(0), 0.75f);  // 3*1/2 - 1.5/2
    EXPECT_FLOAT_EQ(curve.evaluate_slope(4), 0.0f);   // 3*0/2 - 0/2
}

TEST(ConstrainedCubicSpline, MatchesHermiteCubicWithKrugerSlopes) {
    // Uneven spacing and one dip, from 0.75 to 0.7, bring both the harmonic mean and the zero
    // slope into play.
    const points p{{0, 0}, {0.1f, 0.15f}, {0.35f, 0.3f}, {0.6f, 0.75f}, {0.8f, 0.7f}, {1, 1}};
    const auto curve = make_curve<math::constrained_cubic_spline<float>>(p);
    std::vector<double> x, y;
    for (const point& q : p) {
        x.push_back(q.x);
        y.push_back(q.y);
    }
    const auto s = kruger_slopes(x, y);
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_NEAR(curve.evaluate_slope(static_cast<int>(i)), s[i], 2e-6) << "knot " << i;

    // The constructor consumes its vectors, so copies are passed.
    boost::math::interpolators::cubic_hermite<std::vector<double>> oracle{std::vector<double>(x),
                                                                          std::vector<double>(y),
                                                                          std::vector<double>(s)};
    for (int i = 0; i <= 500; ++i) {
        const float t = static_cast<float>(i) / 500.0f;
        // The class computes in float and the oracle in double; the bound leaves room for that
        // rounding.
        EXPECT_NEAR(curve(t).y, oracle(t), 2e-5) << "x = " << t;
    }
}

TEST(ConstrainedCubicSpline, FlatOutsideAndExactAtEndKnots) {
    const auto curve = make_curve<math::constrained_cubic_spline<float>>({{0.1f, 0.2f}, {0.4f, 0.5f}, {0.7f, 0.1f}, {0.9f, 0.8f}});
    // The end knot itself is in each list, so the hand-over from cubic to constant must give the
    // knot's value without rounding.
    for (float x : {-5.0f, 0.0f, 0.1f}) EXPECT_EQ(curve(x), point(x, 0.2f));
    for (float x : {0.9f, 0.95f, 7.0f}) EXPECT_EQ(curve(x), point(x, 0.8f));
}

TEST(ConstrainedCubicSpline, CurveIsLevelAtATurningKnot) {
    // The chords are 1.2, 2.4, -2 and 0.4, so the curve turns at 0.5 and again at 0.75.
    const auto curve = make_curve<math::constrained_cubic_spline<float>>({{0, 0}, {0.25f, 0.3f}, {0.5f, 0.9f}, {0.75f, 0.4f}, {1, 0.5f}});
    EXPECT_EQ(curve.evaluate_slope(2), 0.0f);
    EXPECT_EQ(curve.evaluate_slope(3), 0.0f);
    const float h = 1e-3f;
    for (float knot : {0.5f, 0.75f}) {
        // A difference over a step of 0.001 still contains some curvature, so it is near zero
        // rather than equal to it. Both sides are checked because different cubics meet at the
        // knot.
        EXPECT_NEAR((curve(knot + h).y - curve(knot).y) / h, 0.0f, 0.05f) << knot;
        EXPECT_NEAR((curve(knot).y - curve(knot - h).y) / h, 0.0f, 0.05f) << knot;
    }
    // The curve must not rise above the peak's own value on either side.
    EXPECT_LE(curve(0.49f).y, 0.9f);
    EXPECT_LE(curve(0.51f).y, 0.9f);
}

TEST(ConstrainedCubicSpline, NormalizedMapsArgumentOntoBoundaries) {
    auto curve = make_curve<math::constrained_cubic_spline<float>>({{2, 0}, {2.5f, 0.5f}, {3.5f, 0.6f}, {4, 2}});
    // Copied before the boundaries and the flag change, so this curve still takes plain x values.
    math::constrained_cubic_spline<float> direct = curve;
    curve.set_boundaries(2, 4);
    curve.normalized = true;
    const point mapped = curve(0.5f);
    EXPECT_FLOAT_EQ(mapped.x, 3.0f);
    EXPECT_EQ(mapped.y, direct(3.0f).y);
}

// Two points used to recurse between the end-slope rules without end.
TEST(ConstrainedCubicSpline, TwoPointsGiveTheChord) {
    const auto curve = make_curve<math::constrained_cubic_spline<float>>({{0.2f, 0.1f}, {0.6f, 0.9f}});
    // The chord is 0.8 / 0.4 = 2. It also satisfies the end rule at both knots at once: 1.5*2 -
    // 2/2 = 2.
    EXPECT_FLOAT_EQ(curve.evaluate_slope(0), 2.0f);
    EXPECT_FLOAT_EQ(curve.evaluate_slope(1), 2.0f);
    for (float x : {0.25f, 0.4f, 0.55f}) EXPECT_NEAR(curve(x).y, 0.1f + 2.0f * (x - 0.2f), 1e-6) << x;
    // Outside the two points the curve is flat and does not extend the chord.
    EXPECT_EQ(curve(0.0f).y, 0.1f);
    EXPECT_EQ(curve(1.0f).y, 0.9f);
}

TEST(ConstrainedCubicSpline, NanArgumentStaysInsideThePoints) {
    const auto curve = make_curve<math::constrained_cubic_spline<float>>({{0, 0}, {0.5f, 0.4f}, {1, 1}});
    // Comparisons with NaN are false, so the interval search must end on a valid interval without
    // their help. The NaN itself comes back in x.
    EXPECT_TRUE(std::isnan(curve(std::numeric_limits<float>::quiet_NaN()).x));
}

// --- Linear --------------------------------------------------------------------

TEST(LinearSpline, InterpolatesExtendsLastSegmentAndIsFlatBelow) {
    auto curve = make_curve<math::linear_spline<float>>({{0, 0}, {1, 2}});
    // Linear curves start with normalized set; clearing it makes the argument a plain x.
    curve.normalized = false;
    struct Case { float x, y; };
    // Past the last point the segment's slope 2 continues, giving 4 at x = 2, while below the
    // first point y stays at 0.
    for (const Case c : {Case{1, 2}, Case{2, 4}, Case{-1, 0}, Case{0.25f, 0.5f}, Case{0, 0}})
        EXPECT_EQ(curve(c.x), point(c.x, c.y)) << c.x;
}

TEST(LinearSpline, MultiSegmentCurveUsesTheRightSegment) {
    auto curve = make_curve<math::linear_spline<float>>({{0, 0}, {0.5f, 0.1f}, {0.75f, 0.6f}, {1, 0.7f}});
    curve.normalized = false;
    // The first three arguments are segment midpoints, so y is the mean of the neighbouring
    // values, such as (0.1 + 0.6) / 2 = 0.35.
    EXPECT_FLOAT_EQ(curve(0.25f).y, 0.05f);
    EXPECT_FLOAT_EQ(curve(0.625f).y, 0.35f);
    EXPECT_FLOAT_EQ(curve(0.875f).y, 0.65f);
    // The last segment rises 0.1 over 0.25, a slope of 0.4, so y is 0.7 + 0.5 * 0.4 = 0.9.
    EXPECT_FLOAT_EQ(curve(1.5f).y, 0.9f);
}

TEST(LinearSpline, NormalizedMapsOntoBoundaries) {
    auto curve = make_curve<math::linear_spline<float>>({{10, 0}, {20, 1}});
    curve.set_boundaries(10, 20);
    EXPECT_TRUE(curve.normalized);
    // The argument maps to 10 + 0.5 * 10 = 15, and the returned x is the mapped value, not the
    // argument.
    EXPECT_EQ(curve(0.5f), point(15, 0.5f));
    EXPECT_EQ(curve(0.0f), point(10, 0));
}

TEST(LinearSpline, SinglePointIsReturnedWhateverTheArgument) {
    auto curve = make_curve<math::linear_spline<float>>({{0.3f, 0.7f}});
    // Unlike the PCHIP curve, which passes its argument through as x, this one returns the stored
    // point itself.
    for (float t : {-2.0f, 0.0f, 0.3f, 9.0f}) EXPECT_EQ(curve(t), point(0.3f, 0.7f));
    curve.normalized = false;
    EXPECT_EQ(curve(4.0f), point(0.3f, 0.7f));
}

TEST(LinearSpline, CopyKeepsKnots) {
    auto curve = make_curve<math::linear_spline<float>>({{0, 1}, {1, 3}});
    curve.normalized = false;
    math::linear_spline<float> copy;
    copy = curve;
    // A new linear curve has the flag set, so false can only have come from the assignment.
    EXPECT_FALSE(copy.normalized);
    EXPECT_EQ(copy(0.5f), point(0.5f, 2));
}

// --- Text of the control points ----------------------------------------------

struct TextCase {
    // Control points whose coordinates are written in order, x before y.
    points p;
    const char* text;
};

TEST(SplineText, ControlPointsAsPercentThreeG) {
    // Numbers follow one another without a separator, so the points (0, 0), (0.5, 0.25), (1, 1)
    // give 0 0 0.5 0.25 1 1 run together. Three significant digits turn 999.6 into 1e+03, and
    // values from 1000 up switch to exponent form.
    const TextCase cases[] = {
        {{}, ""},
        {{{0, 0}, {0.5f, 0.25f}, {1, 1}}, "000.50.2511"},
        {{{-0.1f, -0.1f}, {1.1f, 1.1f}}, "-0.1-0.11.11.1"},
        {{{2.0f / 3.0f, 1e-5f}}, "0.6671e-05"},
        {{{2.5e3f, 0.123456f}}, "2.5e+030.123"},
        {{{100.0f, 999.6f}}, "1001e+03"},
    };
    for (const TextCase& c : cases) {
        math::pchip_spline<float> pchip;
        math::constrained_cubic_spline<float> cubic;
        cubic.set_control_points(c.p);
        CaptureStdout();  // a PCHIP curve with fewer than two points reports it
        pchip.set_control_points(c.p);
        // Ends the capture and drops the text; without it the next pass could not start a new one.
        GetCapturedStdout();
        EXPECT_EQ(pchip.to_string(), c.text);
        EXPECT_EQ(cubic.to_string(), c.text);
    }
}

}  // namespace
