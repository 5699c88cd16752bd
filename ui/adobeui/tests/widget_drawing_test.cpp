/*
 * Draws widgets on a bench and compares the recorded host calls, their arguments and some pixels
 * with what is expected. A table of states drives the widest test: a state pairs a function that
 * builds and draws a widget with the call names it must leave behind, and object creation and
 * release are checked by count instead. The other tests pin single rules, such as when an image is
 * rebuilt, how the wheel fades at its edge, and what is returned and released after a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/adobeui/buttons.h"
#include "ui/adobeui/color_wheel.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/adobeui/slider.h"
#include "ui/adobeui/tests/widget_bench.h"

using widget_bench::Bench;
namespace db = platform::drawbot;

namespace {

// rfind with position 0 can match only at the start, so this drops names beginning with "New" and
// keeps the rest in order.
std::vector<std::string> names(const std::vector<db::Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.name != "ReleaseObject" && c.name.rfind("New", 0) != 0) out.push_back(c.name);
    return out;
}

// Every state of every widget: how to set it up, and the drawing calls it
// makes (object creation and release left out; they are balanced below).
struct State {
    std::string name;
    std::function<PF_Err(Bench&)> draw;
    std::vector<std::string> calls;
};

// A rounded rectangle as one path: the start, four pairs of a side and a corner curve, the closing
// and one stroke.
std::vector<std::string> outline_calls() {
    return {"MoveTo", "LineTo", "BezierTo", "LineTo", "BezierTo", "LineTo", "BezierTo", "LineTo", "BezierTo", "Close",
            "StrokePath"};
}

// Wraps a setup into a draw for the State table. W cannot be deduced, so the caller names it. The
// widget is made inside the returned function, so a state drawn again for the other pixel layout
// starts without a cached image.
template <typename W, typename Setup>
std::function<PF_Err(Bench&)> drawing(Setup setup) {
    return [setup](Bench& b) {
        W w;
        setup(w);
        return b.draw(w);
    };
}

// A change in the order or number of a widget's drawing calls has to be matched here. Names serve
// as file names too, so two equal ones would overwrite each other's picture.
std::vector<State> widget_states() {
    // The checked state adds a filled rectangle and a tick of two lines after the outline; the
    // text still comes last.
    auto checked_box = outline_calls();
    for (const char* c : {"AddRect", "FillPath", "MoveTo", "LineTo", "LineTo", "StrokePath"}) checked_box.push_back(c);
    checked_box.push_back("DrawString");
    auto box = outline_calls();
    box.push_back("DrawString");
    const std::vector<std::string> pill_fill = {"AddArc", "LineTo", "AddArc", "LineTo", "FillPath", "AddArc", "FillPath"};
    return {
        {"check_box_off", drawing<adobeui::check_box>([](auto& w) { w.set_position(20, 20); w.set_text("Output transform"); }), box},
        {"check_box_on", drawing<adobeui::check_box>([](auto& w) { w.set_position(20, 20); w.set_checked(true); w.set_text("Output transform"); }), checked_box},
        {"check_box_disabled_on", drawing<adobeui::check_box>([](auto& w) { w.set_position(20, 20); w.set_checked(true); w.set_enabled(false); w.set_text("Output transform"); }), checked_box},
        {"radio_off", drawing<adobeui::radio_button>([](auto& w) { w.set_position(20, 20); w.set_size(14, 14); w.set_text("Color Space Transform"); }), {"AddArc", "StrokePath", "DrawString"}},
        {"radio_on", drawing<adobeui::radio_button>([](auto& w) { w.set_position(20, 20); w.set_size(14, 14); w.set_checked(true); w.set_text("Color Space Transform"); }), {"AddArc", "StrokePath", "AddArc", "FillPath", "DrawString"}},
        {"toggle_button_off", drawing<adobeui::toggle_button>([](auto& w) { w.set_position(20, 20); w.set_size(60, 18); w.set_text("Luma"); }), {"AddRect", "StrokePath", "DrawString"}},
        {"toggle_button_on", drawing<adobeui::toggle_button>([](auto& w) { w.set_position(20, 20); w.set_size(60, 18); w.set_checked(true); w.set_text("Luma"); w.set_font_color({0.2f, 0.2f, 0.2f, 1}); }), {"AddRect", "StrokePath", "FillPath", "DrawString"}},
        {"toggle_switch_off", drawing<adobeui::toggle_switch>([](auto& w) { w.set_position(20, 20); w.set_size(30, 14); }), {"AddArc", "LineTo", "AddArc", "LineTo", "StrokePath", "AddArc", "FillPath"}},
        {"toggle_switch_on", drawing<adobeui::toggle_switch>([](auto& w) { w.set_position(20, 20); w.set_size(30, 14); w.set_color({0.3f, 0.6f, 1, 1}); w.set_checked(true); }), pill_fill},
        {"toggle_switch_gradient", drawing<adobeui::toggle_switch>([](auto& w) { w.set_position(20, 20); w.set_size(30, 14); w.set_gradient_colors({0.1f, 0.2f, 0.9f, 1}, {0.9f, 0.9f, 0.1f, 1}); w.set_checked(true); }),
         {"AddArc", "LineTo", "AddArc", "LineTo", "SupportsPixelLayoutARGB", "DrawImage", "AddArc", "LineTo", "LineTo", "FillPath", "AddArc", "LineTo", "LineTo", "FillPath", "AddArc", "FillPath"}},
        {"push_button", drawing<adobeui::push_button>([](auto& w) { w.set_position(20, 20); w.set_size(120, 18); w.set_color({0.75f, 0.75f, 0.75f, 1}); w.set_text("Choose your camera"); w.set_font_color({0.2f, 0.2f, 0.2f, 1}); }), {"AddRect", "FillPath", "DrawString"}},
        {"push_button_pill", drawing<adobeui::push_button>([](auto& w) { w.set_position(20, 20); w.set_size(120, 18); w.set_corner_radius(10); w.set_color({0.75f, 0.75f, 0.75f, 1}); w.set_text("Download profile(s)"); w.set_font_color({0.2f, 0.2f, 0.2f, 1}); }),
         {"AddArc", "FillPath", "AddArc", "FillPath", "AddRect", "FillPath", "DrawString"}},
        {"push_button_icon", drawing<adobeui::push_button>([](auto& w) {
             // A text is set as well to show that the icon takes its place: the expected calls end
             // in DrawImage and hold no DrawString.
             w.set_position(20, 20); w.set_size(24, 24); w.set_corner_radius(1); w.set_text("not drawn");
             std::vector<unsigned char> icon(16 * 16 * 4);
             // i / 4 is the pixel's index, so pixels 0, 3, 6 and so on are transparent and the
             // others opaque red in RGBA order.
             for (std::size_t i = 0; i < icon.size(); i += 4) icon[i] = 255, icon[i + 1] = 0, icon[i + 2] = 0, icon[i + 3] = (i / 4) % 3 ? 255 : 0;
             w.set_icon(16, 16, 64, icon, adobeui::icon_order::rgba); }),
         {"AddArc", "FillPath", "AddArc", "FillPath", "AddRect", "FillPath", "DrawImage"}},
        {"reset_button", drawing<adobeui::reset_button>([](auto& w) { w.set_position(20, 20); }), {"AddArc", "MoveTo", "LineTo", "LineTo", "LineTo", "LineTo", "StrokePath", "MoveTo", "LineTo", "StrokePath"}},
        {"reset_button_disabled", drawing<adobeui::reset_button>([](auto& w) { w.set_position(20, 20); w.set_enabled(false); }), {"AddArc", "MoveTo", "LineTo", "LineTo", "LineTo", "LineTo", "StrokePath", "MoveTo", "LineTo", "StrokePath"}},
        {"slider", drawing<adobeui::slider>([](auto& w) { w.set_position(20, 30); w.set_size(150, 3); w.set_gradient_colors({0.3f, 0.3f, 0.3f, 1}, {1, 1, 1, 1}); w.set_value(0.25f); }),
         {"SupportsPixelLayoutARGB", "DrawImage", "AddArc", "FillPath", "AddArc", "StrokePath"}},
        {"slider_disabled", drawing<adobeui::slider>([](auto& w) { w.set_position(20, 30); w.set_size(150, 3); w.set_enabled(false); w.set_value(0.75f); }),
         {"SupportsPixelLayoutARGB", "AddRect", "FillPath", "AddArc", "FillPath", "AddArc", "StrokePath"}},
        {"color_wheel", drawing<adobeui::color_wheel>([](auto& w) { w.set_position(20, 10); w.set_size(100, 100); w.set_hue(-0.8f); w.set_distance(0.6f); }),
         {"SupportsPixelLayoutARGB", "DrawImage", "MoveTo", "LineTo", "MoveTo", "LineTo", "StrokePath"}},
        {"color_wheel_disabled", drawing<adobeui::color_wheel>([](auto& w) { w.set_position(20, 10); w.set_size(100, 100); w.set_enabled(false); w.set_distance(0.3f); w.set_hue(2.0f); }),
         {"SupportsPixelLayoutARGB", "DrawImage", "AddArc", "FillPath", "MoveTo", "LineTo", "MoveTo", "LineTo", "StrokePath"}},
        {"label", drawing<adobeui::label>([](auto& w) { w.set_position(20, 30); w.set_text("Source Camera \xE2\x80\x94 S-Log3"); w.set_font_color({0.9f, 0.9f, 0.9f, 1}); }), {"DrawString"}},
        {"divider", drawing<adobeui::divider>([](auto& w) { w.set_position(20, 30); w.set_size(180, 1); w.set_color({0.6f, 0.6f, 0.6f, 1}); }),
         {"MoveTo", "LineTo", "SetAntiAliasPolicy", "StrokePath", "SetAntiAliasPolicy"}},
    };
}

}  // namespace

// Each state draws its calls in order, releases every object it made, and
// is written as a PNG in both pixel layouts.
TEST(WidgetDrawing, EveryStateMakesItsCallsBalancesItsObjectsAndIsPictured) {
    const auto folder = Bench::out_folder("widgets");
    for (bool argb : {false, true}) {
        for (const State& s : widget_states()) {
            SCOPED_TRACE(s.name + (argb ? " argb" : " bgra"));
            // Made anew inside the loops: only one bench may exist at a time, and the call record
            // and object counts must start empty.
            Bench b(220, 130);
            b.canvas.options().supports_argb = argb;
            b.canvas.options().supports_bgra = !argb;
            ASSERT_EQ(s.draw(b), PF_Err_NONE);
            EXPECT_EQ(names(b.canvas.calls()), s.calls);
            EXPECT_EQ(b.canvas.live(), 0);
            EXPECT_EQ(b.canvas.created(), b.canvas.released());
            // The streamed message is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(b.canvas.faults().empty()) << b.canvas.faults().front();
            EXPECT_EQ(b.outstanding_total(), 0);
            b.canvas.write_png((folder / (s.name + (argb ? "_argb.png" : ".png"))).string());
        }
    }
}

TEST(WidgetDrawing, ColoursOfADisabledCheckedBoxAndItsText) {
    Bench b;
    b.background = {16384, 16384, 16384};  // 0.25
    adobeui::check_box box;
    box.set_position(10, 10);
    box.set_checked(true);
    box.set_enabled(false);
    box.set_text("x");
    ASSERT_EQ(b.draw(box), 0);
    const auto strokes = b.canvas.calls_named("StrokePath");
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_NEAR(strokes[0].args[0], 0.35, 1e-6);
    EXPECT_NEAR(b.canvas.calls_named("FillPath").at(0).args[0], 0.35, 1e-6);
    // The text takes the panel's colour into account. The tolerance is wider here because 16384 /
    // 65535 is 0.250004 rather than 0.25.
    EXPECT_NEAR(b.canvas.calls_named("DrawString").at(0).args[0], 0.25 + 0.2, 1e-4);
}

TEST(WidgetDrawing, PushButtonRadiusHalfAndTenDrawTheSamePill) {
    std::vector<std::vector<std::string>> paths;
    for (float radius : {0.5f, 10.0f}) {
        Bench b;
        adobeui::push_button p;
        p.set_position(5, 5);
        p.set_size(80, 16);
        p.set_corner_radius(radius);
        ASSERT_EQ(b.draw(p), 0);
        std::vector<std::string> t;
        for (const auto& c : b.canvas.calls_named("FillPath")) t.push_back(c.text);
        paths.push_back(t);
    }
    EXPECT_EQ(paths[0], paths[1]);
    // Half the height of 16 is the radius 8, and 5 + 8 = 13 is the arc's centre both ways. From 90
    // degrees it sweeps 180, the left end of the pill.
    EXPECT_EQ(paths[0].at(0), "A 13 13 8 90 180");
}

TEST(WidgetDrawing, SwitchPixelsAreBuiltOnceForTheSameColoursAndKnobRadiusIsHalfHeightLessTwo) {
    Bench b;
    adobeui::toggle_switch s;
    s.set_position(0, 0);
    s.set_size(30, 10);
    // Sizing may build an image by itself, so later counts are taken relative to this one.
    const int after_size = s.image_builds();
    s.set_gradient_colors({0, 0, 1, 1}, {1, 0, 0, 1});
    s.set_gradient_colors({0, 0, 1, 1}, {1, 0, 0, 1});
    EXPECT_EQ(s.image_builds(), after_size + 1);
    s.set_checked(true);
    ASSERT_EQ(b.draw(s), 0);
    ASSERT_EQ(b.draw(s), 0);  // the host's layout (BGRA) is the cached one
    EXPECT_EQ(s.image_builds(), after_size + 1);
    // The last fill is the knob: radius 10 / 2 - 2 = 3, centred half a height from the right end,
    // at 30 - 5 = 25, and halfway down at 5. A full circle starts at 0 and sweeps 360.
    EXPECT_EQ(b.canvas.calls_named("FillPath").back().text, "A 25 5 3 0 360");
    b.canvas.options().supports_argb = true;  // a change of layout rebuilds once
    ASSERT_EQ(b.draw(s), 0);
    ASSERT_EQ(b.draw(s), 0);
    // One more build than before for two draws, so the second reused the image made for the new
    // layout.
    EXPECT_EQ(s.image_builds(), after_size + 2);
}

TEST(WidgetDrawing, WheelImageIsBuiltOnceAndFadesAndClampsAtItsEdge) {
    adobeui::color_wheel w;
    w.set_size(100, 100);  // radius 45, o = 50
    const int builds = w.image_builds();
    w.set_size(100, 100);
    w.set_position(10, 10);
    EXPECT_EQ(w.image_builds(), builds);
    const auto& px = w.pixels();
    // Rows follow each other without padding, 100 pixels of four bytes: at(95, 50) starts at (50 *
    // 100 + 95) * 4 = 20380.
    auto at = [&](int col, int row) { return &px[(static_cast<std::size_t>(row) * 100 + col) * 4]; };  // B G R A
    EXPECT_EQ(at(95, 50)[3], 255);  // exactly on the radius
    // 0.75 beyond the radius: ((0.75) / -1.5 + 1) * 255 = 127.5, truncated.
    // Found where the distance is 45.75: column 50 + 45.75 is not a pixel, so
    // check the formula on the row through the centre at 96 (d = 46).
    EXPECT_EQ(at(96, 50)[3], static_cast<unsigned char>((1.0f / -1.5f + 1) * 255));
    // The corner is 70.7 from the centre, 25.7 beyond the radius, where the fade formula gives
    // 25.7 / -1.5 + 1 = -16.1; the alpha has to clamp to 0.
    EXPECT_EQ(at(0, 0)[3], 0);
    // In the corner V = 70.7 / 46.5 = 1.52 and the grey g = 0.75 (1 - V) is
    // negative: the strongest channel V + g = 1.13 clamps to 255 (unclamped
    // it would wrap to 33) and the weakest, g, clamps to 0.
    const unsigned char* corner = at(0, 0);
    EXPECT_EQ(std::max({corner[0], corner[1], corner[2]}), 255);
    EXPECT_EQ(std::min({corner[0], corner[1], corner[2]}), 0);
    // Directions: red straight up, cyan straight down, green down-left.
    const unsigned char* up = at(50, 8);
    EXPECT_GT(up[2], 200);
    EXPECT_LT(up[0], 100);
    const unsigned char* down = at(50, 92);
    EXPECT_LT(down[2], 100);
    EXPECT_GT(down[1], 200);
    EXPECT_GT(down[0], 200);
    // Straight up is -90 degrees: hue 240 of the standard conversion (blue),
    // whose results in the order returned are the pixel's red, green, blue.
    const auto bgr = w.hsv_to_bgr(-90, 1, 1);
    EXPECT_FLOAT_EQ(bgr[0], 1);
    EXPECT_FLOAT_EQ(bgr[1], 0);
    EXPECT_FLOAT_EQ(bgr[2], 0);
}

// A call the host fails stops the widget's further calls; objects are still
// released, and the first error is returned.
TEST(WidgetDrawing, AFailedCallStopsTheDrawAndReleasesEverything) {
    Bench b;
    adobeui::check_box box;
    box.set_position(10, 10);
    box.set_checked(true);
    box.set_text("still drawn");
    // The first stroke is the outline, so the failure comes before the rectangle and the tick of
    // the checked state.
    b.canvas.fail_call("StrokePath", 21);
    EXPECT_EQ(b.draw(box), 21);
    EXPECT_TRUE(b.canvas.calls_named("AddRect").empty());
    EXPECT_EQ(b.canvas.calls_named("DrawString").size(), 1u);  // the label is drawn in any case
    EXPECT_EQ(b.canvas.live(), 0);
}

TEST(PanelDrawing, RefusedDrawingSuiteRaises516AndHoldsNothing) {
    // drawbot_suites takes the draw suite first, the surface suite third and the path suite last,
    // so these refusals meet zero, two and three suites already held.
    for (const char* refused : {kDRAWBOT_DrawSuite, kDRAWBOT_SurfaceSuite, kDRAWBOT_PathSuite}) {
        Bench b;
        b.refused.insert(refused);
        b.draw_event({10, 10, 100, 50});
        try {
            adobeui::panel_drawing d(&b.in, &b.out, &b.event);
            ADD_FAILURE() << refused;
        } catch (PF_Err code) {
            EXPECT_EQ(code, PF_Err_BAD_CALLBACK_PARAM);
        }
        EXPECT_STREQ(b.out.return_msg, "Not able to acquire AEFX Suite.");
        EXPECT_TRUE(b.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        EXPECT_EQ(b.outstanding_total(), 0) << refused;
        EXPECT_EQ(b.canvas.created(), 0);
    }
}

TEST(PanelDrawing, PaintsTheFrameAndReleasesItsSuitesAlsoWhenTheBackgroundFails) {
    Bench b;
    b.draw_event({30, 20, 130, 60});
    {
        adobeui::panel_drawing d(&b.in, &b.out, &b.event);
        EXPECT_EQ(d.error(), 0);
        EXPECT_EQ(d.font_size(), 11);
        const auto paint = b.canvas.calls_named("PaintRect");
        ASSERT_EQ(paint.size(), 1u);
        // Past the four colour values come left, top, width and height. The frame's edges 30, 20,
        // 130 and 60 give 130 - 30 = 100 across, but 60 - 20 + 1 = 41 down, one row more than the
        // frame.
        EXPECT_EQ(std::vector<double>(paint[0].args.begin() + 4, paint[0].args.end()),
                  (std::vector<double>{30, 20, 100, 41}));
        EXPECT_EQ(b.outstanding_total(), 5);
    }
    EXPECT_EQ(b.outstanding_total(), 0);
    b.refused.insert(kPFAEAppSuite);
    // This failure arrives as a runtime_error, not as a PF_Err. The object is never completed, so
    // its destructor does not run and the suites already taken must be released by the unwinding
    // of its parts.
    EXPECT_THROW(adobeui::panel_drawing(&b.in, &b.out, &b.event), std::runtime_error);
    EXPECT_EQ(b.outstanding_total(), 0);
    // Without a drawing reference nothing is painted and the error is kept.
    b.refused.clear();
    // With host_private null the bench's custom-interface suite answers PF_Err_BAD_CALLBACK_PARAM
    // and fills in no reference; the constructor must keep an error without throwing.
    b.context.host_private = nullptr;
    b.canvas.clear_calls();
    {
        adobeui::panel_drawing d(&b.in, &b.out, &b.event);
        EXPECT_NE(d.error(), 0);
        EXPECT_TRUE(b.canvas.calls_named("PaintRect").empty());
    }
    EXPECT_EQ(b.outstanding_total(), 0);
}

// An icon handed over in RGBA order is drawn with its own colours in the BGRA
// layout the button draws icons with.
TEST(WidgetDrawing, IconsKeepTheirColoursInEitherChannelOrder) {
    // Both byte patterns spell the same opaque blue, one read as RGBA and one as BGRA, so both
    // passes expect the same pixel.
    const struct {
        adobeui::icon_order order;
        std::vector<unsigned char> pixel;
    } cases[] = {{adobeui::icon_order::rgba, {0, 0, 255, 255}}, {adobeui::icon_order::bgra, {255, 0, 0, 255}}};
    for (const auto& c : cases) {
        Bench b;
        adobeui::push_button p;
        p.set_position(10, 10);
        p.set_size(20, 20);
        std::vector<unsigned char> icon;
        for (int i = 0; i < 64; ++i) icon.insert(icon.end(), c.pixel.begin(), c.pixel.end());
        p.set_icon(8, 8, 32, icon, c.order);
        ASSERT_EQ(b.draw(p), 0);
        // The middle of the button, 10 + 20 / 2 in both directions, where the icon lies. The
        // canvas gives red first, so index 2 is blue.
        const auto px = b.canvas.pixel(20, 20);
        EXPECT_EQ(px[0], 0);
        EXPECT_EQ(px[2], 255);
    }
}
