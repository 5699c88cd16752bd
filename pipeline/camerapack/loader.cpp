/*
 * Turns a camera-pack file into a pack. load opens the path as a pack_file, reads an 8-byte header
 * holding version and stored checksum, then walks the chunks until it meets the end chunk or fewer
 * than 8 bytes remain. A chunk whose type is in the handler table is length-checked, read into a
 * chunk_payload and passed to its handler, which decodes it and calls a setter of the pack. The
 * checksum is compared last, because it is computed from the finished pack's values and not from
 * the file's bytes.
 */
#include "pipeline/camerapack/loader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camerapack {

namespace {

constexpr std::uint32_t matrix_bytes = 64;
constexpr std::uint32_t clipping_bytes = 8;
constexpr std::uint32_t point_bytes = 8;
// Two 4-byte integers, channels then size. The length is a multiple of 4, as take_floats needs for
// its offset.
constexpr std::uint32_t lut_header_bytes = 8;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters: the bytes 01 02 00 00 give 0x201, or 513.
std::uint32_t read_u32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

float read_f32(const char* p) { return std::bit_cast<float>(read_u32(p)); }

// A one-byte field: the first byte, sign-extended.
std::int32_t read_i8(const char* p) { return static_cast<std::int32_t>(static_cast<signed char>(p[0])); }

// Plain and target variants share one handler, and this bit tells it which setter to call. The
// remaining bits do not match up: target_gamma without the bit is 9, while gamma is 4, so masking
// does not turn one type into the other.
bool is_target(chunk_type type) { return (static_cast<std::uint32_t>(type) & target_bit) != 0; }

// What each known type can hold, checked before its payload is allocated.
void check_length(chunk_type type, std::uint32_t length) {
    // load runs this before it allocates the payload, and the decoders run it again on the payload
    // they get, so their reads stay in bounds whoever calls them.
    switch (type) {
        case chunk_type::gamma:
        case chunk_type::gamut:
        case chunk_type::data_range:
        case chunk_type::codec_colorspace:
        case chunk_type::codec_data_range:
        case chunk_type::codec_transfer_function:
        case chunk_type::target_gamma:
        case chunk_type::target_gamut:
            if (length < 1) throw format_error("Invalid camera pack: one-byte chunk is empty.");
            break;
        case chunk_type::rgb_to_xyz_matrix:
        case chunk_type::xyz_to_rgb_matrix:
        case chunk_type::target_rgb_to_xyz_matrix:
        case chunk_type::target_xyz_to_rgb_matrix:
            if (length != matrix_bytes) throw format_error("Invalid camera pack: matrix chunk is not 64 bytes.");
            break;
        case chunk_type::clipping:
            // Shorter lengths pass, zero included, because load_clipping fills up what is missing.
            if (length > clipping_bytes) throw format_error("Invalid camera pack: clipping chunk longer than 8 bytes.");
            break;
        case chunk_type::cv_to_lin:
        case chunk_type::lin_to_cv:
            // The first test is needed for length 0, which the remainder test would let through;
            // read_curve takes the first and last point and so needs at least one.
            if (length < point_bytes || length % point_bytes != 0)
                throw format_error("Invalid camera pack: curve chunk does not hold whole point pairs.");
            if (length / point_bytes > max_curve_points)
                throw format_error("Invalid camera pack: curve chunk holds more than " +
                                   std::to_string(max_curve_points) + " points.");
            break;
        case chunk_type::manufacturer:
        case chunk_type::model:
        case chunk_type::profile:
            if (length > max_text_bytes)
                throw format_error("Invalid camera pack: text chunk longer than " + std::to_string(max_text_bytes) +
                                   " bytes.");
            break;
        case chunk_type::forward_lut:
        case chunk_type::reverse_lut:
            // Before the payload is read, just the header's presence and the upper bound can be
            // judged. read_lut compares the exact length once it knows the size.
            if (length < lut_header_bytes) throw format_error("Invalid camera pack: LUT record shorter than its header.");
            // The bound is 8 + 16 * 256^3 = 268435464 bytes, which still fits the 32-bit length.
            if (length > max_lut_record_bytes) throw format_error("Invalid camera pack: LUT size out of range.");
            break;
        default:
            break;
    }
}

// Serves both LUT types, which share one case in check_length. The payload is not const because
// its storage moves into the table.
lut read_lut(chunk_payload& payload) {
    check_length(chunk_type::forward_lut, payload.size());
    lut table;
    table.channels = static_cast<std::int32_t>(read_u32(payload.data()));
    table.size = read_u32(payload.data() + 4);
    if (table.channels != lut_channels) throw format_error("Invalid camera pack: LUT channel count is not 4.");
    if (table.size < min_lut_size || table.size > max_lut_size)
        throw format_error("Invalid camera pack: LUT size out of range.");
    // Bounded by the size limit, so the count cannot overflow.
    const std::uint64_t count = std::uint64_t{lut_channels} * table.size * table.size * table.size;
    // For size 2 the count is 4 * 8 = 32 floats, so the record must be exactly 8 + 128 = 136
    // bytes; a longer record is refused as well as a shorter one.
    if (std::uint64_t{payload.size()} != lut_header_bytes + 4 * count)
        throw format_error("Invalid camera pack: LUT record length does not match its size.");
    // This has to follow the header reads and the length test, since the payload is empty
    // afterwards.
    table.data = payload.take_floats(lut_header_bytes);
    return table;
}

math::linear_spline<float> read_curve(const chunk_payload& payload) {
    check_length(chunk_type::cv_to_lin, payload.size());
    const char* bytes = payload.data();
    // A 24-byte payload gives 3 points, each stored as x followed by y.
    std::vector<math::vector2<float>> points(payload.size() / point_bytes);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {read_f32(bytes + 8 * i), read_f32(bytes + 8 * i + 4)};
    math::linear_spline<float> curve;
    // The points stay in file order and are not sorted, so the boundaries are the first and last x
    // as stored.
    curve.set_boundaries(points.front().x, points.back().x);
    curve.set_control_points(points);
    // A newly made spline is normalized; clearing the flag makes it take raw x values.
    curve.normalized = false;
    return curve;
}

// Elements go in by index in stored order, the same order in which the checksum later walks them.
math::matrix4<float> read_matrix(chunk_type type, const chunk_payload& payload) {
    check_length(type, payload.size());
    math::matrix4<float> m;
    for (std::size_t i = 0; i < 16; ++i) m[i] = read_f32(payload.data() + 4 * i);
    return m;
}

// Bytes after the first are ignored. 0xFF comes back as -1, which the checksum then covers as four
// 0xFF bytes.
std::int32_t read_byte_field(chunk_type type, const chunk_payload& payload) {
    check_length(type, payload.size());
    return read_i8(payload.data());
}

// The length is passed explicitly, so no terminator is needed and zero bytes inside the text are
// kept.
std::string read_text(chunk_type type, const chunk_payload& payload) {
    check_length(type, payload.size());
    return std::string(payload.data(), payload.size());
}

// Reads a whole file sequentially, counting what is left. Only regular files
// are packs; anything else (opened without blocking) is refused for what it
// is, a missing file as not found.
class pack_file {
public:
    // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of waiting. The
    // destructor does not run when a constructor throws, so each failing path below closes the
    // descriptor itself.
    explicit pack_file(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            close();
            if (error == ENOENT || error == ENOTDIR) throw std::invalid_argument("Failed to load file. Path not found.");
            throw std::invalid_argument(std::string("Failed to load file. ") + std::strerror(error) + ".");
        }
        if (!S_ISREG(info.st_mode)) {
            close();
            throw std::invalid_argument(S_ISDIR(info.st_mode)    ? "Camera pack is a folder, not a file."
                               : S_ISFIFO(info.st_mode) ? "Camera pack is a FIFO (named pipe), not a file."
                                                        : "Camera pack is not a regular file.");
        }
        // The size is taken once, here; left_ then counts down from it as bytes are read or
        // skipped.
        left_ = static_cast<std::uint64_t>(info.st_size);
        if (left_ > max_pack_bytes) {
            close();
            throw format_error("Camera pack is too large: " + std::to_string(left_) + " bytes, at most " +
                               std::to_string(max_pack_bytes) + ".");
        }
    }
    ~pack_file() { close(); }
    // A copy would hold the same descriptor and close it a second time.
    pack_file(const pack_file&) = delete;
    pack_file& operator=(const pack_file&) = delete;

    std::uint64_t left() const { return left_; }

    // Reads up to n bytes; returns how many arrived (fewer only at the end).
    std::size_t read_some(char* out, std::size_t n) {
        std::size_t done = 0;
        // A single read may deliver fewer bytes than asked for or be interrupted by a signal, so
        // the loop goes on until the buffer is full or the file ends.
        while (done < n) {
            const ssize_t got = ::read(fd_, out + done, n - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("Failed to read camera pack.");
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        // A file that grows after its size was taken can deliver more than left_ counted; the
        // minimum keeps the unsigned value from wrapping round.
        left_ -= std::min<std::uint64_t>(left_, done);
        return done;
    }

    // load asks for no more than left() allows, so coming up short here means that the file shrank
    // after it was opened.
    void read_exact(char* out, std::size_t n) {
        if (read_some(out, n) != n) throw std::runtime_error("Failed to read camera pack.");
    }

    // n must not exceed left(). Seeking past the end of a file succeeds, so lseek would not report
    // it, and left_ would wrap.
    void skip(std::uint64_t n) {
        if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) throw std::runtime_error("Failed to read camera pack.");
        left_ -= n;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    std::uint64_t left_ = 0;
};

}  // namespace

// Rounds up to whole floats: length 5 takes (5 + 3) / 4 = 2 words, while size() still reports 5.
// Widening to size_t first keeps the addition from wrapping for lengths near 2^32 where size_t has
// 64 bits.
chunk_payload::chunk_payload(std::uint32_t length)
    : words_((std::size_t{length} + sizeof(float) - 1) / sizeof(float)), length_(length) {}

std::vector<float> chunk_payload::take_floats(std::uint32_t offset) {
    // With a 136-byte LUT record and offset 8, first is 2 and count is 34 - 2 = 32. The minimum
    // makes an offset past the end give 0 instead of a wrapped count.
    const std::size_t first = offset / sizeof(float);
    const std::size_t count = length_ / sizeof(float) - std::min<std::size_t>(first, length_ / sizeof(float));
    // Shifted down in place: the storage is handed over, not copied.
    if (first > 0 && count > 0) std::memmove(words_.data(), words_.data() + first, count * sizeof(float));
    // Drops the words left over behind the shifted floats. Shrinking a vector does not reallocate
    // it.
    words_.resize(count);
    if constexpr (std::endian::native != std::endian::little) {
        for (float& f : words_) f = read_f32(reinterpret_cast<const char*>(&f));
    }
    length_ = 0;
    return std::move(words_);
}

// The handlers capture this, which ties the table to this object's address. chunk_type::end must
// stay without an entry, because load recognises the end chunk by not finding a handler for it.
loader::loader() {
    auto bind = [this](void (loader::*member)(chunk_type, chunk_payload&, pack&)) {
        return handler([this, member](chunk_type type, chunk_payload& payload, pack& p) {
            (this->*member)(type, payload, p);
        });
    };
    handlers_.emplace(chunk_type::manufacturer, bind(&loader::load_manufacturer));
    handlers_.emplace(chunk_type::model, bind(&loader::load_model));
    handlers_.emplace(chunk_type::gamma, bind(&loader::load_gamma));
    handlers_.emplace(chunk_type::gamut, bind(&loader::load_gamut));
    handlers_.emplace(chunk_type::data_range, bind(&loader::load_data_range));
    handlers_.emplace(chunk_type::rgb_to_xyz_matrix, bind(&loader::load_rgb_to_xyz_matrix));
    handlers_.emplace(chunk_type::xyz_to_rgb_matrix, bind(&loader::load_xyz_to_rgb_matrix));
    handlers_.emplace(chunk_type::clipping, bind(&loader::load_clipping));
    handlers_.emplace(chunk_type::cv_to_lin, bind(&loader::load_cv_to_lin));
    handlers_.emplace(chunk_type::lin_to_cv, bind(&loader::load_lin_to_cV));
    handlers_.emplace(chunk_type::forward_lut, bind(&loader::load_forward_lut));
    handlers_.emplace(chunk_type::reverse_lut, bind(&loader::load_reverse_lut));
    handlers_.emplace(chunk_type::profile, bind(&loader::load_profile));
    handlers_.emplace(chunk_type::codec_colorspace, bind(&loader::load_codec_colorspace));
    handlers_.emplace(chunk_type::codec_data_range, bind(&loader::load_codec_data_range));
    handlers_.emplace(chunk_type::codec_transfer_function, bind(&loader::load_codec_transfer_function));
    // The target variants go to the same members as the plain types; the member looks at the type
    // it is given to pick the setter.
    handlers_.emplace(chunk_type::target_gamma, bind(&loader::load_gamma));
    handlers_.emplace(chunk_type::target_gamut, bind(&loader::load_gamut));
    handlers_.emplace(chunk_type::target_rgb_to_xyz_matrix, bind(&loader::load_rgb_to_xyz_matrix));
    handlers_.emplace(chunk_type::target_xyz_to_rgb_matrix, bind(&loader::load_xyz_to_rgb_matrix));
}

loader::~loader() = default;

// The pack is a local that reaches the caller after the checksum test, so a failure part-way
// leaves nothing half-filled behind. The loader itself does not change.
pack loader::load(const std::string& path) const {
    pack_file file(path);

    // Header bytes the file does not have count as zero.
    char header[8] = {};
    file.read_some(header, sizeof header);
    pack result(read_u32(header));
    const std::uint32_t stored_checksum = read_u32(header + 4);

    std::uint32_t chunks = 0;
    while (file.left() >= 8) {
        // Every chunk, empty ones included, costs a read: their number is capped.
        if (++chunks > max_chunks)
            throw format_error("Invalid camera pack: more than " + std::to_string(max_chunks) + " chunks.");
        char chunk_header[8];
        file.read_exact(chunk_header, sizeof chunk_header);
        const std::uint32_t length = read_u32(chunk_header);
        const auto type = static_cast<chunk_type>(read_u32(chunk_header + 4));

        const auto found = handlers_.find(type);
        // This comes before the length test, so the end chunk's own length is never looked at.
        if (found == handlers_.end() && type == chunk_type::end) break;
        // The length comes from the file: never trust it past what is there.
        if (length > file.left()) throw format_error("Invalid camera pack: chunk longer than the rest of the file.");
        if (found == handlers_.end()) {
            // The length has already been compared with left(), as skip requires.
            file.skip(length);
            continue;
        }
        // Order matters: the limits of the type are tested before the payload is allocated and
        // filled.
        check_length(type, length);
        chunk_payload payload(length);
        file.read_exact(payload.data(), payload.size());
        found->second(type, payload, result);
    }
    // A tail shorter than a chunk header is not a chunk; nothing more is applied.

    if (result.checksum() != stored_checksum) throw std::runtime_error("Checksum does not match the original file.");
    return result;
}

void loader::load_manufacturer(chunk_type type, chunk_payload& payload, pack& p) {
    p.set_manufacturer(read_text(type, payload));
}

void loader::load_model(chunk_type type, chunk_payload& payload, pack& p) { p.set_model(read_text(type, payload)); }

void loader::load_profile(chunk_type type, chunk_payload& payload, pack& p) {
    p.set_profile(read_text(type, payload));
}

void loader::load_gamma(chunk_type type, chunk_payload& payload, pack& p) {
    // The value also steers the checksum: with gamma 0 the pack's two curves are covered,
    // otherwise they are left out.
    const auto value = static_cast<colorscience::gamma::type>(read_byte_field(type, payload));
    if (is_target(type))
        p.set_target_gamma(value);
    else
        p.set_gamma(value);
}

void loader::load_gamut(chunk_type type, chunk_payload& payload, pack& p) {
    const auto value = static_cast<colorscience::gamut::type>(read_byte_field(type, payload));
    if (is_target(type))
        p.set_target_gamut(value);
    else
        p.set_gamut(value);
}

void loader::load_data_range(chunk_type type, chunk_payload& payload, pack& p) {
    p.set_data_range(static_cast<colorscience::data_range::type>(read_byte_field(type, payload)));
}

void loader::load_rgb_to_xyz_matrix(chunk_type type, chunk_payload& payload, pack& p) {
    const math::matrix4<float> m = read_matrix(type, payload);
    if (is_target(type))
        p.set_target_rgb_to_xyz_matrix(m);
    else
        p.set_rgb_to_xyz_matrix(m);
}

void loader::load_xyz_to_rgb_matrix(chunk_type type, chunk_payload& payload, pack& p) {
    const math::matrix4<float> m = read_matrix(type, payload);
    if (is_target(type))
        p.set_target_xyz_to_rgb_matrix(m);
    else
        p.set_xyz_to_rgb_matrix(m);
}

void loader::load_clipping(chunk_type type, chunk_payload& payload, pack& p) {
    check_length(type, payload.size());
    // A short chunk leaves its missing values at 0.
    char bytes[clipping_bytes] = {};
    // The buffer holds 8 bytes, which the length check above guarantees is enough. The size test
    // avoids calling memcpy with the pointer of an empty vector, which may be null.
    if (payload.size() > 0) std::memcpy(bytes, payload.data(), payload.size());
    p.set_clipping({read_f32(bytes), read_f32(bytes + 4)});
}

void loader::load_cv_to_lin(chunk_type, chunk_payload& payload, pack& p) { p.set_cv_to_lin(read_curve(payload)); }

void loader::load_lin_to_cV(chunk_type, chunk_payload& payload, pack& p) { p.set_lin_to_cv(read_curve(payload)); }

// read_lut returns a temporary, so the setter overload that moves is chosen and the table's floats
// are not copied.
void loader::load_forward_lut(chunk_type, chunk_payload& payload, pack& p) { p.set_forward_lut(read_lut(payload)); }

void loader::load_reverse_lut(chunk_type, chunk_payload& payload, pack& p) { p.set_reverse_lut(read_lut(payload)); }

void loader::load_codec_colorspace(chunk_type type, chunk_payload& payload, pack& p) {
    p.set_codec_colorspace(static_cast<colorscience::gamut::type>(read_byte_field(type, payload)));
}

void loader::load_codec_data_range(chunk_type type, chunk_payload& payload, pack& p) {
    p.set_codec_data_range(static_cast<colorscience::data_range::type>(read_byte_field(type, payload)));
}

// The value is stored whatever the file's version, but the checksum covers it only above
// codec_transfer_version.
void loader::load_codec_transfer_function(chunk_type type, chunk_payload& payload, pack& p) {
    p.set_codec_transfer_function(static_cast<colorscience::gamma::type>(read_byte_field(type, payload)));
}

}  // namespace camerapack
