/*
 * Tests the HSL conversion, the hue rotation and the gain on single colours. Expected values come
 * from OpenCV, from small worked cases, from closed formulas, or from properties such as constant
 * luminance. The tests share two helpers and no state, so they can run in any order. Tolerances
 * are near float rounding, and some gain tests demand exact equality.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <vector>

#include "colorscience/color.h"

namespace {

using colorscience::hsl_to_rgb;
using VelmoraCore::Color;
using vec3 = math::vector3<float>;

constexpr double pi = std::numbers::pi;

// Uses EXPECT, so a mismatch is reported and the loop goes on; the text in what is the way to tell
// which colour of a loop failed.
void expect_rgb(const vec3& got, const vec3& want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// BT.709 weights applied to the values as they are, without linearising. They sum to 1, so a grey
// of value v has luminance v.
double luminance(const vec3& c) { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; }

// ---- hsl_to_rgb ----

TEST(HslToRgb, MatchesOpenCvHlsConversion) {
    // OpenCV's float HLS: hue in degrees, then lightness, then saturation.
    std::vector<cv::Vec3f> hls;
    // Filled in step with hls, so index i means the same colour in both lists, with lightness and
    // saturation swapped.
    std::vector<vec3> hsl;
    // Gives 48 * 9 * 9 = 3888 colours. Every eighth hue lies on a border between two sixths of the
    // circle, and the ends of the other loops cover grey, black and white. Hue 1.0 itself is not
    // reached.
    for (int h = 0; h < 48; ++h)
        for (int s = 0; s <= 8; ++s)
            for (int l = 0; l <= 8; ++l) {
                const float hue = h / 48.0f, sat = s / 8.0f, light = l / 8.0f;
                hsl.emplace_back(hue, sat, light);
                hls.emplace_back(hue * 360.0f, light, sat);
            }
    // The Mat borrows the memory of hls without copying, so the vector must not grow or go away
    // before the conversion is done.
    cv::Mat src(1, static_cast<int>(hls.size()), CV_32FC3, hls.data());
    cv::Mat dst;
    // For float images OpenCV takes hue as 0..360 and the other two channels as 0..1; the FULL
    // variant rescales hue for 8-bit images only.
    cv::cvtColor(src, dst, cv::COLOR_HLS2RGB_FULL);
    // Has to be an ASSERT: with another element type the at<cv::Vec3f> reads below would
    // misinterpret the data.
    ASSERT_EQ(dst.type(), CV_32FC3);
    for (size_t i = 0; i < hsl.size(); ++i) {
        const cv::Vec3f& want = dst.at<cv::Vec3f>(0, static_cast<int>(i));
        expect_rgb(hsl_to_rgb(hsl[i]), vec3(want[0], want[1], want[2]), 2e-6,
                   "hsl " + std::to_string(hsl[i].x) + " " + std::to_string(hsl[i].y) + " " + std::to_string(hsl[i].z));
    }
}

TEST(HslToRgb, WrapsHueOnceAndClampsSaturationAndLightness) {
    struct hsl_case {
        vec3 hsl;
        vec3 rgb;
    };
    // Two rows take their expected value from hsl_to_rgb at hue 0.25, so they prove the wrap and
    // not the colour; that colour is in the OpenCV grid as h = 12, s = 8, l = 4.
    const hsl_case cases[] = {
        {{0.25f, 0.0f, 0.7f}, {0.7f, 0.7f, 0.7f}},
        {{0.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.0f}},
        {{1.25f, 1.0f, 0.5f}, hsl_to_rgb({0.25f, 1.0f, 0.5f})},
        {{-0.75f, 1.0f, 0.5f}, hsl_to_rgb({0.25f, 1.0f, 0.5f})},
        {{2.5f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.0f}},   // one wrap to 1.5, clamped to 1: red
        {{-1.5f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.0f}},  // one wrap to -0.5, clamped to 0: red
        {{1.0f / 3.0f, 2.0f, 0.5f}, {0.0f, 1.0f, 0.0f}},
        {{2.0f / 3.0f, 1.0f, 1.5f}, {1.0f, 1.0f, 1.0f}},
        {{0.5f, 1.0f, -0.2f}, {0.0f, 0.0f, 0.0f}},
        {{0.5f, -1.0f, 0.3f}, {0.3f, 0.3f, 0.3f}},
    };
    for (const hsl_case& c : cases)
        expect_rgb(hsl_to_rgb(c.hsl), c.rgb, 1e-6,
                   "hsl " + std::to_string(c.hsl.x) + " " + std::to_string(c.hsl.y) + " " + std::to_string(c.hsl.z));
}

// ---- rotate_hue ----

TEST(RotateHue, HalfTurnOfRedGivesTwiceItsLuminanceInGreenAndBlue) {
    // The expected value equals 2Y - c per channel with Y = 0.2126: green and blue give 0.4252,
    // and red gives 0.4252 - 1 = -0.5748, which is clamped to 0.
    expect_rgb(Color::rotate_hue<float>({1, 0, 0}, pi), vec3(0.0f, 2 * 0.2126f, 2 * 0.2126f), 1e-6, "red by pi");
}

TEST(RotateHue, LeavesGreysAndAZeroAngleAlone) {
    for (double angle : {0.0, 0.3, 1.0, pi / 2, pi, 4.0, -2.0}) {
        for (float grey : {0.0f, 0.25f, 0.5f, 1.0f})
            expect_rgb(Color::rotate_hue<float>({grey, grey, grey}, angle), vec3(grey, grey, grey), 1e-6,
                       "grey " + std::to_string(grey) + " by " + std::to_string(angle));
    }
    for (const vec3& c : {vec3(0.2f, 0.5f, 0.9f), vec3(1, 0, 0), vec3(0.3f, 0.31f, 0.02f)})
        expect_rgb(Color::rotate_hue<float>(c, 0.0), c, 1e-6, "zero angle");
    // Out-of-range input comes back clamped.
    expect_rgb(Color::rotate_hue<float>({1.5f, -0.2f, 0.5f}, 0.0), vec3(1.0f, 0.0f, 0.5f), 1e-6, "clamp");
}

TEST(RotateHue, KeepsLuminanceAndComposesAsARotation) {
    // Low-saturation colours stay inside 0..1 at every angle, so no clamp acts.
    const vec3 colours[] = {{0.5f, 0.4f, 0.45f}, {0.35f, 0.4f, 0.3f}, {0.6f, 0.55f, 0.7f}};
    for (const vec3& c : colours) {
        for (int step = -8; step <= 8; ++step) {
            // Runs from -8/7 to 8/7 of pi, a little past a half turn in both directions.
            const double a = step * pi / 7.0;
            const vec3 rotated = Color::rotate_hue<float>(c, a);
            EXPECT_NEAR(luminance(rotated), luminance(c), 1e-6) << a;
            // Rotations add up only while the intermediate colour is not clamped, which is why the
            // muted colours above are needed.
            expect_rgb(Color::rotate_hue<float>(rotated, 0.4), Color::rotate_hue<float>(c, a + 0.4), 2e-6, "a + 0.4");
            expect_rgb(Color::rotate_hue<float>(c, a + 2 * pi), rotated, 2e-6, "full turn");
        }
        // A real hue change: the colour moves.
        const vec3 quarter = Color::rotate_hue<float>(c, pi / 2);
        // Without this check a function that returned its input would pass the whole loop above.
        EXPECT_GT(std::fabs(quarter.x - c.x) + std::fabs(quarter.y - c.y) + std::fabs(quarter.z - c.z), 0.02f);
    }
}

TEST(RotateHue, TurnsPrimariesTowardsTheNextHue) {
    // A third of a turn takes red's hue most of the way towards green's.
    const vec3 red_third = Color::rotate_hue<float>({0.6f, 0.3f, 0.3f}, 2 * pi / 3);
    // Checks just the order of the channels. A plain channel swap to (0.3, 0.6, 0.3) would raise
    // luminance from about 0.364 to 0.515, which a luminance-keeping rotation cannot do.
    EXPECT_GT(red_third.y, red_third.x);
    EXPECT_GT(red_third.y, red_third.z);
}

// ---- gain ----

TEST(Gain, OneReturnsTheInputClamped) {
    const vec3 colours[] = {{0.2f, 0.5f, 0.9f}, {1.3f, -0.1f, 0.5f}, {0.0f, 0.0f, 0.0f}, {1, 0, 0}, {0.7f, 0.69f, 0.1f}};
    for (const vec3& c : colours) {
        const vec3 want(std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f));
        // Exact comparison on purpose: at gain 1 even a rounding difference in the last bit counts
        // as a failure.
        EXPECT_EQ(Color::gain<float>(c, 1.0), want) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(Gain, LeavesGreysUnchangedAtEveryGain) {
    for (float grey : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f})
        for (double g : {0.5, 0.8, 1.2, 1.5}) EXPECT_EQ(Color::gain<float>({grey, grey, grey}, g), vec3(grey, grey, grey)) << grey << " " << g;
}

TEST(Gain, SaturatedRedStaysRed) {
    // Red is already at the upper limit, so this checks that the gain does not leak into green and
    // blue.
    expect_rgb(Color::gain<float>({1, 0, 0}, 1.5), vec3(1, 0, 0), 1e-6, "red gained 1.5");
}

TEST(Gain, BrightensAndDarkensMidTones) {
    const vec3 c(0.5f, 0.35f, 0.3f);
    const vec3 up = Color::gain<float>(c, 1.5);
    const vec3 down = Color::gain<float>(c, 0.5);
    // The luminance of c is about 0.378 and changes by about 0.048 either way, so the margin of
    // 0.02 rules out a merely tiny change.
    EXPECT_GT(luminance(up), luminance(c) + 0.02);
    EXPECT_LT(luminance(down), luminance(c) - 0.02);
    // Lightness 0.4 and saturation 0.25 give E = 1 - (3.5 * 0.4 - 1.75)^2 and
    // R = 1 - 0.85^2 + 0.01; the factor is (R * E * v + 0.25) * 2 + 0.5 with
    // v = +-0.25. The saturation step keeps luminance, so luminance scales by it.
    const double e = 1.0 - std::pow(3.5 * 0.4 - 1.75, 2.0);
    const double r = 1.0 - 0.85 * 0.85 + 0.01;
    // With E = 0.8775 and R = 0.2875 the factor is about 1.126 here and about 0.874 for the darker
    // case. The ratio test holds because neither result reaches the 0..1 limits.
    EXPECT_NEAR(luminance(up) / luminance(c), (r * e * 0.25 + 0.25) * 2.0 + 0.5, 1e-5);
    EXPECT_NEAR(luminance(down) / luminance(c), (r * e * -0.25 + 0.25) * 2.0 + 0.5, 1e-5);
}

}  // namespace
