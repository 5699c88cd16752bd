/*
 * Plays Premiere's side of a GPU filter's life: it makes the device and queue, fills seven suite
 * tables with plain C functions, and calls the filter's create, render and dispose entries. The C
 * functions receive no host object, so those that need host state reach the one live host through
 * a file-level pointer. While the filter runs, it calls back through these suites for frames,
 * parameters and memory. Misconduct such as leaked memory or a released device goes to the host's
 * findings and does not stop the run. An instance has to be created before it is rendered.
 */
#include "host/gpu_filter_host.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velmora::host {

namespace mtl = platform::metal;

namespace {

// Set by the constructor and cleared by the destructor. The trampolines dereference it without a
// test, so the filter may call the suites only while a host is alive.
GpuFilterHost* current_host = nullptr;

// The cast rounds and the bit cast takes the raw 16 bits: 1.0 becomes 0x3C00. Nothing is clamped
// to 0..1; values too large for a half turn into infinity.
std::uint16_t to_half(float v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); }
float from_half(std::uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }

// ---- C trampolines

PrSuiteError device_count(std::uint32_t* count) {
    if (count) *count = 1;
    return kPrSuiteError_None;
}
PrSuiteError device_info(std::uint32_t, std::uint32_t index, PrGPUDeviceInfo* info) {
    return GpuFilterHost::current()->cb_device_info(index, info);
}
PrSuiteError ppix_data(PPixHand frame, void** data) {
    // A PPixHand points to a pointer, so both levels are tested. The answer is the MTLBuffer
    // object itself, not its contents, and no reference is added for the caller.
    if (!frame || !*frame || !data) return kPrSuiteError_NotSupported;
    *data = (*frame)->host_private;
    return kPrSuiteError_None;
}
PrSuiteError ppix_device_index(PPixHand frame, std::uint32_t* index) {
    if (!frame || !index) return kPrSuiteError_NotSupported;
    *index = 0;
    return kPrSuiteError_None;
}
PrSuiteError clear_frame(std::uint32_t, PPixHand frame) {
    if (!frame || !*frame) return kPrSuiteError_NotSupported;
    auto* memory = static_cast<mtl::MTLBuffer*>((*frame)->host_private);
    // Clears the whole buffer, row padding included. The CPU can write it directly because
    // GpuFrame asks for shared storage.
    std::memset(memory->contents(), 0, memory->length());
    return kPrSuiteError_None;
}
PrMemoryPtr new_ptr(std::uint32_t size) { return GpuFilterHost::current()->cb_new_ptr(size); }
void dispose_ptr(PrMemoryPtr ptr) { GpuFilterHost::current()->cb_dispose_ptr(ptr); }
// Answers success without freeing anything: the buffer belongs to GpuFrame, whose destructor
// releases it.
PrSuiteError ppix_dispose(PPixHand) { return kPrSuiteError_None; }
PrSuiteError ppix_bounds(PPixHand frame, prRect* bounds) {
    if (!frame || !*frame || !bounds) return kPrSuiteError_NotSupported;
    *bounds = (*frame)->bounds;
    return kPrSuiteError_None;
}
PrSuiteError ppix_row_bytes(PPixHand frame, std::int32_t* row_bytes) {
    return GpuFilterHost::current()->cb_row_bytes(frame, row_bytes);
}
PrSuiteError ppix_format(PPixHand frame, PrPixelFormat* format) {
    if (!frame || !*frame || !format) return kPrSuiteError_NotSupported;
    *format = (*frame)->pixel_format;
    return kPrSuiteError_None;
}
// The bounds start at 0, so `bottom` is the height and the product covers the padding too: 10 rows
// of 1664 bytes give 16640. Both factors are widened first, so the product is not cut to 32 bits.
PrSuiteError ppix_size(PPixHand frame, std::uint64_t* size) {
    if (!frame || !*frame || !size) return kPrSuiteError_NotSupported;
    *size = static_cast<std::uint64_t>((*frame)->row_bytes) * static_cast<std::uint64_t>((*frame)->bounds.bottom);
    return kPrSuiteError_None;
}
PrSuiteError transition_progress(PF_EffectRef, float* progress) {
    if (progress) *progress = 0;
    return kPrSuiteError_None;
}
PrSuiteError node_property(std::int32_t node, const char* key, PrMemoryPtr* value) {
    return GpuFilterHost::current()->cb_node_property(node, key, value);
}
// The time is dropped: the answer is the effect instance's present value, whatever moment the
// filter asks about.
PrSuiteError get_param(std::int32_t node, std::int32_t index, PrTime, PrParam* value) {
    return GpuFilterHost::current()->cb_param(node, index, value);
}

}  // namespace

// ---------------------------------------------------------------- frames

GpuFrame::GpuFrame(mtl::MTLDevice* device, int width, int height, bool is_half, int padding_pixels)
    : is_half_(is_half) {
    // Four channels of 2 or 4 bytes. Padding is counted in pixels, so a half row of 100 pixels
    // with 4 of padding takes 104 x 8 = 832 bytes.
    const std::int32_t pixel = is_half ? 8 : 16;
    record_.bounds = {0, 0, width, height};
    record_.row_bytes = (width + padding_pixels) * pixel;
    // Filters tell the depths apart by bits per pixel; half frames carry no format word here.
    record_.pixel_format = is_half ? 0 : PrPixelFormat_BGRA_4444_32f;
    record_.bits_per_pixel = is_half ? 64 : 128;
    memory_ = device->newBufferWithLength(static_cast<std::size_t>(record_.row_bytes) * height,
                                          mtl::MTLResourceStorageModeShared);
    if (!memory_) throw std::runtime_error("The host could not make a GPU frame");
    // Zeroed so that the padding, and pixels that set() does not cover, hold a known value.
    std::memset(memory_->contents(), 0, memory_->length());
    record_.host_private = memory_;
}

GpuFrame::~GpuFrame() {
    if (memory_) memory_->release();
}

void GpuFrame::set(const Image& image) {
    auto* base = static_cast<std::byte*>(memory_->contents());
    // Only the area both pictures share is copied: a larger image is cut at the right and bottom,
    // a smaller one leaves the other pixels as they were.
    for (int y = 0; y < image.height && y < record_.bounds.bottom; ++y)
        for (int x = 0; x < image.width && x < record_.bounds.right; ++x) {
            const float* p = image.pixel(x, y);
            const float bgra[4] = {p[2], p[1], p[0], p[3]};
            // The row offset is in bytes, so it is added before the cast; the later step of x * 4
            // counts channels.
            std::byte* at = base + static_cast<std::size_t>(y) * record_.row_bytes;
            if (is_half_) {
                auto* h = reinterpret_cast<std::uint16_t*>(at) + x * 4;
                for (int c = 0; c < 4; ++c) h[c] = to_half(bgra[c]);
            } else {
                std::memcpy(reinterpret_cast<float*>(at) + x * 4, bgra, sizeof bgra);
            }
        }
}

// The reverse of set(), at the frame's own size and without the padding. It waits for nothing, so
// GPU work that writes the frame must have finished.
Image GpuFrame::get() const {
    Image image(record_.bounds.right, record_.bounds.bottom);
    const auto* base = static_cast<const std::byte*>(memory_->contents());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            float bgra[4];
            const std::byte* at = base + static_cast<std::size_t>(y) * record_.row_bytes;
            if (is_half_) {
                const auto* h = reinterpret_cast<const std::uint16_t*>(at) + x * 4;
                for (int c = 0; c < 4; ++c) bgra[c] = from_half(h[c]);
            } else {
                std::memcpy(bgra, reinterpret_cast<const float*>(at) + x * 4, sizeof bgra);
            }
            float* p = image.pixel(x, y);
            p[0] = bgra[2];
            p[1] = bgra[1];
            p[2] = bgra[0];
            p[3] = bgra[3];
        }
    return image;
}

// ---------------------------------------------------------------- host

GpuFilterHost* GpuFilterHost::current() noexcept { return current_host; }

GpuFilterHost::GpuFilterHost(Host& host, const PrGPUFilter& filter, PrGPUDeviceFramework framework)
    : host_(host), filter_(filter), framework_(framework) {
    if (current_host) throw std::runtime_error("Another GPU filter host is alive");
    device_ = mtl::MTLCreateSystemDefaultDevice();
    if (!device_) throw std::runtime_error("The host has no GPU device");
    queue_ = device_->newCommandQueue();
    // Set only after the device check: a constructor that throws there runs no destructor, and the
    // pointer would be left naming a dead object.
    current_host = this;

    // These lists fill the tables by position, so their order has to follow the fields of each
    // suite struct.
    device_suite_ = {&device_count, &device_info, &ppix_data, &ppix_device_index};
    image_processing_suite_ = {&clear_frame};
    memory_suite_ = {&new_ptr, &dispose_ptr};
    ppix_suite_ = {&ppix_dispose, &ppix_bounds, &ppix_row_bytes, &ppix_format};
    ppix2_suite_ = {&ppix_size};
    transition_suite_ = {&transition_progress};
    video_segment_suite_ = {&node_property, &get_param};
    SuiteRegistry& r = host.suites();
    r.add(kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion, &device_suite_);
    r.add(kPrSDKGPUImageProcessingSuite, kPrSDKGPUImageProcessingSuiteVersion, &image_processing_suite_);
    r.add(kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion, &memory_suite_);
    r.add(kPrSDKPPixSuite, kPrSDKPPixSuiteVersion, &ppix_suite_);
    r.add(kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion, &ppix2_suite_);
    r.add(kPrSDKTransitionSuite, kPrSDKTransitionSuiteVersion, &transition_suite_);
    r.add(kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion, &video_segment_suite_);
    suites_.basic_suite = host.basic_suite();
}

GpuFilterHost::~GpuFilterHost() {
    if (!memory_.empty()) host_.findings().add("GPU filter left memory of the memory manager suite undisposed");
    // Freed directly, because cb_dispose_ptr would erase from the set this loop is walking.
    for (PrMemoryPtr p : memory_) std::free(p);
    if (queue_) queue_->release();
    if (device_) device_->release();
    current_host = nullptr;
}

PrSuiteError GpuFilterHost::create(GpuFilterInstance& instance, EffectInstance& effect, std::uint32_t device_index) {
    const std::int32_t node = next_node_++;
    // Entered before CreateInstance, since the filter may ask for this node's property or
    // parameters inside that call. Dispose does not remove the entry, so the effect must live as
    // long as the filter can ask about the node.
    nodes_[node] = &effect;
    instance.effect = &effect;
    instance.record = {};
    instance.record.suites = &suites_;
    instance.record.device_index = device_index;
    instance.record.timeline_id = 1;
    instance.record.node_id = node;
    const PrSuiteError result = filter_.CreateInstance(&instance.record);
    // Negative codes are refusals. dispose() skips a refused instance, so private data left in its
    // record would never be given back; hence the finding.
    instance.created = result >= 0;
    if (!instance.created && instance.record.private_data)
        host_.findings().add("A refused GPU filter instance left its private data set");
    return result;
}

PrSuiteError GpuFilterHost::render(GpuFilterInstance& instance, GpuFrame& frame, PrTime clip_time) {
    if (!instance.created) throw std::logic_error("render of a GPU filter instance that was not created");
    PrGPUFilterRenderParams params{};
    params.clip_time = clip_time;
    params.sequence_time = clip_time;
    // Input and output are the same frame, so the filter renders in place. The output handle goes
    // by address, which lets the check below see whether the filter swapped it.
    PPixHand input = frame.handle();
    PPixHand output = frame.handle();
    const Borrowed before = borrowed();
    const PrSuiteError result = filter_.Render(&instance.record, &params, &input, 1, &output);
    if (output != frame.handle()) host_.findings().add("GPU filter replaced the output frame");
    check_borrowed(before, "render");
    return result;
}

PrSuiteError GpuFilterHost::dispose(GpuFilterInstance& instance) {
    // Makes a dispose of a refused or already disposed instance a no-op. Further down `created` is
    // cleared whatever the filter answers, so a failed dispose is not sent again.
    if (!instance.created) return kPrSuiteError_None;
    const Borrowed before = borrowed();
    const PrSuiteError result = filter_.DisposeInstance(&instance.record);
    check_borrowed(before, "dispose");
    instance.created = false;
    if (instance.record.private_data) host_.findings().add("GPU filter left its private data after dispose");
    return result;
}

GpuFilterHost::Borrowed GpuFilterHost::borrowed() const {
    return {device_->retainCount(), queue_->retainCount()};
}

// Only a drop counts: a device going from 3 references to 2 is reported, from 3 to 4 is not.
void GpuFilterHost::check_borrowed(const Borrowed& before, const char* call) {
    const Borrowed after = borrowed();
    // Cached GPU objects may hold the device; a filter that released a
    // borrowed handle leaves fewer references than there were.
    if (after.device < before.device || after.queue < before.queue)
        host_.findings().add(std::string("GPU filter released the host's device or queue in ") + call);
}

// ---------------------------------------------------------------- callbacks

PrSuiteError GpuFilterHost::cb_device_info(std::uint32_t device_index, PrGPUDeviceInfo* info) {
    if (!info) return kPrSuiteError_IndexOutOfRange;
    // Every index names the one device of the layer.
    (void)device_index;
    *info = {};
    info->framework = framework_;
    if (framework_ == PrGPUDeviceFramework_Metal) {
        info->device_handle = device_;
        info->command_queue_handle = queue_;
    } else {
        // The filter gets the native objects beneath the layer here, and a context as well; the
        // Metal branch leaves the context handle cleared.
        info->device_handle = device_->native_device();
        info->context_handle = device_->native_context();
        info->command_queue_handle = device_->transfer_queue();
    }
    return kPrSuiteError_None;
}

PrSuiteError GpuFilterHost::cb_node_property(std::int32_t node_id, const char* key, PrMemoryPtr* value) {
    auto it = nodes_.find(node_id);
    if (it == nodes_.end() || !key || !value) return kPrSuiteError_NotSupported;
    if (omit_runtime_id_ || std::strcmp(key, kVideoSegmentProperty_Effect_RuntimeInstanceID) != 0)
        return kPrSuiteError_NotSupported;
    // The text goes out in memory from cb_new_ptr, terminator included (42 takes 3 bytes). The
    // filter has to dispose it through the memory suite, or it counts as outstanding.
    const std::string text = std::to_string(it->second->filter_instance_id);
    *value = cb_new_ptr(static_cast<std::uint32_t>(text.size() + 1));
    std::memcpy(*value, text.c_str(), text.size() + 1);
    return kPrSuiteError_None;
}

PrSuiteError GpuFilterHost::cb_param(std::int32_t node_id, std::int32_t index, PrParam* value) {
    auto it = nodes_.find(node_id);
    if (it == nodes_.end() || !value) return kPrSuiteError_NotSupported;
    EffectInstance& effect = *it->second;
    // Entry 0 of the effect's values is out of reach: index 0 reads entry 1, and with 5 entries
    // the last valid index is 3.
    const std::int32_t ae_index = index + 1;
    if (ae_index < 1 || ae_index >= effect.values.count()) return kPrSuiteError_IndexOutOfRange;
    const PF_ParamDef& def = effect.values.at(ae_index).def;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            value->type = kPrParamType_Float64;
            value->mFloat64 = def.u.fs_d.value;
            return kPrSuiteError_None;
        case PF_Param_CHECKBOX:
            value->type = kPrParamType_Int8;
            value->mInt8 = static_cast<std::int8_t>(def.u.bd.value != 0);
            return kPrSuiteError_None;
        case PF_Param_POPUP:
            value->type = kPrParamType_Int32;
            // Stored choices count from 1, so a stored 3 is answered as 2.
            value->mInt32 = def.u.pd.value - 1;
            return kPrSuiteError_None;
        case PF_Param_ANGLE:
            value->type = kPrParamType_Float32;
            // Angles are stored as 16.16 fixed point: 5898240 / 65536 = 90 degrees.
            value->mFloat32 = static_cast<float>(def.u.ad.value / 65536.0);
            return kPrSuiteError_None;
        default:
            return kPrSuiteError_NotSupported;
    }
}

PrSuiteError GpuFilterHost::cb_row_bytes(PPixHand frame, std::int32_t* row_bytes) {
    // Comes before the pointer tests, so a failure set with fail_row_bytes is answered whatever
    // the arguments.
    if (row_bytes_error_ != kPrSuiteError_None) return row_bytes_error_;
    if (!frame || !*frame || !row_bytes) return kPrSuiteError_NotSupported;
    *row_bytes = (*frame)->row_bytes;
    return kPrSuiteError_None;
}

PrMemoryPtr GpuFilterHost::cb_new_ptr(std::uint32_t size) {
    // malloc(0) may return null, which would look like a failure, so a size of 0 gets one byte.
    auto* p = static_cast<PrMemoryPtr>(std::malloc(size ? size : 1));
    if (p) memory_.insert(p);
    return p;
}

void GpuFilterHost::cb_dispose_ptr(PrMemoryPtr ptr) {
    // The erase both looks the pointer up and forgets it. A second dispose, a foreign pointer or
    // null is therefore reported and never reaches free.
    if (memory_.erase(ptr) == 0) {
        host_.findings().add("GPU filter disposed memory the host did not hand out");
        return;
    }
    std::free(ptr);
}

}  // namespace velmora::host
