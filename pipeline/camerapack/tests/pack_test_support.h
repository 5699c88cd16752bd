/*
 * Shared helpers for the camera pack tests: a second CRC implementation to check against, a
 * ready-made pack touching many chunk types, and a wrapper that turns a load into a comparable
 * result. Tests finish a pack with end(), write it to disk and hand the path to load_outcome,
 * which discards the loaded pack and keeps just the outcome and error text.
 */
#pragma once

#include <string>
#include <vector>

#include <zlib.h>

#include "pipeline/camerapack/loader.h"
#include "pipeline/tests/scratch_dir.h"
#include "tools/camera_pack_writer.h"

namespace pack_test {

using bytes = std::vector<unsigned char>;
using camerapack::chunk_type;

// CRC-32 by zlib, the oracle for the reader's Boost CRC.
inline std::uint32_t zlib_crc(const bytes& data) {
    // The inner call with Z_NULL yields zlib's starting value, and crc32_z takes a size_t length.
    // The cast drops the upper half where zlib's unsigned long has 64 bits. Empty data gives 0.
    return static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), data.data(), data.size()));
}

// other stands for an exception that is neither a format error nor the checksum message, which
// tests treat as a failure of the loader.
enum class outcome { loaded, checksum_mismatch, format_error, other };

inline outcome load_outcome(const camerapack::loader& loader, const std::string& path,
                            std::string* message = nullptr) {
    // Handlers run from specific to general, and std::runtime_error must precede its base
    // std::exception or it would never be reached. On success the message is left untouched.
    try {
        loader.load(path);
        return outcome::loaded;
    } catch (const camerapack::format_error& e) {
        if (message) *message = e.what();
        return outcome::format_error;
    } catch (const std::runtime_error& e) {
        if (message) *message = e.what();
        // A checksum mismatch is recognised by its exact text, so a changed wording in the loader
        // would turn these results into other.
        return std::string(e.what()) == "Checksum does not match the original file." ? outcome::checksum_mismatch
                                                                                      : outcome::other;
    } catch (const std::exception& e) {
        if (message) *message = e.what();
        return outcome::other;
    }
}

// A small pack with every chunk type the reader knows, plus an unknown one.
// The last chunk before the end chunk is covered by the checksum, so cutting
// the file anywhere before the end chunk loses a covered value.
inline testdata::camera_pack_writer every_chunk_pack(std::uint32_t version = 0x88001) {
    testdata::camera_pack_writer w(version);
    // 4 channels on a lattice of size 2 need 4 * 2^3 = 32 floats, matching the 4 and 2 passed to
    // lut below. Forward rises from 0 to 0.31 and reverse falls from 1 to 0.38, so the two tables
    // differ.
    std::vector<float> forward(4 * 8), reverse(4 * 8);
    for (std::size_t i = 0; i < forward.size(); ++i) {
        forward[i] = 0.01f * static_cast<float>(i);
        reverse[i] = 1.0f - 0.02f * static_cast<float>(i);
    }
    math::matrix4<float> m{0.4f, 0.35f, 0.18f, 0, 0.21f, 0.71f, 0.07f, 0, 0.02f, 0.12f, 0.95f, 0, 0, 0, 0, 1};
    // Keep a checksum-covered chunk such as the profile last, since the truncation test relies on
    // it. The two curves hold the same points with x and y swapped. No end chunk is written here;
    // callers add it with end().
    w.manufacturer("Acme")
        .model("Cam One")
        .byte_field(chunk_type::gamma, 0)
        .byte_field(chunk_type::gamut, 3)
        .byte_field(chunk_type::data_range, 1)
        .matrix(chunk_type::rgb_to_xyz_matrix, m)
        .matrix(chunk_type::xyz_to_rgb_matrix, m.inverse())
        .raw_chunk(9, bytes{1, 2, 3})
        .clipping(0.05f, 0.95f)
        .curve(chunk_type::cv_to_lin, {{0.0f, -0.01f}, {0.5f, 0.18f}, {1.0f, 8.0f}})
        .curve(chunk_type::lin_to_cv, {{-0.01f, 0.0f}, {0.18f, 0.5f}, {8.0f, 1.0f}})
        .lut(chunk_type::forward_lut, 4, 2, forward)
        .lut(chunk_type::reverse_lut, 4, 2, reverse)
        .byte_field(chunk_type::codec_colorspace, 12)
        .byte_field(chunk_type::codec_data_range, 0)
        .byte_field(chunk_type::codec_transfer_function, 17)
        .byte_field(chunk_type::target_gamma, 18)
        .byte_field(chunk_type::target_gamut, 14)
        .matrix(chunk_type::target_rgb_to_xyz_matrix, m)
        .matrix(chunk_type::target_xyz_to_rgb_matrix, m.inverse())
        .profile("Log / Wide");
    return w;
}

}  // namespace pack_test
