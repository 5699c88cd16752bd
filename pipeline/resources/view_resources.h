#pragma once

// Host-side content of the view LUT and of the profile overlay, checked at
// the boundary: whatever comes from a file or the caller is validated here
// before any texture is made from it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/types.h"
#include "pipeline/bitmap.h"

namespace VelmoraCore::view_resources {

// Lattice points per axis of a view LUT, and its unscrambled data: one
// little-endian float triplet (R, G, B) per lattice point, red fastest.
inline constexpr std::size_t view_lut_size = 64;
inline constexpr std::size_t view_lut_points = view_lut_size * view_lut_size * view_lut_size;
inline constexpr std::size_t view_lut_bytes = view_lut_points * 3 * sizeof(float);

// Texel i = (R_i, G_i, B_i, 1) of triplet i; bytes past the last triplet are
// ignored. Throws std::invalid_argument "Invalid tin data." when `data` is
// shorter than view_lut_bytes.
std::vector<gpu::float4> view_lut_texels(const std::vector<unsigned char>& data);

// Largest overlay side in texels: the largest 2-D texture a GPU is asked for.
inline constexpr std::uint32_t max_overlay_side = 16384;

// Height of the overlay scaled to `width`: (width / bitmap_width) * bitmap_height
// in single precision, truncated. Throws std::invalid_argument when the bitmap
// has no width, or when the height would not fit 32 bits.
std::uint32_t overlay_height(std::uint32_t bitmap_width, std::uint32_t bitmap_height, std::uint32_t width);

// An overlay scaled for the frame: width x height RGBA texels, rows packed,
// row 0 the bitmap's first row.
struct ScaledOverlay {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<gpu::uchar4> texels;
};

// The four-channel `bitmap` scaled to `width` texels with Lanczos
// interpolation over 8 x 8 neighbourhoods. Throws std::invalid_argument for a
// bitmap that is not four-channel, is empty or holds fewer bytes than its
// size, and for a scaled size with a side of 0 or above max_overlay_side.
ScaledOverlay scale_overlay(const Bitmap& bitmap, std::uint32_t width);

} // namespace VelmoraCore::view_resources
