#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VelmoraCore {

// Channel order of an interface image's pixels.
enum class BitmapPixelOrder : std::int32_t { rgb = 0, bgr = 1 };

// An 8-bit interface image read from a ".bin" resource file: the "BKIF"
// header (magic, pixel format, width, height) padded to 1024 bytes, then the
// pixel rows packed without gaps. After construction `pixels` holds only the
// converted pixels, width * height * channels bytes.
class Bitmap {
public:
    // Bytes before the first pixel of an image file.
    static constexpr std::size_t header_size = 1024;

    Bitmap() = default;
    // Reads the image and keeps the channel order of its pixel format.
    Bitmap(const std::string& path, bool obfuscated, bool zipped);
    // Reads the image and converts its pixels to `order`.
    Bitmap(const std::string& path, bool obfuscated, bool zipped, BitmapPixelOrder order);

    const std::vector<unsigned char>& pixels() const { return pixels_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t bits_per_pixel() const { return bits_per_pixel_; }
    std::uint32_t bits_per_channel() const { return bits_per_channel_; }
    // Bytes of one row.
    std::uint32_t stride() const { return width_ * channels_; }
    std::int32_t pixel_format() const { return pixel_format_; }
    BitmapPixelOrder order() const { return order_; }

    // Takes channels, bit depths and order from the format table when the
    // pixel format is 0 to 7; otherwise changes nothing.
    void set_format_attrs();
    // Convert the pixels of the loaded file (from offset 1024) in place of the
    // file's bytes. Throw "Pixel format not supported" for formats they do not
    // accept, and refuse to run on data that no longer holds a whole image.
    void convert_to_rgb();
    void convert_to_bgr();

private:
    void read(const std::string& path, bool obfuscated, bool zipped);
    void check_header();
    void check_pixel_data() const;

    std::vector<unsigned char> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t bits_per_pixel_ = 0;
    std::uint32_t bits_per_channel_ = 0;
    std::int32_t pixel_format_ = -1;
    BitmapPixelOrder order_ = BitmapPixelOrder::rgb;
};

}  // namespace VelmoraCore
