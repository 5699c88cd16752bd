/*
 * Checks the encode and decode functions held in the two gamma tables for identity, range
 * handling, inversion and numeric value. Most tests loop over kCurves, which pairs a curve id with
 * its range family, and call the tables through the decode and encode helpers on shared code and
 * linear grids. Rows of fixed expectations name their curve by string and are resolved through
 * curve_named. The last test starts an external Python process, parses its output into samples and
 * compares them under per-curve tolerances and bounds; it is skipped when no samples come back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "colorscience/gamma.h"

namespace {

using namespace colorscience;
using vec3 = math::vector3<float>;

// The legal range spans 10-bit codes 64 to 940, normalised by 1023. A full-range code v becomes v
// * kSc + kLo, so 0 maps to 64/1023 = 0.06256 and 1 maps to 940/1023 = 0.91887; the inverse is (v
// - kLo) / kSc.
constexpr double kLo = 64.0 / 1023.0;
constexpr double kSc = 876.0 / 1023.0;

// Tells which range a curve's formula takes unchanged. The other range then needs a conversion by
// kSc and kLo, and a curve marked none gives the same result whatever range is passed.
enum class family { legal, full, none };

// The flags here decide which tests a curve takes part in, so a wrong family makes the range tests
// apply the conversion the wrong way round, and clearing inverse_pair drops the curve from all
// round trips.
struct curve_case {
    gamma::type id;
    // Key for curve_named. The rows of kValues and the oracle cases refer to curves by this
    // string, so renaming one means renaming it there as well.
    const char* name;
    family fam;
    bool inverse_pair;  // encoder and decoder are meant to be each other's inverse
};

// Every curve of the tables with the range its formula is written for.
const curve_case kCurves[] = {
    {gamma::slog2, "slog2", family::full, true},
    {gamma::slog3, "slog3", family::legal, true},
    {gamma::ipp2, "log3g10", family::legal, true},
    {gamma::logc3, "logc3", family::legal, true},
    {gamma::vlog, "vlog", family::legal, true},
    {gamma::vlog_l, "vlog_l", family::legal, true},
    {gamma::flog, "flog", family::legal, true},
    {gamma::dlog, "dlog", family::legal, true},
    {gamma::clog2, "clog2", family::full, true},
    {gamma::clog3, "clog3", family::full, true},
    {gamma::bmpcc4k_filmv4_iso_400, "bmpcc4k_filmv4_iso_400", family::legal, true},
    {gamma::nlog, "nlog", family::legal, true},
    {gamma::srgb, "srgb", family::legal, true},
    {gamma::bmpcc4k_filmv4_iso_800, "bmpcc4k_filmv4_iso_800", family::legal, true},
    {gamma::rec709_gamma, "rec709", family::legal, true},
    {gamma::acescct, "acescct", family::legal, true},
    {gamma::acescc, "acescc", family::legal, true},
    {gamma::cineon, "cineon", family::legal, true},
    {gamma::clog, "clog", family::full, true},
    {gamma::protune, "protune", family::legal, true},
    {gamma::bm_ursa_mp_filmv4_iso_800, "bm_ursa_mp_filmv4_iso_800", family::legal, true},
    {gamma::hlg_2100, "hlg", family::legal, true},
    {gamma::bmcc4k_filmv4_iso_400, "bmcc4k_filmv4_iso_400", family::legal, true},
    {gamma::bmpcc6k_filmv4_iso_400, "bmpcc6k_filmv4_iso_400", family::legal, true},
    {gamma::bmcc_filmv1_iso_800, "bmcc_filmv1_iso_800", family::legal, true},
    {gamma::bmd_film_gen5, "bmd_film_gen5", family::full, true},
    {gamma::filmic_log_v3, "filmic_log_v3", family::legal, false},
    {gamma::davinci_intermediate, "davinci_intermediate", family::full, true},
    {gamma::st_2084, "pq", family::none, true},
    {gamma::hlg_2408, "hlg_2408", family::legal, true},
    {gamma::st_2084_2408, "pq_2408", family::none, true},
    {gamma::flog2, "flog2", family::legal, true},
    {gamma::apple_log, "apple_log", family::legal, true},
    {gamma::logc4, "logc4", family::legal, true},
    {gamma::dlogm, "dlogm", family::legal, false},
};

// Linear search by string contents. An unknown name throws rather than returning a default, so a
// misspelt row fails its test instead of checking some other curve.
const curve_case& curve_named(const std::string& name) {
    for (const curve_case& c : kCurves)
        if (name == c.name) return c;
    throw std::invalid_argument("no curve " + name);
}

// Feeds the same value to all three components and returns x, which is enough because
// ActOnEachComponentAlone checks that y and z behave alike. The range is an int so that tests can
// pass values other than limited (0) and full (1). An id absent from the table throws
// std::out_of_range from at().
float decode(gamma::type id, float v, int range) {
    return gamma::log_to_linear_map.at(id)(vec3(v, v, v), data_range::type(range)).x;
}
// Counterpart of decode for the linear-to-log table, with the same grey input and the same meaning
// of range.
float encode(gamma::type id, float l, int range) {
    return gamma::linear_to_log_map.at(id)(vec3(l, l, l), data_range::type(range)).x;
}

// The range for which a curve's formula applies unchanged.
int raw_range(family f) { return f == family::full ? data_range::full : data_range::limited; }

// Codes 0.10 to 0.90 in steps of 0.01, 81 values. Counting in integers and dividing keeps rounding
// error from building up along the grid.
std::vector<float> code_grid() {
    std::vector<float> v;
    for (int i = 10; i <= 90; ++i) v.push_back(static_cast<float>(i / 100.0));
    return v;
}

std::vector<float> linear_grid() {
    // 0.0005 .. 4, logarithmically spaced.
    std::vector<float> v;
    const int n = 240;
    // Sample i is 0.0005 * 8000^(i/n): i = 0 gives 0.0005, i = 120 gives about 0.0447 and i = 240
    // gives 4. The cast to double matters, since i / n in integers would be 0 for every i below n.
    for (int i = 0; i <= n; ++i) v.push_back(static_cast<float>(0.0005 * std::pow(8000.0, i / double(n))));
    return v;
}

// Ids 1 to 13 and 16 to 37 make 13 + 22 = 35 entries. The key lists are compared in iteration
// order, so both tables must yield ascending ids as well as hold the right set.
TEST(CurveTables, HoldExactlyTheThirtyFiveCurveIds) {
    std::vector<int> expected;
    for (int k = 1; k <= 13; ++k) expected.push_back(k);
    for (int k = 16; k <= 37; ++k) expected.push_back(k);
    for (const auto* map : {&gamma::log_to_linear_map, &gamma::linear_to_log_map}) {
        std::vector<int> keys;
        for (const auto& [id, fn] : *map) {
            keys.push_back(id);
            EXPECT_TRUE(static_cast<bool>(fn)) << "empty function for " << id;
        }
        EXPECT_EQ(keys, expected);
    }
    // Ties the test table to the production tables: a new curve id needs a row in kCurves too, or
    // the loops over kCurves would not reach it.
    EXPECT_EQ(std::size(kCurves), 35u);
}

// Covers 0 and -1 below the ids, the gap at 14 and 15, and 38 just past the end. Both lookups are
// checked because find() reports absence by end() while at(), which decode and encode use, throws.
TEST(CurveTables, UnassignedIdsAreNotFound) {
    for (int id : {0, 14, 15, 38, -1}) {
        EXPECT_EQ(gamma::log_to_linear_map.find(gamma::type(id)), gamma::log_to_linear_map.end()) << id;
        EXPECT_EQ(gamma::linear_to_log_map.find(gamma::type(id)), gamma::linear_to_log_map.end()) << id;
        EXPECT_THROW(gamma::log_to_linear_map.at(gamma::type(id)), std::out_of_range) << id;
        EXPECT_THROW(gamma::linear_to_log_map.at(gamma::type(id)), std::out_of_range) << id;
    }
}

// Compares for exact equality, not closeness: the two ids must go through the same arithmetic in
// all of the ranges tried, so a separate approximation for one of them would fail here.
TEST(CurveTables, VLogLUsesTheVLogPair) {
    for (int range : {0, 1, 2}) {
        for (float v : code_grid())
            EXPECT_EQ(decode(gamma::vlog, v, range), decode(gamma::vlog_l, v, range));
        for (float l : linear_grid())
            EXPECT_EQ(encode(gamma::vlog, l, range), encode(gamma::vlog_l, l, range));
    }
}

// Guards against an id wired to the wrong function. The three components differ and are compared
// exactly, so a neighbouring curve with similar values does not pass by tolerance.
TEST(CurveTables, TableEntriesCallTheNamedFunctions) {
    const vec3 cv(0.2f, 0.45f, 0.8f);
    const vec3 lin(0.01f, 0.18f, 2.0f);
    const auto same = [](const vec3& a, const vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    EXPECT_TRUE(same(gamma::log_to_linear_map.at(gamma::slog3)(cv, data_range::full),
                     gamma::slog3_to_linear(cv, data_range::full)));
    EXPECT_TRUE(same(gamma::linear_to_log_map.at(gamma::ipp2)(lin, data_range::limited),
                     gamma::linear_to_log3g10(lin, data_range::limited)));
    EXPECT_TRUE(same(gamma::log_to_linear_map.at(gamma::bmcc_filmv1_iso_800)(cv, data_range::limited),
                     gamma::bmcc_filmv1_iso800_to_linear(cv, data_range::limited)));
    EXPECT_TRUE(same(gamma::linear_to_log_map.at(gamma::st_2084_2408)(lin, data_range::full),
                     gamma::linear_to_ST2084_2408(lin, data_range::full)));
    EXPECT_TRUE(same(gamma::log_to_linear_map.at(gamma::dlogm)(cv, data_range::full),
                     gamma::dlogm_to_linear(cv, data_range::full)));
}

// Runs a vector with three different components and compares each one with decode or encode, which
// use a grey input. Any mixing between channels, or a channel with its own formula, would break
// the exact match. Decoders are run in full range (1) and encoders in limited range (0).
TEST(CurveFunctions, ActOnEachComponentAlone) {
    for (const curve_case& c : kCurves) {
        const vec3 cv(0.2f, 0.5f, 0.7f);
        const vec3 dec = gamma::log_to_linear_map.at(c.id)(cv, data_range::full);
        EXPECT_EQ(dec.x, decode(c.id, 0.2f, 1)) << c.name;
        EXPECT_EQ(dec.y, decode(c.id, 0.5f, 1)) << c.name;
        EXPECT_EQ(dec.z, decode(c.id, 0.7f, 1)) << c.name;
        const vec3 lin(0.02f, 0.18f, 0.9f);
        const vec3 enc = gamma::linear_to_log_map.at(c.id)(lin, data_range::limited);
        EXPECT_EQ(enc.x, encode(c.id, 0.02f, 0)) << c.name;
        EXPECT_EQ(enc.y, encode(c.id, 0.18f, 0)) << c.name;
        EXPECT_EQ(enc.z, encode(c.id, 0.9f, 0)) << c.name;
    }
}

// ---- Range families ----

TEST(CurveRanges, OtherRangeValuesConvertNothing) {
    // Only limited and full may trigger a conversion. Any other range value must give bit for bit
    // what the curve's own range gives, which raw_range supplies; for the PQ curves, marked none,
    // that choice makes no difference.
    for (const curve_case& c : kCurves) {
        const int raw = raw_range(c.fam);
        for (int odd : {2, 3, -1, 255}) {
            for (float v : code_grid()) {
                const float a = decode(c.id, v, odd), b = decode(c.id, v, raw);
                // NaN never compares equal to itself, so two NaN results have to be accepted
                // explicitly. The D-Log M encoder needs this at the upper end of the linear grid.
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.name << " v=" << v << " range " << odd;
            }
            for (float l : linear_grid()) {
                const float a = encode(c.id, l, odd), b = encode(c.id, l, raw);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.name << " L=" << l << " range " << odd;
            }
        }
    }
}

TEST(CurveRanges, LegalFamilyConvertsFullRangeCodes) {
    for (const curve_case& c : kCurves) {
        // Log3G10 is left out because Log3G10ConvertsInSinglePrecision checks its conversion
        // separately, with float constants and exact equality.
        if (c.fam != family::legal || c.id == gamma::ipp2) continue;
        for (float v : code_grid()) {
            // A full-range code v is the legal-range code v * SC + LO.
            const float legal = static_cast<float>(v * kSc + kLo);
            // Converts the code by hand and decodes it in the curve's own range. For v = 0.5 the
            // legal code is 0.5 * 0.856305 + 0.062561 = 0.490714, so decoding 0.5 as full must
            // match decoding 0.490714 as limited.
            const float expect = decode(c.id, legal, data_range::limited);
            EXPECT_NEAR(decode(c.id, v, data_range::full), expect, 2e-6 * std::max(1.0f, std::fabs(expect)) + 1e-7)
                << c.name << " v=" << v;
        }
        for (float l : linear_grid()) {
            const double legal = encode(c.id, l, data_range::limited);
            if (std::isnan(legal)) {  // the D-Log M encoder fit has no value above L of about 1.31
                EXPECT_TRUE(std::isnan(encode(c.id, l, data_range::full))) << c.name << " L=" << l;
                continue;
            }
            // Encoding runs the conversion in the other direction and after the curve: the legal
            // code is computed first, then stretched to full range. The result may fall below 0 or
            // above 1, and this expectation does not clamp it.
            const double expect = (legal - kLo) / kSc;
            EXPECT_NEAR(encode(c.id, l, data_range::full), expect, 3e-7 * std::max(1.0, std::fabs(expect)))
                << c.name << " L=" << l;
        }
    }
}

TEST(CurveRanges, FullFamilyConvertsLegalRangeCodes) {
    for (const curve_case& c : kCurves) {
        if (c.fam != family::full) continue;
        for (float v : code_grid()) {
            const float full = static_cast<float>((v - kLo) / kSc);
            const float expect = decode(c.id, full, data_range::full);
            EXPECT_NEAR(decode(c.id, v, data_range::limited), expect, 2e-6 * std::max(1.0f, std::fabs(expect)) + 1e-7)
                << c.name << " v=" << v;
        }
        for (float l : linear_grid()) {
            const double expect = encode(c.id, l, data_range::full) * kSc + kLo;
            EXPECT_NEAR(encode(c.id, l, data_range::limited), expect, 3e-7 * std::max(1.0, std::fabs(expect)))
                << c.name << " L=" << l;
        }
    }
}

// Uses exact equality across limited, full and a value that is neither, so a range step added to
// either PQ curve fails even if its effect is tiny.
TEST(CurveRanges, PqIgnoresTheRange) {
    for (gamma::type id : {gamma::st_2084, gamma::st_2084_2408}) {
        for (float v : code_grid()) {
            EXPECT_EQ(decode(id, v, 0), decode(id, v, 1));
            EXPECT_EQ(decode(id, v, 0), decode(id, v, 2));
        }
        for (float l : linear_grid()) {
            EXPECT_EQ(encode(id, l, 0), encode(id, l, 1));
            EXPECT_EQ(encode(id, l, 0), encode(id, l, 2));
        }
    }
}

TEST(CurveRanges, Log3G10ConvertsInSinglePrecision) {
    for (float v : code_grid()) {
        // The same scale and offset as kSc and kLo, but rounded to float and applied in float. The
        // comparison is exact, so evaluating the step in double, or rewriting it in another
        // algebraic form, can change the last bit and fail.
        const float legal = v * 0.856305f + 0.062561095f;
        EXPECT_EQ(decode(gamma::ipp2, v, data_range::full), decode(gamma::ipp2, legal, data_range::limited));
    }
    for (float l : linear_grid()) {
        const float legal = encode(gamma::ipp2, l, data_range::limited);
        EXPECT_EQ(encode(gamma::ipp2, l, data_range::full), (legal - 0.062561095f) / 0.856305f);
    }
}

// ---- Round trips ----

std::vector<float> dense_linear_grid() {
    // The same span as linear_grid, 0.0005 to 4, with 2001 samples about 0.45 % apart, fine enough
    // to put samples close to the segment breaks of the curves.
    std::vector<float> v;
    const int n = 2000;
    for (int i = 0; i <= n; ++i) v.push_back(static_cast<float>(0.0005 * std::pow(8000.0, i / double(n))));
    return v;
}

std::vector<float> dense_code_grid() {
    // 801 codes from 0.1 to 0.9 in steps of 0.001, roughly one 10-bit code apart.
    std::vector<float> v;
    for (int i = 0; i <= 800; ++i) v.push_back(static_cast<float>(0.1 + i / 1000.0));
    return v;
}

TEST(CurveRoundTrips, EncodeThenDecodeReturnsLinear) {
    const std::vector<float> grid = dense_linear_grid();
    for (const curve_case& c : kCurves) {
        // The filmic log v3 and D-Log M entries have encoders and decoders that are not each
        // other's inverse, so a round trip proves nothing for them.
        if (!c.inverse_pair) continue;
        // Float rounding of the code value, magnified by the curve's log slope.
        // LogC4 rounds its exponent to float by definition, which near black is
        // magnified by the subtraction of 64.
        const double relative = c.id == gamma::logc4 ? 3e-5 : 8e-6;
        for (int range : {0, 1, 2}) {
            for (float l : grid) {
                // F-Log's published segments do not meet: linear values from
                // about 0.000878 to its break at 0.00089 encode to codes above
                // the decoder's break 0.100537775 and come back on the log segment.
                if (c.id == gamma::flog && l > 0.000877f && l < 0.00089f) continue;
                // Both calls must get the same range, so that the conversion after encoding is
                // undone before decoding. The tolerance grows with l: at l = 4 it is about 3.2e-5
                // for the ordinary curves, while near black the 1e-8 term dominates.
                const float back = decode(c.id, encode(c.id, l, range), range);
                EXPECT_NEAR(back, l, relative * l + 1e-8) << c.name << " range " << range << " L=" << l;
            }
        }
    }
}

TEST(CurveRoundTrips, SmallNegativesAndZeroComeBackThroughBothDirections) {
    // Cameras record a little below black: both directions must hold there.
    // ACEScc and PQ map every negative value to one code by definition.
    for (const curve_case& c : kCurves) {
        if (!c.inverse_pair || c.id == gamma::acescc || c.id == gamma::st_2084 || c.id == gamma::st_2084_2408)
            continue;
        // Uses the range in which the formula applies unchanged, so the tight tolerance measures
        // the curve near black without the rounding of a range step.
        const int range = raw_range(c.fam);
        for (float l : {-0.006f, -0.003f, -0.001f, -0.0001f, 0.0f, 0.0001f}) {
            const float code = encode(c.id, l, range);
            EXPECT_NEAR(decode(c.id, code, range), l, 2e-6) << c.name << " L=" << l;
        }
        // Codes on both sides of the code of 0.
        const float zero = encode(c.id, 0.0f, range);
        // Starting from the code of zero puts samples on both sides of black for every curve
        // tested, wherever its black code lies. An offset of 0.01 is about ten 10-bit codes.
        for (float dv : {-0.01f, -0.002f, 0.0f, 0.002f, 0.01f}) {
            const float v = zero + dv;
            EXPECT_NEAR(encode(c.id, decode(c.id, v, range), range), v, 2e-6) << c.name << " v=" << v;
        }
        // Encoding is monotonic through zero.
        EXPECT_LT(encode(c.id, -0.001f, range), zero) << c.name;
        EXPECT_GT(encode(c.id, 0.001f, range), zero) << c.name;
    }
}

TEST(CurveValues, CanonLog2TakesItsMirroredSegmentForEveryNegativeValue) {
    // Canon Log 2 white paper: below 0 the curve mirrors its log segment.
    const auto published = [](double l) {
        // Traced for l = -0.006: x is -0.0066667, the log argument is 0.58066 + 1 = 1.58066, its
        // log10 is 0.19884, and the code is 0.035388 - 0.281863 * 0.19884 = -0.02066 in full
        // range. Converted to legal range that is -0.02066 * 0.856305 + 0.062561 = 0.04487, the
        // value expected below.
        const double x = l / 0.9;
        return x < 0 ? -(0.281863093 * std::log10(-x * 87.09937546 + 1.0)) + 0.035388128
                     : 0.281863093 * std::log10(x * 87.09937546 + 1.0) + 0.035388128;
    };
    for (float l : {-0.02f, -0.006f, -0.001f, -1e-5f, 0.0f, 1e-5f, 0.001f}) {
        EXPECT_NEAR(encode(gamma::clog2, l, data_range::full), published(l), 1e-7) << l;
    }
    // As a legal-range code value, and back.
    EXPECT_NEAR(encode(gamma::clog2, -0.006f, data_range::limited), 0.04487, 1e-5);
    EXPECT_NEAR(decode(gamma::clog2, encode(gamma::clog2, -0.006f, data_range::limited), data_range::limited), -0.006,
                1e-7);
}

TEST(CurveRoundTrips, FLogSegmentsMissEachOtherByPublishedDesign) {
    // Linear segment at its break: 8.735631 * 0.00089 + 0.092864 = 0.100639,
    // above the decoder's break of 0.100537775 (the log segment's value there).
    const float code = encode(gamma::flog, 0.000889f, data_range::limited);
    // The linear segment gives 8.735631 * 0.000889 + 0.092864 = 0.10063, past the decoder's break,
    // so the decoder answers from its log segment.
    EXPECT_GT(code, 0.100537775f);
    EXPECT_NEAR(decode(gamma::flog, code, data_range::limited), 0.000889, 2e-5);
    // The lower bound asserts that the mismatch is really there. If it ever fails, the window that
    // EncodeThenDecodeReturnsLinear skips for F-Log is no longer justified.
    EXPECT_GT(std::fabs(decode(gamma::flog, code, data_range::limited) - 0.000889f), 5e-6);
}

// F-Log needs no exception in this direction. Codes up to the decoder's break come back as linear
// values below 0.00089 and are encoded on the linear segment again, for example 0.1 gives about
// 0.000817; codes above it decode to values past 0.00089 and stay on the log segment.
TEST(CurveRoundTrips, DecodeThenEncodeReturnsCode) {
    const std::vector<float> grid = dense_code_grid();
    for (const curve_case& c : kCurves) {
        if (!c.inverse_pair) continue;
        for (int range : {0, 1, 2}) {
            for (float v : grid) {
                const float back = encode(c.id, decode(c.id, v, range), range);
                EXPECT_NEAR(back, v, 1e-5) << c.name << " range " << range << " v=" << v;
            }
        }
    }
}

// ---- Values of the definitions ----

struct value_case {
    // Must be a name from kCurves, as curve_named throws for anything else.
    const char* curve;
    // Selects the direction, and with it the meaning of the numbers: true takes a linear input and
    // expects a code, false takes a code and expects a linear value.
    bool encode;
    // 0 is limited and 1 is full, independent of the family of the curve, so S-Log2 rows can use
    // published legal-range codes although its formula is written for full range.
    int range;
    double input;
    double expected;
    // Absolute, not relative. A value of 0.0 demands exact equality, used for results that are
    // clamped or floored; 0.5 / 1023 allows half a 10-bit code because the published codes are
    // rounded to integers.
    double tolerance;
    const char* source;
};

// The ACEScc rows show that saturation is judged after the range step. Full-range 1.642 becomes
// 1.642 * 0.856305 + 0.062561 = 1.46861, above the saturation code 1.467996, and must give exactly
// 65504; full-range 1.6 becomes 1.43265 and must still follow the exponential.
const value_case kValues[] = {
    // Range step of a legal-family decoder.
    {"slog3", false, 1, 0.0, (64.0 - 95.0) * 0.01125 / 76.2102946929, 1e-7, "S-Log3 at code 64"},
    {"slog3", false, 0, 0.0, -95.0 * 0.01125 / 76.2102946929, 1e-7, "S-Log3 at code 0"},
    // Published 10-bit code values (legal range) of 0 %, 18 % and 90 % reflectance.
    {"slog2", true, 0, 0.0, 90.0 / 1023, 0.5 / 1023, "Sony S-Log2 technical summary"},
    {"slog2", true, 0, 0.18, 347.0 / 1023, 0.5 / 1023, "Sony S-Log2 technical summary"},
    {"slog2", true, 0, 0.90, 582.0 / 1023, 0.5 / 1023, "Sony S-Log2 technical summary"},
    {"slog3", true, 0, 0.0, 95.0 / 1023, 0.5 / 1023, "Sony S-Log3 technical summary"},
    {"slog3", true, 0, 0.18, 420.0 / 1023, 0.5 / 1023, "Sony S-Log3 technical summary"},
    {"slog3", true, 0, 0.90, 598.0 / 1023, 0.5 / 1023, "Sony S-Log3 technical summary"},
    {"vlog", true, 0, 0.0, 128.0 / 1023, 0.5 / 1023, "Panasonic V-Log/V-Gamut reference"},
    {"vlog", true, 0, 0.18, 433.0 / 1023, 0.5 / 1023, "Panasonic V-Log/V-Gamut reference"},
    {"vlog", true, 0, 0.90, 602.0 / 1023, 0.5 / 1023, "Panasonic V-Log/V-Gamut reference"},
    {"flog", true, 0, 0.18, 470.0 / 1023, 0.5 / 1023, "Fujifilm F-Log data sheet"},
    {"logc3", true, 0, 0.18, 0.391007, 1e-6, "ARRI LogC3, EI 800"},
    {"logc4", true, 0, 0.18, 0.278396, 1e-6, "ARRI LogC4 white paper"},
    {"log3g10", true, 0, 0.18, 1.0 / 3.0, 1e-6, "RED Log3G10: mid grey at 1/3"},
    {"acescct", true, 0, 0.18, 0.4135884, 1e-6, "ACEScct (S-2016-001)"},
    {"acescc", true, 0, 0.18, 0.4135884, 1e-6, "ACEScc (S-2014-003)"},
    {"davinci_intermediate", true, 1, 0.18, 0.336043, 1e-6, "DaVinci Intermediate white paper"},
    {"cineon", true, 0, 0.0, 95.0 / 1023, 1e-6, "Cineon black at code 95"},
    {"cineon", true, 0, 1.0, 685.0 / 1023, 1e-6, "Cineon white at code 685"},
    {"srgb", true, 0, 0.5, 0.735357, 1e-6, "IEC 61966-2-1"},
    {"srgb", false, 0, 0.04045, 0.04045 / 12.92, 1e-9, "IEC 61966-2-1"},
    {"rec709", true, 0, 0.18, 0.409007, 1e-6, "ITU-R BT.709"},
    {"rec709", true, 0, 0.018, 0.081, 1e-7, "ITU-R BT.709"},
    {"hlg", true, 0, 1.0, 0.5, 1e-7, "ITU-R BT.2100 HLG: reference white of the 0..12 scale"},
    {"hlg", true, 0, 12.0, 1.0, 1e-6, "ITU-R BT.2100 HLG"},
    {"hlg_2408", true, 0, 0.18, 0.38, 1e-6, "ITU-R BT.2408: grey at HLG 38 %"},
    {"pq_2408", true, 0, 0.18, 0.38, 2e-3, "ITU-R BT.2408: grey at PQ 38 %"},
    {"pq", false, 0, 1.0, 100.0, 0.05, "PQ peak"},
    {"pq", false, 0, 1.2, 631.0, 2.0, "PQ extrapolates above 1"},
    {"protune", true, 0, 1.0, 1.0, 1e-7, "Protune"},
    // ACEScc saturates at half-float max, after the range step.
    {"acescc", false, 0, 1.4679963120447153, 65504.0, 0.05, "ACEScc"},
    {"acescc", false, 0, 1.468, 65504.0, 0.0, "ACEScc"},
    {"acescc", false, 0, 1.6, 65504.0, 0.0, "ACEScc"},
    {"acescc", false, 1, 1.642, 65504.0, 0.0, "ACEScc, full range"},
    {"acescc", false, 1, 1.6, std::exp2(17.52 * (1.6f * kSc + kLo) - 9.72), 0.05, "ACEScc, full range below saturation"},
    // N-Log below its domain.
    {"nlog", true, 0, -0.5, 0.0, 0.0, "N-Log NaN guard"},
    {"nlog", true, 1, -0.5, -kLo / kSc, 1e-7, "N-Log NaN guard, full range"},
    // Canon Log clamps its input.
    {"clog", true, 1, 0.9 * 8.00903 + 1.0, 0.529136 * std::log10(10.1596 * 8.00903 + 1.0) + 0.0730597, 1e-6,
     "Canon Log clamp"},
    {"clog", false, 1, 2.0, 0.9 * (std::pow(10.0, (1.08676 - 0.0730597) / 0.529136) - 1.0) / 10.1596, 1e-5,
     "Canon Log clamp"},
    // The two separate D-Log M fits.
    {"dlogm", false, 0, 0.19999, (0.19999 - 0.043117) / 0.477067, 1e-6, "D-Log M, linear segment"},
    {"dlogm", false, 0, 0.2000001, 0.3653, 1e-4, "D-Log M, log segment"},
    {"dlogm", true, 0, 1.0, 1.0 / std::pow(5.168868 - 4.445415, 1.8013603873645379), 1e-6, "D-Log M encoder fit"},
    {"dlogm", true, 0, 0.18, 0.18 * std::pow(5.168868 - 4.445415 * std::pow(0.18, 0.555136), -1.8013603873645379), 1e-6,
     "D-Log M encoder fit"},
    // Filmic log v3.
    {"filmic_log_v3", false, 0, 0.5, std::pow(std::exp2(-4.0), 0.5 * 1.1612159730893894 + 0.5 * 0.6090138106343165),
     1e-8, "filmic log v3 decoder"},
    {"filmic_log_v3", false, 0, 1.0, 1.0, 1e-7, "filmic log v3 decoder"},
    {"filmic_log_v3", true, 0, -1.0, 0.0, 0.0, "filmic log v3 encoder floor"},
    {"filmic_log_v3", true, 0, 0.0, 0.0, 0.0, "filmic log v3 encoder at 0"},
};

TEST(CurveValues, MatchPublishedAndDefinedValues) {
    for (const value_case& c : kValues) {
        const curve_case& curve = curve_named(c.curve);
        const float in = static_cast<float>(c.input);
        const float out = c.encode ? encode(curve.id, in, c.range) : decode(curve.id, in, c.range);
        EXPECT_NEAR(out, c.expected, c.tolerance)
            << c.curve << (c.encode ? " encode " : " decode ") << c.input << " range " << c.range << " (" << c.source << ")";
    }
}

TEST(CurveValues, ClogEncoderSaturatesAboveItsClamp) {
    // The clamp lies at 0.9 * 8.00903 = 7.208127, and the smallest sample below, 7.3, is already
    // past it. Equality is exact since all of these inputs should be reduced to the same clamped
    // value before the logarithm.
    const float top = encode(gamma::clog, 0.9f * 8.00903f, data_range::full);
    for (float l : {7.3f, 10.0f, 100.0f, 1e6f}) EXPECT_EQ(encode(gamma::clog, l, data_range::full), top) << l;
}

TEST(CurveValues, BlackmagicFilmConstantsJoinTheirSegments) {
    // Each film curve's constants: the linear segment reaches the threshold T at
    // L = 0.005 and the log segment passes through the same point, so a typo in
    // any one constant shows up here.
    struct film {
        gamma::type id;
        double t;
    };
    const film films[] = {{gamma::bmpcc4k_filmv4_iso_400, 0.143510262521653},
                          {gamma::bmpcc4k_filmv4_iso_800, 0.145484191694285},
                          {gamma::bm_ursa_mp_filmv4_iso_800, 0.144978841437307},
                          {gamma::bmcc4k_filmv4_iso_400, 0.107678128890664},
                          {gamma::bmpcc6k_filmv4_iso_400, 0.1452281233459},
                          {gamma::bmcc_filmv1_iso_800, 0.114140463508968}};
    for (const film& f : films) {
        EXPECT_NEAR(encode(f.id, 0.005f, 0), f.t, 1e-6) << f.id;
        // The inputs here and in the last check are nudged just past the break, so the log segment
        // is evaluated as close as possible to the point where the linear one ends. The doubled
        // tolerance leaves room for the nudge itself.
        EXPECT_NEAR(encode(f.id, 0.0050001f, 0), f.t, 2e-6) << f.id;
        EXPECT_NEAR(decode(f.id, static_cast<float>(f.t), 0), 0.005, 1e-6) << f.id;
        EXPECT_NEAR(decode(f.id, static_cast<float>(f.t) + 1e-7f, 0), 0.005, 2e-6) << f.id;
        // Grey sits in the usual place of a film log curve.
        const float grey = encode(f.id, 0.18f, 0);
        // A loose bound that catches constants which still meet at the threshold but give the log
        // segment a wrong slope.
        EXPECT_GT(grey, 0.35f) << f.id;
        EXPECT_LT(grey, 0.45f) << f.id;
    }
}

// ---- Second oracle: the colour-science Python package, when installed ----

struct oracle_sample {
    bool encode;
    double input;
    double output;
};

// Returns the samples grouped by curve name, or an empty map when the interpreter is absent, the
// pipe cannot be opened or the script exits with an error. The caller treats an empty map as a
// reason to skip, so none of these cases fails the suite.
std::map<std::string, std::vector<oracle_sample>> run_python_oracle() {
    const std::filesystem::path python = std::filesystem::path(VELMORA_BINARY_DIR) / "pyoracle" / "bin" / "python";
    const std::filesystem::path script =
        std::filesystem::path(VELMORA_SOURCE_DIR) / "colorscience" / "tests" / "curve_oracle.py";
    std::map<std::string, std::vector<oracle_sample>> out;
    if (!std::filesystem::exists(python)) return out;
    // Both paths are quoted because the shell would otherwise split them at spaces. Standard error
    // is dropped to keep warnings out of the test output; only standard output is parsed.
    const std::string command = "\"" + python.string() + "\" \"" + script.string() + "\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // Closing the pipe also waits for the process and yields its exit status, so it must follow
    // the read loop. A nonzero status discards the text, which keeps a partial set of samples from
    // being compared.
    if (pclose(pipe) != 0) return {};
    // One sample a line; the package answers "nan" where its curve has no value.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // The numbers are read as strings and converted with strtod, which accepts "nan";
        // extracting straight into a double is not guaranteed to.
        std::string name, direction, in, value;
        // Lines with fewer than four fields, blank ones included, are ignored.
        if (!(fields >> name >> direction >> in >> value)) continue;
        out[name].push_back({direction == "encode", std::strtod(in.c_str(), nullptr), std::strtod(value.c_str(), nullptr)});
    }
    return out;
}

// The code bounds filter decode samples and the linear bounds filter encode samples. They are
// inclusive, and the defaults apply to cases that leave them out, so inputs below -1 are skipped
// even there.
struct oracle_case {
    const char* curve;
    int range;  // our range argument equivalent to the package's default code values
    double relative;
    double absolute;
    // Where both definitions agree: code value and linear ranges compared.
    double min_code = -1.0;
    double min_linear = -1.0;
    double max_linear = 1e9;
    double max_code = 1e9;
};

TEST(CurveOracle, MatchesColourSciencePackage) {
    const auto samples = run_python_oracle();
    if (samples.empty()) GTEST_SKIP() << "colour-science Python oracle not installed";

    // Bounds on codes are given in the range of the case. Canon Log runs with range 0, so its
    // full-range limits are converted: 0.0730597 becomes 0.12512 and 1.08676 becomes 0.99316.
    const oracle_case cases[] = {
        {"slog2", 0, 2e-6, 1e-7},  {"slog3", 0, 2e-6, 1e-7},  {"log3g10", 0, 5e-6, 2e-7},
        {"logc3", 0, 5e-5, 2e-6},  // the package derives the EI 800 constants, to 6 digits here
        {"vlog", 0, 2e-6, 1e-7},   {"flog", 0, 2e-6, 1e-7},   {"flog2", 0, 2e-6, 1e-7},
        {"dlog", 0, 2e-6, 1e-7},
        // Below N-Log's black (-0.0075) our encoder gives code 0 where the
        // package takes the real cube root of a negative number.
        {"nlog", 0, 2e-6, 1e-7, -1.0, -0.0075},
        // The package mirrors Canon Log below its black point and clamps
        // neither end; ours holds the curve between code -0.0684932 and
        // 1.08676 (full range), linear -0.0407 and 7.208.
        {"clog", 0, 2e-6, 1e-7, 0.0730597 * kSc + kLo, 0.0, 0.9 * 8.00903, 1.08676 * kSc + kLo},
        {"clog2", 0, 2e-6, 1e-7},  {"clog3", 0, 2e-6, 1e-7},  {"protune", 0, 2e-6, 1e-7},
        {"apple_log", 0, 2e-6, 1e-7}, {"logc4", 0, 2e-6, 1e-7}, {"cineon", 0, 2e-6, 1e-7},
        {"acescct", 0, 2e-6, 1e-7}, {"acescc", 0, 2e-6, 1e-7}, {"bmd_film_gen5", 1, 2e-6, 1e-7},
        {"davinci_intermediate", 1, 2e-6, 1e-7}, {"srgb", 0, 2e-6, 1e-7}, {"rec709", 0, 2e-6, 1e-7},
        {"hlg", 0, 2e-6, 1e-7},    {"pq", 0, 2e-5, 1e-7},
    };
    for (const oracle_case& c : cases) {
        const auto it = samples.find(c.curve);
        // ASSERT leaves the test at once, which is needed because the iterator is dereferenced
        // below. A curve listed here but missing from the script's output is therefore a failure,
        // not a skip.
        ASSERT_NE(it, samples.end()) << c.curve;
        const curve_case& curve = curve_named(c.curve);
        for (const oracle_sample& s : it->second) {
            if (s.encode ? (s.input < c.min_linear || s.input > c.max_linear)
                         : (s.input < c.min_code || s.input > c.max_code))
                continue;
            // Narrowed to float before the call, as the curves take float components; the result
            // is widened again so that the comparison with the package's value is made in double.
            const float in = static_cast<float>(s.input);
            const double ours = s.encode ? encode(curve.id, in, c.range) : decode(curve.id, in, c.range);
            if (std::isnan(s.output)) {
                // Outside the curve's domain (the log of a negative number) in both.
                EXPECT_TRUE(std::isnan(ours)) << c.curve << (s.encode ? " encode " : " decode ") << s.input;
                // A NaN expectation must not reach EXPECT_NEAR, which fails for NaN even when both
                // sides are NaN.
                continue;
            }
            EXPECT_NEAR(ours, s.output, c.relative * std::fabs(s.output) + c.absolute)
                << c.curve << (s.encode ? " encode " : " decode ") << s.input;
        }
    }
}

}  // namespace
