#include "ui/rgb_curves.h"

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

RgbCurveControls::RgbCurveControls() = default;

void RgbCurveControls::reset(PF_ParamDef** params) {
    for (int curve = 0; curve < RGB_CURVE_COUNT; ++curve) reset_curve(curve, params);
}

void RgbCurveControls::reset_curve(int curve, PF_ParamDef** params) const {
    for (int point = 0; point < RGB_CURVE_POINTS; ++point) {
        adobeui::params::write_float(params, rgb_curve_x(curve, point), param_defaults::rgb_point(point));
        adobeui::params::write_float(params, rgb_curve_y(curve, point), param_defaults::rgb_point(point));
    }
}

void RgbCurveControls::setup_ui(PF_ParamDef*[], PF_EventExtra*) {}

PF_Err RgbCurveControls::draw(PF_InData*, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(params, event);
    return PF_Err_NONE;
}

PF_Err RgbCurveControls::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err RgbCurveControls::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err RgbCurveControls::drag_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
