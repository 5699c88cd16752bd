#include "ui/primary_controls.h"

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

PrimaryControls::PrimaryControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor)
    : icon_(icon), cursor_(cursor) {}

void PrimaryControls::reset(PF_ParamDef** params) {
    namespace p = adobeui::params;
    p::write_float(params, EXPOSURE, param_defaults::exposure);
    p::write_float(params, TEMPERATURE, param_defaults::temperature);
    p::write_float(params, TINT, param_defaults::tint);
    p::write_checkbox(params, APPLY_OUTPUT_TRANSFORM, param_defaults::apply_output_transform);
    p::write_checkbox(params, FALSE_COLORS, param_defaults::false_colors);
    p::write_popup(params, FALSE_COLOR_MODE, param_defaults::false_color_mode);
}

void PrimaryControls::setup_ui(PF_EventExtra*) {}

PF_Err PrimaryControls::draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(event);
    return PF_Err_NONE;
}

PF_Err PrimaryControls::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err PrimaryControls::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err PrimaryControls::drag_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
