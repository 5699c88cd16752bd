/*
 * Fails an Info panel draw with a logged error, leaving all its arguments untouched.
 */
#include "plugin/entry_pending.h"

#include "logging/debug_log.h"

PF_Err pending_info_panel_draw(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, PF_EventExtra*) {
    LOG_MESSAGE(ERR, info_panel, "%s", "The Info panel is not built yet");
    return PF_Err_INTERNAL_FAILURE;
}
