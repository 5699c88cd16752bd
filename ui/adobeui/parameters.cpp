/*
 * Writes new values into the host's parameter records and marks them as changed. Each writer finds
 * its record through at, which throws on a null array or entry before anything is written, and
 * fills the union member of one parameter kind, so the caller must pick the writer that matches
 * the parameter.
 */
#include "ui/adobeui/parameters.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace adobeui::params {

namespace {

PF_ParamDef& at(PF_ParamDef** params, std::int32_t index) {
    // Only null is tested; the index itself must lie within the host's array.
    if (params == nullptr || params[index] == nullptr)
        throw std::invalid_argument("Missing parameter " + std::to_string(index));
    return *params[index];
}

}  // namespace

void write_float(PF_ParamDef** params, std::int32_t index, double value) {
    PF_ParamDef& p = at(params, index);
    p.u.fs_d.value = value;
    // Or-ed in, so flags already set on the parameter survive.
    p.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void write_checkbox(PF_ParamDef** params, std::int32_t index, std::int32_t value) {
    PF_ParamDef& p = at(params, index);
    p.u.bd.value = value;
    p.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void write_popup(PF_ParamDef** params, std::int32_t index, std::int32_t value) {
    PF_ParamDef& p = at(params, index);
    p.u.pd.value = value;
    p.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void write_angle(PF_ParamDef** params, std::int32_t index, double degrees) {
    PF_ParamDef& p = at(params, index);
    // Angles are 16.16 fixed point: 45.5 degrees become 2981888. Rounding to nearest avoids the
    // bias of truncation; the 32-bit result holds magnitudes below 32768 degrees.
    p.u.ad.value = static_cast<PF_Fixed>(std::lround(degrees * 65536.0));
    p.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void write_angle_fixed(PF_ParamDef** params, std::int32_t index, PF_Fixed value) {
    PF_ParamDef& p = at(params, index);
    p.u.ad.value = value;
    p.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

}  // namespace adobeui::params
