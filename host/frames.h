#pragma once

// Pictures as the two hosts hand them to an effect, and image files.
//
// An Image is straight RGBA in 32-bit floats, nominally 0 to 1. A Frame is
// one host picture with its own memory: After Effects' ARGB or Premiere's
// BGRA, 8-bit or 32-bit float channels, rows with padding at their ends and,
// for Premiere, optionally stored bottom-up (negative row bytes).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/image_header.h"
#include "platform/host_sdk/effect.h"

namespace velmora::host {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // row-major, top row first

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
    float* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const float* pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// The largest image read: 8K DCI (8192 x 4320 pixels), at most 16384 pixels
// a side. A render holds several float copies of a frame, so larger ones are
// refused before anything is decoded.
inline constexpr std::uint64_t max_image_pixels = 8192ull * 4320ull;
inline constexpr std::uint64_t max_image_side = 16384;

// The image library (OpenCV) has size limits of its own, which it reads from
// the environment (OPENCV_IO_MAX_IMAGE_WIDTH, _HEIGHT and _PIXELS) once, as
// it is loaded, not when it first decodes. Puts the limits above there and
// tells whether they were all there already; when they were not, they hold
// only in a program started afterwards with this environment.
bool put_image_library_limits_in_environment();

// The same in an environment as a program receives it (its third argument
// to main), before the image library is loaded, for the limits it holds:
// each of them gets the value above, so that none the library cannot read
// ends the program as the library is loaded. The library's other settings
// that it reads with a parser that throws (truth values such as
// OPENCV_TRACE, numbers such as OPENCV_TRACE_MAX_CHILDREN or
// OPENCV_IO_MAX_IMAGE_PARAMS) are taken out when the parser would not read
// them, each said so in one line on the standard error: the library's
// default then holds. The array is changed in place; its entries may then
// point to static text. Uses nothing of the C++ library.
void put_image_library_limits_in_place(char** environment) noexcept;

// The environment's value of `name` as getenv gives it, except for the
// image library's limits, which are always the values above: a program
// whose getenv answers with this gives the library the host's limits as it
// is loaded, whether the environment holds them or not. Uses nothing of the
// C++ library.
char* environment_with_image_library_limits(const char* name) noexcept;

// Whether the image library, as it was loaded, refuses what is past each of
// the limits above.
bool image_library_limits_hold();

// A PNG header naming `width` x `height`, and no pixels: the image library
// checks the size against its limits as it reads it.
std::vector<unsigned char> png_header(std::uint32_t width, std::uint32_t height);

// Reads an 8- or 16-bit PNG or OpenEXR file through OpenCV, and a TIFF of
// the kinds read_tiff (host/tiff_reader.h) reads through libtiff; integer
// channels are scaled to 0..1, float channels kept, a missing alpha is 1,
// associated alpha divided out, so alpha is straight. `deep` tells whether
// the file held more than 8 bits a channel. Throws std::runtime_error naming
// the file when it cannot be read (what the decoder refuses said in words),
// and, before decoding, when its header (image_header_size) is refused or
// names more than the limits above.
Image read_image(const std::string& path, bool* deep = nullptr);

// Writes 8-bit channels (values clamped to 0..1 and rounded) or, with
// `as_float`, 32-bit float channels (TIFF, OpenEXR; a PNG gets 16-bit
// channels, clamped). OpenEXR, which holds no 8-bit channels, always gets
// float channels. The file is encoded in memory, written to a temporary
// file beside `path` and renamed over it, so a failed write leaves an
// existing file as it was, and a link at `path` is replaced, not written
// through. The new file gets the mode a created file would (0666 less the
// umask). Throws std::runtime_error when the file cannot be written.
void write_image(const std::string& path, const Image& image, bool as_float);
// The same, letting go of the image's pixels once they are in the encoder's
// picture (a large picture is then held twice at most, not three times).
void write_image(const std::string& path, Image&& image, bool as_float);

enum class ChannelOrder { argb, bgra };

// Where the memory of frames made from now on starts: on a page, as hosts
// allocate their pictures (the default), or 16 bytes past one, as a plain
// heap block would (so the effect's road for such memory can be tried).
enum class FramePlacement { page, off_page };
void set_frame_placement(FramePlacement placement) noexcept;
FramePlacement frame_placement() noexcept;

class Frame {
public:
    // `padding` bytes after every row; `bottom_up` stores the rows last row
    // first and hands the host record negative row bytes. The memory is
    // zeroed and starts where frame_placement() says, ending on a page.
    Frame(int width, int height, bool is_float, ChannelOrder order, int padding = 0, bool bottom_up = false);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    PF_LayerDef& layer() { return layer_; }
    bool is_float() const { return is_float_; }
    int width() const { return layer_.width; }
    int height() const { return layer_.height; }

    // 8-bit frames take each channel rounded from value x 255, clamped.
    void set(const Image& image);
    Image get() const;
    // Fills the padding with one byte value, and tells whether it still holds it.
    void fill_padding(std::uint8_t value);
    bool padding_holds(std::uint8_t value) const;

private:
    std::byte* row(int y) const;
    int channel_of(int rgba_index) const;  // position in memory of R, G, B, A

    bool is_float_;
    ChannelOrder order_;
    int padding_;
    struct page_free {
        void operator()(std::byte* p) const noexcept;
    };
    std::size_t stride_;
    std::unique_ptr<std::byte, page_free> memory_;
    PF_LayerDef layer_{};
};

}  // namespace velmora::host
