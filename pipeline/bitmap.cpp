/*
 * Loads an image file into memory, checks its header and replaces the file's bytes with bare
 * pixels in the wanted channel order. The constructors run the whole sequence: read fills pixels_
 * and checks the header, which sets the format, its attributes and the dimensions, and then one
 * converter strips the header. That order matters because the converters depend on the format,
 * channel count and size taken from the header, and pixels_ holds first the file and later the
 * result.
 */
#include "pipeline/bitmap.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "pipeline/resource_file.h"

namespace VelmoraCore {

namespace {

struct format_attrs {
    std::uint32_t channels;
    std::uint32_t bits_per_pixel;
    BitmapPixelOrder order;
};

// Indexed by pixel format.
constexpr std::array<format_attrs, 8> format_table{{
    {3, 24, BitmapPixelOrder::rgb},
    {3, 24, BitmapPixelOrder::bgr},
    {4, 32, BitmapPixelOrder::bgr},
    {4, 32, BitmapPixelOrder::rgb},
    {4, 32, BitmapPixelOrder::bgr},
    {4, 32, BitmapPixelOrder::rgb},
    {4, 32, BitmapPixelOrder::rgb},
    {4, 32, BitmapPixelOrder::bgr},
}};

constexpr std::size_t magic_offset = 0;
constexpr std::size_t format_offset = 4;
constexpr std::size_t width_offset = 8;
constexpr std::size_t height_offset = 12;
constexpr std::size_t fields_end = 16;

// Assembles four bytes with the lowest first, whatever the host's byte order: 00 04 00 00 gives
// 1024. Nothing here checks bounds, so the caller must ensure that offset + 3 lies inside the
// data.
std::uint32_t read_u32(const std::vector<unsigned char>& data, std::size_t offset) {
    return std::uint32_t{data[offset]} | std::uint32_t{data[offset + 1]} << 8 |
           std::uint32_t{data[offset + 2]} << 16 | std::uint32_t{data[offset + 3]} << 24;
}

}  // namespace

// The order_ tested here was set from the format table during read, so read has to come first.
Bitmap::Bitmap(const std::string& path, bool obfuscated, bool zipped) {
    read(path, obfuscated, zipped);
    if (order_ == BitmapPixelOrder::bgr)
        convert_to_bgr();
    else
        convert_to_rgb();
}

Bitmap::Bitmap(const std::string& path, bool obfuscated, bool zipped, BitmapPixelOrder order) {
    read(path, obfuscated, zipped);
    if (order == BitmapPixelOrder::bgr)
        convert_to_bgr();
    else
        convert_to_rgb();
    // The converters leave order_ alone; without this assignment it would still report the file's
    // order after a swap.
    order_ = order;
}

void Bitmap::read(const std::string& path, bool obfuscated, bool zipped) {
    // Unscrambling comes before unzipping because the scrambled layer is the outer one.
    if (obfuscated && zipped)
        pixels_ = unzip(unscrumble_data(load_file(path)));
    else if (obfuscated)
        throw std::runtime_error("Non zipped obfuscated bitmap not implemented!");
    else
        pixels_ = load_file(path);
    check_header();
}

void Bitmap::check_header() {
    if (pixels_.size() < 4 || std::memcmp(pixels_.data() + magic_offset, "BKIF", 4) != 0)
        throw std::runtime_error("Invalid bitmap format");
    // The magic alone is not a header: the format and size fields must be there too.
    if (pixels_.size() < fields_end) throw std::runtime_error("Invalid bitmap format");
    pixel_format_ = static_cast<std::int32_t>(read_u32(pixels_, format_offset));
    // A field above 2^31 - 1 turns negative in the cast and passes this test; set_format_attrs
    // then changes nothing and the converter throws for the unsupported format.
    if (pixel_format_ >= static_cast<std::int32_t>(format_table.size()))
        throw std::runtime_error("Invalid pixel format!");
    set_format_attrs();
    width_ = read_u32(pixels_, width_offset);
    height_ = read_u32(pixels_, height_offset);
}

void Bitmap::set_format_attrs() {
    if (pixel_format_ < 0 || pixel_format_ >= static_cast<std::int32_t>(format_table.size())) return;
    const format_attrs& attrs = format_table[static_cast<std::size_t>(pixel_format_)];
    channels_ = attrs.channels;
    bits_per_pixel_ = attrs.bits_per_pixel;
    bits_per_channel_ = 8;
    order_ = attrs.order;
}

// The file must hold every pixel its header announces, and the image must fit
// the 32-bit sizes the accessors report.
void Bitmap::check_pixel_data() const {
    const std::uint64_t bytes = std::uint64_t{width_} * height_ * channels_;
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Invalid bitmap size");
    // An image without pixels needs no data after the header fields. Otherwise the full header
    // counts too: 2 x 2 pixels of 4 channels need 1024 + 16 = 1040 bytes.
    if (bytes > 0 && pixels_.size() < header_size + bytes)
        throw std::runtime_error("Invalid bitmap size");
}

void Bitmap::convert_to_rgb() {
    if (pixel_format_ != 3 && pixel_format_ != 5) throw std::runtime_error("Pixel format not supported");
    // Must run before the copy, which reads past the header without further checks. It also stops
    // a second conversion of a non-empty image, since pixels_ is then header_size bytes too short.
    check_pixel_data();
    const std::size_t bytes = std::size_t{width_} * height_ * channels_;
    std::vector<unsigned char> out(bytes);
    if (bytes > 0) std::memcpy(out.data(), pixels_.data() + header_size, bytes);
    pixels_ = std::move(out);
    pixel_format_ = 3;
}

void Bitmap::convert_to_bgr() {
    bool swap = false;
    std::int32_t result = 0;
    // Three-channel formats end as 1 and four-channel formats as 2, so channels_ stays valid
    // without another table lookup.
    switch (pixel_format_) {
        case 1: result = 1; break;
        case 0: result = 1; swap = true; break;
        case 2:
        case 4: result = 2; break;
        case 3:
        case 5: result = 2; swap = true; break;
        default: throw std::runtime_error("Pixel format not supported");
    }
    check_pixel_data();
    const std::size_t bytes = std::size_t{width_} * height_ * channels_;
    std::vector<unsigned char> out(bytes);
    if (bytes > 0) std::memcpy(out.data(), pixels_.data() + header_size, bytes);
    if (swap) {
        // Exchanges the first and third channel and leaves the second, and a fourth if present, in
        // place: 10 20 30 40 becomes 30 20 10 40.
        for (std::size_t i = 0; i < bytes; i += channels_) std::swap(out[i], out[i + 2]);
    }
    pixels_ = std::move(out);
    pixel_format_ = result;
}

}  // namespace VelmoraCore
