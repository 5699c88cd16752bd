#pragma once

// The render commands as the hosts send them: After Effects' smart
// pre-render and smart render with their checkout callbacks, and Premiere's
// plain render with the input as parameter 0. The host's side of every
// checkout is counted, and whatever the plug-in leaves checked out is a
// finding.

#include "host/frames.h"
#include "host/host.h"

namespace velmora::host {

// Answers the smart-render callbacks may be told to give.
struct SmartRenderFaults {
    PF_Err input_checkout = PF_Err_NONE;   // e.g. PF_Err_INTERRUPTED when the user cancels
    PF_Err output_checkout = PF_Err_NONE;
    PF_Err input_checkin = PF_Err_NONE;
};

struct SmartRenderCounts {
    int input_checkouts = 0;
    int input_checkins = 0;
    int output_checkouts = 0;
    int param_checkouts_left = 0;  // parameter definitions still out after the command
};

// Smart pre-render for `request`: the input reports `available` as its result
// and maximum result rectangles. Returns the entry's code; `output` holds
// what the plug-in wrote.
PF_Err smart_pre_render(Host& host, EffectInstance& instance, const PF_Rect& request, const PF_Rect& available,
                        PF_PreRenderOutput& output, PF_Err checkout_error = PF_Err_NONE);

// Smart render at the frames' bit depth (8 or 32).
PF_Err smart_render(Host& host, EffectInstance& instance, Frame& input, Frame& output,
                    const SmartRenderFaults& faults = {}, SmartRenderCounts* counts = nullptr);

// Premiere's software render: the input as parameter 0, the output world.
PF_Err software_render(Host& host, EffectInstance& instance, Frame& input, Frame& output);

}  // namespace velmora::host
