#pragma once

// Luma and RGB curves, drawn in custom-interface parameter 204.
// Its widgets come with the interface work; until then it lays out and
// draws nothing and ignores events, while reset already writes the
// declared defaults into the panel's parameters.

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/panel.h"

class RgbCurveControls : public adobeui::panel {
public:
    RgbCurveControls();
    RgbCurveControls(const RgbCurveControls&) = delete;
    RgbCurveControls& operator=(const RgbCurveControls&) = delete;

    void setup_ui(PF_ParamDef** params, PF_EventExtra* event);
    // Throws std::invalid_argument when a parameter it writes is missing.
    void reset(PF_ParamDef** params);
    // Curve 0 luma, 1 red, 2 green, 3 blue: (0, 0), (1, 1) and eight unused points.
    void reset_curve(int curve, PF_ParamDef** params) const;

    // Event handlers with the host's five records; each returns an error code.
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;
    PF_Err drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;
};
