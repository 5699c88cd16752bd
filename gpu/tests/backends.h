/*
 * Wraps device, queue and compiled test kernels of one API in a backend<Api> object, whose
 * constructor does the whole setup. A test makes buffers or textures, uploads data, launches a
 * kernel by name over a two-dimensional grid and downloads the result. Both specialisations offer
 * the same names and signatures, so a test templated on Api compiles unchanged for either; a
 * change to one interface has to be made in the other too.
 */
#pragma once

// The test kernels on either back-end behind one small interface, so that one
// test body runs on OpenCL and on the Metal layer and both must agree.

#include "gpu/device.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "gpu/test_kernel_text.h"
#include "platform/metal/metal.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace VelmoraCore::gpu {

// Declared but not defined, so using an API without a specialisation fails to compile.
template <typename Api>
struct backend;

template <>
struct backend<opencl> {
    static constexpr const char* name = "OpenCL";
    template <typename T>
    using buffer = cl_buffer<T>;
    using texture_1d_float = cl_texture_1d_float;
    using texture_1d_float4 = cl_texture_1d_float4;
    using texture_3d_float4 = cl_texture_3d_float4;
    using texture_2d_uchar4 = cl_texture_2d_uchar4;

    // Members are initialised in declaration order, and each step uses the earlier ones: context
    // from device, queue from both, then the program. Reordering the members would pass
    // unconstructed objects.
    backend()
        : device(system::default_device<opencl, 0>()),
          context(device),
          queue(context, device),
          program(context, device, vl_str_test_kernels_opencl, "")
    {
    }

    template <typename T, typename... Sizes>
    buffer<T> make_buffer(Sizes... sizes)
    {
        // The cast lets tests pass plain int sizes to a constructor given std::size_t.
        return buffer<T>(context, std::size_t(sizes)...);
    }
    template <typename Texture, typename... Args>
    Texture make_texture(Args... args)
    {
        return Texture(context, args...);
    }
    template <typename T>
    void upload(buffer<T>& b, const std::vector<T>& data)
    {
        // Only the pointer is handed on, so the length of data is not checked; the caller has to
        // keep it in step with the buffer.
        write(queue, b, data.data());
    }
    template <typename T>
    std::vector<T> download(const buffer<T>& b)
    {
        // Sized for the whole buffer: 64 bytes of float give 16 elements.
        std::vector<T> out(b.bytes / sizeof(T));
        read(queue, b, out.data());
        return out;
    }
    template <typename... Args>
    void launch(std::string_view kernel, std::array<std::size_t, 2> grid, Args&&... args)
    {
        // An unknown kernel name throws std::runtime_error from program.kernel before anything is
        // launched.
        execute_kernel<2>(queue, program.kernel(kernel), grid, std::forward<Args>(args)...);
    }
    // The raw device handle of a buffer, as the host may pass it.
    template <typename T>
    static cl_mem raw(const buffer<T>& b)
    {
        // The handle is borrowed: it stays owned by the buffer and must not be used after it.
        return b.handle;
    }

    cl_device device;
    cl_context context;
    cl_command_queue queue;
    cl_program program;
};

template <>
struct backend<metal> {
    static constexpr const char* name = "Metal";
    template <typename T>
    using buffer = mtl_buffer<T>;
    using texture_1d_float = mtl_texture_1d_float;
    using texture_1d_float4 = mtl_texture_1d_float4;
    using texture_3d_float4 = mtl_texture_3d_float4;
    using texture_2d_uchar4 = mtl_texture_2d_uchar4;

    backend() : device(platform::metal::MTLCreateSystemDefaultDevice(), false), queue(device.device->newCommandQueue(), false)
    {
        // The default-constructed program is empty, so the library has to be built first;
        // build_kernels takes the functions out of it.
        program.build_program(device, vl_str_test_kernels_metal);
        program.build_kernels(device, vl_str_test_kernels_metal);
    }

    template <typename T, typename... Sizes>
    buffer<T> make_buffer(Sizes... sizes)
    {
        return buffer<T>(device, std::size_t(sizes)...);
    }
    template <typename Texture, typename... Args>
    Texture make_texture(Args... args)
    {
        return Texture(device, args...);
    }
    template <typename T>
    void upload(buffer<T>& b, const std::vector<T>& data)
    {
        write(queue, b, data.data());
    }
    template <typename T>
    std::vector<T> download(const buffer<T>& b)
    {
        std::vector<T> out(b.bytes / sizeof(T));
        read(queue, b, out.data());
        return out;
    }
    // One encoding per launch: begin, encode, commit and wait.
    template <typename... Args>
    void launch(std::string_view kernel, std::array<std::size_t, 2> grid, Args&&... args)
    {
        encoding_scope<mtl_command_queue> encoding(queue);
        execute_kernel<2>(queue, program.kernel(kernel), grid, std::forward<Args>(args)...);
        encoding.end();
    }
    template <typename T>
    static platform::metal::MTLBuffer* raw(const buffer<T>& b)
    {
        // Borrowed in the same way as on the OpenCL side.
        return b.handle;
    }

    // Declared first, so it exists before the device and queue are created and outlives all other
    // members.
    platform::metal::autorelease_pool pool; // drained last
    mtl_device device;
    mtl_command_queue queue;
    mtl_program program;
};

}  // namespace VelmoraCore::gpu
