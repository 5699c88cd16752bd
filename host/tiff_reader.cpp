#include "host/tiff_planes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

#include "host/decode_child.h"
#include "host/image_header.h"

namespace velmora::host {

namespace {

// libtiff's last error for this file, kept to be told (a failed allocation
// also as the decode's running out); warnings are dropped.
int keep_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<std::string*>(user) = text;
    if (std::strstr(text, "Failed to allocate memory") || std::strstr(text, "Out of memory")) decode_ran_out();
    return 1;
}
int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiff_closer {
    void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};

// The samples as words: "16-bit signed integers" and the like.
std::string samples_of(std::uint16_t format, std::uint16_t bits) {
    const std::string size = std::to_string(bits) + "-bit ";
    switch (format) {
        case SAMPLEFORMAT_UINT: return size + "unsigned integers";
        case SAMPLEFORMAT_INT: return size + "signed integers";
        case SAMPLEFORMAT_IEEEFP: return size + "floats";
        default: return size + "samples of sample format " + std::to_string(format);
    }
}

}  // namespace

std::optional<cv::Mat> read_tiff_planes(const std::string& source, const std::string& path) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;  // the image library says why
    unsigned char head[4] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        !(std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
          std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(max_decoded_bytes));
    // Closing the TIFF closes `fd`; a failed open leaves it open.
    std::unique_ptr<TIFF, tiff_closer> tif(TIFFFdOpenExt(fd, path.c_str(), "rm", options));
    TIFFOpenOptionsFree(options);
    if (!tif) {
        ::close(fd);
        return std::nullopt;
    }
    std::uint16_t planar = PLANARCONFIG_CONTIG, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT;
    std::uint32_t width = 0, height = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (planar != PLANARCONFIG_SEPARATE || bits <= 8) return std::nullopt;
    const std::string layout = "its samples lie in separate planes (planar configuration 2) as ";
    const auto refused = [&](const std::string& why) { return std::runtime_error("Cannot read image " + path + ": " + why); };
    int depth;
    if (bits == 16 && format == SAMPLEFORMAT_UINT) depth = CV_16U;
    else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP) depth = CV_32F;
    else
        throw refused(layout + samples_of(format, bits) +
                      ", which are read for 16-bit unsigned integers and 32-bit floats only");
    if (samples < 1 || samples > 4)
        throw refused(layout + samples_of(format, bits) + ", " + std::to_string(samples) +
                      " a pixel, where at most 4 are read");
    if (width == 0 || height == 0) throw refused("broken TIFF header");
    cv::Mat m(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(depth, samples));
    const std::size_t sample_bytes = bits / 8;
    // Sample s (red, green, blue, alpha) goes to the library's channel order.
    const auto channel_of = [&](int s) { return samples >= 3 && s < 3 ? 2 - s : s; };
    // Copies `rows` x `columns` samples of plane `s` from `from` (rows of
    // `stride` samples) to the picture at (x, y).
    const auto place = [&](const unsigned char* from, std::size_t stride, std::uint32_t x, std::uint32_t y,
                           std::uint32_t columns, std::uint32_t rows, int s) {
        const int channel = channel_of(s);
        for (std::uint32_t r = 0; r < rows; ++r) {
            unsigned char* to = m.ptr(static_cast<int>(y + r)) + (static_cast<std::size_t>(x) * samples + channel) * sample_bytes;
            const unsigned char* row = from + static_cast<std::size_t>(r) * stride * sample_bytes;
            for (std::uint32_t c = 0; c < columns; ++c)
                std::memcpy(to + static_cast<std::size_t>(c) * samples * sample_bytes, row + c * sample_bytes, sample_bytes);
        }
    };
    const auto unreadable = [&] { return refused(layout + samples_of(format, bits) + ": " + error); };
    if (TIFFIsTiled(tif.get())) {
        std::uint32_t tile_width = 0, tile_length = 0;
        TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tile_length);
        const tmsize_t size = TIFFTileSize(tif.get());
        if (tile_width == 0 || tile_length == 0 || size <= 0) throw unreadable();
        std::vector<unsigned char> tile(static_cast<std::size_t>(size));
        for (int s = 0; s < samples; ++s)
            for (std::uint32_t y = 0; y < height; y += tile_length)
                for (std::uint32_t x = 0; x < width; x += tile_width) {
                    const ttile_t at = TIFFComputeTile(tif.get(), x, y, 0, static_cast<std::uint16_t>(s));
                    if (TIFFReadEncodedTile(tif.get(), at, tile.data(), size) < 0) throw unreadable();
                    place(tile.data(), tile_width, x, y, std::min(tile_width, width - x), std::min(tile_length, height - y), s);
                }
    } else {
        std::uint32_t rows_per_strip = height;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
        const tmsize_t size = TIFFStripSize(tif.get());
        if (size <= 0) throw unreadable();
        std::vector<unsigned char> strip(static_cast<std::size_t>(size));
        for (int s = 0; s < samples; ++s)
            for (std::uint32_t y = 0; y < height; y += rows_per_strip) {
                const tstrip_t at = TIFFComputeStrip(tif.get(), y, static_cast<std::uint16_t>(s));
                const std::uint32_t rows = std::min(rows_per_strip, height - y);
                if (TIFFReadEncodedStrip(tif.get(), at, strip.data(), size) <
                    static_cast<tmsize_t>(static_cast<std::size_t>(rows) * width * sample_bytes))
                    throw unreadable();
                place(strip.data(), width, 0, y, width, rows, s);
            }
    }
    return m;
}

}  // namespace velmora::host
