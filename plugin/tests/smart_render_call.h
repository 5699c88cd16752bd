#pragma once

// Calls the smart render of an 8-bit frame as After Effects would, with the
// test's own host callbacks.

#include "plugin/render_roads.h"

namespace render_test {

struct SmartRenderHost {
    decltype(PF_UtilCallbacks::copy) copy;
    decltype(PF_InteractCallbacks::checkout_param) checkout_param;
    decltype(PF_InteractCallbacks::checkin_param) checkin_param;
    PF_SmartRenderCallbacks pixels;
};

inline PF_Err call_smart_render_8bit(const SmartRenderHost& host) {
    PF_UtilCallbacks utils{};
    utils.copy = host.copy;
    PF_InData in{};
    in.utils = &utils;
    in.inter.checkout_param = host.checkout_param;
    in.inter.checkin_param = host.checkin_param;
    int sequence = 0;
    in.sequence_data = reinterpret_cast<PF_Handle>(&sequence);
    PF_OutData out{};
    PF_SmartRenderInput input{};
    input.bitdepth = 8;
    PF_SmartRenderCallbacks cb = host.pixels;
    PF_SmartRenderExtra extra{&input, &cb};
    return smart_render(&in, &out, &extra);
}

}  // namespace render_test
