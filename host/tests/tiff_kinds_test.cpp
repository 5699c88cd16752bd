// TIFF files of many kinds, written here with libtiff from known samples,
// read by the host as the samples they hold: each depth, colour model, alpha
// kind, plane layout, strips and tiles, and compression. The kinds the host
// does not read, and damaged files, are refused in words.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <Imath/ImathBox.h>

#include "host/frames.h"
#include "host/tests/render_rig.h"

namespace {

using namespace velmora::host;
namespace fs = std::filesystem;
using velmora_test::launched;
using velmora_test::Scratch;

// The picture: 40 x 24 pixels, so that 16-pixel tiles and 5-row strips both
// end part-way.
constexpr int picture_width = 40, picture_height = 24;

// Colour c (0, 1, 2: red, green, blue; grey is 0) and alpha of pixel (x, y)
// as 8-bit values, each sample another; alpha never 0.
int base8(int x, int y, int c) { return (7 + 39 * c + 17 * x + 29 * y + 3 * x * y) % 256; }
int alpha8(int x, int y) { return 40 + (13 * x + 7 * y) % 216; }
// The same picture in 16 bits: within less than the 8-bit step of it.
int deepen(int v8, int x, int y, int c) {
    const int off = (x + 3 * y + 11 * c) % 128;
    return v8 * 257 + (v8 < 255 ? off : -off);
}

enum class model {
    grey,
    grey_alpha,  // one extra sample, alpha of `extra`
    rgb,
    rgba,          // one extra sample, alpha of `extra`
    rgba_unmarked, // four samples, no ExtraSamples tag
    grey_two_extras,  // two extra samples, both unspecified
    min_is_white,
    min_is_white_alpha,  // one extra sample, alpha of `extra`, stored straight (never inverted)
    palette,       // 16-bit colour map
    palette_alpha, // a palette's index and an alpha sample
    palette8,      // a colour map whose entries all fit in 8 bits
    ycbcr,
    ycbcr_alpha,   // YCbCr and an alpha sample
    cmyk,
    lab,
};

struct tiff_kind {
    std::string name;
    model m;
    int bits;
    int format;  // SAMPLEFORMAT_*
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    bool planar = false;
    int tile = 0;  // 0: strips of `rows` rows
    int compression = COMPRESSION_NONE;
    int rows = 5;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;  // the stored rows run from the bottom, columns from the right
    std::uint16_t sub_h = 1, sub_v = 1;  // YCbCr: the colour samples' subsampling across and down
    std::vector<float> luma = {};  // YCbCr: its coefficients (red, green, blue) when not Rec. 601's
};

int colour_samples(model m) {
    switch (m) {
        case model::rgb: case model::rgba: case model::rgba_unmarked: case model::ycbcr: case model::ycbcr_alpha: case model::lab:
            return 3;
        case model::cmyk: return 4;
        default: return 1;
    }
}
int samples_of(const tiff_kind& k) {
    switch (k.m) {
        case model::grey_alpha: case model::min_is_white_alpha: case model::palette_alpha: return 2;
        case model::rgba: case model::rgba_unmarked: case model::ycbcr_alpha: return 4;
        case model::grey_two_extras: return 3;
        default: return colour_samples(k.m);
    }
}
bool has_alpha(model m) {
    return m == model::grey_alpha || m == model::rgba || m == model::rgba_unmarked || m == model::grey_two_extras ||
           m == model::min_is_white_alpha || m == model::ycbcr_alpha;
}
bool min_is_white(model m) { return m == model::min_is_white || m == model::min_is_white_alpha; }
bool palette(model m) { return m == model::palette || m == model::palette8 || m == model::palette_alpha; }

// What a file of kind `k` holds: its samples (integers as they are stored,
// floats as floats), pixel after pixel, and the straight RGBA the host is to
// read from them.
struct written {
    std::vector<double> samples;
    std::vector<std::uint16_t> map[3];
    std::vector<float> expected;  // RGBA
};

written samples_for(const tiff_kind& k) {
    written w;
    const int n = samples_of(k), colours = colour_samples(k.m);
    const bool is_float = k.format == SAMPLEFORMAT_IEEEFP;
    const double top = is_float ? 1.0 : std::ldexp(1.0, k.bits) - 1;
    // A value of the picture, 0 to 1, on the grid of the file's depth.
    const auto value = [&](int v8, int x, int y, int c) -> double {
        if (k.bits < 8) return (v8 >> (8 - k.bits)) / top;
        if (k.bits == 8) return v8 / 255.0;
        return deepen(v8, x, y, c) / 65535.0;
    };
    if (palette(k.m)) {
        const int entries = 1 << k.bits;
        for (int c = 0; c < 3; ++c) {
            w.map[c].resize(entries);
            for (int i = 0; i < entries; ++i)
                w.map[c][i] = static_cast<std::uint16_t>(k.m == model::palette8 ? (i * (c + 3) + 11 * c) % 256
                                                                                 : deepen((i * (c + 3) + 11 * c) % 256, i, c, c));
        }
    }
    w.samples.resize(static_cast<std::size_t>(picture_width) * picture_height * n);
    w.expected.resize(static_cast<std::size_t>(picture_width) * picture_height * 4);
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x) {
            double* s = &w.samples[(static_cast<std::size_t>(y) * picture_width + x) * n];
            float* e = &w.expected[(static_cast<std::size_t>(y) * picture_width + x) * 4];
            if (palette(k.m)) {
                const int i = (x + 5 * y) % (1 << k.bits);
                s[0] = i;
                if (k.m == model::palette_alpha) s[1] = alpha8(x, y);
                const double map_top = k.m == model::palette8 ? 255.0 : 65535.0;
                for (int c = 0; c < 3; ++c) e[c] = static_cast<float>(w.map[c][i] / map_top);
                e[3] = 1;
                continue;
            }
            double straight[4], alpha = has_alpha(k.m) ? value(alpha8(x, y), x, y, 3) : 1.0;
            for (int c = 0; c < colours; ++c) straight[c] = value(base8(x, y, c), x, y, c);
            const bool associated = has_alpha(k.m) && k.extra == EXTRASAMPLE_ASSOCALPHA;
            for (int c = 0; c < colours; ++c) {
                double v = associated ? straight[c] * alpha : straight[c];
                if (min_is_white(k.m)) v = 1 - v;
                s[c] = is_float ? v : std::round(v * top);
            }
            if (has_alpha(k.m)) s[colours] = is_float ? alpha : std::round(alpha * top);
            if (k.m == model::grey_two_extras) s[2] = std::round(value(base8(x, y, 2), x, y, 2) * top);
            // Straight from what is stored: associated colours divided by alpha.
            const auto read = [&](double v) { return is_float ? v : v / top; };
            const double a = has_alpha(k.m) ? read(s[colours]) : 1.0;
            for (int c = 0; c < 3; ++c) {
                const double stored = read(s[colours == 1 ? 0 : c]);
                double v = min_is_white(k.m) ? 1 - stored : stored;
                if (associated) v /= a;
                e[c] = static_cast<float>(v);
            }
            e[3] = static_cast<float>(a);
        }
    return w;
}

// The samples of `w` in the region (x0, y0) `columns` x `rows` of plane
// `plane` (all samples when -1), packed as the file holds them in a buffer
// of `stride` pixels a row.
std::vector<unsigned char> packed(const tiff_kind& k, const written& w, int x0, int y0, int columns, int rows, int stride,
                                  int plane) {
    const int n = samples_of(k), per = plane < 0 ? n : 1;
    const bool across = k.orientation == ORIENTATION_TOPRIGHT || k.orientation == ORIENTATION_BOTRIGHT;
    const bool down = k.orientation == ORIENTATION_BOTRIGHT || k.orientation == ORIENTATION_BOTLEFT;
    const std::size_t row_bytes = (static_cast<std::size_t>(stride) * per * k.bits + 7) / 8;
    std::vector<unsigned char> out(row_bytes * rows, 0);
    for (int r = 0; r < rows && y0 + r < picture_height; ++r)
        for (int c = 0; c < columns && x0 + c < picture_width; ++c)
            for (int i = 0; i < per; ++i) {
                // The stored pixel (x, y) is the picture's turned as the file says.
                const int px = across ? picture_width - 1 - (x0 + c) : x0 + c;
                const int py = down ? picture_height - 1 - (y0 + r) : y0 + r;
                const double v = w.samples[(static_cast<std::size_t>(py) * picture_width + px) * n + (plane < 0 ? i : plane)];
                const std::size_t at = static_cast<std::size_t>(c) * per + i;
                unsigned char* row = &out[row_bytes * r];
                if (k.bits < 8) {
                    const std::size_t bit = at * k.bits;
                    row[bit / 8] |= static_cast<unsigned char>(static_cast<int>(v) << (8 - k.bits - bit % 8));
                } else if (k.bits == 8) {
                    row[at] = static_cast<unsigned char>(v);
                } else if (k.bits == 16) {
                    const auto u = static_cast<std::uint16_t>(v);
                    std::memcpy(&row[at * 2], &u, 2);
                } else if (k.format == SAMPLEFORMAT_IEEEFP && k.bits == 32) {
                    const auto f = static_cast<float>(v);
                    std::memcpy(&row[at * 4], &f, 4);
                } else if (k.bits == 64) {
                    std::memcpy(&row[at * 8], &v, 8);
                }
            }
    return out;
}

// Writes `w` as kind `k` at `path` with libtiff.
bool write_kind(const std::string& path, const tiff_kind& k, const written& w) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const int n = samples_of(k);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture_width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture_height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(n));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(k.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(k.format));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(k.compression));
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    switch (k.m) {
        case model::rgb: case model::rgba: case model::rgba_unmarked: photometric = PHOTOMETRIC_RGB; break;
        case model::min_is_white: case model::min_is_white_alpha: photometric = PHOTOMETRIC_MINISWHITE; break;
        case model::palette: case model::palette8: case model::palette_alpha: photometric = PHOTOMETRIC_PALETTE; break;
        case model::ycbcr: case model::ycbcr_alpha: photometric = PHOTOMETRIC_YCBCR; break;
        case model::cmyk: photometric = PHOTOMETRIC_SEPARATED; break;
        case model::lab: photometric = PHOTOMETRIC_CIELAB; break;
        default: break;
    }
    if (k.compression == COMPRESSION_JPEG && k.m == model::rgb && !k.planar) {
        // RGB samples, held as YCbCr by the JPEG codec.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    }
    if (k.m == model::ycbcr || k.m == model::ycbcr_alpha) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, k.sub_h, k.sub_v);
    if (!k.luma.empty()) TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, k.luma.data());
    if (k.orientation != ORIENTATION_TOPLEFT) TIFFSetField(tif, TIFFTAG_ORIENTATION, k.orientation);
    if (k.m == model::cmyk) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (palette(k.m))
        TIFFSetField(tif, TIFFTAG_COLORMAP, w.map[0].data(), w.map[1].data(), w.map[2].data());
    if (k.m == model::grey_alpha || k.m == model::rgba || k.m == model::min_is_white_alpha || k.m == model::palette_alpha ||
        k.m == model::ycbcr_alpha) {
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &k.extra);
    } else if (k.m == model::grey_two_extras) {
        const std::uint16_t extras[] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 2, extras);
    }
    if (k.compression == COMPRESSION_LZW || k.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, k.format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT
                                             : k.bits >= 8             ? PREDICTOR_HORIZONTAL
                                                                       : PREDICTOR_NONE);
    if (k.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(k.tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(k.tile));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(k.rows));
    }
    bool ok = true;
    for (int plane = 0; plane < (k.planar ? n : 1); ++plane) {
        const int p = k.planar ? plane : -1;
        // A subsampled colour plane is smaller by its subsampling, its rows
        // as far apart as the picture's (as libtiff's JPEG codec takes them);
        // it holds the samples of the picture's top left part (refused when
        // read).
        const int h = p > 0 ? k.sub_h : 1, v = p > 0 ? k.sub_v : 1;
        if (k.tile) {
            for (int y = 0; y < picture_height; y += k.tile)
                for (int x = 0; x < picture_width; x += k.tile) {
                    auto data = packed(k, w, x / h, y / v, k.tile / h, k.tile / v, k.tile, p);
                    ok = ok && TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane)),
                                                    data.data(), static_cast<tmsize_t>(data.size())) >= 0;
                }
        } else {
            for (int y = 0; y < picture_height; y += k.rows) {
                const int rows = std::min(k.rows, picture_height - y);
                auto data = packed(k, w, 0, y / v, (picture_width + h - 1) / h, (rows + v - 1) / v, picture_width, p);
                ok = ok && TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane)),
                                                 data.data(), static_cast<tmsize_t>(data.size())) >= 0;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}

// What libtiff's own RGBA reader makes of the file at `path` (8 bits a
// channel, top row first; empty when it reads nothing), and every message
// libtiff gave while it opened and read it: the oracle for JPEG and YCbCr,
// whose samples are not stored as written, and for what libtiff corrects.
struct rgba_reading {
    std::vector<float> rgba;
    std::string messages;
};
int keep_message(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<std::string*>(user) += std::string(module ? module : "") + ": " + text + "\n";
    return 1;
}
rgba_reading read_by_libtiff(const std::string& path) {
    rgba_reading r;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_message, &r.messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, keep_message, &r.messages);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return r;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        for (const std::uint32_t p : raster)
            for (const std::uint32_t v : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p)}) r.rgba.push_back(v / 255.0f);
    TIFFClose(tif);
    return r;
}

std::vector<float> libtiff_rgba(const std::string& path) { return read_by_libtiff(path).rgba; }

// The RGBA floats of an OpenEXR file the program wrote.
std::vector<float> exr_rgba(const std::string& path, int* width = nullptr) {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
    if (width) *width = w;
    std::vector<float> out(static_cast<std::size_t>(w) * h * 4, -1.0f);
    Imf::FrameBuffer fb;
    const char* names[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c)
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.data() + c) - (window.min.y * w + window.min.x) * 16,
                                       16, static_cast<std::size_t>(w) * 16, 1, 1, 1.0));
    file.setFrameBuffer(fb);
    file.readPixels(window.min.y, window.max.y);
    return out;
}

// The largest difference between two pictures, and where: "(x,y) channel".
struct difference {
    double most = 0;
    std::string where;
    std::size_t count = 0;  // samples past `tolerance`
};
difference compare(const std::vector<float>& got, const std::vector<float>& want, double tolerance) {
    difference d;
    if (got.size() != want.size()) {
        d.most = INFINITY;
        d.where = "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
        return d;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double diff = std::fabs(double(got[i]) - want[i]);
        if (diff > tolerance || std::isnan(got[i])) ++d.count;
        if (diff > d.most || std::isnan(got[i])) {
            d.most = std::isnan(got[i]) ? INFINITY : diff;
            const std::size_t pixel = i / 4;
            char text[160];
            std::snprintf(text, sizeof text, "(%zu,%zu) %c: read %.6f, written %.6f", pixel % picture_width,
                          pixel / picture_width, "RGBA"[i % 4], got[i], want[i]);
            d.where = text;
        }
    }
    return d;
}

std::string compression_name(int c) {
    switch (c) {
        case COMPRESSION_NONE: return "none";
        case COMPRESSION_LZW: return "lzw";
        case COMPRESSION_ADOBE_DEFLATE: return "deflate";
        case COMPRESSION_PACKBITS: return "packbits";
        case COMPRESSION_JPEG: return "jpeg";
        default: return std::to_string(c);
    }
}

// The table of kinds read: every model in each depth it comes in, contiguous
// and planar, in strips and tiles, each compression in turn.
std::vector<tiff_kind> kinds_read() {
    std::vector<tiff_kind> kinds;
    const struct {
        const char* name;
        model m;
        std::uint16_t extra;
    } models[] = {
        {"grey", model::grey, 0},
        {"grey_alpha", model::grey_alpha, EXTRASAMPLE_UNASSALPHA},
        {"grey_assoc", model::grey_alpha, EXTRASAMPLE_ASSOCALPHA},
        {"rgb", model::rgb, 0},
        {"rgba", model::rgba, EXTRASAMPLE_UNASSALPHA},
        {"rgba_assoc", model::rgba, EXTRASAMPLE_ASSOCALPHA},
        {"rgba_unmarked", model::rgba_unmarked, 0},
        {"grey_two_extras", model::grey_two_extras, 0},
        {"min_is_white", model::min_is_white, 0},
    };
    const struct {
        const char* name;
        int bits, format;
    } depths[] = {{"8", 8, SAMPLEFORMAT_UINT}, {"16", 16, SAMPLEFORMAT_UINT}, {"float", 32, SAMPLEFORMAT_IEEEFP}};
    const int compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS};
    int turn = 0;
    for (const auto& d : depths)
        for (const auto& md : models) {
            if (md.m == model::min_is_white && d.format == SAMPLEFORMAT_IEEEFP) continue;  // refused, below
            for (const bool planar : {false, true})
                for (const int tile : {0, 16}) {
                    tiff_kind k{std::string(md.name) + "_" + d.name, md.m, d.bits, d.format, md.extra, planar, tile};
                    k.compression = compressions[turn++ % 4];
                    if (md.m == model::grey_two_extras && d.bits != 16) continue;
                    kinds.push_back(k);
                }
            turn += 1;  // the next model starts at another compression
        }
    // Palettes (8-bit indices, a 16-bit map and an 8-bit one), and grey and
    // palettes of fewer bits.
    for (const int tile : {0, 16}) {
        kinds.push_back({"palette_8", model::palette, 8, SAMPLEFORMAT_UINT, 0, false, tile, tile ? COMPRESSION_LZW : COMPRESSION_NONE});
        kinds.push_back({"palette8map_8", model::palette8, 8, SAMPLEFORMAT_UINT, 0, false, tile, COMPRESSION_PACKBITS});
    }
    for (const int bits : {1, 2, 4}) {
        kinds.push_back({"grey_" + std::to_string(bits), model::grey, bits, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_NONE});
        kinds.push_back({"min_is_white_" + std::to_string(bits), model::min_is_white, bits, SAMPLEFORMAT_UINT, 0, false, 16, COMPRESSION_LZW});
        kinds.push_back({"palette_" + std::to_string(bits), model::palette, bits, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_ADOBE_DEFLATE});
    }
    // JPEG, 8 bits: grey, RGB held as YCbCr, RGB planes; in strips of 16
    // rows (JPEG's blocks) and tiles.
    for (const int tile : {0, 16}) {
        kinds.push_back({"grey_8", model::grey, 8, SAMPLEFORMAT_UINT, 0, false, tile, COMPRESSION_JPEG, 16});
        kinds.push_back({"rgb_8", model::rgb, 8, SAMPLEFORMAT_UINT, 0, false, tile, COMPRESSION_JPEG, 16});
        kinds.push_back({"rgb_8", model::rgb, 8, SAMPLEFORMAT_UINT, 0, true, tile, COMPRESSION_JPEG, 16});
    }
    // YCbCr samples, uncompressed, which libtiff turns to RGB.
    kinds.push_back({"ycbcr_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_NONE});
    kinds.push_back({"ycbcr_tiles_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, false, 16, COMPRESSION_NONE});
    // YCbCr in separate planes, colour not subsampled, uncompressed and JPEG;
    // by Rec. 601's coefficients (the default) and by Rec. 709's.
    for (const int tile : {0, 16}) {
        kinds.push_back({"ycbcr11_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, true, tile, COMPRESSION_NONE});
        kinds.push_back({"ycbcr11_jpeg_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, true, tile, COMPRESSION_JPEG, 16});
        tiff_kind rec709{"ycbcr11_rec709_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, true, tile, tile ? COMPRESSION_JPEG : COMPRESSION_NONE, 16};
        rec709.luma = {0.2126f, 0.7152f, 0.0722f};
        kinds.push_back(rec709);
    }

    // Min-is-white grey with alpha: the grey inverted, the alpha as stored.
    for (const int bits : {8, 16})
        for (const bool planar : {false, true})
            for (const int tile : {0, 16})
                kinds.push_back({"min_is_white_alpha_" + std::to_string(bits), model::min_is_white_alpha, bits, SAMPLEFORMAT_UINT,
                                 EXTRASAMPLE_UNASSALPHA, planar, tile, tile ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE});
    // Rows stored from the bottom, columns from the right, or both.
    for (const std::uint16_t o : {ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT}) {
        const std::string turned = "_orientation" + std::to_string(o);
        kinds.push_back({"rgba_8" + turned, model::rgba, 8, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA, false, 0, COMPRESSION_NONE, 5, o});
        kinds.push_back({"rgb_16" + turned, model::rgb, 16, SAMPLEFORMAT_UINT, 0, true, 16, COMPRESSION_LZW, 5, o});
        kinds.push_back({"grey_alpha_float" + turned, model::grey_alpha, 32, SAMPLEFORMAT_IEEEFP, EXTRASAMPLE_UNASSALPHA, false, 16,
                         COMPRESSION_ADOBE_DEFLATE, 5, o});
        kinds.push_back({"rgb_8" + turned, model::rgb, 8, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_JPEG, 16, o});
        kinds.push_back({"ycbcr_8" + turned, model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_NONE, 5, o});
    }
    for (auto& k : kinds)
        k.name += std::string(k.planar ? "_planar" : "_contig") + (k.tile ? "_tiles" : "_strips") + "_" + compression_name(k.compression);
    return kinds;
}

// The oracle of kind `k`: the samples written, or libtiff's own RGBA reader
// where the samples are not stored as written (JPEG, YCbCr).
bool lossy(const tiff_kind& k) { return k.compression == COMPRESSION_JPEG || k.m == model::ycbcr || k.m == model::ycbcr_alpha; }

class TiffKinds : public ::testing::Test {
protected:
    // Renders `in` as the identity to a 32-bit OpenEXR file in `host`, in a
    // root copied from the demo's at the first render (most cases render
    // nothing).
    launched render(const std::string& in, const std::string& out, const std::string& host, const std::string& log) {
        std::call_once(root_copied, [&] {
            fs::copy(fs::path(VELMORA_BINARY_DIR) / "demo", scratch.dir / "root", fs::copy_options::recursive);
        });
        return velmora_test::launch_watched(log, {"render", "--in", in, "--out", out, "--depth", "32", "--host", host},
                                            velmora_test::program_environment_in(scratch.dir / "root"));
    }
    // Renders each file in both hosts, four at a time, and compares the
    // output with its expected RGBA, within `tolerance`; adds a failure for
    // each render wrong.
    // Returns the renders wrong and counts those run in `rendered`.
    int render_in_both_hosts(const std::vector<std::string>& paths, const std::map<std::string, std::vector<float>>& expected_of,
                             int& rendered, double tolerance = 1e-6) {
        int run_wrong = 0, n = 0;
        std::vector<std::future<std::string>> runs;
        const auto run_one = [&](std::string path, std::string host, int at) {
            const std::string out = path + "." + host + ".exr";
            const launched r = render(path, out, host, scratch.file("log" + std::to_string(at)));
            if (r.status != 0) return path + " in " + host + ": status " + std::to_string(r.status) + ": " + r.output;
            const difference d = compare(exr_rgba(out), expected_of.at(path), tolerance);
            if (d.count) return path + " in " + host + ": " + std::to_string(d.count) + " samples wrong, most at " + d.where;
            return std::string();
        };
        const auto collect = [&] {
            for (auto& r : runs) {
                const std::string failure = r.get();
                ++rendered;
                if (!failure.empty()) ++run_wrong, ADD_FAILURE() << failure;
            }
            runs.clear();
        };
        for (const auto& path : paths)
            for (const char* host : {"ae", "premiere"}) {
                runs.push_back(std::async(std::launch::async, run_one, path, std::string(host), n++));
                if (runs.size() == 4) collect();
            }
        collect();
        return run_wrong;
    }
    Scratch scratch;
    std::once_flag root_copied;
};

// A kind of the table, and whether the program renders it: the first of
// each model and depth.
struct kind_case {
    tiff_kind k;
    bool rendered;
};
void PrintTo(const kind_case& c, std::ostream* os) { *os << c.k.name; }

std::vector<kind_case> kind_cases() {
    std::vector<kind_case> cases;
    std::set<std::string> models_rendered;  // "model_depth"
    for (const tiff_kind& k : kinds_read()) {
        const std::size_t layout = k.name.find("_contig") != std::string::npos ? k.name.find("_contig") : k.name.find("_planar");
        cases.push_back({k, models_rendered.insert(k.name.substr(0, layout)).second});
    }
    return cases;
}

// The picture as the image library's PNG holds it, for the models a PNG
// holds: grey, grey with alpha, RGB, RGBA (straight); empty for others.
cv::Mat png_picture(model m) {
    const int channels = m == model::grey ? 1 : m == model::rgb ? 3 : m == model::grey_alpha || m == model::rgba ? 4 : 0;
    if (!channels) return {};
    cv::Mat png(picture_height, picture_width, CV_8UC(channels));
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x) {
            unsigned char* q = png.ptr(y) + x * channels;
            if (channels == 1) q[0] = static_cast<unsigned char>(base8(x, y, 0));
            else if (m == model::grey_alpha) q[0] = q[1] = q[2] = static_cast<unsigned char>(base8(x, y, 0));
            else for (int c = 0; c < 3; ++c) q[c] = static_cast<unsigned char>(base8(x, y, 2 - c));
            if (channels == 4) q[3] = static_cast<unsigned char>(alpha8(x, y));
        }
    return png;
}

class EachTiffKind : public TiffKinds, public ::testing::WithParamInterface<kind_case> {};

// Each kind of the table reads as the samples written: by the host's reader
// (read_image), and, for one file of each model and depth, by the program's
// render, the identity, to 32-bit OpenEXR in both hosts. The same picture
// reads the same in 8 bits, 16 bits and floats (within the 8-bit step) as
// its PNG, written by the image library.
TEST_P(EachTiffKind, ReadsAsTheSamplesWritten) {
    const tiff_kind& k = GetParam().k;
    const std::string path = scratch.file(k.name + ".tif");
    const written w = samples_for(k);
    ASSERT_TRUE(write_kind(path, k, w)) << k.name;
    const std::vector<float> expected = lossy(k) ? libtiff_rgba(path) : w.expected;
    ASSERT_FALSE(expected.empty()) << k.name;
    if (k.compression == COMPRESSION_JPEG && k.m != model::ycbcr)
        std::printf("JPEG differs from the samples written by at most %.4f (libtiff's own reader is the oracle here)\n",
                    compare(expected, w.expected, 0).most);
    std::optional<Image> image;
    try {
        image = read_image(path);
        const difference d = compare(image->rgba, expected, 1e-6);
        EXPECT_EQ(d.count, 0u) << k.name << ": " << d.count << " samples wrong, most at " << d.where;
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << k.name << ": " << e.what();
    }

    if (GetParam().rendered) {
        int rendered = 0;
        const int run_wrong = render_in_both_hosts({path}, {{path, expected}}, rendered);
        std::printf("%d of %d renders (both hosts) wrong\n", run_wrong, rendered);
    }

    const cv::Mat png = png_picture(k.m);
    if (png.empty() || lossy(k) || k.bits < 8 || (has_alpha(k.m) && k.extra == EXTRASAMPLE_ASSOCALPHA)) return;
    const std::string png_path = scratch.file(k.name + ".png");
    ASSERT_TRUE(cv::imwrite(png_path, png));
    const Image from_png = read_image(png_path);
    ASSERT_TRUE(image) << k.name << " against its PNG: not read";
    const difference d = compare(image->rgba, from_png.rgba, k.bits == 8 ? 1e-6 : 1.0 / 255);
    EXPECT_EQ(d.count, 0u) << k.name << " against its PNG: most at " << d.where;
}

INSTANTIATE_TEST_SUITE_P(TiffKinds, EachTiffKind, ::testing::ValuesIn(kind_cases()),
                         [](const ::testing::TestParamInfo<kind_case>& info) { return info.param.k.name; });

// The kinds the host does not read are refused in words that name them,
// contiguous and planar alike; the program renders nothing of them.
TEST_F(TiffKinds, KindsNotReadAreRefusedInWordsNamingThem) {
    struct refusal {
        tiff_kind k;
        std::string says;
    };
    std::vector<refusal> cases = {
        {{"cmyk_8", model::cmyk, 8, SAMPLEFORMAT_UINT}, "CMYK (separated)"},
        {{"cmyk_16", model::cmyk, 16, SAMPLEFORMAT_UINT}, "CMYK (separated)"},
        {{"cmyk_16_planar", model::cmyk, 16, SAMPLEFORMAT_UINT, 0, true}, "CMYK (separated)"},
        {{"cmyk_8_planar_tiles", model::cmyk, 8, SAMPLEFORMAT_UINT, 0, true, 16}, "CMYK (separated)"},
        {{"lab_8", model::lab, 8, SAMPLEFORMAT_UINT}, "CIE L*a*b*"},
        {{"lab_16_planar", model::lab, 16, SAMPLEFORMAT_UINT, 0, true}, "CIE L*a*b*"},
        {{"min_is_white_float", model::min_is_white, 32, SAMPLEFORMAT_IEEEFP}, "(min-is-white) in floats"},
        {{"signed_16", model::rgb, 16, SAMPLEFORMAT_INT}, "16-bit signed integers"},
        {{"signed_16_planar", model::rgb, 16, SAMPLEFORMAT_INT, 0, true}, "16-bit signed integers"},
        {{"signed_8", model::grey, 8, SAMPLEFORMAT_INT}, "8-bit signed integers"},
        {{"double", model::rgb, 64, SAMPLEFORMAT_IEEEFP}, "64-bit floats"},
        {{"double_planar", model::rgb, 64, SAMPLEFORMAT_IEEEFP, 0, true}, "64-bit floats"},
        {{"rgb_8_orientation5", model::rgb, 8, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_NONE, 5, ORIENTATION_LEFTTOP},
         "its rows run down its columns (orientation 5)"},
        {{"rgba_16_planar_orientation8", model::rgba, 16, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA, true, 16, COMPRESSION_NONE, 5,
          ORIENTATION_LEFTBOT},
         "its rows run down its columns (orientation 8)"},
        // Fewer bits than 8 with several samples a pixel; a palette with alpha.
        {{"rgb_4", model::rgb, 4, SAMPLEFORMAT_UINT}, "4-bit unsigned integers"},
        {{"grey_alpha_4", model::grey_alpha, 4, SAMPLEFORMAT_UINT}, "4-bit unsigned integers"},
        {{"palette_alpha_8", model::palette_alpha, 8, SAMPLEFORMAT_UINT}, "its palette is indexed by 8-bit unsigned integers, 2 a pixel"},
        {{"palette_alpha_8_planar", model::palette_alpha, 8, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA, true},
         "its palette is indexed by 8-bit unsigned integers, 2 a pixel"},
    };
    // YCbCr in planes not of three 8-bit samples.
    for (const int tile : {0, 16}) {
        const std::string layout = tile ? "_planar_tiles" : "_planar_strips";
        cases.push_back({{"ycbcr11_16" + layout, model::ycbcr, 16, SAMPLEFORMAT_UINT, 0, true, tile, COMPRESSION_NONE},
                         "its YCbCr samples are 16-bit unsigned integers, 3 a pixel, where three of 8 bits are read"});
        cases.push_back({{"ycbcr11_alpha_8" + layout, model::ycbcr_alpha, 8, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA, true, tile,
                          COMPRESSION_NONE},
                         "its YCbCr samples are 8-bit unsigned integers, 4 a pixel, where three of 8 bits are read"});
    }
    // YCbCr in separate planes with its colour subsampled, across, down or
    // both.
    for (const auto& [h, v] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{2, 2}})
        for (const int compression : {COMPRESSION_NONE, COMPRESSION_JPEG})
            for (const int tile : {0, 16}) {
                tiff_kind k{"ycbcr" + std::to_string(h) + std::to_string(v) + "_planar_" + compression_name(compression) +
                                (tile ? "_tiles" : "_strips"),
                            model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, true, tile, compression, 16};
                k.sub_h = static_cast<std::uint16_t>(h), k.sub_v = static_cast<std::uint16_t>(v);
                cases.push_back({k, "its YCbCr samples lie in separate planes, the colour ones subsampled " + std::to_string(h) + "x" +
                                        std::to_string(v) + ", which the host does not read"});
            }
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.k.name + ".tif");
        ASSERT_TRUE(write_kind(path, c.k, samples_for(c.k))) << c.k.name;
        try {
            read_image(path);
            ADD_FAILURE() << c.k.name << " read";
        } catch (const std::runtime_error& e) {
            const std::string words = e.what();
            EXPECT_EQ(words.rfind("Cannot read image " + path + ": ", 0), 0u) << c.k.name << ": " << words;
            EXPECT_NE(words.find(c.says), std::string::npos) << c.k.name << ": " << words;
            EXPECT_EQ(words.find("damaged"), std::string::npos) << c.k.name << ": " << words;
        }
    }
    // The program says the same and writes nothing.
    const std::string path = scratch.file("cmyk_16_planar.tif"), out = scratch.file("cmyk.exr");
    const launched r = render(path, out, "ae", scratch.file("cmyk.log"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("CMYK (separated)"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
}

// --- Damaged files, written byte by byte ---

std::string le(std::uint64_t v, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A 16 x 8 RGB TIFF of 16-bit samples, uncompressed, in strips of
// `rows_per_strip` rows, in separate planes (or together), whose directory
// is then changed by `damage`: a map from tag to its values (an empty list
// takes the tag out). Returns the file and the picture's straight RGBA.
struct raw_entry {
    int type;  // 1 BYTE, 2 ASCII, 7 UNDEFINED (a byte each), 3 SHORT, 4 LONG, 5 RATIONAL (two LONGs each); others 4 bytes a value
    std::vector<std::uint32_t> values;
    std::optional<std::uint32_t> count = std::nullopt;  // the entry's count, when not the values'
};
raw_entry text_entry(const std::string& bytes) { return {2, std::vector<std::uint32_t>(bytes.begin(), bytes.end())}; }

// A little-endian TIFF file of one directory, `tags`, after the 8-byte
// header and `data`.
std::string tiff_file(const std::string& data, const std::map<int, raw_entry>& tags) {
    // Values past the directory, for entries that do not fit in theirs.
    const std::uint32_t directory_at = 8 + static_cast<std::uint32_t>(data.size());
    std::uint32_t past = directory_at + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    std::string directory = le(tags.size(), 2), values;
    for (const auto& [tag, e] : tags) {
        const int size = e.type == 3 ? 2 : e.type == 1 || e.type == 2 || e.type == 7 ? 1 : 4;
        std::string bytes;
        for (const std::uint32_t v : e.values) bytes += le(v, size);
        const std::size_t count = e.count ? *e.count : e.type == 5 ? e.values.size() / 2 : e.values.size();
        directory += le(static_cast<std::uint32_t>(tag), 2) + le(static_cast<std::uint32_t>(e.type), 2) + le(count, 4);
        if (bytes.size() <= 4) {
            directory += bytes + std::string(4 - bytes.size(), '\0');
        } else {
            directory += le(past + static_cast<std::uint32_t>(values.size()), 4);
            values += bytes;
        }
    }
    directory += le(0, 4);
    return "II" + le(42, 2) + le(directory_at, 4) + data + directory + values;
}
std::string damaged_tiff(bool planar, std::uint32_t rows_per_strip,
                         const std::function<void(std::map<int, raw_entry>&, std::uint32_t data_at)>& damage,
                         std::vector<float>* expected = nullptr) {
    constexpr int w = 16, h = 8;
    // Pixel data first, after the 8-byte header: every strip of every plane.
    std::string data;
    std::vector<std::uint32_t> offsets, counts;
    const int planes = planar ? 3 : 1, per = planar ? 1 : 3;
    for (int p = 0; p < planes; ++p)
        for (std::uint32_t y = 0; y < h; y += rows_per_strip) {
            offsets.push_back(8 + static_cast<std::uint32_t>(data.size()));
            const std::uint32_t rows = std::min<std::uint32_t>(rows_per_strip, h - y);
            for (std::uint32_t r = 0; r < rows; ++r)
                for (int x = 0; x < w; ++x)
                    for (int i = 0; i < per; ++i) data += le(deepen(base8(x, y + r, planar ? p : i), x, y + r, planar ? p : i), 2);
            counts.push_back(rows * w * per * 2);
        }
    if (expected) {
        expected->clear();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) expected->push_back(static_cast<float>(deepen(base8(x, y, c), x, y, c) / 65535.0));
                expected->push_back(1.0f);
            }
    }
    const std::uint32_t data_at = 8;
    std::map<int, raw_entry> tags{{256, {3, {w}}}, {257, {3, {h}}},          {258, {3, {16, 16, 16}}},
                                  {259, {3, {1}}}, {262, {3, {2}}},          {273, {4, offsets}},
                                  {277, {3, {3}}}, {278, {4, {rows_per_strip}}}, {279, {4, counts}},
                                  {284, {3, {static_cast<std::uint32_t>(planar ? 2 : 1)}}}};
    damage(tags, data_at);
    for (auto it = tags.begin(); it != tags.end();) it = it->second.values.empty() ? tags.erase(it) : std::next(it);
    return tiff_file(data, tags);
}

// Damaged files are refused in words, never rendered: a strip table one
// short, two planes' strips for three samples, rows per strip that do not
// match the strips a plane, tile tags beside strip tags, a strip that ends
// early, an entry libtiff drops.
TEST_F(TiffKinds, DamagedFilesAreRefusedInWords) {
    const auto drop_last = [](std::vector<std::uint32_t>& v) { v.pop_back(); };
    const struct {
        const char* name;
        bool planar;
        std::uint32_t rows_per_strip;
        std::function<void(std::map<int, raw_entry>&, std::uint32_t)> damage;
    } cases[] = {
        {"offsets_one_short_planar", true, 2, [&](auto& t, auto) { drop_last(t[273].values); }},
        {"offsets_one_short_contig", false, 2, [&](auto& t, auto) { drop_last(t[273].values); }},
        {"counts_one_short_planar", true, 2, [&](auto& t, auto) { drop_last(t[279].values); }},
        {"two_planes_for_three", true, 8, [&](auto& t, auto) { drop_last(t[273].values), drop_last(t[279].values); }},
        {"one_row_a_strip_one_strip_a_plane", true, 8, [](auto& t, auto) { t[278].values = {1}; }},
        {"seven_rows_a_strip_one_strip_a_plane", true, 8, [](auto& t, auto) { t[278].values = {7}; }},
        {"tile_tags_beside_strip_tags", true, 8, [](auto& t, auto) { t[322] = {3, {16}}, t[323] = {3, {8}}; }},
        {"strip_ends_early", true, 8, [](auto& t, auto) { t[279].values[2] -= 64; }},
        {"offsets_of_another_type", true, 2, [](auto& t, auto) { t[273].type = 11; }},  // FLOAT: libtiff drops it
        // Tables longer than the picture takes.
        {"offsets_one_extra_contig", false, 2, [](auto& t, auto) { t[273].values.push_back(8); }},
        {"counts_one_extra_planar", true, 2, [](auto& t, auto) { t[279].values.push_back(64); }},
        {"both_one_extra_planar", true, 8, [](auto& t, auto) { t[273].values.push_back(8), t[279].values.push_back(256); }},
        // Tags that lay out the samples, of a type libtiff drops with a warning.
        {"sample_format_as_text", false, 2, [](auto& t, auto) { t[339] = text_entry(std::string("1\0", 2)); }},
        {"orientation_as_text", true, 2, [](auto& t, auto) { t[274] = text_entry(std::string("4\0", 2)); }},
        {"planar_configuration_as_text", true, 2, [](auto& t, auto) { t[284] = text_entry(std::string("2\0", 2)); }},
    };
    // The same file undamaged reads as written, in both layouts.
    for (const bool planar : {true, false}) {
        std::vector<float> expected;
        const std::string good = scratch.file(planar ? "good_planar.tif" : "good_contig.tif");
        std::ofstream(good, std::ios::binary) << damaged_tiff(planar, 2, [](auto&, auto) {}, &expected);
        try {
            const Image image = read_image(good);
            ASSERT_EQ(image.width, 16);
            const auto d = compare(image.rgba, expected, 1e-6);
            EXPECT_EQ(d.count, 0u) << good << ": " << d.where;
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << good << ": " << e.what();
        }
    }
    int rendered = 0;
    for (const auto& c : cases) {
        const std::string path = scratch.file(std::string(c.name) + ".tif");
        std::ofstream(path, std::ios::binary) << damaged_tiff(c.planar, c.rows_per_strip, c.damage);
        try {
            read_image(path);
            ++rendered;
            ADD_FAILURE() << c.name << " read";
        } catch (const std::runtime_error& e) {
            const std::string words = e.what();
            std::printf("%s: %s\n", c.name, words.c_str());
            EXPECT_EQ(words.rfind("Cannot read image " + path + ": ", 0), 0u) << c.name << ": " << words;
            EXPECT_GT(words.size(), ("Cannot read image " + path + ": ").size() + 10) << c.name << ": " << words;
        }
    }
    std::printf("%d of %zu damaged files read\n", rendered, std::size(cases));
    // The program refuses one, status 1, nothing written.
    const std::string out = scratch.file("damaged.exr");
    const launched r = render(scratch.file("two_planes_for_three.tif"), out, "premiere", scratch.file("damaged.log"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(fs::exists(out));
}

// Tags other than the samples' own, odd as cameras, scanners and older
// writers store them.
struct odd_metadata {
    std::string name;
    std::function<void(std::map<int, raw_entry>&, std::uint32_t)> quirk;
};
void PrintTo(const odd_metadata& c, std::ostream* os) { *os << c.name; }

std::vector<odd_metadata> odd_metadata_cases() {
    const auto padded = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), '\0'); };
    return {
        {"make_model_padded_with_nuls", [=](auto& t, auto) { t[271] = text_entry(padded("Velmo", 16)), t[272] = text_entry(padded("V-1", 32)); }},
        {"datetime_with_nul_inside", [](auto& t, auto) { t[306] = text_entry(std::string("2024:01:02\0" "03:04:05\0", 20)); }},
        {"page_number_of_one_value", [](auto& t, auto) { t[297] = {3, {1}}; }},
        {"text_without_nul", [](auto& t, auto) { t[305] = text_entry("a writer"); }},
        {"xresolution_as_text", [](auto& t, auto) { t[282] = text_entry(std::string("72\0", 3)), t[283] = {5, {72, 1}}, t[296] = {3, {2}}; }},
        {"xresolution_as_short", [](auto& t, auto) { t[282] = {3, {300}}, t[283] = {5, {300, 1}}; }},
        {"private_tags_of_odd_counts", [](auto& t, auto) { t[33723] = {7, {1, 2, 3, 4, 5}}, t[65000] = {3, {1, 2, 3}}; }},
        {"exif_pointer_past_the_end", [](auto& t, auto) { t[34665] = {4, {1u << 20}}; }},
    };
}

class OddMetadata : public TiffKinds, public ::testing::WithParamInterface<odd_metadata> {};

// A file whose tags other than the samples' own are odd reads as the
// samples written, by the reader and by the program in both hosts.
TEST_P(OddMetadata, ReadsAsTheSamplesWritten) {
    const odd_metadata& c = GetParam();
    const std::string path = scratch.file(c.name + ".tif");
    std::vector<float> expected;
    std::ofstream(path, std::ios::binary) << damaged_tiff(false, 2, c.quirk, &expected);
    try {
        const Image image = read_image(path);
        const difference d = compare(image.rgba, expected, 1e-6);
        EXPECT_EQ(d.count, 0u) << c.name << ": most at " << d.where;
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << c.name << " refused: " << e.what();
    }
    int rendered = 0;
    const int run_wrong = render_in_both_hosts({path}, {{path, expected}}, rendered);
    std::printf("%d of %d renders (both hosts) wrong\n", run_wrong, rendered);
}

INSTANTIATE_TEST_SUITE_P(TiffKinds, OddMetadata, ::testing::ValuesIn(odd_metadata_cases()),
                         [](const ::testing::TestParamInfo<odd_metadata>& info) { return info.param.name; });

// An old-style JPEG file (compression 6) of `stream` in one strip, which
// both the strip tables and JPEGInterchangeFormat point at, its tags then
// changed by `change` (an entry taken out, or without values, is left out).
std::string old_style_jpeg(const std::string& stream, const std::function<void(std::map<int, raw_entry>&)>& change) {
    const auto size = static_cast<std::uint32_t>(stream.size());
    std::map<int, raw_entry> tags{{256, {3, {picture_width}}}, {257, {3, {picture_height}}}, {258, {3, {8, 8, 8}}},
                                  {259, {3, {6}}},              {262, {3, {6}}},               {273, {4, {8}}},
                                  {277, {3, {3}}},              {278, {4, {picture_height}}},  {279, {4, {size}}},
                                  {284, {3, {1}}},              {513, {4, {8}}},               {514, {4, {size}}},
                                  {530, {3, {2, 2}}}};
    change(tags);
    for (auto it = tags.begin(); it != tags.end();) it = it->second.values.empty() && !it->second.count ? tags.erase(it) : std::next(it);
    return tiff_file(stream, tags);
}

// Old-style JPEG (compression 6): a JPEG stream, encoded here, wrapped byte by
// byte in a TIFF directory that points at it (JPEGInterchangeFormat), with
// strip tables and without. Read as libtiff's own RGBA reader reads it, by the
// reader and by the program in both hosts; that is the picture encoded, not
// its YCbCr samples.
TEST_F(TiffKinds, OldStyleJpegReadsAsLibtiffsRgbaReader) {
    cv::Mat bgr(picture_height, picture_width, CV_8UC3);
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x) {
            auto& p = bgr.at<cv::Vec3b>(y, x);
            p = {static_cast<unsigned char>(200 - 3 * x), static_cast<unsigned char>(40 + 5 * y), static_cast<unsigned char>(30 + 4 * x + 2 * y)};
        }
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    const std::string stream(jpeg.begin(), jpeg.end());
    std::vector<std::string> paths;
    std::map<std::string, std::vector<float>> expected_of;
    for (const bool strip_tables : {true, false}) {
        const std::string path = scratch.file(strip_tables ? "ojpeg_strip.tif" : "ojpeg_interchange_only.tif");
        std::ofstream(path, std::ios::binary) << old_style_jpeg(stream, [&](auto& t) {
            if (!strip_tables) t.erase(273), t.erase(278), t.erase(279);
        });
        const std::vector<float> expected = libtiff_rgba(path);
        ASSERT_FALSE(expected.empty()) << path;
        // libtiff's reader shows the picture encoded, within JPEG's loss.
        double most = 0;
        for (int y = 0; y < picture_height; ++y)
            for (int x = 0; x < picture_width; ++x)
                for (int c = 0; c < 3; ++c)
                    most = std::max(most, std::fabs(expected[(static_cast<std::size_t>(y) * picture_width + x) * 4 + c] -
                                                    decoded.at<cv::Vec3b>(y, x)[2 - c] / 255.0));
        std::printf("%s: libtiff's RGBA reader and the image library's JPEG decoder differ by at most %.4f\n", path.c_str(), most);
        EXPECT_LT(most, 8 / 255.0) << path;
        try {
            const Image image = read_image(path);
            const difference d = compare(image.rgba, expected, 1.0 / 255);
            EXPECT_EQ(d.count, 0u) << path << ": " << d.count << " samples wrong, most at " << d.where;
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << path << ": " << e.what();
        }
        paths.push_back(path);
        expected_of[path] = expected;
    }
    int rendered = 0;
    const int run_wrong = render_in_both_hosts(paths, expected_of, rendered);
    std::printf("%d of %d renders (both hosts) wrong\n", run_wrong, rendered);
}


// --- Files libtiff reads with a note: corrections it makes from the file's
// own JPEG stream, fields it skips, coding variants it decodes, tags that lay
// out nothing in the file's colour model, a missing colour model ---

// The first directory of a little-endian classic TIFF file, and the bytes
// past its header: the entries, changed, are written again by tiff_file
// after the same bytes, so the strips keep their offsets.
struct file_directory {
    std::string body;
    std::map<int, raw_entry> tags;
};
file_directory directory_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto number = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(file.at(at + i));
        return v;
    };
    file_directory d{file.substr(8), {}};
    if (file.compare(0, 4, std::string("II*\0", 4)) != 0) return ADD_FAILURE() << path << " is no little-endian TIFF", d;
    const std::uint32_t at = number(4, 4), count = number(at, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = at + 2 + 12 * static_cast<std::size_t>(i);
        const int tag = static_cast<int>(number(e, 2)), type = static_cast<int>(number(e + 2, 2));
        const std::uint32_t n = number(e + 4, 4);
        const int size = type == 3 ? 2 : type == 1 || type == 2 || type == 7 ? 1 : type == 4 ? 4 : type == 5 ? 8 : 0;
        if (size == 0) return ADD_FAILURE() << path << ": tag " << tag << " is of type " << type, d;
        const std::size_t from = static_cast<std::size_t>(size) * n <= 4 ? e + 8 : number(e + 8, 4);
        raw_entry entry{type, {}};
        for (std::uint32_t k = 0; k < n * (type == 5 ? 2 : 1); ++k)
            entry.values.push_back(number(from + k * (type == 5 ? 4 : size), type == 5 ? 4 : size));
        d.tags[tag] = entry;
    }
    return d;
}

// Samples coded as old-style LZW (before libtiff 5): codes least
// significant bit first, the table cleared every 200 codes so that they stay
// 9 bits wide, and each byte a code of its own.
std::string old_style_lzw(const std::string& bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    const auto put = [&](std::uint32_t code) {
        bits |= code << held, held += 9;
        for (; held >= 8; held -= 8, bits >>= 8) out += static_cast<char>(bits & 0xff);
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 200 == 0) put(256);  // clear
        put(static_cast<unsigned char>(bytes[i]));
    }
    put(257);  // end of information
    if (held > 0) out += static_cast<char>(bits & 0xff);
    return out;
}

// A 40 x 24 picture (base8) as a whole JPEG stream of YCbCr, its colour
// sampled as `h` x `v` luma samples: one strip libtiff's own JPEG codec
// wrote with its tables inside.
std::string jpeg_stream(const std::string& scratch_path, std::uint16_t h, std::uint16_t v) {
    tiff_kind k{"stream", model::rgb, 8, SAMPLEFORMAT_UINT};
    const written w = samples_for(k);
    TIFF* tif = TIFFOpen(scratch_path.c_str(), "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture_width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture_height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(picture_height));
    auto data = packed(k, w, 0, 0, picture_width, picture_height, picture_width, -1);
    const bool written_ok = TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
    TIFFClose(tif);
    tif = TIFFOpen(scratch_path.c_str(), "r");
    if (!tif || !written_ok) return {};
    std::string stream(static_cast<std::size_t>(TIFFGetStrileByteCount(tif, 0)), '\0');
    const tmsize_t got = TIFFReadRawStrip(tif, 0, stream.data(), static_cast<tmsize_t>(stream.size()));
    TIFFClose(tif);
    return got == static_cast<tmsize_t>(stream.size()) ? stream : std::string();
}

// A file libtiff writes of kind `k` (the table's samples), its directory
// then changed by `change`.
std::string changed_kind(const std::string& path, const tiff_kind& k, const std::function<void(std::map<int, raw_entry>&)>& change) {
    if (!write_kind(path, k, samples_for(k))) return {};
    file_directory d = directory_of(path);
    change(d.tags);
    for (auto it = d.tags.begin(); it != d.tags.end();) it = it->second.values.empty() && !it->second.count ? d.tags.erase(it) : std::next(it);
    return tiff_file(d.body, d.tags);
}

// `file` (of tiff_file) with the first two entries of its directory
// swapped, out of the ascending order TIFF asks for.
std::string entries_out_of_order(std::string file) {
    if (file.size() < 8) return {};
    std::uint32_t at = 0;
    for (int i = 3; i >= 0; --i) at = at << 8 | static_cast<unsigned char>(file[4 + i]);
    if (file.size() < at + 2 + 24) return {};
    std::swap_ranges(file.begin() + at + 2, file.begin() + at + 14, file.begin() + at + 14);
    return file;
}

// The kind's samples in old-style LZW, strip by strip, with their tables.
std::string old_style_lzw_kind(const tiff_kind& k) {
    const written w = samples_for(k);
    const int planes = k.planar ? samples_of(k) : 1;
    std::string data;
    std::vector<std::uint32_t> offsets, counts;
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < picture_height; y += k.rows) {
            const int rows = std::min(k.rows, picture_height - y);
            const auto raw = packed(k, w, 0, y, picture_width, rows, picture_width, k.planar ? p : -1);
            const std::string coded = old_style_lzw(std::string(raw.begin(), raw.end()));
            offsets.push_back(8 + static_cast<std::uint32_t>(data.size()));
            counts.push_back(static_cast<std::uint32_t>(coded.size()));
            data += coded;
        }
    const auto n = static_cast<std::uint32_t>(samples_of(k));
    return tiff_file(data, {{256, {3, {picture_width}}},
                            {257, {3, {picture_height}}},
                            {258, {3, std::vector<std::uint32_t>(n, static_cast<std::uint32_t>(k.bits))}},
                            {259, {3, {COMPRESSION_LZW}}},
                            {262, {3, {PHOTOMETRIC_RGB}}},
                            {273, {4, offsets}},
                            {277, {3, {n}}},
                            {278, {4, {static_cast<std::uint32_t>(k.rows)}}},
                            {279, {4, counts}},
                            {284, {3, {static_cast<std::uint32_t>(k.planar ? 2 : 1)}}}});
}

// The kind's samples uncompressed in square tiles of `tile` pixels, any
// size (libtiff writes multiples of 16 only), with their tables.
std::string tiled_by_hand(const tiff_kind& k, int tile) {
    const written w = samples_for(k);
    const int n = samples_of(k), planes = k.planar ? n : 1;
    std::string data;
    std::vector<std::uint32_t> offsets, counts;
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < picture_height; y += tile)
            for (int x = 0; x < picture_width; x += tile) {
                const auto raw = packed(k, w, x, y, tile, tile, tile, k.planar ? p : -1);
                offsets.push_back(8 + static_cast<std::uint32_t>(data.size()));
                counts.push_back(static_cast<std::uint32_t>(raw.size()));
                data.append(raw.begin(), raw.end());
            }
    const auto each = [&](int v) { return std::vector<std::uint32_t>(static_cast<std::size_t>(n), static_cast<std::uint32_t>(v)); };
    return tiff_file(data, {{256, {3, {picture_width}}},
                            {257, {3, {picture_height}}},
                            {258, {3, each(k.bits)}},
                            {259, {3, {COMPRESSION_NONE}}},
                            {262, {3, {colour_samples(k.m) == 3 ? 2u : 1u}}},  // RGB or min-is-black
                            {277, {3, {static_cast<std::uint32_t>(n)}}},
                            {284, {3, {static_cast<std::uint32_t>(k.planar ? 2 : 1)}}},
                            {322, {3, {static_cast<std::uint32_t>(tile)}}},
                            {323, {3, {static_cast<std::uint32_t>(tile)}}},
                            {324, {4, offsets}},
                            {325, {4, counts}},
                            {339, {3, each(k.format)}}});
}

struct noted_file {
    std::string name;
    std::function<std::string(const std::string& scratch_file)> make;  // the file's bytes
    std::string libtiff_says;  // words libtiff gives of the file as its RGBA reader reads it
};
void PrintTo(const noted_file& c, std::ostream* os) { *os << c.name; }

std::vector<noted_file> noted_files() {
    const tiff_kind rgb8{"rgb_8", model::rgb, 8, SAMPLEFORMAT_UINT};
    const tiff_kind grey8{"grey_8", model::grey, 8, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_LZW};
    tiff_kind ycbcr11_jpeg{"ycbcr11_jpeg", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, false, 0, COMPRESSION_JPEG, 16};
    const auto opencv_stream = [](const std::string&) {
        cv::Mat bgr(picture_height, picture_width, CV_8UC3);
        for (int y = 0; y < picture_height; ++y)
            for (int x = 0; x < picture_width; ++x)
                bgr.at<cv::Vec3b>(y, x) = {static_cast<unsigned char>(base8(x, y, 2)), static_cast<unsigned char>(base8(x, y, 1)),
                                           static_cast<unsigned char>(base8(x, y, 0))};
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        return std::string(jpeg.begin(), jpeg.end());
    };
    const auto ojpeg = [=](std::function<std::string(const std::string&)> stream, std::function<void(std::map<int, raw_entry>&)> change) {
        return [=](const std::string& path) { return old_style_jpeg(stream(path + ".stream.tif"), change); };
    };
    const auto stream444 = [](const std::string& path) { return jpeg_stream(path, 1, 1); };
    const auto changed = [](tiff_kind k, std::function<void(std::map<int, raw_entry>&)> change) {
        return [=](const std::string& path) { return changed_kind(path + ".written.tif", k, change); };
    };
    return {
        // Old-style JPEG whose tags disagree with its stream: libtiff takes the stream's.
        {"ojpeg_photometric_rgb_over_ycbcr", ojpeg(opencv_stream, [](auto& t) { t[262] = {3, {2}}; }),
         "Photometric tag value assumed incorrect, assuming data is YCbCr instead of RGB"},
        {"ojpeg_planar_over_one_strip", ojpeg(opencv_stream, [](auto& t) { t[284] = {3, {2}}; }),
         "Planarconfig tag value assumed incorrect"},
        {"ojpeg_samples_per_pixel_missing", ojpeg(opencv_stream, [](auto& t) { t.erase(277); }),
         "SamplesPerPixel tag is missing, applying correct SamplesPerPixel value of 3"},
        {"ojpeg_444_stream_under_a_2x2_tag", ojpeg(stream444, [](auto&) {}),
         "Subsampling inside JPEG data [1,1] does not match subsampling tag values [2,2]"},
        {"ojpeg_444_stream_without_subsampling_tag", ojpeg(stream444, [](auto& t) { t.erase(530); }),
         "Subsampling tag is not set, yet subsampling inside JPEG data [1,1]"},
        // JPEG whose colour is not subsampled, with no subsampling tag (2x2 by default).
        {"jpeg_ycbcr11_without_subsampling_tag", changed(ycbcr11_jpeg, [](auto& t) { t.erase(530); }),
         "Auto-corrected former TIFF subsampling values [2,2] to match subsampling values inside JPEG compressed data [1,1]"},
        // An entry of a type libtiff does not know, which it skips.
        {"private_tag_of_type_19", changed(rgb8, [](auto& t) { t[65000] = {19, {7, 0}, 1u}; }), "TIFF_SETGET_UNDEFINED"},
        {"private_tag_of_type_0", changed(rgb8, [](auto& t) { t[65000] = {0, {7}, 1u}; }), "TIFF_SETGET_UNDEFINED"},
        {"all_zero_entry", changed(rgb8, [](auto& t) { t[0] = {0, {}, 0u}; }), "Tag 0"},
        // Old-style LZW codes, which libtiff decodes in full.
        {"old_style_lzw_rgb_8", [=](const std::string&) { return old_style_lzw_kind(rgb8); }, "Old-style LZW codes"},
        {"old_style_lzw_rgb_16_planar", [=](const std::string&) {
             return old_style_lzw_kind({"rgb_16", model::rgb, 16, SAMPLEFORMAT_UINT, 0, true});
         }, "Old-style LZW codes"},
        // YCbCr tags of wrong counts where they lay out nothing.
        {"ycbcr_positioning_of_two_values_in_rgb", changed(rgb8, [](auto& t) { t[531] = {3, {1, 1}}; }), "YCbCrPositioning"},
        {"reference_black_white_of_four_values_in_rgb", changed(rgb8, [](auto& t) { t[532] = {5, {0, 1, 255, 1, 128, 1, 255, 1}}; }),
         "ReferenceBlackWhite"},
        {"ycbcr_subsampling_of_one_value_in_rgb", changed(rgb8, [](auto& t) { t[530] = {3, {2}}; }), "YCbCrSubsampling"},
        {"ycbcr_tags_of_wrong_counts_in_grey", changed(grey8, [](auto& t) {
             t[530] = {3, {2}}, t[531] = {3, {1, 1}}, t[532] = {5, {0, 1, 255, 1}};
         }), "YCbCrSubsampling"},
        // Uncompressed YCbCr tiles (read through a second, mapped open) with
        // a page number of one value.
        {"ycbcr_tiles_with_page_number_of_one_value",
         changed({"ycbcr_tiles_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, false, 16, COMPRESSION_NONE}, [](auto& t) { t[297] = {3, {1}}; }),
         "incorrect count for field \"PageNumber\""},
        {"ycbcr_tiles_with_entries_out_of_order", [](const std::string& path) {
             return entries_out_of_order(changed_kind(path + ".written.tif",
                                                      {"ycbcr_tiles_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, false, 16, COMPRESSION_NONE},
                                                      [](auto&) {}));
         }, "tags are not sorted in ascending order"},
        // Tiles of 8 pixels, a size libtiff notes as nonstandard and reads.
        {"rgb_8_contig_tiles_of_8", [=](const std::string&) { return tiled_by_hand(rgb8, 8); }, "Nonstandard tile width 8"},
        {"rgb_16_planar_tiles_of_8", [=](const std::string&) {
             return tiled_by_hand({"rgb_16", model::rgb, 16, SAMPLEFORMAT_UINT, 0, true}, 8);
         }, "Nonstandard tile length 8"},
        // No colour model named for one colour sample: grey.
        {"grey_without_photometric", changed(grey8, [](auto& t) { t.erase(262); }), ""},
    };
}

class NotedByLibtiff : public TiffKinds, public ::testing::WithParamInterface<noted_file> {};

// A file libtiff reads with a note of what it corrected from the file's own
// data, skipped or decodes as a variant reads as libtiff's own RGBA reader
// reads it, by the reader and by the program in both hosts.
TEST_P(NotedByLibtiff, ReadsAsLibtiffsRgbaReader) {
    const noted_file& c = GetParam();
    const std::string path = scratch.file(c.name + ".tif");
    const std::string bytes = c.make(path);
    ASSERT_FALSE(bytes.empty()) << c.name;
    std::ofstream(path, std::ios::binary) << bytes;
    const rgba_reading oracle = read_by_libtiff(path);
    ASSERT_FALSE(oracle.rgba.empty()) << c.name << ": libtiff's RGBA reader reads nothing: " << oracle.messages;
    EXPECT_NE(oracle.messages.find(c.libtiff_says), std::string::npos) << c.name << ": libtiff said " << oracle.messages;
    std::printf("libtiff of %s: %s", c.name.c_str(), oracle.messages.empty() ? "nothing\n" : oracle.messages.c_str());
    try {
        const Image image = read_image(path);
        const difference d = compare(image.rgba, oracle.rgba, 1.0 / 255);
        EXPECT_EQ(d.count, 0u) << c.name << ": " << d.count << " samples off, most at " << d.where;
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << c.name << " refused: " << e.what();
    }
    int rendered = 0;
    std::vector<float> expected = oracle.rgba;
    const int run_wrong = render_in_both_hosts({path}, {{path, expected}}, rendered, 1.0 / 255);
    std::printf("%d of %d renders (both hosts) wrong\n", run_wrong, rendered);
}

INSTANTIATE_TEST_SUITE_P(TiffKinds, NotedByLibtiff, ::testing::ValuesIn(noted_files()),
                         [](const ::testing::TestParamInfo<noted_file>& info) { return info.param.name; });


// A file naming no colour model for several colour samples is refused in
// words that say so: libtiff's RGBA reader takes the first sample as grey
// and the others as extra samples, a guess (an RGB picture read grey).
TEST_F(TiffKinds, SeveralColourSamplesWithoutAColourModelAreRefusedInWords) {
    const struct {
        tiff_kind k;
        int colour_samples;
    } cases[] = {
        {{"rgb_8_without_photometric", model::rgb, 8, SAMPLEFORMAT_UINT}, 3},
        {{"rgba_16_planar_tiles_without_photometric", model::rgba, 16, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA, true, 16,
          COMPRESSION_ADOBE_DEFLATE},
         3},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.k.name + ".tif");
        std::ofstream(path, std::ios::binary) << changed_kind(path + ".written.tif", c.k, [](auto& t) { t.erase(262); });
        // libtiff's guess: grey, all three colour channels the same.
        const rgba_reading oracle = read_by_libtiff(path);
        ASSERT_FALSE(oracle.rgba.empty()) << c.k.name << ": " << oracle.messages;
        std::size_t coloured = 0;
        for (std::size_t i = 0; i < oracle.rgba.size(); i += 4)
            coloured += oracle.rgba[i] != oracle.rgba[i + 1] || oracle.rgba[i] != oracle.rgba[i + 2];
        EXPECT_EQ(coloured, 0u) << c.k.name << ": libtiff's RGBA reader no longer reads it as grey";
        try {
            read_image(path);
            ADD_FAILURE() << c.k.name << " read";
        } catch (const std::runtime_error& e) {
            const std::string words = e.what();
            EXPECT_NE(words.find("it names no colour model (no PhotometricInterpretation tag) for its " +
                                 std::to_string(c.colour_samples) + " colour samples"),
                      std::string::npos)
                << c.k.name << ": " << words;
            EXPECT_EQ(words.find("damaged"), std::string::npos) << c.k.name << ": " << words;
        }
    }
    const std::string out = scratch.file("no_colour_model.exr");
    const launched r = render(scratch.file("rgb_8_without_photometric.tif"), out, "ae", scratch.file("no_colour_model.log"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no PhotometricInterpretation tag"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
}


// YCbCr planes whose coefficients convert to no colours (a green one of 0,
// which the conversion divides by) are refused in words naming them.
TEST_F(TiffKinds, YCbCrCoefficientsWithoutGreenAreRefusedInWords) {
    for (const int tile : {0, 16}) {
        tiff_kind k{std::string("ycbcr11_no_green_") + (tile ? "tiles" : "strips"), model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, true, tile};
        k.luma = {0.299f, 0.0f, 0.114f};
        const std::string path = scratch.file(k.name + ".tif");
        ASSERT_TRUE(write_kind(path, k, samples_for(k))) << k.name;
        try {
            const Image image = read_image(path);
            ADD_FAILURE() << k.name << " read, (0,0) as (" << image.rgba[0] << ", " << image.rgba[1] << ", " << image.rgba[2] << ")";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("its YCbCrCoefficients or ReferenceBlackWhite convert to no colours"), std::string::npos)
                << k.name << ": " << e.what();
        }
    }
}


// The YCbCr tags that lay out nothing in an RGB or grey file lay out a YCbCr
// one: of a count libtiff ignores there, the file is damaged.
TEST_F(TiffKinds, YCbCrTagsOfWrongCountsDamageAYCbCrFile) {
    const tiff_kind together{"ycbcr_8", model::ycbcr, 8, SAMPLEFORMAT_UINT};
    const tiff_kind planes{"ycbcr11_8", model::ycbcr, 8, SAMPLEFORMAT_UINT, 0, true};
    const struct {
        const char* name;
        tiff_kind k;
        int tag;
        raw_entry entry;
        const char* says;
    } cases[] = {
        {"reference_black_white_of_four_values", together, 532, {5, {0, 1, 255, 1, 128, 1, 255, 1}}, "\"ReferenceBlackWhite\""},
        {"ycbcr_subsampling_of_one_value", together, 530, {3, {1}}, "\"YCbCrSubsampling\""},
        {"planes_reference_black_white_of_four_values", planes, 532, {5, {0, 1, 255, 1, 128, 1, 255, 1}}, "\"ReferenceBlackWhite\""},
        {"planes_ycbcr_coefficients_of_two_values", planes, 529, {5, {299, 1000, 587, 1000}}, "\"YCbCrCoefficients\""},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.file(std::string(c.name) + ".tif");
        std::ofstream(path, std::ios::binary) << changed_kind(path + ".written.tif", c.k, [&](auto& t) { t[c.tag] = c.entry; });
        try {
            read_image(path);
            ADD_FAILURE() << c.name << " read";
        } catch (const std::runtime_error& e) {
            const std::string words = e.what();
            EXPECT_NE(words.find("it is damaged: "), std::string::npos) << c.name << ": " << words;
            EXPECT_NE(words.find(c.says), std::string::npos) << c.name << ": " << words;
        }
    }
}

}  // namespace
