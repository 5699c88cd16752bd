#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testdata {

using bytes = std::vector<unsigned char>;

// Scrambles a payload as the resource reader expects: a random byte
// permutation (from `seed`) applied to the payload, followed by the trailer
// whose first 256 bytes map every stored byte back to the original.
bytes scramble(const bytes& payload, std::uint32_t seed = 1);

// One gzip member (zlib, best compression).
bytes gzip(const bytes& data);

// An interface image: pixels in the stored order of `pixel_format`, rows
// packed, `channels` bytes a pixel (3 for formats 0 and 1, else 4).
struct image {
    std::int32_t pixel_format = 3;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bytes pixels;
};

// "BKIF", format, width and height, zero padding to 1024 bytes, then the pixels.
bytes image_file(const image& img);
// The same, gzipped and scrambled, as the compressed interface images are stored.
bytes packed_image_file(const image& img, std::uint32_t seed = 1);

// Lattice points per axis of a view LUT.
inline constexpr std::uint32_t view_lut_size = 64;

struct rgb_f {
    float r, g, b;
};

// The unscrambled view-LUT data: 64^3 RGB float triplets, red fastest; entry
// (r, g, b) is `transform` of the lattice point (r/63, g/63, b/63).
bytes view_lut_data(const std::function<rgb_f(float, float, float)>& transform);
// The ".tin" file: the data above, scrambled.
bytes view_lut_file(const std::function<rgb_f(float, float, float)>& transform, std::uint32_t seed = 1);

// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::string& path, const bytes& content);
void write_file(const std::string& path, const std::string& content);

}  // namespace testdata
