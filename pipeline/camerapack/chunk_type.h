#pragma once

#include <cstdint>

namespace camerapack {

// Chunk identifiers of the camera-pack file. Types 9 to 12 and every value not
// listed are unknown and skipped. Bit 28 marks the target variant of a field.
enum class chunk_type : std::uint32_t {
    end = 1,
    manufacturer = 2,
    model = 3,
    gamma = 4,
    gamut = 5,
    data_range = 6,
    rgb_to_xyz_matrix = 7,
    xyz_to_rgb_matrix = 8,
    clipping = 13,
    cv_to_lin = 14,
    lin_to_cv = 15,
    forward_lut = 16,
    reverse_lut = 17,
    profile = 18,
    codec_colorspace = 19,
    codec_data_range = 20,
    codec_transfer_function = 21,
    target_gamma = 0x10000009,
    target_gamut = 0x1000000A,
    target_rgb_to_xyz_matrix = 0x1000000B,
    target_xyz_to_rgb_matrix = 0x1000000C,
};

inline constexpr std::uint32_t target_bit = 0x10000000;

// Versions above these have the codec fields in their checksum: colour space
// and data range above the first, the transfer function above the second too.
inline constexpr std::uint32_t codec_range_version = 0x80000;
inline constexpr std::uint32_t codec_transfer_version = 0x88000;

// Limits of a LUT record that the reader accepts.
inline constexpr std::int32_t lut_channels = 4;
inline constexpr std::uint32_t min_lut_size = 2;
inline constexpr std::uint32_t max_lut_size = 256;
inline constexpr std::uint64_t max_lut_record_bytes =
    8 + std::uint64_t{4} * lut_channels * max_lut_size * max_lut_size * max_lut_size;

// Limits that bound what a damaged or hostile file can cost the reader. A
// pack holds about twenty chunks, names of a few dozen bytes and curves of a
// few thousand points; the largest real pack, two LUTs of the largest size,
// stays well under the file limit.
inline constexpr std::uint32_t max_text_bytes = 4096;
inline constexpr std::uint32_t max_curve_points = 1u << 20;
inline constexpr std::uint32_t max_chunks = 4096;
inline constexpr std::uint64_t max_pack_bytes = std::uint64_t{640} << 20;

}  // namespace camerapack
