#pragma once

// Camera selection panel ("Step 1: Sensor Match"), drawn in custom-interface parameter 187.
// Its widgets come with the interface work; until then it lays out and
// draws nothing and ignores events.

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/panel.h"

class VelmoraCameraSelector : public adobeui::panel {
public:
    VelmoraCameraSelector();
    VelmoraCameraSelector(const VelmoraCameraSelector&) = delete;
    VelmoraCameraSelector& operator=(const VelmoraCameraSelector&) = delete;

    void setup_ui(PF_EventExtra* event);

    // Event handlers with the host's five records; each returns an error code.
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;
};
