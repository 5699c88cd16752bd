#include "ui/levels.h"

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

Levels::Levels() = default;

void Levels::reset(PF_ParamDef** params) {
    namespace p = adobeui::params;
    p::write_float(params, BLACK_POINT, param_defaults::black_point);
    p::write_float(params, MID_POINT, param_defaults::mid_point);
    p::write_float(params, WHITE_POINT, param_defaults::white_point);
}

void Levels::setup_ui(PF_ParamDef*[], PF_EventExtra*) {}

PF_Err Levels::draw(PF_InData*, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, PF_EventExtra* event) {
    drawing_ = true;
    setup_ui(params, event);
    return PF_Err_NONE;
}

PF_Err Levels::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err Levels::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err Levels::drag_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
