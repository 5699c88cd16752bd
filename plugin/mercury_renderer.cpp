#include "plugin/mercury_renderer.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "logging/debug_log.h"
#include "pipeline/render/histogram.h"
#include "pipeline/render/renderer.h"
#include "platform/metal/metal.h"
#include "plugin/render_parameters_build.h"
#include "plugin/velmora.h"

namespace gpu = VelmoraCore::gpu;

namespace {

// The singleton's answers, with the histogram-refresh flag of one instance.
class InstanceRenderState final : public RenderState {
public:
    InstanceRenderState(Velmora& velmora, std::int32_t instance_id)
        : velmora_(velmora), shared_(velmora), instance_id_(instance_id) {}
    bool has_new_colormanagement() const override { return shared_.has_new_colormanagement(); }
    VelmoraCore::Profile profile(int id) const override { return shared_.profile(id); }
    bool is_profile_installed(unsigned id) const override { return shared_.is_profile_installed(id); }
    std::optional<Codec> camera_pack(const VelmoraCore::Profile& profile) override {
        return shared_.camera_pack(profile);
    }
    bool needs_histogram_refresh() const override { return velmora_.needs_histogram_refresh(instance_id_); }

private:
    Velmora& velmora_;
    SingletonRenderState shared_;
    std::int32_t instance_id_;
};

// The host's frame memory as a frame buffer of `T`, never released by us.
template <typename T>
gpu::mtl_buffer<T> wrap_host_frame(platform::metal::MTLBuffer* memory, std::uint32_t width, std::uint32_t height,
                                   std::int32_t row_bytes) {
    if (row_bytes <= 0 || static_cast<std::size_t>(row_bytes) % sizeof(T) != 0 ||
        static_cast<std::size_t>(row_bytes) < std::size_t{width} * sizeof(T))
        throw std::invalid_argument("Output frame row bytes " + std::to_string(row_bytes) + " do not hold " +
                                    std::to_string(width) + " pixels");
    const std::size_t bytes = std::size_t{height} * static_cast<std::size_t>(row_bytes);
    if (memory->length() < bytes)
        throw std::invalid_argument("Output frame memory is smaller than its rows");
    gpu::mtl_buffer<T> frame;
    frame.handle = memory;
    frame.non_owning = true;
    frame.width = width;
    frame.height = height;
    frame.count = std::size_t{width} * height;
    frame.row_bytes = static_cast<std::size_t>(row_bytes);
    frame.bytes = bytes;
    frame.pitch = frame.row_bytes / sizeof(T);
    return frame;
}

template <typename T>
void swap_red_blue(const gpu::mtl_command_queue& queue, const gpu::mtl_program& program,
                   const gpu::mtl_buffer<T>& frame) {
    const auto w = static_cast<unsigned int>(frame.width), h = static_cast<unsigned int>(frame.height);
    gpu::execute_kernel<2>(queue, program.kernel("convert_float4_rgba_bgra"), {frame.width, frame.height}, frame, w,
                           h, static_cast<unsigned int>(frame.pitch), std::is_same_v<T, gpu::half4>);
}

template <typename T>
void render_frame(Velmora& velmora, std::uint32_t device_index, std::int32_t instance_id,
                  gpu::mtl_command_queue& queue, const gpu::mtl_program& program, platform::metal::MTLBuffer* memory,
                  std::int32_t row_bytes, const VelmoraCore::RenderParameters& record) {
    {
        const VelmoraCore::ScopedResourceStore store = velmora.resources.load_resources(
            device_index, queue, program, record, velmora.bitmap(BitmapResource::profile_watermark));
        const gpu::mtl_buffer<T> frame = wrap_host_frame<T>(memory, record.width, record.height, row_bytes);
        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
        swap_red_blue(queue, program, frame);
        VelmoraCore::Renderer::render(queue, program, frame, store, record);
        swap_red_blue(queue, program, frame);
        encoding.end();
        if (record.compute_histogram) {
            const auto& thumbnail = store.buffer_uchar4<gpu::metal>(VelmoraCore::ResourceType::histogram_buffer);
            velmora.add_histogram(instance_id, VelmoraCore::make_histogram(queue, program, frame, thumbnail, instance_id));
            velmora.set_histogram_refresh(instance_id, false);
        }
    }
    velmora.expire_resources(device_index);
}

}  // namespace

MercuryRenderer::~MercuryRenderer() = default;

const char* MercuryRenderer::missing_suite() const {
    if (!gpu_device_suite_) return kPrSDKGPUDeviceSuite;
    if (!gpu_image_processing_suite_) return kPrSDKGPUImageProcessingSuite;
    if (!memory_manager_suite_) return kPrSDKMemoryManagerSuite;
    if (!ppix_suite_) return kPrSDKPPixSuite;
    if (!ppix2_suite_) return kPrSDKPPix2Suite;
    if (!transition_suite_) return kPrSDKTransitionSuite;
    if (!video_segment_suite_) return kPrSDKVideoSegmentSuite;
    return nullptr;
}

PrSuiteError MercuryRenderer::Initialize(PrGPUFilterInstance* instance) {
    if (!instance) return kPrSuiteError_NotSupported;
    acquire_suites(instance);
    if (const char* missing = missing_suite()) {
        LOG_MESSAGE(ERR, MercuryRenderer::Initialize, "Not able to acquire %s", missing);
        return kPrSuiteError_NotSupported;
    }
    try {
        Velmora& velmora = Velmora::instance();
        std::string id_text;
        if (get_property(kVideoSegmentProperty_Effect_RuntimeInstanceID, id_text))
            instance_id_ = static_cast<std::int32_t>(std::strtol(id_text.c_str(), nullptr, 10));
        if (device_info_.framework != PrGPUDeviceFramework_Metal) return kPrSuiteError_NotSupported;
        if (!device_info_.device_handle || !device_info_.command_queue_handle)
            throw std::invalid_argument("The host's Metal device or command queue is missing");

        queue_.emplace<gpu::mtl_command_queue>(
            static_cast<platform::metal::MTLCommandQueue*>(device_info_.command_queue_handle), true);
        device_.emplace<gpu::mtl_device>(static_cast<platform::metal::MTLDevice*>(device_info_.device_handle), true);
        context_.emplace<gpu::mtl_context>();

        if (velmora.has_mercury_program(device_index_)) return kPrSuiteError_None;
        velmora.add_mercury_program(device_index_, VelmoraCore::Renderer::initialize_program(device_, context_));
        return kPrSuiteError_None;
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, MercuryRenderer::Initialize, "%s", e.what());
    } catch (...) {
        LOG_MESSAGE(ERR, MercuryRenderer::Initialize, "%s", "Unknown failure");
    }
    return kPrSuiteError_NotSupported;
}

PrSuiteError MercuryRenderer::Render(const PrGPUFilterRenderParams* params, const PPixHand*, std::uint64_t,
                                     PPixHand* out_frame) {
    if (!out_frame || !*out_frame || !**out_frame) return kPrSuiteError_NotSupported;
    const PPixHand frame = *out_frame;
    prRect bounds{};
    ppix_suite_->GetBounds(frame, &bounds);
    const auto width = static_cast<std::uint32_t>(bounds.right - bounds.left);
    const auto height = static_cast<std::uint32_t>(bounds.bottom - bounds.top);
    const bool is_float = (*frame)->bits_per_pixel == 128;
    void* memory = nullptr;
    const PrSuiteError memory_error = gpu_device_suite_->GetGPUPPixData(frame, &memory);
    std::int32_t row_bytes = 0;
    const PrSuiteError row_bytes_error = ppix_suite_->GetRowBytes(frame, &row_bytes);
    if (row_bytes_error != kPrSuiteError_None) {
        LOG_MESSAGE(ERR, MercuryRenderer::Render, "Failed to get output image rowbytes err: %d", row_bytes_error);
        return row_bytes_error;
    }
    if (memory_error != kPrSuiteError_None || !memory) {
        const PrSuiteError err = memory_error != kPrSuiteError_None ? memory_error : kPrSuiteError_NotSupported;
        LOG_MESSAGE(ERR, MercuryRenderer::Render, "Failed to get output image memory err: %d", err);
        return err;
    }

    std::lock_guard<std::mutex> one_at_a_time(render_mutex_);
    try {
        platform::metal::autorelease_pool pool;
        Velmora& velmora = Velmora::instance();
        InstanceRenderState state(velmora, instance_id_);
        const VelmoraCore::RenderParameters record =
            get_render_parameters(video_segment_suite_, node_id_, params, width, height, state);
        const auto& program = std::get<gpu::mtl_program>(velmora.mercury_program(device_index_));
        auto& queue = std::get<gpu::mtl_command_queue>(queue_);
        auto* buffer = static_cast<platform::metal::MTLBuffer*>(memory);
        if (is_float)
            render_frame<gpu::float4>(velmora, device_index_, instance_id_, queue, program, buffer, row_bytes, record);
        else
            render_frame<gpu::half4>(velmora, device_index_, instance_id_, queue, program, buffer, row_bytes, record);
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, MercuryRenderer, "%s", e.what());
    } catch (...) {
        LOG_MESSAGE(ERR, MercuryRenderer, "%s", "Unknown failure");
    }
    return kPrSuiteError_None;
}
