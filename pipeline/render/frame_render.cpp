#include "pipeline/render/frame_render.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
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

template <typename Queue, typename Program, typename From, typename To>
void repack(const Queue& queue, const Program& program, const char* kernel, const From& from, const To& to) {
    gpu::execute_kernel<2>(queue, program.kernel(kernel), {to.width, to.height}, from, to,
                           static_cast<unsigned int>(to.width), static_cast<unsigned int>(to.height),
                           static_cast<unsigned int>(from.pitch), static_cast<unsigned int>(to.pitch));
}

// The chain on the GPU buffers of one frame, in one encoding: `host8` mirrors
// an 8-bit frame (null for float frames), `work` is the frame the renderer
// runs on, in channel order `order` before and after. A float or half frame's
// order goes into the plan's first and last 3-D LUT launches where it can
// (Renderer::render passes the rest); an 8-bit frame's copy keeps the passes.
template <typename Queue, typename Program, typename Uchar4Buffer, typename Work>
void run_chain(Queue& queue, const Program& program, const Uchar4Buffer* host8, const Work& work, ChannelOrder order,
               const ScopedResourceStore& store, const RenderParameters& parameters) {
    gpu::encoding_scope<Queue> encoding(queue);
    if (host8) repack(queue, program, "uchar4_to_float4", *host8, work);
    Renderer::render(queue, program, work, store, parameters,
                     PlanOptions{.host_order = order, .fold_host_order = host8 == nullptr});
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

// Frame buffers kept from one render to the next, by pixel type, remade when
// a frame's shape changes: a 4K float frame costs about as much to allocate
// and fault in as to render.
template <typename Api>
struct KeptFrames {
    buffer_t<Api, gpu::float4> float4s;
    buffer_t<Api, gpu::half4> half4s;
    buffer_t<Api, gpu::uchar4> uchar4s;
    buffer_t<Api, gpu::float4> work;  // an 8-bit frame's float copy

    template <typename T>
    buffer_t<Api, T>& slot() {
        if constexpr (std::is_same_v<T, gpu::float4>) return float4s;
        else if constexpr (std::is_same_v<T, gpu::half4>) return half4s;
        else return uchar4s;
    }
};

// `slot` shaped w x h in rows of row_bytes, made on `alloc` unless it is so;
// the old buffer goes before the new one is made.
template <typename Buffer, typename Alloc>
const Buffer& kept(Buffer& slot, const Alloc& alloc, std::size_t w, std::size_t h, std::size_t row_bytes) {
    if (slot.handle == nullptr || slot.width != w || slot.height != h || slot.row_bytes != row_bytes) {
        slot = Buffer();
        slot = Buffer(alloc, w, h, row_bytes);
    }
    return slot;
}

// Where each channel of a float4 pixel goes between the host's order and
// RGBA: out[i] = in[take[i]].
struct Swizzle {
    int take[4];
};
constexpr Swizzle to_rgba(ChannelOrder order) {
    return order == ChannelOrder::argb ? Swizzle{{1, 2, 3, 0}}
           : order == ChannelOrder::bgra ? Swizzle{{2, 1, 0, 3}}
                                         : Swizzle{{0, 1, 2, 3}};
}
constexpr Swizzle from_rgba(ChannelOrder order) {
    return order == ChannelOrder::argb ? Swizzle{{3, 0, 1, 2}}
           : order == ChannelOrder::bgra ? Swizzle{{2, 1, 0, 3}}
                                         : Swizzle{{0, 1, 2, 3}};
}

// `bytes` of float4 pixels (row padding included) moved with their channels
// reordered; the same code for any order, so the compiler vectorises it.
void move_pixels(std::byte* to, const std::byte* from, std::size_t bytes, Swizzle s) {
    const std::size_t n = bytes / sizeof(gpu::float4);
    float* out = reinterpret_cast<float*>(to);
    const float* in = reinterpret_cast<const float*>(from);
    const int a = s.take[0], b = s.take[1], c = s.take[2], d = s.take[3];
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = in + 4 * i;
        float* q = out + 4 * i;
        const float v0 = p[a], v1 = p[b], v2 = p[c], v3 = p[d];
        q[0] = v0;
        q[1] = v1;
        q[2] = v2;
        q[3] = v3;
    }
}

// `rows` rows of `length` bytes moved from rows `from_stride` apart to rows
// `to_stride` apart (one run of bytes when both are the same), in bands over
// the machine's cores (in one go for a small frame); float4 pixels reordered
// by `swizzle` on the way when it is given.
void copy_frame(std::byte* to, std::size_t to_stride, const std::byte* from, std::size_t from_stride,
                std::size_t length, std::size_t rows, const std::optional<Swizzle>& swizzle = std::nullopt) {
    const auto move = [&](std::byte* t, const std::byte* f, std::size_t n) {
        if (swizzle) move_pixels(t, f, n, *swizzle);
        else std::memcpy(t, f, n);
    };
    const bool one_run = to_stride == from_stride;
    const std::size_t bytes = one_run ? to_stride * rows : length * rows;
    constexpr std::size_t band_floor = std::size_t(8) << 20;
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t bands = cores == 1 || bytes < band_floor ? 1 : cores;
    // Band k covers bytes (or rows) [k * total / bands, (k + 1) * total / bands), cut on 64 bytes.
    const auto band = [&](std::size_t k) {
        if (one_run) {
            const std::size_t at = k == 0 ? 0 : std::min(bytes, (bytes / bands * k + 63) / 64 * 64);
            const std::size_t end = k + 1 == bands ? bytes : std::min(bytes, (bytes / bands * (k + 1) + 63) / 64 * 64);
            if (end > at) move(to + at, from + at, end - at);
        } else {
            for (std::size_t y = rows * k / bands; y < rows * (k + 1) / bands; ++y)
                move(to + y * to_stride, from + y * from_stride, length);
        }
    };
    if (bands == 1) {
        band(0);
        return;
    }
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < bands; ++k) threads.emplace_back(band, k);
    for (std::thread& t : threads) t.join();
}

// Host memory on the GPU of one API in buffers kept in `frames` (made on
// `alloc`: the OpenCL context or the Metal device), rendered and moved back.
// Rows that are not a whole number of pixels are packed on the way.
template <typename Api, typename T, typename Alloc, typename Queue, typename Program>
std::optional<Histogram> render_copy(const Alloc& alloc, Queue& queue, const Program& program, const FrameView& frame,
                                     KeptFrames<Api>& frames, const ScopedResourceStore& store,
                                     const RenderParameters& parameters, std::optional<int> histogram_id) {
    const std::size_t pixel_row = std::size_t{frame.width} * sizeof(T);
    if (frame.row_bytes < pixel_row)
        throw std::invalid_argument("Frame row bytes " + std::to_string(frame.row_bytes) + " do not hold " +
                                    std::to_string(frame.width) + " pixels");
    const bool packed = frame.row_bytes % sizeof(T) != 0;
    const std::size_t row_bytes = packed ? pixel_row : frame.row_bytes;
    const auto& host = kept(frames.template slot<T>(), alloc, frame.width, frame.height, row_bytes);
    // A float frame moved by the CPU into the Metal buffer is reordered on
    // the way, in and out: the render then runs on RGBA with no conversion
    // passes of its own. The histogram reads the frame in the host's order,
    // so a frame that asks for one keeps the passes.
    const bool wants_histogram = histogram_id && parameters.compute_histogram;
    const bool reorder_on_move =
        std::is_same_v<Api, gpu::metal> && std::is_same_v<T, gpu::float4> && !wants_histogram;
    const ChannelOrder render_order = reorder_on_move ? ChannelOrder::rgba : frame.order;
    const std::size_t length = packed ? pixel_row : row_bytes;
    const auto move_in = [&] {
        if constexpr (std::is_same_v<Api, gpu::metal>) {
            copy_frame(reinterpret_cast<std::byte*>(host.contents()), row_bytes, frame.bytes, frame.row_bytes, length,
                       frame.height, reorder_on_move ? std::optional<Swizzle>(to_rgba(frame.order)) : std::nullopt);
        } else if (packed) {
            std::vector<T> rows(host.count);
            copy_frame(reinterpret_cast<std::byte*>(rows.data()), row_bytes, frame.bytes, frame.row_bytes, length,
                       frame.height);
            gpu::write(queue, host, rows.data());
        } else {
            gpu::write(queue, host, reinterpret_cast<const T*>(frame.bytes));
        }
    };
    const auto move_out = [&] {
        if constexpr (std::is_same_v<Api, gpu::metal>) {
            copy_frame(frame.bytes, frame.row_bytes, reinterpret_cast<const std::byte*>(host.contents()), row_bytes,
                       length, frame.height,
                       reorder_on_move ? std::optional<Swizzle>(from_rgba(frame.order)) : std::nullopt);
        } else if (packed) {
            std::vector<T> rows(host.count);
            gpu::read(queue, host, rows.data());
            copy_frame(frame.bytes, frame.row_bytes, reinterpret_cast<const std::byte*>(rows.data()), row_bytes,
                       length, frame.height);
        } else {
            gpu::read(queue, host, reinterpret_cast<T*>(frame.bytes));
        }
    };
    std::optional<Histogram> histogram;
    move_in();
    if constexpr (std::is_same_v<T, gpu::uchar4>) {
        const auto& work = kept(frames.work, alloc, frame.width, frame.height, frame.width * sizeof(gpu::float4));
        run_chain(queue, program, &host, work, frame.order, store, parameters);
        histogram = histogram_of<Api>(queue, program, work, store, parameters, histogram_id);
    } else {
        run_chain(queue, program, static_cast<const buffer_t<Api, gpu::uchar4>*>(nullptr), host, render_order, store,
                  parameters);
        histogram = histogram_of<Api>(queue, program, host, store, parameters, histogram_id);
    }
    move_out();
    return histogram;
}

// Float or half host memory on the Metal device, used where it is
// (newBufferWithBytesNoCopy) when Metal takes it: a page-aligned first row
// and rows of whole pixels. The buffer runs to the end of the page holding
// the frame's last byte, as Metal wants whole pages; kernels touch only the
// frame's pixels. Null when the memory does not qualify or is refused.
template <typename T>
std::optional<gpu::mtl_buffer<T>> wrap_without_copy(const gpu::mtl_device& device, const FrameView& frame) {
    if constexpr (std::is_same_v<T, gpu::uchar4>) {
        return std::nullopt;
    } else {
        const std::size_t page = platform::metal::page_size();
        if (reinterpret_cast<std::uintptr_t>(frame.bytes) % page != 0 || frame.row_bytes % sizeof(T) != 0 ||
            frame.row_bytes / sizeof(T) < frame.width)
            return std::nullopt;
        const gpu::buffer_shape s = gpu::shape_of<T>(frame.width, frame.height, frame.row_bytes);
        if (s.bytes > std::numeric_limits<std::size_t>::max() - page) return std::nullopt;
        platform::metal::MTLBuffer* memory = device.device->newBufferWithBytesNoCopy(
            frame.bytes, (s.bytes + page - 1) / page * page,
            platform::metal::MTLResourceOptions(platform::metal::MTLResourceStorageModeShared |
                                                platform::metal::MTLResourceCPUCacheModeDefaultCache),
            nullptr);
        if (memory == nullptr) return std::nullopt;
        gpu::mtl_buffer<T> buffer;
        buffer.handle = memory;
        gpu::take_shape(buffer, s);
        return buffer;
    }
}

// Host memory the Metal device took without a copy, rendered where it is,
// with the conversion passes in place around the render.
template <typename T>
std::optional<Histogram> render_without_copy(gpu::mtl_command_queue& queue, const gpu::mtl_program& program,
                                             const gpu::mtl_buffer<T>& buffer, ChannelOrder order,
                                             const ScopedResourceStore& store, const RenderParameters& parameters,
                                             std::optional<int> histogram_id) {
    run_chain(queue, program, static_cast<const gpu::mtl_buffer<gpu::uchar4>*>(nullptr), buffer, order, store,
              parameters);
    return histogram_of<gpu::metal>(queue, program, buffer, store, parameters, histogram_id);
}

// Float or half host memory on an OpenCL device that shares it: rendered
// where it is, with no buffer made or copy taken.
template <typename T>
std::optional<Histogram> render_wrapped(const gpu::cl_context& context, gpu::cl_command_queue& queue,
                                        const gpu::cl_program& program, const FrameView& frame,
                                        const ScopedResourceStore& store, const RenderParameters& parameters,
                                        std::optional<int> histogram_id) {
    const gpu::cl_buffer<T> buffer =
        gpu::wrap_host_memory(context, reinterpret_cast<T*>(frame.bytes), frame.width, frame.height, frame.row_bytes);
    run_chain(queue, program, static_cast<const gpu::cl_buffer<gpu::uchar4>*>(nullptr), buffer, frame.order, store,
              parameters);
    std::optional<Histogram> histogram = histogram_of<gpu::opencl>(queue, program, buffer, store, parameters,
                                                                   histogram_id);
    gpu::sync_to_host(queue, buffer);
    return histogram;
}

// Whether host memory of `T` pixels can be rendered where it is: float and
// half frames whose pixels sit on their own alignment, on a device that
// shares host memory.
template <typename T>
bool wrappable(const FrameView& frame, bool device_shares_memory) {
    return device_shares_memory && !std::is_same_v<T, gpu::uchar4> &&
           reinterpret_cast<std::uintptr_t>(frame.bytes) % alignof(T) == 0 && frame.row_bytes % sizeof(T) == 0;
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
                                      KeptFrames<Api>& frames, const ScopedResourceStore& store,
                                      const RenderParameters& parameters, std::optional<int> histogram_id) {
    if (frame.bytes != nullptr) {
        const auto host_memory = [&]<typename T>(T) -> std::optional<Histogram> {
            if constexpr (std::is_same_v<Api, gpu::opencl> && !std::is_same_v<T, gpu::uchar4>) {
                if (wrappable<T>(frame, gpu::shares_host_memory(gpu::get_device(queue))))
                    return render_wrapped<T>(alloc, queue, program, frame, store, parameters, histogram_id);
            }
            if constexpr (std::is_same_v<Api, gpu::metal> && !std::is_same_v<T, gpu::uchar4>) {
                if (auto buffer = wrap_without_copy<T>(alloc, frame))
                    return render_without_copy<T>(queue, program, *buffer, frame.order, store, parameters,
                                                  histogram_id);
            }
            return render_copy<Api, T>(alloc, queue, program, frame, frames, store, parameters, histogram_id);
        };
        switch (frame.pixel_type) {
        case PixelType::uchar4:
            return host_memory(gpu::uchar4{});
        case PixelType::half4:
            return host_memory(gpu::half4{});
        case PixelType::float4:
            return host_memory(gpu::float4{});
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

// The frame buffers an entry of the program cache keeps for `Api`; the
// caller holds the entry's `launches`.
template <typename Api>
KeptFrames<Api>& kept_frames(ProgramCache::Entry& entry) {
    if (!entry.frame_buffers) entry.frame_buffers = std::make_shared<KeptFrames<Api>>();
    return *static_cast<KeptFrames<Api>*>(entry.frame_buffers.get());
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
        // Buffers for host memory live for this frame only: the host's device
        // road has no entry lock to keep them under.
        KeptFrames<gpu::metal> frames;
        return render_frame<gpu::metal>(std::get<gpu::mtl_device>(host_->device), queue, program, frame, frames, store,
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
        return render_frame<gpu::metal>(std::get<gpu::mtl_device>(device), queue, program, frame,
                                        kept_frames<gpu::metal>(cached), store, parameters, histogram_id);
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
    return render_frame<gpu::opencl>(context, queue, program, frame, kept_frames<gpu::opencl>(cached), store,
                                     parameters, histogram_id);
}

}  // namespace VelmoraCore
