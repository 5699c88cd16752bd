#pragma once

// The draggable widgets: a horizontal slider bound to a float-slider
// parameter, and a colour wheel bound to a distance (float slider, 0..1)
// and a hue (angle, whole degrees) parameter.

#include <vector>

#include "ui/adobeui/component.h"

namespace adobeui {

class slider : public aclickable_component, private idraggable_component {
public:
    slider();
    explicit slider(int parameter_index);

    // How far the knob reaches from the point of its value on the track:
    // at the ends of the range it stands this far beyond the track.
    static constexpr float knob_radius = 7;

    // A hit jumps the parameter to the pointer (the definition's slider
    // range) and asks the host for drags.
    bool click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                     PF_EventExtra* event) override;
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
    // Follows the pointer anywhere while the drag that a hit began lasts.
    void drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                    PF_EventExtra* event) override;

    void set_size(float w, float h);
    void set_value(float value) { value_ = value; }
    float value() const { return value_; }
    void set_range(float minimum, float maximum) {
        minimum_ = minimum;
        maximum_ = maximum;
    }
    float minimum() const { return minimum_; }
    float maximum() const { return maximum_; }
    void set_color(DRAWBOT_ColorRGBA const& colour);
    void set_gradient_colors(DRAWBOT_ColorRGBA const& c1, DRAWBOT_ColorRGBA const& c2);
    void make_slider_image();
    void set_knob_position();
    float knob_x() const { return knob_x_; }
    float knob_y() const { return knob_y_; }
    bool dragging() const { return dragging_; }
    int image_builds() const { return image_builds_; }

private:
    float position_to_value(float h, float minimum, float maximum) const;

    std::vector<unsigned char> pixels_;
    int pixel_layout_ = kDRAWBOT_PixelLayout_32BGRA_Straight;
    DRAWBOT_ColorRGBA gradient1_{0.75f, 0.75f, 0.75f, 1};
    DRAWBOT_ColorRGBA gradient2_{0.75f, 0.75f, 0.75f, 1};
    float knob_x_ = 0, knob_y_ = 0;
    float value_ = 0;
    float minimum_ = 0, maximum_ = 1;
    bool dragging_ = false;
    int image_builds_ = 0;
};

}  // namespace adobeui
