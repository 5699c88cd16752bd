#pragma once

// The GPU objects the resource manager caches, each held as a variant of
// nothing, the Metal wrapper and the OpenCL wrapper, in that order.

#include <cstddef>
#include <type_traits>
#include <variant>

#include "gpu/device.h"
#include "gpu/memory.h"

namespace VelmoraCore {

template <typename T, int N>
using MetalReadTexture = gpu::mtl_texture<T, N, gpu::texture_access(0), gpu::texture_pixel_format(2)>;
template <typename T, int N>
using OpenClReadTexture = gpu::cl_texture<T, N, gpu::texture_access(0), gpu::texture_pixel_format(2)>;

// Four-channel float 1-D textures: curve and HSL textures.
using Lut1dHolder = std::variant<std::monostate, MetalReadTexture<gpu::float4, 1>, OpenClReadTexture<gpu::float4, 1>>;
// Four-channel float 3-D textures: camera-match LUT and view LUT.
using Lut3dHolder = std::variant<std::monostate, MetalReadTexture<gpu::float4, 3>, OpenClReadTexture<gpu::float4, 3>>;
// 8-bit RGBA 2-D textures: the profile overlay.
using ImageUchar4Holder =
    std::variant<std::monostate, MetalReadTexture<gpu::uchar4, 2>, OpenClReadTexture<gpu::uchar4, 2>>;
// float4 buffers: white-balance matrix, wheel rows, model matrices.
using BufferFloat4Holder = std::variant<std::monostate, gpu::mtl_buffer<gpu::float4>, gpu::cl_buffer<gpu::float4>>;
// uchar4 buffers: histogram thumbnail.
using BufferUchar4Holder = std::variant<std::monostate, gpu::mtl_buffer<gpu::uchar4>, gpu::cl_buffer<gpu::uchar4>>;
// One-channel float 1-D textures: the colour-science model's tables.
using TableHolder = std::variant<std::monostate,
                                 gpu::mtl_texture<float, 1, gpu::texture_access(0), gpu::texture_pixel_format(0)>,
                                 gpu::cl_texture<float, 1, gpu::texture_access(0), gpu::texture_pixel_format(0)>>;

// The holder alternative of an API tag: 1 Metal, 2 OpenCL.
template <typename Api>
struct api_alternative_of;
template <>
struct api_alternative_of<gpu::metal> : std::integral_constant<std::size_t, 1> {};
template <>
struct api_alternative_of<gpu::opencl> : std::integral_constant<std::size_t, 2> {};
template <typename Api>
inline constexpr std::size_t api_alternative = api_alternative_of<Api>::value;

} // namespace VelmoraCore
