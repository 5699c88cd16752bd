#include "plugin/entry_pending.h"

#include "logging/debug_log.h"

void pending_export_3d_lut(PF_ParamDef*[], std::uint32_t) {
    LOG_MESSAGE(ERR, MercuryRenderer, "%s", "The 3D LUT export is not built yet");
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
