/*
 * Computes a pack's CRC-32 by passing its fields, in one fixed order, through crc_feed to a Boost
 * CRC. The loader compares the result with the checksum stored in the file, so changing the order,
 * a width or a condition here makes existing files fail to load.
 */
#include "pipeline/camerapack/pack.h"

#include <bit>

#include <boost/crc.hpp>

namespace camerapack {

namespace {

// Feeds values to the CRC as the file stores them: 4-byte little-endian
// integers and binary32 floats.
class crc_feed {
public:
    // Neither a length nor a terminator is added, so an empty string contributes nothing.
    void bytes(const std::string& text) { crc_.process_bytes(text.data(), text.size()); }

    void u32(std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        crc_.process_bytes(b, sizeof b);
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }

    void matrix(const math::matrix4<float>& m) {
        for (std::size_t i = 0; i < 16; ++i) f32(m[i]);
    }
    // An absent LUT still contributes 8 bytes, its zero channels and zero size.
    void table(const lut& l) {
        i32(l.channels);
        u32(l.size);
        for (float v : l.data) f32(v);
    }
    void points(const math::linear_spline<float>& curve) {
        for (const auto& p : curve.control_points()) {
            f32(p.x);
            f32(p.y);
        }
    }

    std::uint32_t value() const { return crc_.checksum(); }

private:
    boost::crc_32_type crc_;
};

}  // namespace

pack::pack(const std::uint32_t& version) : version_(version) {}

std::uint32_t pack::checksum() const {
    crc_feed crc;
    crc.bytes(model_);
    crc.bytes(manufacturer_);
    crc.bytes(profile_);
    crc.i32(gamma_);
    crc.i32(gamut_);
    crc.i32(data_range_);
    crc.matrix(rgb_to_xyz_matrix_);
    crc.matrix(xyz_to_rgb_matrix_);
    crc.i32(target_gamma_);
    crc.i32(target_gamut_);
    crc.matrix(target_rgb_to_xyz_matrix_);
    crc.matrix(target_xyz_to_rgb_matrix_);
    crc.table(forward_lut_);
    crc.table(reverse_lut_);
    // Decided by the final gamma, so it does not matter whether the gamma chunk came before or
    // after the curves.
    if (gamma_ == 0) {
        crc.points(cv_to_lin_);
        crc.points(lin_to_cv_);
    }
    if (version_ > codec_range_version) {
        crc.i32(codec_colorspace_);
        crc.i32(codec_data_range_);
        // Version 0x80001 covers colour space and data range but not this field.
        if (version_ > codec_transfer_version) crc.i32(codec_transfer_function_);
    }
    return crc.value();
}

}  // namespace camerapack
