/*
 * Reads single parameter values from either host and brings them to one convention, so the rules
 * that use them need not know the host. The After Effects source throws on a missing entry, while
 * the Premiere source passes each read through read and answers a failure with the fallback.
 */
#include "plugin/render_parameters_source.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

const PF_ParamDef& AeParamSource::at(std::int32_t index) const {
    // Only null is caught; the index itself must lie within the array.
    if (params_ == nullptr || params_[index] == nullptr)
        throw std::invalid_argument("Parameter " + std::to_string(index) + " is missing");
    return *params_[index];
}

double AeParamSource::number(std::int32_t index, double) const { return at(index).u.fs_d.value; }

bool AeParamSource::checkbox(std::int32_t index, bool) const { return at(index).u.bd.value != 0; }

std::int32_t AeParamSource::popup(std::int32_t index, std::int32_t) const { return at(index).u.pd.value; }

// 90 degrees is stored as 5898240.
double AeParamSource::angle(std::int32_t index, double) const { return at(index).u.ad.value / 65536.0; }

bool PremiereParamSource::read(std::int32_t index, PrParam& value) const {
    std::memset(&value, 0, sizeof value);
    if (suite_ == nullptr || suite_->GetParam == nullptr) return false;
    // The suite does not count entry 0, so parameter 1 is read at index 0.
    return suite_->GetParam(node_id_, index - 1, time_, &value) == kPrSuiteError_None;
}

double PremiereParamSource::number(std::int32_t index, double fallback) const {
    PrParam v;
    return read(index, v) ? v.mFloat64 : fallback;
}

bool PremiereParamSource::checkbox(std::int32_t index, bool fallback) const {
    PrParam v;
    return read(index, v) ? v.mInt8 != 0 : fallback;
}

std::int32_t PremiereParamSource::popup(std::int32_t index, std::int32_t fallback) const {
    PrParam v;
    // The fallback already counts from 1 and is returned without the shift below.
    if (!read(index, v)) return fallback;
    // The last value has no successor; it is no choice either way.
    return v.mInt32 == INT32_MAX ? v.mInt32 : v.mInt32 + 1;
}

double PremiereParamSource::angle(std::int32_t index, double fallback) const {
    PrParam v;
    return read(index, v) ? static_cast<double>(v.mFloat32) : fallback;
}
