#include "plugin/render_roads.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gpu/device.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "logging/debug_log.h"
#include "pipeline/render/renderer.h"
#include "platform/metal/metal.h"
#include "plugin/gpu_dispatch.h"
#include "plugin/parameters.h"
#include "plugin/render_parameters_build.h"
#include "plugin/velmora.h"

namespace gpu = VelmoraCore::gpu;
using VelmoraCore::RenderParameters;

namespace {

// ---------------------------------------------------------------- frames

enum class ChannelOrder { argb, bgra };

// The host's pixels as one block: `stride` bytes a row, rows top to bottom
// as the GPU sees them.
struct HostBlock {
    std::byte* data;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
    bool is_float;
    ChannelOrder order;
    std::size_t bytes() const { return stride * height; }
};

// ---------------------------------------------------------------- programs

// One program per back-end and store key, built on first use and kept for
// the process: on OpenCL for the context the resource manager keeps for the
// key, on Metal for the system's one device. Never destroyed, so no program
// is released after the GPU layer has gone at exit.
//
// A program's kernels hold their arguments between setting and launch, so
// renders that share a program take turns: each holds `launches` from
// resource loading to the read-back.
struct CachedProgram {
    gpu::program_holder program;
    std::mutex launches;
};

class ProgramCache {
public:
    static ProgramCache& get() {
        static ProgramCache* cache = new ProgramCache;
        return *cache;
    }

    template <typename MakeDevice, typename MakeContext>
    CachedProgram& program(std::size_t api, std::uint64_t key, MakeDevice make_device, MakeContext make_context) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = programs_.find({api, key});
        if (it != programs_.end()) return *it->second;
        const gpu::device_holder device = make_device();
        const gpu::context_holder context = make_context(device);
        auto built = std::make_unique<CachedProgram>();
        built->program = VelmoraCore::Renderer::initialize_program(device, context);
        return *programs_.emplace(std::make_pair(api, key), std::move(built)).first->second;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::size_t, std::uint64_t>, std::unique_ptr<CachedProgram>> programs_;
};

// ---------------------------------------------------------------- kernel chains

// Kernel names of the conversions around the render, by channel order.
struct Conversions {
    const char* before;
    const char* after;
};

Conversions conversions(ChannelOrder order) {
    if (order == ChannelOrder::argb) return {"convert_float4_argb_rgba", "convert_float4_rgba_argb"};
    return {"convert_float4_rgba_bgra", "convert_float4_rgba_bgra"};
}

template <typename Queue, typename Program, typename Float4Buffer>
void convert(const Queue& queue, const Program& program, const char* kernel, const Float4Buffer& frame) {
    const auto w = static_cast<unsigned int>(frame.width), h = static_cast<unsigned int>(frame.height);
    gpu::execute_kernel<2>(queue, program.kernel(kernel), {frame.width, frame.height}, frame, w, h,
                           static_cast<unsigned int>(frame.pitch), false);
}

template <typename Queue, typename Program, typename From, typename To>
void repack(const Queue& queue, const Program& program, const char* kernel, const From& from, const To& to) {
    gpu::execute_kernel<2>(queue, program.kernel(kernel), {to.width, to.height}, from, to,
                           static_cast<unsigned int>(to.width), static_cast<unsigned int>(to.height),
                           static_cast<unsigned int>(from.pitch), static_cast<unsigned int>(to.pitch));
}

// The chain on the GPU buffers of one frame: `host8` mirrors an 8-bit frame
// (null for float frames), `work` is the float4 frame the renderer runs on.
template <typename Queue, typename Program, typename Uchar4Buffer, typename Float4Buffer>
void run_chain(const Queue& queue, const Program& program, const Uchar4Buffer* host8, const Float4Buffer& work,
               ChannelOrder order, const VelmoraCore::ScopedResourceStore& store, const RenderParameters& parameters) {
    const Conversions c = conversions(order);
    if (host8) repack(queue, program, "uchar4_to_float4", *host8, work);
    convert(queue, program, c.before, work);
    VelmoraCore::Renderer::render(queue, program, work, store, parameters);
    convert(queue, program, c.after, work);
    if (host8) repack(queue, program, "float4_to_uchar4", work, *host8);
}

void render_on_opencl(Velmora& velmora, const RenderParameters& parameters, const HostBlock& block) {
    VelmoraCore::ResourceManager& manager = velmora.resources;
    gpu::cl_command_queue queue = manager.opencl_queue(RENDER_ROAD_STORE_KEY);
    CachedProgram& cached = ProgramCache::get().program(
        gpu::opencl_alternative, RENDER_ROAD_STORE_KEY,
        [&] { return gpu::device_holder(gpu::get_device(queue)); },
        [&](const gpu::device_holder&) { return gpu::context_holder(gpu::get_context(queue)); });
    const gpu::cl_program& program = std::get<gpu::cl_program>(cached.program);
    const gpu::cl_context context = gpu::get_context(queue);
    {
        std::lock_guard<std::mutex> turn(cached.launches);
        const VelmoraCore::ScopedResourceStore store = manager.load_resources(
            RENDER_ROAD_STORE_KEY, queue, program, parameters, velmora.bitmap(BitmapResource::profile_watermark));
        if (block.is_float) {
            gpu::cl_buffer<gpu::float4> frame(context, block.width, block.height, block.stride);
            gpu::write(queue, frame, reinterpret_cast<const gpu::float4*>(block.data));
            run_chain(queue, program, static_cast<const gpu::cl_buffer<gpu::uchar4>*>(nullptr), frame, block.order,
                      store, parameters);
            gpu::read(queue, frame, reinterpret_cast<gpu::float4*>(block.data));
        } else {
            gpu::cl_buffer<gpu::uchar4> frame(context, block.width, block.height, block.stride);
            gpu::cl_buffer<gpu::float4> work(context, block.width, block.height);
            gpu::write(queue, frame, reinterpret_cast<const gpu::uchar4*>(block.data));
            run_chain(queue, program, &frame, work, block.order, store, parameters);
            gpu::read(queue, frame, reinterpret_cast<gpu::uchar4*>(block.data));
        }
    }
    velmora.expire_resources(RENDER_ROAD_STORE_KEY);
}

void render_on_metal(Velmora& velmora, const RenderParameters& parameters, const HostBlock& block,
                     gpu::device_holder&& device_holder) {
    platform::metal::autorelease_pool pool;
    const gpu::context_holder context_holder = gpu::any::make_context(device_holder);
    gpu::command_queue_holder queue_holder = gpu::any::default_command_queue(device_holder, context_holder);
    CachedProgram& cached = ProgramCache::get().program(
        gpu::metal_alternative, RENDER_ROAD_STORE_KEY, [] { return gpu::any::best_device(); },
        [](const gpu::device_holder& d) { return gpu::any::make_context(d); });
    const gpu::program_holder& program_holder = cached.program;
    gpu::visit_same_api(
        [&](auto& device, auto& queue, const auto& program) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(device)>, gpu::mtl_device>) {
                {
                    std::lock_guard<std::mutex> turn(cached.launches);
                    const VelmoraCore::ScopedResourceStore store =
                        velmora.resources.load_resources(RENDER_ROAD_STORE_KEY, queue, program, parameters,
                                                         velmora.bitmap(BitmapResource::profile_watermark));
                    if (block.is_float) {
                        gpu::mtl_buffer<gpu::float4> frame(device, block.width, block.height, block.stride);
                        std::memcpy(frame.contents(), block.data, block.bytes());
                        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
                        run_chain(queue, program, static_cast<const gpu::mtl_buffer<gpu::uchar4>*>(nullptr), frame,
                                  block.order, store, parameters);
                        encoding.end();
                        std::memcpy(block.data, frame.contents(), block.bytes());
                    } else {
                        gpu::mtl_buffer<gpu::uchar4> frame(device, block.width, block.height, block.stride);
                        gpu::mtl_buffer<gpu::float4> work(device, block.width, block.height);
                        std::memcpy(frame.contents(), block.data, block.bytes());
                        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
                        run_chain(queue, program, &frame, work, block.order, store, parameters);
                        encoding.end();
                        std::memcpy(block.data, frame.contents(), block.bytes());
                    }
                }
                velmora.expire_resources(RENDER_ROAD_STORE_KEY);
            } else {
                throw std::invalid_argument(gpu::mixed_gpu_apis_message);
            }
        },
        device_holder, queue_holder, program_holder);
}

// Runs the colour pipeline over the block in place, on the device
// best_device picks.
void render_block(Velmora& velmora, const RenderParameters& parameters, const HostBlock& block) {
    if (block.width == 0 || block.height == 0) return;
    gpu::device_holder device = gpu::any::best_device();
    if (device.index() == gpu::metal_alternative)
        render_on_metal(velmora, parameters, block, std::move(device));
    else
        render_on_opencl(velmora, parameters, block);
}

// The host copy of the input into the output, from the in-data's output origin.
PF_Err copy_input(PF_InData* in_data, PF_LayerDef* input, PF_LayerDef* output) {
    if (in_data->utils == nullptr || in_data->utils->copy == nullptr) return PF_Err_INTERNAL_FAILURE;
    const PF_Rect source{-in_data->output_origin.h, -in_data->output_origin.v,
                         output->width - in_data->output_origin.h, output->height - in_data->output_origin.v};
    return in_data->utils->copy(in_data->effect_ref, input, output, &source, nullptr);
}

bool is_empty(const PF_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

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
    explicit CheckedOutParams(PF_InData* in_data) : in_data_(in_data), defs_(UI_PARAM_COUNT), array_(UI_PARAM_COUNT) {
        std::memset(defs_.data(), 0, defs_.size() * sizeof(PF_ParamDef));
        for (std::int32_t i = 1; i < UI_PARAM_COUNT; ++i) {
            array_[i] = &defs_[i];
            const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, i, in_data->current_time,
                                                             in_data->time_step, in_data->time_scale, &defs_[i]);
            if (err != PF_Err_NONE) {
                checkout_error_ = err;
                break;
            }
            checked_out_ = i;
        }
    }
    ~CheckedOutParams() { check_in(); }
    CheckedOutParams(const CheckedOutParams&) = delete;
    CheckedOutParams& operator=(const CheckedOutParams&) = delete;

    PF_Err checkout_error() const { return checkout_error_; }
    PF_ParamDef** array() { return array_.data(); }
    // Checks in what is still out, in index order; the first failure's code.
    PF_Err check_in() {
        PF_Err first = PF_Err_NONE;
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
        out_ = error_ == PF_Err_NONE;
    }
    ~CheckedOutInput() { check_in(); }
    CheckedOutInput(const CheckedOutInput&) = delete;
    CheckedOutInput& operator=(const CheckedOutInput&) = delete;

    PF_Err error() const { return error_; }
    PF_EffectWorld* pixels() const { return pixels_; }
    PF_Err check_in() {
        if (!out_) return PF_Err_NONE;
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
    PF_RenderRequest request = extra->input->output_request;
    PF_CheckoutResult result{};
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
    CheckedOutInput input(in_data, extra->cb);
    PF_EffectWorld* output = nullptr;
    PF_Err err = input.error();
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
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
    try {
        if (input.pixels() == nullptr || output == nullptr) throw std::invalid_argument("No input or output pixels");
        if (copy_input(in_data, input.pixels(), output) != PF_Err_NONE)
            throw std::runtime_error("Failed to copy the input into the output");
        RenderParameters parameters = get_render_parameters(params.array());
        parameters.flip_watermark = false;
        parameters.width = static_cast<std::uint32_t>(output->width);
        parameters.height = static_cast<std::uint32_t>(output->height);
        if (output->row_bytes < 0) throw std::invalid_argument("Output rows stored bottom-up");
        render_block(Velmora::instance(), parameters,
                     HostBlock{static_cast<std::byte*>(output->data), static_cast<std::size_t>(output->row_bytes),
                               parameters.width, parameters.height, is_float, ChannelOrder::argb});
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, Plugin::render, "%s", e.what());
        render_error = PF_Err_INTERNAL_FAILURE;
    }
    const PF_Err checkin = params.check_in();
    return first_error({render_error, checkin, input.check_in()});
}

PF_Err premiere_render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output) {
    if (params == nullptr || params[0] == nullptr || output == nullptr) return PF_Err_INTERNAL_FAILURE;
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
        if (row_bytes < 0 && output->height > 0) first += (output->height - 1) * row_bytes;
        render_block(Velmora::instance(), parameters,
                     HostBlock{first, static_cast<std::size_t>(row_bytes < 0 ? -row_bytes : row_bytes),
                               parameters.width, parameters.height, format == PrPixelFormat_BGRA_4444_32f,
                               ChannelOrder::bgra});
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, Plugin::render, "%s", e.what());
    }
    return PF_Err_NONE;
}
