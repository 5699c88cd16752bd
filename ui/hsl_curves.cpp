#include "ui/hsl_curves.h"

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

HslCurveControls::HslCurveControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor)
    : icon_(icon), cursor_(cursor) {}

void HslCurveControls::reset(PF_ParamDef** params) {
    for (std::int32_t index = HSL_HUE_X0; index <= HSL_LUM_Y14; ++index)
        adobeui::params::write_float(params, index, param_defaults::hsl_unused_point);
}

void HslCurveControls::setup_ui(PF_EventExtra*) {}

PF_Err HslCurveControls::draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(event);
    return PF_Err_NONE;
}

PF_Err HslCurveControls::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err HslCurveControls::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err HslCurveControls::drag_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
