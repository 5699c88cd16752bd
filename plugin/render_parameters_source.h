#pragma once

// Where the render-parameter producers and the curve readers take parameter
// values from: the After Effects parameter array, or Premiere's video segment
// suite at a clip time. Indices are the effect entry's (1 to 236); popups are
// numbered from 1 as in After Effects on both hosts.

#include <cstdint>

#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"

class ParamSource {
public:
    virtual ~ParamSource() = default;

    // A float slider's value; `fallback` when the host cannot deliver it.
    virtual double number(std::int32_t index, double fallback) const = 0;
    virtual bool checkbox(std::int32_t index, bool fallback) const = 0;
    // Choice number, first choice 1.
    virtual std::int32_t popup(std::int32_t index, std::int32_t fallback) const = 0;
    // Degrees.
    virtual double angle(std::int32_t index, double fallback) const = 0;
};

// The After Effects parameter array, indexed by the entry's indices. Every
// value is there: the fallbacks are not used. Reading an index whose entry
// is null throws std::invalid_argument.
class AeParamSource final : public ParamSource {
public:
    explicit AeParamSource(PF_ParamDef* const* params) : params_(params) {}

    double number(std::int32_t index, double fallback) const override;
    bool checkbox(std::int32_t index, bool fallback) const override;
    std::int32_t popup(std::int32_t index, std::int32_t fallback) const override;
    // The 16.16 fixed-point value divided by 65536.
    double angle(std::int32_t index, double fallback) const override;

private:
    const PF_ParamDef& at(std::int32_t index) const;
    PF_ParamDef* const* params_;
};

// Premiere's video segment suite: each value is read at `time` for the filter
// node, at the entry's index minus one, into a value record cleared before
// the read. A read whose status is not success gives the fallback, never a
// value left over from an earlier read.
class PremiereParamSource final : public ParamSource {
public:
    PremiereParamSource(const PrSDKVideoSegmentSuite* suite, std::int32_t node_id, PrTime time)
        : suite_(suite), node_id_(node_id), time_(time) {}

    double number(std::int32_t index, double fallback) const override;
    // The value's low byte, 0 off.
    bool checkbox(std::int32_t index, bool fallback) const override;
    // Premiere counts choices from 0: the value plus one.
    std::int32_t popup(std::int32_t index, std::int32_t fallback) const override;
    // 32-bit float degrees.
    double angle(std::int32_t index, double fallback) const override;

private:
    bool read(std::int32_t index, PrParam& value) const;
    const PrSDKVideoSegmentSuite* suite_;
    std::int32_t node_id_;
    PrTime time_;
};
