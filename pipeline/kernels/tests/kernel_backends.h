/*
 * Gives typed tests one interface over two GPU back-ends: make buffers and textures, upload,
 * launch a kernel by name, download. Each struct owns its device, queue and built program, and
 * backend<B>() maps the type to one shared instance. A launch takes the kernel's name and the
 * frame's width and height, from which the work grid is derived, and then the kernel's own
 * arguments in order. The host-side helpers lay matrices and baked tables out as rows of float4,
 * so tests and kernels agree on the layout.
 */
#pragma once

// The kernel library built on each back-end, with frame helpers for tests:
// OpenCL on the platform's device and the Metal layer over OpenCL, both with
// the production build options.

#include "gpu/device.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "pipeline/kernels/kernel_text.h"
#include "pipeline/kernels/launch_grid.h"
#include "pipeline/kernels/reference.h"
#include "platform/metal/metal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora_kernel_tests {

namespace gpu = VelmoraCore::gpu;
namespace ref = VelmoraCore::kernel_reference;

// The rows of a 3x3 matrix as the kernels take it: three float4 rows with w = 0,
// then (0, 0, 0, 1).
inline std::vector<gpu::float4> matrix_rows(const ref::matrix3& m)
{
    std::vector<gpu::float4> rows(4);
    for (int r = 0; r < 3; ++r)
        rows[r] = {float(m[r][0]), float(m[r][1]), float(m[r][2]), 0.0f};
    rows[3] = {0, 0, 0, 1};
    return rows;
}

// Channels x, y and z of n float4 texels (flattened) laid planar, as baked
// channel tables lie: channel c's n values from float c * n on, in n texels.
inline std::vector<float> planar_texels(const std::vector<float>& texels)
{
    const std::size_t n = texels.size() / 4;
    std::vector<float> planar(4 * n, 0.0f);
    // With n = 256, red fills floats 0..255, green 256..511 and blue 512..767. The fourth
    // component is dropped, and the last 256 floats stay 0, so the result still makes n whole
    // texels.
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i)
            planar[c * n + i] = texels[4 * i + c];
    return planar;
}

// A baked table run as apply_3d_lut_tables reads it from its buffer:
// (low, high, 0, 0), low value, low slope, high value, high slope, the texel
// count as a texture head, then the texels (float4, flattened; the channels'
// tables planar, as planar_texels lays them).
inline std::vector<gpu::float4> table_run(float low, float high, const std::array<gpu::float4, 4>& ends,
                                          const std::vector<float>& texels)
{
    std::vector<gpu::float4> run = {{low, high, 0.0f, 0.0f}, ends[0], ends[1], ends[2], ends[3]};
    // The head holds integers, so their bits are copied into the float4 unchanged; converting 256
    // to a float would store a different pattern. With it the run comes to 6 + n elements, which
    // is where a second run appended behind this one begins.
    const std::uint32_t head[4] = {std::uint32_t(texels.size() / 4), 1, 1, 0};
    gpu::float4 h;
    std::memcpy(static_cast<void*>(&h), head, sizeof h);
    run.push_back(h);
    for (std::size_t i = 0; i + 3 < texels.size(); i += 4)
        run.push_back({texels[i], texels[i + 1], texels[i + 2], texels[i + 3]});
    return run;
}

// Its member names and signatures match those of metal_backend, because the typed tests compile
// against both through one template; a helper that tests use has to exist in each.
struct opencl_backend {
    static constexpr const char* label = "OpenCL";
    static constexpr ref::dialect dialect = ref::dialect::opencl;

    template <typename T>
    using buffer = gpu::cl_buffer<T>;

    opencl_backend()
        : device(gpu::system::default_device<gpu::opencl>()),
          context(device),
          queue(context, device),
          program(context, device, vl_str_kernels_opencl, "")
    {
    }

    template <typename T>
    buffer<T> make_buffer(std::size_t n)
    {
        return buffer<T>(context, n);
    }
    // No count is passed: the buffer's own size decides, so data must point to at least that many
    // elements, and download likewise needs room for as many.
    template <typename T>
    void upload(buffer<T>& b, const T* data)
    {
        gpu::write(queue, b, data);
    }
    template <typename T>
    void download(const buffer<T>& b, T* data)
    {
        gpu::read(queue, b, data);
    }
    // n is the number of points per side, so texels holds 4 * n * n * n floats, x fastest. The
    // cast reads them in place as float4, which relies on that type being four packed floats.
    gpu::cl_texture_3d_float4 texture_3d(std::size_t n, const std::vector<float>& texels)
    {
        return {context, n, reinterpret_cast<const gpu::float4*>(texels.data())};
    }
    gpu::cl_texture_1d_float4 texture_1d4(std::size_t n, const std::vector<float>& texels)
    {
        return {context, n, reinterpret_cast<const gpu::float4*>(texels.data())};
    }
    gpu::cl_texture_1d_float texture_1d(std::size_t n, const std::vector<float>& texels)
    {
        return {context, n, texels.data()};
    }
    gpu::cl_texture_2d_uchar4 texture_2d(std::size_t w, std::size_t h, const std::vector<gpu::uchar4>& texels)
    {
        return {context, w, h, texels.data()};
    }
    // A matrix as four float4 rows.
    buffer<gpu::float4> matrix(const ref::matrix3& m)
    {
        auto b = make_buffer<gpu::float4>(4);
        upload(b, matrix_rows(m).data());
        return b;
    }

    // The arguments are forwarded with the types the caller gives them, so a test writes
    // std::size_t(64), 17u or 1.0f to match the kernel's parameter and not a plain int or double
    // literal.
    template <typename... A>
    void launch(std::string_view name, std::size_t width, std::size_t height, A&&... args)
    {
        gpu::execute_kernel<2>(queue, program.kernel(name), VelmoraCore::kernel_grid::frame_grid(name, width, height),
                               std::forward<A>(args)...);
    }

    // apply_color_wheels takes float2 arguments, which the launch layer does not
    // carry (no host call passes them); set here by hand after the frame's five.
    template <typename Frame>
    void launch_color_wheels(Frame& frame, std::size_t width, std::size_t height, std::size_t pitch, bool is_half,
                             const std::array<float, 2>& shadow, const std::array<float, 2>& mid,
                             const std::array<float, 2>& highlight)
    {
        const gpu::cl_kernel& k = program.kernel("apply_color_wheels");
        gpu::run_single(k, 0, frame);
        gpu::run_single(k, 1, width);
        gpu::run_single(k, 2, height);
        gpu::run_single(k, 3, pitch);
        gpu::run_single(k, 4, is_half);
        const std::array<float, 2>* wheels[] = {&shadow, &mid, &highlight};
        // A float2 is two floats, 8 bytes, bound at positions 5 to 7 after the five common
        // arguments; OpenCL refuses a size that differs from the parameter's.
        for (unsigned i = 0; i < 3; ++i)
            if (clSetKernelArg(k.handle, 5 + i, sizeof(float) * 2, wheels[i]->data()) != CL_SUCCESS)
                throw std::runtime_error("apply_color_wheels: float2 argument refused");
        const auto grid = VelmoraCore::kernel_grid::frame_grid("apply_color_wheels", width, height);
        if (clEnqueueNDRangeKernel(queue.handle, k.handle, 2, nullptr, grid.data(), nullptr, 0, nullptr, nullptr) !=
            CL_SUCCESS)
            throw std::runtime_error("apply_color_wheels: enqueue failed");
    }

    // Construction follows this order, whatever the initialiser list says: the context needs the
    // device, and the queue and program need both. Destruction runs the other way, so the program
    // and queue go before the context.
    gpu::cl_device device;
    gpu::cl_context context;
    gpu::cl_command_queue queue;
    gpu::cl_program program;
};

struct metal_backend {
    static constexpr const char* label = "Metal";
    static constexpr ref::dialect dialect = ref::dialect::metal;

    template <typename T>
    using buffer = gpu::mtl_buffer<T>;

    metal_backend()
        : device(platform::metal::MTLCreateSystemDefaultDevice(), false), queue(device.device->newCommandQueue(), false)
    {
        program.build_program(device, vl_str_kernels_metal);
        program.build_kernels(device, vl_str_kernels_metal);
    }

    template <typename T>
    buffer<T> make_buffer(std::size_t n)
    {
        return buffer<T>(device, n);
    }
    template <typename T>
    void upload(buffer<T>& b, const T* data)
    {
        gpu::write(queue, b, data);
    }
    template <typename T>
    void download(const buffer<T>& b, T* data)
    {
        gpu::read(queue, b, data);
    }
    gpu::mtl_texture_3d_float4 texture_3d(std::size_t n, const std::vector<float>& texels)
    {
        return {device, n, reinterpret_cast<const gpu::float4*>(texels.data())};
    }
    gpu::mtl_texture_1d_float4 texture_1d4(std::size_t n, const std::vector<float>& texels)
    {
        return {device, n, reinterpret_cast<const gpu::float4*>(texels.data())};
    }
    gpu::mtl_texture_1d_float texture_1d(std::size_t n, const std::vector<float>& texels)
    {
        return {device, n, texels.data()};
    }
    gpu::mtl_texture_2d_uchar4 texture_2d(std::size_t w, std::size_t h, const std::vector<gpu::uchar4>& texels)
    {
        return {device, w, h, texels.data()};
    }
    buffer<gpu::float4> matrix(const ref::matrix3& m)
    {
        auto b = make_buffer<gpu::float4>(4);
        upload(b, matrix_rows(m).data());
        return b;
    }

    // One encoding per launch: encoded, committed and waited for.
    template <typename... A>
    void launch(std::string_view name, std::size_t width, std::size_t height, A&&... args)
    {
        // Declared before the scope so that it is destroyed after it: objects autoreleased while
        // encoding live until the encoding has ended.
        platform::metal::autorelease_pool pool;
        gpu::encoding_scope<gpu::mtl_command_queue> scope(queue);
        gpu::execute_kernel<2>(queue, program.kernel(name), VelmoraCore::kernel_grid::frame_grid(name, width, height),
                               std::forward<A>(args)...);
        scope.end();
    }

    template <typename Frame>
    void launch_color_wheels(Frame& frame, std::size_t width, std::size_t height, std::size_t pitch, bool is_half,
                             const std::array<float, 2>& shadow, const std::array<float, 2>& mid,
                             const std::array<float, 2>& highlight)
    {
        platform::metal::autorelease_pool pool;
        gpu::encoding_scope<gpu::mtl_command_queue> scope(queue);
        const gpu::mtl_kernel& k = program.kernel("apply_color_wheels");
        const auto grid = VelmoraCore::kernel_grid::frame_grid("apply_color_wheels", width, height);
        // The dispatch below counts in whole threadgroups, so the grid is split first, using the
        // pipeline's execution width and its limit of threads per group.
        const gpu::threadgroup_layout layout = gpu::layout_threadgroups(
            grid[0], grid[1], k.handle->threadExecutionWidth(), k.handle->maxTotalThreadsPerThreadgroup());
        // The back of the list is the encoder of the scope opened above, so this must come after
        // it.
        platform::metal::MTLComputeCommandEncoder* encoder = queue.encoders.back();
        encoder->setComputePipelineState(k.handle);
        encoder->setBuffer(frame.handle, 0, 0);
        // Each size is bound as 4 bytes, and setBytes copies that many from the address, so the
        // values are narrowed to 32 bits first rather than passed as std::size_t.
        const std::uint32_t sizes[3] = {std::uint32_t(width), std::uint32_t(height), std::uint32_t(pitch)};
        for (std::size_t i = 0; i < 3; ++i)
            encoder->setBytes(&sizes[i], 4, 1 + i);
        encoder->setBytes(&is_half, 1, 4);
        encoder->setBytes(shadow.data(), 8, 5);
        encoder->setBytes(mid.data(), 8, 6);
        encoder->setBytes(highlight.data(), 8, 7);
        encoder->dispatchThreadgroups(layout.groups, layout.threads);
        scope.end();
    }

    gpu::mtl_device device;
    gpu::mtl_command_queue queue;
    gpu::mtl_program program;
};

// Each back-end is built once per test program.
opencl_backend& opencl();
metal_backend& metal();

// Declared without a body: a type with no specialisation below fails to link instead of getting
// some default back-end.
template <typename B>
B& backend();
template <>
inline opencl_backend& backend<opencl_backend>()
{
    return opencl();
}
template <>
inline metal_backend& backend<metal_backend>()
{
    return metal();
}

// IEEE binary16 bits of a value that half precision holds exactly, and back.
std::uint16_t half_bits(float exact);
float half_value(std::uint16_t bits);

}  // namespace velmora_kernel_tests
