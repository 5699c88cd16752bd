/*
 * Reports a suite that could not be acquired and ends the command by throwing its code.
 */
#include "plugin/entry_suites.h"

#include <cstring>

void raise_missing_suite(PF_OutData* out_data, PF_Err code) {
    // A null out_data only loses the message; the throw still happens.
    if (out_data) {
        std::strncpy(out_data->return_msg, PF_MISSING_SUITE_MESSAGE, PF_MAX_RETURN_MSG_LEN);
        out_data->return_msg[PF_MAX_RETURN_MSG_LEN] = '\0';
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    }
    throw code;
}
