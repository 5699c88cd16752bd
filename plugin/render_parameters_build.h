#pragma once

// Builds the settings of one frame (VelmoraCore::RenderParameters) from the
// effect's parameters: one set of rules, read either from the After Effects
// parameter array or through Premiere's video segment suite.

#include <cstdint>
#include <optional>

#include "pipeline/profile.h"
#include "pipeline/resources/render_parameters.h"
#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/gpu_filter.h"

class ParamSource;
class Velmora;

// What the producers consult besides the parameters. The application
// singleton answers in the plug-in (SingletonRenderState); tests give their own.
class RenderState {
public:
    // A camera pack's codec colour space and transfer (0 when it names none).
    struct Codec {
        std::int32_t colorspace = 0;
        std::int32_t transfer = 0;
    };

    virtual ~RenderState() = default;
    virtual bool has_new_colormanagement() const = 0;
    // The listed profile of this id, else the list's first; throws when the list is empty.
    virtual VelmoraCore::Profile profile(int id) const = 0;
    virtual bool is_profile_installed(unsigned id) const = 0;
    // Empty for ids 0 and 1; throws a std::exception when the pack cannot be loaded.
    virtual std::optional<Codec> camera_pack(const VelmoraCore::Profile& profile) = 0;
    virtual bool needs_histogram_refresh() const = 0;
};

class SingletonRenderState final : public RenderState {
public:
    explicit SingletonRenderState(Velmora& velmora) : velmora_(velmora) {}
    bool has_new_colormanagement() const override;
    VelmoraCore::Profile profile(int id) const override;
    bool is_profile_installed(unsigned id) const override;
    std::optional<Codec> camera_pack(const VelmoraCore::Profile& profile) override;
    bool needs_histogram_refresh() const override;

private:
    Velmora& velmora_;
};

// The frame of Premiere's GPU road; After Effects builds leave the size to
// the render road.
struct PremiereFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The rules themselves. With `premiere`: the frame size, the histogram
// thumbnail and refresh flag, and the overlay flip cleared.
VelmoraCore::RenderParameters build_render_parameters(const ParamSource& params, RenderState& state,
                                                      std::optional<PremiereFrame> premiere);

// After Effects smart render, Premiere's software road and the LUT export:
// the parameter array, entries 0 to 236. Width and height stay 0 and the
// overlay flip stays set; the render road decides both.
VelmoraCore::RenderParameters get_render_parameters(PF_ParamDef** params);
VelmoraCore::RenderParameters get_render_parameters(PF_ParamDef** params, RenderState& state);

// Premiere's GPU filter: every value read through the suite for the node at
// the render's clip time; width and height of the output frame.
VelmoraCore::RenderParameters get_render_parameters(const PrSDKVideoSegmentSuite* suite, std::int32_t node_id,
                                                    const PrGPUFilterRenderParams* render, std::uint32_t width,
                                                    std::uint32_t height);
VelmoraCore::RenderParameters get_render_parameters(const PrSDKVideoSegmentSuite* suite, std::int32_t node_id,
                                                    const PrGPUFilterRenderParams* render, std::uint32_t width,
                                                    std::uint32_t height, RenderState& state);
