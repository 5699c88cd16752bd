/*
 * Builds small image files byte by byte in a scratch folder and checks what Bitmap makes of them:
 * pixels and derived sizes on success, the exact error text on failure. Expected pixels are taken
 * from the generated file itself, starting at offset 1024, so the generator and the checks must
 * agree on that layout. A table of format and order pairs drives the conversion test, while the
 * other tests vary one length, header field or packing flag at a time. Packed input is gzipped
 * first and scrambled second, because loading has to undo the two steps in reverse.
 */
#include "pipeline/bitmap.h"

#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pipeline/resource_file.h"
#include "pipeline/tests/scratch_dir.h"
#include "tools/resource_writer.h"

namespace {

using bytes = std::vector<unsigned char>;
using VelmoraCore::Bitmap;
using VelmoraCore::BitmapPixelOrder;

// Writes the lowest byte first, so 0x10000 becomes 00 00 01 00. The caller makes sure that `b`
// already holds at least `at` + 4 bytes.
void put_u32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// An image file laid out by hand: magic, format, width, height, zero padding
// to 1024 bytes, then `pixel_bytes` counting bytes 0, 1, 2, ...
bytes image_file(std::int32_t format, std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes) {
    bytes b(1024 + pixel_bytes, 0);
    b[0] = 'B'; b[1] = 'K'; b[2] = 'I'; b[3] = 'F';
    // The cast keeps the bit pattern, so format -1 is stored as four 0xFF bytes.
    put_u32(b, 4, static_cast<std::uint32_t>(format));
    put_u32(b, 8, width);
    put_u32(b, 12, height);
    // Byte i is i * 7 + 1 modulo 256, giving 1, 8, 15, 22 and so on. Since 7 is odd, no value
    // repeats within 256 bytes, and a swapped or shifted byte shows up in a comparison.
    for (std::size_t i = 0; i < pixel_bytes; ++i) b[1024 + i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

std::size_t channels_of(std::int32_t format) { return format <= 1 ? 3 : 4; }

// Fills in exactly the pixel bytes the header promises: format 3 at 7 x 5 gets 140. Tests whose
// header must disagree with the data pass the byte count themselves.
bytes image_file(std::int32_t format, std::uint32_t width, std::uint32_t height) {
    return image_file(format, width, height, std::size_t{width} * height * channels_of(format));
}

// Scrambled as the resource files are: each stored byte maps back to the
// original through the table in the trailer.
bytes scramble(const bytes& plain, unsigned seed) {
    bytes table(256);
    std::iota(table.begin(), table.end(), 0);
    // The table must stay a permutation, or some byte values would have no inverse. A fixed seed
    // gives the same table on each run.
    std::shuffle(table.begin(), table.end(), std::mt19937(seed));
    bytes inverse(256);
    // If table[5] is 200, then inverse[200] is 5: a plain 200 is stored as 5, and looking up
    // table[5] gives 200 back.
    for (int i = 0; i < 256; ++i) inverse[table[i]] = static_cast<unsigned char>(i);
    bytes out;
    for (unsigned char c : plain) out.push_back(inverse[c]);
    out.insert(out.end(), table.begin(), table.end());
    // Fills the trailer after the 256 table bytes. The trailer size must be at least 256, or this
    // would cut the table short.
    out.resize(plain.size() + VelmoraCore::scramble_trailer_size, 0xA5);
    return out;
}

// Catches only std::runtime_error; a std::invalid_argument passes through and fails the test. When
// nothing is thrown, the returned marker matches none of the expected messages.
template <typename F>
std::string runtime_error_text(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

struct conversion_case {
    std::int32_t format;
    std::optional<BitmapPixelOrder> order;  // none: the three-argument constructor
    std::int32_t expected_format;           // -1: "Pixel format not supported"
    bool swapped;
};

class BitmapConversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(BitmapConversion, ConvertsOrRefusesAsTheFormatTableSays) {
    const conversion_case c = GetParam();
    scratch_dir dir;
    // Width and height differ so that mixing them up changes the results.
    const std::uint32_t w = 3, h = 2;
    const bytes file = image_file(c.format, w, h);
    const std::string path = dir.write("img.bin", file);
    // Construction is deferred so that the refusal branch can catch what it throws and the success
    // branch can run it directly.
    auto load = [&] {
        return c.order ? Bitmap(path, false, false, *c.order) : Bitmap(path, false, false);
    };
    if (c.expected_format < 0) {
        EXPECT_EQ(runtime_error_text(load), "Pixel format not supported");
        return;
    }
    const Bitmap bmp = load();
    // The source's channel count also serves for the result, as conversion never changes it: 0
    // becomes 1 with three bytes, 3 becomes 2 with four.
    const std::size_t ch = channels_of(c.format);
    EXPECT_EQ(bmp.pixel_format(), c.expected_format);
    EXPECT_EQ(bmp.width(), w);
    EXPECT_EQ(bmp.height(), h);
    EXPECT_EQ(bmp.channels(), ch);
    EXPECT_EQ(bmp.bits_per_pixel(), 8 * ch);
    EXPECT_EQ(bmp.bits_per_channel(), 8u);
    // Rows are packed without alignment: three pixels of three bytes give 9, not 12.
    EXPECT_EQ(bmp.stride(), w * ch);
    ASSERT_EQ(bmp.pixels().size(), w * h * ch);
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
        for (std::size_t k = 0; k < ch; ++k) {
            // A swap exchanges bytes 0 and 2 and leaves 1 and 3 alone. In pixel 1 of a
            // four-channel image, result byte 4 comes from file byte 1024 + 6.
            std::size_t from = k;
            if (c.swapped && k == 0) from = 2;
            if (c.swapped && k == 2) from = 0;
            ASSERT_EQ(bmp.pixels()[p * ch + k], file[1024 + p * ch + from]) << "pixel " << p << " byte " << k;
        }
    }
    const BitmapPixelOrder stored = (c.format == 1 || c.format == 2 || c.format == 4 || c.format == 7)
                                        ? BitmapPixelOrder::bgr
                                        : BitmapPixelOrder::rgb;
    EXPECT_EQ(bmp.order(), c.order.value_or(stored));
}

constexpr auto rgb = BitmapPixelOrder::rgb;
constexpr auto bgr = BitmapPixelOrder::bgr;

// Formats 0 to 7 each appear once per order choice, 24 rows in all, so a new format needs three
// rows. Format 0, for example, is refused in its own order and for RGB, but loads as format 1 for
// BGR.
INSTANTIATE_TEST_SUITE_P(
    AllFormatsAndOrders, BitmapConversion,
    ::testing::Values(
        // Own order: 1 to 5 keep their bytes, 4 and 5 are renumbered 2 and 3.
        conversion_case{0, std::nullopt, -1, false}, conversion_case{1, std::nullopt, 1, false},
        conversion_case{2, std::nullopt, 2, false}, conversion_case{3, std::nullopt, 3, false},
        conversion_case{4, std::nullopt, 2, false}, conversion_case{5, std::nullopt, 3, false},
        conversion_case{6, std::nullopt, -1, false}, conversion_case{7, std::nullopt, -1, false},
        // To BGR: 0 to 5 load; RGB formats swap bytes 0 and 2.
        conversion_case{0, bgr, 1, true}, conversion_case{1, bgr, 1, false}, conversion_case{2, bgr, 2, false},
        conversion_case{3, bgr, 2, true}, conversion_case{4, bgr, 2, false}, conversion_case{5, bgr, 2, true},
        conversion_case{6, bgr, -1, false}, conversion_case{7, bgr, -1, false},
        // To RGB: only 3 and 5.
        conversion_case{0, rgb, -1, false}, conversion_case{1, rgb, -1, false}, conversion_case{2, rgb, -1, false},
        conversion_case{3, rgb, 3, false}, conversion_case{4, rgb, -1, false}, conversion_case{5, rgb, 3, false},
        conversion_case{6, rgb, -1, false}, conversion_case{7, rgb, -1, false}));

TEST(Bitmap, DefaultIsEmptyWithoutFormat) {
    const Bitmap bmp;
    EXPECT_TRUE(bmp.pixels().empty());
    EXPECT_EQ(bmp.width(), 0u);
    EXPECT_EQ(bmp.height(), 0u);
    EXPECT_EQ(bmp.channels(), 0u);
    EXPECT_EQ(bmp.bits_per_pixel(), 0u);
    EXPECT_EQ(bmp.bits_per_channel(), 0u);
    // Zero would not do as the empty value, because 0 is a format number in its own right.
    EXPECT_EQ(bmp.pixel_format(), -1);
}

TEST(Bitmap, WrongMagicIsInvalidFormatWhateverTheLength) {
    scratch_dir dir;
    bytes good = image_file(3, 2, 2);
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{15}, good.size()}) {
        bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        // Lengths 0 and 3 cut the magic itself; longer files still start with the right magic and
        // need a byte spoiled.
        if (n >= 4) b[1] = 'X';
        const std::string path = dir.write("bad.bin", b);
        EXPECT_EQ(runtime_error_text([&] { Bitmap(path, false, false); }), "Invalid bitmap format") << n;
    }
}

TEST(Bitmap, HeaderCutBeforeItsSizeFieldsIsInvalidFormat) {
    scratch_dir dir;
    const bytes good = image_file(3, 2, 2);
    for (std::size_t n : {std::size_t{4}, std::size_t{8}, std::size_t{15}}) {
        const std::string path = dir.write("short.bin", bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_EQ(runtime_error_text([&] { Bitmap(path, false, false); }), "Invalid bitmap format") << n;
    }
}

TEST(Bitmap, FormatEightOrMoreIsInvalidAndNegativeFailsInConversion) {
    scratch_dir dir;
    // 8 is the first number past the known formats, and 0x7fffffff the largest the field can hold.
    for (std::int32_t f : {8, 9, 0x7fffffff}) {
        const std::string path = dir.write("f.bin", image_file(f, 1, 1, 4));
        EXPECT_EQ(runtime_error_text([&] { Bitmap(path, false, false, bgr); }), "Invalid pixel format!") << f;
    }
    // A negative format passes the upper bound check and is only stopped by the conversion, hence
    // the different message.
    const std::string path = dir.write("neg.bin", image_file(-1, 1, 1, 4));
    EXPECT_EQ(runtime_error_text([&] { Bitmap(path, false, false, bgr); }), "Pixel format not supported");
}

TEST(Bitmap, PixelDataShorterThanTheHeaderSaysIsRefused) {
    scratch_dir dir;
    const bytes good = image_file(3, 4, 3);
    // The image needs 4 * 3 * 4 = 48 pixel bytes; the cuts leave 47, 1 and 0 of them.
    for (std::size_t cut : {std::size_t{1}, std::size_t{47}, good.size() - 1024}) {
        const std::string path = dir.write("cut.bin", bytes(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(runtime_error_text([&] { Bitmap(path, false, false); }), "Invalid bitmap size") << cut;
    }
    // Extra bytes after the last pixel are not pixels.
    bytes longer = good;
    longer.resize(good.size() + 10, 0xEE);
    const Bitmap bmp(dir.write("long.bin", longer), false, false);
    EXPECT_EQ(bmp.pixels(), bytes(good.begin() + 1024, good.end()));
}

TEST(Bitmap, SizeBeyondThirtyTwoBitsIsRefusedBeforeAnyAllocation) {
    scratch_dir dir;
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits and would pass for an image without
    // pixels.
    const std::string path = dir.write("huge.bin", image_file(3, 0x10000, 0x10000, 16));
    EXPECT_EQ(runtime_error_text([&] { Bitmap(path, false, false); }), "Invalid bitmap size");
    // Here the pixel count, 2^30, still fits; only the factor of four bytes per pixel reaches
    // 2^32.
    const std::string path2 = dir.write("big.bin", image_file(3, 0x8000, 0x8000, 16));
    EXPECT_EQ(runtime_error_text([&] { Bitmap(path2, false, false); }), "Invalid bitmap size");
}

TEST(Bitmap, ZeroWidthOrHeightLoadsWithoutPixels) {
    scratch_dir dir;
    for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
        const Bitmap bmp(dir.write("z.bin", image_file(3, w, h)), false, false);
        EXPECT_TRUE(bmp.pixels().empty());
        EXPECT_EQ(bmp.pixel_format(), 3);
    }
    // A bare header is enough when there are no pixels to read.
    bytes bare = image_file(3, 0, 0);
    bare.resize(16);
    EXPECT_TRUE(Bitmap(dir.write("bare.bin", bare), false, false).pixels().empty());
}

TEST(Bitmap, StrideOfTenPixelFourChannelImageIsForty) {
    scratch_dir dir;
    EXPECT_EQ(Bitmap(dir.write("s.bin", image_file(3, 10, 2)), false, false).stride(), 40u);
}

TEST(Bitmap, ObfuscatedWithoutZippedFailsBeforeOpeningTheFile) {
    scratch_dir dir;
    // With no file at this path, the message about the flags can only come from a check made
    // before opening.
    const std::string missing = (dir.path() / "missing.bin").string();
    EXPECT_EQ(runtime_error_text([&] { Bitmap(missing, true, false); }),
              "Non zipped obfuscated bitmap not implemented!");
    EXPECT_THROW(Bitmap(missing, false, false), std::invalid_argument);
}

TEST(Bitmap, ZippedAloneReadsTheFileRaw) {
    scratch_dir dir;
    const bytes file = image_file(5, 4, 4);
    const Bitmap bmp(dir.write("raw.bin", file), false, true);
    EXPECT_EQ(bmp.pixels(), bytes(file.begin() + 1024, file.end()));
}

TEST(Bitmap, ScrambledCompressedFileLoadsLikeTheRawOne) {
    scratch_dir dir;
    const bytes file = image_file(3, 7, 5);
    const std::string raw = dir.write("raw.bin", file);
    // The order matters: the trailer has to end the file, and the gzip data has to appear once the
    // bytes are mapped back.
    const std::string packed = dir.write("packed.bin", scramble(testdata::gzip(file), 11));
    const Bitmap a(raw, false, false, bgr);
    const Bitmap b(packed, true, true, bgr);
    EXPECT_EQ(a.pixels(), b.pixels());
    EXPECT_EQ(b.pixel_format(), 2);
    // Gzip that is not unscrambled first is not an image.
    const std::string unscrambled = dir.write("gz.bin", testdata::gzip(file));
    EXPECT_ANY_THROW(Bitmap(unscrambled, true, true));
}

TEST(Bitmap, ConversionOnConvertedPixelsIsRefusedInsteadOfReadingPastThem) {
    scratch_dir dir;
    Bitmap bmp(dir.write("c.bin", image_file(3, 4, 4)), false, false);
    // The bitmap now holds only its 64 pixel bytes, without the header and padding of a file. The
    // refused first call must also leave it fit for the second.
    EXPECT_EQ(runtime_error_text([&] { bmp.convert_to_bgr(); }), "Invalid bitmap size");
    EXPECT_EQ(runtime_error_text([&] { bmp.convert_to_rgb(); }), "Invalid bitmap size");
}

TEST(Bitmap, CopiesOwnTheirPixels) {
    scratch_dir dir;
    const Bitmap a(dir.write("c.bin", image_file(3, 2, 2)), false, false);
    Bitmap b = a;
    // Replacing b's pixels must not touch a: a keeps 2 * 2 * 4 = 16 bytes while b now has 3.
    b = Bitmap(dir.write("d.bin", image_file(1, 1, 1)), false, false);
    EXPECT_EQ(a.pixels().size(), 16u);
    EXPECT_EQ(b.pixels().size(), 3u);
}

}  // namespace
