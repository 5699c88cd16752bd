#pragma once

// Data-range panel, drawn in custom-interface parameter 198: for the source
// and the target camera a switch between limited and full range (check
// boxes 8 and 10, checked = full), a link to the workflow help and an "i"
// mark.

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/panel_hooks.h"

class DataRange : public adobeui::panel {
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
    void set_open_help(panel_hooks::OpenHelp open) { open_help_ = std::move(open); }

    // A check box holds 0 or 1 in both hosts: limited (0) stays 0; full (1)
    // and a profile whose camera list names no range (2), which every reader
    // of the box already took as full, are 1.
    static std::int32_t range_checkbox(std::int32_t profile_range) noexcept;

    // Source and target range parameters := the check-box value of the data
    // range of the chosen profiles (0 for no camera, ids 0 and 1), each
    // marked changed. Throws std::logic_error when no look-up is installed,
    // std::invalid_argument when a parameter is missing, and passes the
    // look-up's failure on.
    void reset(PF_ParamDef** params);

    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;

    const adobeui::toggle_switch& range_switch(int i) const { return i == 0 ? source_ : target_; }

private:
    adobeui::toggle_switch source_, target_;
    adobeui::label source_caption_, target_caption_, source_limited_, target_limited_, source_full_, target_full_;
    adobeui::push_button help_, info_;
    float help_width_ = 0;  // the help text's measured width in the last draw (0: unmeasured)
    RangeLookup range_of_;
    panel_hooks::OpenHelp open_help_;
};
