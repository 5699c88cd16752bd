#pragma once

// Colour-settings panel, drawn in custom-interface parameter 197: the two
// colour-settings modes as radio buttons (parameters 213 and 214), a link
// to the workflow help and an "i" mark. With the host's new colour
// management switched on (parameter 190) the panel is dimmed and ignores
// events.

#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/panel.h"
#include "ui/panel_hooks.h"

class ColorSettings : public adobeui::panel {
public:
    ColorSettings();
    ColorSettings(const ColorSettings&) = delete;
    ColorSettings& operator=(const ColorSettings&) = delete;

    void set_new_color_management(panel_hooks::NewColorManagement answer) { new_cm_ = std::move(answer); }
    void set_open_help(panel_hooks::OpenHelp open) { open_help_ = std::move(open); }

    void setup_ui(PF_EventExtra* event);
    // Throws std::invalid_argument when a parameter it writes is missing.
    void reset(PF_ParamDef** params);

    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;

    const adobeui::radio_button& mode(int i) const { return i == 0 ? mode1_ : mode2_; }

private:
    // The host's colour management owns the settings while it is on.
    bool locked(PF_ParamDef** params) const;

    adobeui::radio_button mode1_, mode2_;
    adobeui::push_button help_, info_;
    float help_width_ = 0;  // the help text's measured width in the last draw (0: unmeasured)
    panel_hooks::NewColorManagement new_cm_;
    panel_hooks::OpenHelp open_help_;
};
