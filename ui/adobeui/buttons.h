#pragma once

// Buttons and switches: a clickable component with a colour, a text label
// and an optional checked state bound to a check-box parameter.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/adobeui/component.h"
#include "ui/adobeui/label.h"

namespace adobeui {

using toggle_handler =
    std::function<void(bool, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*)>;

class abutton : public aclickable_component {
public:
    abutton() = default;
    explicit abutton(int parameter_index) : aclickable_component(parameter_index) {}

    // A hit on a checkable button flips it, runs the on-toggle handler and
    // then writes the state the button has into its parameter (changed flag,
    // out flags 9); any other button runs its on-click handler.
    bool click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                     PF_EventExtra* event) override;

    bool checked() const { return checked_; }
    bool checkable() const { return checkable_; }
    void set_checkable(bool checkable) { checkable_ = checkable; }
    void set_checked(bool checked) { checked_ = checked; }
    // Also writes the state into the bound parameter with the changed flag
    // when `params` is given; sets no out flags.
    void set_checked(bool checked, PF_ParamDef** params);
    void set_on_toggler_handler(toggle_handler handler) { on_toggle_ = std::move(handler); }
    void set_color(DRAWBOT_ColorRGBA const& colour) { color_ = colour; }
    const DRAWBOT_ColorRGBA& color() const { return color_; }
    void set_text(std::string const& text) { label_.set_text(text); }
    void set_text_aligment(int alignment) { label_.set_alignement(alignment); }
    void set_font_size(float size) { label_.set_font_size(size); }
    void set_font_color(DRAWBOT_ColorRGBA const& colour) { label_.set_font_color(colour); }
    const label& text_label() const { return label_; }

protected:
    toggle_handler on_toggle_;
    DRAWBOT_ColorRGBA color_{0.6f, 0.6f, 0.6f, 1};
    bool checkable_ = false;
    bool checked_ = false;
    label label_;
};

class check_box : public abutton {
public:
    check_box();
    explicit check_box(int parameter_index);
    void set_enabled(bool enabled);
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
};

class radio_button : public abutton {
public:
    radio_button();
    explicit radio_button(int parameter_index);
    void set_enabled(bool enabled);
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
};

class toggle_button : public abutton {
public:
    toggle_button();
    explicit toggle_button(int parameter_index);
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
};

// A pill-shaped switch, filled with its colour or a horizontal gradient
// when on. The gradient pixels are built on size, colour or layout changes only.
class toggle_switch : public abutton {
public:
    toggle_switch();
    explicit toggle_switch(int parameter_index);
    void set_use_color_when_unchecked(bool use) { use_color_when_unchecked_ = use; }
    void set_size(float w, float h);
    void set_gradient_colors(DRAWBOT_ColorRGBA const& c1, DRAWBOT_ColorRGBA const& c2);
    void make_toggle_image();
    // How many times the pixels were built (for tests of the caching).
    int image_builds() const { return image_builds_; }
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;

private:
    bool use_color_when_unchecked_ = true;
    bool gradient_ = false;
    std::vector<unsigned char> pixels_;
    int pixel_layout_ = kDRAWBOT_PixelLayout_32BGRA_Straight;
    DRAWBOT_ColorRGBA gradient1_{0.6f, 0.6f, 0.6f, 1};
    DRAWBOT_ColorRGBA gradient2_{0.6f, 0.6f, 0.6f, 1};
    int image_builds_ = 0;
};

// Channel order of icon pixels handed to a push button.
enum class icon_order { bgra, rgba };

// A disabled push button draws the same face dimmed: its colours 40 % of
// the way from the panel's background, its icon at 40 % opacity.
class push_button : public abutton {
public:
    push_button();
    explicit push_button(int parameter_index);
    void set_corner_radius(float radius) { corner_radius_ = radius; }
    // Copies the icon. It is drawn in the BGRA layout, so RGBA pixels are
    // stored with red and blue exchanged.
    void set_icon(std::uint64_t width, std::uint64_t height, std::uint64_t row_bytes,
                  std::vector<unsigned char> const& pixels, icon_order order = icon_order::bgra);
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;

private:
    float corner_radius_ = 0;
    std::uint64_t icon_width_ = 0, icon_height_ = 0, icon_row_bytes_ = 0;
    std::vector<unsigned char> icon_;  // BGRA, straight alpha
};

class reset_button : public abutton {
public:
    reset_button();
    explicit reset_button(int parameter_index);
    void set_enabled(bool enabled);
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
};

}  // namespace adobeui
