/*
 * Runs the panels against a stand-alone array of 237 parameters and checks what they write, return
 * and throw. The reset tests hand a panel the array's pointers, then compare all 237 entries with
 * a written list, so a stray write fails just as a missing one does. The data-range test also
 * supplies a look-up callback and checks which ids it is asked for, and in what order. The event
 * tests send draw, click, cursor and drag calls with mostly null arguments and expect no error and
 * no change.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/camera_selector.h"
#include "ui/color_settings.h"
#include "ui/color_wheels.h"
#include "ui/data_range.h"
#include "ui/hsl_curves.h"
#include "ui/levels.h"
#include "ui/primary_controls.h"
#include "ui/rgb_curves.h"

namespace {

// The host's parameter array: 237 definitions filled with a marker value,
// so a test sees exactly which ones a panel wrote.
struct ParamArray {
    // Differs from the values the tests expect a reset to write (0, 0.5, 1, 100, -1, -3), so a
    // parameter left alone can't pass for one that was written.
    static constexpr double marker = 12345.0;
    // The braces zero the definitions, so change_flags starts at 0, which the check for untouched
    // parameters relies on.
    std::array<PF_ParamDef, 237> defs{};
    // These point into defs of the same object. A copied ParamArray would still point at the first
    // one's definitions, so pass it by reference.
    std::array<PF_ParamDef*, 237> pointers{};

    ParamArray() {
        for (std::size_t i = 0; i < defs.size(); ++i) {
            defs[i].u.fs_d.value = marker;
            pointers[i] = &defs[i];
        }
    }
    PF_ParamDef** get() { return pointers.data(); }
};

// What a reset must leave in one parameter, written out from the panel
// descriptions: slider value, checkbox or popup value, or angle in 16.16.
enum class Kind { slider, checkbox, popup, angle };
// One double serves all four kinds. An angle is given in whole units and scaled to 16.16 only when
// compared.
struct Written {
    std::int32_t index;
    Kind kind;
    double value;
};

// Walks the whole array, not just the expected list, so each parameter gets either the written
// check or the untouched check. Expected indexes must lie in 0..236, since no others are visited.
void expect_written_exactly(const ParamArray& params, const std::vector<Written>& expected) {
    std::map<std::int32_t, Written> by_index;
    // If an index is listed twice, emplace keeps the first entry.
    for (const Written& w : expected) by_index.emplace(w.index, w);
    for (std::int32_t i = 0; i < 237; ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        const PF_ParamDef& d = params.defs[static_cast<std::size_t>(i)];
        auto it = by_index.find(i);
        // Both tests are needed: a panel could set the flag without changing the value, or change
        // the value without telling the host.
        if (it == by_index.end()) {
            EXPECT_EQ(d.change_flags, 0);
            EXPECT_EQ(d.u.fs_d.value, ParamArray::marker);
            continue;
        }
        // Compared for equality, not as a bit, so an additional change flag fails too.
        EXPECT_EQ(d.change_flags, PF_ChangeFlag_CHANGED_VALUE);
        switch (it->second.kind) {
        case Kind::slider:
            EXPECT_EQ(d.u.fs_d.value, it->second.value);
            break;
        case Kind::checkbox:
            EXPECT_EQ(d.u.bd.value, static_cast<std::int32_t>(it->second.value));
            break;
        case Kind::popup:
            EXPECT_EQ(d.u.pd.value, static_cast<std::int32_t>(it->second.value));
            break;
        case Kind::angle:
            // Scaled before the cast to keep the fraction: 1.5 becomes 98304, while casting first
            // would give 65536.
            EXPECT_EQ(d.u.ad.value, static_cast<std::int32_t>(it->second.value * 65536));
            break;
        }
    }
}

}  // namespace

// Each case builds a fresh panel inside its lambda, so the defaults can't depend on an earlier
// case. An index missing from a list, such as 225 between the ColorWheels entries, must stay
// untouched.
TEST(PanelReset, EachPanelWritesItsDeclaredDefaultsAndNothingElse) {
    const struct {
        const char* panel;
        std::function<void(PF_ParamDef**)> reset;
        std::vector<Written> expected;
    } cases[] = {
        {"ColorSettings", [](PF_ParamDef** p) { ColorSettings().reset(p); },
         {{213, Kind::checkbox, 1}, {214, Kind::checkbox, 0}}},
        {"PrimaryControls", [](PF_ParamDef** p) { PrimaryControls({}, {}).reset(p); },
         {{215, Kind::checkbox, 0},
          {216, Kind::slider, 0},
          {217, Kind::slider, 0},
          {218, Kind::slider, 0},
          {219, Kind::checkbox, 0},
          {220, Kind::popup, 0}}},
        {"ColorWheels", [](PF_ParamDef** p) { ColorWheels().reset(p); },
         {{221, Kind::slider, 0},
          {222, Kind::slider, 0},
          {223, Kind::slider, 0},
          {224, Kind::slider, 100},
          {226, Kind::angle, 0},
          {227, Kind::slider, 0},
          {228, Kind::angle, 0},
          {229, Kind::slider, 0},
          {230, Kind::angle, 0},
          {231, Kind::slider, 0}}},
        {"Levels", [](PF_ParamDef** p) { Levels().reset(p); },
         {{232, Kind::slider, 0}, {233, Kind::slider, 0.5}, {234, Kind::slider, 1}}},
        {"RgbCurveControls", [](PF_ParamDef** p) { RgbCurveControls().reset(p); },
         [] {
             // Ten points of four curves, two parameters each, interleaved by point: i = 0, k = 0
             // gives 14 and 15, and i = 9, k = 3 gives 92 and 93.
             std::vector<Written> w;
             for (int i = 0; i < 10; ++i)
                 for (int k = 0; k < 4; ++k) {
                     // Point 0 sits at 0 and point 1 at 1 in both parameters; the other eight hold
                     // -1.
                     const double v = i == 0 ? 0 : i == 1 ? 1 : -1;
                     w.push_back({14 + 8 * i + 2 * k, Kind::slider, v});
                     w.push_back({15 + 8 * i + 2 * k, Kind::slider, v});
                 }
             return w;
         }()},
        {"RgbCurveControls red only", [](PF_ParamDef** p) { RgbCurveControls().reset_curve(1, p); },
         [] {
             std::vector<Written> w;
             for (int i = 0; i < 10; ++i) {
                 const double v = i == 0 ? 0 : i == 1 ? 1 : -1;
                 // The same layout with k fixed at 1: 16 and 17, then 24 and 25, up to 88 and 89.
                 // The other three curves must keep the marker.
                 w.push_back({16 + 8 * i, Kind::slider, v});
                 w.push_back({17 + 8 * i, Kind::slider, v});
             }
             return w;
         }()},
        {"HslCurveControls", [](PF_ParamDef** p) { HslCurveControls({}, {}).reset(p); },
         [] {
             std::vector<Written> w;
             for (int i = 96; i <= 185; ++i) w.push_back({i, Kind::slider, -3});
             return w;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        // A new array per case, so one panel's writes can't show up in the next comparison.
        ParamArray params;
        c.reset(params.get());
        expect_written_exactly(params, c.expected);
    }
}

// Parameters 7 and 9 hold the camera ids, and the reset writes the matching ranges to 8 and 10.
// One panel serves all cases, so the recorded ids also show that it asks again on each reset.
TEST(PanelReset, DataRangeTakesEachChosenCamerasRangeFromTheLookUp) {
    const struct {
        double source_id, target_id;
        std::int32_t source_range, target_range;
    } cases[] = {
        {5, 7, 1, 1},   // full; 2 (list gives none) reads as full and is written as 1
        {0, 1, 0, 0},   // no camera: limited, no look-up
        {6.9, 3, 0, 1}, // id truncated to 6
    };
    // Declared before the panel because the callback holds a reference to it and must not outlive
    // it.
    std::vector<int> asked;
    DataRange panel;
    panel.set_range_lookup([&](int id) {
        asked.push_back(id);
        // at() throws for an id not listed, so a look-up for 0 or 1 would end the test with an
        // exception.
        const std::map<int, std::int32_t> ranges{{3, 1}, {5, 1}, {6, 0}, {7, 2}};
        return ranges.at(id);
    });
    for (const auto& c : cases) {
        ParamArray params;
        params.defs[7].u.fs_d.value = c.source_id;
        params.defs[9].u.fs_d.value = c.target_id;
        params.defs[7].change_flags = params.defs[9].change_flags = 0;
        panel.reset(params.get());
        EXPECT_EQ(params.defs[8].u.bd.value, c.source_range);
        EXPECT_EQ(params.defs[10].u.bd.value, c.target_range);
        EXPECT_EQ(params.defs[8].change_flags, PF_ChangeFlag_CHANGED_VALUE);
        EXPECT_EQ(params.defs[10].change_flags, PF_ChangeFlag_CHANGED_VALUE);
    }
    // Source comes before target within a case, and the middle case adds nothing: 5 and 7, then 6
    // and 3.
    EXPECT_EQ(asked, (std::vector<int>{5, 7, 6, 3}));
}

// Exceptions must pass through reset unchanged, whether the panel raises them or the installed
// callback does.
TEST(PanelReset, FailuresReachTheCaller) {
    ParamArray params;
    EXPECT_THROW(DataRange().reset(params.get()), std::logic_error);  // no look-up installed

    DataRange empty_list;
    empty_list.set_range_lookup([](int) -> std::int32_t { throw std::out_of_range("no profiles"); });
    // Any id but 0 and 1 will do here, as those two are answered without calling the look-up.
    params.defs[7].u.fs_d.value = 4;
    EXPECT_THROW(empty_list.reset(params.get()), std::out_of_range);

    // 233 is the middle of the three parameters Levels writes, so a null entry inside the array is
    // covered as well as a null array.
    params.pointers[233] = nullptr;
    EXPECT_THROW(Levels().reset(params.get()), std::invalid_argument);
    EXPECT_THROW(ColorSettings().reset(nullptr), std::invalid_argument);
}

TEST(PanelEvents, LevelsRemembersWhetherTheLastDrawEventDrewIt) {
    Levels levels;
    EXPECT_FALSE(levels.is_drawing());
    ParamArray params;
    PF_EventExtra event{};
    EXPECT_EQ(levels.draw(nullptr, nullptr, params.get(), nullptr, &event), PF_Err_NONE);
    EXPECT_TRUE(levels.is_drawing());
    levels.reset_is_drawing();
    EXPECT_FALSE(levels.is_drawing());
    // Resetting the parameters must not count as drawing.
    levels.reset(params.get());
    EXPECT_FALSE(levels.is_drawing());
}

TEST(PanelEvents, EmptyPanelsAnswerEveryEventWithNoErrorAndTouchNothing) {
    ParamArray params;
    PF_OutData out{};
    PF_EventExtra event{};
    event.effect_win.area = PF_EA_CONTROL;
    // Generic, so one body serves panels of unrelated types; has_drag states which of them should
    // offer drag_event.
    auto all = [&](auto& panel, bool has_drag) {
        EXPECT_EQ(panel.draw(nullptr, &out, params.get(), nullptr, &event), PF_Err_NONE);
        EXPECT_EQ(panel.click_event(nullptr, &out, params.get(), nullptr, &event), PF_Err_NONE);
        EXPECT_EQ(panel.cursor_event(nullptr, &out, params.get(), nullptr, &event), PF_Err_NONE);
        // Since the panel's type is a template parameter here, a missing drag_event makes this
        // false instead of stopping the build, and the if constexpr below then drops the call.
        constexpr bool drags = requires { panel.drag_event(nullptr, &out, params.get(), nullptr, &event); };
        EXPECT_EQ(drags, has_drag);
        if constexpr (drags) {
            EXPECT_EQ(panel.drag_event(nullptr, &out, params.get(), nullptr, &event), PF_Err_NONE);
        }
    };
    VelmoraCameraSelector camera;
    ColorSettings settings;
    DataRange range;
    PrimaryControls primary({}, {});
    HslCurveControls hsl({}, {});
    ColorWheels wheels;
    RgbCurveControls rgb;
    Levels levels;
    all(camera, false);
    all(settings, false);
    all(range, false);
    all(primary, true);
    all(hsl, true);
    all(wheels, true);
    all(rgb, true);
    all(levels, true);
    // The eight panels share the array, the event and the output data, so one check at the end
    // covers them all. An empty list means that all 237 parameters must be untouched.
    expect_written_exactly(params, {});
    EXPECT_EQ(event.evt_out_flags, 0);
    EXPECT_EQ(out.out_flags, 0);
}
