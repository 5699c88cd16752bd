// The settings of one frame built from the effect's parameters, through the
// After Effects parameter array and through Premiere's video segment suite.

#include <gtest/gtest.h>

#include <cmath>

#include "plugin/render_parameters_build.h"
#include "plugin/tests/render_test_params.h"

namespace {

using render_test::FakeState;
using render_test::Params;
using render_test::SegmentSuite;
using VelmoraCore::RenderParameters;

constexpr float pi_f = 3.14159265358979f;

// Ids of FakeState: 10 pack without codec, 11 pack (13, 22), 12 pack (12, 17).
Params cameras(double source, double target) {
    Params p;
    p.set(SOURCE_CAMERA, source).set(TARGET_CAMERA, target);
    return p;
}

// The After Effects road passes no frame size, so width and the histogram fields stay 0 in its
// result.
RenderParameters ae(Params& p, FakeState& s) { return get_render_parameters(p.array(), s); }

// Wraps the same Params in a SegmentSuite, so both roads read identical settings and their results
// can be compared. The suite object must live until get_render_parameters returns. The frame size
// is an argument of this road alone.
RenderParameters premiere(Params& p, FakeState& s, std::uint32_t w = 1920, std::uint32_t h = 1080) {
    SegmentSuite suite(p);
    PrGPUFilterRenderParams render{};
    render.clip_time = 254016000000LL;
    return get_render_parameters(suite.suite(), 3, &render, w, h, s);
}

TEST(RenderParametersReadiness, NoCameraProfilesAreReadyWithoutPacks) {
    // Both colour management models must agree here: ids 0 and 1 need no pack, so the frame counts
    // as ready and there is nothing to convert.
    for (bool new_cm : {false, true}) {
        FakeState s;
        s.new_cm = new_cm;
        Params p = cameras(0, 1);
        const RenderParameters r = ae(p, s);
        EXPECT_TRUE(r.profiles_ready);
        EXPECT_FALSE(r.camera_to_timeline);
        EXPECT_FALSE(r.timeline_to_camera);
        EXPECT_FALSE(r.color_manage_input);
        EXPECT_FALSE(r.color_manage_output);
        EXPECT_EQ(r.source_profile.id, 0u);
        EXPECT_EQ(r.target_profile.id, 1u);
    }
}

TEST(RenderParametersReadiness, ProfileNotInstalledKeepsTheGradeAtRest) {
    FakeState s;
    // Profile 11 stays in the list and is still reported as the target; only its pack is gone.
    s.installed.erase(11);
    Params p = cameras(10, 11);
    // Moves controls of several kinds away from rest, so that the rest values checked below show
    // they were ignored and not merely left alone.
    p.set(EXPOSURE, 2).set(SATURATION, 150).set(LIFT, 0.2).set(MIDTONES_SATURATION, 0.5).rgb(1, 2, 0.5, 0.8);
    p.set(SENSOR_MATCH, 0).set(COLOR_SPACE_TRANSFORM, 1);
    const RenderParameters a = ae(p, s);
    EXPECT_FALSE(a.profiles_ready);
    EXPECT_EQ(a.target_profile.id, 11u);
    EXPECT_TRUE(a.flip_watermark);
    EXPECT_EQ(a.exposure, 0.0f);
    EXPECT_EQ(a.saturation, 1.0f);
    // The switch was set to 0 and comes back true, because the rest state has the sensor match on.
    // In the same way the colour space transform, set to 1, comes back false.
    EXPECT_TRUE(a.sensor_match);
    EXPECT_FALSE(a.color_space_transform);
    EXPECT_FALSE(a.lift_gamma_gain_active);
    EXPECT_FALSE(a.wheels_active);
    EXPECT_FALSE(a.rgb_curves_active);
    EXPECT_EQ(a.rgb_curves[1].point_count(), 0u);
    // With one of the two packs not installed neither is requested, not even that of source 10.
    EXPECT_TRUE(s.pack_requests.empty());

    const RenderParameters g = premiere(p, s);
    EXPECT_FALSE(g.profiles_ready);
    EXPECT_FALSE(g.flip_watermark);
    EXPECT_EQ(g.width, 1920u);
    // The frame size is filled in before the grade is given up, but the histogram is not: a ready
    // frame would have a width of 480 here.
    EXPECT_EQ(g.histogram_width, 0u);
    EXPECT_FALSE(g.compute_histogram);
}

TEST(RenderParametersReadiness, APackThatFailsToLoadStillAsksForTheOther) {
    FakeState s;
    // Unlike a pack that is not installed, a broken one is requested and then fails. The target
    // must be asked for all the same, in the order source, target.
    s.broken.insert(10);
    Params p = cameras(10, 11);
    const RenderParameters r = ae(p, s);
    EXPECT_FALSE(r.profiles_ready);
    EXPECT_EQ(s.pack_requests, (std::vector<std::uint32_t>{10, 11}));
}

// Camera sliders hold doubles a project or a host may set to anything;
// ids are truncated, and values no int holds name no camera.
TEST(RenderParametersCameras, SliderValuesAreTruncatedSafelyToProfileIds) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Truncation goes toward zero: 11.99 gives 11, -0.99 gives 0 and -1.5 gives -1. At the edges
    // 2147483647.9 still truncates to the largest int, while 2147483648.0 fits no int and gives 0.
    // Values out of range must be caught before the cast, which would be undefined behaviour in
    // C++. The smallest int is written as -2147483647 - 1 because 2147483648 is itself no int.
    const struct {
        double value;
        int id;
    } cases[] = {{11.99, 11}, {-0.99, 0}, {-1.5, -1}, {nan, 0}, {inf, 0}, {-inf, 0}, {1e300, 0}, {-1e300, 0},
                 {2147483647.9, 2147483647}, {2147483648.0, 0}, {-2147483648.9, -2147483647 - 1}, {-2147483649.0, 0}};
    for (const auto& c : cases) EXPECT_EQ(camera_profile_id(c.value), c.id) << c.value;
    // 4294967307 is 2^32 + 11. A conversion that wrapped at 32 bits would turn it into 11, a real
    // camera, where 0 is expected.
    for (double wild : {nan, inf, -1e300, 4294967307.0}) {
        FakeState s;
        Params p = cameras(wild, 11.5);
        const RenderParameters r = ae(p, s);
        EXPECT_EQ(r.source_profile.id, 0u) << wild;
        EXPECT_EQ(r.target_profile.id, 11u) << wild;
    }
}

TEST(RenderParametersReadiness, AnEmptyProfileListPropagates) {
    FakeState s;
    // With no entry at all even the default camera ids cannot be looked up. The exception has to
    // reach the caller and not be turned into a frame that is not ready.
    s.profiles.clear();
    Params p;
    EXPECT_THROW(ae(p, s), std::out_of_range);
}

TEST(RenderParametersPrimaries, SlidersBecomeTheirFields) {
    FakeState s;
    // The member pointer lets one loop check different fields. Saturation is a percentage, so 37
    // becomes 0.37, while the other sliders listed arrive unscaled.
    struct Case {
        std::int32_t index;
        double value;
        float RenderParameters::*field;
        float want;
    } cases[] = {
        {SATURATION, 100, &RenderParameters::saturation, 1.0f},
        {SATURATION, 0, &RenderParameters::saturation, 0.0f},
        {SATURATION, 37, &RenderParameters::saturation, 0.37f},
        {EXPOSURE, -1.25, &RenderParameters::exposure, -1.25f},
        {LIFT, 0.1, &RenderParameters::lift, 0.1f},
        {BLACK_POINT, 0.01, &RenderParameters::black_point, 0.01f},
    };
    for (const auto& c : cases) {
        Params p = cameras(12, 1);
        p.set(c.index, c.value);
        EXPECT_FLOAT_EQ(ae(p, s).*c.field, c.want) << c.index << " = " << c.value;
    }
    // Temperature and tint are cut toward zero to whole numbers. The negative value matters, since
    // rounding down would give -13 and not -12.
    for (double t : {12.7, -12.7}) {
        Params p = cameras(12, 1);
        p.set(TEMPERATURE, t).set(TINT, t);
        const RenderParameters r = ae(p, s);
        EXPECT_EQ(r.temperature, t > 0 ? 12 : -12);
        EXPECT_EQ(r.tint, t > 0 ? 12 : -12);
    }
}

TEST(RenderParametersActivity, LevelsAndLiftGammaGainAtRestAreInactive) {
    FakeState s;
    // Each case below copies this state and moves a single control, so an active flag can be
    // traced to that control.
    Params rest = cameras(12, 1);
    EXPECT_FALSE(ae(rest, s).levels_active);
    EXPECT_FALSE(ae(rest, s).lift_gamma_gain_active);
    Params black = rest;
    black.set(BLACK_POINT, 0.01);
    EXPECT_TRUE(ae(black, s).levels_active);
    Params gain = rest;
    // A thousandth away from rest is enough, and in the negative direction too.
    gain.set(GAIN, -0.001);
    EXPECT_TRUE(ae(gain, s).lift_gamma_gain_active);
}

TEST(RenderParametersWheels, AtRestOneTurnedAndAHalfDegreeBelowZero) {
    FakeState s;
    Params rest = cameras(12, 1);
    const RenderParameters r0 = ae(rest, s);
    EXPECT_FALSE(r0.wheels_active);
    for (const auto& w : r0.wheels) {
        EXPECT_EQ(w.x, 0.0f);
        EXPECT_EQ(w.y, 0.0f);
    }

    Params one = rest;
    // A wheel is stored with its strength in x and its angle in y, in radians and with the sign
    // turned: saturation 0.5 gives x = 0.25 and a hue of 90 degrees gives y = -pi/2. Wheel 0 holds
    // the shadows, 1 the midtones and 2 the highlights.
    one.set(MIDTONES_SATURATION, 0.5).set(MIDTONES_HUE, 90);
    const RenderParameters r1 = ae(one, s);
    EXPECT_TRUE(r1.wheels_active);
    EXPECT_FLOAT_EQ(r1.wheels[1].x, 0.25f);
    EXPECT_FLOAT_EQ(r1.wheels[1].y, -pi_f / 2);
    EXPECT_EQ(r1.wheels[0].x, 0.0f);
    // EXPECT_EQ treats 0 and -0 as equal, so the sign bit has to be read to see the negated zero.
    EXPECT_TRUE(std::signbit(r1.wheels[0].y));  // stored as (0, -0)

    Params full_turn = rest;
    // Hue alone makes the wheels active, even with no saturation. The full turn is kept as -2 pi
    // and not folded back to 0.
    full_turn.set(SHADOWS_HUE, 360);
    const RenderParameters r2 = ae(full_turn, s);
    EXPECT_TRUE(r2.wheels_active);
    EXPECT_FLOAT_EQ(r2.wheels[0].y, -2 * pi_f);

    // The fixed-point angle is read whole: -0.5 degrees stays -0.5.
    Params half = rest;
    // In 16.16 fixed point -0.5 degrees is -32768, and dropping the fraction would lose the angle.
    // With the sign turned the result is +0.5 degrees, about 0.0087 radians.
    half.set(HIGHLIGHTS_HUE, -0.5);
    EXPECT_FLOAT_EQ(ae(half, s).wheels[2].y, static_cast<float>(0.5 * 3.141592653589793 / 180));
}

TEST(RenderParametersCurves, IdentityAndBentCurves) {
    FakeState s;
    Params rest = cameras(12, 1);
    const RenderParameters r0 = ae(rest, s);
    EXPECT_FALSE(r0.luma_curve_active);
    EXPECT_FALSE(r0.rgb_curves_active);
    EXPECT_FALSE(r0.hsl_curves_active);
    // At rest a curve still has its two points, unlike the curve of a frame whose profiles are not
    // ready, which has none.
    EXPECT_EQ(r0.hsl_curves[0].point_count(), 2u);

    Params diagonal = rest;
    diagonal.rgb(2, 2, 0.5, 0.5);  // on the diagonal, still a bend by the rule
    const RenderParameters r1 = ae(diagonal, s);
    EXPECT_TRUE(r1.rgb_curves_active);
    // Curve 2 was bent, and only the flag of the colour curves may follow it; the luma flag is
    // separate.
    EXPECT_FALSE(r1.luma_curve_active);

    Params luma = rest;
    // Curve 0 is the luma curve. Lifting its first point to (0, 0.1) bends it without adding a
    // point.
    luma.rgb(0, 0, 0, 0.1);
    EXPECT_TRUE(ae(luma, s).luma_curve_active);

    Params hsl = rest;
    hsl.hsl(2, 4, 0.6, 0.3);
    EXPECT_TRUE(ae(hsl, s).hsl_curves_active);
}

struct PopupCase {
    std::int32_t value;
    float eotf, oetf;
};

TEST(RenderParametersColourManagement, GraphicsWhiteChoices) {
    FakeState s;
    // Choices 0 and 9 lie outside 1 to 3 and take the pair of choice 2, the same one used when the
    // popup cannot be read.
    for (const PopupCase& c : {PopupCase{1, 1.0f, 1.79f}, PopupCase{2, 2.03f, 3.21f}, PopupCase{3, 3.0f, 4.44f},
                               PopupCase{0, 2.03f, 3.21f}, PopupCase{9, 2.03f, 3.21f}}) {
        Params p = cameras(12, 1);
        p.set(HDR_GRAPHICS_WHITE, c.value);
        const RenderParameters r = ae(p, s);
        EXPECT_EQ(r.eotf_nits_scaling, c.eotf) << c.value;
        EXPECT_EQ(r.oetf_nits_scaling, c.oetf) << c.value;
    }
}

TEST(RenderParametersColourManagement, OldModelDecidesInputAndOutputByCodec) {
    struct Case {
        double source, target;
        std::int32_t working;
        bool input, output;
        // The working space fixes this pair: choice 1 gives (12, 17), 2 gives (15, 24), 3 gives
        // (15, 31), and the unknown 7 falls back to (12, 17).
        std::int32_t tl_gamut, tl_transfer;
    } cases[] = {
        {10, 1, 1, false, false, 12, 17},  // pack without codec counts as Rec.709
        {10, 1, 2, true, true, 15, 24},    // HLG working space
        {10, 1, 3, true, true, 15, 31},
        {11, 1, 1, true, true, 12, 17},    // source codec (13, 22) differs
        {12, 11, 1, false, true, 12, 17},  // target codec differs
        {12, 12, 7, false, false, 12, 17}, // unknown choice
        {1, 11, 1, false, true, 12, 17},   // no source camera
    };
    // In row {12, 11, 1} the source codec (12, 17) equals the timeline, so the input needs no
    // conversion, while the target codec (13, 22) differs and turns on the output side. Comparing
    // {10, 1, 1} with {11, 1, 1} shows that a differing source turns on both sides, though the
    // target is the same.
    for (const Case& c : cases) {
        FakeState s;
        Params p = cameras(c.source, c.target);
        p.set(WORKING_COLOR_SPACE_OLD, c.working).set(COLOR_SPACE_TRANSFORM, 1).set(APPLY_OUTPUT_TRANSFORM, 1);
        const RenderParameters r = ae(p, s);
        SCOPED_TRACE(testing::Message() << c.source << "->" << c.target << " working " << c.working);
        EXPECT_EQ(r.color_manage_input, c.input);
        EXPECT_EQ(r.color_manage_output, c.output);
        EXPECT_EQ(r.timeline_gamut, c.tl_gamut);
        EXPECT_EQ(r.timeline_transfer, c.tl_transfer);
        EXPECT_EQ(r.output_gamut, 0);
        // The old model passes both switches through as set; the new one with management on
        // overrides them.
        EXPECT_TRUE(r.color_space_transform);
        EXPECT_TRUE(r.apply_output_transform);
        EXPECT_FALSE(r.camera_to_timeline);
    }
}

TEST(RenderParametersColourManagement, NewModelWithManagementOnForcesTheMatch) {
    struct Case {
        // The two popups have separate tables: choice 2 means (15, 24) as working space but (15,
        // 17) as output space. Choices 0 and 5 lie outside both and take the first row.
        std::int32_t working, output;
        std::int32_t tl_gamut, tl_transfer, out_gamut, out_transfer;
    } cases[] = {
        {1, 1, 12, 17, 12, 17}, {2, 2, 15, 24, 15, 17}, {3, 3, 15, 31, 15, 24},
        {4, 4, 14, 18, 15, 31}, {0, 0, 12, 17, 12, 17}, {5, 5, 12, 17, 12, 17},
    };
    for (const Case& c : cases) {
        FakeState s;
        s.new_cm = true;
        Params p = cameras(11, 12);
        p.set(WORKING_COLOR_SPACE_NEW, c.working).set(OUTPUT_COLOR_SPACE, c.output);
        // The three transform switches are set against the values expected below, which shows that
        // management overrides them.
        p.set(SENSOR_MATCH, 0).set(COLOR_SPACE_TRANSFORM, 1).set(APPLY_OUTPUT_TRANSFORM, 1).set(INPUT_COLOR_MANAGEMENT, 0);
        const RenderParameters r = ae(p, s);
        SCOPED_TRACE(testing::Message() << "working " << c.working << " output " << c.output);
        EXPECT_TRUE(r.new_color_management);
        EXPECT_TRUE(r.sensor_match);
        EXPECT_FALSE(r.color_space_transform);
        EXPECT_FALSE(r.apply_output_transform);
        EXPECT_EQ(r.timeline_gamut, c.tl_gamut);
        EXPECT_EQ(r.timeline_transfer, c.tl_transfer);
        EXPECT_EQ(r.output_gamut, c.out_gamut);
        EXPECT_EQ(r.output_transfer, c.out_transfer);
        EXPECT_TRUE(r.camera_to_timeline);
        // Off because INPUT_COLOR_MANAGEMENT was set to 0. The last check of this test leaves that
        // switch at its default and gets true.
        EXPECT_FALSE(r.timeline_to_camera);
        // These two flags belong to the old model and stay off whatever the codecs are.
        EXPECT_FALSE(r.color_manage_input || r.color_manage_output);
    }
    // Management off: Rec.709 timeline, switches as set, no conversions.
    FakeState s;
    s.new_cm = true;
    Params off = cameras(11, 12);
    // Working space 3 would give (15, 31) under management; with management off the choice has no
    // effect and the timeline is (12, 17).
    off.set(COLOR_MANAGEMENT, 0).set(WORKING_COLOR_SPACE_NEW, 3).set(SENSOR_MATCH, 0).set(COLOR_SPACE_TRANSFORM, 1);
    const RenderParameters r = ae(off, s);
    EXPECT_EQ(r.timeline_gamut, 12);
    EXPECT_EQ(r.timeline_transfer, 17);
    EXPECT_FALSE(r.sensor_match);
    EXPECT_TRUE(r.color_space_transform);
    EXPECT_FALSE(r.camera_to_timeline);
    // No source pack: nothing converts to or from the camera.
    Params none = cameras(1, 12);
    EXPECT_FALSE(ae(none, s).camera_to_timeline);
    Params in = cameras(11, 12);
    EXPECT_TRUE(ae(in, s).timeline_to_camera);
}

TEST(RenderParametersFalseColour, GuideChoices) {
    // Mode 0 occurs both with the guide off and for choice 3, so the two flags, not the mode, tell
    // whether a guide is shown. Choice 0 is outside the popup and gives the same result as choice
    // 1.
    struct Case {
        bool on;
        std::int32_t choice, mode;
        bool exposure, colour;
    } cases[] = {{false, 2, 0, false, false}, {true, 1, 2, true, false}, {true, 2, 3, true, false},
                 {true, 3, 0, false, true},   {true, 4, 1, false, true},  {true, 0, 2, true, false}};
    for (const Case& c : cases) {
        FakeState s;
        Params p = cameras(12, 1);
        p.set(FALSE_COLORS, c.on).set(FALSE_COLOR_MODE, c.choice);
        const RenderParameters r = ae(p, s);
        EXPECT_EQ(r.false_color_mode, c.mode) << c.choice;
        EXPECT_EQ(r.exposure_false_color, c.exposure) << c.choice;
        EXPECT_EQ(r.color_false_color, c.colour) << c.choice;
    }
}

TEST(RenderParametersPremiere, HistogramThumbnailFollowsTheFrame) {
    // The thumbnail is 480 wide and its height is h * 480 / w, rounded down: 2160 * 480 / 4096 =
    // 253.125 gives 253, and 1920 * 480 / 1080 gives 853. A frame of width 0 must give height 0
    // and not a division by zero.
    struct Case {
        std::uint32_t w, h;
        std::uint64_t hist_h;
    } cases[] = {{1920, 1080, 270}, {4096, 2160, 253}, {1080, 1920, 853}, {0, 1080, 0}};
    for (const Case& c : cases) {
        FakeState s;
        Params p = cameras(12, 1);
        const RenderParameters r = premiere(p, s, c.w, c.h);
        EXPECT_EQ(r.histogram_width, 480u);
        EXPECT_EQ(r.histogram_height, c.hist_h) << c.w << "x" << c.h;
        EXPECT_TRUE(r.compute_histogram);
        EXPECT_FALSE(r.flip_watermark);
    }
    FakeState s;
    // Same frame and road as above, so the cleared refresh flag alone stops the histogram.
    s.refresh = false;
    Params p = cameras(12, 1);
    EXPECT_FALSE(premiere(p, s).compute_histogram);
    Params a = cameras(12, 1);
    const RenderParameters r = ae(a, s);
    EXPECT_EQ(r.histogram_width, 0u);
    EXPECT_FALSE(r.compute_histogram);
    EXPECT_TRUE(r.flip_watermark);
    EXPECT_EQ(r.width, 0u);
}

// Every field both producers set, compared.
void expect_same(const RenderParameters& a, const RenderParameters& b) {
    // Width, the histogram fields and flip_watermark are left out, because the two roads fill them
    // differently; the readiness and histogram tests check those.
    EXPECT_EQ(a.source_profile.id, b.source_profile.id);
    EXPECT_EQ(a.target_profile.id, b.target_profile.id);
    EXPECT_EQ(a.source_data_range, b.source_data_range);
    EXPECT_EQ(a.target_data_range, b.target_data_range);
    EXPECT_EQ(a.sensor_match, b.sensor_match);
    EXPECT_EQ(a.color_space_transform, b.color_space_transform);
    EXPECT_EQ(a.apply_output_transform, b.apply_output_transform);
    EXPECT_EQ(a.exposure, b.exposure);
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.tint, b.tint);
    EXPECT_EQ(a.timeline_gamut, b.timeline_gamut);
    EXPECT_EQ(a.timeline_transfer, b.timeline_transfer);
    EXPECT_EQ(a.output_gamut, b.output_gamut);
    EXPECT_EQ(a.output_transfer, b.output_transfer);
    EXPECT_EQ(a.eotf_nits_scaling, b.eotf_nits_scaling);
    EXPECT_EQ(a.oetf_nits_scaling, b.oetf_nits_scaling);
    EXPECT_EQ(a.exposure_false_color, b.exposure_false_color);
    EXPECT_EQ(a.color_false_color, b.color_false_color);
    EXPECT_EQ(a.false_color_mode, b.false_color_mode);
    EXPECT_EQ(a.black_point, b.black_point);
    EXPECT_EQ(a.mid_point, b.mid_point);
    EXPECT_EQ(a.white_point, b.white_point);
    EXPECT_EQ(a.levels_active, b.levels_active);
    EXPECT_EQ(a.saturation, b.saturation);
    for (int w = 0; w < 3; ++w) {
        // Leaves room for a difference in the last bits of the converted angle, whereas the other
        // float fields must match exactly.
        EXPECT_FLOAT_EQ(a.wheels[w].x, b.wheels[w].x);
        EXPECT_FLOAT_EQ(a.wheels[w].y, b.wheels[w].y);
    }
    EXPECT_EQ(a.wheels_active, b.wheels_active);
    EXPECT_EQ(a.lift, b.lift);
    EXPECT_EQ(a.gamma, b.gamma);
    EXPECT_EQ(a.gain, b.gain);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a.rgb_curves[c].point_count(), b.rgb_curves[c].point_count());
    for (int t = 0; t < 3; ++t) EXPECT_EQ(a.hsl_curves[t].point_count(), b.hsl_curves[t].point_count());
    EXPECT_EQ(a.rgb_curves_active, b.rgb_curves_active);
    EXPECT_EQ(a.luma_curve_active, b.luma_curve_active);
    EXPECT_EQ(a.hsl_curves_active, b.hsl_curves_active);
    EXPECT_EQ(a.color_manage_input, b.color_manage_input);
    EXPECT_EQ(a.color_manage_output, b.color_manage_output);
    EXPECT_EQ(a.timeline_to_camera, b.timeline_to_camera);
    EXPECT_EQ(a.camera_to_timeline, b.camera_to_timeline);
    EXPECT_EQ(a.color_management_enabled, b.color_management_enabled);
    EXPECT_EQ(a.input_color_management_enabled, b.input_color_management_enabled);
    EXPECT_EQ(a.new_color_management, b.new_color_management);
    EXPECT_EQ(a.profiles_ready, b.profiles_ready);
}

TEST(RenderParametersPremiere, BothProducersAgreeOnAFullGrade) {
    for (bool new_cm : {false, true}) {
        FakeState s;
        s.new_cm = new_cm;
        Params p = cameras(11, 12);
        // The fractions make both roads prove the same truncation: -830.6 must become -830 and
        // 14.2 must become 14.
        p.set(SOURCE_DATA_RANGE, 1).set(EXPOSURE, 0.75).set(TEMPERATURE, -830.6).set(TINT, 14.2);
        p.set(SATURATION, 120).set(LIFT, -0.05).set(GAMMA, 0.1).set(GAIN, 0.02);
        p.set(SHADOWS_HUE, 200).set(SHADOWS_SATURATION, 0.3).set(HIGHLIGHTS_HUE, -45).set(HIGHLIGHTS_SATURATION, 0.2);
        p.set(BLACK_POINT, 0.02).set(MID_POINT, 0.45).set(WHITE_POINT, 0.97);
        p.set(FALSE_COLORS, 1).set(FALSE_COLOR_MODE, 4).set(HDR_GRAPHICS_WHITE, 3);
        // Both working space popups are set, so each pass of the loop finds a choice other than
        // the first in the one its model reads.
        p.set(WORKING_COLOR_SPACE_OLD, 2).set(WORKING_COLOR_SPACE_NEW, 4).set(OUTPUT_COLOR_SPACE, 3);
        p.rgb(0, 2, 0.4, 0.5).rgb(3, 2, 0.6, 0.55).hsl(0, 0, 0.1, 0.05).hsl(2, 7, 0.8, -0.2);
        SCOPED_TRACE(new_cm ? "new colour management" : "old colour management");
        expect_same(ae(p, s), premiere(p, s));
    }
}

TEST(RenderParametersPremiere, FailedReadsFallBackToTheDeclaredDefaults) {
    FakeState s;
    Params p = cameras(11, 12);
    // The values differ from the declared defaults, so one that got through would show: saturation
    // 40 would give 0.4, graphics white 1 would give 1.0 and not 2.03, and mid point 0.3 would
    // make the levels active.
    p.set(SATURATION, 40).set(SENSOR_MATCH, 0).set(HDR_GRAPHICS_WHITE, 1).set(MID_POINT, 0.3);
    SegmentSuite suite(p);
    suite.failing = {SATURATION, SENSOR_MATCH, HDR_GRAPHICS_WHITE, MID_POINT, SOURCE_CAMERA};
    PrGPUFilterRenderParams render{};
    const RenderParameters r = get_render_parameters(suite.suite(), 3, &render, 64, 32, s);
    EXPECT_EQ(r.source_profile.id, 0u);  // unread camera: the declared 0
    EXPECT_EQ(r.saturation, 1.0f);
    EXPECT_TRUE(r.sensor_match);
    EXPECT_EQ(r.eotf_nits_scaling, 2.03f);
    EXPECT_FALSE(r.levels_active);
}

TEST(RenderParametersPremiere, PopupOutsideItsChoicesTakesTheOtherRow) {
    FakeState s;
    s.new_cm = true;
    Params p = cameras(11, 12);
    // One value lies above the choices and one below, so the lookup has to be bounded at both
    // ends. Both fall back to the pair of choice 1, (12, 17).
    p.set(OUTPUT_COLOR_SPACE, 40).set(WORKING_COLOR_SPACE_NEW, -3);
    const RenderParameters r = premiere(p, s);
    EXPECT_EQ(r.output_gamut, 12);
    EXPECT_EQ(r.output_transfer, 17);
    EXPECT_EQ(r.timeline_gamut, 12);
}

}  // namespace
