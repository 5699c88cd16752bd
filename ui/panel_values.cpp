/*
 * Reads single fields of host parameters, each reader going through at() so that a null entry
 * throws before its use.
 */
#include "ui/panel_values.h"

#include <stdexcept>
#include <string>

namespace panel_values {

const PF_ParamDef& at(PF_ParamDef** params, std::int32_t index) {
    // Only null is caught; the index must lie within the host's array.
    if (params == nullptr || params[index] == nullptr)
        throw std::invalid_argument("Missing parameter " + std::to_string(index));
    return *params[index];
}

// The caller matches reader to parameter type, as nothing here checks which member of u applies.
double number(PF_ParamDef** params, std::int32_t index) { return at(params, index).u.fs_d.value; }
std::int32_t checkbox(PF_ParamDef** params, std::int32_t index) { return at(params, index).u.bd.value; }
std::int32_t popup(PF_ParamDef** params, std::int32_t index) { return at(params, index).u.pd.value; }
float slider_min(PF_ParamDef** params, std::int32_t index) {
    return static_cast<float>(at(params, index).u.fs_d.slider_min);
}
float slider_max(PF_ParamDef** params, std::int32_t index) {
    return static_cast<float>(at(params, index).u.fs_d.slider_max);
}

}  // namespace panel_values
