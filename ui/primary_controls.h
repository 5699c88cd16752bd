#pragma once

// Primary controls ("Step 2: Camera Adjustments"), drawn in custom-interface parameter 200.
// Its widgets come with the interface work; until then it lays out and
// draws nothing and ignores events, while reset already writes the
// declared defaults into the panel's parameters.

#include "pipeline/bitmap.h"
#include "platform/host_sdk/effect.h"
#include "ui/adobeui/panel.h"

class PrimaryControls : public adobeui::panel {
public:
    // Keeps copies of the eyedropper icon and the picker cursor.
    PrimaryControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor);
    PrimaryControls(const PrimaryControls&) = delete;
    PrimaryControls& operator=(const PrimaryControls&) = delete;

    void setup_ui(PF_EventExtra* event);
    // Throws std::invalid_argument when a parameter it writes is missing.
    void reset(PF_ParamDef** params);

    // Event handlers with the host's five records; each returns an error code.
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;
    PF_Err drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;

private:
    VelmoraCore::Bitmap icon_;
    VelmoraCore::Bitmap cursor_;
};
