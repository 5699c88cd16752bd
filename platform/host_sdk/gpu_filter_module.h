/*
 * Each host callback becomes a virtual call on a C++ object whose address travels in the
 * instance's private_data. CreateInstance builds the object and runs its Initialize, the calls
 * after that fetch the pointer and forward to it, and DisposeInstance deletes it. The base class
 * holds the suite pointers and device data that a filter works with, but it does not fill them by
 * itself. A derived Initialize therefore has to call acquire_suites() before it uses a suite or
 * get_property(), and the base destructor gives the suites back.
 */
#pragma once

// A base for Premiere GPU filters and the module that turns the host's plain
// filter functions into calls on one filter object per effect instance.

#include "platform/host_sdk/gpu_filter.h"

#include <cstdlib>
#include <new>
#include <string>

class PrGPUFilterBase {
public:
    PrGPUFilterBase() = default;
    // A copy would hold the same suite pointers and release them a second time in its destructor,
    // which would upset the host's count.
    PrGPUFilterBase(const PrGPUFilterBase&) = delete;
    PrGPUFilterBase& operator=(const PrGPUFilterBase&) = delete;
    // Releases every suite acquired by acquire_suites().
    virtual ~PrGPUFilterBase() { release_suites(); }

    // Sets the filter up for one instance and device; 0 on success. A
    // negative result makes the module delete the object.
    virtual PrSuiteError Initialize(PrGPUFilterInstance* instance) = 0;
    // The index and dependency outputs stay untouched in this default. A filter that needs other
    // frames overrides this method and Precompute.
    virtual PrSuiteError GetFrameDependencies(const PrGPUFilterRenderParams*, std::int32_t* /*query_index*/,
                                              PrGPUFilterFrameDependency*) {
        return kPrSuiteError_NotSupported;
    }
    virtual PrSuiteError Precompute(const PrGPUFilterRenderParams*, std::int32_t /*index*/, PPixHand) {
        return kPrSuiteError_NotSupported;
    }
    virtual PrSuiteError Render(const PrGPUFilterRenderParams* params, const PPixHand* frames,
                                std::uint64_t frame_count, PPixHand* out_frame) = 0;

protected:
    // Keeps the instance's suites pointer, device index, timeline and node
    // identifiers, acquires the seven suites a filter uses (a suite the host
    // lacks stays null) and reads the device information of the device index.
    void acquire_suites(PrGPUFilterInstance* instance) {
        // This assignment has to come before the first acquire(), because basic() finds the host's
        // suite registry through suites_.
        suites_ = instance->suites;
        device_index_ = instance->device_index;
        timeline_id_ = instance->timeline_id;
        node_id_ = instance->node_id;
        acquire(kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion, gpu_device_suite_);
        acquire(kPrSDKGPUImageProcessingSuite, kPrSDKGPUImageProcessingSuiteVersion, gpu_image_processing_suite_);
        acquire(kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion, memory_manager_suite_);
        acquire(kPrSDKPPixSuite, kPrSDKPPixSuiteVersion, ppix_suite_);
        acquire(kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion, ppix2_suite_);
        acquire(kPrSDKTransitionSuite, kPrSDKTransitionSuiteVersion, transition_suite_);
        acquire(kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion, video_segment_suite_);
        // If the suite or its function is absent, device_info_ keeps its zero initialiser, and a
        // zero framework field has the same value as PrGPUDeviceFramework_CUDA.
        if (gpu_device_suite_ && gpu_device_suite_->GetDeviceInfo)
            gpu_device_suite_->GetDeviceInfo(kPrSDKGPUDeviceSuiteVersion, device_index_, &device_info_);
    }

    // The text of a node property of this instance's effect; false when it
    // cannot be read. The host's memory is given back after copying.
    bool get_property(const char* key, std::string& value) const {
        // A suite table may exist while one of its functions is null, so the pointer to the table
        // and the pointer to the function are both tested.
        if (!video_segment_suite_ || !video_segment_suite_->GetNodeProperty) return false;
        PrMemoryPtr text = nullptr;
        // On failure, value keeps whatever the caller had in it.
        if (video_segment_suite_->GetNodeProperty(node_id_, key, &text) != kPrSuiteError_None || !text) return false;
        // The assignment copies up to the terminating zero and must come before PrDisposePtr,
        // which ends the life of the text.
        value = text;
        if (memory_manager_suite_ && memory_manager_suite_->PrDisposePtr) memory_manager_suite_->PrDisposePtr(text);
        return true;
    }

    PrGPUFilterSuites* suites_ = nullptr;
    std::uint32_t device_index_ = 0;
    std::int32_t timeline_id_ = 0;
    std::int32_t node_id_ = 0;
    PrGPUDeviceInfo device_info_{};
    const PrSDKGPUDeviceSuite* gpu_device_suite_ = nullptr;
    const PrSDKGPUImageProcessingSuite* gpu_image_processing_suite_ = nullptr;
    const PrSDKMemoryManagerSuite* memory_manager_suite_ = nullptr;
    const PrSDKPPixSuite* ppix_suite_ = nullptr;
    const PrSDKPPix2Suite* ppix2_suite_ = nullptr;
    const PrSDKTransitionSuite* transition_suite_ = nullptr;
    const PrSDKVideoSegmentSuite* video_segment_suite_ = nullptr;

private:
    // Before acquire_suites() has run this is null, and acquire() and release() then make no host
    // call.
    PF_BasicSuite* basic() const { return suites_ ? suites_->basic_suite : nullptr; }

    // The member changes only if the host reports success and delivers a non-null table. Otherwise
    // it keeps its null initialiser, which is how release() knows that there is nothing to give
    // back.
    template <typename Suite>
    void acquire(const char* name, std::int32_t version, const Suite*& suite) {
        PF_BasicSuite* b = basic();
        const void* table = nullptr;
        if (b && b->AcquireSuite && b->AcquireSuite(name, version, &table) == PF_Err_NONE && table)
            suite = static_cast<const Suite*>(table);
    }

    // Only a suite that was really acquired is released, once, under the same name and version.
    // Clearing the pointer makes a repeated call do nothing.
    template <typename Suite>
    void release(const char* name, std::int32_t version, const Suite*& suite) {
        PF_BasicSuite* b = basic();
        if (suite && b && b->ReleaseSuite) b->ReleaseSuite(name, version);
        suite = nullptr;
    }

    // Suites go back in the reverse order of acquire_suites(). This runs in the base destructor,
    // so a derived destructor can still use them. A suite added to one list must be added to the
    // other.
    void release_suites() {
        release(kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion, video_segment_suite_);
        release(kPrSDKTransitionSuite, kPrSDKTransitionSuiteVersion, transition_suite_);
        release(kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion, ppix2_suite_);
        release(kPrSDKPPixSuite, kPrSDKPPixSuiteVersion, ppix_suite_);
        release(kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion, memory_manager_suite_);
        release(kPrSDKGPUImageProcessingSuite, kPrSDKGPUImageProcessingSuiteVersion, gpu_image_processing_suite_);
        release(kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion, gpu_device_suite_);
    }
};

// The host's filter functions for filter class `Filter`: one object per
// instance, kept in the instance's private data.
template <typename Filter>
struct PrGPUFilterModule {
    static PrSuiteError CreateInstance(PrGPUFilterInstance* instance) {
        if (!instance) return kPrSuiteError_NotSupported;
        // Failed allocation yields null here and is reported to the host as an error code instead
        // of an exception.
        auto* filter = new (std::nothrow) Filter();
        if (!filter) return kPrSuiteError_NotSupported;
        const PrSuiteError result = filter->Initialize(instance);
        // Only negative values count as failure: kPrSuiteError_NotSupported is -2147483644 as a
        // signed number. Zero or a positive result keeps the object and is passed on to the host.
        if (result < 0) {
            delete filter;
            return result;
        }
        // The pointer is converted to the base type before it becomes a void*, because object()
        // and DisposeInstance cast it back to exactly that type. Storing a Filter* could give a
        // wrong address if the base did not sit at the start of Filter.
        instance->private_data = static_cast<PrGPUFilterBase*>(filter);
        return result;
    }

    static PrSuiteError DisposeInstance(PrGPUFilterInstance* instance) {
        if (instance) {
            // Deleting null does nothing, so an instance whose creation failed can be disposed as
            // well. Clearing the pointer afterwards makes later calls answer
            // kPrSuiteError_NotSupported.
            delete static_cast<PrGPUFilterBase*>(instance->private_data);
            instance->private_data = nullptr;
        }
        return kPrSuiteError_None;
    }

    static PrSuiteError GetFrameDependencies(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                                             std::int32_t* query_index, PrGPUFilterFrameDependency* dependency) {
        PrGPUFilterBase* f = object(instance);
        return f ? f->GetFrameDependencies(params, query_index, dependency) : kPrSuiteError_NotSupported;
    }

    static PrSuiteError Precompute(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                                   std::int32_t index, PPixHand frame) {
        PrGPUFilterBase* f = object(instance);
        return f ? f->Precompute(params, index, frame) : kPrSuiteError_NotSupported;
    }

    static PrSuiteError Render(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                               const PPixHand* frames, std::uint64_t frame_count, PPixHand* out_frame) {
        PrGPUFilterBase* f = object(instance);
        return f ? f->Render(params, frames, frame_count, out_frame) : kPrSuiteError_NotSupported;
    }

    static void fill(PrGPUFilter* table) {
        table->CreateInstance = &CreateInstance;
        table->DisposeInstance = &DisposeInstance;
        table->GetFrameDependencies = &GetFrameDependencies;
        table->Precompute = &Precompute;
        table->Render = &Render;
    }

private:
    // Null stands for both a missing instance and an instance without an object, which lets the
    // forwarding functions make a single test.
    static PrGPUFilterBase* object(PrGPUFilterInstance* instance) {
        return instance ? static_cast<PrGPUFilterBase*>(instance->private_data) : nullptr;
    }
};
