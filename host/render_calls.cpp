/*
 * Plays the host's part in a render: it builds the structures a command needs, answers the
 * plug-in's callbacks and reports checkouts left open. Each smart call keeps a SmartSession on its
 * stack and publishes it through the file-wide pointer while the command is sent, so only one may
 * run at a time. software_render has no callbacks to serve and needs no session.
 */
#include "host/render_calls.h"

#include <string>

namespace velmora::host {

namespace {

// The one smart render under way; the callbacks carry only the effect reference.
struct SmartSession {
    // Both smart calls fill this struct by position, so a new or moved field has to be matched in
    // their initialisers.
    EffectInstance* instance;
    Host* host;
    // Both frames are null in a pre-render, which installs only checkout_layer and so gives the
    // plug-in no pixel callback that would use them.
    Frame* input;
    Frame* output;
    SmartRenderFaults faults;
    SmartRenderCounts counts;
    PF_Rect available;
    PF_Err pre_render_error;
    bool input_out = false;
};
SmartSession* session = nullptr;

bool known(PF_EffectRef ref, const char* what) {
    if (session && ref == session->instance->ref()) return true;
    // Without a session there is no host to record the finding, and the caller's error code is the
    // only sign.
    if (session) session->host->findings().add(std::string(what) + " with an effect reference of no render under way");
    return false;
}

PF_Err cb_checkout_layer(PF_EffectRef ref, std::int32_t index, std::int32_t, const PF_RenderRequest* request,
                         std::int32_t, std::int32_t, std::uint32_t, PF_CheckoutResult* result) {
    if (!known(ref, "checkout_layer") || index != 0 || !request || !result) return PF_Err_BAD_CALLBACK_PARAM;
    if (session->pre_render_error != PF_Err_NONE) return session->pre_render_error;
    // The answer does not depend on the requested rectangle: asking for 100 by 100 when 50 by 50
    // is available still reports 50 by 50.
    result->result_rect = session->available;
    result->max_result_rect = session->available;
    return PF_Err_NONE;
}

PF_Err cb_checkout_pixels(PF_EffectRef ref, std::int32_t checkout_id, PF_EffectWorld** pixels) {
    if (!known(ref, "checkout_layer_pixels") || checkout_id != 0 || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
    // Counted before the prepared failure is returned, so a refused checkout shows in the counts
    // but owes no checkin.
    ++session->counts.input_checkouts;
    if (session->faults.input_checkout != PF_Err_NONE) return session->faults.input_checkout;
    // The second checkout still succeeds. input_out is a flag and not a count, so a single checkin
    // settles both.
    if (session->input_out) session->host->findings().add("input pixels checked out twice");
    session->input_out = true;
    *pixels = &session->input->layer();
    return PF_Err_NONE;
}

PF_Err cb_checkin_pixels(PF_EffectRef ref, std::int32_t checkout_id) {
    if (!known(ref, "checkin_layer_pixels") || checkout_id != 0) return PF_Err_BAD_CALLBACK_PARAM;
    ++session->counts.input_checkins;
    if (!session->input_out) {
        session->host->findings().add("input pixels checked in without a checkout");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Cleared even if a failure is about to be returned, so a failing checkin is not also reported
    // as pixels left out.
    session->input_out = false;
    return session->faults.input_checkin;
}

PF_Err cb_checkout_output(PF_EffectRef ref, PF_EffectWorld** output) {
    if (!known(ref, "checkout_output") || !output) return PF_Err_BAD_CALLBACK_PARAM;
    ++session->counts.output_checkouts;
    if (session->faults.output_checkout != PF_Err_NONE) return session->faults.output_checkout;
    *output = &session->output->layer();
    return PF_Err_NONE;
}

class SessionScope {
public:
    explicit SessionScope(SmartSession& s) {
        // Throwing here means the destructor does not run, so the session already under way keeps
        // its pointer.
        if (session) throw std::logic_error("a smart render is already under way");
        session = &s;
    }
    // Also runs when the send throws, so the pointer cannot outlive the session on the stack.
    ~SessionScope() { session = nullptr; }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;
};

}  // namespace

PF_Err smart_pre_render(Host& host, EffectInstance& instance, const PF_Rect& request, const PF_Rect& available,
                        PF_PreRenderOutput& output, PF_Err checkout_error) {
    SmartSession s{&instance, &host, nullptr, nullptr, {}, {}, available, checkout_error};
    SessionScope scope(s);
    PF_PreRenderInput in{};
    in.output_request.rect = request;
    // No frame is passed to a pre-render, so the depth is fixed at 8 bits instead of following an
    // output.
    in.bitdepth = 8;
    PF_PreRenderCallbacks cb{};
    cb.checkout_layer = &cb_checkout_layer;
    PF_PreRenderExtra extra{&in, &output, &cb};
    return host.send(PF_Cmd_SMART_PRE_RENDER, &instance, &extra);
}

PF_Err smart_render(Host& host, EffectInstance& instance, Frame& input, Frame& output, const SmartRenderFaults& faults,
                    SmartRenderCounts* counts) {
    SmartSession s{&instance, &host, &input, &output, faults, {}, {}, PF_Err_NONE};
    SessionScope scope(s);
    PF_SmartRenderInput in{};
    in.output_request.rect = {0, 0, output.width(), output.height()};
    in.bitdepth = static_cast<std::int16_t>(output.is_float() ? 32 : 8);
    PF_SmartRenderCallbacks cb{};
    cb.checkout_layer_pixels = &cb_checkout_pixels;
    cb.checkin_layer_pixels = &cb_checkin_pixels;
    cb.checkout_output = &cb_checkout_output;
    PF_SmartRenderExtra extra{&in, &cb};
    const PF_Err err = host.send(PF_Cmd_SMART_RENDER, &instance, &extra);
    // Checked whatever the command returned, because a plug-in that fails still has to give its
    // input back.
    if (s.input_out) host.findings().add("input pixels left checked out after smart render");
    s.counts.param_checkouts_left = host.outstanding_checkouts();
    if (s.counts.param_checkouts_left != 0)
        host.findings().add(std::to_string(s.counts.param_checkouts_left) + " parameters left checked out after smart render");
    if (counts) *counts = s.counts;
    return err;
}

PF_Err software_render(Host& host, EffectInstance& instance, Frame& input, Frame& output) {
    // Has to precede the send, which works from this instance's values. The layer stays there as
    // parameter 0 until another call replaces it.
    instance.values.set_input_layer(input.layer());
    return host.send(PF_Cmd_RENDER, &instance, nullptr, &output.layer());
}

}  // namespace velmora::host
