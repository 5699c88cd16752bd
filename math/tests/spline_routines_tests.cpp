/*
 * Tests the plain-array spline routines through small vector wrappers. Derivatives are checked
 * against hand-computed slopes and against Boost.Math, and curve values against Boost.Math or an
 * independent Hermite formula. Further tests cover points in any order, extrapolation and failed
 * checks, where the printed text is captured and the output arrays must keep their preset values.
 * Derivatives have to be computed before values, so the value tests call pchip_derivatives first
 * and pass its result on.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Boost 1.74's pchip.hpp calls isnan unqualified.
using std::isnan;
#include <boost/math/interpolators/pchip.hpp>
#include <gtest/gtest.h>

#include "math/spline_routines.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The result has one slope per knot; it is filled with zeros beforehand, which is what a failed
// check would leave.
std::vector<double> pchip_derivatives(const std::vector<double>& x, const std::vector<double>& f) {
    std::vector<double> d(x.size(), 0.0);
    math::spline_pchip_set(static_cast<int>(x.size()), x.data(), f.data(), d.data());
    return d;
}

std::vector<double> pchip_values(const std::vector<double>& x, const std::vector<double>& f,
                                 const std::vector<double>& d, const std::vector<double>& xe) {
    // The filler lies far from the expected values, so a point the routine skipped shows up as a
    // mismatch.
    std::vector<double> fe(xe.size(), -999.0);
    math::spline_pchip_val(static_cast<int>(x.size()), x.data(), f.data(), d.data(), static_cast<int>(xe.size()),
                           xe.data(), fe.data());
    return fe;
}

// Cubic Hermite piece in the textbook basis form, independent of chfev's algebra.
double hermite(double x1, double x2, double f1, double f2, double d1, double d2, double x) {
    const double h = x2 - x1;
    // t runs from 0 at x1 to 1 at x2. Values outside that range continue the same cubic, so the
    // helper also serves as reference for extrapolated points.
    const double t = (x - x1) / h;
    const double h00 = 2 * t * t * t - 3 * t * t + 1;
    const double h10 = t * t * t - 2 * t * t + t;
    const double h01 = -2 * t * t * t + 3 * t * t;
    const double h11 = t * t * t - t * t;
    // Slopes are per unit of x while the basis is in t, hence the factor h on d1 and d2.
    return h00 * f1 + h10 * h * d1 + h01 * f2 + h11 * h * d2;
}

TEST(Pchst, GivesSignOfProduct) {
    struct Case { double a, b, sign; };
    // The 1e-300 pair has a product too small for a double, so a version that multiplied would
    // return 0 instead of -1. Negative zero must count as zero.
    const Case cases[] = {{2, 3, 1},   {-2, -0.5, 1}, {-1, 4, -1}, {1e-300, -1e-300, -1},
                          {0, 5, 0},   {-7, 0, 0},    {0, 0, 0},   {-0.0, 3, 0}};
    for (const Case& c : cases) EXPECT_EQ(math::pchst(c.a, c.b), c.sign) << c.a << " " << c.b;
}

TEST(SplinePchipSet, TwoPointsGiveChordSlope) {
    // The only chord has slope (7 - 2) / (3 - 1) = 2.5, and both ends take it.
    const auto d = pchip_derivatives({1.0, 3.0}, {2.0, 7.0});
    EXPECT_EQ(d, (std::vector<double>{2.5, 2.5}));
}

// Knots x with values f, and the expected slope d at each knot.
struct DerivativeCase {
    const char* name;
    std::vector<double> x, f, d;
};

TEST(SplinePchipSet, ShapePreservingDerivatives) {
    // With unit spacing the end rule is 1.5 times the end chord minus half the next one: 1.5*1 -
    // 0.5*0 = 1.5 for the level case and 1.5*1 + 0.5*1 = 2 for the peak. In the third case the
    // last slope is -0.1/1.1 - 12/1.1 = -11, which stays because its limit is three times -10.
    const DerivativeCase cases[] = {
        // Level middle interval: both of its ends get derivative 0.
        {"level_middle", {0, 1, 2, 3}, {0, 1, 1, 0}, {1.5, 0, 0, -1.5}},
        // Change of direction: interior 0, ends 2 and -2 (within 3 x end slope).
        {"peak", {0, 1, 2}, {0, 1, 0}, {2, 0, -2}},
        // Three-point end derivative 11 limited to three times the first slope.
        {"limited_end", {0, 1, 1.1}, {0, 1, 0}, {3, 0, -11}},
    };
    for (const DerivativeCase& c : cases) {
        const auto d = pchip_derivatives(c.x, c.f);
        // ASSERT ends the test on a size mismatch, before the loop could index past the shorter
        // vector.
        ASSERT_EQ(d.size(), c.d.size());
        for (std::size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], c.d[i], 1e-12) << c.name << " knot " << i;
    }

    // The level stretch stays level between its knots.
    const std::vector<double> x{0, 1, 2, 3}, f{0, 1, 1, 0};
    // These points all fall in the interval from 1 to 2. Its chord and both slopes are 0, so the
    // cubic terms vanish and equality is exact.
    const auto fe = pchip_values(x, f, pchip_derivatives(x, f), {1.0, 1.25, 1.5, 1.999});
    for (double v : fe) EXPECT_EQ(v, 1.0);
}

struct OracleData {
    const char* name;
    std::vector<double> x, f;
};

// Spacing is uneven throughout, and the second set contains two equal neighbours to reach the
// zero-slope branch. Boost's pchip needs at least four points, so shorter sets cannot be added
// here.
const OracleData oracle_data[] = {
    {"monotone_uneven", {0.0, 0.1, 0.35, 0.4, 0.8, 1.0}, {0.0, 0.02, 0.3, 0.31, 0.9, 1.0}},
    {"oscillating", {-2.0, -1.0, 0.5, 1.0, 2.5, 3.0, 4.0}, {1.0, -0.5, 2.0, 2.0, 0.25, 0.3, -1.0}},
    {"hue_curve", {0.0, 0.2, 0.45, 0.5, 0.75, 1.0}, {0.5, 0.62, 0.4, 0.41, 0.55, 0.5}},
    {"steep_then_flat", {1.0, 1.01, 2.0, 5.0, 9.0}, {0.0, 10.0, 10.5, 10.6, 30.0}},
};

class SplinePchipOracle : public ::testing::TestWithParam<OracleData> {};

// Boost.Math's PCHIP uses the same interior formula; given our end derivatives it
// must give the same derivatives and the same curve.
TEST_P(SplinePchipOracle, MatchesBoostPchip) {
    const OracleData& data = GetParam();
    const auto d = pchip_derivatives(data.x, data.f);
    const std::size_t n = data.x.size();
    // The constructor takes its vectors as rvalues, so it is given copies; data is still needed
    // below.
    boost::math::interpolators::pchip<std::vector<double>> oracle(std::vector<double>(data.x),
                                                                  std::vector<double>(data.f), d[0], d[n - 1]);
    // End knots are left out because their slopes were handed to the oracle and would agree
    // trivially.
    for (std::size_t k = 1; k + 1 < n; ++k) EXPECT_NEAR(d[k], oracle.prime(data.x[k]), 1e-12) << "knot " << k;

    std::vector<double> xe;
    const double span = data.x[n - 1] - data.x[0];
    for (int i = 0; i < 401; ++i) xe.push_back(data.x[0] + span * i / 400.0);
    // Rounding in the sum above could put the last point just past the final knot, where Boost
    // throws instead of extrapolating.
    xe.back() = data.x[n - 1];
    const auto fe = pchip_values(data.x, data.f, d, xe);
    for (std::size_t i = 0; i < xe.size(); ++i) EXPECT_NEAR(fe[i], oracle(xe[i]), 1e-12) << "x = " << xe[i];
}

INSTANTIATE_TEST_SUITE_P(Data, SplinePchipOracle, ::testing::ValuesIn(oracle_data),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplinePchipVal, KnotsAreExactAndEndsExtrapolateWithEndCubics) {
    const std::vector<double> x{0.0, 0.3, 0.7, 1.0}, f{0.1, 0.5, 0.55, 0.9};
    const auto d = pchip_derivatives(x, f);
    const std::vector<double> xe{-0.5, 0.0, 0.3, 0.7, 1.0, 1.6};
    const auto fe = pchip_values(x, f, d, xe);
    // A point equal to an inner knot is evaluated in the interval to its right, where its offset
    // is 0 and the cubic returns the knot value unrounded. The last knot has no interval to its
    // right, so it is reached as a right end and needs a tolerance.
    EXPECT_EQ(fe[1], f[0]);
    EXPECT_EQ(fe[2], f[1]);
    EXPECT_EQ(fe[3], f[2]);
    EXPECT_NEAR(fe[4], f[3], 1e-15);
    EXPECT_NEAR(fe[0], hermite(x[0], x[1], f[0], f[1], d[0], d[1], -0.5), 1e-13);
    EXPECT_NEAR(fe[5], hermite(x[2], x[3], f[2], f[3], d[2], d[3], 1.6), 1e-13);
}

TEST(SplinePchipVal, UnorderedPointsGiveSameValuesAsIncreasing) {
    const std::vector<double> x{0.0, 1.0, 2.0, 3.0, 4.0}, f{0.0, 2.0, 1.0, 3.0, 3.5};
    const auto d = pchip_derivatives(x, f);
    std::vector<double> increasing;
    // Runs from -0.5 to 4.5 in steps of 0.1, so both ends go half a unit past the knots.
    for (int i = 0; i <= 50; ++i) increasing.push_back(-0.5 + 5.0 * i / 50.0);
    const auto expected = pchip_values(x, f, d, increasing);
    for (std::size_t i = 0; i < increasing.size(); ++i) {
        const double xi = increasing[i];
        // Knots sit at the integers, so the floor is the interval index. Clamping sends -0.5 from
        // -1 to 0 and 4.5 from 4 to 3, the end cubics.
        const int k = std::clamp(static_cast<int>(std::floor(xi)), 0, 3);
        EXPECT_NEAR(expected[i], hermite(x[k], x[k + 1], f[k], f[k + 1], d[k], d[k + 1], xi), 1e-13) << xi;
    }

    std::vector<double> decreasing(increasing.rbegin(), increasing.rend());
    auto fe = pchip_values(x, f, d, decreasing);
    std::reverse(fe.begin(), fe.end());
    // Exact equality is expected: a value depends on its point and interval, not on the order in
    // which the points came. Falling points make the routine step back again and again.
    EXPECT_EQ(fe, expected);

    // A scrambled order is evaluated point by point in its own interval too.
    std::vector<double> scrambled{3.5, 0.2, 4.7, -0.3, 2.0, 1.0, 2.9, 0.0};
    const auto scrambled_values = pchip_values(x, f, d, scrambled);
    // A single point never makes the routine step back, so it gives a reference for the scrambled
    // run.
    for (std::size_t i = 0; i < scrambled.size(); ++i)
        EXPECT_EQ(scrambled_values[i], pchip_values(x, f, d, {scrambled[i]})[0]) << scrambled[i];
}

// A negative ne selects spline_pchip_set; zero or more selects spline_pchip_val with that count. n
// is passed on as given and must not exceed the size of x and f.
struct FatalCase {
    const char* name;
    int n;
    std::vector<double> x, f;
    int ne;
    const char* output;
};

TEST(SplinePchip, FailedChecksPrintAndLeaveOutputsUnwritten) {
    const FatalCase cases[] = {
        {"set_one_point", 1, {0}, {1}, -1, "\nSPLINE_PCHIP_SET - Fatal error!\n  Number of data points less than 2.\n"},
        {"set_not_increasing", 3, {0, 0, 1}, {0, 1, 2}, -1,
         "\nSPLINE_PCHIP_SET - Fatal error!\n  X array not strictly increasing.\n"},
        {"set_decreasing", 3, {0, 2, 1}, {0, 1, 2}, -1,
         "\nSPLINE_PCHIP_SET - Fatal error!\n  X array not strictly increasing.\n"},
        {"val_one_point", 1, {0}, {1}, 3, "\nSPLINE_PCHIP_VAL - Fatal error!\n  Number of data points less than 2.\n"},
        {"val_not_increasing", 3, {0, 0, 1}, {0, 1, 2}, 3,
         "\nSPLINE_PCHIP_VAL - Fatal error!\n  X array not strictly increasing.\n"},
        {"val_no_points", 3, {0, 1, 2}, {0, 1, 2}, 0,
         "\nSPLINE_PCHIP_VAL - Fatal error!\n  Number of evaluation points less than 1.\n"},
    };
    for (const FatalCase& c : cases) {
        // Three elements cover the largest n and ne in the table.
        std::vector<double> out(3, 42.0);
        const std::vector<double> d(3, 0.5), xe{0.1, 0.5, 0.9};
        // Each capture must be closed by one GetCapturedStdout before the next begins, since
        // googletest allows only one at a time.
        CaptureStdout();
        if (c.ne < 0)
            math::spline_pchip_set(c.n, c.x.data(), c.f.data(), out.data());
        else
            math::spline_pchip_val(c.n, c.x.data(), c.f.data(), d.data(), c.ne, xe.data(), out.data());
        // Comparing the whole text also shows that just one message was printed.
        EXPECT_EQ(GetCapturedStdout(), c.output) << c.name;
        EXPECT_EQ(out, std::vector<double>(3, 42.0)) << c.name;
    }
}

TEST(Chfev, FailedChecksReturnNegativeAndWriteNothing) {
    const double xe[2] = {0.5, 1.5};
    double fe[2] = {7.0, 7.0};
    int next[2] = {9, 9};

    CaptureStdout();
    // The count is valid here, so -2 can come only from the zero-length interval; the second call
    // has a valid interval and a bad count.
    EXPECT_EQ(math::chfev(1.0, 1.0, 0.0, 1.0, 0.0, 0.0, 2, xe, fe, next), -2);
    EXPECT_EQ(GetCapturedStdout(), "\nCHFEV - Fatal error!\n  The interval [X1,X2] is of zero length.\n");

    CaptureStdout();
    EXPECT_EQ(math::chfev(0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0, xe, fe, next), -1);
    EXPECT_EQ(GetCapturedStdout(), "\nCHFEV - Fatal error!\n  Number of evaluation points is less than 1.\n  NE = 0\n");

    EXPECT_EQ(fe[0], 7.0);
    EXPECT_EQ(fe[1], 7.0);
}

TEST(Chfev, CountsPointsOutsideThePieceAndStillEvaluatesThem) {
    const double xe[5] = {-1.0, 0.0, 0.5, 2.0, 3.0};
    double fe[5] = {};
    // Starting from -1 shows that chfev resets the counters instead of adding to what the caller
    // left there.
    int next[2] = {-1, -1};
    CaptureStdout();
    EXPECT_EQ(math::chfev(0.0, 2.0, 1.0, 3.0, 0.5, -1.0, 5, xe, fe, next), 0);
    EXPECT_EQ(GetCapturedStdout(), "");
    // Only -1 and 3 count as outside. The points 0 and 2 lie on the ends of the piece and belong
    // to it.
    EXPECT_EQ(next[0], 1);
    EXPECT_EQ(next[1], 1);
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(fe[j], hermite(0.0, 2.0, 1.0, 3.0, 0.5, -1.0, xe[j]), 1e-14);
}

struct LinearCase {
    std::vector<double> t, y;
    double tval, yval, ypval;
};

TEST(SplineLinearVal, InterpolatesAndExtrapolatesEndSegments) {
    // Below the knots the first slope continues: 0 + 2 * -1 = -2. A point on the knot at 1 uses
    // the interval to its right, so its slope is 0. With two knots, 4 gives 1 + 2*4 = 9.
    const LinearCase cases[] = {
        {{0, 1, 2}, {0, 2, 2}, 3.0, 2.0, 0.0},
        {{0, 1, 2}, {0, 2, 2}, -1.0, -2.0, 2.0},
        {{0, 1, 2}, {0, 2, 2}, 0.5, 1.0, 2.0},
        {{0, 1, 2}, {0, 2, 2}, 1.0, 2.0, 0.0},
        {{0, 1}, {1, 3}, 4.0, 9.0, 2.0},
        // Zero-width last interval takes its right value.
        {{0, 1, 1}, {0, 1, 5}, 1.0, 5.0, 0.0},
        {{0, 1, 1}, {0, 1, 5}, 7.0, 5.0, 0.0},
        {{0, 1, 1}, {0, 1, 5}, 0.5, 0.5, 1.0},
    };
    for (const LinearCase& c : cases) {
        // No case expects -1, so an output left unwritten fails.
        double yval = -1, ypval = -1;
        math::spline_linear_val(static_cast<int>(c.t.size()), c.t.data(), c.y.data(), c.tval, &yval, &ypval);
        EXPECT_DOUBLE_EQ(yval, c.yval) << "t = " << c.tval;
        EXPECT_DOUBLE_EQ(ypval, c.ypval) << "t = " << c.tval;
    }
}

}  // namespace
