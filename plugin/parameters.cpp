/*
 * Declares the effect's parameters to the host. Small builders turn a four-character id, a name
 * and a range into a host definition; these are paired with their positions in one ordered list,
 * where curve points come from loops and everything else is written out. Setup hands the list to
 * the host entry by entry, then registers the custom panels' events and reports the parameter
 * count. Text given to labels and popups is kept as a pointer, so it has to outlive the definition
 * that holds it.
 */
#include "plugin/parameters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Supervised parameters make the host send the user-changed command. The panel resets, the LUT
// popup and the ordering of the levels points in param_rules.cpp depend on it.
constexpr std::int32_t S = PF_ParamFlag_SUPERVISE;
// Keeps a parameter free of keyframes: one value holds for the whole clip. The checkbox and popup
// builders set it, while the sliders here are declared without it.
constexpr std::int32_t T = PF_ParamFlag_CANNOT_TIME_VARY;
constexpr bool HIDDEN = true;
constexpr bool SHOWN = false;

// index is the position given to the host and def.id the four-character code. The two are
// independent, so an entry needs both to be right.
struct Declaration {
    std::int32_t index;
    PF_ParamDef def;
};

PF_ParamDef base(std::int32_t id, PF_ParamType kind, const char* name, bool hidden, std::int32_t flags) {
    // Value initialization zeroes the whole definition, so the bytes after a copied name stay zero
    // and end the string. "Sensor Match + Color Space Transform" has 36 characters and keeps the
    // first 31, "Sensor Match + Color Space Tran"; its checkbox label still holds the full text.
    PF_ParamDef def{};
    def.id = id;
    def.param_type = kind;
    // The name field holds 31 characters; longer names keep their beginning.
    std::memcpy(def.name, name, std::min(std::strlen(name), PF_MAX_PARAM_NAME_LEN));
    def.ui_flags = hidden ? PF_PUI_INVISIBLE : 0;
    def.flags = flags;
    return def;
}

// The array reference of length 5 accepts only four characters plus the terminator, so an id
// literal of another length does not compile. The other builders that take an id this way have the
// same check.
PF_ParamDef custom_ui(const char (&id)[5], const char* name, std::int16_t width, std::int16_t height) {
    PF_ParamDef def = base(vl_fourcc(id), PF_Param_CUSTOM_UI, name, SHOWN, S);
    // Replaces the flags base chose, so a panel starts out visible. update_parameter_state later
    // changes just the two visibility bits and keeps these.
    def.ui_flags = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
    def.ui_width = width;
    def.ui_height = height;
    return def;
}

// Everything declared between a start and its end belongs to the group, so the two must stay
// balanced in the list. By convention here both ids share their digits, as in gs11 and ge11, and
// both take the same hidden setting.
PF_ParamDef group_start(const char (&id)[5], const char* name, bool hidden) {
    return base(vl_fourcc(id), PF_Param_GROUP_START, name, hidden, 0);
}

PF_ParamDef group_end(const char (&id)[5], bool hidden) {
    return base(vl_fourcc(id), PF_Param_GROUP_END, "", hidden, 0);
}

// Takes a ready numeric id because the curve points compute theirs at run time; slider is the form
// for literal ids.
PF_ParamDef slider_def(std::int32_t id, const char* name, double min, double max, double value, std::int16_t precision,
                       bool hidden, std::int32_t flags, std::uint16_t display = PF_ValueDisplayFlag_NONE) {
    PF_ParamDef def = base(id, PF_Param_FLOAT_SLIDER, name, hidden, flags);
    PF_FloatSliderDef& s = def.u.fs_d;
    s.value = s.default_value = value;
    // The typed range and the slider's travel are the same, so no accepted value lies beyond the
    // ends of the track.
    s.valid_min = s.slider_min = min;
    s.valid_max = s.slider_max = max;
    s.curve_tolerance = 0.05;
    s.precision = precision;
    s.display_flags = display;
    return def;
}

PF_ParamDef slider(const char (&id)[5], const char* name, double min, double max, double value, std::int16_t precision,
                   bool hidden, std::int32_t flags, std::uint16_t display = PF_ValueDisplayFlag_NONE) {
    return slider_def(vl_fourcc(id), name, min, max, value, precision, hidden, flags, display);
}

PF_ParamDef checkbox(const char (&id)[5], const char* name, bool on, const char* label, bool hidden) {
    PF_ParamDef def = base(vl_fourcc(id), PF_Param_CHECKBOX, name, hidden, S | T);
    def.u.bd.value = def.u.bd.default_value = on ? 1 : 0;
    def.u.bd.label = label;
    return def;
}

// The number of choices is passed apart from the names and is not compared with them, so adding a
// name to the text also means raising the count.
PF_ParamDef popup(const char (&id)[5], const char* name, std::int16_t choices, std::int16_t value, const char* names) {
    PF_ParamDef def = base(vl_fourcc(id), PF_Param_POPUP, name, SHOWN, S | T);
    def.u.pd.value = value;
    def.u.pd.default_value = value;
    def.u.pd.num_choices = choices;
    def.u.pd.names = names;
    return def;
}

PF_ParamDef button(const char (&id)[5], const char* name, const char* label) {
    PF_ParamDef def = base(vl_fourcc(id), PF_Param_BUTTON, name, SHOWN, S);
    def.u.button_d.label = label;
    return def;
}

PF_ParamDef angle(const char (&id)[5], const char* name) {
    PF_ParamDef def = base(vl_fourcc(id), PF_Param_ANGLE, name, SHOWN, 0);
    // Angles are stored in 16.16 fixed point, so 90 degrees would be held as 90 * 65536 = 5898240.
    // The cast drops any fraction of the default first.
    def.u.ad.value = def.u.ad.default_value = PF_FIXED_FROM_INT(static_cast<std::int32_t>(param_defaults::wheel_hue));
    return def;
}

const char* lut_size_choices_text() {
    // Static, because popup keeps only the pointer and the text must still exist when the host
    // reads it. It is joined once from the table that lut_size_of_choice also reads, so a choice
    // number and its size stay in step.
    static const std::string text = [] {
        std::string joined;
        for (const LutSizeChoice& choice : LUT_SIZE_CHOICES) {
            // The separator goes before every entry but the first, so the text has no empty choice
            // at either end.
            if (!joined.empty()) joined += '|';
            joined += choice.text;
        }
        return joined;
    }();
    return text.c_str();
}

// Unused curve points sit at (-1, -1) (RGB) and (-3, -3) (HSL); a fresh RGB
// curve is the identity through (0, 0) and (1, 1).
void add_curve_points(std::vector<Declaration>& out) {
    // Points form the outer loop: x and y of point 0 are listed for each curve before point 1
    // begins. Swapping the loops would change the order in which the host receives them.
    for (int point = 0; point < RGB_CURVE_POINTS; ++point)
        for (int curve = 0; curve < RGB_CURVE_COUNT; ++curve) {
            // One default serves both coordinates, which puts every starting point on the
            // diagonal: (0, 0), (1, 1), or (-1, -1) for an unused one. The slider minimum of -1
            // exists to admit that marker.
            const double value = param_defaults::rgb_point(point);
            out.push_back({rgb_curve_x(curve, point), slider_def(curve_point_id(RGB_CURVE_X_PREFIXES[curve], point), "",
                                                                 -1, 1, value, 3, HIDDEN, S)});
            out.push_back({rgb_curve_y(curve, point), slider_def(curve_point_id(RGB_CURVE_Y_PREFIXES[curve], point), "",
                                                                 -1, 1, value, 3, HIDDEN, S)});
        }
}

void add_hsl_points(std::vector<Declaration>& out) {
    // The list order is the same as for the RGB points. Here no point is in use at first, and the
    // range reaches down to -3 so the unused marker is a valid value.
    for (int point = 0; point < HSL_CURVE_POINTS; ++point)
        for (int curve = 0; curve < HSL_CURVE_COUNT; ++curve) {
            out.push_back(
                {hsl_curve_x(curve, point), slider_def(curve_point_id(HSL_CURVE_X_PREFIXES[curve], point), "", -3, 2,
                                                       param_defaults::hsl_unused_point, 3, HIDDEN, S)});
            out.push_back(
                {hsl_curve_y(curve, point), slider_def(curve_point_id(HSL_CURVE_Y_PREFIXES[curve], point), "", -3, 2,
                                                       param_defaults::hsl_unused_point, 3, HIDDEN, S)});
        }
}

// The order of this list is the order of registration, and groups enclose whatever stands between
// their ends; "Wheels" lies inside "Standard Controls". Hidden entries are real parameters that
// hold state for the panels and the render, so they cannot be dropped as unused.
std::vector<Declaration> declarations() {
    std::vector<Declaration> d;
    d.reserve(UI_PARAM_LAST);
    d.push_back({INFO_PANEL, custom_ui("ui00", "Info", 500, 70)});
    d.push_back({MISC_GROUP_START, group_start("gs11", "Misc", HIDDEN)});
    // The default of -1 marks a new instance. stamp_versions replaces it at the first user change,
    // so the minimum has to stay below zero.
    d.push_back({COMPATIBILITY_VERSION, slider("p054", "Compatibility Version", -1, 10000, -1, 0, HIDDEN, 0)});
    // Wide enough for the version word stamped into it (656897), which a host
    // would otherwise clamp to the maximum.
    d.push_back({PLUGIN_VERSION, slider("p055", "Plugin Version", -1, 1000000, -1, 0, HIDDEN, 0)});
    d.push_back({SOURCE_COLOR_PICKER, button("p052", "Src Color Picker", "Pick")});
    d.push_back({TARGET_COLOR_PICKER, button("p053", "Tgt Color Picker", "Pick")});
    // Holds a number from which camera_profile_id derives the camera's profile. update_params_ui
    // reads it for the source and the target camera alike.
    d.push_back({SOURCE_CAMERA, slider("p000", "Source Camera Settings", -1, 5000, 0, 1, HIDDEN, 0)});
    d.push_back(
        {SOURCE_DATA_RANGE, checkbox("p005", "Source Camera Data Range", false, "Source Camera Data Range", HIDDEN)});
    d.push_back({TARGET_CAMERA, slider("p004", "Target Camera Settings", -1, 5000, 0, 1, HIDDEN, 0)});
    d.push_back(
        {TARGET_DATA_RANGE, checkbox("p006", "Target Camera Data Range", false, "Target Camera Data Range", HIDDEN)});
    // Three choices over four names: the host shows LUMA, RED and GREEN.
    d.push_back({CHANNEL_SELECTOR, popup("p036", "Channel Selector", 3, 0, "LUMA|RED|GREEN|BLUE")});
    d.push_back({MISC_GROUP_END, group_end("ge11", HIDDEN)});
    d.push_back({RGB_CURVES_GROUP_START, group_start("gs00", "RGB Curves", HIDDEN)});
    add_curve_points(d);
    d.push_back({RGB_CURVES_GROUP_END, group_end("ge00", HIDDEN)});
    d.push_back({HSL_CURVES_GROUP_START, group_start("gs06", "HSL Curves", HIDDEN)});
    add_hsl_points(d);
    d.push_back({HSL_CURVES_GROUP_END, group_end("ge06", HIDDEN)});
    d.push_back({CAMERA_SELECTION_PANEL, custom_ui("ui01", "Step 1: Sensor Match", 800, 190)});
    d.push_back({COLOR_MANAGEMENT_GROUP_START, group_start("gs12", "Color Management Section", SHOWN)});
    // This checkbox and the next start hidden and are shown by apply_visibility when the host has
    // the new colour management.
    d.push_back({INPUT_COLOR_MANAGEMENT, checkbox("p063", "Input Color Management", true, "Enable", HIDDEN)});
    d.push_back({COLOR_MANAGEMENT, checkbox("p066", "Color Management", true, "Enable", HIDDEN)});
    d.push_back(
        {WORKING_COLOR_SPACE_OLD, popup("p058", "Working Color Space", 3, 0, "Rec.709|Rec.2100 HLG|Rec.2100 PQ")});
    // Shares its visible name with the popup above. apply_visibility hides one of the two
    // according to the host's colour management, so the user is offered a single working space;
    // this one adds ACEScct as a fourth choice.
    d.push_back({WORKING_COLOR_SPACE_NEW,
                 popup("p064", "Working Color Space", 4, 0, "Rec.709|Rec.2100 HLG|Rec.2100 PQ|ACEScct")});
    d.push_back(
        {OUTPUT_COLOR_SPACE, popup("p065", "Output Color Space", 4, 0, "Rec.709|Rec.2020|Rec.2100 HLG|Rec.2100 PQ")});
    // Popup choices count from 1, so the default of 2 selects the 203 nits entry.
    d.push_back({HDR_GRAPHICS_WHITE, popup("p061", "HDR Graphics White (Nits)", 3, 2,
                                           "100 (63% HLG, 51% PQ)|203 (75% HLG, 58% PQ)|300 (81% HLG, 62% PQ)")});
    d.push_back({COLOR_MANAGEMENT_GROUP_END, group_end("ge12", SHOWN)});
    d.push_back({ADVANCED_GROUP_START, group_start("gs13", "Advanced", SHOWN)});
    d.push_back({COLOR_SETTINGS_PANEL, custom_ui("ui08", "Color settings", 500, 90)});
    d.push_back({DATA_RANGE_PANEL, custom_ui("ui09", "Data range", 500, 90)});
    d.push_back({ADVANCED_GROUP_END, group_end("ge13", SHOWN)});
    d.push_back({PRIMARY_CONTROLS_PANEL, custom_ui("ui02", "Step 2: Camera Adjustments", 800, 230)});
    d.push_back({HSL_CURVES_PANEL, custom_ui("ui07", "Step 3: Match Refinements", 800, 260)});
    d.push_back({SECONDARY_GROUP_START, group_start("gs04", "Step 4: Secondary controls", SHOWN)});
    d.push_back({COLOR_WHEELS_PANEL, custom_ui("ui03", "Color Wheels", 800, 280)});
    d.push_back({RGB_CURVES_PANEL, custom_ui("ui05", "Curves", 800, 300)});
    d.push_back({LEVELS_PANEL, custom_ui("ui04", "Levels", 800, 160)});
    d.push_back({SECONDARY_GROUP_END, group_end("ge04", SHOWN)});
    // Both the count and the names come from LUT_SIZE_CHOICES, so a size added to that table
    // appears here without another edit.
    d.push_back({GENERATE_3D_LUT, popup("p062", "Generate 3D LUT", static_cast<std::int16_t>(LUT_SIZE_CHOICES.size()),
                                        0, lut_size_choices_text())});
    // Four placeholders keep every later index where projects expect it;
    // nothing reads or writes them.
    d.push_back({RESERVED_208, slider("r208", "Reserved", 0, 1, 0, 0, HIDDEN, 0)});
    d.push_back({RESERVED_209, slider("r209", "Reserved", 0, 1, 0, 0, HIDDEN, 0)});
    d.push_back({RESERVED_210, slider("r210", "Reserved", 0, 1, 0, 0, HIDDEN, 0)});
    d.push_back({RESERVED_211, slider("r211", "Reserved", 0, 1, 0, 0, HIDDEN, 0)});
    d.push_back({STANDARD_GROUP_START, group_start("gs07", "Standard Controls", SHOWN)});
    // This switch and the next stay hidden because the colour settings panel stands for them; its
    // reset is followed by an interface update of both in changed_param.
    d.push_back({SENSOR_MATCH, checkbox("p056", "Sensor Match + Color Space Transform", param_defaults::sensor_match,
                                        "Sensor Match + Color Space Transform", HIDDEN)});
    d.push_back({COLOR_SPACE_TRANSFORM, checkbox("p057", "Color Space Transform", param_defaults::color_space_transform,
                                                 "Color Space Transform", HIDDEN)});
    d.push_back(
        {APPLY_OUTPUT_TRANSFORM, checkbox("p037", "Apply Output Transform", param_defaults::apply_output_transform,
                                          "Apply Output Transform", SHOWN)});
    // Exposure, temperature and tint are also updated after a reset of the primary controls panel,
    // so they have to remain declared even though that panel covers them.
    d.push_back({EXPOSURE, slider("p001", "Exposure", -4, 4, param_defaults::exposure, 3, SHOWN, S)});
    d.push_back({TEMPERATURE, slider("p002", "Temperature", -4000, 4000, param_defaults::temperature, 1, SHOWN, S)});
    d.push_back({TINT, slider("p003", "Tint", -100, 100, param_defaults::tint, 1, SHOWN, S)});
    d.push_back({FALSE_COLORS, checkbox("p059", "False Colors", param_defaults::false_colors, "False Colors", SHOWN)});
    d.push_back({FALSE_COLOR_MODE,
                 popup("p060", "", 4, param_defaults::false_color_mode, "Middle Grey|Skintones|Temperature|Tint")});
    d.push_back({LIFT, slider("p017", "Lift", -0.5, 0.5, param_defaults::lift, 3, SHOWN, S)});
    d.push_back({GAMMA, slider("p018", "Gamma", -0.5, 0.5, param_defaults::gamma, 3, SHOWN, S)});
    d.push_back({GAIN, slider("p019", "Gain", -0.5, 0.5, param_defaults::gain, 3, SHOWN, S)});
    // Runs from 0 to 200 and is displayed as a percentage, so the stored number is the percentage
    // itself and not a factor from 0 to 2.
    d.push_back({SATURATION, slider("p016", "Saturation", 0, 200, param_defaults::saturation, 0, SHOWN, S,
                                    PF_ValueDisplayFlag_PERCENT)});
    d.push_back({WHEELS_GROUP_START, group_start("gs09", "Wheels", SHOWN)});
    d.push_back({SHADOWS_HUE, angle("p020", "Shadows Hue")});
    d.push_back({SHADOWS_SATURATION,
                 slider("p021", "Shadows Saturation", 0, 1, param_defaults::wheel_saturation, 3, SHOWN, S)});
    d.push_back({MIDTONES_HUE, angle("p022", "Midtones Hue")});
    d.push_back({MIDTONES_SATURATION,
                 slider("p023", "Midtones Saturation", 0, 1, param_defaults::wheel_saturation, 3, SHOWN, S)});
    d.push_back({HIGHLIGHTS_HUE, angle("p024", "Highlights Hue")});
    d.push_back({HIGHLIGHTS_SATURATION,
                 slider("p025", "Highlights Saturation", 0, 1, param_defaults::wheel_saturation, 3, SHOWN, S)});
    // The three points share one range, and each is supervised so that a typed value reaches
    // order_levels_params. The range alone would allow a black point above the white point.
    d.push_back({BLACK_POINT, slider("p026", "Black Point", 0, 1, param_defaults::black_point, 3, SHOWN, S)});
    d.push_back({MID_POINT, slider("p027", "Mid Point", 0, 1, param_defaults::mid_point, 3, SHOWN, S)});
    d.push_back({WHITE_POINT, slider("p028", "White Point", 0, 1, param_defaults::white_point, 3, SHOWN, S)});
    d.push_back({WHEELS_GROUP_END, group_end("ge09", SHOWN)});
    d.push_back({STANDARD_GROUP_END, group_end("ge07", SHOWN)});
    return d;
}

}  // namespace

// Writes the prefix and a two-digit point number, then packs the first four characters with the
// first in the lowest byte. A prefix "ab" and point 7 give "ab07", which becomes 0x37306261. Only
// prefixes of two characters leave room for both digits; with a longer one, different points could
// get the same id.
std::int32_t curve_point_id(const char* prefix, int point) noexcept {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%s%02i", prefix, point);
    std::uint32_t id = 0;
    // The step through unsigned char keeps a character above 127 from being sign-extended into the
    // bytes of its neighbours.
    for (int i = 0; i < 4; ++i) id |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return static_cast<std::int32_t>(id);
}

PF_Err parameters_setup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/) {
    // Both callbacks are tested up front, so a host lacking either one gets an error before any
    // parameter has been added.
    if (in_data == nullptr || out_data == nullptr || in_data->inter.add_param == nullptr ||
        in_data->inter.register_ui == nullptr)
        return PF_Err_INTERNAL_FAILURE;
    std::vector<Declaration> all;
    // Building the list allocates memory. A failure becomes an error code here, so no exception
    // crosses into the host from this step.
    try {
        all = declarations();
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    // The first refusal ends setup with the host's error: no further parameter is added, no panel
    // events are registered and the count is not set. The definitions live in the local list, so
    // the pointers passed here are valid only until this function returns.
    for (Declaration& d : all)
        if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, d.index, &d.def)) return err;

    PF_CustomUIInfo ui{};
    ui.events = PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT | PF_CustomEFlag_PREVIEW;
    const PF_Err err = in_data->inter.register_ui(in_data->effect_ref, &ui);
    // Set even when registering the events failed, because all parameters have been added by then;
    // the error itself is still returned.
    out_data->num_params = UI_PARAM_COUNT;
    return err;
}
