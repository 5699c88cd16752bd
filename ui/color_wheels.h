#pragma once

// Colour wheels with lift, gamma, gain and saturation, drawn in
// custom-interface parameter 203: a wheel for shadows, midtones and
// highlights (hue and distance from the centre), each with a level slider
// under it and a reset button at its corner, and a saturation slider with
// its readout and reset button. The panel keeps no values: every draw reads
// the parameters and the widgets write them back.

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/color_wheel.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/adobeui/slider.h"

class ColorWheels : public adobeui::panel {
public:
    ColorWheels();
    ColorWheels(const ColorWheels&) = delete;
    ColorWheels& operator=(const ColorWheels&) = delete;

    // Lays the panel out to the event's frame and the interface size
    // declared for parameter 203 (800 x 280 when the array has none).
    void setup_ui(PF_ParamDef** params, PF_EventExtra* event);
    // Throws std::invalid_argument when a parameter it writes is missing.
    void reset(PF_ParamDef** params);

    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;
    PF_Err drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;

    // For tests: the widgets as the last layout left them.
    const adobeui::color_wheel& wheel(int i) const { return wheels_[i]; }
    const adobeui::slider& level(int i) const { return levels_[i]; }
    const adobeui::slider& saturation() const { return saturation_; }
    const adobeui::label& readout() const { return readout_; }

private:
    adobeui::color_wheel wheels_[3];      // shadows, midtones, highlights
    adobeui::slider levels_[3];           // lift, gamma, gain
    adobeui::reset_button resets_[3];     // one per wheel
    adobeui::slider saturation_;
    adobeui::label saturation_caption_, captions_[3], readout_;
    adobeui::reset_button saturation_reset_;
};
