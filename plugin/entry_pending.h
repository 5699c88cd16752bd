#pragma once

// Commands whose handling comes with later work. Each logs at ERR that it is
// not built and answers the host's internal-failure code, so a host sees a
// failed command and never a silently unprocessed one.

#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter_module.h"

// The 3D LUT export the "Generate 3D LUT" popup starts: logs that it is not
// built and exports nothing.
void pending_export_3d_lut(PF_ParamDef* params[], std::uint32_t n);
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
