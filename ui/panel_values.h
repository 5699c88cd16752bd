#pragma once

// Reading parameter values in a panel: the host's array by the entry's
// index, a missing entry refused as the writes refuse it.

#include <cstdint>

#include "platform/host_sdk/effect.h"

namespace panel_values {

// Each throws std::invalid_argument "Missing parameter <index>" when the
// host's array holds no parameter at `index`.
const PF_ParamDef& at(PF_ParamDef** params, std::int32_t index);
double number(PF_ParamDef** params, std::int32_t index);
std::int32_t checkbox(PF_ParamDef** params, std::int32_t index);
std::int32_t popup(PF_ParamDef** params, std::int32_t index);
float slider_min(PF_ParamDef** params, std::int32_t index);
float slider_max(PF_ParamDef** params, std::int32_t index);

}  // namespace panel_values
