#include "plugin/entry_pending.h"

#include "logging/debug_log.h"

PF_Err pending_render(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*) {
    LOG_MESSAGE(ERR, render, "%s", "The Premiere software render is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}

PF_Err pending_smart_pre_render(PF_InData*, PF_OutData*, PF_PreRenderExtra*) {
    LOG_MESSAGE(ERR, smart_pre_render, "%s", "Smart pre-render is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}

PF_Err pending_smart_render(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) {
    LOG_MESSAGE(ERR, smart_render, "%s", "Smart render is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}

PF_Err pending_user_changed_param(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_UserChangedParamExtra*) {
    LOG_MESSAGE(ERR, user_changed_param, "%s", "Parameter-change handling is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}

PF_Err pending_update_params_ui(PF_InData*, PF_OutData*, PF_ParamDef*[]) {
    LOG_MESSAGE(ERR, update_params_ui, "%s", "The parameter-interface update is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}

PF_Err pending_info_panel_draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    LOG_MESSAGE(ERR, info_panel, "%s", "The Info panel is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}

PrSuiteError pending_gpu_create_instance(PrGPUFilterInstance*) {
    LOG_MESSAGE(ERR, MercuryRenderer::Initialize, "%s", "The GPU filter is not built yet");
    return kPrSuiteError_NotSupported;
}

PrSuiteError pending_gpu_render(PrGPUFilterInstance*, const PrGPUFilterRenderParams*, const PPixHand*, std::uint64_t,
                                PPixHand*) {
    LOG_MESSAGE(ERR, MercuryRenderer, "%s", "The GPU filter is not built yet");
    return kPrSuiteError_NotSupported;
}
