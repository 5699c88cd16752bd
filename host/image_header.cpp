#include "host/image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velmora::host {

namespace {

// Reads `n` bytes at `offset`; false when the file is shorter.
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t n) {
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t unsigned_at(const unsigned char* p, int bytes, bool big_endian) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[big_endian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
    return v;
}

std::runtime_error refused(const std::string& path, const std::string& why) {
    return std::runtime_error("Cannot read image " + path + ": " + why);
}

// A header naming its size twice: the decoder may take the other one.
std::runtime_error size_twice(const std::string& path) { return refused(path, "its header names its size twice"); }

// A header naming another field twice.
std::runtime_error named_twice(const std::string& path, const std::string& field) {
    return refused(path, "its header names its " + field + " twice");
}

// The product, or the largest value when it would not fit.
std::uint64_t times(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t product = 1;
    for (const std::uint64_t f : factors) {
        if (f != 0 && product > UINT64_MAX / f) return UINT64_MAX;
        product *= f;
    }
    return product;
}

std::uint64_t rounded_up(std::uint64_t v, std::uint64_t block) { return v % block == 0 ? v : times({v / block + 1, block}); }

// Refuses a decode of `bytes` past what the largest frame takes; `what` says
// what it holds.
void bound_decode(const std::string& path, std::uint64_t bytes, const std::string& what) {
    if (bytes > max_decoded_bytes)
        throw refused(path, "decoding it takes " + std::to_string(bytes) + " bytes" + what + ", more than the " +
                                std::to_string(max_decoded_bytes) +
                                " bytes the largest frame takes (8192x4320, four float channels)");
}

std::string by(std::uint64_t a, std::uint64_t b) { return std::to_string(a) + "x" + std::to_string(b); }

// Offsets beyond this are no place in a file (and adding to them could wrap).
constexpr std::uint64_t farthest_offset = std::uint64_t{1} << 62;

// TIFF field types that hold a width or length: one SHORT, LONG or, in a
// BigTIFF only, LONG8, which then fits in the entry itself.
constexpr std::uint64_t tiff_short = 3, tiff_long = 4, tiff_long8 = 16;
// The most entries of a directory read; one with more is refused, so that no
// entry past those read names the size again.
constexpr std::uint64_t tiff_most_entries = 4096;

// Width and length tags of the first image directory of a TIFF file, and
// what its decoder holds: a tile, whatever the image's size, or a strip of
// the rows per strip the directory gives (the decoder takes that many rows,
// past the image too), of the samples a pixel (samples of 8 bits or fewer
// are read as 4 bytes a pixel), and the whole frame.
std::pair<std::uint64_t, std::uint64_t> tiff_size(int fd, bool big_endian, bool big_tiff, const std::string& path) {
    const auto broken = [&] { return refused(path, "broken TIFF header"); };
    unsigned char head[16] = {};
    if (!read_at(fd, 0, head, big_tiff ? 16 : 8)) throw broken();
    // A BigTIFF says its offsets are 8 bytes.
    if (big_tiff && (unsigned_at(head + 4, 2, big_endian) != 8 || unsigned_at(head + 6, 2, big_endian) != 0)) throw broken();
    const std::uint64_t directory = big_tiff ? unsigned_at(head + 8, 8, big_endian) : unsigned_at(head + 4, 4, big_endian);
    if (directory > farthest_offset) throw broken();
    unsigned char count_bytes[8] = {};
    if (!read_at(fd, directory, count_bytes, big_tiff ? 8 : 2)) throw broken();
    const std::uint64_t count = unsigned_at(count_bytes, big_tiff ? 8 : 2, big_endian);
    if (count > tiff_most_entries)
        throw refused(path, "its first TIFF directory holds " + std::to_string(count) + " entries, more than " +
                                std::to_string(tiff_most_entries));
    const std::size_t entry = big_tiff ? 20 : 12;
    const int field_bytes = big_tiff ? 8 : 4;
    std::vector<unsigned char> entries(static_cast<std::size_t>(count) * entry);
    if (!entries.empty() && !read_at(fd, directory + (big_tiff ? 8 : 2), entries.data(), entries.size())) throw broken();
    // The fields read, by tag: what each is called and its value.
    struct field {
        std::uint64_t tag;
        const char* name;
        std::uint64_t value;
        int seen;
    };
    field fields[] = {{256, "image width", 0, 0},       {257, "image length", 0, 0},    {258, "bits per sample", 1, 0},
                      {277, "samples per pixel", 1, 0}, {278, "rows per strip", UINT32_MAX, 0},
                      {322, "tile width", 0, 0},        {323, "tile length", 0, 0}};
    for (std::size_t at = 0; at < entries.size(); at += entry) {
        const unsigned char* e = &entries[at];
        const std::uint64_t tag = unsigned_at(e, 2, big_endian);
        const auto f = std::find_if(std::begin(fields), std::end(fields), [&](const field& f) { return f.tag == tag; });
        if (f == std::end(fields)) continue;
        ++f->seen;
        const std::uint64_t type = unsigned_at(e + 2, 2, big_endian), values = unsigned_at(e + 4, field_bytes, big_endian);
        if (tag == 258 && type == tiff_short && values > 1) {
            // One per sample, in the entry or where it points; the decoder
            // takes them all to be the same.
            if (values > tiff_most_entries) throw broken();
            std::vector<unsigned char> shorts(static_cast<std::size_t>(values) * 2);
            if (shorts.size() <= static_cast<std::size_t>(field_bytes)) std::memcpy(shorts.data(), e + 4 + field_bytes, shorts.size());
            else if (!read_at(fd, unsigned_at(e + 4 + field_bytes, field_bytes, big_endian), shorts.data(), shorts.size()))
                throw broken();
            f->value = 0;
            for (std::size_t i = 0; i < shorts.size(); i += 2) f->value = std::max(f->value, unsigned_at(&shorts[i], 2, big_endian));
            continue;
        }
        if (values != 1 || (type != tiff_short && type != tiff_long && !(big_tiff && type == tiff_long8)))
            throw refused(path, std::string("its header gives the ") + f->name + " as type " + std::to_string(type) +
                                    " (count " + std::to_string(values) + "), not one SHORT" +
                                    (big_tiff ? ", LONG or LONG8" : " or LONG"));
        f->value = unsigned_at(e + 4 + field_bytes, type == tiff_short ? 2 : type == tiff_long ? 4 : 8, big_endian);
    }
    const auto& [width_field, length_field, bits, samples, rows_per_strip, tile_width, tile_length] = fields;
    if (width_field.seen > 1 || length_field.seen > 1) throw size_twice(path);
    for (const auto& f : fields)
        if (f.seen > 1) throw named_twice(path, f.name);
    const std::uint64_t width = width_field.value, height = length_field.value;
    if (width == 0 || height == 0) throw broken();
    const std::uint64_t sample_bytes = (bits.value + 7) / 8;
    const std::uint64_t pixel_bytes = bits.value <= 8 ? 4 : times({samples.value, sample_bytes});
    if (tile_width.seen || tile_length.seen) {
        if (tile_width.value == 0 || tile_length.value == 0) throw broken();
        bound_decode(path, times({tile_width.value, tile_length.value, pixel_bytes}),
                     " at once (tiles of " + by(tile_width.value, tile_length.value) + " pixels, " +
                         std::to_string(pixel_bytes) + " bytes a pixel)");
    } else {
        // No rows per strip, or the most there are: one strip.
        const std::uint64_t rows =
            rows_per_strip.value == 0 || rows_per_strip.value == UINT32_MAX ? height : rows_per_strip.value;
        bound_decode(path, times({width, rows, pixel_bytes}),
                     " at once (strips of " + std::to_string(width) + " pixels by " + std::to_string(rows) + " rows, " +
                         std::to_string(pixel_bytes) + " bytes a pixel)");
    }
    bound_decode(path, times({width, height, samples.value, sample_bytes}),
                 " (" + by(width, height) + " pixels of " + std::to_string(samples.value) + " samples of " +
                     std::to_string(bits.value) + " bits)");
    return {width, height};
}

// The OpenEXR attribute types of a fixed size: the decoder reads that many
// bytes, whatever the attribute's size field says.
struct exr_fixed_type {
    std::string_view name;
    std::uint32_t size;
};
constexpr exr_fixed_type exr_fixed_types[] = {
    {"box2i", 16},   {"box2f", 16},  {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
    {"double", 8},   {"envmap", 1},  {"float", 4},           {"int", 4},         {"keycode", 28},
    {"lineOrder", 1}, {"m33f", 36},  {"m33d", 72},           {"m44f", 64},       {"m44d", 128},
    {"rational", 8}, {"tiledesc", 9}, {"timecode", 8},        {"v2i", 8},         {"v2f", 8},
    {"v2d", 16},     {"v3i", 12},    {"v3f", 12},            {"v3d", 24},
};
// Types whose length their contents give or bound; any other type is read
// by its size field.
constexpr std::string_view exr_measured_types[] = {"chlist", "preview", "string", "stringvector", "floatvector",
                                                   "idmanifest"};

// The version field: the format's version in its low byte, and whether
// names and types may be longer than 31 bytes.
constexpr std::uint64_t exr_version = 2, exr_long_names = 0x400;

// The lines of a chunk the decoder holds at once, by compression: none, RLE,
// ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB. Without a compression
// attribute, the most of them is taken.
constexpr std::uint64_t exr_chunk_lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
constexpr std::uint64_t exr_most_chunk_lines = 256;

// Bytes a sample, by pixel type: UINT, HALF, FLOAT.
constexpr std::uint64_t exr_sample_bytes[] = {4, 2, 4};

// The channels the decoder keeps for the whole frame, as floats: three for
// colour (R, G, B, or the chroma RY, BY with Y), else one (Y), and A.
constexpr std::string_view exr_colour_channels[] = {"R", "G", "B", "RY", "BY"};
constexpr std::uint64_t exr_float_bytes = 4;

// The channels the decoder reads a picture from: R, G or B (one missing is
// 0), else Y; with none of them it reads no picture (layers, an alpha,
// chroma without Y) or zeros (a depth Z).
constexpr std::string_view exr_picture_channels[] = {"R", "G", "B", "Y"};

// The data window of an OpenEXR file's (first) header, which must name it
// once. The whole header is walked, each attribute as long as the decoder
// reads it; an attribute whose size field says otherwise refuses the file.
// What the decoder holds is bounded: every channel of a chunk's lines (or of
// a row of tiles) at once, and the channels it keeps of the whole frame.
std::pair<std::uint64_t, std::uint64_t> exr_size(int fd, const std::string& path) {
    const auto broken = [&] { return refused(path, "broken OpenEXR header"); };
    // The file through a window of at least 64 KiB, moved as needed.
    std::vector<unsigned char> window;
    std::uint64_t base = 0;
    const auto bytes = [&](std::uint64_t offset, std::size_t n) -> const unsigned char* {
        if (offset > farthest_offset) throw broken();
        if (offset < base || offset - base + n > window.size()) {
            window.resize(std::max<std::size_t>(n, 1 << 16));
            const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(offset));
            window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            base = offset;
            if (window.size() < n) throw broken();
        }
        return &window[offset - base];
    };
    const std::uint64_t version = unsigned_at(bytes(4, 4), 4, false);
    if ((version & 0xff) != exr_version)
        throw refused(path, "its header is of OpenEXR version " + std::to_string(version & 0xff) + ", not 2");
    const std::size_t longest = version & exr_long_names ? 255 : 31;
    // A name or type from `at` on: at most `longest` bytes and a NUL.
    const auto text = [&](std::uint64_t& at) {
        std::string t;
        for (char c; (c = static_cast<char>(*bytes(at++, 1))) != 0;) {
            if (t.size() == longest)
                throw refused(path, "its header holds a name or type longer than " + std::to_string(longest) + " bytes");
            t += c;
        }
        return t;
    };
    const auto signed_at = [&](std::uint64_t at) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(unsigned_at(bytes(at, 4), 4, false)));
    };
    std::uint64_t at = 8;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> data_window;
    // Bytes a pixel over all channels, and how many; lines a chunk; tile size.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> channels, tiles;
    // The channels kept for the whole frame.
    std::uint64_t kept = 0;
    // Whether a channel holds a picture the decoder reads, and whether one
    // would in a layer ("diffuse.R").
    bool picture = false, layered_picture = false;
    std::optional<std::uint64_t> chunk_lines;
    for (;;) {
        const std::string name = text(at);
        if (name.empty()) break;
        const std::string type = text(at);
        const std::int64_t size = signed_at(at);
        at += 4;
        const auto fixed = std::find_if(std::begin(exr_fixed_types), std::end(exr_fixed_types),
                                        [&](const exr_fixed_type& t) { return t.name == type; });
        const bool known = fixed != std::end(exr_fixed_types) ||
                           std::find(std::begin(exr_measured_types), std::end(exr_measured_types), type) !=
                               std::end(exr_measured_types);
        // Types from the file are named only when they are the format's own.
        const auto disagrees = [&](const std::string& reads) {
            return refused(path, "its header gives one " + (known ? type + " " : std::string()) + "attribute of " +
                                     std::to_string(size) + " bytes, where the decoder reads " + reads);
        };
        if (size < 0) throw disagrees("none");
        const auto end = at + static_cast<std::uint64_t>(size);
        if (fixed != std::end(exr_fixed_types)) {
            if (static_cast<std::uint64_t>(size) != fixed->size) throw disagrees(std::to_string(fixed->size));
        } else if (type == "chlist") {
            // Channels up to an empty name, each a name and 16 bytes.
            std::uint64_t channel = at;
            while (channel <= end && !text(channel).empty()) channel += 16;
            if (channel != end) throw disagrees("the channel list up to its end");
        } else if (type == "preview") {
            // Width and height, then 4 bytes a pixel.
            if (size < 8) throw disagrees("8 bytes or more");
            const std::uint64_t pixels = unsigned_at(bytes(at, 4), 4, false) * unsigned_at(bytes(at + 4, 4), 4, false);
            if (pixels > static_cast<std::uint64_t>(size) || 8 + 4 * pixels != static_cast<std::uint64_t>(size))
                throw disagrees("8 bytes and 4 a pixel");
        } else if (type == "stringvector") {
            // Strings, each its length and its bytes, filling the size.
            std::uint64_t string = at;
            while (string < end) {
                const std::int64_t length = end - string >= 4 ? signed_at(string) : -1;
                if (length < 0 || static_cast<std::uint64_t>(length) > end - string - 4)
                    throw disagrees("strings of other lengths");
                string += 4 + static_cast<std::uint64_t>(length);
            }
        } else if (type == "floatvector") {
            if (size % 4 != 0) throw disagrees("whole floats");
        } else if (type == "idmanifest") {
            if (size < 4) throw disagrees("4 bytes or more");
        }
        if (name == "channels") {
            if (channels) throw named_twice(path, "channels");
            if (type != "chlist") throw broken();
            // Each a name, then its pixel type and 12 bytes more.
            std::uint64_t bytes_a_pixel = 0, count = 0;
            bool colour = false, alpha = false;
            for (std::uint64_t channel = at;; channel += 16, ++count) {
                const std::string channel_name = text(channel);
                if (channel_name.empty()) break;
                colour = colour || std::find(std::begin(exr_colour_channels), std::end(exr_colour_channels),
                                             channel_name) != std::end(exr_colour_channels);
                alpha = alpha || channel_name == "A";
                const auto is_picture = [](std::string_view name) {
                    return std::find(std::begin(exr_picture_channels), std::end(exr_picture_channels), name) !=
                           std::end(exr_picture_channels);
                };
                picture = picture || is_picture(channel_name);
                if (const auto dot = channel_name.rfind('.'); dot != std::string::npos)
                    layered_picture = layered_picture || is_picture(std::string_view(channel_name).substr(dot + 1));
                const std::uint64_t pixel_type = unsigned_at(bytes(channel, 4), 4, false);
                if (pixel_type >= std::size(exr_sample_bytes))
                    throw refused(path, "its header gives a channel of pixel type " + std::to_string(pixel_type) +
                                            ", which the decoder does not know");
                bytes_a_pixel += exr_sample_bytes[pixel_type];
            }
            channels.emplace(bytes_a_pixel, count);
            kept = (colour ? 3 : 1) + (alpha ? 1 : 0);
        } else if (name == "compression") {
            if (chunk_lines) throw named_twice(path, "compression");
            if (type != "compression") throw broken();
            const std::uint64_t compression = *bytes(at, 1);
            if (compression >= std::size(exr_chunk_lines))
                throw refused(path, "its header gives compression " + std::to_string(compression) +
                                        ", which the decoder does not know");
            chunk_lines = exr_chunk_lines[compression];
        } else if (name == "tiles") {
            if (tiles) throw named_twice(path, "tile size");
            if (type != "tiledesc") throw broken();
            const unsigned char* tile = bytes(at, 8);
            tiles.emplace(unsigned_at(tile, 4, false), unsigned_at(tile + 4, 4, false));
            if (tiles->first == 0 || tiles->second == 0) throw broken();
        }
        if (name == "dataWindow") {
            if (data_window) throw size_twice(path);
            if (type != "box2i") throw broken();
            const unsigned char* box = bytes(at, 16);
            const auto coordinate = [&](int i) {
                return static_cast<std::int64_t>(static_cast<std::int32_t>(unsigned_at(box + 4 * i, 4, false)));
            };
            const std::int64_t w = coordinate(2) - coordinate(0) + 1, h = coordinate(3) - coordinate(1) + 1;
            if (w <= 0 || h <= 0) throw broken();
            data_window.emplace(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
        }
        at = end;
    }
    if (!data_window) throw broken();
    const auto [width, height] = *data_window;
    const auto [bytes_a_pixel, count] = channels.value_or(std::pair<std::uint64_t, std::uint64_t>{});
    const std::uint64_t lines = chunk_lines.value_or(exr_most_chunk_lines);
    const std::string of = " at once (" + std::to_string(count) + " channels of ";
    bound_decode(path, times({bytes_a_pixel, width, lines}),
                 of + std::to_string(width) + " pixels, " + std::to_string(lines) + " lines a chunk)");
    if (tiles) {
        // The decoder keeps a row of tiles as wide as the image, and a tile.
        const std::uint64_t row = rounded_up(width, tiles->first);
        bound_decode(path, times({bytes_a_pixel, row, tiles->second}),
                     of + std::to_string(row) + " pixels in a row of tiles of " + by(tiles->first, tiles->second) + ")");
    }
    bound_decode(path, times({kept, exr_float_bytes, width, height}),
                 " (" + std::to_string(kept) + " channels kept of " + std::to_string(count) + ", as floats, of " +
                     by(width, height) + " pixels)");
    if (channels && !picture)
        throw refused(path, std::string("its OpenEXR channels hold no R, G, B or Y of their own") +
                                (layered_picture ? ", only in layers (such as layer.R), which are not read" : ""));
    return *data_window;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> image_header_size(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw refused(path, std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_at_end{fd};
    return image_header_size(fd, path);
}

std::pair<std::uint64_t, std::uint64_t> image_header_size(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw refused(path, "not a regular file");
    unsigned char head[24] = {};
    const bool full = read_at(fd, 0, head, sizeof head);
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (full && std::memcmp(head, png, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0)
        return {unsigned_at(head + 16, 4, true), unsigned_at(head + 20, 4, true)};
    if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)
        return tiff_size(fd, head[0] == 'M', false, path);
    if (std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)
        return tiff_size(fd, head[0] == 'M', true, path);
    if (head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01) return exr_size(fd, path);
    throw refused(path, "not a PNG, TIFF or OpenEXR file");
}

}  // namespace velmora::host
