/*
 * Applies the rules that tie parameters to each other after a user change and when the host asks
 * for the interface state. A change first stamps the version parameters, then goes by its index to
 * a panel reset, the LUT export or the ordering of the levels points, and finally may request a
 * new histogram. The interface update refreshes the install state of both cameras before it sets
 * the visibility of the colour parameters. Suite failures travel as thrown PF_Err codes and become
 * return values at the public functions; other exceptions pass through to the caller.
 */
#include "plugin/param_rules.h"

#include "platform/host_sdk/aegp.h"
#include "plugin/entry_suites.h"
#include "plugin/parameters.h"
#include "plugin/velmora.h"
#include "ui/adobeui/parameters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The name the effect registers under with After Effects' plug-in layer.
constexpr const char* AEGP_PLUGIN_NAME = "Reelmark Sable";

using ParamUtils = ScopedSuite<PF_ParamUtilsSuite>;

// Turns a null array or a null entry into an exception before it can be dereferenced. The index
// has no upper check, so callers must stay within the host's array.
PF_ParamDef& param(PF_ParamDef* params[], std::int32_t index) {
    if (!params || !params[index]) throw std::invalid_argument("Missing parameter " + std::to_string(index));
    return *params[index];
}

bool is_premiere(const PF_InData* in_data) { return in_data->appl_id == PF_APP_ID_PREMIERE; }

// The host's answer to an interface update changes nothing here: the value
// is taken through the changed flag either way.
void update_ui(const ParamUtils& utils, PF_InData* in_data, PF_ParamDef* params[], std::int32_t index) {
    utils->UpdateParamUI(in_data->effect_ref, index, &param(params, index));
}

// A new instance holds -1 in both version parameters; -0.5 truncates to 0
// and counts as stamped.
void stamp_versions(PF_ParamDef* params[]) {
    namespace p = adobeui::params;
    // The two versions are tested separately, so an instance with only one stamp gets just the
    // other. A fresh -1 is below zero and is replaced; a stamped 1.0 is left alone, which makes
    // repeated calls harmless to the stored values.
    if (std::trunc(param(params, COMPATIBILITY_VERSION).u.fs_d.value) < 0)
        p::write_float(params, COMPATIBILITY_VERSION, COMPATIBILITY_VERSION_STAMP);
    if (std::trunc(param(params, PLUGIN_VERSION).u.fs_d.value) < 0)
        p::write_float(params, PLUGIN_VERSION, PLUGIN_VERSION_STAMP);
}

// Reads all three points, lets order_levels settle them around the changed one, and writes all
// three back, since the ordering returns a complete set and not just the edited value.
void order_levels_params(const ParamUtils& utils, PF_InData* in_data, PF_ParamDef* params[], std::int32_t changed) {
    const levels_model::Points ordered =
        order_levels({static_cast<float>(param(params, BLACK_POINT).u.fs_d.value),
                      static_cast<float>(param(params, MID_POINT).u.fs_d.value),
                      static_cast<float>(param(params, WHITE_POINT).u.fs_d.value)},
                     changed);
    namespace p = adobeui::params;
    p::write_float(params, BLACK_POINT, ordered.black);
    p::write_float(params, MID_POINT, ordered.mid);
    p::write_float(params, WHITE_POINT, ordered.white);
    // Runs after the last write, so the host is handed three values that already agree with each
    // other.
    for (std::int32_t index : {BLACK_POINT, MID_POINT, WHITE_POINT}) update_ui(utils, in_data, params, index);
}

// The AEGP half of update_parameter_state: the hidden flag of the
// parameter's stream. Suites are released in reverse order of acquisition
// on every road; errors of the calls themselves are ignored.
void set_stream_hidden(UIParamPosition position, bool hidden, PF_InData* in_data, PF_OutData* out_data) {
    // All five suites are acquired before the first call. If one is missing, the exception leaves
    // while no undo group is open and no effect or stream reference is held.
    ScopedSuite<AEGP_UtilitySuite> utility(in_data, out_data, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion);
    ScopedSuite<AEGP_PFInterfaceSuite> pf_interface(in_data, out_data, kAEGPPFInterfaceSuite,
                                                    kAEGPPFInterfaceSuiteVersion);
    ScopedSuite<AEGP_StreamSuite> streams(in_data, out_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion);
    ScopedSuite<AEGP_DynamicStreamSuite> dynamic(in_data, out_data, kAEGPDynamicStreamSuite,
                                                 kAEGPDynamicStreamSuiteVersion);
    ScopedSuite<AEGP_EffectSuite> effects(in_data, out_data, kAEGPEffectSuite, kAEGPEffectSuiteVersion);

    AEGP_PluginID plugin_id = 0;
    utility->RegisterWithAEGP(nullptr, AEGP_PLUGIN_NAME, &plugin_id);
    const bool undo_open = utility->StartUndoGroup("") == PF_Err_NONE;
    AEGP_EffectRefH effect = nullptr;
    // A failed call resets the reference to null, so the later steps can test the pointer alone.
    // The stream lookup below follows the same pattern.
    if (pf_interface->GetNewEffectForEffect(plugin_id, in_data->effect_ref, &effect) != PF_Err_NONE) effect = nullptr;
    AEGP_StreamRefH stream = nullptr;
    if (effect && streams->GetNewEffectStreamByIndex(plugin_id, effect, position, &stream) != PF_Err_NONE)
        stream = nullptr;
    if (stream) {
        // The last argument carries the state: true sets the hidden flag and false clears it, so a
        // disabled parameter's stream is made visible here too.
        dynamic->SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, hidden);
        // References are given back in reverse order, the stream before the effect it was taken
        // from, and the undo group is closed last and only if it was opened.
        streams->DisposeStream(stream);
    }
    if (effect) effects->DisposeEffect(effect);
    if (undo_open) utility->EndUndoGroup();
}

void apply_visibility(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], bool new_color_management) {
    struct Rule {
        UIParamPosition position;
        ParamState state;
    };
    // Applies the rules from left to right and throws the first error code, which update_params_ui
    // catches and returns. Rules applied before the failure stay in force.
    auto apply = [&](std::initializer_list<Rule> rules) {
        for (const Rule& r : rules)
            if (const PF_Err err = update_parameter_state(r.position, r.state, in_data, out_data, params))
                throw err;
    };
    if (!new_color_management) {
        apply({{WORKING_COLOR_SPACE_OLD, PARAM_SHOWN},
               {WORKING_COLOR_SPACE_NEW, PARAM_HIDDEN},
               {OUTPUT_COLOR_SPACE, PARAM_HIDDEN},
               {INPUT_COLOR_MANAGEMENT, PARAM_HIDDEN},
               {COLOR_MANAGEMENT, PARAM_HIDDEN}});
        return;
    }
    apply({{WORKING_COLOR_SPACE_OLD, PARAM_HIDDEN},
           {WORKING_COLOR_SPACE_NEW, PARAM_SHOWN},
           {OUTPUT_COLOR_SPACE, PARAM_SHOWN},
           {INPUT_COLOR_MANAGEMENT, PARAM_SHOWN},
           {COLOR_MANAGEMENT, PARAM_SHOWN}});
    // The checkbox decides which side is editable. With value 1 the settings panel is disabled and
    // the working space and input checkbox are shown; with 0 the panel is shown and those two are
    // disabled but stay visible.
    if (param(params, COLOR_MANAGEMENT).u.bd.value != 0)
        apply({{COLOR_SETTINGS_PANEL, PARAM_DISABLED}, {WORKING_COLOR_SPACE_NEW, PARAM_SHOWN},
               {INPUT_COLOR_MANAGEMENT, PARAM_SHOWN}});
    else
        apply({{COLOR_SETTINGS_PANEL, PARAM_SHOWN}, {WORKING_COLOR_SPACE_NEW, PARAM_DISABLED},
               {INPUT_COLOR_MANAGEMENT, PARAM_DISABLED}});
}

// Each panel case resets the panel's values first and updates the host's controls afterwards, so
// the host is given the values the reset left. The cases list the parameters to update by hand; a
// reset that comes to write another visible parameter needs it added there.
void changed_param(Velmora& velmora, const ParamUtils& utils, PF_InData* in_data, PF_OutData* out_data,
                   PF_ParamDef* params[], std::int32_t index, LutExport export_lut) {
    stamp_versions(params);

    switch (index) {
    case COLOR_SETTINGS_PANEL:
        velmora.color_settings.reset(params);
        update_ui(utils, in_data, params, COLOR_SPACE_TRANSFORM);
        update_ui(utils, in_data, params, SENSOR_MATCH);
        break;
    case DATA_RANGE_PANEL:
        velmora.data_range.reset(params);
        update_ui(utils, in_data, params, SOURCE_DATA_RANGE);
        update_ui(utils, in_data, params, TARGET_DATA_RANGE);
        break;
    case PRIMARY_CONTROLS_PANEL:
        // Like the HSL panel: without the panel, a change like any other.
        if (velmora.primary_controls) {
            velmora.primary_controls->reset(params);
            for (std::int32_t slider : {EXPOSURE, TEMPERATURE, TINT}) update_ui(utils, in_data, params, slider);
        } else {
            out_data->out_flags |= PF_OutFlag_REFRESH_UI;
        }
        break;
    case HSL_CURVES_PANEL:
        if (velmora.hsl_curves) {
            velmora.hsl_curves->reset(params, in_data);
            update_ui(utils, in_data, params, HSL_CURVES_PANEL);
        } else {
            out_data->out_flags |= PF_OutFlag_REFRESH_UI;
        }
        break;
    case COLOR_WHEELS_PANEL:
        velmora.color_wheels.reset(params);
        update_ui(utils, in_data, params, COLOR_WHEELS_PANEL);
        break;
    case RGB_CURVES_PANEL:
        velmora.rgb_curves.reset(params);
        update_ui(utils, in_data, params, RGB_CURVES_PANEL);
        break;
    case LEVELS_PANEL:
        velmora.levels.reset(params);
        update_ui(utils, in_data, params, LEVELS_PANEL);
        break;
    case GENERATE_3D_LUT: {
        // The choice has to be read before the popup is written back to 1, or the requested size
        // would be lost.
        const std::uint32_t n = lut_size_of_choice(param(params, GENERATE_3D_LUT).u.pd.value);
        // The popup always returns to "Select Size", so the same size can be chosen again.
        adobeui::params::write_popup(params, GENERATE_3D_LUT, 1);
        update_ui(utils, in_data, params, GENERATE_3D_LUT);
        // "Select Size" and choices out of range stop here, so they start no export and also skip
        // the histogram request at the end.
        if (n == 0) return;
        if (export_lut) export_lut(params, n);
        break;
    }
    case BLACK_POINT:
    case MID_POINT:
    case WHITE_POINT: order_levels_params(utils, in_data, params, index); break;
    default: out_data->out_flags |= PF_OutFlag_REFRESH_UI; break;
    }

    // The next Premiere GPU render computes a fresh histogram for the levels panel.
    if (velmora.levels.is_drawing()) velmora.set_histogram_refresh(true);
}

}  // namespace

levels_model::Points order_levels(levels_model::Points p, std::int32_t changed) noexcept {
    using levels_model::Knob;
    // Any index other than the black or mid point is treated as white, so callers must pass one of
    // the three. With 0.2, 0.6, 1.0 and the mid point changed, the knob is mid, v is 0.6, and move
    // receives the unchanged points with that knob and value.
    const Knob knob = changed == BLACK_POINT ? Knob::black : changed == MID_POINT ? Knob::mid : Knob::white;
    const float v = knob == Knob::black ? p.black : knob == Knob::mid ? p.mid : p.white;
    return levels_model::move(p, knob, v);
}

std::uint32_t lut_size_of_choice(std::int32_t choice) noexcept {
    // The size is cast to signed for the comparison, so a negative choice is not turned into a
    // huge index. Choices count from 1 and the table from 0: choice 7 reads entry 6.
    if (choice < 1 || choice > static_cast<std::int32_t>(LUT_SIZE_CHOICES.size())) return 0;
    return static_cast<std::uint32_t>(LUT_SIZE_CHOICES[static_cast<std::size_t>(choice - 1)].size);
}

PF_Err update_parameter_state(UIParamPosition position, ParamState state, PF_InData* in_data,
                              PF_OutData* out_data, PF_ParamDef* params[]) {
    try {
        ParamUtils utils(in_data, out_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion);
        // A missing parameter throws std::invalid_argument, which the handler below does not
        // catch; only suite error codes become a return value.
        PF_ParamDef& def = param(params, position);
        // Only the two visibility bits belong to the state: a custom
        // interface keeps its control flags.
        constexpr std::int32_t visibility = PF_PUI_DISABLED | PF_PUI_INVISIBLE;
        switch (state) {
        case PARAM_SHOWN: def.ui_flags &= ~visibility; break;
        // Both visibility bits are cleared before one is set, so a parameter going from hidden to
        // disabled does not end up carrying both.
        case PARAM_DISABLED: def.ui_flags = (def.ui_flags & ~visibility) | PF_PUI_DISABLED; break;
        case PARAM_HIDDEN: def.ui_flags = (def.ui_flags & ~visibility) | PF_PUI_INVISIBLE; break;
        }
        def.change_flags = PF_ChangeFlag_CHANGED_VALUE;
        utils->UpdateParamUI(in_data->effect_ref, position, &def);
        // The flags and the host's control are already updated here. If an AEGP suite is then
        // missing, the caller gets an error although that first half has taken effect.
        if (!is_premiere(in_data)) set_stream_hidden(position, state == PARAM_HIDDEN, in_data, out_data);
    } catch (PF_Err code) {
        return code;
    }
    return PF_Err_NONE;
}

PF_Err user_changed_param(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                          const PF_UserChangedParamExtra* extra, LutExport export_lut) {
    if (!extra) throw std::invalid_argument("Parameter change without its record");
    Velmora& velmora = Velmora::instance();
    try {
        ParamUtils utils(in_data, out_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion);
        changed_param(velmora, utils, in_data, out_data, params, extra->param_index, export_lut);
    } catch (PF_Err code) {
        return code;
    }
    return PF_Err_NONE;
}

PF_Err update_params_ui(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    try {
        // Without this suite the command ends here, before any install state is stored or any
        // visibility changes.
        ParamUtils utils(in_data, out_data, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion);
        Velmora& velmora = Velmora::instance();
        // A profile the utility application installed meanwhile is noticed
        // here; an unlisted camera is tested as the profile the render takes.
        for (std::int32_t camera : {SOURCE_CAMERA, TARGET_CAMERA}) {
            // The same resolved id is used for the file test and for storing the result, so the
            // state is filed under the profile that was really looked for.
            const unsigned id = velmora.listed_id(camera_profile_id(param(params, camera).u.fs_d.value));
            velmora.set_is_profile_installed(id, velmora.profile_in_filesystem(static_cast<int>(id)));
        }
        apply_visibility(in_data, out_data, params, velmora.has_new_colormanagement());
        out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    } catch (PF_Err code) {
        return code;
    }
    return PF_Err_NONE;
}
