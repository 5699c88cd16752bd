#include "plugin/entry_pending.h"

#include "logging/debug_log.h"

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

PrSuiteError PendingMercuryRenderer::Initialize(PrGPUFilterInstance*) {
    LOG_MESSAGE(ERR, MercuryRenderer::Initialize, "%s", "The GPU filter is not built yet");
    return kPrSuiteError_NotSupported;
}

PrSuiteError PendingMercuryRenderer::Render(const PrGPUFilterRenderParams*, const PPixHand*, std::uint64_t, PPixHand*) {
    LOG_MESSAGE(ERR, MercuryRenderer, "%s", "The GPU filter is not built yet");
    return kPrSuiteError_NotSupported;
}
