#pragma once

// Primary controls ("Step 2: Camera Adjustments"), drawn in custom-interface
// parameter 200: the output-transform check box, exposure, temperature and
// tint sliders with readouts and reset buttons, the white-balance
// eyedropper, the four false-colour guide switches and their help link.

#include <cstdint>
#include <functional>
#include <optional>

#include "math/vector.h"
#include "pipeline/bitmap.h"
#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/adobeui/slider.h"
#include "ui/panel_hooks.h"
#include "ui/white_balance_pick.h"

class PrimaryControls : public adobeui::panel {
public:
    // Takes the eyedropper icon, and keeps the picker cursor for the screen
    // colour picker the eyedropper runs unless the owner hands in another.
    PrimaryControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor);
    PrimaryControls(const PrimaryControls&) = delete;
    PrimaryControls& operator=(const PrimaryControls&) = delete;

    // The camera of a profile id for the eyedropper: its gamut and curve, or
    // none (no camera pack). May throw ("Failed to load camera pack.").
    using CameraLookup = std::function<std::optional<white_balance_pick::Camera>(int id)>;
    void set_camera_lookup(CameraLookup lookup) { camera_of_ = std::move(lookup); }
    void set_color_pick(panel_hooks::ColorPick pick) { pick_ = std::move(pick); }
    void set_open_help(panel_hooks::OpenHelp open) { open_help_ = std::move(open); }
    void set_new_color_management(panel_hooks::NewColorManagement answer) { new_cm_ = std::move(answer); }

    void setup_ui(PF_EventExtra* event);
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

    // Sets temperature and tint so that `colour` (the source or target
    // camera's code values) turns neutral; writes nothing without a camera,
    // a gamut with colour tables or a finite answer.
    void white_balance_picked(const math::vector3<float>& colour, PF_ParamDef** params, PF_EventExtra* event);

    const adobeui::check_box& output_transform() const { return output_transform_; }
    const adobeui::push_button& eyedropper() const { return eyedropper_; }
    const adobeui::toggle_switch& guide(int i) const { return guides_[i]; }
    const adobeui::slider& slider_of(int i) const { return sliders_[i]; }

private:
    bool new_color_management() const { return new_cm_ && new_cm_(); }

    adobeui::check_box output_transform_;
    adobeui::slider sliders_[3];        // exposure, temperature, tint
    adobeui::label captions_[3], readouts_[3];
    adobeui::push_button eyedropper_;
    adobeui::reset_button resets_[3];
    adobeui::push_button help_;
    adobeui::push_button info_;
    adobeui::divider top_, middle_;
    adobeui::toggle_switch guides_[4];  // middle grey, skin tones, temperature, tint
    adobeui::label guide_labels_[4];
    // Measured widths of the guide labels and the help text in the last draw (0: unmeasured).
    float guide_label_widths_[4] = {};
    float readout_widths_[3] = {};  // the widest value of each slider's range
    float caption_widths_[3] = {};  // from the left column to each caption's end
    float help_width_ = 0;

    VelmoraCore::Bitmap cursor_;
    CameraLookup camera_of_;
    panel_hooks::ColorPick pick_;
    panel_hooks::OpenHelp open_help_;
    panel_hooks::NewColorManagement new_cm_;
};
