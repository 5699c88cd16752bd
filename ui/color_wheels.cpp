#include "ui/color_wheels.h"

#include <initializer_list>

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

ColorWheels::ColorWheels() = default;

void ColorWheels::reset(PF_ParamDef** params) {
    namespace p = adobeui::params;
    for (std::int32_t index : {SHADOWS_SATURATION, MIDTONES_SATURATION, HIGHLIGHTS_SATURATION})
        p::write_float(params, index, param_defaults::wheel_saturation);
    for (std::int32_t index : {SHADOWS_HUE, MIDTONES_HUE, HIGHLIGHTS_HUE})
        p::write_angle(params, index, param_defaults::wheel_hue);
    p::write_float(params, LIFT, param_defaults::lift);
    p::write_float(params, GAMMA, param_defaults::gamma);
    p::write_float(params, GAIN, param_defaults::gain);
    p::write_float(params, SATURATION, param_defaults::saturation);
}

void ColorWheels::setup_ui(PF_ParamDef*[], PF_EventExtra*) {}

PF_Err ColorWheels::draw(PF_InData*, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(params, event);
    return PF_Err_NONE;
}

PF_Err ColorWheels::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err ColorWheels::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err ColorWheels::drag_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
