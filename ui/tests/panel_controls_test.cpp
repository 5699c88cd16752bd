// Panel controls that are off and the states a user leaves behind, on the
// widget bench and read from the recorded draw calls: the bypass "Choose
// your camera" without a source camera, the eyedropper without one and the
// HSL target pick before a source pick are drawn dimmed and run nothing;
// the colour settings locked by the host take no click even before the next
// draw; the HSL guide bar goes with the drag that showed it, and the picks
// of an instance go with the instance; the levels knobs are grabbed one by
// one however close they sit and keep their order; curve points beyond the
// graph are drawn at its edge, marked, and dragged back in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/bitmap.h"
#include "pipeline/curves/curve_slots.h"
#include "ui/curve_edit.h"
#include "ui/adobeui/tests/widget_bench.h"
#include "ui/camera_selector.h"
#include "ui/color_settings.h"
#include "ui/hsl_curves.h"
#include "ui/levels.h"
#include "ui/parameter_positions.h"
#include "ui/primary_controls.h"
#include "ui/rgb_curves.h"

namespace {

using widget_bench::Bench;
namespace fs = std::filesystem;

constexpr int L = 36, T = 24;  // the panel's frame in the host's window
constexpr double strength = 0.4;   // of a disabled face, from the background towards its colours
const double bg = 0x3333 / 65535.0;  // the bench's panel colour

PF_Rect frame(int height) { return {L, T, L + 800, T + height}; }

// A fresh window for the next draw: no pixels of an earlier one stay.
void fresh_window(Bench& b) {
    b.canvas.clear_calls();
    b.canvas.clear({0.2f, 0.2f, 0.2f, 1});
}

fs::path out_folder() { return Bench::out_folder("panel_controls"); }

// The eyedropper icon of the demo installation, as the plug-in loads it.
const VelmoraCore::Bitmap& picker_icon() {
    static const VelmoraCore::Bitmap icon(
        (fs::path(VELMORA_BINARY_DIR) / "demo/Library/Application Support/Velmora/Resources/color_picker.bin").string(),
        false, false, VelmoraCore::BitmapPixelOrder::rgb);
    return icon;
}

std::vector<double> colour_of(const platform::drawbot::Call& c) { return {c.args[0], c.args[1], c.args[2], c.args[3]}; }

// How a push button came out in the last draw: the colour of the face it
// filled, and the colour of its text or the opacity of its icon.
struct Look {
    std::vector<double> face;
    std::vector<double> content;
    bool icon = false;
};

Look look_of(const Bench& b, const adobeui::push_button& button) {
    const double centre = button.x() + button.width() / 2;
    std::vector<double> face;
    for (const auto& c : b.canvas.calls()) {
        if (c.name == "FillPath") face = colour_of(c);
        if (c.name == "DrawString" && c.text == button.text_label().text() && std::fabs(c.args[5] - centre) < 0.5)
            return {face, colour_of(c), false};
        if (c.name == "DrawImage" && std::fabs(c.args[4] + c.args[0] / 2 - centre) < 0.5 &&
            std::fabs(c.args[5] + c.args[1] / 2 - (button.y() + button.height() / 2)) < 0.5)
            return {face, {c.args[6]}, true};
    }
    ADD_FAILURE() << "the button at " << button.x() << ", " << button.y() << " was not drawn";
    return {};
}

double dim(double channel) { return bg + strength * (channel - bg); }

// The disabled look is the enabled one dimmed towards the background.
void expect_dimmed(const Look& on, const Look& off) {
    ASSERT_EQ(on.face.size(), 4u);
    ASSERT_EQ(off.face.size(), 4u);
    ASSERT_EQ(on.icon, off.icon);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(off.face[k], dim(on.face[k]), 1e-5) << "face channel " << k;
    if (on.icon) {
        EXPECT_EQ(on.content.at(0), 1.0);
        EXPECT_NEAR(off.content.at(0), strength, 1e-6);
    } else {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(off.content.at(k), dim(on.content.at(k)), 1e-5) << "text channel " << k;
    }
}

PF_Point centre_of(const adobeui::push_button& b) {
    return {static_cast<int>(b.x() + b.width() / 2), static_cast<int>(b.y() + b.height() / 2)};
}

void declare_hsl_slots(Bench& b) {
    for (int i = HSL_HUE_X0; i <= HSL_LUM_Y14; ++i) b.float_slider(i, -3, -3, 2);
}

}  // namespace

TEST(DisabledControls, BypassChooseWithoutASourceCameraIsDimmedAndOpensNoChooser) {
    Bench b(880, 240);
    // A list that names "no camera" as an entry of its own, with id 1.
    VelmoraCore::Profile none, fx6;
    none.id = 1;
    none.manufacturer = "None";
    fx6.id = 10;
    fx6.manufacturer = "Sony";
    fx6.model = "FX6";
    fx6.name = "S-Log3 / S-Gamut3.Cine";
    const std::vector<VelmoraCore::Profile> list{none, fx6};
    int chooser_runs = 0;
    VelmoraCameraSelector panel;
    panel.set_services({
        .profiles = [&]() -> const std::vector<VelmoraCore::Profile>& { return list; },
        .is_profile_installed = [](unsigned) { return true; },
        .profile_in_filesystem = [](int) { return true; },
        .set_is_profile_installed = [](unsigned, bool) {},
        .launch_downloader = [](int, int) -> std::optional<std::string> { return std::nullopt; },
        .open_help = [](const std::string&) {},
        .choose_camera = [&](std::uint32_t, const std::vector<VelmoraCore::Profile>&) -> std::optional<VelmoraCore::Profile> {
            ++chooser_runs;
            return std::nullopt;
        },
    });
    b.float_slider(SOURCE_CAMERA, 0, 0, 1e6);
    b.checkbox(SOURCE_DATA_RANGE, 0);
    b.float_slider(TARGET_CAMERA, 0, 0, 1e6);
    b.checkbox(TARGET_DATA_RANGE, 0);
    auto draw = [&](double source) {
        b.defs[SOURCE_CAMERA].u.fs_d.value = source;
        fresh_window(b);
        EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(190))), PF_Err_NONE);
        return look_of(b, panel.bypass_button());
    };
    auto click = [&] {
        const PF_Point p = centre_of(panel.bypass_button());
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(p.h, p.v));
    };
    const Look on = draw(10);
    click();
    EXPECT_EQ(chooser_runs, 1);
    for (double source : {0.0, 1.0}) {  // no camera
        SCOPED_TRACE(::testing::Message() << "source " << source);
        const Look off = draw(source);
        expect_dimmed(on, off);
        if (source == 0) b.canvas.write_png((out_folder() / "camera_selection_bypass_off.png").string());
        click();
        EXPECT_EQ(chooser_runs, 1);
        EXPECT_EQ(b.event.evt_out_flags, 0);
    }
    draw(10);
    b.canvas.write_png((out_folder() / "camera_selection_bypass_on.png").string());
    EXPECT_EQ(b.outstanding_total(), 0);
    EXPECT_EQ(b.canvas.live(), 0);
}

TEST(DisabledControls, EyedropperWithoutASourceCameraIsDimmedAndRunsNoPicker) {
    ASSERT_GT(picker_icon().width(), 0);
    Bench b(880, 280);
    PrimaryControls panel(picker_icon(), {});
    int picks = 0;
    panel.set_color_pick([&](const std::function<void(const math::vector3<float>&)>&) { ++picks; });
    panel.set_new_color_management([] { return false; });
    b.float_slider(SOURCE_CAMERA, 0, 0, 1e6);
    b.float_slider(TARGET_CAMERA, 0, 0, 1e6);
    b.checkbox(APPLY_OUTPUT_TRANSFORM, 0);
    b.float_slider(EXPOSURE, 0, -4, 4);
    b.float_slider(TEMPERATURE, 0, -4000, 4000);
    b.float_slider(TINT, 0, -100, 100);
    b.checkbox(FALSE_COLORS, 0);
    b.checkbox(COLOR_MANAGEMENT, 0);
    auto draw = [&](double source) {
        b.defs[SOURCE_CAMERA].u.fs_d.value = source;
        fresh_window(b);
        EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(230))), PF_Err_NONE);
        return look_of(b, panel.eyedropper());
    };
    auto click = [&] {
        const PF_Point p = centre_of(panel.eyedropper());
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(p.h, p.v));
    };
    const Look on = draw(10);
    click();
    EXPECT_EQ(picks, 1);
    // Identifiers 0 and 1 name no camera; 1.5 is camera 1 too, but the
    // parameter is compared as it stands.
    for (double source : {0.0, 1.0}) {
        SCOPED_TRACE(::testing::Message() << "source " << source);
        const Look off = draw(source);
        expect_dimmed(on, off);
        if (source == 1) b.canvas.write_png((out_folder() / "primary_controls_eyedropper_off.png").string());
        click();
        EXPECT_EQ(picks, 1);
    }
    draw(10);
    b.canvas.write_png((out_folder() / "primary_controls_eyedropper_on.png").string());
    EXPECT_EQ(b.outstanding_total(), 0);
}

TEST(DisabledControls, HslTargetPickBeforeASourcePickIsDimmedWithItsLabel) {
    Bench b(880, 300);
    HslCurveControls panel(picker_icon(), {});
    int instance = 0;
    b.in.effect_ref = reinterpret_cast<PF_EffectRef>(&instance);
    panel.set_instance_of([](PF_InData* in) -> std::optional<std::uintptr_t> {
        return reinterpret_cast<std::uintptr_t>(in->effect_ref);
    });
    int picks = 0;
    panel.set_color_pick([&](const std::function<void(const math::vector3<float>&)>& picked) {
        ++picks;
        picked({0.8f, 0.45f, 0.2f});
    });
    declare_hsl_slots(b);
    auto draw = [&] {
        fresh_window(b);
        EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
        return look_of(b, panel.target_pick_button());
    };
    auto click = [&](const adobeui::push_button& button) {
        const PF_Point p = centre_of(button);
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(p.h, p.v));
    };
    auto label_colour = [&] {
        for (const auto& c : b.canvas.calls_named("DrawString"))
            if (c.text == "Target") return colour_of(c);
        ADD_FAILURE() << "no \"Target\"";
        return std::vector<double>{};
    };
    const Look off = draw();
    const std::vector<double> label_off = label_colour();
    b.canvas.write_png((out_folder() / "hsl_target_pick_off.png").string());
    click(panel.target_pick_button());
    EXPECT_EQ(picks, 0);

    click(panel.source_pick_button());
    EXPECT_EQ(picks, 1);
    const Look on = draw();
    const std::vector<double> label_on = label_colour();
    b.canvas.write_png((out_folder() / "hsl_target_pick_on.png").string());
    expect_dimmed(on, off);
    // The label reads as the panels' disabled texts do: background + 0.2,
    // against + 0.6 when the pick can act.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(label_off.at(k), bg + 0.2, 1e-5);
        EXPECT_NEAR(label_on.at(k), bg + 0.6, 1e-5);
    }
    click(panel.target_pick_button());
    EXPECT_EQ(picks, 2);
    EXPECT_EQ(b.outstanding_total(), 0);
}

// The host switched its colour management on; the panel has not been drawn
// since, so its radio buttons still hold their enabled state.
TEST(ColorSettingsLock, AClickBeforeTheNextDrawIsRefusedToo) {
    Bench b(880, 120);
    ColorSettings panel;
    int pages = 0;
    panel.set_new_color_management([] { return true; });
    panel.set_open_help([&](const std::string&) { ++pages; });
    b.checkbox(SENSOR_MATCH, 1);
    b.checkbox(COLOR_SPACE_TRANSFORM, 0);
    b.checkbox(COLOR_MANAGEMENT, 0);
    ASSERT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(80))), PF_Err_NONE);
    // Mode 2's box (L + 2, T + 30) and its text; the help link's text at T + 60.
    const PF_Point mode2{L + 150, T + 36}, help{L + 20, T + 70};
    b.defs[COLOR_MANAGEMENT].u.bd.value = 1;
    for (const PF_Point p : {mode2, help}) {
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(p.h, p.v));
        EXPECT_EQ(b.defs[COLOR_SPACE_TRANSFORM].u.bd.value, 0);
        EXPECT_EQ(b.defs[SENSOR_MATCH].u.bd.value, 1);
        EXPECT_EQ(b.defs[COLOR_SPACE_TRANSFORM].change_flags, 0);
        EXPECT_EQ(b.event.evt_out_flags, 0);
        panel.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(p.h, p.v));
        EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, PF_Cursor_NONE);
    }
    EXPECT_EQ(pages, 0);
    // The same points act once the host's colour management is off again.
    b.defs[COLOR_MANAGEMENT].u.bd.value = 0;
    for (const PF_Point p : {mode2, help}) {
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(p.h, p.v));
    }
    EXPECT_EQ(b.defs[COLOR_SPACE_TRANSFORM].u.bd.value, 1);
    EXPECT_EQ(pages, 1);
}

namespace {

// Strokes of the guide bar: vertical 2-pixel lines ("M x y L x y'").
int guide_strokes(const Bench& b) {
    int n = 0;
    for (const auto& c : b.canvas.calls_named("StrokePath")) {
        std::istringstream in(c.text);
        std::string m, l;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (in >> m >> x0 >> y0 >> l >> x1 >> y1 && m == "M" && l == "L" && x0 == x1 && y0 != y1) ++n;
    }
    return n;
}

}  // namespace

// Graph (L + 14, T + 45), 760 x 180: the flat line at T + 135.
TEST(HslGuideBar, EveryDragTakesItsBarAwayWhereverItEnds) {
    const struct {
        const char* name;
        PF_Point end;
    } cases[] = {
        {"inside the graph", {L + 470, T + 99}},
        {"below the graph", {L + 470, T + 250}},
        {"right of the graph", {L + 790, T + 99}},
        {"outside the panel", {L + 900, T - 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(880, 300);
        HslCurveControls panel(picker_icon(), {});
        declare_hsl_slots(b);
        auto draw = [&] {
            fresh_window(b);
            EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
        };
        draw();
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(L + 394, T + 135));
        ASSERT_EQ(b.event.u.do_click.send_drag, 1);
        panel.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(L + 470, T + 99));
        draw();
        EXPECT_EQ(guide_strokes(b), 100);  // the bar is up while the point is held
        b.clear_flags();
        PF_EventExtra* last = b.drag(c.end.h, c.end.v);
        last->u.do_click.last_time = 1;
        panel.drag_event(&b.in, &b.out, b.params(), nullptr, last);
        EXPECT_EQ(panel.selected_point(), -1);
        // The panel asks for the redraw that takes the bar off the screen.
        EXPECT_TRUE(b.event.evt_out_flags & PF_EO_UPDATE_NOW);
        draw();
        EXPECT_EQ(guide_strokes(b), 0);
        // The point stays where the last move inside the graph put it.
        EXPECT_NEAR(b.defs[hsl_curve_x(0, 0)].u.fs_d.value, 0.6, 1e-6);
        EXPECT_NEAR(b.defs[hsl_curve_y(0, 0)].u.fs_d.value, 0.1, 1e-6);
        if (c.end.h == L + 790) b.canvas.write_png((out_folder() / "hsl_drag_ended_outside.png").string());
    }
}

TEST(HslPicks, AnInstanceThatGoesAwayTakesItsPicksAlong) {
    Bench b(880, 300);
    HslCurveControls panel(picker_icon(), {});
    panel.set_instance_of([](PF_InData* in) -> std::optional<std::uintptr_t> {
        if (!in->effect_ref) return std::nullopt;
        return reinterpret_cast<std::uintptr_t>(in->effect_ref);
    });
    math::vector3<float> colour{0.8f, 0.45f, 0.2f};
    panel.set_color_pick([&](const std::function<void(const math::vector3<float>&)>& picked) { picked(colour); });
    declare_hsl_slots(b);
    std::vector<int> instances(50);
    auto use = [&](int i) { b.in.effect_ref = reinterpret_cast<PF_EffectRef>(&instances.at(static_cast<std::size_t>(i))); };
    auto draw = [&] {
        fresh_window(b);
        EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
    };
    auto click = [&](const adobeui::push_button& button) {
        const PF_Point p = centre_of(button);
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(p.h, p.v));
    };
    // Each instance picks a source; the first also a target.
    for (int i = 0; i < 50; ++i) {
        use(i);
        draw();
        click(panel.source_pick_button());
    }
    use(0);
    draw();
    colour = {0.7f, 0.55f, 0.2f};
    click(panel.target_pick_button());
    ASSERT_TRUE(panel.picks_of(&b.in).target_picked);
    EXPECT_EQ(panel.instances_with_picks(), 50u);

    // Instance 0 goes away; a new one made at its address starts clean.
    panel.instance_gone(&b.in);
    EXPECT_FALSE(panel.picks_of(&b.in).source_picked);
    EXPECT_FALSE(panel.picks_of(&b.in).target_picked);
    EXPECT_EQ(panel.instances_with_picks(), 49u);
    draw();
    for (const auto& c : b.canvas.calls_named("FillPath"))
        EXPECT_EQ(c.text.find(" 7.5 0 360"), std::string::npos) << "a swatch: " << c.text;
    EXPECT_FALSE(panel.target_pick_button().enabled());
    // The others keep theirs, until they go too.
    use(1);
    EXPECT_TRUE(panel.picks_of(&b.in).source_picked);
    for (int i = 1; i < 50; ++i) {
        use(i);
        panel.instance_gone(&b.in);
    }
    EXPECT_EQ(panel.instances_with_picks(), 0u);
    // An instance that never picked, or events without one, change nothing.
    b.in.effect_ref = nullptr;
    panel.instance_gone(&b.in);
    panel.instance_gone(nullptr);
    EXPECT_EQ(panel.instances_with_picks(), 0u);
}

namespace {

// ---- levels knobs close together

enum class LevelsKnob { black = BLACK_POINT, mid = MID_POINT, white = WHITE_POINT };

struct LevelsValues {
    double black, mid, white;
};

LevelsValues levels_of(const Bench& b) {
    return {b.defs[BLACK_POINT].u.fs_d.value, b.defs[MID_POINT].u.fs_d.value, b.defs[WHITE_POINT].u.fs_d.value};
}

// Whether the points keep 0.01 apart, up to a single-precision step.
bool levels_ordered(const LevelsValues& v) { return v.mid - v.black >= 0.01 - 1e-6 && v.white - v.mid >= 0.01 - 1e-6; }
bool levels_in_range(const LevelsValues& v) { return v.black >= 0 && v.white <= 1; }

std::string levels_text(const LevelsValues& v) {
    std::ostringstream out;
    out << v.black << " / " << v.mid << " / " << v.white;
    return out.str();
}

}  // namespace

// Frame (L, T), w x 160: the track starts at L + 52 and is w - 104 wide; the
// knobs' tips sit on its bottom at T + 140 and they hang 12 below it. The
// frames 204, 404 and 1104 wide give tracks of 100, 300 and 1000 pixels,
// where the 0.01 that neighbouring points keep is 1, 3 and 10 pixels; knobs
// on one spot come from a project saved out of order (the first click
// restores the gaps). Each row: the
// points, and clicks by their distance from the lower knob's tip with the
// knob each grabs. A click right of both of two equally near tips takes the
// upper knob, any other click the lower one.
TEST(LevelsKnobs, AClickTakesTheNearestKnobAndNoKnobPassesItsNeighbour) {
    using K = LevelsKnob;
    struct Click {
        int offset;
        K knob;
    };
    const struct {
        const char* name;
        int width;
        LevelsValues start;
        K lower;
        std::vector<Click> clicks;
    } cases[] = {
        {"black and mid 1 px apart", 204, {0.5, 0.51, 1}, K::black,
         {{-11, K::black}, {-3, K::black}, {-1, K::black}, {0, K::black}, {1, K::mid}, {2, K::mid}, {4, K::mid}, {12, K::mid}}},
        {"black and mid 3 px apart", 404, {0.5, 0.51, 1}, K::black,
         {{-8, K::black}, {-1, K::black}, {0, K::black}, {1, K::black}, {2, K::mid}, {3, K::mid}, {4, K::mid}, {14, K::mid}}},
        {"black and mid 10 px apart", 1104, {0.5, 0.51, 1}, K::black,
         {{-11, K::black}, {-1, K::black}, {0, K::black}, {4, K::black}, {5, K::black}, {6, K::mid},
          {10, K::mid}, {13, K::mid}, {21, K::mid}}},
        {"mid and white 1 px apart", 204, {0, 0.49, 0.5}, K::mid,
         {{-5, K::mid}, {0, K::mid}, {1, K::white}, {6, K::white}}},
        {"mid and white 3 px apart", 404, {0, 0.49, 0.5}, K::mid,
         {{-5, K::mid}, {0, K::mid}, {1, K::mid}, {2, K::white}, {3, K::white}, {6, K::white}}},
        {"mid and white 10 px apart", 1104, {0, 0.49, 0.5}, K::mid,
         {{-5, K::mid}, {0, K::mid}, {5, K::mid}, {6, K::white}, {10, K::white}, {16, K::white}}},
        {"black and mid 6.96 px apart, the panel's own width", 800, {0.5, 0.51, 1}, K::black,
         {{-4, K::black}, {3, K::black}, {4, K::mid}, {7, K::mid}, {10, K::mid}}},  // 10: 3 px right of mid
        {"black and mid on one spot (a project saved out of order)", 800, {0.5, 0.5, 1}, K::black,
         {{-6, K::black}, {-1, K::black}, {0, K::black}, {1, K::mid}, {6, K::mid}}},
        {"all three on one spot", 800, {0.5, 0.5, 0.5}, K::black,
         {{-3, K::black}, {0, K::black}, {3, K::white}}},
    };
    for (const auto& c : cases) {
        for (const Click& click : c.clicks) {
            const std::string name = std::string(c.name) + ", a click " + std::to_string(click.offset) +
                                     " px from the lower tip";
            SCOPED_TRACE(name);
            Bench b(c.width + 2 * L, 200);
            Levels panel;
            b.float_slider(BLACK_POINT, c.start.black, 0, 1);
            b.float_slider(MID_POINT, c.start.mid, 0, 1);
            b.float_slider(WHITE_POINT, c.start.white, 0, 1);
            const PF_Rect f{L, T, L + c.width, T + 160};
            ASSERT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(f)), PF_Err_NONE);
            const double track = c.width - 104;
            const double lower_value = c.lower == K::black ? c.start.black : c.start.mid;
            const int tip = static_cast<int>(std::lround(L + 52 + lower_value * track));
            const int y = T + 140 + 6;
            b.clear_flags();
            panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(tip + click.offset, y));
            EXPECT_EQ(panel.selected(), static_cast<int>(click.knob));
            EXPECT_EQ(b.event.u.do_click.send_drag, 1);
            // The pointer's cursor says a knob is there.
            panel.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(tip + click.offset, y));
            EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, PF_Cursor_FINGER);
            // Points saved out of order are in order after the click too.
            auto keeps_order = [&](const LevelsValues& v) { return levels_ordered(v) && levels_in_range(v); };
            const LevelsValues after_click = levels_of(b);
            EXPECT_TRUE(keeps_order(after_click)) << "after the click: " << levels_text(after_click);
            // The knob it grabbed went to the pointer; the others moved
            // only out of its way.
            const double pointer = std::clamp((tip + click.offset - L - 52) / track, 0.0, 1.0);
            const double at[3] = {after_click.black, after_click.mid, after_click.white};
            const double was[3] = {c.start.black, c.start.mid, c.start.white};
            const int grabbed = panel.selected() - BLACK_POINT;
            EXPECT_NEAR(at[grabbed], pointer, 1e-6) << levels_text(after_click);
            for (int i = 0; i < 3; ++i) {
                if (i < grabbed) {
                    EXPECT_LE(at[i], was[i]) << i << ": " << levels_text(after_click);
                }
                if (i > grabbed) {
                    EXPECT_GE(at[i], was[i]) << i << ": " << levels_text(after_click);
                }
            }
            // A drag over the whole track, one way and back: at every step
            // the knob stops short of its neighbours.
            std::vector<int> steps;
            for (int x = tip + click.offset; x <= L + c.width + 20; x += 7) steps.push_back(x);
            for (int x = L + c.width + 20; x >= L - 20; x -= 7) steps.push_back(x);
            for (const int x : steps) {
                panel.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(x, y));
                const LevelsValues v = levels_of(b);
                if (!keeps_order(v)) {
                    ADD_FAILURE() << "dragged to " << x << ": " << levels_text(v);
                    break;
                }
            }
        }
    }
}

// The knobs 1 pixel apart in a narrow panel, after a click right of both
// took the mid knob and dragged it on.
TEST(LevelsKnobs, KnobsTogetherPicture) {
    Bench b(204 + 2 * L, 200);
    Levels panel;
    b.float_slider(BLACK_POINT, 0.2, 0, 1);
    b.float_slider(MID_POINT, 0.21, 0, 1);
    b.float_slider(WHITE_POINT, 0.8, 0, 1);
    const PF_Rect f{L, T, L + 204, T + 160};
    fresh_window(b);
    ASSERT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(f)), PF_Err_NONE);
    b.canvas.write_png((out_folder() / "levels_knobs_1px_apart.png").string());
    panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(L + 52 + 21 + 2, T + 146));
    ASSERT_EQ(panel.selected(), MID_POINT);
    panel.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(L + 52 + 40, T + 146));
    fresh_window(b);
    ASSERT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(f)), PF_Err_NONE);
    b.canvas.write_png((out_folder() / "levels_mid_taken_from_black.png").string());
    EXPECT_NEAR(b.defs[MID_POINT].u.fs_d.value, 0.4, 1e-6);
    EXPECT_EQ(b.defs[BLACK_POINT].u.fs_d.value, 0.2);
}

namespace {

// ---- curve points beyond the graph

using Point = curve_slots::Point;

// One operation of a recorded path ("M x y", "L x y", "A cx cy r s w", "Z").
struct PathOp {
    char op;
    std::vector<double> v;
};

std::vector<PathOp> path_ops(const std::string& text) {
    std::vector<PathOp> ops;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (std::isalpha(static_cast<unsigned char>(token[0]))) {
            ops.push_back({token[0], {}});
        } else if (!ops.empty()) {
            ops.back().v.push_back(std::stod(token));
        }
    }
    return ops;
}

// A filled disc of radius `r` ("A cx cy r 0 360"): its centre.
std::optional<Point> disc_centre(const std::string& text, double r) {
    const auto ops = path_ops(text);
    if (ops.size() != 1 || ops[0].op != 'A' || ops[0].v.size() != 5 || ops[0].v[2] != r) return std::nullopt;
    return Point{static_cast<float>(ops[0].v[0]), static_cast<float>(ops[0].v[1])};
}

// A filled triangle ("M L L Z"): its corners.
std::optional<std::vector<Point>> triangle(const std::string& text) {
    const auto ops = path_ops(text);
    if (ops.size() != 4 || ops[0].op != 'M' || ops[1].op != 'L' || ops[2].op != 'L' || ops[3].op != 'Z')
        return std::nullopt;
    std::vector<Point> corners;
    for (int i = 0; i < 3; ++i)
        corners.push_back({static_cast<float>(ops[static_cast<std::size_t>(i)].v.at(0)),
                           static_cast<float>(ops[static_cast<std::size_t>(i)].v.at(1))});
    return corners;
}

// Where a curve point is drawn and which way it lies beyond the graph, in
// screen directions (-1 left or up, +1 right or down, 0 inside).
struct Knob {
    Point at;
    int dx = 0, dy = 0;
};

struct Rect {
    double x, y, w, h;
    bool holds(Point p, double pad = 1e-3) const {
        return p.x >= x - pad && p.x <= x + w + pad && p.y >= y - pad && p.y <= y + h + pad;
    }
};

// The knobs drawn with discs of radius `r`, each with the beyond-mark
// triangle drawn at it, if any: the triangle's far corner shows the way.
std::vector<Knob> drawn_knobs(const Bench& b, double r, double mark_reach) {
    std::vector<Knob> knobs;
    std::vector<std::vector<Point>> marks;
    for (const auto& c : b.canvas.calls_named("FillPath")) {
        if (const auto centre = disc_centre(c.text, r)) knobs.push_back({*centre});
        if (const auto corners = triangle(c.text)) marks.push_back(*corners);
    }
    for (const auto& corners : marks) {
        Knob* owner = nullptr;
        for (Knob& k : knobs)
            if (std::all_of(corners.begin(), corners.end(), [&](Point p) { return curve_edit::distance(p, k.at) <= mark_reach; }))
                owner = &k;
        if (!owner) {
            ADD_FAILURE() << "a mark at no knob";
            continue;
        }
        const Point far = *std::max_element(corners.begin(), corners.end(), [&](Point a, Point c) {
            return curve_edit::distance(a, owner->at) < curve_edit::distance(c, owner->at);
        });
        auto sign = [](float d) { return d > 1.0f ? 1 : d < -1.0f ? -1 : 0; };
        owner->dx = sign(far.x - owner->at.x);
        owner->dy = sign(far.y - owner->at.y);
    }
    return knobs;
}

// The corners of the strokes drawn ("M"/"L" points) that lie outside `r`,
// as text; how many there are after the first.
std::string strokes_outside(const Bench& b, const Rect& r) {
    int n = 0;
    std::string first;
    for (const auto& c : b.canvas.calls_named("StrokePath"))
        for (const PathOp& op : path_ops(c.text))
            if ((op.op == 'M' || op.op == 'L') && op.v.size() == 2 &&
                !r.holds({static_cast<float>(op.v[0]), static_cast<float>(op.v[1])}) && n++ == 0)
                first = c.text.substr(0, 60);
    return n == 0 ? "" : first + " and " + std::to_string(n - 1) + " more";
}

struct BeyondCase {
    const char* name;      // also the picture's name
    std::vector<Point> slots;  // the curve's first slots; the rest unused
    std::vector<Knob> want;    // the knobs drawn, in curve coordinates, and their marks
    int drag_slot = -1;        // the point dragged back in (-1: none)
    Point drag_to{};           // where to, in curve coordinates
};

// The knobs drawn are the case's, at their places on screen, with their marks.
template <class Screen>
void expect_knobs(const std::vector<Knob>& knobs, const BeyondCase& c, Screen screen) {
    EXPECT_EQ(knobs.size(), c.want.size());
    for (std::size_t i = 0; i < std::min(knobs.size(), c.want.size()); ++i) {
        SCOPED_TRACE(::testing::Message() << "knob " << i);
        const Point at = screen(c.want[i].at);
        EXPECT_NEAR(knobs[i].at.x, at.x, 1e-3);
        EXPECT_NEAR(knobs[i].at.y, at.y, 1e-3);
        EXPECT_EQ(knobs[i].dx, c.want[i].dx);
        EXPECT_EQ(knobs[i].dy, c.want[i].dy);
    }
}

// Points at `at` (screen) and clicks: the pen cursor shows and the click
// selects `slot`; false when it selects another.
template <class Panel>
bool grab_knob(Panel& panel, Bench& b, Point at, int slot) {
    const int gx = static_cast<int>(std::lround(at.x)), gy = static_cast<int>(std::lround(at.y));
    panel.cursor_event(&b.in, &b.out, b.params(), nullptr, b.cursor(gx, gy));
    EXPECT_EQ(b.event.u.adjust_cursor.set_cursor, PF_Cursor_PEN_CLOSE);
    b.clear_flags();
    panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(gx, gy));
    if (panel.selected_point() == slot) return true;
    ADD_FAILURE() << "the click at the knob selects " << panel.selected_point();
    return false;
}

// Drags the grabbed knob to pixel (x, y) and lets go there.
template <class Panel>
void drag_and_release(Panel& panel, Bench& b, int x, int y) {
    panel.drag_event(&b.in, &b.out, b.params(), nullptr, b.drag(x, y));
    PF_EventExtra* last = b.drag(x, y);
    last->u.do_click.last_time = 1;
    panel.drag_event(&b.in, &b.out, b.params(), nullptr, last);
}

}  // namespace

// The luma curve with points that project and settings files can hold beyond
// the graph: each is drawn at the edge with a mark pointing the way it lies
// beyond, is grabbed there and dragged back in. The parameters' own range
// (-1 to 1) reaches beyond the left and bottom edges; the right and top come
// from damaged files. A slot with x or y at -1 is free, not a point.
// Frame (L, T) 800 x 300: graph (L + 275, T + 10), 250 x 250.
TEST(CurvePointsBeyondTheGraph, RgbCurvesDrawThemAtTheEdgeAndDragThemBackIn) {
    const Rect graph{L + 275.0, T + 10.0, 250, 250};
    auto screen = [&](Point p) { return Point{static_cast<float>(graph.x + p.x * 250), static_cast<float>(graph.y + (1 - p.y) * 250)}; };
    const BeyondCase cases[] = {
        {"rgb_beyond_left", {{-0.5f, 0.2f}, {1, 1}}, {{{0, 0.2f}, -1, 0}, {{1, 1}}}, 0, {0.1f, 0.4f}},
        {"rgb_beyond_bottom", {{0, -0.5f}, {0.6f, 0.3f}, {1, 1}}, {{{0, 0}, 0, 1}, {{0.6f, 0.3f}}, {{1, 1}}}, 0, {0.2f, 0.05f}},
        {"rgb_inner_beyond_bottom", {{0, 0}, {0.5f, -0.9f}, {1, 1}}, {{{0, 0}}, {{0.5f, 0}, 0, 1}, {{1, 1}}}, 1, {0.5f, 0.3f}},
        {"rgb_beyond_left_and_bottom", {{-0.5f, -0.5f}, {1, 1}}, {{{0, 0}, -1, 1}, {{1, 1}}}, 0, {0.3f, 0.1f}},
        {"rgb_beyond_right", {{0, 0}, {1.5f, 0.8f}}, {{{0, 0}}, {{1, 0.8f}, 1, 0}}, 1, {0.95f, 0.6f}},
        {"rgb_beyond_top", {{0, 0}, {0.4f, 1.6f}, {1, 1}}, {{{0, 0}}, {{0.4f, 1}, 0, -1}, {{1, 1}}}, 1, {0.4f, 0.7f}},
        {"rgb_free_slots", {{0, 0}, {0.5f, -1}, {-1, 0.5f}, {1, 1}}, {{{0, 0}}, {{1, 1}}}},
    };
    for (const BeyondCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(880, 340);
        RgbCurveControls panel;
        for (int curve = 0; curve < RGB_CURVE_COUNT; ++curve)
            for (int i = 0; i < RGB_CURVE_POINTS; ++i) {
                const bool set = curve == 0 && i < static_cast<int>(c.slots.size());
                const Point p = set ? c.slots[static_cast<std::size_t>(i)] : Point{i == 0 ? 0.0f : i == 1 ? 1.0f : -1.0f,
                                                                                    i == 0 ? 0.0f : i == 1 ? 1.0f : -1.0f};
                b.float_slider(rgb_curve_x(curve, i), p.x, -1, 1);
                b.float_slider(rgb_curve_y(curve, i), p.y, -1, 1);
            }
        auto draw = [&] {
            fresh_window(b);
            EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event({L, T, L + 800, T + 300})), PF_Err_NONE);
        };
        draw();
        b.canvas.write_png((out_folder() / (std::string(c.name) + ".png")).string());
        expect_knobs(drawn_knobs(b, 6.0, 6.0), c, screen);
        // The curves run inside the graph.
        EXPECT_EQ(strokes_outside(b, graph), "");
        if (c.drag_slot < 0) continue;

        if (!grab_knob(panel, b, screen(c.want[static_cast<std::size_t>(c.drag_slot)].at), c.drag_slot)) continue;
        const Point to = screen(c.drag_to);
        drag_and_release(panel, b, static_cast<int>(std::lround(to.x)), static_cast<int>(std::lround(to.y)));
        const double x = b.defs[rgb_curve_x(0, c.drag_slot)].u.fs_d.value;
        const double y = b.defs[rgb_curve_y(0, c.drag_slot)].u.fs_d.value;
        EXPECT_TRUE(x >= 0 && x <= 1 && y >= 0 && y <= 1) << x << ", " << y;
        draw();
        b.canvas.write_png((out_folder() / (std::string(c.name) + "_dragged_in.png")).string());
        const std::vector<Knob> after = drawn_knobs(b, 6.0, 6.0);
        ASSERT_EQ(after.size(), c.want.size());
        const Knob& moved = after[static_cast<std::size_t>(c.drag_slot)];
        EXPECT_EQ(moved.dx, 0);
        EXPECT_EQ(moved.dy, 0);
        EXPECT_NEAR(moved.at.x, screen({static_cast<float>(x), static_cast<float>(y)}).x, 1e-3);
        EXPECT_NEAR(moved.at.y, screen({static_cast<float>(x), static_cast<float>(y)}).y, 1e-3);
    }
}

// The hue curve with points beyond the graph: the parameters take -3 to 2,
// so a point can lie above the top (y over 0.25), below the bottom (under
// -0.25) and more than a turn left of the hue axis (x under -1); beyond the
// right comes from damaged files. A point a turn above the axis (x 1 to 2)
// is in sight where its hue is, and a drag moves it with the pointer. x at -3
// marks a free slot. Frame (L, T) 800 x 260: graph (L + 14, T + 45), 760 x 180.
TEST(CurvePointsBeyondTheGraph, HslCurvesDrawThemAtTheEdgeAndDragThemBackIn) {
    const Rect graph{L + 14.0, T + 45.0, 760, 180};
    auto screen = [&](Point p) {
        return Point{static_cast<float>(graph.x + p.x * 760), static_cast<float>(graph.y + 90 - 360 * p.y)};
    };
    const BeyondCase cases[] = {
        {"hsl_beyond_top", {{0.5f, 2}}, {{{0.5f, 0.25f}, 0, -1}}, 0, {0.5f, 0.1f}},
        {"hsl_beyond_bottom", {{0.3f, -1}, {0.7f, 0.05f}}, {{{0.3f, -0.25f}, 0, 1}, {{0.7f, 0.05f}}}, 0, {0.3f, -0.1f}},
        {"hsl_beyond_left", {{-2, 0.1f}, {0.6f, 0}}, {{{0, 0.1f}, -1, 0}, {{0.6f, 0}}}, 0, {0.2f, 0.05f}},
        {"hsl_beyond_right", {{0.4f, 0}, {2.5f, -0.1f}}, {{{0.4f, 0}}, {{1, -0.1f}, 1, 0}}, 1, {0.8f, -0.05f}},
        {"hsl_beyond_left_and_bottom", {{-2.5f, -3}, {0.5f, 0.1f}}, {{{0, -0.25f}, -1, 1}, {{0.5f, 0.1f}}}, 0, {0.1f, 0}},
        {"hsl_one_turn_up", {{0.3f, 0}, {1.5f, 0.1f}}, {{{0.3f, 0}}, {{0.5f, 0.1f}}}, 1, {0.6f, 0.05f}},
        {"hsl_free_slots", {{0.4f, 0}, {-3, -3}, {-3, 0.5f}}, {{{0.4f, 0}}}},
    };
    for (const BeyondCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(880, 300);
        HslCurveControls panel(picker_icon(), {});
        declare_hsl_slots(b);
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            b.defs[hsl_curve_x(0, static_cast<int>(i))].u.fs_d.value = c.slots[i].x;
            b.defs[hsl_curve_y(0, static_cast<int>(i))].u.fs_d.value = c.slots[i].y;
        }
        auto draw = [&] {
            fresh_window(b);
            EXPECT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
        };
        draw();
        b.canvas.write_png((out_folder() / (std::string(c.name) + ".png")).string());
        // Drawn in the order of x; the table lists them so.
        expect_knobs(drawn_knobs(b, 3.5, 13), c, screen);
        // The curves run inside the graph (a segment starts a pixel left of its sample).
        const Rect strokes{graph.x - 1, graph.y, graph.w + 1, graph.h};
        EXPECT_EQ(strokes_outside(b, strokes), "");
        if (c.drag_slot < 0) continue;

        if (!grab_knob(panel, b, screen(c.want[static_cast<std::size_t>(c.drag_slot)].at), c.drag_slot)) continue;
        // Held: the guide bar stands at the point's place on the graph (its
        // top stroke ends a pixel above it).
        draw();
        EXPECT_EQ(strokes_outside(b, {strokes.x, strokes.y - 1, strokes.w, strokes.h + 1}), "") << "held";
        const Point to = screen(c.drag_to);
        const int tx = static_cast<int>(std::lround(to.x)), ty = static_cast<int>(std::lround(to.y));
        drag_and_release(panel, b, tx, ty);
        const double x = b.defs[hsl_curve_x(0, c.drag_slot)].u.fs_d.value;
        const double y = b.defs[hsl_curve_y(0, c.drag_slot)].u.fs_d.value;
        // Under the pointer, to a pixel.
        EXPECT_NEAR(x, (tx - graph.x) / 760, 1.0 / 760) << x;
        EXPECT_NEAR(y, 0.25 - 0.5 * (ty - graph.y) / 180, 1.0 / 360) << y;
        draw();
        b.canvas.write_png((out_folder() / (std::string(c.name) + "_dragged_in.png")).string());
        const std::vector<Knob> after = drawn_knobs(b, 3.5, 13);
        ASSERT_EQ(after.size(), c.want.size());
        for (const Knob& k : after) {
            EXPECT_EQ(k.dx, 0);
            EXPECT_EQ(k.dy, 0);
        }
    }
}

namespace {

// A knob drawn beyond-the-graph style: its disc's centre and the corners of
// the mark drawn at it.
struct MarkedKnob {
    Point at;
    std::vector<Point> mark;
};

std::vector<MarkedKnob> marked_knobs(const Bench& b, double r, double mark_reach) {
    std::vector<Point> discs;
    std::vector<std::vector<Point>> marks;
    for (const auto& c : b.canvas.calls_named("FillPath")) {
        if (const auto centre = disc_centre(c.text, r)) discs.push_back(*centre);
        if (const auto corners = triangle(c.text)) marks.push_back(*corners);
    }
    std::vector<MarkedKnob> out;
    for (const auto& corners : marks)
        for (const Point& d : discs)
            if (std::all_of(corners.begin(), corners.end(), [&](Point p) { return curve_edit::distance(p, d) <= mark_reach; }))
                out.push_back({d, corners});
    return out;
}

Point along(Point from, Point to, float t) { return {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}; }

}  // namespace

// A knob at the graph's edge that stands for a point beyond it is grabbed
// wherever it is drawn: its disc's outer half and its mark (the HSL panel's
// arrowhead outside the graph, the RGB panel's inside its knob), from the
// shapes the panel drew. Beyond the HSL mark's tip nothing is grabbed, and
// the HSL panel still ignores a drag outside its graph; a drag into it moves
// the point under the pointer.
TEST(CurvePointsBeyondTheGraph, AKnobAtTheEdgeIsGrabbedWhereverItIsDrawn) {
    struct Row {
        const char* name;
        bool hsl;
        std::vector<Point> slots;
        int slot;  // the point beyond the graph
    };
    const Row rows[] = {
        {"hsl above the top", true, {{0.5f, 2}}, 0},
        {"hsl below the bottom", true, {{0.3f, -1}, {0.7f, 0.05f}}, 0},
        {"hsl left of the hue axis", true, {{-2, 0.1f}, {0.6f, 0}}, 0},
        {"hsl below the bottom, left of the hue axis", true, {{-2.5f, -3}, {0.5f, 0.1f}}, 0},
        {"rgb below the bottom", false, {{0, 0}, {0.5f, -0.9f}, {1, 1}}, 1},
        {"rgb above the top", false, {{0, 0}, {0.4f, 1.6f}, {1, 1}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b(880, 340);
        HslCurveControls hsl(picker_icon(), {});
        RgbCurveControls rgb;
        if (row.hsl) {
            declare_hsl_slots(b);
            for (std::size_t i = 0; i < row.slots.size(); ++i) {
                b.defs[hsl_curve_x(0, static_cast<int>(i))].u.fs_d.value = row.slots[i].x;
                b.defs[hsl_curve_y(0, static_cast<int>(i))].u.fs_d.value = row.slots[i].y;
            }
        } else {
            for (int curve = 0; curve < RGB_CURVE_COUNT; ++curve)
                for (int i = 0; i < RGB_CURVE_POINTS; ++i) {
                    const bool set = curve == 0 && i < static_cast<int>(row.slots.size());
                    const Point p = set ? row.slots[static_cast<std::size_t>(i)] : Point{-1, -1};
                    b.float_slider(rgb_curve_x(curve, i), p.x, -1, 1);
                    b.float_slider(rgb_curve_y(curve, i), p.y, -1, 1);
                }
        }
        fresh_window(b);
        if (row.hsl)
            ASSERT_EQ(hsl.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
        else
            ASSERT_EQ(rgb.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event({L, T, L + 800, T + 300})), PF_Err_NONE);
        const double r = row.hsl ? 3.5 : 6.0;
        const std::vector<MarkedKnob> knobs = marked_knobs(b, r, row.hsl ? 13.0 : 6.0);
        ASSERT_EQ(knobs.size(), 1u);
        const MarkedKnob& k = knobs[0];
        // The mark's tip: its corner farthest from the knob; the way out.
        const Point tip = *std::max_element(k.mark.begin(), k.mark.end(), [&](Point a, Point c) {
            return curve_edit::distance(a, k.at) < curve_edit::distance(c, k.at);
        });
        const float reach = curve_edit::distance(tip, k.at);
        const Point out{(tip.x - k.at.x) / reach, (tip.y - k.at.y) / reach};
        const Point centroid{(k.mark[0].x + k.mark[1].x + k.mark[2].x) / 3, (k.mark[0].y + k.mark[1].y + k.mark[2].y) / 3};
        const std::pair<const char*, Point> spots[] = {
            {"the disc's outer half", {k.at.x + out.x * static_cast<float>(r - 1), k.at.y + out.y * static_cast<float>(r - 1)}},
            {"the mark's middle", centroid},
            {"just inside the mark's tip", along(k.at, tip, (reach - 1) / reach)},
        };
        auto grab = [&](Point at) {
            PF_EventExtra* cursor = b.cursor(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
            if (row.hsl) hsl.cursor_event(&b.in, &b.out, b.params(), nullptr, cursor);
            else rgb.cursor_event(&b.in, &b.out, b.params(), nullptr, cursor);
            const bool pen = b.event.u.adjust_cursor.set_cursor == PF_Cursor_PEN_CLOSE;
            b.clear_flags();
            PF_EventExtra* click = b.click(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
            if (row.hsl) hsl.click_event(&b.in, &b.out, b.params(), nullptr, click);
            else rgb.click_event(&b.in, &b.out, b.params(), nullptr, click);
            const int selected = row.hsl ? hsl.selected_point() : rgb.selected_point();
            // Let go where it was taken.
            PF_EventExtra* last = b.drag(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
            last->u.do_click.last_time = 1;
            if (row.hsl) hsl.drag_event(&b.in, &b.out, b.params(), nullptr, last);
            else rgb.drag_event(&b.in, &b.out, b.params(), nullptr, last);
            return std::pair<bool, int>{pen, selected};
        };
        for (const auto& [where, at] : spots) {
            const auto [pen, selected] = grab(at);
            EXPECT_TRUE(pen) << "no pen over " << where << " (" << at.x << ", " << at.y << ")";
            EXPECT_EQ(selected, row.slot) << "a click on " << where << " (" << at.x << ", " << at.y << ")";
        }
        if (!row.hsl) continue;
        // Past the tip, where nothing is drawn, nothing is grabbed.
        const Point past{tip.x + out.x * 4, tip.y + out.y * 4};
        EXPECT_NE(grab(past).second, row.slot) << "a click past the tip (" << past.x << ", " << past.y << ")";

        // Grabbed at its mark: a drag further out moves nothing; one into the graph does.
        b.clear_flags();
        hsl.click_event(&b.in, &b.out, b.params(), nullptr,
                        b.click(static_cast<int>(std::lround(centroid.x)), static_cast<int>(std::lround(centroid.y))));
        if (hsl.selected_point() != row.slot) {
            ADD_FAILURE() << "the mark's middle takes nothing to drag";
            continue;
        }
        const double x_before = b.defs[hsl_curve_x(0, row.slot)].u.fs_d.value;
        const double y_before = b.defs[hsl_curve_y(0, row.slot)].u.fs_d.value;
        hsl.drag_event(&b.in, &b.out, b.params(), nullptr,
                       b.drag(static_cast<int>(std::lround(past.x)), static_cast<int>(std::lround(past.y))));
        EXPECT_EQ(b.defs[hsl_curve_x(0, row.slot)].u.fs_d.value, x_before);
        EXPECT_EQ(b.defs[hsl_curve_y(0, row.slot)].u.fs_d.value, y_before);
        const Point in{k.at.x - out.x * 30, k.at.y - out.y * 30};
        drag_and_release(hsl, b, static_cast<int>(std::lround(in.x)), static_cast<int>(std::lround(in.y)));
        const double gx = L + 14.0, gy = T + 45.0;
        EXPECT_NEAR(b.defs[hsl_curve_x(0, row.slot)].u.fs_d.value, (std::lround(in.x) - gx) / 760, 1.0 / 760);
        EXPECT_NEAR(b.defs[hsl_curve_y(0, row.slot)].u.fs_d.value, 0.25 - 0.5 * (std::lround(in.y) - gy) / 180, 1.0 / 360);
    }
}

// Two hue-curve points on one spot (a project, or a pick on a hue already
// used): a click there takes the lower slot, which a drag pulls left; a click
// on the spot again takes the other, which a drag pulls right.
TEST(HslCurvePoints, TwoOnOneSpotArePulledApart) {
    Bench b(880, 300);
    HslCurveControls panel(picker_icon(), {});
    declare_hsl_slots(b);
    for (const int i : {0, 1}) {
        b.defs[hsl_curve_x(0, i)].u.fs_d.value = 0.5;
        b.defs[hsl_curve_y(0, i)].u.fs_d.value = 0.05;
    }
    fresh_window(b);
    ASSERT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
    // Graph (L + 14, T + 45), 760 x 180: the spot at x 0.5, y 0.05.
    const int x = L + 14 + 380, y = T + 45 + 90 - 18;
    const struct {
        int to;
        int slot;
    } pulls[] = {{x - 76, 0}, {x + 76, 1}};  // 0.4, then 0.6
    for (const auto& pull : pulls) {
        b.clear_flags();
        panel.click_event(&b.in, &b.out, b.params(), nullptr, b.click(x, y));
        ASSERT_EQ(panel.selected_point(), pull.slot);
        drag_and_release(panel, b, pull.to, y);
        EXPECT_NEAR(b.defs[hsl_curve_x(0, pull.slot)].u.fs_d.value, (pull.to - L - 14) / 760.0, 1e-6)
            << "slot " << pull.slot << " pulled to x " << pull.to;
        fresh_window(b);
        ASSERT_EQ(panel.draw(&b.in, &b.out, b.params(), nullptr, b.draw_event(frame(260))), PF_Err_NONE);
    }
    EXPECT_NEAR(b.defs[hsl_curve_x(0, 0)].u.fs_d.value, 0.4, 1e-6);
    EXPECT_NEAR(b.defs[hsl_curve_x(0, 1)].u.fs_d.value, 0.6, 1e-6);
    b.canvas.write_png((out_folder() / "hsl_two_on_one_spot_pulled_apart.png").string());
}
