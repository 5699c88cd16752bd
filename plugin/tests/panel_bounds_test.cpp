// Every panel at the ends of every control, through the plug-in's real
// entry point with the panel away from the window's corner: nothing is drawn
// outside the panel's frame, and no slider knob covers a text anywhere on
// its travel.

#include "plugin/tests/panel_host.h"
#include "plugin/tests/panel_shapes.h"

#include "platform/windows/windows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace panel_test;

using Settings = std::vector<std::pair<std::int32_t, double>>;

struct State {
    std::string name;
    Settings settings;
};

// Sets `settings`, calls `body`, and puts the earlier values back.
template <typename Body>
void with(PanelHost& p, const Settings& settings, Body body) {
    Settings before;
    for (const auto& [i, v] : settings) {
        before.emplace_back(i, p.number(i));
        p.set(i, v);
    }
    body();
    for (auto it = before.rbegin(); it != before.rend(); ++it) p.set(it->first, it->second);
}

// The panel's frame as the host gives it, with the row under its bottom
// that every panel's background covers.
Box frame_of(Host& host, std::int32_t panel) {
    const PF_Rect f = host.panel_frame(panel);
    return {double(f.left), double(f.top), double(f.right), double(f.bottom) + 1};
}

std::vector<State> wheel_states() {
    std::vector<State> states;
    // All three crosshairs on their rims, turned together round the circle.
    for (int degrees = -180; degrees < 180; degrees += 45)
        states.push_back({"wheels on the rim at " + std::to_string(degrees) + " degrees",
                          {{SHADOWS_SATURATION, 1}, {MIDTONES_SATURATION, 1}, {HIGHLIGHTS_SATURATION, 1},
                           {SHADOWS_HUE, degrees}, {MIDTONES_HUE, degrees}, {HIGHLIGHTS_HUE, degrees}}});
    states.push_back({"lift, gamma, gain and saturation at their minimum",
                      {{LIFT, -0.5}, {GAMMA, -0.5}, {GAIN, -0.5}, {SATURATION, 0}}});
    states.push_back({"lift, gamma, gain and saturation at their maximum",
                      {{LIFT, 0.5}, {GAMMA, 0.5}, {GAIN, 0.5}, {SATURATION, 200}}});
    return states;
}

std::vector<State> primary_states() {
    std::vector<State> states{
        {"sliders at their minimum", {{EXPOSURE, -4}, {TEMPERATURE, -4000}, {TINT, -100}}},
        {"sliders at their maximum", {{EXPOSURE, 4}, {TEMPERATURE, 4000}, {TINT, 100}}},
        {"output transform on, a source camera", {{APPLY_OUTPUT_TRANSFORM, 1}, {SOURCE_CAMERA, sony_id()}}},
    };
    for (int guide = 1; guide <= 4; ++guide)
        states.push_back({"guide " + std::to_string(guide) + " on", {{FALSE_COLORS, 1}, {FALSE_COLOR_MODE, guide}}});
    return states;
}

// A curve through the graph's corners and the middle of its far edge.
Settings rgb_corners(int curve) {
    return {{rgb_curve_x(curve, 0), 0}, {rgb_curve_y(curve, 0), 1}, {rgb_curve_x(curve, 1), 0.5},
            {rgb_curve_y(curve, 1), 0},  {rgb_curve_x(curve, 2), 1}, {rgb_curve_y(curve, 2), 1}};
}
// Points the parameters' range lets files hold beyond the graph: left of it
// and below it (-0.5), in the corner, and an inner point near the floor (-1
// is the free-slot marker).
std::vector<State> rgb_beyond_states(int curve) {
    const auto slots = [curve](std::vector<std::pair<double, double>> points) {
        Settings s;
        for (int i = 0; i < 3; ++i) {
            const bool used = i < static_cast<int>(points.size());
            s.emplace_back(rgb_curve_x(curve, i), used ? points[static_cast<std::size_t>(i)].first : -1);
            s.emplace_back(rgb_curve_y(curve, i), used ? points[static_cast<std::size_t>(i)].second : -1);
        }
        return s;
    };
    const std::string c = "curve " + std::to_string(curve) + " ";
    return {{c + "first point left of the graph", slots({{-0.5, 0.3}, {1, 1}})},
            {c + "first point below the graph", slots({{0, -0.5}, {1, 1}})},
            {c + "first point left of and below the graph", slots({{-0.9, -0.9}, {1, 1}})},
            {c + "inner point below the graph", slots({{0, 0}, {0.5, -0.99}, {1, 1}})}};
}
// Points the parameters' range (-3 to 2) lets files hold beyond the graph:
// above it, below it, more than a turn left of the hue axis, and all at once.
std::vector<State> hsl_beyond_states(int curve) {
    const std::string c = "curve " + std::to_string(curve) + " ";
    return {{c + "a point above the graph", {{hsl_curve_x(curve, 0), 0.5}, {hsl_curve_y(curve, 0), 2}}},
            {c + "points above and below the graph",
             {{hsl_curve_x(curve, 0), 0.3}, {hsl_curve_y(curve, 0), -1}, {hsl_curve_x(curve, 1), 0.6}, {hsl_curve_y(curve, 1), 2}}},
            {c + "a point left of the graph", {{hsl_curve_x(curve, 0), -2}, {hsl_curve_y(curve, 0), 0.1}}},
            {c + "a point left of and below the graph", {{hsl_curve_x(curve, 0), -2.9}, {hsl_curve_y(curve, 0), -2.9}}},
            {c + "points at both ends of the range", {{hsl_curve_x(curve, 0), -2.99}, {hsl_curve_y(curve, 0), 2},
                                                      {hsl_curve_x(curve, 1), 2}, {hsl_curve_y(curve, 1), -3}}}};
}
// A curve from hue 0 to 1 through the top and bottom of the graph.
Settings hsl_ends(int curve) {
    return {{hsl_curve_x(curve, 0), 0},    {hsl_curve_y(curve, 0), 0.25}, {hsl_curve_x(curve, 1), 0.5},
            {hsl_curve_y(curve, 1), -0.25}, {hsl_curve_x(curve, 2), 1},    {hsl_curve_y(curve, 2), 0.25}};
}

struct PanelStates {
    std::int32_t panel;
    std::vector<State> states;
};

// Draws each panel in each of its states, in both hosts, and names every
// call that reaches outside the panel's frame.
void expect_drawn_inside(const std::vector<PanelStates>& panels) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        for (const PanelStates& ps : panels)
            for (const State& s : ps.states)
                with(p, s.settings, [&] {
                    ASSERT_EQ(p.draw(ps.panel).err, PF_Err_NONE) << s.name;
                    for (const auto& call : drawn_outside(*p.host->window(), frame_of(*p.host, ps.panel)))
                        ADD_FAILURE() << "panel " << ps.panel << ", " << s.name << ": " << call;
                });
    }
}

TEST(PanelBounds, EveryPanelDrawsInsideItsFrameAtTheEndsOfEveryControl) {
    expect_drawn_inside({
        {INFO_PANEL, {{"at rest", {}}}},
        {COLOR_SETTINGS_PANEL, {{"mode 1", {}}, {"mode 2", {{SENSOR_MATCH, 0}, {COLOR_SPACE_TRANSFORM, 1}}}}},
        {DATA_RANGE_PANEL, {{"both limited", {}}, {"both full", {{SOURCE_DATA_RANGE, 1}, {TARGET_DATA_RANGE, 1}}}}},
        {PRIMARY_CONTROLS_PANEL, primary_states()},
        {COLOR_WHEELS_PANEL, wheel_states()},
        {RGB_CURVES_PANEL,
         {{"straight curves", {}}, {"luma through the corners", rgb_corners(0)}, {"blue through the corners", rgb_corners(3)}}},
        {LEVELS_PANEL,
         {{"at rest", {}},
          {"points at the left end", {{BLACK_POINT, 0}, {MID_POINT, 0.01}, {WHITE_POINT, 0.02}}},
          {"points at the right end", {{BLACK_POINT, 0.98}, {MID_POINT, 0.99}, {WHITE_POINT, 1}}}}},
    });
}

// The wheels of a narrow panel (100 pixels, the midtones wheel lowered) and
// of one narrower than that layout needs.
TEST(PanelBounds, NarrowColourWheelsDrawInsideTheirFrame) {
    for (int width : {400, 350, 320, 300}) {
        SCOPED_TRACE(::testing::Message() << "frame " << width << " wide");
        for (bool premiere : {false, true}) {
            SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
            PanelHost p(premiere);
            p.host->params().at(COLOR_WHEELS_PANEL).def.ui_width = width;
            for (const State& s : wheel_states())
                with(p, s.settings, [&] {
                    ASSERT_EQ(p.draw(COLOR_WHEELS_PANEL).err, PF_Err_NONE) << s.name;
                    for (const auto& call : drawn_outside(*p.host->window(), frame_of(*p.host, COLOR_WHEELS_PANEL)))
                        ADD_FAILURE() << s.name << ": " << call;
                    for (const auto& f : texts_cutting_into_neighbours(*p.host)) ADD_FAILURE() << s.name << ": " << f;
                });
            if (width == 320) {
                with(p, wheel_states().front().settings, [&] { p.draw(COLOR_WHEELS_PANEL); });
                p.png(std::string("color_wheels_narrow_rims_") + (premiere ? "premiere" : "after_effects") + ".png");
            }
            p.host->params().at(COLOR_WHEELS_PANEL).def.ui_width = 800;
        }
    }
}

// The camera selection panel's headings (a "T" inks a pixel left of where
// it is drawn) and the HSL curves panel's graph, whose curves, points and
// target mark at either end of the hue axis reach beyond it, and its badge.
TEST(PanelBounds, CameraSelectionAndHslCurvesDrawInsideTheirFrames) {
    const double sony = sony_id();
    expect_drawn_inside({
        {CAMERA_SELECTION_PANEL, {{"no camera", {}}, {"both cameras", {{SOURCE_CAMERA, sony}, {TARGET_CAMERA, sony}}}}},
        {HSL_CURVES_PANEL,
         {{"flat curves", {}},
          {"hue curve at its ends", hsl_ends(0)},
          {"saturation curve at its ends", hsl_ends(1)},
          {"luminance curve at its ends", hsl_ends(2)}}},
    });
}

// A source picked just past hue 0.9 puts its points, and the target mark
// that a target pick suggests, at the graph's left end (curve x 0.0017).
// Curve points that project and settings files hold beyond the graph are
// drawn at its edge with a mark beyond it, all inside the panel's frame.
TEST(PanelBounds, CurvePointsBeyondTheGraphDrawInsideTheFrame) {
    std::vector<State> rgb, hsl;
    for (int curve : {0, 3})
        for (State& s : rgb_beyond_states(curve)) rgb.push_back(std::move(s));
    for (int curve : {0, 1, 2})
        for (State& s : hsl_beyond_states(curve)) hsl.push_back(std::move(s));
    expect_drawn_inside({{RGB_CURVES_PANEL, rgb}, {HSL_CURVES_PANEL, hsl}});
}

TEST(PanelBounds, HslTargetMarkAtTheLeftEndDrawsInsideTheFrame) {
    namespace pw = platform::windows;
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 60, 40}, 1, {1, 0, 0.59f, 1}));
        pw::add_screen(pw::screen::filled(2, {60, 0, 60, 40}, 1, {0.5f, 0, 0.3f, 1}));
        pick_source_then_target(p);
        pw::reset();
        EXPECT_NEAR(p.number(hsl_curve_x(2, 0)), 0.0017, 1e-4);

        ASSERT_EQ(p.draw(HSL_CURVES_PANEL).err, PF_Err_NONE);
        // The mark: a dot of radius 2 and a ring of 6.5 with its cross.
        const auto strokes = p.host->window()->calls_named("StrokePath");
        EXPECT_TRUE(std::any_of(strokes.begin(), strokes.end(),
                                [](const auto& c) { return c.text.find(" 6.5 0 360") != std::string::npos; }));
        for (const auto& call : drawn_outside(*p.host->window(), frame_of(*p.host, HSL_CURVES_PANEL)))
            ADD_FAILURE() << call;
        p.png(std::string("hsl_curves_target_mark_at_the_left_end_") + (premiere ? "premiere" : "after_effects") + ".png");
    }
}

// Each slider stepped along its whole range: no text of its panel is cut by
// its knob (nor by anything else) at any value.
TEST(PanelBounds, SliderKnobsKeepClearOfTextsOverTheirWholeTravel) {
    const struct {
        std::int32_t panel, parameter;
        double minimum, maximum;
    } sliders[] = {
        {PRIMARY_CONTROLS_PANEL, EXPOSURE, -4, 4},     {PRIMARY_CONTROLS_PANEL, TEMPERATURE, -4000, 4000},
        {PRIMARY_CONTROLS_PANEL, TINT, -100, 100},     {COLOR_WHEELS_PANEL, LIFT, -0.5, 0.5},
        {COLOR_WHEELS_PANEL, GAMMA, -0.5, 0.5},        {COLOR_WHEELS_PANEL, GAIN, -0.5, 0.5},
        {COLOR_WHEELS_PANEL, SATURATION, 0, 200},
    };
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        for (const auto& s : sliders) {
            constexpr int steps = 40;
            for (int k = 0; k <= steps; ++k) {
                const double v = s.minimum + (s.maximum - s.minimum) * k / steps;
                with(p, {{s.parameter, v}}, [&] {
                    ASSERT_EQ(p.draw(s.panel).err, PF_Err_NONE);
                    for (const auto& f : texts_cutting_into_neighbours(*p.host))
                        ADD_FAILURE() << "parameter " << s.parameter << " at " << v << ": " << f;
                });
            }
        }
        with(p, {{EXPOSURE, -4}, {TEMPERATURE, -4000}, {TINT, -100}}, [&] { p.draw(PRIMARY_CONTROLS_PANEL); });
        p.png(std::string("primary_controls_minimum_") + (premiere ? "premiere" : "after_effects") + ".png");
        with(p, {{EXPOSURE, 4}, {TEMPERATURE, 4000}, {TINT, 100}}, [&] { p.draw(PRIMARY_CONTROLS_PANEL); });
        p.png(std::string("primary_controls_maximum_") + (premiere ? "premiere" : "after_effects") + ".png");
        with(p, {{LIFT, -0.5}, {GAMMA, -0.5}, {GAIN, -0.5}, {SATURATION, 0}}, [&] { p.draw(COLOR_WHEELS_PANEL); });
        p.png(std::string("color_wheels_minimum_") + (premiere ? "premiere" : "after_effects") + ".png");
        with(p, {{LIFT, 0.5}, {GAMMA, 0.5}, {GAIN, 0.5}, {SATURATION, 200}}, [&] { p.draw(COLOR_WHEELS_PANEL); });
        p.png(std::string("color_wheels_maximum_") + (premiere ? "premiere" : "after_effects") + ".png");
    }
}

}  // namespace

namespace {

using namespace panel_test;

// A drag on a wheel asks for a redraw at each step, as a slider's does: the
// host draws the crosshair under the pointer all along.
TEST(WheelDrag, EachStepRedrawsWithTheCrosshairUnderThePointer) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        PanelHost p(premiere);
        const PF_Point o = p.host->panel_origin();
        // The midtones wheel of an 800 frame: centre (387, 120), radius 90.
        const int cx = 387, cy = 120;
        run(p, COLOR_WHEELS_PANEL, {{Step::click, cx, cy}});
        const int path[][2] = {{cx + 20, cy}, {cx + 40, cy - 30}, {cx - 50, cy + 10}, {cx - 10, cy + 80}, {cx, cy - 89}};
        for (const auto& [x, y] : path) {
            SCOPED_TRACE(::testing::Message() << "pointer at " << x << ", " << y);
            const EventResult r = p.drag(COLOR_WHEELS_PANEL, x, y);
            EXPECT_EQ(r.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
            // The host draws when asked, and only then.
            if (r.evt_out_flags & PF_EO_UPDATE_NOW) p.draw(COLOR_WHEELS_PANEL);
            const auto cross = wheel_crosshairs(*p.host);
            ASSERT_EQ(cross.size(), 3u);
            // Whole degrees: at most 90 * pi / 360 of a pixel off.
            EXPECT_NEAR(cross[1].first, o.h + x, 0.8);
            EXPECT_NEAR(cross[1].second, o.v + y, 0.8);
        }
        p.drag(COLOR_WHEELS_PANEL, cx - 10, cy + 80, true);
        p.png(std::string("color_wheels_dragged_") + (premiere ? "premiere" : "after_effects") + ".png");
    }
}

}  // namespace
