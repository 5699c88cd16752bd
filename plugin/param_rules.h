#pragma once

// What keeps the parameters consistent between themselves and with the host:
// the user-changed-parameter command (version stamps, panel resets, the
// "Generate 3D LUT" popup, the order of the levels points) and the
// update-parameters-interface command (install states of the chosen cameras
// and the visibility of the colour-management parameters). Both arrive on
// the host's interface thread.

#include <cstdint>

#include "platform/host_sdk/effect.h"
#include "ui/levels_model.h"
#include "ui/parameter_positions.h"

// How a parameter is offered in the effect controls.
enum ParamState : std::int32_t {
    PARAM_SHOWN = 0,
    PARAM_DISABLED = 1,  // shown, not editable
    PARAM_HIDDEN = 2,
};

// Values stamped into a new instance's version parameters.
inline constexpr double COMPATIBILITY_VERSION_STAMP = 1.0;
inline constexpr double PLUGIN_VERSION_STAMP = 656897.0;  // the effect's version word 0xA0601
static_assert(static_cast<std::uint32_t>(PLUGIN_VERSION_STAMP) == PF_EFFECT_VERSION);

// The levels points after the user changed `changed` (232 black, 233 mid,
// 234 white) to the value it now holds: the panel's rule for a knob clicked
// there (levels_model::move), so a typed value and a click end alike.
levels_model::Points order_levels(levels_model::Points points, std::int32_t changed) noexcept;

// Lattice size of a "Generate 3D LUT" popup choice (1 "Select Size" .. 7
// "65 cubed"); 0 for "Select Size" and any choice outside 1 to 7.
std::uint32_t lut_size_of_choice(std::int32_t choice) noexcept;

// The 3D LUT export the popup starts: the current parameters and the lattice
// size. It handles and logs its own failures.
using LutExport = void (*)(PF_ParamDef** params, std::uint32_t n);

// Shows, disables or hides parameter `position` in both hosts: sets or
// clears the disabled and hidden interface flags for the state (any other
// flag, the custom-interface ones included, is kept; a state outside 0 to 2
// changes no flag), marks the definition changed and hands it to the host's
// interface update. In After Effects it also sets the hidden flag of the
// parameter's stream for PARAM_HIDDEN and clears it otherwise.
// Returns 0, or PF_Err_MISSING_SUITE (13) when a suite cannot be acquired;
// the out record then carries "Not able to acquire AEFX Suite." and the
// display-error flag, and every suite acquired before is released.
PF_Err update_parameter_state(UIParamPosition position, ParamState state, PF_InData* in_data,
                              PF_OutData* out_data, PF_ParamDef* params[]);

// Command 13 for the parameter at extra->param_index. Returns 0, or 13 when
// the parameter-utility suite cannot be acquired. Throws what a panel's
// reset throws (the entry's guard answers 512) and std::invalid_argument
// when the parameters it reads are missing.
PF_Err user_changed_param(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                          const PF_UserChangedParamExtra* extra, LutExport export_lut);

// Command 14. Returns 0, or 13 when a suite cannot be acquired (the rules
// after the failing one are not applied then). Throws when the singleton
// cannot be built or a parameter it reads is missing.
PF_Err update_params_ui(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
