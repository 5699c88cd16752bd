// The parameter-change and visibility rules driven through the plug-in's real
// exported entry point by the stand-in host: what the host keeps afterwards
// (values, interface flags, After Effects' stream flags, suites and handles)
// is what is checked.
//
// The host version lives in the plug-in's process-wide singleton and only
// Premiere's global setup sets it, so the After Effects cases of the
// visibility table come first.

#include "plugin/tests/entry_test_support.h"

#include "host/lut_command.h"
#include "host/params_ui_command.h"
#include "host/render_chart.h"
#include "host/render_command.h"
#include "platform/host_sdk/aegp.h"
#include "ui/parameter_positions.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>
#include <cstdio>
#include <set>
#include <sstream>

namespace {

using namespace entry_test;
using velmora::host::EffectInstance;
using velmora::host::Host;
using velmora::host::Identity;
namespace fs = std::filesystem;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

constexpr std::int32_t VISIBILITY_BITS = PF_PUI_DISABLED | PF_PUI_INVISIBLE;
constexpr std::int32_t CUSTOM_UI_FLAGS = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;


struct RuleHost {
    explicit RuleHost(Identity identity)
        : host(std::make_unique<Host>(velmora::host::default_plugin_path(), identity)) {
        EXPECT_EQ(host->global_setup(), PF_Err_NONE);
        EXPECT_EQ(host->params_setup(), PF_Err_NONE);
        instance = &host->new_instance();
        EXPECT_EQ(host->sequence_setup(*instance), PF_Err_NONE);
    }
    ~RuleHost() {
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        EXPECT_EQ(host->outstanding_checkouts(), 0);
        EXPECT_EQ(host->aegp().live_effects(), 0u);
        EXPECT_EQ(host->aegp().live_streams(), 0u);
        EXPECT_EQ(host->aegp().open_undo_groups(), 0);
        EXPECT_EQ(unexpected_findings(), "");
    }
    // Findings other than those a case declared expected.
    std::string unexpected_findings() const {
        std::string s;
        for (const auto& f : host->findings().all())
            if (!expected.count(f)) s += f + "\n";
        return s;
    }
    PF_ParamDef& value(std::int32_t index) { return instance->values.at(index).def; }
    double number(std::int32_t index) { return value(index).u.fs_d.value; }
    std::int32_t stored_ui_flags(std::int32_t index) { return host->params().at(index).def.ui_flags; }
    // Indices of the interface updates since `from`.
    std::vector<std::int32_t> updates_since(std::size_t from) const {
        std::vector<std::int32_t> out;
        const auto& all = host->ui_updates();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].first);
        return out;
    }
    bool stream_hidden(std::int32_t index) const {
        return (host->aegp().stream_flags(instance->ref(), index) & AEGP_DynStreamFlag_HIDDEN) != 0;
    }

    std::unique_ptr<Host> host;
    EffectInstance* instance = nullptr;
    std::set<std::string> expected;
};

Identity premiere(std::uint32_t major, std::uint32_t minor) { return Identity::premiere(major, minor, 0); }

// Only Premiere's global setup hands the singleton a version: after a case
// with the new colour management, a Premiere 25.1 setup puts the old one
// back for the cases that follow in this process.
void back_to_old_colour_management() {
    auto host = std::make_unique<Host>(velmora::host::default_plugin_path(), premiere(25, 1));
    EXPECT_EQ(host->global_setup(), PF_Err_NONE);
}

// ---------------------------------------------------------------- visibility

enum class Seen { shown, disabled, hidden, untouched };

const char* seen_name(Seen s) {
    switch (s) {
    case Seen::shown: return "shown";
    case Seen::disabled: return "disabled";
    case Seen::hidden: return "hidden";
    case Seen::untouched: return "untouched";
    }
    return "?";
}

Seen seen_from_flags(std::int32_t flags) {
    switch (flags & VISIBILITY_BITS) {
    case 0: return Seen::shown;
    case PF_PUI_DISABLED: return Seen::disabled;
    case PF_PUI_INVISIBLE: return Seen::hidden;
    default: return Seen::untouched;  // both bits: never a state of its own
    }
}

struct VisibilityCase {
    const char* name;
    bool premiere;
    std::uint32_t major, minor;
    bool color_management;        // parameter 190
    bool input_color_management;  // parameter 189 (no rule reads it)
    // 189, 190, 191, 192, 193, 197
    Seen expect[6];
};
void PrintTo(const VisibilityCase& c, std::ostream* os) { *os << c.name; }

constexpr std::int32_t VISIBILITY_PARAMS[6] = {INPUT_COLOR_MANAGEMENT, COLOR_MANAGEMENT,  WORKING_COLOR_SPACE_OLD,
                                               WORKING_COLOR_SPACE_NEW, OUTPUT_COLOR_SPACE, COLOR_SETTINGS_PANEL};

using enum Seen;
// After Effects first: see the note at the top.
const VisibilityCase VISIBILITY_CASES[] = {
    {"AfterEffects_CmOn", false, 0, 0, true, true, {hidden, hidden, shown, hidden, hidden, untouched}},
    {"AfterEffects_CmOff", false, 0, 0, false, false, {hidden, hidden, shown, hidden, hidden, untouched}},
    {"Pr24_6_Old_CmOn", true, 24, 6, true, true, {hidden, hidden, shown, hidden, hidden, untouched}},
    {"Pr25_1_Old_CmOff", true, 25, 1, false, true, {hidden, hidden, shown, hidden, hidden, untouched}},
    {"Pr25_2_New_CmOn_InputOn", true, 25, 2, true, true, {shown, shown, hidden, shown, shown, disabled}},
    {"Pr25_2_New_CmOn_InputOff", true, 25, 2, true, false, {shown, shown, hidden, shown, shown, disabled}},
    {"Pr25_2_New_CmOff_InputOn", true, 25, 2, false, true, {disabled, shown, hidden, disabled, shown, shown}},
    {"Pr25_2_New_CmOff_InputOff", true, 25, 2, false, false, {disabled, shown, hidden, disabled, shown, shown}},
    // A later major version with a lower minor is still the new colour management.
    {"Pr26_0_New_CmOff", true, 26, 0, false, true, {disabled, shown, hidden, disabled, shown, shown}},
};

class Visibility : public ::testing::TestWithParam<VisibilityCase> {
protected:
    void TearDown() override { back_to_old_colour_management(); }
};

INSTANTIATE_TEST_SUITE_P(ColourManagement, Visibility, ::testing::ValuesIn(VISIBILITY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Visibility, ParametersAreShownDisabledOrHiddenAsTheHostManagesColour) {
    const VisibilityCase& c = GetParam();
    RuleHost r(c.premiere ? premiere(c.major, c.minor) : Identity::after_effects());
    r.value(COLOR_MANAGEMENT).u.bd.value = c.color_management;
    r.value(INPUT_COLOR_MANAGEMENT).u.bd.value = c.input_color_management;
    const std::int32_t settings_flags_before = r.stored_ui_flags(COLOR_SETTINGS_PANEL);

    ASSERT_EQ(r.host->update_params_ui(*r.instance), PF_Err_NONE);
    EXPECT_TRUE(r.host->last_out().out_flags & PF_OutFlag_REFRESH_UI);

    for (int i = 0; i < 6; ++i) {
        const std::int32_t index = VISIBILITY_PARAMS[i];
        Seen expect = c.expect[i];
        if (expect == Seen::untouched) {
            EXPECT_EQ(r.stored_ui_flags(index), settings_flags_before) << index;
            continue;
        }
        EXPECT_EQ(seen_from_flags(r.stored_ui_flags(index)), expect)
            << "parameter " << index << " is " << seen_name(seen_from_flags(r.stored_ui_flags(index)))
            << ", expected " << seen_name(expect);
        EXPECT_EQ(r.value(index).ui_flags, r.stored_ui_flags(index)) << index;
        // After Effects hides the parameter's stream too; Premiere has no streams.
        EXPECT_EQ(r.stream_hidden(index), !c.premiere && expect == Seen::hidden) << index;
    }
    // The colour-settings panel keeps its custom-interface flags whatever its state.
    EXPECT_EQ(r.stored_ui_flags(COLOR_SETTINGS_PANEL) & CUSTOM_UI_FLAGS, CUSTOM_UI_FLAGS);
    // Nothing else changed its flags.
    for (std::int32_t index : r.updates_since(0))
        EXPECT_TRUE(std::find(std::begin(VISIBILITY_PARAMS), std::end(VISIBILITY_PARAMS), index) !=
                    std::end(VISIBILITY_PARAMS))
            << index;
    EXPECT_DOUBLE_EQ(r.number(COMPATIBILITY_VERSION), -1.0) << "the interface update stamps nothing";

    if (c.premiere) {
        for (const auto& request : r.host->suites().requests())
            EXPECT_EQ(request.first.rfind("AEGP", 0), std::string::npos) << request.first;
    } else {
        const auto names = r.host->aegp().registrations();
        ASSERT_EQ(names.size(), r.updates_since(0).size()) << "one registration per state change";
        for (const auto& n : names) EXPECT_EQ(n, "Reelmark Sable");
        // Each flag is set inside the undo group, and not as an undoable step.
        EXPECT_EQ(r.host->aegp().undoable_flag_changes(), 0);
        EXPECT_EQ(r.host->aegp().flag_changes_outside_undo_groups(), 0);
    }
}

TEST(VisibilityOrder, NewColourManagementAppliesTheRulesInOrder) {
    struct Restore {
        ~Restore() { back_to_old_colour_management(); }
    } restore;
    RuleHost r(premiere(25, 2));
    r.value(COLOR_MANAGEMENT).u.bd.value = 1;
    ASSERT_EQ(r.host->update_params_ui(*r.instance), PF_Err_NONE);
    const std::vector<std::pair<std::int32_t, std::int32_t>> expect = {
        {191, PF_PUI_INVISIBLE}, {192, 0}, {193, 0}, {189, 0}, {190, 0},
        {197, CUSTOM_UI_FLAGS | PF_PUI_DISABLED}, {192, 0}, {189, 0}};
    EXPECT_EQ(r.host->ui_updates(), expect);

    // Switched off and updated again: what was disabled is shown and back.
    r.value(COLOR_MANAGEMENT).u.bd.value = 0;
    ASSERT_EQ(r.host->update_params_ui(*r.instance), PF_Err_NONE);
    EXPECT_EQ(r.stored_ui_flags(COLOR_SETTINGS_PANEL), CUSTOM_UI_FLAGS);
    EXPECT_EQ(r.stored_ui_flags(WORKING_COLOR_SPACE_NEW), PF_PUI_DISABLED);
    EXPECT_EQ(r.stored_ui_flags(INPUT_COLOR_MANAGEMENT), PF_PUI_DISABLED);
}

// A Premiere that does not tell its version counts as one before the new
// colour management, also after a newer one was seen.
TEST(VisibilityOrder, PremiereWithoutAVersionKeepsTheOldRules) {
    { RuleHost newer(premiere(25, 2)); }
    Identity silent = premiere(25, 2);
    silent.version[0].reset();
    RuleHost r(silent);
    ASSERT_EQ(r.host->update_params_ui(*r.instance), PF_Err_NONE);
    EXPECT_EQ(seen_from_flags(r.stored_ui_flags(WORKING_COLOR_SPACE_OLD)), Seen::shown);
    for (std::int32_t index : {INPUT_COLOR_MANAGEMENT, COLOR_MANAGEMENT, WORKING_COLOR_SPACE_NEW, OUTPUT_COLOR_SPACE})
        EXPECT_EQ(seen_from_flags(r.stored_ui_flags(index)), Seen::hidden) << index;
}

// ---------------------------------------------------------------- refused suites

struct RefusedSuite {
    const char* name;
    bool premiere;
    const char* suite;
    std::int32_t version;
    std::size_t updates_before_failure;  // interface updates made before the refusal is met
};

const RefusedSuite REFUSED_SUITES[] = {
    {"PrParamUtils", true, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion, 0},
    {"AfterEffectsParamUtils", false, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion, 0},
    // The first rule's interface update is made before its stream is reached.
    {"AfterEffectsUtility", false, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion, 1},
    {"AfterEffectsPFInterface", false, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion, 1},
    {"AfterEffectsStream", false, kAEGPStreamSuite, kAEGPStreamSuiteVersion, 1},
    {"AfterEffectsDynamicStream", false, kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion, 1},
    {"AfterEffectsEffect", false, kAEGPEffectSuite, kAEGPEffectSuiteVersion, 1},
};

void PrintTo(const RefusedSuite& c, std::ostream* os) { *os << c.name; }

class RefusedSuites : public ::testing::TestWithParam<RefusedSuite> {};

INSTANTIATE_TEST_SUITE_P(Suites, RefusedSuites, ::testing::ValuesIn(REFUSED_SUITES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RefusedSuites, InterfaceUpdateEndsWithTheMissingSuiteCodeAndReleasesEverything) {
    const RefusedSuite& c = GetParam();
    RuleHost r(c.premiere ? premiere(25, 1) : Identity::after_effects());
    r.host->suites().refuse(c.suite, c.version);
    EXPECT_EQ(r.host->update_params_ui(*r.instance), PF_Err_MISSING_SUITE);
    EXPECT_STREQ(r.host->last_out().return_msg, "Not able to acquire AEFX Suite.");
    EXPECT_TRUE(r.host->last_out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_FALSE(r.host->last_out().out_flags & PF_OutFlag_REFRESH_UI);
    // The remaining rules are not applied.
    EXPECT_EQ(r.updates_since(0).size(), c.updates_before_failure);
    // The fixture's destructor checks that every suite, handle and undo group is given back.
}

TEST_P(RefusedSuites, ParameterChangeEndsWithTheMissingSuiteCodeWhenItsSuiteIsRefused) {
    const RefusedSuite& c = GetParam();
    RuleHost r(c.premiere ? premiere(25, 1) : Identity::after_effects());
    r.host->suites().refuse(c.suite, c.version);
    const PF_Err err = r.host->user_changed_param(*r.instance, EXPOSURE);
    if (std::string(c.suite) != kPFParamUtilsSuite) {
        // The change command reaches no AEGP suite.
        EXPECT_EQ(err, PF_Err_NONE);
        return;
    }
    EXPECT_EQ(err, PF_Err_MISSING_SUITE);
    EXPECT_STREQ(r.host->last_out().return_msg, "Not able to acquire AEFX Suite.");
    EXPECT_DOUBLE_EQ(r.number(COMPATIBILITY_VERSION), -1.0) << "nothing is stamped without the suite";
}

// ---------------------------------------------------------------- version stamps

struct StampCase {
    double compatibility_before, plugin_before;
    double compatibility_after, plugin_after;
};

TEST(VersionStamps, ANewInstanceIsStampedOnItsFirstChangeAndNeverAgain) {
    const StampCase cases[] = {
        {-1, -1, 1.0, 656897},   // a new instance
        {-1, 3, 1.0, 3},         // each parameter on its own
        {0, -1, 0, 656897},
        {-0.5, -0.9, -0.5, -0.9},  // truncated to 0: not below 0
        {0, 0, 0, 0},
        {1, 656897, 1, 656897},  // stamped before
    };
    for (bool pr : {false, true}) {
        RuleHost r(pr ? premiere(25, 1) : Identity::after_effects());
        for (const StampCase& c : cases) {
            r.value(COMPATIBILITY_VERSION).u.fs_d.value = c.compatibility_before;
            r.value(PLUGIN_VERSION).u.fs_d.value = c.plugin_before;
            // Any parameter's change stamps, panel or not.
            for (std::int32_t index : {EXPOSURE, SOURCE_CAMERA}) {
                ASSERT_EQ(r.host->user_changed_param(*r.instance, index), PF_Err_NONE);
                EXPECT_EQ(r.number(COMPATIBILITY_VERSION), c.compatibility_after) << c.compatibility_before;
                EXPECT_EQ(r.number(PLUGIN_VERSION), c.plugin_after) << c.plugin_before;
            }
        }
    }
}

// ---------------------------------------------------------------- changes by index

TEST(ParameterChange, AChangeOutsideThePanelsAsksForAnInterfaceRefreshAndResetsNothing) {
    RuleHost r(Identity::after_effects());
    r.value(TEMPERATURE).u.fs_d.value = 1200;
    r.value(SENSOR_MATCH).u.bd.value = 0;
    for (std::int32_t index :
         {EXPOSURE, TEMPERATURE, SOURCE_CAMERA, SATURATION, rgb_curve_x(1, 3), OUTPUT_COLOR_SPACE}) {
        ASSERT_EQ(r.host->user_changed_param(*r.instance, index), PF_Err_NONE);
        EXPECT_TRUE(r.host->last_out().out_flags & PF_OutFlag_REFRESH_UI) << index;
    }
    EXPECT_EQ(r.number(TEMPERATURE), 1200);
    EXPECT_EQ(r.value(SENSOR_MATCH).u.bd.value, 0);
    EXPECT_TRUE(r.host->ui_updates().empty());
}

// A panel parameter's change resets the panel: values back to the declared
// defaults, and the interface updates in the given order. No refresh flag.
struct ResetCase {
    const char* name;
    std::int32_t panel;
    std::vector<std::pair<std::int32_t, double>> dirty;     // written before the change
    std::vector<std::pair<std::int32_t, double>> defaults;  // read after it
    std::vector<std::int32_t> updates;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

double read_value(const PF_ParamDef& d) {
    switch (d.param_type) {
    case PF_Param_CHECKBOX: return d.u.bd.value;
    case PF_Param_POPUP: return d.u.pd.value;
    case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
    default: return d.u.fs_d.value;
    }
}

void write_value(PF_ParamDef& d, double v) {
    switch (d.param_type) {
    case PF_Param_CHECKBOX: d.u.bd.value = static_cast<std::int32_t>(v); break;
    case PF_Param_POPUP: d.u.pd.value = static_cast<std::int32_t>(v); break;
    case PF_Param_ANGLE: d.u.ad.value = static_cast<PF_Fixed>(v * 65536.0); break;
    default: d.u.fs_d.value = v; break;
    }
}

const ResetCase RESET_CASES[] = {
    {"ColorSettings", COLOR_SETTINGS_PANEL, {{SENSOR_MATCH, 0}, {COLOR_SPACE_TRANSFORM, 1}},
     {{SENSOR_MATCH, 1}, {COLOR_SPACE_TRANSFORM, 0}}, {COLOR_SPACE_TRANSFORM, SENSOR_MATCH}},
    // Each box back to its camera's range in the camera list: 40 full, 10 limited.
    {"DataRange", DATA_RANGE_PANEL,
     {{SOURCE_CAMERA, 40}, {TARGET_CAMERA, 10}, {SOURCE_DATA_RANGE, 0}, {TARGET_DATA_RANGE, 1}},
     {{SOURCE_DATA_RANGE, 1}, {TARGET_DATA_RANGE, 0}}, {SOURCE_DATA_RANGE, TARGET_DATA_RANGE}},
    {"PrimaryControls", PRIMARY_CONTROLS_PANEL, {{EXPOSURE, 1.5}, {TEMPERATURE, -300}, {TINT, 12}, {FALSE_COLORS, 1}},
     {{EXPOSURE, 0}, {TEMPERATURE, 0}, {TINT, 0}, {FALSE_COLORS, 0}}, {EXPOSURE, TEMPERATURE, TINT}},
    {"HslCurves", HSL_CURVES_PANEL, {{hsl_curve_x(0, 0), 0.2}, {hsl_curve_y(2, 14), 0.7}},
     {{hsl_curve_x(0, 0), -3}, {hsl_curve_y(2, 14), -3}}, {HSL_CURVES_PANEL}},
    {"ColorWheels", COLOR_WHEELS_PANEL,
     {{MIDTONES_HUE, 40}, {MIDTONES_SATURATION, 0.3}, {LIFT, 0.1}, {SATURATION, 150}},
     {{MIDTONES_HUE, 0}, {MIDTONES_SATURATION, 0}, {LIFT, 0}, {SATURATION, 100}}, {COLOR_WHEELS_PANEL}},
    {"RgbCurves", RGB_CURVES_PANEL, {{rgb_curve_x(2, 1), 0.6}, {rgb_curve_y(3, 4), 0.4}},
     {{rgb_curve_x(2, 1), 1}, {rgb_curve_y(3, 4), -1}}, {RGB_CURVES_PANEL}},
    {"Levels", LEVELS_PANEL, {{BLACK_POINT, 0.2}, {MID_POINT, 0.3}, {WHITE_POINT, 0.8}},
     {{BLACK_POINT, 0}, {MID_POINT, 0.5}, {WHITE_POINT, 1}}, {LEVELS_PANEL}},
};

class PanelReset : public ::testing::TestWithParam<ResetCase> {};

INSTANTIATE_TEST_SUITE_P(Panels, PanelReset, ::testing::ValuesIn(RESET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PanelReset, ThePanelReturnsToItsDefaultsAndTheHostIsToldInOrder) {
    const ResetCase& c = GetParam();
    for (bool pr : {false, true}) {
        RuleHost r(pr ? premiere(25, 1) : Identity::after_effects());
        for (const auto& [index, v] : c.dirty) write_value(r.value(index), v);
        ASSERT_EQ(r.host->user_changed_param(*r.instance, c.panel), PF_Err_NONE);
        for (const auto& [index, v] : c.defaults) EXPECT_DOUBLE_EQ(read_value(r.value(index)), v) << index;
        EXPECT_EQ(r.updates_since(0), c.updates);
        EXPECT_FALSE(r.host->last_out().out_flags & PF_OutFlag_REFRESH_UI);
    }
}

// ---------------------------------------------------------------- levels order

struct LevelsCase {
    std::int32_t changed;
    float black, mid, white;
    float black_after, mid_after, white_after;
};

TEST(LevelsOrder, TheChangedPointStaysAndTheOthersMakeRoomInSinglePrecision) {
    // Expected values worked out by hand: the changed point where it is, or
    // as near as the others' gaps of 0.01 inside 0..1 let it; the others
    // where they are, or pushed a gap on from it. (Every start, point and
    // new value through a typed value, a click and a drag: LevelsChange in
    // the panel events' suite.)
    const LevelsCase cases[] = {
        {BLACK_POINT, 0.7f, 0.5f, 0.9f, 0.7f, 0.71f, 0.9f},        // black past mid pushes mid
        {MID_POINT, 0.7f, 0.5f, 0.9f, 0.49f, 0.5f, 0.9f},          // ... mid changed: black yields
        {BLACK_POINT, -0.2f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f},        // below 0
        {WHITE_POINT, 0.0f, 0.95f, 0.9f, 0.0f, 0.89f, 0.9f},       // mid yields to white
        {MID_POINT, 0.0f, 0.95f, 0.9f, 0.0f, 0.95f, 0.96f},        // white yields to mid
        {WHITE_POINT, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f},         // nothing moves
        {MID_POINT, 0.0f, 0.0f, 1.0f, 0.0f, 0.01f, 1.0f},          // mid stops a gap above 0
        {BLACK_POINT, 0.0f, 0.0f, 1.0f, 0.0f, 0.01f, 1.0f},        // mid makes room for black
        {WHITE_POINT, 0.5f, 0.6f, 0.3f, 0.28f, 0.29f, 0.3f},       // white typed under both
        {WHITE_POINT, -0.1f, 0.0f, 0.005f, 0.0f, 0.01f, 0.02f},    // white stops two gaps up
        {BLACK_POINT, -1.0f, -0.5f, -0.2f, 0.0f, 0.01f, 0.02f},    // everything below 0
        {WHITE_POINT, 1.0f, 1.0f, 1.0f, 0.98f, 0.99f, 1.0f},       // stacked at 1
        {MID_POINT, 1.2f, 1.1f, 1.5f, 0.98f, 0.99f, 1.0f},         // everything above 1
    };
    for (bool pr : {false, true}) {
        RuleHost r(pr ? premiere(25, 1) : Identity::after_effects());
        for (const LevelsCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << "changed " << c.changed << ": " << c.black << " / " << c.mid << " / "
                                              << c.white);
            r.value(BLACK_POINT).u.fs_d.value = c.black;
            r.value(MID_POINT).u.fs_d.value = c.mid;
            r.value(WHITE_POINT).u.fs_d.value = c.white;
            const std::size_t before = r.host->ui_updates().size();
            ASSERT_EQ(r.host->user_changed_param(*r.instance, c.changed), PF_Err_NONE);
            EXPECT_FLOAT_EQ(static_cast<float>(r.number(BLACK_POINT)), c.black_after);
            EXPECT_FLOAT_EQ(static_cast<float>(r.number(MID_POINT)), c.mid_after);
            EXPECT_FLOAT_EQ(static_cast<float>(r.number(WHITE_POINT)), c.white_after);
            // Written back in single precision.
            for (std::int32_t i : {BLACK_POINT, MID_POINT, WHITE_POINT})
                EXPECT_EQ(r.number(i), static_cast<double>(static_cast<float>(r.number(i))));
            // All three are updated, also when nothing moved; no refresh.
            EXPECT_EQ(r.updates_since(before), (std::vector<std::int32_t>{BLACK_POINT, MID_POINT, WHITE_POINT}));
            EXPECT_FALSE(r.host->last_out().out_flags & PF_OutFlag_REFRESH_UI);
        }
    }
}

// ---------------------------------------------------------------- LUT popup

TEST(LutPopup, EveryChoiceReturnsToSelectSizeAndOnlySizesExport) {
    // Choice and the lattice size it exports: 1 "Select Size" and choices
    // outside the popup export nothing.
    const std::pair<std::int32_t, int> choices[] = {{0, 0}, {1, 0}, {2, 16}, {3, 17}, {4, 32},
                                                    {5, 33}, {6, 64}, {7, 65}, {8, 0}};
    const fs::path folder = RootEnvironment::root() / "luts";
    fs::create_directories(folder);
    RuleHost r(Identity::after_effects());
    for (const auto& [choice, size] : choices) {
        const fs::path cube = folder / ("choice-" + std::to_string(choice) + ".cube");
        const std::size_t before = r.host->ui_updates().size();
        const auto run = velmora::host::export_lut_through_entry(*r.host, *r.instance, choice, cube.string());
        ASSERT_EQ(run.err, PF_Err_NONE) << choice;
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        EXPECT_EQ(r.value(GENERATE_3D_LUT).u.pd.value, 1) << choice;
        EXPECT_EQ(r.updates_since(before), std::vector<std::int32_t>{GENERATE_3D_LUT}) << choice;
        EXPECT_FALSE(r.host->last_out().out_flags & PF_OutFlag_REFRESH_UI);
        EXPECT_EQ(run.panels.size(), size ? 1u : 0u) << choice;
        ASSERT_EQ(fs::exists(cube), size != 0) << choice;
        if (!size) continue;
        std::ifstream in(cube);
        std::string line, size_line;
        while (std::getline(in, line))
            if (line.rfind("LUT_3D_SIZE ", 0) == 0) size_line = line;
        EXPECT_EQ(size_line, "LUT_3D_SIZE " + std::to_string(size));
    }
}

// ---------------------------------------------------------------- installed profiles

TEST(InstalledProfiles, TheInterfaceUpdateNoticesAPackRemovedOrInstalledSinceTheLastLook) {
    const fs::path profiles = RootEnvironment::root() / "Library/Application Support/Velmora/VLProfiles";
    const fs::path pack = profiles / "ArriAlexaMini_LogC3";
    const fs::path away = RootEnvironment::root() / "ArriAlexaMini_LogC3.away";
    const auto chart = velmora::host::demo_chart(testdata::demo::camera::sony_slog3, 40);

    RuleHost r(Identity::after_effects());
    velmora::host::RenderSettings settings;
    settings.source = "10";
    settings.target = "20";
    std::vector<VelmoraCore::Profile> listed(2);
    listed[0].id = 10;
    listed[1].id = 20;
    velmora::host::apply_settings(*r.instance, settings, listed);

    auto changed_pixels = [&](const velmora::host::Image& a, const velmora::host::Image& b) {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4)
            n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
        return n;
    };
    const std::size_t pixels = static_cast<std::size_t>(chart.width) * chart.height;

    // The pack leaves the disk: the update marks it not installed and the
    // render stamps the overlay over the unprocessed input.
    fs::rename(pack, away);
    // Put back on every road, so later cases find the demo installation whole.
    struct PutBack {
        fs::path from, to;
        ~PutBack() {
            std::error_code ignored;
            if (fs::exists(from, ignored)) fs::rename(from, to, ignored);
        }
    } put_back{away, pack};
    ASSERT_EQ(r.host->update_params_ui(*r.instance), PF_Err_NONE);
    const auto stamped = velmora::host::render_through_entry(*r.host, *r.instance, chart, true);
    const std::size_t stamped_pixels = changed_pixels(stamped, chart);
    EXPECT_GT(stamped_pixels, pixels / 50);
    EXPECT_LT(stamped_pixels, pixels / 2);

    // Installed again: the next update notices, and the frame is matched.
    fs::rename(away, pack);
    ASSERT_EQ(r.host->update_params_ui(*r.instance), PF_Err_NONE);
    const auto matched = velmora::host::render_through_entry(*r.host, *r.instance, chart, true);
    EXPECT_GT(changed_pixels(matched, chart), pixels / 2) << "the whole frame is converted";
    EXPECT_GT(changed_pixels(matched, stamped), pixels / 2);
}


// ---------------------------------------------------------------- velmora-host params-ui

namespace cli {

struct Run {
    int status;
    std::string out, err;
};

Run params_ui(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = velmora::host::params_ui_command(args, out, err);
    return {status, out.str(), err.str()};
}

// The line of parameter `index` in the printed table.
std::string line_of(const std::string& text, std::int32_t index) {
    std::istringstream in(text);
    std::string line;
    const std::string key = std::to_string(index) + "  ";
    while (std::getline(in, line))
        if (line.find(key) != std::string::npos && line.find(key) < 6) return line;
    return "";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace cli

TEST(ParamsUiCommand, PrintsHowEachColourManagementParameterIsOffered) {
    struct Restore {
        ~Restore() { back_to_old_colour_management(); }
    } restore;
    const auto ae = cli::params_ui({"--host", "ae"});
    ASSERT_EQ(ae.status, 0) << ae.err;
    EXPECT_TRUE(cli::has(ae.out, "update parameters interface -> 0")) << ae.out;
    EXPECT_TRUE(cli::has(cli::line_of(ae.out, 189), "hidden")) << ae.out;
    EXPECT_TRUE(cli::has(cli::line_of(ae.out, 189), "stream hidden")) << ae.out;
    EXPECT_TRUE(cli::has(cli::line_of(ae.out, 191), "stream shown")) << ae.out;
    EXPECT_TRUE(cli::has(cli::line_of(ae.out, 197), "flags 0x0082")) << ae.out;

    const auto pr = cli::params_ui({"--host", "premiere", "--version", "25.2", "--color-management", "off"});
    ASSERT_EQ(pr.status, 0) << pr.err;
    EXPECT_TRUE(cli::has(cli::line_of(pr.out, 189), "disabled")) << pr.out;
    EXPECT_TRUE(cli::has(cli::line_of(pr.out, 191), "hidden")) << pr.out;
    EXPECT_TRUE(cli::has(cli::line_of(pr.out, 192), "disabled")) << pr.out;
    EXPECT_TRUE(cli::has(cli::line_of(pr.out, 197), "shown")) << pr.out;
    EXPECT_FALSE(cli::has(pr.out, "stream")) << "Pr has no streams";
}

TEST(ParamsUiCommand, ARefusedSuiteShowsTheCodeAndFails) {
    const auto r = cli::params_ui({"--refuse", "AEGP Stream Suite:10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(cli::has(r.out, "update parameters interface -> 13 \"Not able to acquire AEFX Suite.\"")) << r.out;
    const std::vector<std::vector<std::string>> bad = {
        {"--host", "mac"}, {"--version", "25"},          {"--version", "25.2.1"}, {"--color-management", "yes"},
        {"--refuse", "AEGP Stream Suite"}, {"--bogus"}, {"--host"}};
    for (const auto& args : bad) EXPECT_EQ(cli::params_ui(args).status, 2) << args.front();
}

TEST(ParamsUiCommand, TheProgramOffersTheVerb) {
    const std::string command = std::string(VELMORA_HOST_PROGRAM) + " params-ui --host ae 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << text;
    EXPECT_TRUE(cli::has(cli::line_of(text, 190), "hidden")) << text;
}

}  // namespace
