#pragma once

// Kernel launch over a grid with typed arguments, on either back-end.
//
// Each host argument becomes a kernel argument by its host type, in the order
// given (the kernel's parameter list must match):
//   buffer handle / buffer wrapper      OpenCL: the cl_mem (8 bytes)     Metal: setBuffer, next buffer index
//   image handle / texture wrapper      OpenCL: the cl_mem               Metal: setTexture, next texture index
//   size_t                              OpenCL: low 32 bits (4 bytes)    Metal: setBytes, 8 bytes
//   unsigned int, int, float, enums     4 bytes                          setBytes, 4 bytes
//   bool                                4 bytes, 0 or 1                  setBytes, 1 byte
//   float4                              16 bytes                         setBytes, 16 bytes
// OpenCL launches are enqueued on the in-order queue; Metal launches are encoded
// into the queue's newest open encoding and run at end_encoding. A grid with a
// zero dimension launches nothing on either back-end.
//
// OpenCL work groups are always cl_group_width x 1 work items, the grid's
// width rounded up to a whole number of groups (kernels ignore work items
// outside the frame, as on Metal): a CPU device compiles one work-group
// function per kernel, which prepare_kernels compiles ahead of the first frame.

#include "gpu/device.h"
#include "gpu/memory.h"
#include "gpu/ocl_error.h"
#include "gpu/program.h"
#include "gpu/types.h"
#include "logging/debug_log.h"
#include "platform/opencl_api.h"

#include <CL/cl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace VelmoraCore::gpu {

namespace detail {

template <typename T>
struct is_cl_buffer : std::false_type {};
template <typename T>
struct is_cl_buffer<cl_buffer<T>> : std::true_type {};
template <typename T>
struct is_mtl_buffer : std::false_type {};
template <typename T>
struct is_mtl_buffer<mtl_buffer<T>> : std::true_type {};
template <typename T>
struct is_cl_texture : std::false_type {};
template <typename T, int N, texture_access A, texture_pixel_format F>
struct is_cl_texture<cl_texture<T, N, A, F>> : std::true_type {};
template <typename T>
struct is_mtl_texture : std::false_type {};
template <typename T, int N, texture_access A, texture_pixel_format F>
struct is_mtl_texture<mtl_texture<T, N, A, F>> : std::true_type {};

template <typename T>
inline constexpr bool dependent_false = false;

}  // namespace detail

// Threadgroup shape of a Metal launch: (w, m / w, 1) threads, and enough groups to
// cover the grid (zero along an axis whose grid size is zero).
struct threadgroup_layout {
    platform::metal::MTLSize groups;
    platform::metal::MTLSize threads;
};

inline threadgroup_layout layout_threadgroups(std::size_t grid_x, std::size_t grid_y, std::size_t execution_width,
                                              std::size_t max_threads)
{
    const std::size_t w = execution_width == 0 ? 1 : execution_width;
    std::size_t h = max_threads / w;
    if (h == 0)
        h = 1;
    return {{(grid_x + w - 1) / w, (grid_y + h - 1) / h, 1}, {w, h, 1}};
}

// Sets OpenCL kernel argument `index` from one host value, by the value's type.
// Throws std::runtime_error "Failed to set kernel [" + name + "] parameter " + index.
template <typename T>
void run_single(const cl_kernel& kernel, unsigned int index, T&& value)
{
    using V = std::remove_cvref_t<T>;
    auto& api = platform::opencl::functions();
    cl_int err = CL_SUCCESS;
    if constexpr (std::is_same_v<V, cl_mem>) {
        err = api.SetKernelArg(kernel.handle, index, sizeof(cl_mem), &value);
    } else if constexpr (detail::is_cl_buffer<V>::value || detail::is_cl_texture<V>::value) {
        err = api.SetKernelArg(kernel.handle, index, sizeof(cl_mem), &value.handle);
    } else if constexpr (std::is_same_v<V, bool>) {
        const std::uint32_t flag = value ? 1u : 0u;
        err = api.SetKernelArg(kernel.handle, index, sizeof(flag), &flag);
    } else if constexpr (std::is_same_v<V, std::size_t>) {
        const std::uint32_t low = static_cast<std::uint32_t>(value);
        err = api.SetKernelArg(kernel.handle, index, sizeof(low), &low);
    } else if constexpr (std::is_same_v<V, unsigned int> || std::is_same_v<V, int> || std::is_same_v<V, float>) {
        err = api.SetKernelArg(kernel.handle, index, sizeof(V), &value);
    } else if constexpr (std::is_same_v<V, float4>) {
        err = api.SetKernelArg(kernel.handle, index, sizeof(float4), &value);
    } else if constexpr (std::is_enum_v<V>) {
        const std::int32_t enumerator = static_cast<std::int32_t>(value);
        err = api.SetKernelArg(kernel.handle, index, sizeof(enumerator), &enumerator);
    } else {
        static_assert(detail::dependent_false<V>, "no kernel argument kind for this host type");
    }
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to set kernel [" + kernel.name + "] parameter " + std::to_string(index));
}

inline constexpr std::size_t cl_group_width = 128;

// The work-group shape of every OpenCL launch, and the grid that covers `grid` with it.
template <int Dims>
std::array<std::size_t, Dims> cl_group_shape()
{
    std::array<std::size_t, Dims> local;
    local.fill(1);
    local[0] = cl_group_width;
    return local;
}

template <int Dims>
std::array<std::size_t, Dims> cl_global_size(const std::array<std::size_t, Dims>& grid)
{
    std::array<std::size_t, Dims> global = grid;
    global[0] = (grid[0] + cl_group_width - 1) / cl_group_width * cl_group_width;
    return global;
}

// Sets every argument, then enqueues the kernel over the grid (no offset, work
// groups of cl_group_shape). Returns without waiting. Throws std::runtime_error
// "Failed execute " + name + " kernel:" + error name when the enqueue fails.
template <int Dims, typename... Args>
void execute_kernel(const cl_command_queue& queue, const cl_kernel& kernel, const std::array<std::size_t, Dims>& grid,
                    Args&&... args)
{
    static_assert(Dims >= 1 && Dims <= 3);
    for (std::size_t extent : grid)
        if (extent == 0)
            return;
    unsigned int index = 0;
    (run_single(kernel, index++, std::forward<Args>(args)), ...);
    const std::array<std::size_t, Dims> global = cl_global_size<Dims>(grid);
    const std::array<std::size_t, Dims> local = cl_group_shape<Dims>();
    const cl_int err = platform::opencl::functions().EnqueueNDRangeKernel(queue.handle, kernel.handle, Dims, nullptr,
                                                                          global.data(), local.data(), 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed execute " + kernel.name + " kernel:" + ocl_error_string(err));
}

// Launches every kernel of the program once over one work group of an empty
// frame (scalar arguments zero, so width and height 0; every buffer argument
// a zeroed scratch buffer of 64 KiB), so that the device compiles each
// kernel's work-group function now rather than on the first frame; waits for
// the queue. A kernel that cannot be launched so is logged (WRN, tag
// "prepare_kernels") and left to compile on first use.
inline void prepare_kernels(const cl_command_queue& queue, const cl_program& program)
{
    const cl_context context = get_context(queue);
    cl_buffer<float4> scratch(context, 4096);
    const std::vector<float4> zeros(scratch.count);
    write(queue, scratch, zeros.data());
    const std::array<std::size_t, 2> shape = cl_group_shape<2>();
    const std::size_t group[2] = {shape[0], shape[1]};
    for (const auto& [name, kernel] : program.kernels) {
        const cl_int err = platform::opencl::prepare_kernel(queue.handle, kernel.handle, scratch.handle, group);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(WRN, prepare_kernels, "Kernel %s not prepared: %s", name.c_str(), ocl_error_string(err).c_str());
    }
    platform::opencl::functions().Finish(queue.handle);
}

namespace detail {

struct metal_binder {
    platform::metal::MTLComputeCommandEncoder* encoder;
    std::size_t buffer_index = 0;
    std::size_t texture_index = 0;

    template <typename T>
    void bind(T&& value)
    {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<V, platform::metal::MTLBuffer*>) {
            encoder->setBuffer(value, 0, buffer_index++);
        } else if constexpr (is_mtl_buffer<V>::value) {
            encoder->setBuffer(value.handle, 0, buffer_index++);
        } else if constexpr (std::is_same_v<V, platform::metal::MTLTexture*>) {
            encoder->setTexture(value, texture_index++);
        } else if constexpr (is_mtl_texture<V>::value) {
            encoder->setTexture(value.handle, texture_index++);
        } else if constexpr (std::is_same_v<V, bool>) {
            const bool flag = value;
            encoder->setBytes(&flag, 1, buffer_index++);
        } else if constexpr (std::is_same_v<V, std::size_t>) {
            const std::size_t size = value;
            encoder->setBytes(&size, sizeof(size), buffer_index++);
        } else if constexpr (std::is_same_v<V, unsigned int> || std::is_same_v<V, int> || std::is_same_v<V, float> ||
                             std::is_same_v<V, float4>) {
            const V copy = value;
            encoder->setBytes(&copy, sizeof(copy), buffer_index++);
        } else if constexpr (std::is_enum_v<V>) {
            const std::int32_t enumerator = static_cast<std::int32_t>(value);
            encoder->setBytes(&enumerator, sizeof(enumerator), buffer_index++);
        } else {
            static_assert(dependent_false<V>, "no kernel argument kind for this host type");
        }
    }
};

}  // namespace detail

// Encodes one dispatch into the queue's newest open encoding; nothing runs until
// end_encoding. Threadgroups are (execution width, max threads / width, 1), as many
// as cover the grid; kernels ignore the work items beyond it. Throws
// std::runtime_error "Metal encoding is not open" when no encoding is open.
template <int Dims, typename... Args>
void execute_kernel(const mtl_command_queue& queue, const mtl_kernel& kernel, const std::array<std::size_t, Dims>& grid,
                    Args&&... args)
{
    static_assert(Dims == 1 || Dims == 2);
    if (queue.encoders.empty())
        throw std::runtime_error("Metal encoding is not open");
    for (std::size_t extent : grid)
        if (extent == 0)
            return;
    const std::size_t grid_y = Dims == 2 ? grid[Dims - 1] : 1;
    const threadgroup_layout layout = layout_threadgroups(grid[0], grid_y, kernel.handle->threadExecutionWidth(),
                                                          kernel.handle->maxTotalThreadsPerThreadgroup());
    platform::metal::MTLComputeCommandEncoder* encoder = queue.encoders.back();
    encoder->setComputePipelineState(kernel.handle);
    detail::metal_binder binder{encoder};
    (binder.bind(std::forward<Args>(args)), ...);
    encoder->dispatchThreadgroups(layout.groups, layout.threads);
}

}  // namespace VelmoraCore::gpu
