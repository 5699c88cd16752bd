#pragma once

// Premiere's GPU filter: renders each frame in place on the host's own Metal
// frame with the host's device and command queue. Any other device is
// refused at setup, so the host falls back to the effect entry's software
// road.

#include <cstdint>
#include <optional>

#include "pipeline/render/frame_render.h"
#include "platform/host_sdk/gpu_filter_module.h"

class MercuryRenderer : public PrGPUFilterBase {
public:
    MercuryRenderer() = default;
    // Destroys the renderer: the queue, the context and the device in that
    // order; the host's handles are borrowed and stay the host's.
    ~MercuryRenderer() override;

    // 0 on success. 0x80000004 when a suite is missing, the device is not
    // Metal (nothing logged) or the program cannot be built (logged).
    PrSuiteError Initialize(PrGPUFilterInstance* instance) override;

    // Renders in place on the output frame; the input frames are not read.
    // Returns the PPix suite's error when the output's row bytes (or the GPU
    // device suite's when its memory) cannot be read; a failure while
    // rendering is logged and answers 0.
    PrSuiteError Render(const PrGPUFilterRenderParams* params, const PPixHand* frames, std::uint64_t frame_count,
                        PPixHand* out_frame) override;

    std::int32_t instance_id() const { return instance_id_; }

private:
    // The first of the seven suites the host did not give, or null.
    const char* missing_suite() const;

    std::int32_t instance_id_ = 0;
    // On the host's device and command queue, one frame at a time; made by
    // Initialize on a Metal device.
    std::optional<VelmoraCore::FrameRenderer> renderer_;
};
