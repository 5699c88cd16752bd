/*
 * Tests a white balance model that measures a gamut white's temperature and tint, shifts them by
 * the given offsets, turns the result back into a chromaticity and builds a matrix taking that
 * chromaticity onto the gamut's white. steps() exposes the intermediate values, so measurement,
 * shift and the limit at the spectral locus are checked apart from the matrix. A shifted white
 * outside the locus is replaced by a point pulled back from the crossing; otherwise the used point
 * equals the shifted one. The temperature formulas are compared with independent approximations,
 * and the segment and locus searches are tested directly at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "colorscience/white_balance.h"

namespace {

using namespace colorscience;
using vec2 = math::vector2<float>;
using vec3 = math::vector3<float>;
using mat4 = math::matrix4<float>;

// kelvin and tint are offsets from the gamut's own white, not absolute values: 0 and 0 leave the
// white where it is, and +1000 on Rec.709 aims at about 7503 K.
white_balance_model model(int gamut_id, float kelvin, float tint) {
    white_balance_model m{gamut::type(gamut_id)};
    m.set_kelvin(kelvin);
    m.set_tint(tint);
    return m;
}

// Scaled to Y = 1 like the gamut whites, so a mapped white can be compared with white_point()
// directly. y must not be 0.
vec3 xyz_of(const vec2& xy) { return vec3(xy.x / xy.y, 1.0f, (1.0f - xy.x - xy.y) / xy.y); }

// McCamy's cubic approximation of the correlated colour temperature.
double mccamy_cct(double x, double y) {
    // For the stored D65, n = -0.01929 / -0.14322 = 0.13469, and the cubic gives about 6504 K,
    // close to the 6503 K expected of the Robertson table.
    const double n = (x - 0.3320) / (0.1858 - y);
    return 449.0 * n * n * n + 3525.0 * n * n + 6823.3 * n + 5520.33;
}

// ---- Temperature and tint of the gamuts' whites ----

struct measured_case {
    // The expected values are those of the gamut's white itself, read with both offsets at 0.
    // Tolerances are kept per case because gamut 18 needs a wider one for tint.
    int gamut_id;
    float kelvin;
    float tint;
    float kelvin_tolerance;
    float tint_tolerance;
};

TEST(WhiteBalance, ReadsTheGamutWhitesTemperatureAndTint) {
    const measured_case cases[] = {
        {12, 6503.0f, 9.786f, 0.05f, 0.001f},  // D65 as stored, (0.31271, 0.32902)
        {15, 6503.0f, 9.786f, 0.05f, 0.001f},
        {13, 5999.0f, 9.991f, 0.05f, 0.001f},  // ACES white
        {14, 5999.0f, 9.991f, 0.05f, 0.001f},
        {16, 5999.0f, 9.991f, 0.05f, 0.001f},
        {18, 6449.5f, 10.91f, 0.05f, 0.005f},
    };
    for (const measured_case& c : cases) {
        const temperature_tint t = model(c.gamut_id, 0, 0).steps().measured;
        EXPECT_NEAR(t.kelvin, c.kelvin, c.kelvin_tolerance) << c.gamut_id;
        EXPECT_NEAR(t.tint, c.tint, c.tint_tolerance) << c.gamut_id;
    }
}

TEST(WhiteBalance, TemperatureAgreesWithMcCamysFormula) {
    // Second opinion on the Robertson walk. McCamy's cubic is good to a few
    // kelvin near 6500 K and to about 0.3 % from 3000 K to 8000 K.
    for (const gamut::type id : gamut::ids) {
        const white_balance_steps s = model(id, 0, 0).steps();
        EXPECT_NEAR(s.measured.kelvin, mccamy_cct(s.white.x, s.white.y), 4.0) << id;
    }
    for (float kelvin = 3000.0f; kelvin <= 8000.0f; kelvin += 250.0f) {
        const vec2 on_locus = robertson_chromaticity(kelvin, 0.0f);
        // The round trip below would pass even if both directions shared an error, so the
        // chromaticity is first held against a formula that does not use the table. At 6500 K this
        // allows 19.5 K, the round trip only 1.3 K.
        EXPECT_NEAR(mccamy_cct(on_locus.x, on_locus.y), kelvin, 0.003 * kelvin) << kelvin << " K";
        for (float tint : {-20.0f, 0.0f, 20.0f}) {
            const vec2 xy = robertson_chromaticity(kelvin, tint);
            const temperature_tint back = robertson_temperature_tint(xyz_of(xy));
            EXPECT_NEAR(back.kelvin, kelvin, 2e-4 * kelvin) << kelvin << " K tint " << tint;
            EXPECT_NEAR(back.tint, tint, 2e-3) << kelvin << " K tint " << tint;
        }
    }
}

TEST(WhiteBalance, ZeroTintLiesOnThePlanckianLocus) {
    // Krystek's approximation of the Planckian locus in CIE 1960 (u, v).
    for (double t = 2000.0; t <= 12000.0; t += 500.0) {
        const vec2 xy = robertson_chromaticity(static_cast<float>(t), 0.0f);
        // CIE xy to CIE 1960 (u, v), both over the same divisor. D65 gives d = 6.32282, u =
        // 0.19783 and v = 0.31222.
        const double d = -2.0 * xy.x + 12.0 * xy.y + 3.0;
        const double u = 4.0 * xy.x / d, v = 6.0 * xy.y / d;
        const double ku = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                          (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
        const double kv = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                          (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
        EXPECT_NEAR(u, ku, 2e-4) << t;
        EXPECT_NEAR(v, kv, 2e-4) << t;
    }
}

TEST(WhiteBalance, BeyondTheTableEndsReadsTheEndRows) {
    // Bluer than 10 mired reads as 10 mired; redder than 600 as 600.
    EXPECT_NEAR(robertson_temperature_tint(xyz_of(robertson_chromaticity(1e6f, 0))).kelvin, 1e5f, 1.0f);
    // 1000 K is 1000 mired, past the last row, so it comes back as 1e6 / 600 = 1666.67 K.
    // Temperatures outside the table do not survive a round trip.
    EXPECT_NEAR(robertson_temperature_tint(xyz_of(robertson_chromaticity(1000.0f, 0))).kelvin, 1e6f / 600.0f, 0.01f);
}

// ---- The matrix ----

TEST(WhiteBalance, NoOffsetGivesTheIdentityForEveryGamut) {
    for (const gamut::type id : gamut::ids) {
        const white_balance_model m = model(id, 0, 0);
        const white_balance_steps s = m.steps();
        EXPECT_NEAR(s.shifted.x, s.white.x, 3e-7) << id;
        EXPECT_NEAR(s.shifted.y, s.white.y, 3e-7) << id;
        const mat4 wb = m.white_balance_matrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(wb(r, c), r == c ? 1.0f : 0.0f, 2.5e-6) << id;
    }
}

TEST(WhiteBalance, WhitePointIsTheGamutMatrixTimesOne) {
    for (const gamut::type id : gamut::ids) {
        const mat4& m = gamut::rgb_to_cie1931_xyz_map.at(id);
        // The offsets are deliberately not 0: the white point belongs to the gamut and must not
        // move with them.
        const vec3 w = model(id, 500, 10).white_point();
        // Float addition depends on its order, so exact equality needs the sums grouped from left
        // to right as written here.
        EXPECT_EQ(w.x, (m(0, 0) + m(0, 1)) + m(0, 2)) << id;
        EXPECT_EQ(w.y, (m(1, 0) + m(1, 1)) + m(1, 2)) << id;
        EXPECT_EQ(w.z, (m(2, 0) + m(2, 1)) + m(2, 2)) << id;
    }
}

struct shift_case {
    float kelvin;
    float tint;
    vec2 shifted;
    vec3 diagonal;  // 0 where not given
};

TEST(WhiteBalance, ShiftsTheRec709WhiteAsExpected) {
    const shift_case cases[] = {
        {+1000, 0, {0.29904f, 0.31496f}, {1.0208f, 0.9984f, 0.8860f}},
        {-1000, 0, {0.33238f, 0.34725f}, {0.9725f, 1.0051f, 1.1856f}},
        {0, +50, {0.30849f, 0.35926f}, {0, 0, 0}},
        {-4000, -100, {0.42674f, 0.33140f}, {0, 0, 0}},
    };
    for (const shift_case& c : cases) {
        const white_balance_model m = model(12, c.kelvin, c.tint);
        const white_balance_steps s = m.steps();
        EXPECT_NEAR(s.shifted.x, c.shifted.x, 1e-5) << c.kelvin << " K, tint " << c.tint;
        EXPECT_NEAR(s.shifted.y, c.shifted.y, 1e-5) << c.kelvin << " K, tint " << c.tint;
        // These shifts stay inside the locus, so there is no crossing and the shifted point is
        // used unchanged.
        EXPECT_FALSE(s.locus_crossing.has_value()) << c.kelvin << " K, tint " << c.tint;
        EXPECT_EQ(s.used, s.shifted);
        const mat4 wb = m.white_balance_matrix();
        if (c.diagonal.x != 0) {
            // The diagonal acts on XYZ. +1000 K moves the white towards blue, so taking it back
            // lowers Z by 0.8860 and raises X by 1.0208; -1000 K does the reverse.
            EXPECT_NEAR(wb(0, 0), c.diagonal.x, 1e-4) << c.kelvin;
            EXPECT_NEAR(wb(1, 1), c.diagonal.y, 1e-4) << c.kelvin;
            EXPECT_NEAR(wb(2, 2), c.diagonal.z, 1e-4) << c.kelvin;
        }
        // The matrix takes the shifted white onto the gamut's white.
        const vec3 mapped = wb * xyz_of(s.used);
        const vec3 white = m.white_point();
        EXPECT_NEAR(mapped.x, white.x, 2e-6);
        EXPECT_NEAR(mapped.y, white.y, 2e-6);
        EXPECT_NEAR(mapped.z, white.z, 2e-6);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(wb(3, i), 0.0f);
            EXPECT_EQ(wb(i, 3), 0.0f);
        }
        EXPECT_EQ(wb(3, 3), 1.0f);
    }
}

TEST(WhiteBalance, KeepsAWhitePushedOutOfTheLocusInside) {
    const white_balance_steps s = model(12, -4000, +100).steps();
    EXPECT_NEAR(s.shifted.x, 0.56128f, 1e-5);
    EXPECT_NEAR(s.shifted.y, 0.55272f, 1e-5);
    // Fatal, since the lines below dereference the optional.
    ASSERT_TRUE(s.locus_crossing.has_value());
    EXPECT_NEAR(s.locus_crossing->x, 0.50077f, 1e-5);
    EXPECT_NEAR(s.locus_crossing->y, 0.49827f, 1e-5);
    // Between the 575 nm and 580 nm points.
    const vec2& p575 = cie_1931_2_deg_xyz_chromacities.at(43);
    const vec2& p580 = cie_1931_2_deg_xyz_chromacities.at(44);
    EXPECT_GT(s.locus_crossing->x, p575.x);
    EXPECT_LT(s.locus_crossing->x, p580.x);
    EXPECT_NEAR(s.used.x, 0.46361f, 1e-5);
    EXPECT_NEAR(s.used.y, 0.46482f, 1e-5);
    // 0.05 from the crossing, towards the gamut's white.
    const vec2 back = s.used - *s.locus_crossing;
    // From the expected values the step back is (-0.03716, -0.03345), whose length is 0.0500.
    EXPECT_NEAR(back.length(), 0.05f, 1e-6);

    const mat4 wb = model(12, -4000, +100).white_balance_matrix();
    const vec3 mapped = wb * xyz_of(s.used);
    // illum_d65 differs from the gamut's white by about 4e-5 in X and 7e-5 in Z, so this cannot be
    // as tight as the 2e-6 used against white_point().
    EXPECT_NEAR(mapped.x, illum_d65.x, 1e-4);
    EXPECT_NEAR(mapped.z, illum_d65.z, 1e-4);
}

TEST(WhiteBalance, LocusTestSwitchesBetweenMinus2745AndMinus2744Kelvin) {
    // Walking each whole kelvin shows that there is a single switch: offsets up to -2745 cross the
    // locus and the rest do not, with no gaps in between.
    for (int kelvin = -4000; kelvin <= 4000; ++kelvin) {
        const white_balance_steps s = model(12, static_cast<float>(kelvin), 100.0f).steps();
        const bool moved = s.locus_crossing.has_value();
        // Fatal, so a shifted threshold stops at its first mismatch instead of reporting
        // thousands.
        ASSERT_EQ(moved, kelvin <= -2745) << kelvin << " K";
        if (moved) {
            ASSERT_FALSE(s.used == s.shifted) << kelvin;
        }
    }
}

TEST(WhiteBalance, TemperatureAtOrBelowZeroStaysFinite) {
    // With a measured white near 6503 K these offsets bring the sum to about zero, below it, far
    // below it and to NaN, which fails every ordered comparison. Finite entries are asked for, not
    // particular values.
    for (float kelvin : {-6503.0f, -7000.0f, -1e6f, std::nanf("")}) {
        const mat4 wb = model(12, kelvin, 0).white_balance_matrix();
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(wb[i])) << kelvin;
    }
}

TEST(WhiteBalance, GamutWithoutARowIsRejected) {
    // The constructor itself throws, so a model without a gamut row never comes to exist and the
    // setters need not expect one.
    EXPECT_THROW(white_balance_model{gamut::type(28)}, std::out_of_range);
    EXPECT_THROW(white_balance_model{gamut::type(0)}, std::out_of_range);
}

// ---- Segment and locus tests ----

struct segment_case {
    // p1 to q1 is one segment and p2 to q2 the other. Shared end points and collinear overlap
    // count as meeting, while crossing beyond an end does not.
    vec2 p1, q1, p2, q2;
    bool meet;
    const char* what;
};

TEST(SegmentIntersection, DecidesWhetherTwoSegmentsMeet) {
    const segment_case cases[] = {
        {{0.31f, 0.33f}, {0.60f, 0.59f}, {0.478775f, 0.520202f}, {0.512486f, 0.486591f}, true, "crosses 575-580 nm"},
        {{0.3127f, 0.329f}, {0.53f, 0.455f}, {0.512486f, 0.486591f}, {0.544787f, 0.454434f}, false,
         "boxes overlap, no crossing"},
        {{0, 0}, {2, 2}, {1, 1}, {3, 3}, true, "collinear, overlapping"},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, false, "collinear, apart"},
        {{0, 0}, {1, 1}, {1, 1}, {2, 0}, true, "touching at an end"},
        {{0, 0}, {2, 0}, {1, 0}, {1, 5}, true, "end on the other segment"},
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, false, "parallel"},
        {{0, 0}, {1, 0}, {2, -1}, {2, 1}, false, "would cross if longer"},
    };
    for (const segment_case& c : cases) {
        EXPECT_EQ(math::segment_interstect(c.p1, c.q1, c.p2, c.q2), c.meet) << c.what;
        // The answer must not depend on which segment comes first.
        EXPECT_EQ(math::segment_interstect(c.p2, c.q2, c.p1, c.q1), c.meet) << c.what << " (swapped)";
    }
}

TEST(VisibleSpectrum, FindsTheCrossingOfTheCurvedBoundary) {
    // The first argument is the point probed and the second the origin of the probe. An empty
    // result means that no crossing was found; otherwise it holds the crossing point.
    EXPECT_FALSE(is_in_visible_spectrum(vec2(0.53f, 0.455f), vec2(0.3127f, 0.329f)).has_value());
    const auto h = is_in_visible_spectrum(vec2(0.60f, 0.59f), vec2(0.31f, 0.33f));
    ASSERT_TRUE(h.has_value());
    // On the line through both points and on the 575-580 nm segment.
    const vec2 a(0.478775f, 0.520202f), b(0.512486f, 0.486591f);
    // The position along the segment is taken from x, which is possible because the end points
    // differ there; y must then follow at the same fraction.
    const double t = (h->x - a.x) / double(b.x - a.x);
    EXPECT_NEAR(h->y, a.y + t * (b.y - a.y), 1e-6);
    // The slope from the origin to the crossing must equal that of the whole probe, 0.26 / 0.29 =
    // 0.8966.
    EXPECT_NEAR((h->y - 0.33) / (h->x - 0.31), (0.59 - 0.33) / (0.60 - 0.31), 1e-5);
    // A probe towards the purple line finds nothing: that line is not tested.
    EXPECT_FALSE(is_in_visible_spectrum(vec2(0.45f, -0.1f), vec2(0.3127f, 0.329f)).has_value());
}

TEST(VisibleSpectrum, ParallelFirstSegmentEndsTheSearch) {
    // The probe runs back along the 360-365 nm segment: that segment meets it
    // first and is parallel, so there is no value, although the 365-370 nm
    // segment also touches the probe (at its origin).
    const vec2& l0 = cie_1931_2_deg_xyz_chromacities.at(0);
    const vec2& l1 = cie_1931_2_deg_xyz_chromacities.at(1);
    const vec2& l2 = cie_1931_2_deg_xyz_chromacities.at(2);
    // Makes sure that the probe does touch the second segment, so the empty result below cannot be
    // put down to a lack of contact.
    ASSERT_TRUE(math::segment_interstect(l1, l0, l1, l2));
    EXPECT_FALSE(is_in_visible_spectrum(l0, l1).has_value());
    // A probe leaving 365 nm towards 370 nm meets the 360-365 nm segment at its
    // origin, not in parallel, and gives that point.
    const auto h = is_in_visible_spectrum(l2, l1);
    ASSERT_TRUE(h.has_value());
    // The probe starts on the far end of the first segment, so the crossing is that shared point
    // itself.
    EXPECT_NEAR(h->x, l1.x, 1e-6);
    EXPECT_NEAR(h->y, l1.y, 1e-6);
}

}  // namespace
