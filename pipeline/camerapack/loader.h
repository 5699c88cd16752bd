#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/camerapack/chunk_type.h"
#include "pipeline/camerapack/pack.h"

namespace camerapack {

// A camera-pack file whose structure is damaged: a chunk longer than the rest
// of the file, or a payload its type cannot hold. Thrown before anything is
// allocated for the offending chunk.
class format_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One chunk's payload, read once into word-aligned storage. A handler reads
// its bytes, or takes the storage over as floats so that a LUT is never
// copied on its way into the pack.
class chunk_payload {
public:
    explicit chunk_payload(std::uint32_t length);

    char* data() { return reinterpret_cast<char*>(words_.data()); }
    const char* data() const { return reinterpret_cast<const char*>(words_.data()); }
    std::uint32_t size() const { return length_; }

    // The little-endian floats from byte `offset` (a multiple of 4) to the
    // end, in host order; the payload is empty afterwards.
    std::vector<float> take_floats(std::uint32_t offset);

private:
    std::vector<float> words_;
    std::uint32_t length_;
};

// Reads camera-pack files chunk by chunk. Its handler table points back at the
// loader, so a loader is neither copied nor moved.
//
// A file's cost is bounded before anything is allocated for it: at most
// `max_pack_bytes` long, at most `max_chunks` chunks, text chunks of at most
// `max_text_bytes`, curves of at most `max_curve_points` points, and no chunk
// longer than what the file still holds.
class loader {
public:
    using handler = std::function<void(chunk_type, chunk_payload&, pack&)>;

    loader();
    ~loader();
    loader(const loader&) = delete;
    loader& operator=(const loader&) = delete;

    // The pack at `path`, returned only when its stored checksum matches the
    // loaded values. Throws std::invalid_argument "Failed to load file. Path
    // not found." when the file cannot be opened, std::runtime_error "Checksum
    // does not match the original file." on a mismatch, and format_error for
    // a damaged chunk structure or a file beyond the limits above.
    pack load(const std::string& path) const;

private:
    void load_manufacturer(chunk_type type, chunk_payload& payload, pack& p);
    void load_model(chunk_type type, chunk_payload& payload, pack& p);
    void load_profile(chunk_type type, chunk_payload& payload, pack& p);
    void load_gamma(chunk_type type, chunk_payload& payload, pack& p);
    void load_gamut(chunk_type type, chunk_payload& payload, pack& p);
    void load_data_range(chunk_type type, chunk_payload& payload, pack& p);
    void load_rgb_to_xyz_matrix(chunk_type type, chunk_payload& payload, pack& p);
    void load_xyz_to_rgb_matrix(chunk_type type, chunk_payload& payload, pack& p);
    void load_clipping(chunk_type type, chunk_payload& payload, pack& p);
    void load_cv_to_lin(chunk_type type, chunk_payload& payload, pack& p);
    void load_lin_to_cV(chunk_type type, chunk_payload& payload, pack& p);
    void load_forward_lut(chunk_type type, chunk_payload& payload, pack& p);
    void load_reverse_lut(chunk_type type, chunk_payload& payload, pack& p);
    void load_codec_colorspace(chunk_type type, chunk_payload& payload, pack& p);
    void load_codec_data_range(chunk_type type, chunk_payload& payload, pack& p);
    void load_codec_transfer_function(chunk_type type, chunk_payload& payload, pack& p);

    std::map<chunk_type, handler> handlers_;
};

}  // namespace camerapack
