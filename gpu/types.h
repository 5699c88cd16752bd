#pragma once

// API tags and the pixel element types shared by host and kernels.

#include <cstdint>

namespace VelmoraCore::gpu {

// Select the back-end of every template of the GPU layer and of its users.
struct metal {};
struct opencl {};

// Four 32-bit floats in memory order; RGBA inside the pipeline, also matrix rows.
struct alignas(16) float4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const float4&, const float4&) = default;
};

// Four IEEE 754 binary16 values, as stored bits; kernels convert them.
struct half4 {
    std::uint16_t x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const half4&, const half4&) = default;
};

// Four unsigned 8-bit values: 8-bit pixels, overlay images, histogram thumbnails.
struct uchar4 {
    std::uint8_t x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const uchar4&, const uchar4&) = default;
};

static_assert(sizeof(float4) == 16 && sizeof(half4) == 8 && sizeof(uchar4) == 4);

}  // namespace VelmoraCore::gpu
