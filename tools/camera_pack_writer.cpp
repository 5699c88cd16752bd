/*
 * Assembles a binary camera pack in memory: typed calls append a chunk to one growing byte buffer
 * and, for values the checksum covers, also store them in a separate record. The checksum is
 * computed from that record and not from the buffer, so chunks added raw change the file but not
 * its checksum. The file itself is put together last, as the version, the checksum and then the
 * buffer. Chunk calls return the writer so they can be chained, and their order is the order in
 * the file.
 */
#include "tools/camera_pack_writer.h"

#include <bit>
#include <stdexcept>

#include <zlib.h>

namespace testdata {

using camerapack::chunk_type;

// Writes the lowest byte first whatever the machine's own byte order: 0x01020304 becomes 04 03 02
// 01.
void put_u32(bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_f32(bytes& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

camera_pack_writer::camera_pack_writer(std::uint32_t version) : version_(version) {}

// The length comes before the type and counts the payload alone, without these eight header bytes.
void camera_pack_writer::add_chunk(std::uint32_t type, const bytes& payload) {
    put_u32(chunks_, static_cast<std::uint32_t>(payload.size()));
    put_u32(chunks_, type);
    chunks_.insert(chunks_.end(), payload.begin(), payload.end());
}

camera_pack_writer& camera_pack_writer::manufacturer(const std::string& text) {
    add_chunk(static_cast<std::uint32_t>(chunk_type::manufacturer), bytes(text.begin(), text.end()));
    values_.manufacturer = text;
    return *this;
}

camera_pack_writer& camera_pack_writer::model(const std::string& text) {
    add_chunk(static_cast<std::uint32_t>(chunk_type::model), bytes(text.begin(), text.end()));
    values_.model = text;
    return *this;
}

camera_pack_writer& camera_pack_writer::profile(const std::string& text) {
    add_chunk(static_cast<std::uint32_t>(chunk_type::profile), bytes(text.begin(), text.end()));
    values_.profile = text;
    return *this;
}

// The switch picks the record field before anything is written, so an unsuitable type throws and
// leaves both buffer and record as they were.
camera_pack_writer& camera_pack_writer::byte_field(chunk_type type, std::int8_t value) {
    std::int32_t* field = nullptr;
    switch (type) {
        case chunk_type::gamma: field = &values_.gamma; break;
        case chunk_type::gamut: field = &values_.gamut; break;
        case chunk_type::data_range: field = &values_.data_range; break;
        case chunk_type::target_gamma: field = &values_.target_gamma; break;
        case chunk_type::target_gamut: field = &values_.target_gamut; break;
        case chunk_type::codec_colorspace: field = &values_.codec_colorspace; break;
        case chunk_type::codec_data_range: field = &values_.codec_data_range; break;
        case chunk_type::codec_transfer_function: field = &values_.codec_transfer_function; break;
        default: throw std::invalid_argument("not a one-byte chunk type");
    }
    // The chunk carries one byte while the record keeps a sign-extended 32-bit value: -1 is stored
    // in the file as FF but enters the checksum as FF FF FF FF.
    add_chunk(static_cast<std::uint32_t>(type), bytes{static_cast<unsigned char>(value)});
    *field = value;
    return *this;
}

camera_pack_writer& camera_pack_writer::matrix(chunk_type type, const math::matrix4<float>& m) {
    std::vector<float>* field = nullptr;
    switch (type) {
        case chunk_type::rgb_to_xyz_matrix: field = &values_.rgb_to_xyz; break;
        case chunk_type::xyz_to_rgb_matrix: field = &values_.xyz_to_rgb; break;
        case chunk_type::target_rgb_to_xyz_matrix: field = &values_.target_rgb_to_xyz; break;
        case chunk_type::target_xyz_to_rgb_matrix: field = &values_.target_xyz_to_rgb; break;
        default: throw std::invalid_argument("not a matrix chunk type");
    }
    // Sixteen floats of four bytes make a 64-byte payload.
    bytes payload;
    for (std::size_t i = 0; i < 16; ++i) put_f32(payload, m[i]);
    add_chunk(static_cast<std::uint32_t>(type), payload);
    field->assign(m.data(), m.data() + 16);
    return *this;
}

// The limits go into the file alone; they are not recorded, so changing them leaves the checksum
// the same.
camera_pack_writer& camera_pack_writer::clipping(float low, float high) {
    bytes payload;
    put_f32(payload, low);
    put_f32(payload, high);
    add_chunk(static_cast<std::uint32_t>(chunk_type::clipping), payload);
    return *this;
}

camera_pack_writer& camera_pack_writer::curve(chunk_type type, const std::vector<math::vector2<float>>& points) {
    if (type != chunk_type::cv_to_lin && type != chunk_type::lin_to_cv)
        throw std::invalid_argument("not a curve chunk type");
    bytes payload;
    for (const auto& p : points) {
        put_f32(payload, p.x);
        put_f32(payload, p.y);
    }
    add_chunk(static_cast<std::uint32_t>(type), payload);
    (type == chunk_type::cv_to_lin ? values_.cv_to_lin : values_.lin_to_cv) = points;
    return *this;
}

// The number of values is not compared with channels or size, so a table that contradicts its own
// header can be written. The payload is 8 bytes plus 4 per value: 24 values give 104 bytes.
camera_pack_writer& camera_pack_writer::lut(chunk_type type, std::int32_t channels, std::uint32_t size,
                                            const std::vector<float>& values) {
    if (type != chunk_type::forward_lut && type != chunk_type::reverse_lut)
        throw std::invalid_argument("not a LUT chunk type");
    bytes payload;
    payload.reserve(8 + 4 * values.size());
    put_u32(payload, static_cast<std::uint32_t>(channels));
    put_u32(payload, size);
    for (float v : values) put_f32(payload, v);
    add_chunk(static_cast<std::uint32_t>(type), payload);
    (type == chunk_type::forward_lut ? values_.forward : values_.reverse) = lut_record{channels, size, values};
    return *this;
}

camera_pack_writer& camera_pack_writer::raw_chunk(std::uint32_t type, const bytes& payload) {
    add_chunk(type, payload);
    return *this;
}

// Just the eight header bytes are written, even for a nonzero length. The buffer stays open, so
// later calls still append after the end chunk.
camera_pack_writer& camera_pack_writer::end(std::uint32_t length) {
    put_u32(chunks_, length);
    put_u32(chunks_, static_cast<std::uint32_t>(chunk_type::end));
    return *this;
}

camera_pack_writer& camera_pack_writer::trailing_bytes(const bytes& tail) {
    chunks_.insert(chunks_.end(), tail.begin(), tail.end());
    return *this;
}

// Gathers the recorded values in a fixed order that does not depend on the order of the chunk
// calls. Fields that were not set take part with the record's defaults, such as sixteen zeros for
// a matrix, while an unset text adds no bytes.
std::uint32_t camera_pack_writer::checksum() const {
    bytes covered;
    auto text = [&](const std::string& s) { covered.insert(covered.end(), s.begin(), s.end()); };
    auto i32 = [&](std::int32_t v) { put_u32(covered, static_cast<std::uint32_t>(v)); };
    auto floats = [&](const std::vector<float>& v) {
        for (float f : v) put_f32(covered, f);
    };
    auto table = [&](const lut_record& l) {
        i32(l.channels);
        put_u32(covered, l.size);
        floats(l.values);
    };
    auto points = [&](const std::vector<math::vector2<float>>& pts) {
        for (const auto& p : pts) {
            put_f32(covered, p.x);
            put_f32(covered, p.y);
        }
    };

    text(values_.model);
    text(values_.manufacturer);
    text(values_.profile);
    i32(values_.gamma);
    i32(values_.gamut);
    i32(values_.data_range);
    floats(values_.rgb_to_xyz);
    floats(values_.xyz_to_rgb);
    i32(values_.target_gamma);
    i32(values_.target_gamut);
    floats(values_.target_rgb_to_xyz);
    floats(values_.target_xyz_to_rgb);
    table(values_.forward);
    table(values_.reverse);
    // Curves count towards the checksum only while gamma is 0; with another gamma their chunks are
    // still in the file but do not affect it.
    if (values_.gamma == 0) {
        points(values_.cv_to_lin);
        points(values_.lin_to_cv);
    }
    // Both comparisons are strict: a pack whose version equals the constant leaves the
    // corresponding fields out. The transfer function is tested inside the first condition, so it
    // is added only after the other two codec fields.
    if (version_ > camerapack::codec_range_version) {
        i32(values_.codec_colorspace);
        i32(values_.codec_data_range);
        if (version_ > camerapack::codec_transfer_version) i32(values_.codec_transfer_function);
    }
    // Calling crc32 with a null buffer returns zlib's starting value; crc32_z then takes the
    // length as a size_t.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, covered.data(), covered.size());
    return static_cast<std::uint32_t>(crc);
}

bytes camera_pack_writer::file() const { return file_with_checksum(checksum()); }

// The chunks start at offset 8, after the version at 0 and the checksum at 4.
bytes camera_pack_writer::file_with_checksum(std::uint32_t checksum) const {
    bytes out;
    put_u32(out, version_);
    put_u32(out, checksum);
    out.insert(out.end(), chunks_.begin(), chunks_.end());
    return out;
}

// Works on its own copy, so the caller's file stays intact. An offset past the end throws
// std::out_of_range, and a mask of 0 changes nothing.
bytes with_byte_flipped(bytes file, std::size_t offset, unsigned char mask) {
    file.at(offset) ^= mask;
    return file;
}

// A length beyond the file's size is cut down to it, which returns a full copy.
bytes truncated(const bytes& file, std::size_t length) {
    return bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(length, file.size())));
}

}  // namespace testdata
