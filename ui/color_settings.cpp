#include "ui/color_settings.h"

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

ColorSettings::ColorSettings() = default;

void ColorSettings::reset(PF_ParamDef** params) {
    adobeui::params::write_checkbox(params, SENSOR_MATCH, param_defaults::sensor_match);
    adobeui::params::write_checkbox(params, COLOR_SPACE_TRANSFORM, param_defaults::color_space_transform);
}

void ColorSettings::setup_ui(PF_EventExtra*) {}

PF_Err ColorSettings::draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(event);
    return PF_Err_NONE;
}

PF_Err ColorSettings::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err ColorSettings::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
