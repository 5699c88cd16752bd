#include "host/image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Offsets beyond this are no place in a file (and adding to them could wrap).
constexpr std::uint64_t farthest_offset = std::uint64_t{1} << 62;

// TIFF field types that hold a width or length: one SHORT, LONG or, in a
// BigTIFF only, LONG8, which then fits in the entry itself.
constexpr std::uint64_t tiff_short = 3, tiff_long = 4, tiff_long8 = 16;
// The most entries of a directory read; one with more is refused, so that no
// entry past those read names the size again.
constexpr std::uint64_t tiff_most_entries = 4096;

// Width and length tags of the first image directory of a TIFF file.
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
    std::vector<unsigned char> entries(static_cast<std::size_t>(count) * entry);
    if (!entries.empty() && !read_at(fd, directory + (big_tiff ? 8 : 2), entries.data(), entries.size())) throw broken();
    std::uint64_t width = 0, height = 0;
    int width_tags = 0, height_tags = 0;
    for (std::size_t at = 0; at < entries.size(); at += entry) {
        const unsigned char* e = &entries[at];
        const std::uint64_t tag = unsigned_at(e, 2, big_endian);
        if (tag != 256 && tag != 257) continue;
        const std::uint64_t type = unsigned_at(e + 2, 2, big_endian), values = unsigned_at(e + 4, big_tiff ? 8 : 4, big_endian);
        if (values != 1 || (type != tiff_short && type != tiff_long && !(big_tiff && type == tiff_long8)))
            throw refused(path, std::string("its header gives the image ") + (tag == 256 ? "width" : "length") +
                                    " as type " + std::to_string(type) + " (count " + std::to_string(values) +
                                    "), not one SHORT" + (big_tiff ? ", LONG or LONG8" : " or LONG"));
        const std::uint64_t v =
            unsigned_at(e + (big_tiff ? 12 : 8), type == tiff_short ? 2 : type == tiff_long ? 4 : 8, big_endian);
        if (tag == 256) width = v, ++width_tags;
        else height = v, ++height_tags;
    }
    if (width_tags > 1 || height_tags > 1) throw size_twice(path);
    if (width == 0 || height == 0) throw broken();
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

// The data window of an OpenEXR file's (first) header, which must name it
// once. The whole header is walked, each attribute as long as the decoder
// reads it; an attribute whose size field says otherwise refuses the file.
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
