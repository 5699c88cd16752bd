#pragma once

// Commands whose handling comes with later work. Each logs at ERR that it is
// not built and answers the host's internal-failure code, so a host sees a
// failed command and never a silently unprocessed one.

#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter_module.h"

PF_Err pending_user_changed_param(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                  PF_UserChangedParamExtra* extra);
PF_Err pending_update_params_ui(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err pending_info_panel_draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               PF_LayerDef* output, PF_EventExtra* event);

// The GPU filter. Its setup refuses every device, so the host renders
// through the software road; the module deletes the object again.
class PendingMercuryRenderer : public PrGPUFilterBase {
public:
    PrSuiteError Initialize(PrGPUFilterInstance* instance) override;
    PrSuiteError Render(const PrGPUFilterRenderParams* params, const PPixHand* frames, std::uint64_t frame_count,
                        PPixHand* out_frame) override;
};
