#pragma once

// Premiere's GPU road as the stand-in host runs it: the seven suites a GPU
// filter acquires, one GPU device of the host's own (the Metal-shaped layer's
// device and a command queue the host made on it, or an OpenCL device, which
// a filter may refuse), and frames in that device's memory. The device, the
// queue and every frame stay the host's: a filter only borrows them.
//
// Parameters are read through the video segment suite from the effect
// instance's values (index = effect-entry index - 1, popups from 0, angles
// in degrees). The node property "EffectNode::RuntimeInstanceID" is the
// instance's filter-instance identifier as decimal text.

#include "host/frames.h"
#include "host/host.h"
#include "platform/host_sdk/gpu_filter.h"
#include "platform/metal/metal.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace velmora::host {

// One frame in the host device's memory: BGRA, 32-bit float (128 bits a
// pixel) or 16-bit float (64), rows `row_bytes` apart.
class GpuFrame {
public:
    GpuFrame(platform::metal::MTLDevice* device, int width, int height, bool is_half, int padding_pixels = 0);
    ~GpuFrame();
    GpuFrame(const GpuFrame&) = delete;
    GpuFrame& operator=(const GpuFrame&) = delete;

    // Half frames take each channel rounded to the nearest binary16 value.
    void set(const Image& image);
    Image get() const;

    PPixHand handle() { return &record_ptr_; }
    PPix& record() { return record_; }
    platform::metal::MTLBuffer* memory() const { return memory_; }
    bool is_half() const { return is_half_; }

private:
    platform::metal::MTLBuffer* memory_ = nullptr;
    bool is_half_;
    PPix record_{};
    PPix* record_ptr_ = &record_;
};

// A GPU filter instance as the host keeps it.
struct GpuFilterInstance {
    PrGPUFilterInstance record{};
    EffectInstance* effect = nullptr;
    bool created = false;
};

class GpuFilterHost {
public:
    // Registers the seven suites with `host` (one GPU filter host at a time)
    // and makes the host's device: Metal (the Metal-shaped layer's system
    // device and a new queue on it) or, for `PrGPUDeviceFramework_OpenCL`,
    // the OpenCL device under that same layer. `filter` is the filter's
    // function table. Throws std::runtime_error when no Metal device exists.
    // The suites stay registered with the host: this object must outlive
    // every command the host sends after it.
    GpuFilterHost(Host& host, const PrGPUFilter& filter,
                  PrGPUDeviceFramework framework = PrGPUDeviceFramework_Metal);
    ~GpuFilterHost();
    GpuFilterHost(const GpuFilterHost&) = delete;
    GpuFilterHost& operator=(const GpuFilterHost&) = delete;

    // Create-instance for the effect instance; the answer of the filter.
    // Every device index names the host's one device.
    PrSuiteError create(GpuFilterInstance& instance, EffectInstance& effect, std::uint32_t device_index = 0);
    // Render with `frame` as the output frame (which holds the picture) and
    // the input frame.
    PrSuiteError render(GpuFilterInstance& instance, GpuFrame& frame, PrTime clip_time = 0);
    PrSuiteError dispose(GpuFilterInstance& instance);

    platform::metal::MTLDevice* device() const { return device_; }
    platform::metal::MTLCommandQueue* queue() const { return queue_; }

    // ---- error roads
    // The row-bytes call answers `code`.
    void fail_row_bytes(PrSuiteError code) { row_bytes_error_ = code; }
    // The node property of the runtime instance identifier cannot be read.
    void omit_runtime_id(bool omit) { omit_runtime_id_ = omit; }
    // Memory from the memory manager suite not yet disposed.
    int outstanding_memory() const { return static_cast<int>(memory_.size()); }

    // ---- callbacks (public for the C trampolines)
    PrSuiteError cb_device_info(std::uint32_t device_index, PrGPUDeviceInfo* info);
    PrSuiteError cb_node_property(std::int32_t node_id, const char* key, PrMemoryPtr* value);
    PrSuiteError cb_param(std::int32_t node_id, std::int32_t index, PrParam* value);
    PrSuiteError cb_row_bytes(PPixHand frame, std::int32_t* row_bytes);
    PrMemoryPtr cb_new_ptr(std::uint32_t size);
    void cb_dispose_ptr(PrMemoryPtr ptr);
    static GpuFilterHost* current() noexcept;

private:
    // References of the host's device and queue: a filter borrows them.
    struct Borrowed {
        std::size_t device = 0;
        std::size_t queue = 0;
    };
    Borrowed borrowed() const;
    void check_borrowed(const Borrowed& before, const char* call);

    Host& host_;
    PrGPUFilter filter_;
    PrGPUDeviceFramework framework_;
    platform::metal::MTLDevice* device_ = nullptr;
    platform::metal::MTLCommandQueue* queue_ = nullptr;
    PrGPUFilterSuites suites_{};
    std::map<std::int32_t, EffectInstance*> nodes_;
    std::int32_t next_node_ = 1;
    std::set<PrMemoryPtr> memory_;
    PrSuiteError row_bytes_error_ = kPrSuiteError_None;
    bool omit_runtime_id_ = false;

    PrSDKGPUDeviceSuite device_suite_{};
    PrSDKGPUImageProcessingSuite image_processing_suite_{};
    PrSDKMemoryManagerSuite memory_suite_{};
    PrSDKPPixSuite ppix_suite_{};
    PrSDKPPix2Suite ppix2_suite_{};
    PrSDKTransitionSuite transition_suite_{};
    PrSDKVideoSegmentSuite video_segment_suite_{};
};

}  // namespace velmora::host
