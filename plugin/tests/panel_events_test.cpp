// The panels driven through the plug-in's real entry point by the stand-in
// host, as After Effects and as Premiere, with the panels away from the
// window's corner: tables of event sequences and the parameter values the
// host keeps afterwards, pictures of each panel's main states, the levels
// panel over a histogram of a frame rendered on Premiere's GPU road, and the
// eyedroppers picking from frames rendered and shown on the screen.

#include "plugin/tests/entry_test_support.h"
#include "plugin/tests/panel_host.h"
#include "plugin/tests/panel_shapes.h"

#include "colorscience/color.h"
#include "colorscience/tables.h"
#include "colorscience/white_balance.h"
#include "host/gpu_filter_host.h"
#include "host/render_command.h"
#include "pipeline/curves/curve_slots.h"
#include "platform/windows/windows.h"
#include "tools/demo_reference.h"
#include "ui/parameter_positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace entry_test;
using namespace panel_test;
using velmora::host::EffectInstance;
using velmora::host::EventResult;
using velmora::host::Host;
using velmora::host::Identity;
using velmora::host::Image;
namespace fs = std::filesystem;
namespace pw = platform::windows;
using ev = pw::scripted_event;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

// ---------------------------------------------------------------- colour wheels

TEST(ColorWheelsPanel, EventsToParameterValues) {
    // Frame 800 x 280: wheels of 200 at x 7, 287 and 567; midtones centre
    // (387, 120), radius 90; lift slider 200 wide at (7, 230); saturation
    // slider 710 wide at (7, 270), its reset at (767, 265).
    run_table(COLOR_WHEELS_PANEL, {
        {"lift slider clicked three quarters along, dragged back to a quarter",
         {},
         {{Step::click, 157, 231}, {Step::drag, 57, 231}, {Step::release, 57, 231}},
         {{LIFT, -0.25}}},
        {"shadows reset clears its wheel and lift only",
         {{LIFT, 0.2}, {SHADOWS_SATURATION, 0.5}, {GAMMA, 0.1}},
         {{Step::click, 195, 28}},
         {{LIFT, 0}, {SHADOWS_SATURATION, 0}, {GAMMA, 0.1}}},
        {"saturation reset back to 100", {{SATURATION, 150}}, {{Step::click, 764, 269}}, {{SATURATION, 100}}},
        {"midtones crosshair dragged half way out to the right",
         {},
         {{Step::click, 387, 120}, {Step::drag, 432, 120}, {Step::release, 432, 120}},
         {{MIDTONES_SATURATION, 0.5, 1e-3}}},
    });
    // The hue of the drag down: 90 degrees (clockwise on screen).
    for (bool premiere : {false, true}) {
        PanelHost p(premiere);
        run(p, COLOR_WHEELS_PANEL, {{Step::click, 387, 120}, {Step::drag, 387, 165}, {Step::release, 387, 165}});
        EXPECT_NEAR(degrees(p, MIDTONES_HUE), 90, 1);
        EXPECT_NEAR(p.number(MIDTONES_SATURATION), 0.5, 1e-3);
    }
}

// ---------------------------------------------------------------- levels

TEST(LevelsPanel, DragsKeepTheOrderWithItsGaps) {
    // Frame 800 x 160: track x 52, 696 wide, bottom at 140; knobs below it.
    run_table(LEVELS_PANEL, {
        {"a click moves the mid knob to the pointer", {}, {{Step::click, 400, 145}}, {{MID_POINT, 348.0 / 696, 1e-6}}},
        {"black dragged to 0.8 from 0 / 0.5 / 1: black stops 0.01 under mid, mid keeps its place between",
         {},
         {{Step::click, 52, 145}, {Step::drag, 609, 145}, {Step::release, 609, 145}},
         {{BLACK_POINT, 0.49, 1e-6}, {MID_POINT, 0.745, 1e-6}, {WHITE_POINT, 1}}},
        {"white dragged below mid stays 0.01 above it; mid keeps its place between",
         {{BLACK_POINT, 0.2}},
         {{Step::click, 748, 145}, {Step::drag, 100, 145}},
         {{BLACK_POINT, 0.2}, {MID_POINT, 0.2 + 0.31 * 0.375, 1e-6}, {WHITE_POINT, 0.51, 1e-6}}},
        {"mid dragged onto black stays 0.01 above it",
         {{BLACK_POINT, 0.3}, {WHITE_POINT, 0.9}},
         {{Step::click, 400, 150}, {Step::drag, 60, 150}},
         {{BLACK_POINT, 0.3}, {MID_POINT, 0.31, 1e-6}, {WHITE_POINT, 0.9}}},
        {"after the last drag event the knob no longer follows",
         {},
         {{Step::click, 400, 145}, {Step::release, 400, 145}, {Step::drag, 200, 145}},
         {{MID_POINT, 348.0 / 696, 1e-6}}},
        {"a click above the knob area moves nothing", {}, {{Step::click, 400, 100}}, {{MID_POINT, 0.5}}},
    });
    for (bool premiere : {false, true}) {
        PanelHost p(premiere);
        p.draw(LEVELS_PANEL);
        EXPECT_EQ(p.cursor(LEVELS_PANEL, 400, 145).cursor, PF_Cursor_FINGER);
        EXPECT_EQ(p.cursor(LEVELS_PANEL, 300, 145).cursor, PF_Cursor_NONE);
    }
}

TEST(LevelsPanel, AfterEffectsDrawsTheKnobsInAnEmptyBoxAndWarnsOnce) {
    LogRecorder log;
    PanelHost p(false);
    for (int i = 0; i < 3; ++i) p.draw(LEVELS_PANEL);
    p.png("levels_after_effects_no_histogram.png");
    // Said once until a histogram comes (an earlier test may have said it already).
    EXPECT_LE(log.count("No histogram available"), 1);
    // The knobs: three light pentagons under the track.
    const auto knob = p.host->window()->pixel(53 + 400, 41 + 148);
    EXPECT_GT(knob[0], 150);
    const auto box = p.host->window()->pixel(53 + 400, 41 + 70);
    EXPECT_EQ(box[0] + box[1] + box[2], 0);
}

TEST(LevelsPanel, PremiereDrawsTheHistogramOfTheFrameItsGpuRoadRendered) {
    PanelHost p(true);
    // The demo chart as the Sony camera records it.
    const Image frame = velmora::host::read_image(
        (fs::path(VELMORA_BINARY_DIR) / "demo-frames" / "chart_slog3.tif").string());
    render_on_premieres_gpu_road(p, frame);

    p.draw(LEVELS_PANEL);
    p.png("levels_premiere_histogram.png");
    // Red, green and blue areas rise from the track's bottom inside the box.
    int coloured = 0;
    for (int x = 52; x < 748; x += 4)
        for (int y = 60; y < 139; y += 4) {
            const auto px = p.host->window()->pixel(53 + x, 41 + y);
            coloured += px[0] + px[1] + px[2] > 30;
        }
    EXPECT_GT(coloured, 50);
}

// ---------------------------------------------------------------- RGB curves

TEST(RgbCurvesPanel, EventsToSlotsAndTheRenderReadsThemBack) {
    // Frame 800 x 300: graph (275, 10) 250 x 250; curve point (cx, cy) at
    // (275 + 250 cx, 260 - 250 cy); buttons at y 270, luma x 360, red 385.
    const std::int32_t lx1 = rgb_curve_x(0, 1), ly1 = rgb_curve_y(0, 1), lx2 = rgb_curve_x(0, 2);
    run_table(RGB_CURVES_PANEL, {
        {"a click on the curve adds a point there; a drag lifts it",
         {},
         {{Step::click, 400, 135}, {Step::drag, 400, 85}, {Step::release, 400, 85}},
         {{lx1, 0.5}, {ly1, 0.7}, {lx2, 1}, {rgb_curve_y(0, 2), 1}, {rgb_curve_x(0, 3), -1}}},
        {"a point dragged past its neighbour stops 0.05 short",
         {},
         {{Step::click, 400, 135}, {Step::drag, 520, 20}},
         {{lx1, 0.95, 1e-6}, {ly1, 0.96}, {lx2, 1}}},
        {"the first point dragged up onto the left edge",
         {},
         {{Step::click, 275, 260}, {Step::drag, 300, 135}},
         {{rgb_curve_x(0, 0), 0}, {rgb_curve_y(0, 0), 0.5}}},
        {"a double click deletes an inner point and packs the slots",
         {{lx1, 0.5}, {ly1, 0.6}, {lx2, 1}, {rgb_curve_y(0, 2), 1}},
         {{Step::double_click, 400, 110}},
         {{lx1, 1}, {ly1, 1}, {lx2, -1}}},
        {"a double click on the last point does nothing",
         {},
         {{Step::double_click, 525, 10}},
         {{lx1, 1}, {ly1, 1}}},
        {"a double click on empty space resets the curve",
         {{lx1, 0.5}, {ly1, 0.6}, {lx2, 1}, {rgb_curve_y(0, 2), 1}},
         {{Step::double_click, 300, 30}},
         {{lx1, 1}, {ly1, 1}, {lx2, -1}}},
        {"the red button chooses the red curve for the next click",
         {},
         {{Step::click, 392, 277}, {Step::click, 400, 135}},
         {{rgb_curve_x(1, 1), 0.5}, {lx1, 1}}},
    },
              {{Step::click, 367, 277}});  // the luma curve
}

TEST(RgbCurvesPanel, TheRenderSideReadsWhatThePanelWrote) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        Image ramp(64, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x) {
                float* px = ramp.pixel(x, y);
                px[0] = px[1] = px[2] = x / 63.0f;
                px[3] = 1;
            }
        const Image before = velmora::host::render_through_entry(*p.host, *p.instance, ramp, true);
        run(p, RGB_CURVES_PANEL,
            {{Step::click, 367, 277}, {Step::click, 400, 135}, {Step::drag, 400, 85}, {Step::release, 400, 85}});
        const Image after = velmora::host::render_through_entry(*p.host, *p.instance, ramp, true);
        p.draw(RGB_CURVES_PANEL);
        p.png(std::string("rgb_curves_lifted_") + (premiere ? "premiere" : "after_effects") + ".png");
        // The slots, read by the shared rule, give the spline the panel drew.
        const auto spline = curve_slots::rgb_render_spline(
            RgbCurveType::luma, [&](std::int32_t i, double) { return p.number(i); });
        EXPECT_NEAR(spline(0.5f).y, 0.7f, 1e-6f);
        // Mid grey is lifted, black and white stay.
        const float mid_before = before.pixel(32, 4)[1], mid_after = after.pixel(32, 4)[1];
        EXPECT_GT(mid_after, mid_before + 0.1f);
        EXPECT_NEAR(after.pixel(0, 4)[1], before.pixel(0, 4)[1], 0.01f);
        EXPECT_NEAR(after.pixel(63, 4)[1], before.pixel(63, 4)[1], 0.01f);
    }
}

// ---------------------------------------------------------------- primary controls

TEST(PrimaryControlsPanel, EventsToParameterValues) {
    // Frame 800 x 230: X 2, sliders x 66, 664 wide (clear of the captions,
    // room for the widest readout and the resets); exposure row at y 59,
    // temperature 119, tint 179; guide switches at x 580 (middle grey) and
    // 695, y 79 (exposure row), 139 (temperature), 199 (tint); temperature
    // reset at (785, 113); the check box at (2, 14).
    run_table(PRIMARY_CONTROLS_PANEL, {
        {"the check box turns the output transform on", {}, {{Step::click, 8, 20}}, {{APPLY_OUTPUT_TRANSFORM, 1}}},
        {"exposure clicked three quarters along",
         {},
         {{Step::click, 566, 60}},
         {{EXPOSURE, -4 + 8 * (566.0 - 66) / 664, 1e-5}}},
        {"temperature dragged to the far right", {}, {{Step::click, 396, 120}, {Step::drag, 900, 120}}, {{TEMPERATURE, 4000}}},
        {"temperature reset", {{TEMPERATURE, 1234}}, {{Step::click, 789, 117}}, {{TEMPERATURE, 0}}},
    });
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        auto checkbox = [&](std::int32_t i) { return p.value(i).u.bd.value; };
        auto popup = [&](std::int32_t i) { return p.value(i).u.pd.value; };
        run(p, PRIMARY_CONTROLS_PANEL, {{Step::click, 600, 89}});
        EXPECT_EQ(checkbox(FALSE_COLORS), 1);
        EXPECT_EQ(popup(FALSE_COLOR_MODE), 1);
        run(p, PRIMARY_CONTROLS_PANEL, {{Step::click, 715, 149}});
        EXPECT_EQ(popup(FALSE_COLOR_MODE), 3);
        p.png(std::string("primary_controls_temperature_guide_") + (premiere ? "premiere" : "after_effects") + ".png");
        // Toggling the temperature guide off leaves the mode.
        run(p, PRIMARY_CONTROLS_PANEL, {{Step::click, 715, 149}});
        EXPECT_EQ(checkbox(FALSE_COLORS), 0);
        EXPECT_EQ(popup(FALSE_COLOR_MODE), 3);
        // The eyedropper is disabled without a source camera: nothing runs.
        run(p, PRIMARY_CONTROLS_PANEL, {{Step::click, 6, 149}});
        EXPECT_EQ(p.number(TEMPERATURE), 0);
    }
}

// The camera code values of a grey surface that the white balance
// (kelvin, tint) makes neutral, in the Sony demo camera's gamut.
Image surface_needing(float kelvin, float tint) {
    using namespace testdata::demo;
    const auto g = static_cast<colorscience::gamut::type>(describe(camera::sony_slog3).gamut);
    colorscience::white_balance_model model(g);
    model.set_kelvin(kelvin);
    model.set_tint(tint);
    const math::matrix4<float> to_xyz = colorscience::gamut::rgb_to_cie1931_xyz_map.at(g);
    const math::matrix4<float> undo = model.white_balance_matrix().inverse();
    auto times = [](const math::matrix4<float>& m, const math::vector3<float>& v) {
        return math::vector3<float>{m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z,
                                    m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
                                    m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
    };
    const math::vector3<float> lin = times(to_xyz.inverse(), times(undo, times(to_xyz, {0.18f, 0.18f, 0.18f})));
    Image img(120, 80);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            float* px = img.pixel(x, y);
            px[0] = static_cast<float>(encode(camera::sony_slog3, lin.x));
            px[1] = static_cast<float>(encode(camera::sony_slog3, lin.y));
            px[2] = static_cast<float>(encode(camera::sony_slog3, lin.z));
            px[3] = 1;
        }
    return img;
}

TEST(PrimaryControlsPanel, TheEyedropperRecoversTheWhiteBalanceOfARenderedFrame) {
    const struct {
        float kelvin, tint;
    } cases[] = {{-1500, 0}, {1200, 25}, {2500, -30}};
    for (bool premiere : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (premiere ? "Premiere " : "After Effects ") << c.kelvin << " K, tint " << c.tint);
            PanelHost p(premiere);
            // The frame as the host shows it: the surface rendered at rest
            // with the camera as source and target.
            p.set(SOURCE_CAMERA, sony_id());
            p.set(TARGET_CAMERA, sony_id());
            const Image shown = velmora::host::render_through_entry(*p.host, *p.instance, surface_needing(c.kelvin, c.tint), true);
            const fs::path file = out_dir() / "eyedropper_screen.exr";
            velmora::host::write_image(file.string(), shown, true);
            p.set(TARGET_CAMERA, 0);  // the pick reads the source camera

            pw::reset();
            pw::add_screen(pw::screen::from_image_file(1, file.string(), {0, 0}, 1));
            pw::set_mouse_location({5, 5});
            pw::post_events({ev::move_to({60, 40}), ev::click()});
            run(p, PRIMARY_CONTROLS_PANEL, {{Step::click, 6, 149}});
            EXPECT_EQ(pw::pending_events(), 0u);
            // Measured worst: 0.06 K and 0.002 tint, after the pack's curve
            // tables and the render.
            EXPECT_NEAR(p.number(TEMPERATURE), c.kelvin, 1);
            EXPECT_NEAR(p.number(TINT), c.tint, 0.02);
            pw::reset();
        }
    }
}

TEST(PrimaryControlsPanel, ABlackPickWritesNothing) {
    PanelHost p(false);
    p.set(SOURCE_CAMERA, sony_id());
    p.set(TEMPERATURE, 321);
    pw::reset();
    pw::add_screen(pw::screen::filled(1, {0, 0, 60, 40}, 1, {0, 0, 0, 1}));
    pw::set_mouse_location({5, 5});
    pw::post_events({ev::move_to({30, 20}), ev::click()});
    run(p, PRIMARY_CONTROLS_PANEL, {{Step::click, 6, 149}});
    EXPECT_EQ(p.number(TEMPERATURE), 321);
    EXPECT_EQ(p.value(TEMPERATURE).change_flags & PF_ChangeFlag_CHANGED_VALUE, 0);
    pw::reset();
}

// ---------------------------------------------------------------- HSL curves

TEST(HslCurvesPanel, EventsToSlots) {
    // Frame 800 x 260: graph (14, 45) 760 x 180; curve point (cx, cy) at
    // (14 + 760 cx, 135 - 360 cy); toggles at x 74, 99, 124, y 5.
    run_table(HSL_CURVES_PANEL, {
        {"a click on the flat line adds a point with y 0",
         {},
         {{Step::click, 394, 135}},
         {{hsl_curve_x(0, 0), 0.5, 1e-6}, {hsl_curve_y(0, 0), 0, 1e-6}, {hsl_curve_x(0, 1), -3}}},
        {"a drag moves it; the last drag event ends the drag",
         {},
         {{Step::click, 394, 135}, {Step::drag, 470, 99}, {Step::release, 470, 99}, {Step::drag, 614, 60}},
         {{hsl_curve_x(0, 0), 0.6, 1e-6}, {hsl_curve_y(0, 0), 0.1, 1e-6}}},
        {"the S toggle chooses the saturation curve",
         {},
         {{Step::click, 109, 15}, {Step::click, 394, 135}},
         {{hsl_curve_x(1, 0), 0.5, 1e-6}, {hsl_curve_x(0, 0), -3}}},
        {"a double click deletes any point, the first included",
         {{hsl_curve_x(0, 0), 0.5}, {hsl_curve_y(0, 0), 0}},
         {{Step::double_click, 394, 135}},
         {{hsl_curve_x(0, 0), -3}}},
    },
              {{Step::click, 84, 15}});  // the hue curve
}

TEST(HslCurvesPanel, PicksUndoAKnownHueRotationAndBelongToOneInstance) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        // The source frame: a saturated orange; the target: the same turned
        // by 0.6 radians (as the renderer's hue rotation turns it).
        const math::vector3<float> source{0.8f, 0.45f, 0.2f};
        const double turn = 0.6;
        const math::vector3<float> target = VelmoraCore::Color::rotate_hue<float>(source, turn);
        auto flat = [](const math::vector3<float>& c) {
            Image img(60, 40);
            for (int i = 0; i < 60 * 40; ++i) {
                img.rgba[i * 4] = c.x;
                img.rgba[i * 4 + 1] = c.y;
                img.rgba[i * 4 + 2] = c.z;
                img.rgba[i * 4 + 3] = 1;
            }
            return img;
        };
        // Both frames rendered at rest and shown side by side on two screens.
        const Image shown_source = velmora::host::render_through_entry(*p.host, *p.instance, flat(source), true);
        const Image shown_target = velmora::host::render_through_entry(*p.host, *p.instance, flat(target), true);
        velmora::host::write_image((out_dir() / "hsl_source.exr").string(), shown_source, true);
        velmora::host::write_image((out_dir() / "hsl_target.exr").string(), shown_target, true);
        pw::reset();
        pw::add_screen(pw::screen::from_image_file(1, (out_dir() / "hsl_source.exr").string(), {0, 0}, 1));
        pw::add_screen(pw::screen::from_image_file(2, (out_dir() / "hsl_target.exr").string(), {60, 0}, 1));
        pick_source_then_target(p);
        p.png(std::string("hsl_curves_after_target_pick_") + (premiere ? "premiere" : "after_effects") + ".png");

        // The hue curve at the source hue now turns by about the rotation.
        const auto hue_curve = curve_slots::hsl_render_spline(HslCurveType::hue, [&](std::int32_t i, double) {
            return p.number(i);
        });
        double h = 0;
        {
            const float mx = std::max({source.x, source.y, source.z}), mn = std::min({source.x, source.y, source.z});
            const float d = mx - mn;
            // Orange: red is the largest channel.
            h = ((source.y - source.z) / d) / 6.0;
            (void)mn;
        }
        const double rotation = hue_curve(static_cast<float>(h)).y * 2 * std::numbers::pi;
        // The search steps 0.1 radians from -pi/2.
        EXPECT_NEAR(rotation, turn, 0.051);

        // Rendering the source frame with the curves: its hue error against
        // the target shrinks.
        const Image graded = velmora::host::render_through_entry(*p.host, *p.instance, flat(source), true);
        auto hue_of = [](const float* px) {
            const math::vector3<float> c{px[0], px[1], px[2]};
            const float mx = std::max({c.x, c.y, c.z}), mn = std::min({c.x, c.y, c.z});
            const float d = mx - mn;
            double hh = 0;
            if (mx == c.x) hh = (c.y - c.z) / d;
            else if (mx == c.y) hh = 2 + (c.z - c.x) / d;
            else hh = 4 + (c.x - c.y) / d;
            hh /= 6;
            return hh < 0 ? hh + 1 : hh;
        };
        auto circular = [](double a, double b) {
            const double d = std::fabs(a - b);
            return std::min(d, 1 - d);
        };
        const double before = circular(hue_of(shown_source.pixel(30, 20)), hue_of(shown_target.pixel(30, 20)));
        const double after = circular(hue_of(graded.pixel(30, 20)), hue_of(shown_target.pixel(30, 20)));
        // Measured: 0.0935 before, 0.0056 after (the search's 0.1-radian
        // steps leave up to 0.008 of a turn).
        EXPECT_LT(after, 0.1 * before);

        // A second instance of the effect has no picks of its own yet: its
        // target button does nothing.
        EffectInstance& other = p.host->new_instance(premiere ? 4343 : 0);
        ASSERT_EQ(p.host->sequence_setup(other), PF_Err_NONE);
        p.host->event(other, PF_Event_DRAW, HSL_CURVES_PANEL);
        pw::post_events({ev::move_to({90, 20}), ev::click()});
        p.host->event(other, PF_Event_DO_CLICK, HSL_CURVES_PANEL, p.at(740, 15));
        EXPECT_EQ(pw::pending_events(), 2u);  // the disabled button ran no picker
        pw::reset();
        EXPECT_EQ(other.values.at(hsl_curve_x(0, 0)).def.u.fs_d.value, -3);
        EXPECT_EQ(p.host->sequence_setdown(other), PF_Err_NONE);
    }
}

// ---------------------------------------------------------------- colour settings and data range

TEST(ColorSettingsAndDataRangePanels, EventsToParameterValues) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        auto checkbox = [&](std::int32_t i) { return p.value(i).u.bd.value; };
        // Mode 2's clickbox covers its text: (2, 30) 14 x 14, box from (-3, 26) 230 wide.
        run(p, COLOR_SETTINGS_PANEL, {{Step::click, 150, 36}});
        EXPECT_EQ(checkbox(SENSOR_MATCH), 0);
        EXPECT_EQ(checkbox(COLOR_SPACE_TRANSFORM), 1);
        p.png(std::string("color_settings_mode2_") + (premiere ? "premiere" : "after_effects") + ".png");
        run(p, COLOR_SETTINGS_PANEL, {{Step::click, 8, 11}});
        EXPECT_EQ(checkbox(SENSOR_MATCH), 1);
        EXPECT_EQ(checkbox(COLOR_SPACE_TRANSFORM), 0);

        // Data range: a click on "Full" of the target row flips the target switch.
        run(p, DATA_RANGE_PANEL, {{Step::click, 265, 37}});
        EXPECT_EQ(checkbox(TARGET_DATA_RANGE), 1);
        EXPECT_EQ(checkbox(SOURCE_DATA_RANGE), 0);
        p.png(std::string("data_range_target_full_") + (premiere ? "premiere" : "after_effects") + ".png");
        run(p, DATA_RANGE_PANEL, {{Step::click, 230, 12}});
        EXPECT_EQ(checkbox(SOURCE_DATA_RANGE), 1);
    }
}

}  // namespace

namespace {

TEST(HslCurvesPanel, TheToggleHoldsTheApplicationSuiteAndAMissingOneFailsTheEvent) {
    PanelHost p(false);
    p.draw(HSL_CURVES_PANEL);
    EXPECT_EQ(p.click(HSL_CURVES_PANEL, 109, 15).err, PF_Err_NONE);
    p.host->suites().refuse(kPFAEAppSuite, kPFAEAppSuiteVersion);
    EXPECT_EQ(p.click(HSL_CURVES_PANEL, 134, 15).err, PF_Err_MISSING_SUITE);
    EXPECT_EQ(std::string(p.host->last_out().return_msg), "Not able to acquire AEFX Suite.");
    p.host->suites().allow(kPFAEAppSuite, kPFAEAppSuiteVersion);
    EXPECT_EQ(p.click(HSL_CURVES_PANEL, 84, 15).err, PF_Err_NONE);
}

TEST(PrimaryControlsPanel, AZeroWidthPanelDrawsWithoutNegativeSizes) {
    PanelHost p(false);
    p.host->params().at(PRIMARY_CONTROLS_PANEL).def.ui_width = 0;
    EXPECT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
    EXPECT_EQ(p.click(PRIMARY_CONTROLS_PANEL, 8, 20).err, PF_Err_NONE);
    for (const auto& c : p.host->window()->calls())
        if (c.name == "PaintRect" || c.name == "NewImageFromBuffer") {
            for (double a : c.args) {
                EXPECT_TRUE(std::isfinite(a)) << c.to_string();
            }
        }
}

TEST(ColorSettingsAndDataRangePanels, TheHostsColourManagementLocksTheSettings) {
    // Premiere 25.2 offers the new colour management; with it on (190) the
    // settings are the host's: the panel is dimmed and takes no clicks.
    PanelHost p(Identity::premiere(25, 2, 0), {53, 41});
    p.set(COLOR_MANAGEMENT, 1);
    run(p, COLOR_SETTINGS_PANEL, {{Step::click, 150, 36}, {Step::click, 8, 11}});
    EXPECT_EQ(p.value(COLOR_SPACE_TRANSFORM).u.bd.value, 0);
    EXPECT_EQ(p.value(SENSOR_MATCH).u.bd.value, 1);
    EXPECT_EQ(p.cursor(COLOR_SETTINGS_PANEL, 8, 11).cursor, PF_Cursor_NONE);
    p.draw(COLOR_SETTINGS_PANEL);
    p.png("color_settings_locked_by_host.png");
    // The same host with its colour management off: clicks work.
    p.set(COLOR_MANAGEMENT, 0);
    run(p, COLOR_SETTINGS_PANEL, {{Step::click, 150, 36}});
    EXPECT_EQ(p.value(COLOR_SPACE_TRANSFORM).u.bd.value, 1);
}

}  // namespace

namespace {

// Pictures of the main states the tables above do not leave on screen, each
// checked against the calls that drew it.
TEST(PanelPictures, MainStates) {
    PanelHost p(true);
    const PF_Point o = p.host->panel_origin();
    // Colour wheels: midtones pushed out, highlights turned, saturation up.
    p.set(SATURATION, 150);
    p.set(HIGHLIGHTS_SATURATION, 0.7);
    p.set(HIGHLIGHTS_HUE, 200);
    // The drag redraws at each step: the last draw is the drag's.
    run(p, COLOR_WHEELS_PANEL, {{Step::click, 387, 120}, {Step::drag, 430, 90}, {Step::release, 430, 90}});
    p.png("color_wheels_graded.png");
    {
        const auto cross = wheel_crosshairs(*p.host);
        ASSERT_EQ(cross.size(), 3u);
        EXPECT_NEAR(cross[1].first, o.h + 430, 0.8);  // under the pointer
        EXPECT_NEAR(cross[1].second, o.v + 90, 0.8);
        // Highlights: centre (667, 120), 0.7 of the radius 90 at 200 degrees.
        const double a = 200 * std::numbers::pi / 180;
        EXPECT_NEAR(cross[2].first, o.h + 667 + 63 * std::cos(a), 1e-3);
        EXPECT_NEAR(cross[2].second, o.v + 120 + 63 * std::sin(a), 1e-3);
        EXPECT_EQ(text_x(*p.host, "1.50"), o.h + 7 + 710 + 10);
    }
    // Wheels of a narrow panel: smaller, the midtones wheel lowered between the others.
    p.host->params().at(COLOR_WHEELS_PANEL).def.ui_width = 320;
    p.draw(COLOR_WHEELS_PANEL);
    p.png("color_wheels_narrow.png");
    {
        const auto images = p.host->window()->calls_named("DrawImage");
        ASSERT_EQ(images.size(), 7u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(images[static_cast<std::size_t>(i)].args[0], 91) << i;
        EXPECT_GT(images[1].args[5], images[0].args[5]);
        EXPECT_EQ(images[2].args[5], images[0].args[5]);
        EXPECT_GT(images[1].args[4], images[0].args[4] + 91);
        EXPECT_LT(images[1].args[4] + 91, images[2].args[4]);
    }
    p.host->params().at(COLOR_WHEELS_PANEL).def.ui_width = 800;

    // HSL curves: a point held on the saturation curve shows the guide bar
    // at the point: a column of strokes over the graph's height.
    run(p, HSL_CURVES_PANEL, {{Step::click, 109, 15}, {Step::click, 242, 135}, {Step::drag, 242, 110}});
    p.png("hsl_curves_saturation_point_held.png");
    {
        int bar = 0;
        const std::string at = "M " + std::to_string(o.h + 242) + " ";
        for (const auto& c : p.host->window()->calls_named("StrokePath")) bar += c.text.rfind(at, 0) == 0;
        EXPECT_EQ(bar, 100);
    }
    run(p, HSL_CURVES_PANEL, {{Step::release, 242, 110}, {Step::click, 84, 15}});

    // RGB curves: the red curve current, bent, over the others.
    run(p, RGB_CURVES_PANEL, {{Step::click, 392, 277}, {Step::click, 337, 197}, {Step::drag, 337, 230},
                              {Step::release, 337, 230}, {Step::click, 367, 277}});
    run(p, RGB_CURVES_PANEL, {{Step::click, 392, 277}});
    p.png("rgb_curves_red_current.png");
    {
        // Grid, the three others thin and faded, the red one last and bold.
        std::vector<platform::drawbot::Call> curves;
        for (const auto& c : p.host->window()->calls_named("StrokePath"))
            if (c.args[4] != 0.5) curves.push_back(c);
        ASSERT_EQ(curves.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(static_cast<float>(curves[static_cast<std::size_t>(i)].args[3]), 0.8f);
            EXPECT_FLOAT_EQ(static_cast<float>(curves[static_cast<std::size_t>(i)].args[4]), 1.2f);
        }
        const auto& red = curves[3].args;
        EXPECT_FLOAT_EQ(static_cast<float>(red[0]), 0.71f);
        EXPECT_FLOAT_EQ(static_cast<float>(red[1]), 0.067f);
        EXPECT_EQ(red[3], 1);
        EXPECT_EQ(red[4], 2);
        // Its knobs are red, one where the point was dragged to (337, 230).
        const std::string knob = "A " + std::to_string(o.h + 337) + " " + std::to_string(o.v + 230) + " 6 0 360";
        int found = 0;
        for (const auto& c : p.host->window()->calls_named("FillPath"))
            if (c.text == knob) {
                ++found;
                EXPECT_FLOAT_EQ(static_cast<float>(c.args[0]), 0.71f);
            }
        EXPECT_EQ(found, 1);
    }
    run(p, RGB_CURVES_PANEL, {{Step::click, 367, 277}});

    // Primary controls with a source camera: values off zero.
    p.set(SOURCE_CAMERA, sony_id());
    p.set(EXPOSURE, 1.25);
    p.set(TEMPERATURE, -850.7);
    p.set(TINT, 12.5);
    p.draw(PRIMARY_CONTROLS_PANEL);
    p.png("primary_controls_graded.png");
    {
        // Each knob at its value along its track (x 66, 664 wide).
        const double along[3] = {(1.25 + 4) / 8, (4000 - 850.7) / 8000, (12.5 + 100) / 200};
        std::vector<platform::drawbot::Call> knobs;
        for (const auto& c : p.host->window()->calls_named("FillPath"))
            if (c.text.find(" 7 0 360") != std::string::npos) knobs.push_back(c);
        ASSERT_EQ(knobs.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(path_box(knobs[static_cast<std::size_t>(i)].text, 0).left + 7, o.h + 66 + along[i] * 664, 1e-2) << i;
        for (const char* readout : {"1.25", "-850", "12.50"}) EXPECT_GT(text_x(*p.host, readout), o.h + 730);
    }

    // Levels moved in: black to 98 / 696 of the track (x 52), white to 598 / 696.
    run(p, LEVELS_PANEL, {{Step::click, 52, 145}, {Step::drag, 150, 145}, {Step::release, 150, 145},
                          {Step::click, 748, 145}, {Step::drag, 650, 145}, {Step::release, 650, 145}});
    p.png("levels_points_moved.png");
    {
        const auto fills = p.host->window()->calls_named("FillPath");
        ASSERT_FALSE(fills.empty());
        const std::string& knobs = fills.back().text;
        const std::string bottom = " " + std::to_string(o.v + 140) + " ";
        EXPECT_EQ(knobs.rfind("M " + std::to_string(o.h + 150) + bottom, 0), 0u) << knobs;
        EXPECT_NE(knobs.find("M " + std::to_string(o.h + 650) + bottom), std::string::npos) << knobs;
    }
}

}  // namespace

namespace {

// ---- texts clear of their neighbours

// Each panel in its main states, in both hosts: no text runs under a widget.
TEST(PanelLayout, TextsStayClearOfTheirWidgets) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        auto check = [&](std::int32_t panel, const std::string& state) {
            ASSERT_EQ(p.draw(panel).err, PF_Err_NONE);
            ASSERT_FALSE(p.host->window()->calls_named("DrawString").empty()) << state;
            for (const auto& f : texts_cutting_into_neighbours(*p.host)) ADD_FAILURE() << state << ": " << f;
        };
        for (std::int32_t panel : {CAMERA_SELECTION_PANEL, COLOR_SETTINGS_PANEL, DATA_RANGE_PANEL,
                                   PRIMARY_CONTROLS_PANEL, HSL_CURVES_PANEL, COLOR_WHEELS_PANEL, RGB_CURVES_PANEL})
            check(panel, "panel " + std::to_string(panel) + " at rest");
        p.set(SENSOR_MATCH, 0);
        p.set(COLOR_SPACE_TRANSFORM, 1);
        check(COLOR_SETTINGS_PANEL, "colour settings, mode 2");
        p.set(SOURCE_DATA_RANGE, 1);
        p.set(TARGET_DATA_RANGE, 1);
        check(DATA_RANGE_PANEL, "data range, both full");
        p.set(SOURCE_CAMERA, sony_id());
        check(CAMERA_SELECTION_PANEL, "camera selection, a source camera");
        p.png(std::string("camera_selection_source_") + (premiere ? "premiere" : "after_effects") + ".png");
        p.set(EXPOSURE, -3.5);
        p.set(TEMPERATURE, -12000);
        p.set(TINT, 100);
        p.set(FALSE_COLORS, 1);
        for (int guide = 1; guide <= 4; ++guide) {
            p.set(FALSE_COLOR_MODE, guide);
            check(PRIMARY_CONTROLS_PANEL, "primary controls, guide " + std::to_string(guide));
        }
        p.png(std::string("primary_controls_extremes_") + (premiere ? "premiere" : "after_effects") + ".png");
        // HSL with a point held on the saturation curve (its guide bar shows).
        run(p, HSL_CURVES_PANEL, {{Step::click, 109, 15}, {Step::click, 242, 135}, {Step::drag, 242, 110}});
        check(HSL_CURVES_PANEL, "HSL curves, a point held");
        run(p, HSL_CURVES_PANEL, {{Step::release, 242, 110}});
    }
}

// A host without the text suite gets the fixed layout, drawn without faults;
// with it, only texts that would collide move.
TEST(PanelLayout, WithoutTheHostsTextSuiteTheFixedPlacesStay) {
    PanelHost p(false);
    const double G = 53 + 2 + 55 + (800 - 122) - 40;  // the guide column
    p.host->suites().refuse(kDRAWBOT_TextSuite, kDRAWBOT_TextSuiteVersion);
    ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
    EXPECT_EQ(text_x(*p.host, "Temperature guide"), G - 102);
    EXPECT_FALSE(texts_cutting_into_neighbours(*p.host).empty());  // what the measure mends
    p.host->suites().allow(kDRAWBOT_TextSuite, kDRAWBOT_TextSuiteVersion);
    ASSERT_EQ(p.draw(PRIMARY_CONTROLS_PANEL).err, PF_Err_NONE);
    EXPECT_LT(text_x(*p.host, "Temperature guide"), G - 102);
    EXPECT_EQ(text_x(*p.host, "Tint guide"), G - 60);  // room enough: kept
    EXPECT_EQ(text_x(*p.host, "Exposure"), 53 + 2);
}

}  // namespace

namespace {

// The HSL pick buttons' hit areas follow their labels where these moved:
// the pointer over the source label's first letter finds its button (the
// target button answers only after a source pick, through the same rule).
TEST(PanelLayout, PickButtonsAnswerOverTheirLabels) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        const PF_Point o = p.host->panel_origin();
        ASSERT_EQ(p.draw(HSL_CURVES_PANEL).err, PF_Err_NONE);
        for (const char* label : {"Source"}) {
            const double x = text_x(*p.host, label);
            EXPECT_LT(x, o.h + 800 - 200) << label << " moved";
            const PF_Point at{static_cast<int>(x) + 1, o.v + 19 - 4};
            EXPECT_EQ(p.host->event(*p.instance, PF_Event_ADJUST_CURSOR, HSL_CURVES_PANEL, at).cursor,
                      PF_Cursor_FINGER)
                << label;
        }
    }
}

}  // namespace
