#include "host/tiff_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <tiffio.h>

#include "host/decode_child.h"

namespace velmora::host {

namespace {

// Whether a message of libtiff's damages the picture: whether, after what
// libtiff did, the samples are a guess. It is when the message comes while
// the samples are decoded, or names a tag that lays them out in this file
// (by its colour model and compression), or, naming no tag, speaks of their
// layout. It is not when libtiff took the tag from the file's own JPEG
// stream (the codec checks the stream against its tags and errs where they
// disagree), when the tag it names lays out nothing here (text, dates,
// private or unknown tags it skips, YCbCr tags of an RGB file...), or when
// libtiff notes a coding variant its codec decodes in full or a value it
// keeps as stored. An error is never a correction: one naming a tag that
// lays out the samples is damage too.

// How a file's samples are laid out, as far as the verdict needs it.
struct file_model {
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
};

// The tags whose values lay out the samples, by the names libtiff's
// messages give them (also the short ones: "Photometric tag value ...").
struct named_tag {
    std::string_view name;
    std::uint16_t tag;
};
constexpr named_tag layout_tag_names[] = {
    {"ImageWidth", TIFFTAG_IMAGEWIDTH},         {"ImageLength", TIFFTAG_IMAGELENGTH},
    {"BitsPerSample", TIFFTAG_BITSPERSAMPLE},   {"SamplesPerPixel", TIFFTAG_SAMPLESPERPIXEL},
    {"Compression", TIFFTAG_COMPRESSION},       {"PhotometricInterpretation", TIFFTAG_PHOTOMETRIC},
    {"Photometric", TIFFTAG_PHOTOMETRIC},       {"PlanarConfiguration", TIFFTAG_PLANARCONFIG},
    {"PlanarConfig", TIFFTAG_PLANARCONFIG},     {"RowsPerStrip", TIFFTAG_ROWSPERSTRIP},
    {"StripOffsets", TIFFTAG_STRIPOFFSETS},     {"StripByteCounts", TIFFTAG_STRIPBYTECOUNTS},
    {"TileWidth", TIFFTAG_TILEWIDTH},           {"TileLength", TIFFTAG_TILELENGTH},
    {"TileOffsets", TIFFTAG_TILEOFFSETS},       {"TileByteCounts", TIFFTAG_TILEBYTECOUNTS},
    {"TileDepth", TIFFTAG_TILEDEPTH},           {"ImageDepth", TIFFTAG_IMAGEDEPTH},
    {"SampleFormat", TIFFTAG_SAMPLEFORMAT},     {"ExtraSamples", TIFFTAG_EXTRASAMPLES},
    {"ColorMap", TIFFTAG_COLORMAP},             {"Colormap", TIFFTAG_COLORMAP},
    {"Predictor", TIFFTAG_PREDICTOR},           {"FillOrder", TIFFTAG_FILLORDER},
    {"Orientation", TIFFTAG_ORIENTATION},       {"YCbCrSubsampling", TIFFTAG_YCBCRSUBSAMPLING},
    {"Subsampling", TIFFTAG_YCBCRSUBSAMPLING},  {"YCbCrCoefficients", TIFFTAG_YCBCRCOEFFICIENTS},
    {"YCbCrPositioning", TIFFTAG_YCBCRPOSITIONING}, {"ReferenceBlackWhite", TIFFTAG_REFERENCEBLACKWHITE},
    {"JPEGTables", TIFFTAG_JPEGTABLES},         {"JpegProc", TIFFTAG_JPEGPROC},
    {"JpegInterchangeFormat", TIFFTAG_JPEGIFOFFSET}, {"JpegInterchangeFormatLength", TIFFTAG_JPEGIFBYTECOUNT},
    {"JpegRestartInterval", TIFFTAG_JPEGRESTARTINTERVAL}, {"JpegQTables", TIFFTAG_JPEGQTABLES},
    {"JpegDcTables", TIFFTAG_JPEGDCTABLES},     {"JpegAcTables", TIFFTAG_JPEGACTABLES},
};
// A tag named in a message that is none of the above.
constexpr int other_tag = -1;

// Words of a message naming no tag that concern the samples or their layout
// (lower case).
constexpr std::string_view layout_words[] = {
    "imagewidth", "imagelength", "bitspersample", "samplesperpixel", "compression", "photometric", "planarconfig",
    "rowsperstrip", "strip", "tile", "sampleformat", "extrasamples", "colormap", "predictor", "fillorder",
    "orientation", "ycbcr", "subsampling", "referenceblackwhite", "jpeg",
};
// libtiff's notes of a coding variant its codec decodes in full, or of a
// layout value it keeps as the file stores it: tiles of a size other than a
// multiple of 16, samples past the colour ones that the file does not
// describe (the image library writes RGBA so), old-style LZW codes, the
// old-style JPEG scheme itself, progressive JPEG.
constexpr std::string_view kept_as_stored[] = {
    "Nonstandard tile",
    "Defining non-color channels as ExtraSamples",
    "Old-style LZW codes",
    "Deprecated and troublesome old-style JPEG compression mode",
    "The JPEG strip/tile is encoded with progressive mode",
};

// Whether `tag` lays out the samples of a file of `model`: YCbCr tags only
// in YCbCr, the colour map only in palettes, the JPEG tags only under JPEG.
bool lays_out(int tag, const file_model& model) {
    switch (tag) {
        case other_tag: return false;
        case TIFFTAG_YCBCRSUBSAMPLING: case TIFFTAG_YCBCRCOEFFICIENTS: case TIFFTAG_YCBCRPOSITIONING:
        case TIFFTAG_REFERENCEBLACKWHITE:
            return model.photometric == PHOTOMETRIC_YCBCR;
        case TIFFTAG_COLORMAP: return model.photometric == PHOTOMETRIC_PALETTE;
        case TIFFTAG_JPEGTABLES: case TIFFTAG_JPEGPROC: case TIFFTAG_JPEGIFOFFSET: case TIFFTAG_JPEGIFBYTECOUNT:
        case TIFFTAG_JPEGRESTARTINTERVAL: case TIFFTAG_JPEGQTABLES: case TIFFTAG_JPEGDCTABLES: case TIFFTAG_JPEGACTABLES:
            return model.compression == COMPRESSION_OJPEG || model.compression == COMPRESSION_JPEG;
        default: return true;
    }
}

// Whether libtiff takes `tag` of a file of `model` from its JPEG stream:
// old-style JPEG's samples, bits, colour model, planes and subsampling (its
// codec checks the stream's frame against them); JPEG's subsampling.
bool carried_by_stream(int tag, const file_model& model) {
    if (model.compression == COMPRESSION_JPEG) return tag == TIFFTAG_YCBCRSUBSAMPLING;
    if (model.compression != COMPRESSION_OJPEG) return false;
    return tag == TIFFTAG_BITSPERSAMPLE || tag == TIFFTAG_SAMPLESPERPIXEL || tag == TIFFTAG_PHOTOMETRIC ||
           tag == TIFFTAG_PLANARCONFIG || tag == TIFFTAG_YCBCRSUBSAMPLING;
}

// Whether the verdict on `tag` waits for the file's model.
bool depends_on_model(int tag) {
    const file_model plain, ojpeg{PHOTOMETRIC_YCBCR, COMPRESSION_OJPEG};
    return lays_out(tag, plain) != lays_out(tag, ojpeg) || carried_by_stream(tag, ojpeg);
}

// One message of libtiff's: its words (module first), the tags it names, and
// when it came.
struct libtiff_message {
    std::string text;
    std::vector<int> tags;
    bool error = false;
    bool decoding = false;
};

// The tags `text` names: in quotes or as whole words by the names above, or
// as "tag N"; other_tag for a tag it names that lays out nothing.
std::vector<int> tags_named(const std::string& text) {
    std::vector<int> tags;
    const auto add = [&](int tag) {
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    };
    const auto same_word = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                   return std::tolower(x) == std::tolower(y);
               });
    };
    for (std::size_t at = 0; at < text.size();) {
        if (!std::isalnum(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view word = std::string_view(text).substr(at, end - at);
        const bool quoted = at > 0 && text[at - 1] == '"' && end < text.size() && text[end] == '"';
        const auto known = std::find_if(std::begin(layout_tag_names), std::end(layout_tag_names),
                                        [&](const named_tag& t) { return same_word(t.name, word); });
        if (known != std::end(layout_tag_names)) {
            add(known->tag);
        } else if (quoted) {
            add(other_tag);
        } else if (same_word(word, "tag")) {
            // "tag 65000", "custom tag 0 (Tag 0)": a number after it.
            std::size_t n = end;
            while (n < text.size() && text[n] == ' ') ++n;
            std::size_t digits = n;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
            if (digits > n && digits - n <= 5) {
                const int tag = std::stoi(text.substr(n, digits - n));
                const auto by_number = std::find_if(std::begin(layout_tag_names), std::end(layout_tag_names),
                                                    [&](const named_tag& t) { return t.tag == tag; });
                add(by_number != std::end(layout_tag_names) ? tag : other_tag);
            }
        }
        at = end;
    }
    return tags;
}

bool damages(const libtiff_message& m, const file_model& model) {
    for (const std::string_view note : kept_as_stored)
        if (m.text.find(note) != std::string::npos) return false;
    if (!m.tags.empty())
        return std::any_of(m.tags.begin(), m.tags.end(), [&](int tag) {
            return lays_out(tag, model) && (m.error || !carried_by_stream(tag, model));
        });
    if (m.error || m.decoding) return true;
    std::string words = m.text;
    std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(layout_words), std::end(layout_words),
                       [&](std::string_view w) { return words.find(w) != std::string::npos; });
}

// What libtiff says of one file: its first error, its first message that
// damages the picture, and those whose verdict waits for the file's model
// (held until `model` is known, each text once); `decoding` once its
// directory is read.
struct libtiff_words {
    std::string first_error;
    std::string damage;
    std::vector<libtiff_message> held;
    std::optional<file_model> model;
    bool decoding = false;

    void take(libtiff_message m) {
        if (m.error && first_error.empty()) first_error = m.text;
        if (!damage.empty()) return;
        const bool waits = !model && std::any_of(m.tags.begin(), m.tags.end(), depends_on_model);
        if (!waits) {
            if (damages(m, model.value_or(file_model{}))) damage = m.text;
            return;
        }
        // Held once a text; past a bound, judged as the file were none of
        // JPEG, YCbCr and palette (a tag taken from a stream then damages).
        if (std::any_of(held.begin(), held.end(), [&](const libtiff_message& h) { return h.text == m.text; })) return;
        if (held.size() < 64) held.push_back(std::move(m));
        else if (damages(m, file_model{})) damage = m.text;
    }
    // The file's model is known: the held messages are judged.
    void know(const file_model& known) {
        model = known;
        for (const libtiff_message& m : held)
            if (damage.empty() && damages(m, known)) damage = m.text;
        held.clear();
    }
};

std::string text_of(const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}
std::string with_module(const char* module, const std::string& text) {
    return module && *module ? std::string(module) + ": " + text : text;
}

int keep_message(void* user, const char* module, const char* format, va_list args, bool error) {
    const std::string words_only = text_of(format, args), text = with_module(module, words_only);
    if (error && (text.find("Failed to allocate memory") != std::string::npos || text.find("Out of memory") != std::string::npos ||
                  text.find("Cannot allocate") != std::string::npos))
        decode_ran_out();
    auto& words = *static_cast<libtiff_words*>(user);
    words.take({text, tags_named(words_only), error, words.decoding});
    return 1;
}
int keep_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    return keep_message(user, module, format, args, true);
}
int keep_warning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    return keep_message(user, module, format, args, false);
}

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

// The colour models read: none of these is, and each is named in words.
std::string colour_model_of(std::uint16_t photometric, std::uint16_t inkset) {
    switch (photometric) {
        case PHOTOMETRIC_SEPARATED:
            return inkset == INKSET_CMYK ? "CMYK (separated)" : "separated inks other than CMYK";
        case PHOTOMETRIC_MASK: return "a transparency mask";
        case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
        case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
        case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
        case PHOTOMETRIC_CFA: return "a colour filter array (CFA)";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        case 34892: return "linear raw";
        default: return "photometric interpretation " + std::to_string(photometric);
    }
}

// The entries of a TIFF file's first directory: type and count by tag.
struct directory_entry {
    std::uint64_t type = 0, count = 0;
};
std::map<std::uint64_t, directory_entry> first_directory(int fd) {
    std::map<std::uint64_t, directory_entry> entries;
    unsigned char head[16];
    if (::pread(fd, head, sizeof head, 0) < 8) return entries;
    const bool big_endian = head[0] == 'M';
    const auto number = [&](const unsigned char* p, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint64_t{p[big_endian ? i : n - 1 - i]} << (8 * (n - 1 - i));
        return v;
    };
    const bool big_tiff = number(head + 2, 2) == 43;
    const std::uint64_t at = big_tiff ? number(head + 8, 8) : number(head + 4, 4);
    unsigned char count_bytes[8];
    const int count_size = big_tiff ? 8 : 2, entry_size = big_tiff ? 20 : 12, field = big_tiff ? 8 : 4;
    if (::pread(fd, count_bytes, count_size, static_cast<off_t>(at)) != count_size) return entries;
    const std::uint64_t count = number(count_bytes, count_size);
    if (count > 65535) return entries;  // the header check allows far fewer
    std::vector<unsigned char> table(static_cast<std::size_t>(count) * entry_size);
    if (::pread(fd, table.data(), table.size(), static_cast<off_t>(at + count_size)) != static_cast<ssize_t>(table.size()))
        return entries;
    for (std::size_t i = 0; i < table.size(); i += entry_size)
        entries[number(&table[i], 2)] = {number(&table[i + 2], 2), number(&table[i + 4], field)};
    return entries;
}

// How a file's samples are taken: the channel of the decoded picture each
// sample goes to (-1: left out), and what is done to it.
enum class sample_road { copy, invert, palette };

// Puts `columns` x `rows` pixels of a decoded strip or tile (`from`, rows of
// `stride` bytes, `per` samples a pixel, the first of them sample `first`)
// at (x, y) of the picture: `channels` channels of T a pixel, `row` bytes a
// row.
template <typename T>
void place(const unsigned char* from, std::size_t stride, int per, int first, const int* channel_of, sample_road road,
           unsigned char* picture, std::size_t row, int channels, std::uint32_t x, std::uint32_t y, std::uint32_t columns,
           std::uint32_t rows) {
    T top;
    if constexpr (std::is_floating_point_v<T>) top = 1;
    else top = std::numeric_limits<T>::max();
    for (std::uint32_t r = 0; r < rows; ++r) {
        const T* s = reinterpret_cast<const T*>(from + stride * r);
        T* d = reinterpret_cast<T*>(picture + row * (y + r)) + static_cast<std::size_t>(x) * channels;
        if (per == 3 && first == 0 && channel_of[0] == 2 && channel_of[1] == 1 && channel_of[2] == 0 && channels == 3 &&
            road == sample_road::copy) {
            // RGB to the library's BGR, the most common.
            for (std::uint32_t c = 0; c < columns; ++c, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            continue;
        }
        for (std::uint32_t c = 0; c < columns; ++c, s += per, d += channels)
            for (int i = 0; i < per; ++i) {
                const int to = channel_of[first + i];
                if (to < 0) continue;
                // Only grey, never alpha, is inverted.
                d[to] = road == sample_road::invert && first + i == 0 ? static_cast<T>(top - s[i]) : s[i];
            }
    }
}

// Puts the first row at the top and the first column at the left of a
// picture stored from the right (orientation 2), from the bottom (4) or both
// (3), in place.
void turn_to_top_left(unsigned char* picture, std::size_t row, std::size_t pixel, std::uint32_t width,
                      std::uint32_t height, std::uint16_t orientation) {
    if (width == 0 || height == 0) return;
    const bool across = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
    const bool down = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
    if (across)
        for (std::uint32_t y = 0; y < height; ++y) {
            unsigned char* line = picture + row * y;
            for (std::uint32_t l = 0, r = width - 1; l < r; ++l, --r)
                std::swap_ranges(line + pixel * l, line + pixel * (l + 1), line + pixel * r);
        }
    if (down)
        for (std::uint32_t t = 0, b = height - 1; t < b; ++t, --b)
            std::swap_ranges(picture + row * t, picture + row * (t + 1), picture + row * b);
}

}  // namespace

std::optional<tiff_pixels> read_tiff(const std::string& source, const std::string& path, std::uint64_t width,
                                     std::uint64_t height, void* memory, std::size_t bytes) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("Cannot read image " + path + ": " + std::strerror(errno));
    unsigned char head[4] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        !(std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
          std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto refused = [&](const std::string& why) { return std::runtime_error("Cannot read image " + path + ": " + why); };
    const auto entries = first_directory(fd);
    libtiff_words said;
    // Its directory read with what libtiff says kept in `said`; strips as the
    // file holds them ("c"), so that their tables are the file's.
    const auto open_tiff = [&](int descriptor, const char* mode) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &said);
        TIFFOpenOptionsSetWarningHandlerExtR(options, keep_warning, &said);
        const bool decoding = std::exchange(said.decoding, false);
        std::unique_ptr<TIFF, tiff_closer> opened(TIFFFdOpenExt(descriptor, path.c_str(), mode, options));
        said.decoding = decoding;
        TIFFOpenOptionsFree(options);
        return opened;
    };
    std::unique_ptr<TIFF, tiff_closer> tif = open_tiff(fd, "rmc");
    if (!tif) {
        ::close(fd);
        throw refused("libtiff cannot read its header (" + (said.first_error.empty() ? std::string("no reason given") : said.first_error) + ")");
    }
    // What libtiff read past, or read and dropped, damages the picture.
    const auto damaged = [&] {
        if (!said.damage.empty()) throw refused("it is damaged: " + said.damage);
    };
    TIFF* t = tif.get();
    std::uint16_t planar = PLANARCONFIG_CONTIG, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT,
                  photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
    std::uint32_t file_width = 0, file_height = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    const bool photometric_named = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    said.know({photometric, compression});
    damaged();
    said.decoding = true;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &file_width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &file_height);
    if (file_width != width || file_height != height)
        throw refused("libtiff reads " + std::to_string(file_width) + "x" + std::to_string(file_height) +
                      " pixels where its header names " + std::to_string(width) + "x" + std::to_string(height));
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    // No colour model named: one colour sample (past those the file calls
    // extra) is grey, as libtiff's RGBA reader takes it. For more, libtiff
    // makes all but the first extra samples and reads grey, a guess.
    if (!photometric_named) {
        const auto extra = entries.find(TIFFTAG_EXTRASAMPLES);
        const std::uint64_t described = extra == entries.end() ? 0 : extra->second.count;
        const std::uint64_t colour_samples = samples > described ? samples - described : 0;
        if (colour_samples != 1)
            throw refused("it names no colour model (no PhotometricInterpretation tag) for its " + std::to_string(colour_samples) +
                          " colour samples; libtiff takes the first as grey and makes the others extra samples, a guess the "
                          "host does not follow");
    }

    // The colour model, and how many samples it takes.
    int colours;
    sample_road road = sample_road::copy;
    // YCbCr: together, JPEG's turned to RGB by its codec and others by
    // libtiff's RGBA reader; in planes, decoded as they are and turned to RGB
    // here as that reader turns them.
    bool rgba_image = false, ycbcr_planes = false;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK: colours = 1; break;
        case PHOTOMETRIC_MINISWHITE: colours = 1, road = sample_road::invert; break;
        case PHOTOMETRIC_PALETTE: colours = 1, road = sample_road::palette; break;
        case PHOTOMETRIC_RGB: colours = 3; break;
        case PHOTOMETRIC_YCBCR:
            colours = 3;
            if (separate && compression != COMPRESSION_OJPEG) ycbcr_planes = true;
            else if (compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            else rgba_image = true;
            break;
        default: throw refused("its colour model is " + colour_model_of(photometric, inkset) + ", which the host does not read");
    }
    const std::string layout = std::string(separate ? "its samples lie in separate planes (planar configuration 2) as "
                                                    : "its samples lie together as ") +
                               samples_of(format, bits);
    const bool one_sample = samples == 1;
    const bool readable_samples =
        (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16 || (one_sample && (bits == 1 || bits == 2 || bits == 4)))) ||
        (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    if (!readable_samples)
        throw refused(layout + ", which are read for 8- and 16-bit unsigned integers and 32-bit floats only (and 1, 2 or 4 "
                               "bits for grey and palettes without alpha)");
    if (road == sample_road::invert && format == SAMPLEFORMAT_IEEEFP)
        throw refused("its grey runs from white to black (min-is-white) in floats, which the host does not read");
    if (road == sample_road::palette && (bits > 8 || samples != 1))
        throw refused("its palette is indexed by " + layout.substr(layout.find(" as ") + 4) + ", " +
                      std::to_string(samples) + " a pixel, where one of at most 8 bits is read");
    if (samples < colours)
        throw refused("it holds " + std::to_string(samples) + " samples a pixel, fewer than its colour model takes (" +
                      std::to_string(colours) + ")");
    if ((rgba_image || ycbcr_planes) && (bits != 8 || samples != 3))
        throw refused("its YCbCr samples are " + samples_of(format, bits) + ", " + std::to_string(samples) +
                      " a pixel, where three of 8 bits are read");
    if (ycbcr_planes) {
        std::uint16_t subsampling[2] = {1, 1};
        TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &subsampling[0], &subsampling[1]);
        if (subsampling[0] != 1 || subsampling[1] != 1)
            throw refused("its YCbCr samples lie in separate planes, the colour ones subsampled " + std::to_string(subsampling[0]) +
                          "x" + std::to_string(subsampling[1]) + ", which the host does not read");
    }
    // Rows from the bottom or columns from the right are turned round once
    // read; a picture stored turned on its side would change its size.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (orientation > ORIENTATION_BOTLEFT)
        throw refused("its rows run down its columns (orientation " + std::to_string(orientation) +
                      "), which the host does not read");
    if (!TIFFIsCODECConfigured(compression))
        throw refused("its compression (scheme " + std::to_string(compression) + ") is not one libtiff here decodes");

    // Its tables: strips or tiles, not both, each as long as the picture
    // takes.
    const bool tiled = TIFFIsTiled(t);
    const auto has = [&](std::uint64_t tag) { return entries.count(tag) != 0; };
    if (tiled ? has(TIFFTAG_STRIPOFFSETS) || has(TIFFTAG_STRIPBYTECOUNTS)
              : has(TIFFTAG_TILEOFFSETS) || has(TIFFTAG_TILEBYTECOUNTS) || has(TIFFTAG_TILEWIDTH) || has(TIFFTAG_TILELENGTH))
        throw refused("it is damaged: its header names both tiles and strips");
    const std::uint64_t units = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::uint32_t rows_per_strip = file_height, tile_width = 0, tile_length = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_length);
    const std::string unit_words =
        tiled ? "tiles of " + std::to_string(tile_width) + "x" + std::to_string(tile_length)
              : "strips of " + std::to_string(std::min(rows_per_strip, file_height)) + " rows";
    for (const auto& [tag, name] : tiled ? std::vector<std::pair<std::uint64_t, const char*>>{{TIFFTAG_TILEOFFSETS, "TileOffsets"},
                                                                                              {TIFFTAG_TILEBYTECOUNTS, "TileByteCounts"}}
                                         : std::vector<std::pair<std::uint64_t, const char*>>{{TIFFTAG_STRIPOFFSETS, "StripOffsets"},
                                                                                              {TIFFTAG_STRIPBYTECOUNTS, "StripByteCounts"}}) {
        const auto e = entries.find(tag);
        const std::uint64_t count = e == entries.end() ? 0 : e->second.count;
        // Old-style JPEG in one strip may hold it all in its JPEG stream.
        if (count == 0 && compression == COMPRESSION_OJPEG && !tiled && units == 1 && has(TIFFTAG_JPEGIFOFFSET)) continue;
        if (count != units)
            throw refused("it is damaged: its " + std::string(name) + " hold " + std::to_string(count) + " entries where " +
                          std::to_string(units) + " make its picture (" + std::to_string(file_width) + "x" +
                          std::to_string(file_height) + " in " + unit_words + ", " +
                          std::to_string(separate ? samples : 1) + (separate ? " planes)" : " plane)"));
    }

    // The decoded picture: grey or BGR, and alpha when there is a sample past
    // the colour ones; palettes as 16-bit BGR, fewer bits than 8 as 8.
    const int depth = format == SAMPLEFORMAT_IEEEFP ? CV_32F
                      : road == sample_road::palette ? CV_16U
                      : bits == 16                   ? CV_16U
                                                     : CV_8U;
    const bool alpha = samples > colours && !rgba_image;
    const int channels = road == sample_road::palette ? 3 : colours + (alpha ? 1 : 0);
    bool associated = false;
    if (alpha) {
        std::uint16_t count = 0;
        std::uint16_t* kinds = nullptr;
        if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds)
            associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const std::size_t sample_bytes = CV_ELEM_SIZE1(depth);
    const std::size_t row = sample_bytes * channels * file_width;
    const std::size_t total = row * file_height;
    if (total > bytes) throw std::bad_alloc();
    // Its pages made at once, faster than one fault at a time.
    ::madvise(memory, total, MADV_POPULATE_WRITE);
    auto* picture = static_cast<unsigned char*>(memory);
    const tiff_pixels result{CV_MAKETYPE(depth, channels) | (associated ? premultiplied_layout : 0), bits > 8, total};

    if (rgba_image) {
        // libtiff's RGBA, R, G, B, A bytes, made BGR in place.
        if (static_cast<std::size_t>(file_width) * file_height * 4 > bytes) throw std::bad_alloc();
        auto* raster = static_cast<std::uint32_t*>(memory);
        // That reader takes uncompressed tiles whole only from a mapped file
        // (unmapped, libtiff finds their buffer larger than a tile): the same
        // open file, mapped.
        std::unique_ptr<TIFF, tiff_closer> mapped;
        if (tiled && compression == COMPRESSION_NONE) {
            const int again = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (again < 0) throw refused(std::strerror(errno));
            ::lseek(again, 0, SEEK_SET);  // libtiff reads the header from where the file stands
            mapped = open_tiff(again, "rc");
            if (!mapped) {
                ::close(again);
                damaged();
                throw refused(layout + ": libtiff cannot read it again");
            }
            damaged();
        }
        if (!TIFFReadRGBAImageOriented(mapped ? mapped.get() : t, file_width, file_height, raster, ORIENTATION_TOPLEFT, 1) ||
            !said.damage.empty()) {
            damaged();
            throw refused(layout + ": libtiff cannot decode it");
        }
        for (std::size_t i = 0, n = static_cast<std::size_t>(file_width) * file_height; i < n; ++i) {
            const std::uint32_t p = raster[i];
            picture[3 * i] = static_cast<unsigned char>(TIFFGetB(p));
            picture[3 * i + 1] = static_cast<unsigned char>(TIFFGetG(p));
            picture[3 * i + 2] = static_cast<unsigned char>(TIFFGetR(p));
        }
        return result;
    }

    // Where each sample goes: grey (and alpha) in turn, RGB as BGR and alpha
    // last; samples past the alpha are left out.
    std::vector<int> channel_of(samples, -1);
    if (colours == 1) channel_of[0] = 0;
    else channel_of[0] = 2, channel_of[1] = 1, channel_of[2] = 0;
    if (alpha) channel_of[colours] = colours;

    // A palette's map, as 16 bits; a map whose entries all fit in 8 bits is
    // one of 8 bits, as some writers store it.
    std::vector<std::uint16_t> map[3];
    if (road == sample_road::palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) throw refused("its palette has no colour map");
        const std::size_t n = std::size_t{1} << bits;
        bool eight = true;
        for (std::size_t i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
        const std::uint16_t* from[3] = {b, g, r};
        for (int c = 0; c < 3; ++c) {
            map[c].resize(n);
            for (std::size_t i = 0; i < n; ++i) map[c][i] = static_cast<std::uint16_t>(eight ? from[c][i] * 257 : from[c][i]);
        }
    }

    // YCbCr planes' converter: libtiff's own, by the file's coefficients and
    // reference black and white, as its RGBA reader sets it up.
    std::vector<long> ycbcr_state;
    if (ycbcr_planes) {
        float *luma = nullptr, *reference = nullptr;
        TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
        TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &reference);
        const auto sound = [](float v) { return v > -0x7fffffff && v < 0x7fffffff; };  // also not NaN
        if (!luma || !reference || !sound(luma[0]) || !sound(luma[1]) || luma[1] == 0 || !sound(luma[2]) ||
            !std::all_of(reference, reference + 6, sound))
            throw refused("it is damaged: its YCbCrCoefficients or ReferenceBlackWhite convert to no colours");
        const std::size_t head = (sizeof(TIFFYCbCrToRGB) + sizeof(long) - 1) / sizeof(long) * sizeof(long);
        ycbcr_state.resize((head + 4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) + 3 * 256 * sizeof(std::int32_t)) /
                               sizeof(long) + 1);
        if (TIFFYCbCrToRGBInit(reinterpret_cast<TIFFYCbCrToRGB*>(ycbcr_state.data()), luma, reference) < 0)
            throw refused("it is damaged: its YCbCrCoefficients or ReferenceBlackWhite convert to no colours");
    }

    const int per = separate ? 1 : samples;
    const tmsize_t unit_size = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    const tmsize_t unit_stride = tiled ? TIFFTileRowSize(t) : TIFFScanlineSize(t);
    if (unit_size <= 0 || unit_stride <= 0) {
        damaged();
        throw refused(layout + ": libtiff cannot size its " + (tiled ? "tiles" : "strips"));
    }
    std::vector<unsigned char> unit(static_cast<std::size_t>(unit_size));
    // Fewer bits than 8: each row unpacked to a byte a sample first.
    std::vector<unsigned char> unpacked;
    const std::uint32_t unit_width = tiled ? tile_width : file_width;
    const std::uint32_t unit_length = tiled ? tile_length : std::max<std::uint32_t>(1, std::min(rows_per_strip, file_height));
    if (bits < 8) unpacked.resize(unit_width);
    const std::uint32_t across = tiled ? (file_width + tile_width - 1) / tile_width : 1;
    const std::uint32_t down = (file_height + unit_length - 1) / unit_length;
    for (int plane = 0; plane < (separate ? samples : 1); ++plane) {
        if (separate && channel_of[plane] < 0) continue;  // a sample left out
        for (std::uint32_t v = 0; v < down; ++v)
            for (std::uint32_t h = 0; h < across; ++h) {
                const std::uint32_t x = h * unit_width, y = v * unit_length;
                const std::uint32_t rows = std::min(unit_length, file_height - y);
                const std::uint32_t columns = std::min(unit_width, file_width - x);
                const std::uint32_t at = tiled ? TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(plane))
                                               : TIFFComputeStrip(t, y, static_cast<std::uint16_t>(plane));
                const tmsize_t wanted = tiled ? unit_size : unit_stride * rows;
                // Uncompressed, libtiff reads what the picture takes whatever
                // the table says is there.
                if (compression == COMPRESSION_NONE && TIFFGetStrileByteCount(t, at) < static_cast<std::uint64_t>(wanted))
                    throw refused("it is damaged: its " + std::string(tiled ? "tile " : "strip ") + std::to_string(at) +
                                  " holds " + std::to_string(TIFFGetStrileByteCount(t, at)) + " bytes where its pixels take " +
                                  std::to_string(wanted));
                const tmsize_t got = tiled ? TIFFReadEncodedTile(t, at, unit.data(), unit_size)
                                           : TIFFReadEncodedStrip(t, at, unit.data(), unit_size);
                if (got != wanted || !said.damage.empty())
                    throw refused(layout + ": " +
                                  (!said.damage.empty() ? said.damage
                                                        : "libtiff read " + std::to_string(got < 0 ? 0 : got) + " bytes of " +
                                                                 (tiled ? "tile " : "strip ") + std::to_string(at) +
                                                                 " where it takes " + std::to_string(wanted)));
                const int first = separate ? plane : 0;
                if (bits < 8) {
                    // One sample a pixel: grey to 0..255 (exact: 255 is a
                    // multiple of 1, 3 and 15), or a palette's index.
                    const int most = (1 << bits) - 1, scale = 255 / most;
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        const unsigned char* packed = unit.data() + static_cast<std::size_t>(unit_stride) * r;
                        for (std::uint32_t c = 0; c < columns; ++c) {
                            const std::size_t bit = static_cast<std::size_t>(c) * bits;
                            int value = (packed[bit / 8] >> (8 - bits - bit % 8)) & most;
                            if (road == sample_road::invert) value = most - value;
                            unpacked[c] = static_cast<unsigned char>(road == sample_road::palette ? value : value * scale);
                        }
                        if (road == sample_road::palette) {
                            auto* d = reinterpret_cast<std::uint16_t*>(picture + row * (y + r)) + static_cast<std::size_t>(x) * 3;
                            for (std::uint32_t c = 0; c < columns; ++c, d += 3)
                                for (int k = 0; k < 3; ++k) d[k] = map[k][unpacked[c]];
                        } else {
                            std::memcpy(picture + row * (y + r) + x, unpacked.data(), columns);
                        }
                    }
                } else if (road == sample_road::palette) {
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        const unsigned char* s = unit.data() + static_cast<std::size_t>(unit_stride) * r;
                        auto* d = reinterpret_cast<std::uint16_t*>(picture + row * (y + r)) + static_cast<std::size_t>(x) * 3;
                        for (std::uint32_t c = 0; c < columns; ++c, d += 3)
                            for (int k = 0; k < 3; ++k) d[k] = map[k][s[c]];
                    }
                } else if (depth == CV_8U) {
                    place<std::uint8_t>(unit.data(), unit_stride, per, first, channel_of.data(), road, picture, row, channels, x, y, columns, rows);
                } else if (depth == CV_16U) {
                    place<std::uint16_t>(unit.data(), unit_stride, per, first, channel_of.data(), road, picture, row, channels, x, y, columns, rows);
                } else {
                    place<float>(unit.data(), unit_stride, per, first, channel_of.data(), road, picture, row, channels, x, y, columns, rows);
                }
            }
    }
    if (ycbcr_planes) {
        // Y, Cb and Cr, put where B, G and R go, to B, G and R.
        auto* ycbcr = reinterpret_cast<TIFFYCbCrToRGB*>(ycbcr_state.data());
        for (unsigned char *p = picture, *end = picture + total; p != end; p += 3) {
            std::uint32_t r, g, b;
            TIFFYCbCrtoRGB(ycbcr, p[2], p[1], p[0], &r, &g, &b);
            p[0] = static_cast<unsigned char>(b), p[1] = static_cast<unsigned char>(g), p[2] = static_cast<unsigned char>(r);
        }
    }
    turn_to_top_left(picture, row, sample_bytes * channels, file_width, file_height, orientation);
    return result;
}

}  // namespace velmora::host
