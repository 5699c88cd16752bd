#pragma once

// Premiere Pro's GPU filter interface: the filter entry, the instance and
// render records, frames (PPix) and the suites a filter acquires.

#include "platform/host_sdk/suites.h"

extern "C" {

using PrSuiteError = std::int32_t;
inline constexpr PrSuiteError kPrSuiteError_None = 0;
inline constexpr PrSuiteError kPrSuiteError_IndexOutOfRange = static_cast<PrSuiteError>(0x80000001u);
inline constexpr PrSuiteError kPrSuiteError_NotSupported = static_cast<PrSuiteError>(0x80000004u);

using PrTime = std::int64_t;
using PrMemoryPtr = char*;

// ---------------------------------------------------------------- frames

struct prRect {
    std::int32_t left, top, right, bottom;
};

// A frame as the host describes it to filters.
struct PPix {
    prRect bounds;
    std::int32_t row_bytes;
    PrPixelFormat pixel_format;
    std::uint32_t bits_per_pixel;  // 128: 32-bit float BGRA; 64: 16-bit float BGRA
    void* host_private;
};
using PPixHand = PPix**;

// ---------------------------------------------------------------- devices

using PrGPUDeviceFramework = std::int32_t;
enum : PrGPUDeviceFramework {
    PrGPUDeviceFramework_CUDA = 0,
    PrGPUDeviceFramework_OpenCL = 1,
    PrGPUDeviceFramework_Metal = 2,
};

struct PrGPUDeviceInfo {
    PrGPUDeviceFramework framework;
    void* platform_handle;
    void* device_handle;
    void* context_handle;
    void* command_queue_handle;
};

// ---------------------------------------------------------------- filter records

// What the host hands to every suite-using call of a filter.
struct PrGPUFilterSuites {
    PF_BasicSuite* basic_suite;
};

struct PrGPUFilterInstance {
    PrGPUFilterSuites* suites;
    std::uint32_t device_index;
    std::int32_t timeline_id;
    std::int32_t node_id;  // addresses the effect's parameters in the video segment suite
    void* private_data;    // the filter's own object
};

struct PrGPUFilterRenderParams {
    PrTime clip_time;      // first field: parameters are read at this time
    PrTime sequence_time;
    std::int32_t render_field;
    std::int32_t quality;
};

struct PrGPUFilterFrameDependency {
    std::int32_t dependency_type;
    PrTime clip_time;
    std::int32_t track_id;
};

struct PrGPUFilterInfo {
    std::uint32_t interface_version;  // 2
    const char* match_name;           // both names zero: the effect's own names apply
    const char* match_name_localized;
};
static_assert(sizeof(PrGPUFilterInfo::match_name) + sizeof(PrGPUFilterInfo::match_name_localized) == 16);

struct PrGPUFilter {
    PrSuiteError (*CreateInstance)(PrGPUFilterInstance* instance);
    PrSuiteError (*DisposeInstance)(PrGPUFilterInstance* instance);
    PrSuiteError (*GetFrameDependencies)(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                                         std::int32_t* query_index, PrGPUFilterFrameDependency* dependency);
    PrSuiteError (*Precompute)(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                               std::int32_t index, PPixHand frame);
    PrSuiteError (*Render)(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                           const PPixHand* frames, std::uint64_t frame_count, PPixHand* out_frame);
};

using PrGPUFilterEntry = PrSuiteError (*)(std::uint32_t host_interface_version, std::int32_t* index,
                                          bool startup, PrGPUFilterSuites* suites, PrGPUFilter* filter,
                                          PrGPUFilterInfo* info);

VELMORA_EXPORT PrSuiteError xGPUFilterEntry(std::uint32_t host_interface_version, std::int32_t* index,
                                            bool startup, PrGPUFilterSuites* suites, PrGPUFilter* filter,
                                            PrGPUFilterInfo* info);

inline constexpr const char* PR_GPU_FILTER_ENTRY_NAME = "xGPUFilterEntry";
inline constexpr std::uint32_t PR_GPU_FILTER_INTERFACE_VERSION = 2;

// ---------------------------------------------------------------- suites

inline constexpr const char* kPrSDKGPUDeviceSuite = "MediaCore GPU Device Suite";
inline constexpr std::int32_t kPrSDKGPUDeviceSuiteVersion = 2;

struct PrSDKGPUDeviceSuite {
    PrSuiteError (*GetDeviceCount)(std::uint32_t* count);
    PrSuiteError (*GetDeviceInfo)(std::uint32_t suite_version, std::uint32_t device_index, PrGPUDeviceInfo* info);
    // The frame's GPU memory (a Metal buffer on Metal devices).
    PrSuiteError (*GetGPUPPixData)(PPixHand frame, void** data);
    PrSuiteError (*GetGPUPPixDeviceIndex)(PPixHand frame, std::uint32_t* device_index);
};

inline constexpr const char* kPrSDKGPUImageProcessingSuite = "MediaCore GPU Image Processing Suite";
inline constexpr std::int32_t kPrSDKGPUImageProcessingSuiteVersion = 1;

struct PrSDKGPUImageProcessingSuite {
    PrSuiteError (*ClearFrame)(std::uint32_t device_index, PPixHand frame);
};

inline constexpr const char* kPrSDKMemoryManagerSuite = "Premiere Memory Manager Suite";
inline constexpr std::int32_t kPrSDKMemoryManagerSuiteVersion = 4;

struct PrSDKMemoryManagerSuite {
    PrMemoryPtr (*NewPtr)(std::uint32_t size);
    void (*PrDisposePtr)(PrMemoryPtr ptr);
};

inline constexpr const char* kPrSDKPPixSuite = "Premiere PPix Suite";
inline constexpr std::int32_t kPrSDKPPixSuiteVersion = 1;

struct PrSDKPPixSuite {
    PrSuiteError (*Dispose)(PPixHand frame);
    PrSuiteError (*GetBounds)(PPixHand frame, prRect* bounds);
    PrSuiteError (*GetRowBytes)(PPixHand frame, std::int32_t* row_bytes);
    PrSuiteError (*GetPixelFormat)(PPixHand frame, PrPixelFormat* format);
};

inline constexpr const char* kPrSDKPPix2Suite = "Premiere PPix 2 Suite";
inline constexpr std::int32_t kPrSDKPPix2SuiteVersion = 3;

struct PrSDKPPix2Suite {
    PrSuiteError (*GetSize)(PPixHand frame, std::uint64_t* size);
};

inline constexpr const char* kPrSDKTransitionSuite = "PF Transition Suite";
inline constexpr std::int32_t kPrSDKTransitionSuiteVersion = 2;

struct PrSDKTransitionSuite {
    PrSuiteError (*GetTransitionProgress)(PF_EffectRef effect_ref, float* progress);
};

// Parameter value record of the video segment suite: a 32-bit type tag
// followed without padding by the value.
using PrParamType = std::int32_t;
enum : PrParamType {
    kPrParamType_None = 0,
    kPrParamType_Int8 = 1,  // checkboxes: the low byte
    kPrParamType_Int32 = 2, // popups, first choice 0
    kPrParamType_Int64 = 3,
    kPrParamType_Float32 = 4, // angles, degrees
    kPrParamType_Float64 = 5, // float sliders
    kPrParamType_Bool = 6,
};

#pragma pack(push, 1)
struct PrParam {
    PrParamType type;
    union {
        std::int8_t mInt8;
        std::int32_t mInt32;
        std::int64_t mInt64;
        float mFloat32;
        double mFloat64;
        std::uint8_t mBool;
    };
};
#pragma pack(pop)
static_assert(sizeof(PrParam) == 12);

inline constexpr const char* kPrSDKVideoSegmentSuite = "MediaCore Video Segment Suite";
inline constexpr std::int32_t kPrSDKVideoSegmentSuiteVersion = 9;
inline constexpr const char* kVideoSegmentProperty_Effect_RuntimeInstanceID = "EffectNode::RuntimeInstanceID";

struct PrSDKVideoSegmentSuite {
    // The property's text in memory from the memory manager suite; the caller
    // disposes it with PrDisposePtr.
    PrSuiteError (*GetNodeProperty)(std::int32_t node_id, const char* key, PrMemoryPtr* value);
    // Parameter `index` counts from 0 (the effect entry's index minus one).
    PrSuiteError (*GetParam)(std::int32_t node_id, std::int32_t index, PrTime time, PrParam* value);
};

}  // extern "C"
