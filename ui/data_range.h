#pragma once

// Data-range panel: limited or full range of the source and target cameras, drawn in custom-interface parameter 198.
// Its widgets come with the interface work; until then it lays out and
// draws nothing and ignores events, while reset already writes each chosen
// camera's data range into the range parameters.

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/host_sdk/effect.h"

class DataRange {
public:
    DataRange();
    DataRange(const DataRange&) = delete;
    DataRange& operator=(const DataRange&) = delete;

    void setup_ui(PF_EventExtra* event);
    // The data range of the camera profile with an id (the camera list's
    // look-up, which returns the first profile for an unlisted id and throws
    // std::out_of_range for an empty list). Installed by the owner.
    using RangeLookup = std::function<std::int32_t(int id)>;
    void set_range_lookup(RangeLookup lookup) { range_of_ = std::move(lookup); }

    // A check box holds 0 or 1 in both hosts: limited (0) stays 0; full (1)
    // and a profile whose camera list names no range (2), which every reader
    // of the box already took as full, are 1.
    static std::int32_t range_checkbox(std::int32_t profile_range) noexcept;

    // Source and target range parameters := the check-box value of the data
    // range of the chosen profiles (0 for no camera, ids 0 and 1), each
    // marked changed. Throws
    // std::logic_error when no look-up is installed, std::invalid_argument
    // when a parameter is missing, and passes the look-up's failure on.
    void reset(PF_ParamDef** params);

    // Event handlers with the host's five records; each returns an error code.
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event);
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event);
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event);

private:
    RangeLookup range_of_;
};
