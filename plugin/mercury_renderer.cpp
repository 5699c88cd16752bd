/*
 * Grades frames one at a time in the host's own GPU memory. Setup collects the host's suites,
 * notes which effect instance the filter serves and builds the GPU program; rendering uses the
 * suites without testing them again, so it has to follow a successful setup. For a frame, the
 * output's memory and size are read, a settings record is built from them and from the segment's
 * parameters, and the renderer works directly on that memory. The shared singleton supplies
 * resources and the watermark and receives the histogram, filed under the instance id.
 */
#include "plugin/mercury_renderer.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "logging/debug_log.h"
#include "pipeline/render/frame_render.h"
#include "plugin/render_parameters_build.h"
#include "plugin/velmora.h"

namespace {

// The singleton's answers, with the histogram-refresh flag of one instance.
class InstanceRenderState final : public RenderState {
public:
    // Both references lead to the singleton, so this object must not outlive it; Render keeps it
    // on the stack for one frame.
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

}  // namespace

MercuryRenderer::~MercuryRenderer() = default;

// Tests the members in a fixed order, so with several suites absent only the first name is logged.
// Render relies on the null answer given here at setup.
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
        // The host gives the id as text: "17" becomes 17. If the property cannot be read the id
        // stays 0, and text that does not start with a number gives 0 as well.
        std::string id_text;
        if (get_property(kVideoSegmentProperty_Effect_RuntimeInstanceID, id_text))
            instance_id_ = static_cast<std::int32_t>(std::strtol(id_text.c_str(), nullptr, 10));
        if (device_info_.framework != PrGPUDeviceFramework_Metal) return kPrSuiteError_NotSupported;
        renderer_.emplace(VelmoraCore::FrameRenderer::on_host_metal(
            velmora.resources, device_index_, device_info_.device_handle, device_info_.command_queue_handle));
        // Building the program during setup puts a build failure into the answer to the host. Left
        // to the first frame, the same failure would only be logged by Render.
        renderer_->prepare_program();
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
    // 128 bits per pixel means four 32-bit floats; any other depth is passed on as four 16-bit
    // halves.
    const bool is_float = (*frame)->bits_per_pixel == 128;
    void* memory = nullptr;
    const PrSuiteError memory_error = gpu_device_suite_->GetGPUPPixData(frame, &memory);
    std::int32_t row_bytes = 0;
    const PrSuiteError row_bytes_error = ppix_suite_->GetRowBytes(frame, &row_bytes);
    if (row_bytes_error != kPrSuiteError_None) {
        LOG_MESSAGE(ERR, MercuryRenderer::Render, "Failed to get output image rowbytes err: %d", row_bytes_error);
        return row_bytes_error;
    }
    // A null address without an error code counts as a failure too, so memory is non-null below
    // this point. Row bytes were tested first, so their error is the one returned when both calls
    // fail.
    if (memory_error != kPrSuiteError_None || !memory) {
        const PrSuiteError err = memory_error != kPrSuiteError_None ? memory_error : kPrSuiteError_NotSupported;
        LOG_MESSAGE(ERR, MercuryRenderer::Render, "Failed to get output image memory err: %d", err);
        return err;
    }

    try {
        // Thrown inside the try block, so it is logged like any other render failure and does not
        // reach the host.
        if (!renderer_) throw std::logic_error("The GPU filter was not initialized on a Metal device");
        Velmora& velmora = Velmora::instance();
        InstanceRenderState state(velmora, instance_id_);
        const VelmoraCore::RenderParameters record =
            get_render_parameters(video_segment_suite_, node_id_, params, width, height, state);
        const VelmoraCore::FrameView view{nullptr,
                                          memory,
                                          row_bytes < 0 ? 0 : static_cast<std::size_t>(row_bytes),
                                          record.width,
                                          record.height,
                                          is_float ? VelmoraCore::PixelType::float4 : VelmoraCore::PixelType::half4,
                                          VelmoraCore::ChannelOrder::bgra};
        std::optional<Histogram> histogram =
            renderer_->render(view, velmora.bitmap(BitmapResource::profile_watermark), record, instance_id_);
        // The histogram is stored before the request is cleared. When rendering throws or yields
        // no histogram, the flag keeps its value and a pending request stays open for a later
        // frame.
        if (histogram) {
            velmora.add_histogram(instance_id_, std::move(*histogram));
            velmora.set_histogram_refresh(instance_id_, false);
        }
        velmora.expire_resources(device_index_);
    } catch (const std::exception& e) {
        LOG_MESSAGE(ERR, MercuryRenderer, "%s", e.what());
    } catch (...) {
        LOG_MESSAGE(ERR, MercuryRenderer, "%s", "Unknown failure");
    }
    return kPrSuiteError_None;
}
