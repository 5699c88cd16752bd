#pragma once

// How a texture lives on an OpenCL device: a read-only buffer that kernels
// sample in software (gpu/generic_kernel). The buffer holds the size in texels
// as four 32-bit words (width, height, depth, 0), then the texels, x fastest.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::opencl {

inline constexpr std::size_t texture_head_bytes = 16;

// The buffer's initial content; texels without data are zeros.
inline std::vector<unsigned char> texture_block(std::size_t width, std::size_t height, std::size_t depth,
                                                std::size_t texel_bytes, const void* texels)
{
    const std::size_t bytes = width * height * depth * texel_bytes;
    std::vector<unsigned char> block(texture_head_bytes + bytes);
    const std::uint32_t head[4] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                   static_cast<std::uint32_t>(depth), 0};
    std::memcpy(block.data(), head, sizeof(head));
    if (texels)
        std::memcpy(block.data() + texture_head_bytes, texels, bytes);
    return block;
}

}  // namespace platform::opencl
