#pragma once

// Writing parameter values from a panel: each write sets the value and the
// changed flag, so the host takes the value over after the event.

#include <cstdint>

#include "platform/host_sdk/effect.h"

namespace adobeui::params {

// Each throws std::invalid_argument "Missing parameter <index>" when the
// host's array holds no parameter at `index`.
void write_float(PF_ParamDef** params, std::int32_t index, double value);
// A checkbox value is 0 or 1.
void write_checkbox(PF_ParamDef** params, std::int32_t index, std::int32_t value);
void write_popup(PF_ParamDef** params, std::int32_t index, std::int32_t value);
void write_angle(PF_ParamDef** params, std::int32_t index, double degrees);

}  // namespace adobeui::params
