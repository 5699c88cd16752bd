/*
 * Builds resource files in memory as byte vectors and writes them to disk. An interface image
 * passes through image_file and, when packed, through gzip and then scramble; a view LUT is
 * sampled and scrambled without compression. Header and trailer sizes come from the pipeline's own
 * constants, so writer and reader share them. Errors are reported as exceptions, and write_file is
 * the only step that touches the disk.
 */
#include "tools/resource_writer.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

#include <zlib.h>

#include "pipeline/bitmap.h"
#include "pipeline/resource_file.h"

namespace testdata {

namespace {

// Stores v lowest byte first, over bytes that must already exist: 1920 (0x780) becomes 80 07 00
// 00.
void put_u32_at(bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bytes scramble(const bytes& payload, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes table(256);
    std::iota(table.begin(), table.end(), 0);
    // How std::shuffle uses the generator is left to the standard library, so one seed may give
    // another table elsewhere. The file stays readable, because the table travels in its trailer.
    std::shuffle(table.begin(), table.end(), rng);
    // table[stored] = original, so a payload byte b is stored as inverse[b].
    bytes inverse(256);
    // If table[7] is 65, inverse[65] is 7: the byte 65 is stored as 7, and the reader looks up
    // table[7] to get 65 back.
    for (int stored = 0; stored < 256; ++stored) inverse[table[stored]] = static_cast<unsigned char>(stored);

    bytes out;
    out.reserve(payload.size() + VelmoraCore::scramble_trailer_size);
    for (unsigned char b : payload) out.push_back(inverse[b]);
    out.insert(out.end(), table.begin(), table.end());
    // Fills the trailer behind the table with further output of the same generator, up to its
    // fixed size. An empty payload gives a file that is all trailer.
    while (out.size() < payload.size() + VelmoraCore::scramble_trailer_size)
        out.push_back(static_cast<unsigned char>(rng()));
    return out;
}

bytes gzip(const bytes& data) {
    z_stream z{};
    // 15 is zlib's largest window, and adding 16 asks for a gzip wrapper in place of the zlib one.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    // The bound is asked for after the init, so it reflects those settings. It leaves room to
    // finish in a single deflate call.
    bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    // zlib may declare the input pointer as non-const, though deflate only reads from it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Releases zlib's state before the result is checked, so the throw below does not leak it.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
    return out;
}

bytes image_file(const image& img) {
    const std::size_t channels = (img.pixel_format == 0 || img.pixel_format == 1) ? 3 : 4;
    // The header's size and the pixel data must agree. An image of zero width or height passes
    // with no pixels and gives a bare header.
    if (img.pixels.size() != std::size_t{img.width} * img.height * channels)
        throw std::invalid_argument("image_file: pixel count does not match the size");
    // The buffer starts as zeros, so the header bytes after the sixteen set below stay zero as
    // padding.
    bytes out(VelmoraCore::Bitmap::header_size + img.pixels.size(), 0);
    out[0] = 'B';
    out[1] = 'K';
    out[2] = 'I';
    out[3] = 'F';
    put_u32_at(out, 4, static_cast<std::uint32_t>(img.pixel_format));
    put_u32_at(out, 8, img.width);
    put_u32_at(out, 12, img.height);
    std::copy(img.pixels.begin(), img.pixels.end(), out.begin() + VelmoraCore::Bitmap::header_size);
    return out;
}

// A reader must undo the steps in reverse: unscramble, then unzip, then read the header.
bytes packed_image_file(const image& img, std::uint32_t seed) { return scramble(gzip(image_file(img)), seed); }

bytes view_lut_data(const std::function<rgb_f(float, float, float)>& transform) {
    constexpr std::uint32_t n = view_lut_size;
    bytes out;
    out.reserve(std::size_t{n} * n * n * 12);
    // Writes the float's bits lowest byte first by shifting, so the file is the same whatever the
    // host's byte order.
    auto put = [&](float v) {
        const auto u = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    };
    for (std::uint32_t b = 0; b < n; ++b)
        for (std::uint32_t g = 0; g < n; ++g)
            for (std::uint32_t r = 0; r < n; ++r) {
                const rgb_f c = transform(static_cast<float>(r) / (n - 1), static_cast<float>(g) / (n - 1),
                                          static_cast<float>(b) / (n - 1));
                put(c.r);
                put(c.g);
                put(c.b);
            }
    return out;
}

bytes view_lut_file(const std::function<rgb_f(float, float, float)>& transform, std::uint32_t seed) {
    return scramble(view_lut_data(transform), seed);
}

void write_file(const std::string& path, const bytes& content) {
    const std::filesystem::path file(path);
    // A bare file name has an empty parent path, which must not be passed to create_directories.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a late write error shows in the stream state. The one check
    // below then covers opening, writing and closing.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& content) {
    write_file(path, bytes(content.begin(), content.end()));
}

}  // namespace testdata
