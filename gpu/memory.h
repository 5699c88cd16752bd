#pragma once

// Buffers and textures of both back-ends. Buffers are read and written whole
// (OpenCL: blocking transfers; Metal: the shared buffer's host-visible contents);
// textures are read-only for kernels and get their content once, at creation.

#include "gpu/device.h"
#include "gpu/ocl_error.h"
#include "gpu/types.h"
#include "logging/debug_log.h"
#include "platform/opencl_api.h"
#include "platform/texture_buffer.h"

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace VelmoraCore::gpu {

using platform::opencl::texture_head_bytes;

// The three buffer shapes: (n) one row; (w, h) packed rows; (w, h, r) rows of r bytes.
struct buffer_shape {
    std::size_t count = 0, bytes = 0, row_bytes = 0, width = 0, height = 0, pitch = 0;
};

// Gives a buffer the sizes of its shape.
template <typename Buffer>
void take_shape(Buffer& buffer, const buffer_shape& s)
{
    buffer.count = s.count;
    buffer.bytes = s.bytes;
    buffer.row_bytes = s.row_bytes;
    buffer.width = s.width;
    buffer.height = s.height;
    buffer.pitch = s.pitch;
}

namespace detail {

[[noreturn]] inline void size_overflow()
{
    throw std::invalid_argument("Buffer size overflows");
}

inline std::size_t checked_multiply(std::size_t a, std::size_t b)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        size_overflow();
    return a * b;
}

}  // namespace detail

template <typename T>
buffer_shape shape_of(std::size_t n)
{
    const std::size_t row = detail::checked_multiply(n, sizeof(T));
    return {n, row, row, n, 1, n};
}

template <typename T>
buffer_shape shape_of(std::size_t width, std::size_t height)
{
    const std::size_t row = detail::checked_multiply(width, sizeof(T));
    return {detail::checked_multiply(width, height), detail::checked_multiply(row, height), row, width, height, width};
}

// Rows of row_bytes: a whole number of elements, at least one row of data.
// Throws std::invalid_argument otherwise, so that no kernel indexes past a row.
template <typename T>
buffer_shape shape_of(std::size_t width, std::size_t height, std::size_t row_bytes)
{
    if (row_bytes % sizeof(T) != 0 || row_bytes / sizeof(T) < width)
        throw std::invalid_argument("Buffer row bytes must be a whole number of elements and hold the row: " +
                                    std::to_string(row_bytes) + " bytes for " + std::to_string(width) + " elements of " +
                                    std::to_string(sizeof(T)) + " bytes");
    return {detail::checked_multiply(width, height), detail::checked_multiply(row_bytes, height), row_bytes, width, height,
            row_bytes / sizeof(T)};
}

template <typename T>
class cl_buffer {
public:
    // A non-owning buffer is filled in by its user around someone else's cl_mem.
    cl_buffer() noexcept = default;
    cl_buffer(const cl_context& context, std::size_t n) { create(context, shape_of<T>(n)); }
    cl_buffer(const cl_context& context, std::size_t w, std::size_t h) { create(context, shape_of<T>(w, h)); }
    cl_buffer(const cl_context& context, std::size_t w, std::size_t h, std::size_t r) { create(context, shape_of<T>(w, h, r)); }
    ~cl_buffer() { release(); }

    cl_buffer(cl_buffer&& other) noexcept { take(other); }
    cl_buffer& operator=(cl_buffer&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    cl_buffer(const cl_buffer&) = delete;
    cl_buffer& operator=(const cl_buffer&) = delete;

    cl_mem handle = nullptr;
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::size_t row_bytes = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t pitch = 0;
    bool non_owning = false;

private:
    void create(const cl_context& context, const buffer_shape& s)
    {
        cl_int err = CL_SUCCESS;
        cl_mem created = platform::opencl::functions().CreateBuffer(context.handle, CL_MEM_READ_WRITE, s.bytes, nullptr, &err);
        if (err != CL_SUCCESS)
            throw std::runtime_error("Failed to create OCL memory buffer: " + ocl_error_string(err));
        handle = created;
        take_shape(*this, s);
    }
    void release() noexcept
    {
        if (non_owning || !handle)
            return;
        const cl_int err = platform::opencl::functions().ReleaseMemObject(handle);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_buffer, "Failed to release OpenCL memory! %s", ocl_error_string(err).c_str());
    }
    void take(cl_buffer& other) noexcept
    {
        handle = std::exchange(other.handle, nullptr);
        count = other.count;
        bytes = other.bytes;
        row_bytes = other.row_bytes;
        width = other.width;
        height = other.height;
        pitch = other.pitch;
        non_owning = other.non_owning;
    }
};

// A buffer over `host`'s own memory (CL_MEM_USE_HOST_PTR), w x h elements in
// rows of row_bytes: on a device that shares host memory (shares_host_memory)
// kernels then work on the host's pixels where they are. `host` must stay
// valid, and be left alone by the host, until the buffer is gone; after the
// last launch, sync_to_host makes the device's writes visible there. Throws
// std::invalid_argument for a shape shape_of refuses, std::runtime_error
// when OpenCL refuses the memory.
template <typename T>
cl_buffer<T> wrap_host_memory(const cl_context& context, T* host, std::size_t w, std::size_t h, std::size_t row_bytes)
{
    const buffer_shape s = shape_of<T>(w, h, row_bytes);
    cl_int err = CL_SUCCESS;
    cl_mem created = platform::opencl::functions().CreateBuffer(context.handle, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                                                                s.bytes, host, &err);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to create OCL memory buffer: " + ocl_error_string(err));
    cl_buffer<T> buffer;
    buffer.handle = created;
    take_shape(buffer, s);
    return buffer;
}

// Waits for every command of the queue, then maps and unmaps the whole of a
// wrap_host_memory buffer, after which the host memory holds what the
// device wrote (a device sharing host memory copies nothing).
template <typename T>
void sync_to_host(const cl_command_queue& queue, const cl_buffer<T>& buffer)
{
    const auto& cl = platform::opencl::functions();
    cl_int err = CL_SUCCESS;
    void* mapped = cl.EnqueueMapBuffer(queue.handle, buffer.handle, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, 0,
                                       buffer.bytes, 0, nullptr, nullptr, &err);
    if (err == CL_SUCCESS)
        err = cl.EnqueueUnmapMemObject(queue.handle, buffer.handle, mapped, 0, nullptr, nullptr);
    if (err == CL_SUCCESS)
        err = cl.Finish(queue.handle);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to read OpenCL device buffer to CPU buffer: " + ocl_error_string(err));
}

// Copies exactly buffer.bytes bytes (row padding included) from source; blocking.
template <typename T>
void write(const cl_command_queue& queue, const cl_buffer<T>& buffer, const T* source)
{
    const cl_int err = platform::opencl::functions().EnqueueWriteBuffer(queue.handle, buffer.handle, CL_TRUE, 0, buffer.bytes,
                                                                        source, 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to write CPU buffer to OpenCL device buffer: " + ocl_error_string(err));
}

// Copies buffer.bytes bytes into destination once every earlier command of the queue is done.
template <typename T>
void read(const cl_command_queue& queue, const cl_buffer<T>& buffer, T* destination)
{
    const cl_int err = platform::opencl::functions().EnqueueReadBuffer(queue.handle, buffer.handle, CL_TRUE, 0, buffer.bytes,
                                                                       destination, 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to read OpenCL buffer: " + ocl_error_string(err));
}

template <typename T>
class mtl_buffer {
public:
    mtl_buffer() noexcept = default;
    mtl_buffer(const mtl_device& device, std::size_t n) { create(device, shape_of<T>(n)); }
    mtl_buffer(const mtl_device& device, std::size_t w, std::size_t h) { create(device, shape_of<T>(w, h)); }
    mtl_buffer(const mtl_device& device, std::size_t w, std::size_t h, std::size_t r) { create(device, shape_of<T>(w, h, r)); }
    ~mtl_buffer() { release(); }

    mtl_buffer(mtl_buffer&& other) noexcept { take(other); }
    mtl_buffer& operator=(mtl_buffer&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    mtl_buffer(const mtl_buffer&) = delete;
    mtl_buffer& operator=(const mtl_buffer&) = delete;

    // The host-visible memory of the shared buffer.
    T* contents() const noexcept { return handle ? static_cast<T*>(handle->contents()) : nullptr; }

    platform::metal::MTLBuffer* handle = nullptr;
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::size_t row_bytes = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t pitch = 0;
    bool non_owning = false;

private:
    void create(const mtl_device& device, const buffer_shape& s)
    {
        platform::metal::MTLBuffer* created = device.device->newBufferWithLength(
            s.bytes, platform::metal::MTLResourceOptions(platform::metal::MTLResourceStorageModeShared |
                                                         platform::metal::MTLResourceCPUCacheModeDefaultCache));
        if (!created)
            throw std::runtime_error("Failed to create MTL memory buffer");
        handle = created;
        take_shape(*this, s);
    }
    void release() noexcept
    {
        if (!non_owning && handle)
            handle->release();
    }
    void take(mtl_buffer& other) noexcept
    {
        handle = std::exchange(other.handle, nullptr);
        count = other.count;
        bytes = other.bytes;
        row_bytes = other.row_bytes;
        width = other.width;
        height = other.height;
        pitch = other.pitch;
        non_owning = other.non_owning;
    }
};

// The same calls as the OpenCL transfers: the shared buffer's contents are
// the host's, valid outside an open encoding.
template <typename T>
void write(const mtl_command_queue&, const mtl_buffer<T>& buffer, const T* source)
{
    std::memcpy(buffer.contents(), source, buffer.bytes);
}

template <typename T>
void read(const mtl_command_queue&, const mtl_buffer<T>& buffer, T* destination)
{
    std::memcpy(destination, buffer.contents(), buffer.bytes);
}

template <typename T>
using buffer_holder = std::variant<std::monostate, mtl_buffer<T>, cl_buffer<T>>;

// --- textures ---

// Only read_only occurs: textures that kernels sample.
enum class texture_access : int { read_only = 0, write_only = 1, read_write = 2 };
// Channels per texel; the channel type follows the element type.
enum class texture_pixel_format : int { one_channel = 0, two_channels = 1, four_channels = 2 };

namespace detail {

// The four texture kinds of the system and their native formats.
template <typename T, int N, texture_pixel_format F>
struct texture_kind;

template <>
struct texture_kind<float, 1, texture_pixel_format::one_channel> {
    static constexpr platform::metal::MTLTextureType mtl_type = platform::metal::MTLTextureType1D;
    static constexpr platform::metal::MTLPixelFormat mtl_format = platform::metal::MTLPixelFormatR32Float;
};
template <>
struct texture_kind<float4, 1, texture_pixel_format::four_channels> {
    static constexpr platform::metal::MTLTextureType mtl_type = platform::metal::MTLTextureType1D;
    static constexpr platform::metal::MTLPixelFormat mtl_format = platform::metal::MTLPixelFormatRGBA32Float;
};
template <>
struct texture_kind<float4, 3, texture_pixel_format::four_channels> {
    static constexpr platform::metal::MTLTextureType mtl_type = platform::metal::MTLTextureType3D;
    static constexpr platform::metal::MTLPixelFormat mtl_format = platform::metal::MTLPixelFormatRGBA32Float;
};
template <>
struct texture_kind<uchar4, 2, texture_pixel_format::four_channels> {
    static constexpr platform::metal::MTLTextureType mtl_type = platform::metal::MTLTextureType2D;
    static constexpr platform::metal::MTLPixelFormat mtl_format = platform::metal::MTLPixelFormatRGBA8Uint;
};

}  // namespace detail

template <typename T, int N, texture_access A, texture_pixel_format F>
class cl_texture {
    static_assert(A == texture_access::read_only, "textures are read-only for kernels");
    using kind = detail::texture_kind<T, N, F>;

public:
    cl_texture() noexcept = default;
    // 1-D and 3-D: n texels per axis; data tightly packed, x fastest, or null.
    cl_texture(const cl_context& context, std::size_t n, const T* data)
        requires(N == 1 || N == 3)
    {
        create(context, n, N == 3 ? n : 1, N == 3 ? n : 1, data);
    }
    // 2-D: width x height texels.
    cl_texture(const cl_context& context, std::size_t w, std::size_t h, const T* data)
        requires(N == 2)
    {
        create(context, w, h, 1, data);
    }
    ~cl_texture() { release(); }

    cl_texture(cl_texture&& other) noexcept { take(other); }
    // Releases the target's own image (logging a failure), then takes the source's.
    cl_texture& operator=(cl_texture&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    cl_texture(const cl_texture&) = delete;
    cl_texture& operator=(const cl_texture&) = delete;

    cl_mem handle = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t depth = 0;

private:
    void create(const cl_context& context, std::size_t w, std::size_t h, std::size_t d, const T* data)
    {
        width = w;
        height = h;
        depth = d;
        // A read-only buffer that kernels sample in software (platform/texture_buffer.h).
        // An empty texture is refused, as the image would be.
        if (w == 0 || h == 0 || d == 0)
            throw std::runtime_error("clCreateImage failed! " + ocl_error_string(CL_INVALID_IMAGE_SIZE));
        std::vector<unsigned char> block = platform::opencl::texture_block(w, h, d, sizeof(T), data);
        cl_int err = CL_SUCCESS;
        cl_mem created = platform::opencl::functions().CreateBuffer(
            context.handle, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, block.size(), block.data(), &err);
        if (err != CL_SUCCESS)
            throw std::runtime_error("clCreateImage failed! " + ocl_error_string(err));
        handle = created;
    }
    void release() noexcept
    {
        if (!handle)
            return;
        const cl_int err = platform::opencl::functions().ReleaseMemObject(handle);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_texture, "Failed to release OpenCL texture: %s", ocl_error_string(err).c_str());
        handle = nullptr;
    }
    void take(cl_texture& other) noexcept
    {
        handle = std::exchange(other.handle, nullptr);
        width = other.width;
        height = other.height;
        depth = other.depth;
    }
};

template <typename T, int N, texture_access A, texture_pixel_format F>
class mtl_texture {
    static_assert(A == texture_access::read_only, "textures are read-only for kernels");
    using kind = detail::texture_kind<T, N, F>;

public:
    mtl_texture() noexcept = default;
    mtl_texture(const mtl_device& device, std::size_t n, const T* data)
        requires(N == 1 || N == 3)
    {
        create(device, n, N == 3 ? n : 1, N == 3 ? n : 1, data);
    }
    mtl_texture(const mtl_device& device, std::size_t w, std::size_t h, const T* data)
        requires(N == 2)
    {
        create(device, w, h, 1, data);
    }
    ~mtl_texture() { release(); }

    mtl_texture(mtl_texture&& other) noexcept { take(other); }
    mtl_texture& operator=(mtl_texture&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    mtl_texture(const mtl_texture&) = delete;
    mtl_texture& operator=(const mtl_texture&) = delete;

    platform::metal::MTLTexture* handle = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t depth = 0;

private:
    void create(const mtl_device& device, std::size_t w, std::size_t h, std::size_t d, const T* data)
    {
        using namespace platform::metal;
        width = w;
        height = h;
        depth = d;
        MTLTextureDescriptor* descriptor = MTLTextureDescriptor::create();
        descriptor->textureType = kind::mtl_type;
        descriptor->pixelFormat = kind::mtl_format;
        descriptor->width = w;
        descriptor->height = h;
        descriptor->depth = d;
        descriptor->usage = MTLTextureUsageShaderRead;
        MTLTexture* created = device.device->newTextureWithDescriptor(descriptor);
        descriptor->release();
        if (!created)
            throw std::runtime_error("Failed to create Metal texture: newTextureWithDescriptor failed!");
        handle = created;
        if (data) {
            const std::size_t bytes_per_row = w * sizeof(T);
            const std::size_t bytes_per_image = bytes_per_row * (N == 2 ? h : w);
            handle->replaceRegion(MTLRegion{{0, 0, 0}, {w, h, d}}, 0, 0, data, bytes_per_row, bytes_per_image);
        }
    }
    void release() noexcept
    {
        if (handle)
            handle->release();
        handle = nullptr;
    }
    void take(mtl_texture& other) noexcept
    {
        handle = std::exchange(other.handle, nullptr);
        width = other.width;
        height = other.height;
        depth = other.depth;
    }
};

// Copies every texel (width x height x depth, x fastest) into destination
// once every earlier command of the queue is done.
template <typename T, int N, texture_access A, texture_pixel_format F>
void read(const cl_command_queue& queue, const cl_texture<T, N, A, F>& texture, T* destination)
{
    const cl_int err = platform::opencl::functions().EnqueueReadBuffer(
        queue.handle, texture.handle, CL_TRUE, texture_head_bytes, texture.width * texture.height * texture.depth * sizeof(T),
        destination, 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to read OpenCL buffer: " + ocl_error_string(err));
}

template <typename T, int N, texture_access A, texture_pixel_format F>
void read(const mtl_command_queue&, const mtl_texture<T, N, A, F>& texture, T* destination)
{
    const std::size_t row = texture.width * sizeof(T);
    texture.handle->getBytes(destination, row, row * texture.height,
                             platform::metal::MTLRegion{{0, 0, 0}, {texture.width, texture.height, texture.depth}}, 0, 0);
}

template <typename T, int N, texture_access A, texture_pixel_format F>
using texture_holder = std::variant<std::monostate, mtl_texture<T, N, A, F>, cl_texture<T, N, A, F>>;

// The four texture kinds of the system.
template <template <typename, int, texture_access, texture_pixel_format> class Texture>
struct texture_kinds {
    using float_1d = Texture<float, 1, texture_access::read_only, texture_pixel_format::one_channel>;
    using float4_1d = Texture<float4, 1, texture_access::read_only, texture_pixel_format::four_channels>;
    using float4_3d = Texture<float4, 3, texture_access::read_only, texture_pixel_format::four_channels>;
    using uchar4_2d = Texture<uchar4, 2, texture_access::read_only, texture_pixel_format::four_channels>;
};

using cl_texture_1d_float = texture_kinds<cl_texture>::float_1d;
using cl_texture_1d_float4 = texture_kinds<cl_texture>::float4_1d;
using cl_texture_3d_float4 = texture_kinds<cl_texture>::float4_3d;
using cl_texture_2d_uchar4 = texture_kinds<cl_texture>::uchar4_2d;
using mtl_texture_1d_float = texture_kinds<mtl_texture>::float_1d;
using mtl_texture_1d_float4 = texture_kinds<mtl_texture>::float4_1d;
using mtl_texture_3d_float4 = texture_kinds<mtl_texture>::float4_3d;
using mtl_texture_2d_uchar4 = texture_kinds<mtl_texture>::uchar4_2d;

using texture_1d_float_holder = std::variant<std::monostate, mtl_texture_1d_float, cl_texture_1d_float>;
using texture_1d_float4_holder = std::variant<std::monostate, mtl_texture_1d_float4, cl_texture_1d_float4>;
using texture_3d_float4_holder = std::variant<std::monostate, mtl_texture_3d_float4, cl_texture_3d_float4>;
using texture_2d_uchar4_holder = std::variant<std::monostate, mtl_texture_2d_uchar4, cl_texture_2d_uchar4>;

}  // namespace VelmoraCore::gpu
