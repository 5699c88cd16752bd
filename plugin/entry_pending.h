#pragma once

// Commands whose handling comes with later work. Each logs at ERR that it is
// not built and answers the host's internal-failure code, so a host sees a
// failed command and never a silently unprocessed one.

#include "platform/host_sdk/effect.h"

PF_Err pending_info_panel_draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               PF_LayerDef* output, PF_EventExtra* event);
