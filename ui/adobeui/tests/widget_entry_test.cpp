// The widgets driven through a plug-in's exported entry point by the
// stand-in host, in both hosts, with the panel away from the window's corner.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "ui/adobeui/tests/widget_bench.h"

using velmora::host::EffectInstance;
using velmora::host::Host;
using velmora::host::Identity;

namespace {

// The numbers double as parameter indices: GALLERY goes to the host with each event and the others
// index inst.values, so the order has to agree with the plug-in's parameters. CHECK to PRESSES
// must stay contiguous, because the test loops over that range to take its starting values.
enum : int { GALLERY = 1, CHECK, RADIO_A, RADIO_B, TOGGLE, SWITCH, SLIDER, DISTANCE, HUE, PRESSES };

// One event of a table: where (panel coordinates), what the plug-in answers,
// and the parameters whose values it changes (checkbox 0/1, slider value,
// angle in degrees).
struct Step {
    const char* what;
    PF_EventType type;
    int x, y;
    // Compared exactly: 9 is handled (1) plus redraw now (8), 8 is the redraw alone, and 0 sets
    // neither.
    std::int32_t out_flags;
    // Checked for clicks alone, since the answer belongs to the click event; the 0 in drag and
    // cursor rows is not read.
    std::int32_t send_drag;
    // Values after the step, not differences. A parameter left out must keep the value it had, so
    // an empty map asserts that nothing changed.
    std::map<int, double> changes;
};

struct Table {
    const char* widget;
    std::vector<Step> steps;
};

// The tables run top to bottom on one effect instance, so a row starts from what earlier rows
// left: the second click on the check box expects 0 because the first made it 1. The slider spans
// -4 to 6, so a quarter in is -4 + 0.25 * 10 = -1.5. The wheel has its centre at (330, 70) and
// radius 54: x 303 is 27 pixels left, distance 27/54 = 0.5, and the fine drag then takes the
// crosshair from 303 to 305, 25/54.
const std::vector<Table>& tables() {
    // The last drag lands where the slider answers clicks, yet must change nothing, because the
    // click before it hit no widget and so no drag is under way.
    static const std::vector<Table> t = {
        {"check_box",
         {{"click the box", PF_Event_DO_CLICK, 15, 15, 9, 0, {{CHECK, 1}}},
          {"click its far edge", PF_Event_DO_CLICK, 29, 29, 9, 0, {{CHECK, 0}}},
          {"click one pixel beyond", PF_Event_DO_CLICK, 30, 15, 0, 0, {}},
          {"pointer over it", PF_Event_ADJUST_CURSOR, 20, 20, 0, 0, {}}}},
        {"radio_button",
         {{"click B", PF_Event_DO_CLICK, 40, 64, 9, 0, {{RADIO_A, 0}, {RADIO_B, 1}}},
          {"click B again: it stays", PF_Event_DO_CLICK, 40, 64, 9, 0, {}},
          {"click A on its label", PF_Event_DO_CLICK, 80, 40, 9, 0, {{RADIO_A, 1}, {RADIO_B, 0}}}}},
        {"toggle_button",
         {{"click", PF_Event_DO_CLICK, 150, 15, 9, 0, {{TOGGLE, 1}}},
          {"click", PF_Event_DO_CLICK, 189, 25, 9, 0, {{TOGGLE, 0}}}}},
        {"toggle_switch",
         {{"click", PF_Event_DO_CLICK, 140, 47, 9, 0, {{SWITCH, 1}}}}},
        {"push_button",
         {{"press", PF_Event_DO_CLICK, 170, 72, 9, 0, {{PRESSES, 1}}},
          {"press", PF_Event_DO_CLICK, 130, 64, 9, 0, {{PRESSES, 2}}}}},
        {"slider",
         {{"click a quarter in", PF_Event_DO_CLICK, 60, 111, 9, 1, {{SLIDER, -1.5}}},
          {"drag three quarters in", PF_Event_DRAG, 160, 111, 8, 0, {{SLIDER, 3.5}}},
          {"drag far out of the box", PF_Event_DRAG, 400, 300, 8, 0, {{SLIDER, 6}}},
          {"click the left margin", PF_Event_DO_CLICK, 6, 111, 9, 1, {{SLIDER, -4}}}}},
        {"reset_button",
         {{"click", PF_Event_DO_CLICK, 184, 46, 9, 0, {{SLIDER, 0}}}}},
        {"color_wheel",
         {{"click on the crosshair", PF_Event_DO_CLICK, 330, 70, 9, 1, {}},
          {"drag straight up past the rim", PF_Event_DRAG, 330, 10, 9, 0, {{DISTANCE, 1}, {HUE, -90}}},
          {"drag right onto the rim", PF_Event_DRAG, 384, 70, 9, 0, {{HUE, 0}}},
          {"drag left half way", PF_Event_DRAG, 303, 70, 9, 0, {{DISTANCE, 0.5}, {HUE, 180}}},
          {"click away from the crosshair", PF_Event_DO_CLICK, 300, 100, 9, 1, {}},
          {"fine drag without motion", PF_Event_DRAG, 300, 100, 9, 0, {}},
          {"fine drag 30 right: 2 pixels", PF_Event_DRAG, 330, 100, 9, 0, {{DISTANCE, 25.0 / 54}}},
          {"pointer over the wheel", PF_Event_ADJUST_CURSOR, 330, 70, 0, 0, {}}}},
        {"no_widget",
         {{"click on nothing", PF_Event_DO_CLICK, 250, 140, 0, 0, {}},
          {"drag without a hit", PF_Event_DRAG, 100, 111, 0, 0, {}}}},
    };
    return t;
}

// Angles are 16.16 fixed point, so -90 degrees is stored as -5898240. Types without a case are
// read as float sliders; a parameter of another type needs its own case or the wrong union member
// is read.
double value_of(const PF_ParamDef& d) {
    switch (d.param_type) {
    case PF_Param_CHECKBOX: return d.u.bd.value;
    case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
    default: return d.u.fs_d.value;
    }
}

struct Case {
    bool premiere;
    // Where the panel's corner lies in the window. It is added to a step's point before the event
    // is sent: with {36, 24} a click at (15, 15) goes out as (51, 39).
    PF_Point origin;
    // Picks the one pixel layout the host offers; the other is switched off.
    bool argb;
};

class WidgetsThroughTheEntry : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(WidgetsThroughTheEntry, EventTablesWriteValuesFlagsAndRedrawsAsTheHostSeesThem) {
    const Case c = GetParam();
    const std::string host_name = std::string(c.premiere ? "premiere" : "ae") + (c.argb ? "_argb" : "");
    const auto folder = widget_bench::Bench::out_folder("gallery");
    Host host(VELMORA_GALLERY_PATH, c.premiere ? Identity::premiere(25, 2, 0) : Identity::after_effects());
    host.set_panel_origin(c.origin);
    host.drawbot_options().supports_argb = c.argb;
    host.drawbot_options().supports_bgra = !c.argb;
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    EffectInstance& inst = host.new_instance();
    ASSERT_EQ(host.sequence_setup(inst), PF_Err_NONE);
    ASSERT_EQ(host.event(inst, PF_Event_DRAW, GALLERY).err, PF_Err_NONE);

    std::map<int, double> expected;
    // Starting values come from the instance rather than from constants, so the tables only have
    // to state what changes.
    for (int i = CHECK; i <= PRESSES; ++i) expected[i] = value_of(inst.values.at(i).def);
    for (const Table& table : tables()) {
        for (const Step& s : table.steps) {
            SCOPED_TRACE(host_name + " " + table.widget + ": " + s.what);
            const velmora::host::EventResult r =
                host.event(inst, s.type, GALLERY, {c.origin.h + s.x, c.origin.v + s.y});
            EXPECT_EQ(r.err, PF_Err_NONE);
            EXPECT_EQ(r.evt_out_flags, s.out_flags);
            if (s.type == PF_Event_DO_CLICK) {
                EXPECT_EQ(r.send_drag, s.send_drag);
            }
            if (s.type == PF_Event_ADJUST_CURSOR) {
                EXPECT_EQ(r.cursor, PF_Cursor_FINGER);
            }
            // The step's changes are merged into the running account first, then the whole account
            // is compared, which also catches a widget that writes to a parameter of another one.
            for (const auto& [index, value] : s.changes) expected[index] = value;
            for (const auto& [index, value] : expected)
                EXPECT_NEAR(value_of(inst.values.at(index).def), value, 1e-6) << "parameter " << index;
            // The host follows a redraw-now answer at once.
            if (r.evt_out_flags & PF_EO_UPDATE_NOW) {
                EXPECT_EQ(host.event(inst, PF_Event_DRAW, GALLERY).err, PF_Err_NONE);
                EXPECT_EQ(host.window()->live(), 0);
            }
        }
        ASSERT_EQ(host.event(inst, PF_Event_DRAW, GALLERY).err, PF_Err_NONE);
        // Host, pixel layout and widget are all in the name, so the four instances do not
        // overwrite one another's pictures.
        host.window()->write_png((folder / (host_name + "_after_" + table.widget + ".png")).string());
    }
    EXPECT_EQ(host.suites().outstanding_total(), 0);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(host.findings().empty()) << host.findings().all().front();
    // Every draw balanced its objects; none was left for the host to find.
    EXPECT_EQ(host.window()->created(), host.window()->released());
}

INSTANTIATE_TEST_SUITE_P(Hosts, WidgetsThroughTheEntry,
                         ::testing::Values(Case{false, {36, 24}, false}, Case{true, {36, 24}, false},
                                           Case{false, {83, 51}, true}, Case{true, {83, 51}, true}),
                         [](const auto& info) {
                             // GoogleTest needs these names unique and limited to letters, digits
                             // and underscores; host plus layout gives four distinct ones.
                             return std::string(info.param.premiere ? "Premiere" : "AfterEffects") +
                                    (info.param.argb ? "Argb" : "Bgra");
                         });

// A draw that fails part-way, at a host call or at an object the host
// refuses to make, still releases every object and every suite.
TEST(WidgetsThroughTheEntryFailing, ADrawFailingPartWayReleasesEverything) {
    Host host(VELMORA_GALLERY_PATH, Identity::after_effects());
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    EffectInstance& inst = host.new_instance();
    // A draw without injected failures must pass first, so that a later error can be put down to
    // the call made to fail.
    ASSERT_EQ(host.event(inst, PF_Event_DRAW, GALLERY).err, PF_Err_NONE);
    // A failing drawing call is tolerated and the entry still answers no error, while an object
    // that cannot be made turns into an internal failure.
    const struct {
        const char* call;
        PF_Err result;  // what the entry answers
    } cases[] = {{"StrokePath", PF_Err_NONE}, {"DrawImage", PF_Err_NONE}, {"NewPen", PF_Err_INTERNAL_FAILURE},
                 {"NewImageFromBuffer", PF_Err_INTERNAL_FAILURE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        host.window()->fail_call(c.call, 9);
        EXPECT_EQ(host.event(inst, PF_Event_DRAW, GALLERY).err, c.result);
        // Error 0 lifts the failure again; otherwise it would carry over into the next case.
        host.window()->fail_call(c.call, 0);
        EXPECT_EQ(host.window()->live(), 0);
        EXPECT_EQ(host.suites().outstanding_total(), 0);
    }
    EXPECT_TRUE(host.findings().empty()) << host.findings().all().front();
}

// The host keeps the account of the plug-in's drawing objects: one left
// alive after a draw or released twice is a finding.
TEST(WidgetsThroughTheEntryFailing, LeakedAndTwiceReleasedObjectsAreFindings) {
    Host host(VELMORA_GALLERY_PATH, Identity::after_effects());
    ASSERT_EQ(host.global_setup(), PF_Err_NONE);
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    EffectInstance& inst = host.new_instance();
    ASSERT_EQ(host.event(inst, PF_Event_DRAW, GALLERY).err, PF_Err_NONE);
    ASSERT_TRUE(host.findings().empty());
    // The key 'l' is followed by a draw that leaks a brush, the key 'd' by one that releases an
    // object twice.
    host.event(inst, PF_Event_KEYDOWN, GALLERY, {0, 0}, 'l');
    host.event(inst, PF_Event_DRAW, GALLERY);
    host.event(inst, PF_Event_KEYDOWN, GALLERY, {0, 0}, 'd');
    host.event(inst, PF_Event_DRAW, GALLERY);
    const auto f = host.findings().all();
    // Exactly two findings, in the order of the draws; the size is asserted because both elements
    // are indexed below.
    ASSERT_EQ(f.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the brush's number open.
    EXPECT_EQ(f[0].rfind("drawing: brush #", 0), 0u);
    EXPECT_NE(f[0].find(" never released"), std::string::npos);
    EXPECT_NE(f[1].find(" released twice"), std::string::npos);
}
