#include "ui/camera_selector.h"

VelmoraCameraSelector::VelmoraCameraSelector() = default;

void VelmoraCameraSelector::setup_ui(PF_EventExtra*) {}

PF_Err VelmoraCameraSelector::draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra* event) {
    setup_ui(event);
    return PF_Err_NONE;
}

PF_Err VelmoraCameraSelector::click_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}

PF_Err VelmoraCameraSelector::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    return PF_Err_NONE;
}
