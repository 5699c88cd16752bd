#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/matrix4.h"
#include "math/vector.h"
#include "pipeline/camerapack/chunk_type.h"

namespace testdata {

using bytes = std::vector<unsigned char>;

// Writes camera-pack files chunk by chunk, in the order the calls are made.
// It keeps its own record of the values a reader ends up with (a later chunk
// of a type replaces an earlier one) and computes the checksum from that
// record with zlib's CRC-32, independently of the reader.
class camera_pack_writer {
public:
    explicit camera_pack_writer(std::uint32_t version);

    camera_pack_writer& manufacturer(const std::string& text);
    camera_pack_writer& model(const std::string& text);
    camera_pack_writer& profile(const std::string& text);
    // gamma, gamut, data_range, codec_* and target_gamma / target_gamut.
    camera_pack_writer& byte_field(camerapack::chunk_type type, std::int8_t value);
    // Any of the four matrix types.
    camera_pack_writer& matrix(camerapack::chunk_type type, const math::matrix4<float>& m);
    camera_pack_writer& clipping(float low, float high);
    // cv_to_lin or lin_to_cv: (x, y) pairs in the order given.
    camera_pack_writer& curve(camerapack::chunk_type type, const std::vector<math::vector2<float>>& points);
    // forward_lut or reverse_lut.
    camera_pack_writer& lut(camerapack::chunk_type type, std::int32_t channels, std::uint32_t size,
                            const std::vector<float>& values);
    // A chunk exactly as given, for unknown types and damaged chunks. It does
    // not change the writer's record of the values.
    camera_pack_writer& raw_chunk(std::uint32_t type, const bytes& payload);
    // An end chunk whose length field says `length` (its payload is never read).
    camera_pack_writer& end(std::uint32_t length = 0);
    // Raw bytes after everything written so far.
    camera_pack_writer& trailing_bytes(const bytes& tail);

    // The CRC-32 a reader computes over the recorded values.
    std::uint32_t checksum() const;
    // The file: version, checksum() and the chunks.
    bytes file() const;
    // The file with a checksum of the caller's choice.
    bytes file_with_checksum(std::uint32_t checksum) const;

private:
    struct lut_record {
        std::int32_t channels = 0;
        std::uint32_t size = 0;
        std::vector<float> values;
    };
    struct record {
        std::string model, manufacturer, profile;
        std::int32_t gamma = 0, gamut = 0, data_range = 0;
        std::int32_t target_gamma = 0, target_gamut = 0;
        std::int32_t codec_colorspace = 0, codec_data_range = 2, codec_transfer_function = 0;
        std::vector<float> rgb_to_xyz = std::vector<float>(16, 0.0f), xyz_to_rgb = std::vector<float>(16, 0.0f);
        std::vector<float> target_rgb_to_xyz = std::vector<float>(16, 0.0f);
        std::vector<float> target_xyz_to_rgb = std::vector<float>(16, 0.0f);
        lut_record forward, reverse;
        std::vector<math::vector2<float>> cv_to_lin, lin_to_cv;
    };

    void add_chunk(std::uint32_t type, const bytes& payload);

    std::uint32_t version_;
    record values_;
    bytes chunks_;
};

// The bytes of a file with one byte changed by XOR with `mask`.
bytes with_byte_flipped(bytes file, std::size_t offset, unsigned char mask = 0xFF);
// The first `length` bytes of a file.
bytes truncated(const bytes& file, std::size_t length);

void put_u32(bytes& out, std::uint32_t v);
void put_f32(bytes& out, float v);

}  // namespace testdata
