#pragma once

// Parameter values for render tests: an After Effects parameter array of
// entries 0 to 236 holding the declared defaults, a video segment suite that
// serves the same values as Premiere would, and a stand-in for what the
// producers ask of the singleton.

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/render_parameters_build.h"

namespace render_test {

inline PF_ParamType kind_of(std::int32_t i) {
    switch (i) {
        case SOURCE_DATA_RANGE: case TARGET_DATA_RANGE: case INPUT_COLOR_MANAGEMENT: case COLOR_MANAGEMENT:
        case SENSOR_MATCH: case COLOR_SPACE_TRANSFORM: case APPLY_OUTPUT_TRANSFORM: case FALSE_COLORS:
            return PF_Param_CHECKBOX;
        case CHANNEL_SELECTOR: case WORKING_COLOR_SPACE_OLD: case WORKING_COLOR_SPACE_NEW: case OUTPUT_COLOR_SPACE:
        case HDR_GRAPHICS_WHITE: case GENERATE_3D_LUT: case FALSE_COLOR_MODE:
            return PF_Param_POPUP;
        case SHADOWS_HUE: case MIDTONES_HUE: case HIGHLIGHTS_HUE:
            return PF_Param_ANGLE;
        default:
            return PF_Param_FLOAT_SLIDER;
    }
}

// Entries 0 to 236 with the declared defaults; `array()` is what a host hands over.
class Params {
public:
    Params() : defs_(UI_PARAM_COUNT), pointers_(UI_PARAM_COUNT) {
        for (std::int32_t i = 0; i < UI_PARAM_COUNT; ++i) {
            std::memset(&defs_[i], 0, sizeof defs_[i]);
            defs_[i].param_type = i == 0 ? PF_Param_LAYER : kind_of(i);
            pointers_[i] = &defs_[i];
        }
        for (int c = 0; c < RGB_CURVE_COUNT; ++c)
            for (int p = 0; p < RGB_CURVE_POINTS; ++p) rgb(c, p, param_defaults::rgb_point(p), param_defaults::rgb_point(p));
        for (int t = 0; t < HSL_CURVE_COUNT; ++t)
            for (int p = 0; p < HSL_CURVE_POINTS; ++p) hsl(t, p, -3, -3);
        set(SATURATION, 100).set(MID_POINT, 0.5).set(WHITE_POINT, 1);
        set(SENSOR_MATCH, 1).set(COLOR_MANAGEMENT, 1).set(INPUT_COLOR_MANAGEMENT, 1).set(HDR_GRAPHICS_WHITE, 2);
    }
    Params(const Params& o) : defs_(o.defs_), pointers_(UI_PARAM_COUNT) {
        for (std::int32_t i = 0; i < UI_PARAM_COUNT; ++i) pointers_[i] = &defs_[i];
    }

    // Sets a value by the parameter's kind: slider value, checkbox 0/1, popup
    // choice (first 1), angle in degrees.
    Params& set(std::int32_t index, double v) {
        PF_ParamDef& d = defs_.at(index);
        switch (d.param_type) {
            case PF_Param_CHECKBOX: d.u.bd.value = v != 0; break;
            case PF_Param_POPUP: d.u.pd.value = static_cast<std::int32_t>(v); break;
            case PF_Param_ANGLE: d.u.ad.value = static_cast<PF_Fixed>(v * 65536.0); break;
            default: d.u.fs_d.value = v; break;
        }
        return *this;
    }
    Params& rgb(int curve, int point, double x, double y) {
        return set(rgb_curve_x(curve, point), x).set(rgb_curve_y(curve, point), y);
    }
    Params& hsl(int curve, int point, double x, double y) {
        return set(hsl_curve_x(curve, point), x).set(hsl_curve_y(curve, point), y);
    }
    const PF_ParamDef& at(std::int32_t index) const { return defs_.at(index); }
    PF_ParamDef** array() { return pointers_.data(); }

private:
    std::vector<PF_ParamDef> defs_;
    std::vector<PF_ParamDef*> pointers_;
};

// Serves Params through the video segment suite as Premiere does (index
// minus one, popups from 0, angles as float degrees). Records each read;
// reads of the indices in `failing` answer an error after writing rubbish
// into the record. One suite is served at a time.
class SegmentSuite {
public:
    explicit SegmentSuite(const Params& params) : params_(params) {
        current() = this;
        suite_.GetParam = &get_param;
        suite_.GetNodeProperty = nullptr;
    }
    ~SegmentSuite() { current() = nullptr; }
    SegmentSuite(const SegmentSuite&) = delete;
    SegmentSuite& operator=(const SegmentSuite&) = delete;

    const PrSDKVideoSegmentSuite* suite() const { return &suite_; }
    std::set<std::int32_t> failing;  // entry indices (After Effects numbering)
    struct Read {
        std::int32_t node;
        std::int32_t index;  // as the suite sees it
        PrTime time;
    };
    std::vector<Read> reads;

private:
    static SegmentSuite*& current() {
        static SegmentSuite* s = nullptr;
        return s;
    }
    static PrSuiteError get_param(std::int32_t node, std::int32_t index, PrTime time, PrParam* value) {
        SegmentSuite& self = *current();
        self.reads.push_back({node, index, time});
        const std::int32_t entry = index + 1;
        if (self.failing.count(entry) || entry < 1 || entry >= UI_PARAM_COUNT) {
            value->type = kPrParamType_Float64;
            value->mFloat64 = 12345.0;
            return kPrSuiteError_IndexOutOfRange;
        }
        const PF_ParamDef& d = self.params_.at(entry);
        switch (d.param_type) {
            case PF_Param_CHECKBOX: value->type = kPrParamType_Int8; value->mInt8 = static_cast<std::int8_t>(d.u.bd.value); break;
            case PF_Param_POPUP: value->type = kPrParamType_Int32; value->mInt32 = d.u.pd.value - 1; break;
            case PF_Param_ANGLE: value->type = kPrParamType_Float32; value->mFloat32 = static_cast<float>(d.u.ad.value / 65536.0); break;
            default: value->type = kPrParamType_Float64; value->mFloat64 = d.u.fs_d.value; break;
        }
        return kPrSuiteError_None;
    }
    const Params& params_;
    PrSDKVideoSegmentSuite suite_{};
};

// What the producers ask of the singleton, held in plain fields.
class FakeState final : public RenderState {
public:
    FakeState() {
        for (std::uint32_t id : {0u, 1u, 10u, 11u, 12u}) {
            VelmoraCore::Profile p;
            p.id = id;
            profiles.push_back(p);
        }
        installed = {10, 11, 12};
        packs[10] = Codec{0, 0};
        packs[11] = Codec{13, 22};
        packs[12] = Codec{12, 17};
    }
    bool has_new_colormanagement() const override { return new_cm; }
    VelmoraCore::Profile profile(int id) const override {
        if (profiles.empty()) throw std::out_of_range("no profiles");
        for (const auto& p : profiles)
            if (p.id == static_cast<std::uint32_t>(id)) return p;
        return profiles.front();
    }
    bool is_profile_installed(unsigned id) const override { return id <= 1 || installed.count(id) > 0; }
    std::optional<Codec> camera_pack(const VelmoraCore::Profile& p) override {
        pack_requests.push_back(p.id);
        if (p.id <= 1) return std::nullopt;
        if (broken.count(p.id)) throw std::runtime_error("Failed to load camera pack.");
        return packs.at(p.id);
    }
    bool needs_histogram_refresh() const override { return refresh; }

    bool new_cm = false;
    bool refresh = true;
    std::vector<VelmoraCore::Profile> profiles;
    std::set<unsigned> installed;
    std::set<unsigned> broken;
    std::map<unsigned, Codec> packs;
    std::vector<std::uint32_t> pack_requests;
};

}  // namespace render_test
