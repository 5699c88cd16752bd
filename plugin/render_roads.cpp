/*
 * Answers the host's pre-render and render calls for After Effects smart rendering and Premiere's
 * software rendering. Both render functions copy the input into the output, build the settings
 * from the parameter array, add the frame size and overlay flip, and let render_block work on the
 * output in place. In a smart render, guard objects hand back the checked-out parameters and input
 * on every exit. Exceptions derived from std::exception stop here: smart_render turns them into an
 * error code, premiere_render only logs them.
 */
#include "plugin/render_roads.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "logging/debug_log.h"
#include "pipeline/render/frame_render.h"
#include "plugin/parameters.h"
#include "plugin/render_parameters_build.h"
#include "plugin/velmora.h"

using VelmoraCore::ChannelOrder;
using VelmoraCore::FrameView;
using VelmoraCore::PixelType;
using VelmoraCore::RenderParameters;

namespace {

// Runs the colour pipeline over the frame in place, on the device
// best_device picks, and expires what the road's key no longer uses.
void render_block(Velmora& velmora, const RenderParameters& parameters, const FrameView& frame) {
    // An empty frame skips the pipeline and the expiry. Otherwise the frame must already hold the
    // input, since the renderer reads its source pixels from it.
    if (frame.width == 0 || frame.height == 0) return;
    VelmoraCore::FrameRenderer(velmora.resources, RENDER_ROAD_STORE_KEY)
        .render(frame, velmora.bitmap(BitmapResource::profile_watermark), parameters);
    velmora.expire_resources(RENDER_ROAD_STORE_KEY);
}

// The host copy of the input into the output, from the in-data's output origin.
PF_Err copy_input(PF_InData* in_data, PF_LayerDef* input, PF_LayerDef* output) {
    if (in_data->utils == nullptr || in_data->utils->copy == nullptr) return PF_Err_INTERNAL_FAILURE;
    // The output's area expressed in input coordinates. With an origin of (10, 5) and an output of
    // 200 by 100 it runs from (-10, -5) to (190, 95), so it keeps the output's size.
    const PF_Rect source{-in_data->output_origin.h, -in_data->output_origin.v,
                         output->width - in_data->output_origin.h, output->height - in_data->output_origin.v};
    return in_data->utils->copy(in_data->effect_ref, input, output, &source, nullptr);
}

bool is_empty(const PF_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Empty rectangles must not take part in the minimum and maximum. Uniting {0, 0, 0, 0} with {100,
// 50, 300, 200} gives the second rectangle; plain min and max would stretch it to the origin.
void unite(PF_Rect& into, const PF_Rect& r) {
    if (is_empty(r)) return;
    if (is_empty(into)) {
        into = r;
        return;
    }
    into.left = std::min(into.left, r.left);
    into.top = std::min(into.top, r.top);
    into.right = std::max(into.right, r.right);
    into.bottom = std::max(into.bottom, r.bottom);
}

// Parameters 1 to 236 checked out for one smart render and checked in
// exactly as far as they were checked out, whatever way the call leaves.
class CheckedOutParams {
public:
    // Both vectors get their full size here and are never resized, because array_ holds pointers
    // into defs_. Entry 0 of array_ stays null, so reading it through AeParamSource throws.
    explicit CheckedOutParams(PF_InData* in_data) : in_data_(in_data), defs_(UI_PARAM_COUNT), array_(UI_PARAM_COUNT) {
        std::memset(defs_.data(), 0, defs_.size() * sizeof(PF_ParamDef));
        for (std::int32_t i = 1; i < UI_PARAM_COUNT; ++i) {
            array_[i] = &defs_[i];
            const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, i, in_data->current_time,
                                                             in_data->time_step, in_data->time_scale, &defs_[i]);
            // The failed parameter is not counted: a failure at 5 leaves checked_out_ at 4, and
            // check_in later returns 1 to 4 only.
            if (err != PF_Err_NONE) {
                checkout_error_ = err;
                break;
            }
            checked_out_ = i;
        }
    }
    ~CheckedOutParams() { check_in(); }
    // A copy would check the same parameters in twice, and its pointers would still lead into the
    // first object's defs_.
    CheckedOutParams(const CheckedOutParams&) = delete;
    CheckedOutParams& operator=(const CheckedOutParams&) = delete;

    PF_Err checkout_error() const { return checkout_error_; }
    PF_ParamDef** array() { return array_.data(); }
    // Checks in what is still out, in index order; the first failure's code.
    PF_Err check_in() {
        PF_Err first = PF_Err_NONE;
        // Goes on after a failure so that every parameter is offered back to the host. Resetting
        // the count makes a second call, such as the destructor's, do nothing.
        for (std::int32_t i = 1; i <= checked_out_; ++i) {
            const PF_Err err = in_data_->inter.checkin_param(in_data_->effect_ref, &defs_[i]);
            if (first == PF_Err_NONE) first = err;
        }
        checked_out_ = 0;
        return first;
    }

private:
    PF_InData* in_data_;
    std::vector<PF_ParamDef> defs_;
    std::vector<PF_ParamDef*> array_;
    std::int32_t checked_out_ = 0;
    PF_Err checkout_error_ = PF_Err_NONE;
};

// The input pixels of a smart render, checked in once whatever way the call leaves.
class CheckedOutInput {
public:
    CheckedOutInput(PF_InData* in_data, PF_SmartRenderCallbacks* cb) : in_data_(in_data), cb_(cb) {
        error_ = cb->checkout_layer_pixels(in_data->effect_ref, 0, &pixels_);
        // A failed checkout leaves nothing to hand back, so check_in then does nothing.
        out_ = error_ == PF_Err_NONE;
    }
    ~CheckedOutInput() { check_in(); }
    CheckedOutInput(const CheckedOutInput&) = delete;
    CheckedOutInput& operator=(const CheckedOutInput&) = delete;

    PF_Err error() const { return error_; }
    PF_EffectWorld* pixels() const { return pixels_; }
    PF_Err check_in() {
        if (!out_) return PF_Err_NONE;
        // Cleared before the call, so the destructor does not repeat a check-in that failed.
        out_ = false;
        return cb_->checkin_layer_pixels(in_data_->effect_ref, 0);
    }

private:
    PF_InData* in_data_;
    PF_SmartRenderCallbacks* cb_;
    PF_EffectWorld* pixels_ = nullptr;
    PF_Err error_ = PF_Err_NONE;
    bool out_ = false;
};

// The order of the list is the order of priority. All codes are computed before this function
// runs, so a check-in written inside the list happens even when an earlier code is an error.
PF_Err first_error(std::initializer_list<PF_Err> codes) {
    for (PF_Err c : codes)
        if (c != PF_Err_NONE) return c;
    return PF_Err_NONE;
}

}  // namespace

PF_Err smart_pre_render(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
    if (extra == nullptr || extra->input == nullptr || extra->output == nullptr || extra->cb == nullptr ||
        extra->cb->checkout_layer == nullptr)
        return PF_Err_INTERNAL_FAILURE;
    // The host's request is passed on unchanged: the input is wanted for the same area as the
    // output.
    PF_RenderRequest request = extra->input->output_request;
    PF_CheckoutResult result{};
    // The second 0 is the checkout id; CheckedOutInput uses the same id to fetch and return the
    // pixels.
    const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &request, in_data->current_time,
                                                 in_data->time_step, in_data->time_scale, &result);
    if (err == PF_Err_NONE) {
        unite(extra->output->result_rect, result.result_rect);
        unite(extra->output->max_result_rect, result.max_result_rect);
    }
    return err;
}

PF_Err smart_render(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra) {
    if (extra == nullptr || extra->input == nullptr || extra->cb == nullptr || in_data->inter.checkout_param == nullptr ||
        in_data->inter.checkin_param == nullptr)
        return PF_Err_INTERNAL_FAILURE;
    // Created before the parameters' guard and therefore destroyed after it. On the early returns
    // below, its destructor checks the input in and the code of that check-in is dropped.
    CheckedOutInput input(in_data, extra->cb);
    PF_EffectWorld* output = nullptr;
    PF_Err err = input.error();
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
    // An interruption is the host cancelling the frame, so it is passed on without a log entry.
    if (err == PF_Err_INTERRUPTED) return err;
    if (err != PF_Err_NONE) {
        LOG_MESSAGE(ERR, smart_render, "smart_render Failed %i\n", err);
        return err;
    }
    if (in_data->sequence_data == nullptr) return PF_Err_INTERNAL_FAILURE;
    const bool is_float = extra->input->bitdepth == 32;

    CheckedOutParams params(in_data);
    // Without every parameter there is nothing to render from.
    if (params.checkout_error() != PF_Err_NONE) {
        const PF_Err checkin = params.check_in();
        return first_error({params.checkout_error(), checkin, input.check_in()});
    }

    PF_Err render_error = PF_Err_NONE;
    // No standard exception may cross into the host, and the check-ins after the block must still
    // run to report their codes.
    try {
        if (input.pixels() == nullptr || output == nullptr) throw std::invalid_argument("No input or output pixels");
        if (copy_input(in_data, input.pixels(), output) != PF_Err_NONE)
            throw std::runtime_error("Failed to copy the input into the output");
        RenderParameters parameters = get_render_parameters(params.array());
        // Bottom-up rows are refused below, so the overlay never needs flipping here.
        parameters.flip_watermark = false;
        parameters.width = static_cast<std::uint32_t>(output->width);
        parameters.height = static_cast<std::uint32_t>(output->height);
        // A negative row size would turn into a huge stride in the cast to size_t.
        if (output->row_bytes < 0) throw std::invalid_argument("Output rows stored bottom-up");
        render_block(Velmora::instance(), parameters,
                     FrameView{static_cast<std::byte*>(output->data), nullptr,
                               static_cast<std::size_t>(output->row_bytes), parameters.width, parameters.height,
                               is_float ? PixelType::float4 : PixelType::uchar4, ChannelOrder::argb});
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, Plugin::render, "%s", e.what());
        render_error = PF_Err_INTERNAL_FAILURE;
    }
    const PF_Err checkin = params.check_in();
    // A render failure outranks the check-in codes. The parameters have been returned by now; the
    // input is returned while the list is built.
    return first_error({render_error, checkin, input.check_in()});
}

PF_Err premiere_render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output) {
    if (params == nullptr || params[0] == nullptr || output == nullptr) return PF_Err_INTERNAL_FAILURE;
    // Kept and examined only inside the try block, so a missing pixel-format suite is reported
    // ahead of a failed copy.
    const PF_Err copied = copy_input(in_data, &params[0]->u.ld, output);

    PrPixelFormat format = 0;
    const void* table = nullptr;
    PF_BasicSuite* basic = in_data->basic_suite;
    if (basic == nullptr || basic->AcquireSuite == nullptr ||
        basic->AcquireSuite(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion, &table) != PF_Err_NONE ||
        table == nullptr) {
        if (table && basic->ReleaseSuite) basic->ReleaseSuite(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion);
        if (out_data) {
            std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", PF_MISSING_SUITE_MESSAGE);
            out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        }
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const auto* suite = static_cast<const PF_PixelFormatSuite*>(table);
    const PF_Err format_error = suite->GetPixelFormat ? suite->GetPixelFormat(output, &format) : PF_Err_INTERNAL_FAILURE;
    // Released before the try block, so an exception there cannot leave the suite held.
    if (basic->ReleaseSuite) basic->ReleaseSuite(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion);

    try {
        if (copied != PF_Err_NONE) throw std::runtime_error("Failed to copy the input into the output");
        if (format_error != PF_Err_NONE) throw std::runtime_error("Failed to read the output's pixel format");
        RenderParameters parameters = get_render_parameters(params);
        parameters.width = static_cast<std::uint32_t>(output->width);
        parameters.height = static_cast<std::uint32_t>(output->height);
        // Rows stored bottom-up reach the GPU upside down; so must the overlay.
        parameters.flip_watermark = output->row_bytes < 0;
        const std::ptrdiff_t row_bytes = output->row_bytes;
        std::byte* first = static_cast<std::byte*>(output->data);
        // With bottom-up rows, data points at the row with the highest address, while the view
        // needs the lowest address and a positive stride. For 1080 rows of -7680 bytes the pointer
        // moves by 1079 * -7680 = -8286720 bytes. The height test keeps a frame of height 0 from
        // moving it the other way.
        if (row_bytes < 0 && output->height > 0) first += (output->height - 1) * row_bytes;
        render_block(Velmora::instance(), parameters,
                     FrameView{first, nullptr, static_cast<std::size_t>(row_bytes < 0 ? -row_bytes : row_bytes),
                               parameters.width, parameters.height,
                               format == PrPixelFormat_BGRA_4444_32f ? PixelType::float4 : PixelType::uchar4,
                               ChannelOrder::bgra});
    } catch (const std::exception& e) {
        // The host still receives PF_Err_NONE. If building the settings failed, the output already
        // holds the copied input and the frame appears ungraded.
        LOG_MESSAGE(ERR, Plugin::render, "%s", e.what());
    }
    return PF_Err_NONE;
}
