#pragma once

// Levels over the instance's histogram, drawn in custom-interface parameter 205.
// Its widgets come with the interface work; until then it lays out and
// draws nothing and ignores events, while reset already writes the
// declared defaults into the panel's parameters.

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/panel.h"

class Levels : public adobeui::panel {
public:
    Levels();
    Levels(const Levels&) = delete;
    Levels& operator=(const Levels&) = delete;

    void setup_ui(PF_ParamDef** params, PF_EventExtra* event);
    // Throws std::invalid_argument when a parameter it writes is missing.
    void reset(PF_ParamDef** params);
    // Whether the most recent draw event drew this panel.
    bool is_drawing() const noexcept { return drawing_; }
    void reset_is_drawing() noexcept { drawing_ = false; }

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
    bool drawing_ = false;
};
