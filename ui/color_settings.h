#pragma once

// Colour-settings panel: the two colour-settings modes, drawn in custom-interface parameter 197.
// Its widgets come with the interface work; until then it lays out and
// draws nothing and ignores events, while reset already writes the
// declared defaults into the panel's parameters.

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/panel.h"

class ColorSettings : public adobeui::panel {
public:
    ColorSettings();
    ColorSettings(const ColorSettings&) = delete;
    ColorSettings& operator=(const ColorSettings&) = delete;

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
};
