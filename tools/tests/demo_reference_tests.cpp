#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include <map>

#include "pipeline/camerapack/loader.h"
#include "pipeline/profile.h"
#include "tools/demo_reference.h"
#include "tools/demo_set.h"

namespace {

using namespace testdata::demo;

// Code values of scene-linear 0.18 published by each curve's maker: S-Log3
// 420/1023 (Sony), LogC3 EI 800 0.391007 (ARRI), V-Log 0.423311 (Panasonic),
// Log3G10 1/3 (RED, legal range), BT.709 0.4090077.
TEST(DemoReference, MidGreyEncodesToThePublishedCodeValues) {
    EXPECT_NEAR(encode(camera::sony_slog3, 0.18), 420.0 / 1023.0, 1e-9);
    EXPECT_NEAR(encode(camera::arri_logc3, 0.18), 0.391007, 1e-6);
    EXPECT_NEAR(encode(camera::panasonic_vlog, 0.18), 0.423311, 1e-6);
    // The RED profile's code values are full range: legal 1/3 mapped to full.
    EXPECT_NEAR(encode(camera::red_log3g10, 0.18), (1.0 / 3.0 - 64.0 / 1023.0) / (876.0 / 1023.0), 1e-6);
    EXPECT_NEAR(encode(camera::rec709_display, 0.18), 0.4090077, 1e-6);
    // S-Log3 90 % white is code 598 of 1023.
    EXPECT_NEAR(encode(camera::sony_slog3, 0.9) * 1023.0, 598.0, 0.5);
}

TEST(DemoReference, CurvesInvertEachOther) {
    for (const auto& d : cameras()) {
        for (double cv = 0.0; cv <= 1.0; cv += 1.0 / 64) EXPECT_NEAR(encode(d.id, decode(d.id, cv)), cv, 1e-12);
        for (double l : {-0.005, 0.0, 0.001, 0.18, 1.0, 12.0}) EXPECT_NEAR(decode(d.id, encode(d.id, l)), l, 1e-10 * (1 + l));
    }
    for (double l : {-20.0, -0.05, -0.01, 0.0, 0.0078125, 0.18, 16.0, 100.0})
        EXPECT_NEAR(intermediate_decode(intermediate_encode(l)), l, 1e-12 * (1 + std::abs(l)));
}

// The intermediate's domain, code values 0..1, is linear -27..110.
TEST(DemoReference, IntermediateDomainHoldsEveryCamerasColours) {
    EXPECT_NEAR(intermediate_encode(intermediate_linear_min), 0.0, 1e-15);
    EXPECT_NEAR(intermediate_encode(intermediate_linear_max), 1.0, 1e-15);
    EXPECT_NEAR(intermediate_decode(0.0), -27.0, 1e-12);
    EXPECT_NEAR(intermediate_decode(1.0), 110.0, 1e-12);
    // Every corner of every camera's code cube lands inside it.
    for (const auto& d : cameras()) {
        const double low = lowest_code_value(d.id);
        for (int k = 0; k < 8; ++k) {
            const rgb corner{(k & 1) ? 1.0 : low, (k & 2) ? 1.0 : low, (k & 4) ? 1.0 : low};
            const rgb v = to_intermediate(d.id, corner);
            for (double c : {v.r, v.g, v.b}) {
                EXPECT_GE(c, 0.0) << d.pack << " corner " << k;
                EXPECT_LE(c, 1.0) << d.pack << " corner " << k;
            }
        }
    }
}

// The encoding is odd about black and spends the same code on every stop
// well above black and well below it; through black it is linear.
TEST(DemoReference, IntermediateEncodingIsAnOddLog) {
    const double black = intermediate_encode(0.0);
    for (double l : {0.001, 0.05, 0.7, 9.0, 25.0})
        EXPECT_NEAR(intermediate_encode(-l) - black, black - intermediate_encode(l), 1e-12) << l;
    const double stop = intermediate_encode(2.0) - intermediate_encode(1.0);
    for (double l : {0.5, 4.0, 32.0}) EXPECT_NEAR(intermediate_encode(2 * l) - intermediate_encode(l), stop, 2e-5) << l;
    EXPECT_NEAR(intermediate_encode(-32.0 / 2) - intermediate_encode(-32.0 / 4), -stop, 2e-5);
    const double slope = intermediate_encode(1e-4) - black;
    EXPECT_NEAR(intermediate_encode(2e-4) - black, 2 * slope, 1e-3 * slope);
}

// The intermediate's primaries lie amid S-Gamut3.Cine's, ARRI Wide Gamut 3's
// and V-Gamut's: its matrices to those gamuts mix less than REDWideGamutRGB's
// do, and it keeps white.
TEST(DemoReference, IntermediateMixesLittleWithTheAlikeGamuts) {
    const matrix3 mid = intermediate_rgb_to_xyz();
    EXPECT_NEAR(white_of(mid).g, 1.0, 1e-12);
    for (const std::int32_t gamut : {3, 4, 6}) {
        const matrix3 to = inverse(rgb_to_xyz(gamut));
        const matrix3 from_mid = multiply(to, mid), from_red = multiply(to, rgb_to_xyz(5));
        double mid_off = 0, red_off = 0;
        for (int i : {1, 2, 3, 5, 6, 7}) {
            mid_off = std::max(mid_off, std::abs(from_mid[i]));
            red_off = std::max(red_off, std::abs(from_red[i]));
        }
        EXPECT_LT(mid_off, 0.15) << gamut;
        EXPECT_LT(mid_off, 0.6 * red_off) << gamut;
    }
}

// RED records Log3G10 from its value 0 (legal code 0); a full-range pack's
// tables start there, below full-range code 0, so nothing is extrapolated.
TEST(DemoReference, CurveTablesCoverTheWholeCodeRangeACameraRecords) {
    EXPECT_EQ(lowest_code_value(camera::sony_slog3), 0.0);
    EXPECT_NEAR(lowest_code_value(camera::red_log3g10), -64.0 / 876.0, 1e-15);
    EXPECT_NEAR(decode(camera::red_log3g10, lowest_code_value(camera::red_log3g10)), -0.01, 1e-12);
}

void expect_matrix_near(const matrix3& m, const matrix3& expected, double tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected[i], tolerance) << "element " << i;
}

// Published normalised primary matrices (white D65 0.3127, 0.3290, or ACES).
// The constant tables' D65 (0.31271, 0.32902) moves the camera matrices by
// less than 2e-4.
TEST(DemoReference, GamutMatricesMatchPublishedOnes) {
    expect_matrix_near(rgb_to_xyz(12),
                       {0.412386447, 0.35759151, 0.180450529, 0.212636769, 0.71518302, 0.0721802041, 0.0193306152,
                        0.119197123, 0.950372696},
                       2e-7);
    expect_matrix_near(rgb_to_xyz(14),
                       {0.6624541811, 0.1340042065, 0.1561876870, 0.2722287168, 0.6740817658, 0.0536895174,
                        -0.0055746495, 0.0040607335, 1.0103391003},
                       1e-6);
    expect_matrix_near(rgb_to_xyz(3),
                       {0.5990839208, 0.2489255161, 0.1024464902, 0.2150758201, 0.8850685017, -0.1001443219,
                        -0.0320658495, -0.0276583907, 1.1487819910},
                       2e-4);
    expect_matrix_near(rgb_to_xyz(6),
                       {0.638008, 0.214704, 0.097744, 0.291954, 0.823841, -0.115795, 0.002798, -0.067034, 1.153294},
                       2e-4);
    // Every matrix maps RGB white to its white point with Y = 1.
    for (std::int32_t g : {3, 4, 5, 6, 12, 14}) EXPECT_NEAR(white_of(rgb_to_xyz(g)).g, 1.0, 1e-12) << g;
}

TEST(DemoReference, BradfordMovesOneWhiteOntoTheOther) {
    const rgb d65 = white_of(rgb_to_xyz(12));
    const rgb aces = white_of(rgb_to_xyz(14));
    const rgb moved = apply_matrix(bradford(d65, aces), d65);
    EXPECT_NEAR(moved.r, aces.r, 1e-12);
    EXPECT_NEAR(moved.g, aces.g, 1e-12);
    EXPECT_NEAR(moved.b, aces.b, 1e-12);
    const matrix3 round = multiply(bradford(aces, d65), bradford(d65, aces));
    expect_matrix_near(round, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-12);
}

// Code values 0..1 that the camera's curve produces. BT.709's published
// constants leave its two pieces apart at linear 0.018 (code 0.081 below,
// 0.081243 above): no linear value encodes to the codes between, and a round
// trip moves them to the end of the linear piece.
std::vector<rgb> sample_code_values(camera c, unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto produced = [c](double v) {
        return c != camera::rec709_display || v < 0.081 || v >= encode(camera::rec709_display, 0.018);
    };
    std::vector<rgb> out;
    while (static_cast<int>(out.size()) < count) {
        const rgb v{unit(rng), unit(rng), unit(rng)};
        if (produced(v.r) && produced(v.g) && produced(v.b)) out.push_back(v);
    }
    return out;
}

TEST(DemoReference, ConversionIsIdentityForOneCameraAndInvertsBetweenTwo) {
    for (const auto& a : cameras()) {
        for (const auto& b : cameras()) {
            for (const rgb& x : sample_code_values(a.id, 3, 50)) {
                const rgb there = convert(a.id, b.id, x);
                const rgb back = convert(b.id, a.id, there);
                EXPECT_NEAR(back.r, x.r, 1e-9);
                EXPECT_NEAR(back.g, x.g, 1e-9);
                EXPECT_NEAR(back.b, x.b, 1e-9);
                if (a.id == b.id) {
                    EXPECT_NEAR(there.g, x.g, 1e-12);
                }
            }
        }
    }
}

TEST(DemoReference, IntermediateRoundTripAndNeutralsStayNeutral) {
    for (const auto& d : cameras()) {
        for (const rgb& x : sample_code_values(d.id, 4, 50)) {
            const rgb back = from_intermediate(d.id, to_intermediate(d.id, x));
            EXPECT_NEAR(back.r, x.r, 1e-9);
            EXPECT_NEAR(back.b, x.b, 1e-9);
        }
        // Camera mid grey is intermediate mid grey on all three channels.
        const double grey = encode(d.id, 0.18);
        const rgb mid = to_intermediate(d.id, {grey, grey, grey});
        EXPECT_NEAR(mid.r, intermediate_encode(0.18), 1e-9);
        EXPECT_NEAR(mid.g, intermediate_encode(0.18), 1e-9);
        EXPECT_NEAR(mid.b, intermediate_encode(0.18), 1e-9);
    }
}

// A colour outside the target camera's gamut leaves the reverse LUT's function
// at the target's lowest code value in the channels that would go below it;
// the channels inside are the direct conversion's.
TEST(DemoReference, ReverseLutFunctionStopsAtTheLowestCodeValue) {
    // REDWideGamutRGB's green primary, bright: far outside S-Gamut3.Cine in red.
    const rgb red_green{encode(camera::red_log3g10, 0.0), encode(camera::red_log3g10, 30.0),
                        encode(camera::red_log3g10, 0.0)};
    for (const camera target : {camera::sony_slog3, camera::arri_logc3, camera::panasonic_vlog}) {
        const rgb direct = convert(camera::red_log3g10, target, red_green);
        const rgb through = from_intermediate(target, to_intermediate(camera::red_log3g10, red_green));
        ASSERT_LT(direct.r, -1.0) << describe(target).pack;
        EXPECT_EQ(through.r, lowest_code_value(target));
        EXPECT_NEAR(through.g, direct.g, 1e-9);
    }
    // A full-range RED file stops at legal code 0, below full-range code 0.
    const rgb sony_red{encode(camera::sony_slog3, 30.0), encode(camera::sony_slog3, 0.0),
                       encode(camera::sony_slog3, 0.0)};
    const rgb direct = convert(camera::sony_slog3, camera::red_log3g10, sony_red);
    const rgb through = from_intermediate(camera::red_log3g10, to_intermediate(camera::sony_slog3, sony_red));
    EXPECT_NEAR(through.r, direct.r, 1e-9);
    EXPECT_GE(std::min({through.g, through.b}), lowest_code_value(camera::red_log3g10));
}

// The LUTs of a pack, applied as the GPU applies them (clamped, trilinear).
rgb sample_lut(const std::vector<float>& values, std::uint32_t n, const rgb& in) {
    auto axis = [n](double v, std::uint32_t& i0, double& f) {
        const double p = std::clamp(v, 0.0, 1.0) * (n - 1);
        i0 = std::min<std::uint32_t>(static_cast<std::uint32_t>(p), n - 2);
        f = p - i0;
    };
    std::uint32_t r0, g0, b0;
    double fr, fg, fb;
    axis(in.r, r0, fr);
    axis(in.g, g0, fg);
    axis(in.b, b0, fb);
    rgb out;
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t r = r0 + (k & 1), g = g0 + ((k >> 1) & 1), b = b0 + ((k >> 2) & 1);
        const double w = ((k & 1) ? fr : 1 - fr) * (((k >> 1) & 1) ? fg : 1 - fg) * (((k >> 2) & 1) ? fb : 1 - fb);
        const float* p = values.data() + 4 * (r + n * (g + n * b));
        out.r += w * p[0];
        out.g += w * p[1];
        out.b += w * p[2];
    }
    return out;
}

// Code values of colours around grey in the camera's own scene-linear space:
// each channel within +-60 % of a grey between 0.005 and 4.
std::vector<rgb> colours_around_grey(camera c, unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<rgb> out;
    while (static_cast<int>(out.size()) < count) {
        const double grey = 0.005 * std::pow(800.0, unit(rng));
        auto channel = [&] { return encode(c, grey * (1.0 + 0.6 * (2.0 * unit(rng) - 1.0))); };
        const rgb cv{channel(), channel(), channel()};
        if (std::min({cv.r, cv.g, cv.b}) >= 0.0 && std::max({cv.r, cv.g, cv.b}) <= 1.0) out.push_back(cv);
    }
    return out;
}

// A source-to-target match through the demo LUTs (source forward, then target
// reverse, each applied trilinear and clamped) lands within the stated
// tolerance of the direct conversion everywhere in the match domain.
TEST(DemoReference, MatchThroughPackLutsApproximatesDirectConversion) {
    // The LUTs as the demo packs carry them.
    const camerapack::loader loader;
    std::map<camera, camerapack::pack> packs;
    for (const auto& d : cameras())
        packs.emplace(d.id, loader.load(std::string(VELMORA_DEMO_ROOT) +
                                        "/Library/Application Support/Velmora/VLProfiles/" +
                                        VelmoraCore::make_pack_path(d.pack)));
    for (const auto& a : cameras()) {
        const std::vector<float>& forward = packs.at(a.id).forward_lut().data;
        for (const auto& b : cameras()) {
            const std::vector<float>& reverse = packs.at(b.id).reverse_lut().data;
            double worst = 0.0;
            int used = 0;
            for (const rgb& x : colours_around_grey(a.id, 5, 800)) {
                if (!in_match_domain(a.id, b.id, x)) continue;
                const rgb matched =
                    sample_lut(reverse, reverse_lut_size, sample_lut(forward, forward_lut_size, x));
                const rgb direct = convert(a.id, b.id, x);
                worst = std::max({worst, std::abs(matched.r - direct.r), std::abs(matched.g - direct.g),
                                  std::abs(matched.b - direct.b)});
                ++used;
            }
            EXPECT_GT(used, 100) << a.pack << " -> " << b.pack;
            EXPECT_LT(worst, match_tolerance(b.id)) << a.pack << " -> " << b.pack;
        }
    }
}

// Outside the domain the LUT path is not held to the tolerance: a saturated
// green is among the colours left out.
TEST(DemoReference, SaturatedColoursAreOutsideTheMatchDomain) {
    const double grey = encode(camera::sony_slog3, 0.18);
    EXPECT_TRUE(in_match_domain(camera::sony_slog3, camera::arri_logc3, {grey, grey, grey}));
    EXPECT_FALSE(in_match_domain(camera::sony_slog3, camera::arri_logc3,
                                 {encode(camera::sony_slog3, 0.02), encode(camera::sony_slog3, 2.0), grey}));
    EXPECT_FALSE(in_match_domain(camera::sony_slog3, camera::arri_logc3, {1.2, grey, grey}));
}

}  // namespace
