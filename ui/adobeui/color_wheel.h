#pragma once

// A circular hue and strength picker bound to two parameters: a float
// slider with the crosshair's distance from the centre (0..1) and an angle
// with its direction in whole degrees (0 right, growing clockwise on screen).

#include <array>
#include <vector>

#include "ui/adobeui/component.h"

namespace adobeui {

class color_wheel : public aclickable_component, private idraggable_component {
public:
    color_wheel();
    color_wheel(int distance_parameter, int hue_parameter);

    void cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;
    // A hit starts a drag: absolute when it lands within 12 pixels of the
    // crosshair, else fine (the crosshair moves a fifteenth of the pointer).
    bool click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                     PF_EventExtra* event) override;
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
    void drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                    PF_EventExtra* event) override;

    // The wheel is square: the second argument is not used.
    void set_size(float s, float);
    void set_position(float x, float y);
    void set_hue(float radians) { hue_ = radians; }
    void set_distance(float distance) { distance_ = distance; }
    float hue() const { return hue_; }
    float distance() const { return distance_; }
    float radius() const { return radius_; }
    int hue_parameter_index() const { return hue_parameter_; }
    struct point {
        float x, y;
    };
    point centre() const { return {centre_x_, centre_y_}; }
    point get_crosshair_position() const;
    // Blue, green and red of the HSV colour (hue - 30 degrees, s, v).
    std::array<float, 3> hsv_to_bgr(float hue_degrees, float saturation, float value) const;
    void make_image();
    bool hits(float h, float v) const;
    bool dragging() const { return dragging_; }
    bool absolute_drag() const { return absolute_; }
    int image_builds() const { return image_builds_; }
    const std::vector<unsigned char>& pixels() const { return pixels_; }
    int pixel_layout() const { return pixel_layout_; }
    PF_Err draw_click_box(DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const;

private:
    int hue_parameter_ = -1;
    std::vector<unsigned char> pixels_;
    int pixel_layout_ = kDRAWBOT_PixelLayout_32BGRA_Straight;
    bool dragging_ = false;
    float radius_ = 18;
    float hue_ = 0;
    float distance_ = 0;
    float centre_x_ = 0, centre_y_ = 0;
    float crosshair_at_click_x_ = 0, crosshair_at_click_y_ = 0;
    float click_x_ = 0, click_y_ = 0;
    bool absolute_ = false;
    int image_builds_ = 0;
};

}  // namespace adobeui
