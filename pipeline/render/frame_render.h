#pragma once

// One frame rendered in place on the GPU, for every road of the plug-in: the
// frame's pixels are moved to the GPU (or used where the host keeps them),
// brought into RGBA order, run through the renderer's chain with the
// resources leased for the frame, brought back into the host's order and
// moved back. What the GPU layer and its back-ends are stays in here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "pipeline/bitmap.h"
#include "pipeline/render/histogram.h"
#include "pipeline/render/render_plan.h"
#include "pipeline/resources/render_parameters.h"

namespace VelmoraCore {

class ResourceManager;

enum class PixelType { uchar4, half4, float4 };

// One frame as the host hands it: `row_bytes` bytes a row, rows top to bottom
// as the GPU is to see them. The pixels are host memory at `bytes`, or, with
// `bytes` null, the host's own Metal buffer at `gpu_memory`
// (platform::metal::MTLBuffer), rendered where it is.
struct FrameView {
    std::byte* bytes = nullptr;
    void* gpu_memory = nullptr;
    std::size_t row_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelType pixel_type = PixelType::float4;
    ChannelOrder order = ChannelOrder::rgba;
};

// Renders frames on one GPU and leases their resources from `resources`
// under one store key; the kernel program comes from the resource manager's
// program cache (built on first use). Not copyable; the resource manager
// must outlive it.
class FrameRenderer {
public:
    // Each frame on the device gpu::any::best_device picks at that call: the
    // system's Metal device with a context and queue made for the call when
    // there is one, else the OpenCL device and context `resources` keeps for
    // `store_key`, with a new queue. The program is cached under the store key.
    FrameRenderer(ResourceManager& resources, std::uint64_t store_key);
    // Each frame on the host's Metal device and command queue, borrowed and
    // never released; the program is cached under the store key (the host's
    // device index). Throws std::invalid_argument when either handle is null.
    static FrameRenderer on_host_metal(ResourceManager& resources, std::uint64_t store_key, void* device, void* queue);
    FrameRenderer(FrameRenderer&&) noexcept;
    FrameRenderer& operator=(FrameRenderer&&) noexcept;
    // Destroys the queue, the context and the device, in that order.
    ~FrameRenderer();

    // Builds the program into the cache unless one is there; on the host's
    // device only (the other road builds on its first frame).
    void prepare_program();

    // Renders `frame` in place with `parameters` (whose width and height must
    // be the frame's), leasing the frame's resources with the overlay image
    // for the time of the call; nothing for an empty frame. Returns the
    // histogram of the rendered frame when `histogram_id` is given and the
    // parameters ask for one. Throws the GPU layer's and the renderer's
    // failures; std::invalid_argument for a host GPU frame whose row bytes do
    // not hold its pixels or whose memory is smaller than its rows.
    std::optional<Histogram> render(const FrameView& frame, const Bitmap& overlay, const RenderParameters& parameters,
                                    std::optional<int> histogram_id = std::nullopt);

private:
    struct HostGpu;
    FrameRenderer(ResourceManager& resources, std::uint64_t store_key, std::unique_ptr<HostGpu> host);

    ResourceManager* resources_;
    std::uint64_t store_key_;
    std::unique_ptr<HostGpu> host_;  // null: the device best_device picks
};

}  // namespace VelmoraCore
