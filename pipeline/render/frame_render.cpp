#include "pipeline/render/frame_render.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "gpu/device.h"
#include "gpu/dispatch.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "pipeline/render/renderer.h"
#include "pipeline/resources/resource_manager.h"
#include "platform/metal/metal.h"

namespace VelmoraCore {

namespace {

template <typename Api>
struct buffers;
template <>
struct buffers<gpu::metal> {
    template <typename T>
    using type = gpu::mtl_buffer<T>;
};
template <>
struct buffers<gpu::opencl> {
    template <typename T>
    using type = gpu::cl_buffer<T>;
};
template <typename Api, typename T>
using buffer_t = typename buffers<Api>::template type<T>;

// Kernel names of the conversions around the render, by channel order; none
// for RGBA.
struct Conversions {
    const char* before;
    const char* after;
};

Conversions conversions(ChannelOrder order) {
    switch (order) {
    case ChannelOrder::argb:
        return {"convert_float4_argb_rgba", "convert_float4_rgba_argb"};
    case ChannelOrder::bgra:
        return {"convert_float4_rgba_bgra", "convert_float4_rgba_bgra"};
    case ChannelOrder::rgba:
        break;
    }
    return {nullptr, nullptr};
}

template <typename Queue, typename Program, template <typename> class Buffer, typename T>
void convert(const Queue& queue, const Program& program, const char* kernel, const Buffer<T>& frame) {
    if (kernel == nullptr) return;
    const auto w = static_cast<unsigned int>(frame.width), h = static_cast<unsigned int>(frame.height);
    gpu::execute_kernel<2>(queue, program.kernel(kernel), {frame.width, frame.height}, frame, w, h,
                           static_cast<unsigned int>(frame.pitch), std::is_same_v<T, gpu::half4>);
}

template <typename Queue, typename Program, typename From, typename To>
void repack(const Queue& queue, const Program& program, const char* kernel, const From& from, const To& to) {
    gpu::execute_kernel<2>(queue, program.kernel(kernel), {to.width, to.height}, from, to,
                           static_cast<unsigned int>(to.width), static_cast<unsigned int>(to.height),
                           static_cast<unsigned int>(from.pitch), static_cast<unsigned int>(to.pitch));
}

// The chain on the GPU buffers of one frame, in one encoding: `host8` mirrors
// an 8-bit frame (null for float frames), `work` is the frame the renderer
// runs on.
template <typename Queue, typename Program, typename Uchar4Buffer, typename Work>
void run_chain(Queue& queue, const Program& program, const Uchar4Buffer* host8, const Work& work, ChannelOrder order,
               const ScopedResourceStore& store, const RenderParameters& parameters) {
    const Conversions c = conversions(order);
    gpu::encoding_scope<Queue> encoding(queue);
    if (host8) repack(queue, program, "uchar4_to_float4", *host8, work);
    convert(queue, program, c.before, work);
    Renderer::render(queue, program, work, store, parameters);
    convert(queue, program, c.after, work);
    if (host8) repack(queue, program, "float4_to_uchar4", work, *host8);
    encoding.end();
}

template <typename Api, typename Queue, typename Program, typename Frame>
std::optional<Histogram> histogram_of(Queue& queue, const Program& program, const Frame& frame,
                                      const ScopedResourceStore& store, const RenderParameters& parameters,
                                      std::optional<int> id) {
    if (!id || !parameters.compute_histogram) return std::nullopt;
    const auto& thumbnail = store.buffer_uchar4<Api>(ResourceType::histogram_buffer);
    return make_histogram(queue, program, frame, thumbnail, *id);
}

// Host memory: copied into buffers made on `alloc` (the OpenCL context or the
// Metal device), rendered, copied back.
template <typename Api, typename T, typename Alloc, typename Queue, typename Program>
std::optional<Histogram> render_copy(const Alloc& alloc, Queue& queue, const Program& program, const FrameView& frame,
                                     const ScopedResourceStore& store, const RenderParameters& parameters,
                                     std::optional<int> histogram_id) {
    std::optional<Histogram> histogram;
    if constexpr (std::is_same_v<T, gpu::uchar4>) {
        buffer_t<Api, gpu::uchar4> host(alloc, frame.width, frame.height, frame.row_bytes);
        buffer_t<Api, gpu::float4> work(alloc, frame.width, frame.height);
        gpu::write(queue, host, reinterpret_cast<const gpu::uchar4*>(frame.bytes));
        run_chain(queue, program, &host, work, frame.order, store, parameters);
        histogram = histogram_of<Api>(queue, program, work, store, parameters, histogram_id);
        gpu::read(queue, host, reinterpret_cast<gpu::uchar4*>(frame.bytes));
    } else {
        buffer_t<Api, T> work(alloc, frame.width, frame.height, frame.row_bytes);
        gpu::write(queue, work, reinterpret_cast<const T*>(frame.bytes));
        run_chain(queue, program, static_cast<const buffer_t<Api, gpu::uchar4>*>(nullptr), work, frame.order, store,
                  parameters);
        histogram = histogram_of<Api>(queue, program, work, store, parameters, histogram_id);
        gpu::read(queue, work, reinterpret_cast<T*>(frame.bytes));
    }
    return histogram;
}

// The host's frame memory as a frame buffer of `T`, never released by us.
template <typename T>
gpu::mtl_buffer<T> wrap_host_frame(void* gpu_memory, std::uint32_t width, std::uint32_t height, std::size_t row_bytes) {
    auto* memory = static_cast<platform::metal::MTLBuffer*>(gpu_memory);
    if (row_bytes == 0 || row_bytes % sizeof(T) != 0 || row_bytes < std::size_t{width} * sizeof(T))
        throw std::invalid_argument("Output frame row bytes " + std::to_string(row_bytes) + " do not hold " +
                                    std::to_string(width) + " pixels");
    const std::size_t bytes = std::size_t{height} * row_bytes;
    if (memory->length() < bytes) throw std::invalid_argument("Output frame memory is smaller than its rows");
    gpu::mtl_buffer<T> frame;
    frame.handle = memory;
    frame.non_owning = true;
    frame.width = width;
    frame.height = height;
    frame.count = std::size_t{width} * height;
    frame.row_bytes = row_bytes;
    frame.bytes = bytes;
    frame.pitch = frame.row_bytes / sizeof(T);
    return frame;
}

// The host's own Metal frame, rendered where it is.
template <typename T>
std::optional<Histogram> render_in_place(gpu::mtl_command_queue& queue, const gpu::mtl_program& program,
                                         const FrameView& frame, const ScopedResourceStore& store,
                                         const RenderParameters& parameters, std::optional<int> histogram_id) {
    const gpu::mtl_buffer<T> buffer = wrap_host_frame<T>(frame.gpu_memory, frame.width, frame.height, frame.row_bytes);
    run_chain(queue, program, static_cast<const gpu::mtl_buffer<gpu::uchar4>*>(nullptr), buffer, frame.order, store,
              parameters);
    return histogram_of<gpu::metal>(queue, program, buffer, store, parameters, histogram_id);
}

// The frame's pixels on the GPU of one API, by pixel type.
template <typename Api, typename Alloc, typename Queue, typename Program>
std::optional<Histogram> render_frame(const Alloc& alloc, Queue& queue, const Program& program, const FrameView& frame,
                                      const ScopedResourceStore& store, const RenderParameters& parameters,
                                      std::optional<int> histogram_id) {
    if (frame.bytes != nullptr) {
        switch (frame.pixel_type) {
        case PixelType::uchar4:
            return render_copy<Api, gpu::uchar4>(alloc, queue, program, frame, store, parameters, histogram_id);
        case PixelType::half4:
            return render_copy<Api, gpu::half4>(alloc, queue, program, frame, store, parameters, histogram_id);
        case PixelType::float4:
            return render_copy<Api, gpu::float4>(alloc, queue, program, frame, store, parameters, histogram_id);
        }
        throw std::invalid_argument("Unknown frame pixel type");
    }
    if constexpr (std::is_same_v<Api, gpu::metal>) {
        if (frame.gpu_memory == nullptr) throw std::invalid_argument("The frame has no pixels");
        switch (frame.pixel_type) {
        case PixelType::half4:
            return render_in_place<gpu::half4>(queue, program, frame, store, parameters, histogram_id);
        case PixelType::float4:
            return render_in_place<gpu::float4>(queue, program, frame, store, parameters, histogram_id);
        case PixelType::uchar4:
            break;
        }
        throw std::invalid_argument("A host GPU frame holds half or float pixels");
    } else {
        throw std::invalid_argument("A host GPU frame needs the host's Metal queue");
    }
}

}  // namespace

struct FrameRenderer::HostGpu {
    // Destroyed queue first, then context, then device.
    gpu::device_holder device;
    gpu::context_holder context;
    gpu::command_queue_holder queue;
    // The queue keeps a stack of open encodings: one render at a time.
    std::mutex encodings;
};

FrameRenderer::FrameRenderer(ResourceManager& resources, std::uint64_t store_key)
    : resources_(&resources), store_key_(store_key) {}

FrameRenderer::FrameRenderer(ResourceManager& resources, std::uint64_t store_key, std::unique_ptr<HostGpu> host)
    : resources_(&resources), store_key_(store_key), host_(std::move(host)) {}

FrameRenderer FrameRenderer::on_host_metal(ResourceManager& resources, std::uint64_t store_key, void* device,
                                           void* queue) {
    if (device == nullptr || queue == nullptr)
        throw std::invalid_argument("The host's Metal device or command queue is missing");
    auto host = std::make_unique<HostGpu>();
    host->queue.emplace<gpu::mtl_command_queue>(static_cast<platform::metal::MTLCommandQueue*>(queue), true);
    host->device.emplace<gpu::mtl_device>(static_cast<platform::metal::MTLDevice*>(device), true);
    host->context.emplace<gpu::mtl_context>();
    return FrameRenderer(resources, store_key, std::move(host));
}

FrameRenderer::FrameRenderer(FrameRenderer&&) noexcept = default;
FrameRenderer& FrameRenderer::operator=(FrameRenderer&&) noexcept = default;
FrameRenderer::~FrameRenderer() = default;

void FrameRenderer::prepare_program() {
    if (!host_) return;
    resources_->programs().get_or_build(ProgramApi::metal, store_key_, [this] {
        return Renderer::initialize_program(host_->device, host_->context);
    });
}

std::optional<Histogram> FrameRenderer::render(const FrameView& frame, const Bitmap& overlay,
                                               const RenderParameters& parameters, std::optional<int> histogram_id) {
    if (host_) {
        std::lock_guard<std::mutex> one_at_a_time(host_->encodings);
        platform::metal::autorelease_pool pool;
        prepare_program();
        const auto& program = std::get<gpu::mtl_program>(resources_->programs().at(ProgramApi::metal, store_key_));
        auto& queue = std::get<gpu::mtl_command_queue>(host_->queue);
        const ScopedResourceStore store = resources_->load_resources(store_key_, queue, program, parameters, overlay);
        return render_frame<gpu::metal>(std::get<gpu::mtl_device>(host_->device), queue, program, frame, store,
                                        parameters, histogram_id);
    }

    if (frame.width == 0 || frame.height == 0) return std::nullopt;
    gpu::device_holder device = gpu::any::best_device();
    if (device.index() == gpu::metal_alternative) {
        platform::metal::autorelease_pool pool;
        const gpu::context_holder context = gpu::any::make_context(device);
        gpu::command_queue_holder queue_holder = gpu::any::default_command_queue(device, context);
        ProgramCache::Entry& cached = resources_->programs().get_or_build(ProgramApi::metal, store_key_, [] {
            const gpu::device_holder system_device = gpu::any::best_device();
            return Renderer::initialize_program(system_device, gpu::any::make_context(system_device));
        });
        const auto& program = std::get<gpu::mtl_program>(cached.program);
        auto& queue = std::get<gpu::mtl_command_queue>(queue_holder);
        std::lock_guard<std::mutex> turn(cached.launches);
        const ScopedResourceStore store = resources_->load_resources(store_key_, queue, program, parameters, overlay);
        return render_frame<gpu::metal>(std::get<gpu::mtl_device>(device), queue, program, frame, store, parameters,
                                        histogram_id);
    }

    gpu::cl_command_queue queue = resources_->opencl_queue(store_key_);
    ProgramCache::Entry& cached = resources_->programs().get_or_build(ProgramApi::opencl, store_key_, [&] {
        return Renderer::initialize_program(gpu::device_holder(gpu::get_device(queue)),
                                            gpu::context_holder(gpu::get_context(queue)));
    });
    const auto& program = std::get<gpu::cl_program>(cached.program);
    const gpu::cl_context context = gpu::get_context(queue);
    std::lock_guard<std::mutex> turn(cached.launches);
    const ScopedResourceStore store = resources_->load_resources(store_key_, queue, program, parameters, overlay);
    return render_frame<gpu::opencl>(context, queue, program, frame, store, parameters, histogram_id);
}

}  // namespace VelmoraCore
