// Kernel behaviour at the edges, on both back-ends: the kernels that are not
// per-pixel in place (copy, 8-bit conversions, thumbnail, overlay), the
// program's kernel list, and published or stated values of the curves,
// guides and grading kernels.

#include "pipeline/kernels/tests/kernel_backends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace velmora_kernel_tests {
namespace {

// A 9-point lattice that bends every channel by the other two.
std::vector<float> bending_lattice()
{
    // x runs fastest and alpha is 1. The squares and products make each output depend on more than
    // one axis, so swapped axes or a wrong blend weight change the result. The node x = 4, y = 8,
    // z = 0 has r = 0.5, g = 1 and bl = 0, so it holds red 0.35 + 0.2 = 0.55, green 0.9 and blue
    // 0.15.
    std::vector<float> lattice;
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const double r = x / 8.0, g = y / 8.0, bl = z / 8.0;
                lattice.insert(lattice.end(), {float(0.7 * r + 0.2 * g * g + 0.1 * bl), float(0.1 * r * bl + 0.8 * g + 0.1),
                                               float(0.3 * r * g + 0.6 * bl * bl), 1.0f});
            }
    return lattice;
}

using ref::double4;

// Each test runs once per back-end. The fixture holds just a reference, so the device and the
// built program are shared between tests, and each test makes its own buffers. Test bodies write
// this->b because the typed fixture is a dependent base.
template <typename B>
class KernelEdges : public testing::Test {
protected:
    B& b = backend<B>();
};

// GoogleTest asks this for the suffix of each typed suite, so results read KernelEdges/OpenCL and
// KernelEdges/Metal instead of /0 and /1.
struct backend_names {
    template <typename T>
    static std::string GetName(int)
    {
        return T::label;
    }
};

using Backends = testing::Types<opencl_backend, metal_backend>;
TYPED_TEST_SUITE(KernelEdges, Backends, backend_names);

// Runs float pixels, packed w wide, through one in-place kernel launch.
template <typename B, typename L>
std::vector<gpu::float4> run_pixels(B& b, std::vector<gpu::float4> pixels, std::size_t w, L launch)
{
    // The height is a truncating division, so the pixel count must be a multiple of w: 10 pixels
    // at w = 4 would give h = 2 and leave the last two unprocessed. The pitch passed on equals w,
    // so these frames have no padding; tests that need padded rows build their buffers by hand.
    const std::size_t h = pixels.size() / w;
    auto frame = b.template make_buffer<gpu::float4>(pixels.size());
    b.upload(frame, pixels.data());
    launch(frame, w, h, w);
    b.download(frame, pixels.data());
    return pixels;
}

// One kernel over single pixels, with its own arguments after the leading five.
template <typename B, typename... A>
gpu::float4 one_pixel(B& b, const char* kernel, gpu::float4 p, A&&... args)
{
    return run_pixels(b, {p}, 1, [&](auto& frame, std::size_t w, std::size_t h, std::size_t pitch) {
        // The leading five are the frame, width, height, pitch and the half flag, here false for
        // float pixels. Forwarding from inside the lambda relies on run_pixels calling it once,
        // since a second call could find moved-from arguments.
        b.launch(kernel, w, h, frame, w, h, pitch, false, std::forward<A>(args)...);
    })[0];
}

gpu::float4 f4(double x, double y, double z, double w) { return {float(x), float(y), float(z), float(w)}; }

testing::AssertionResult pixel_near(const gpu::float4& g, const gpu::float4& w, double tol)
{
    // A NaN in either pixel makes the comparison false, so it fails at any tolerance, and so do
    // two equal infinities, whose difference is NaN. A tolerance of 0 asks for equal values but
    // accepts -0 for +0; tests that need equal bits use memcmp.
    const auto near = [tol](float a, float b) { return std::fabs(double(a) - double(b)) <= tol; };
    if (near(g.x, w.x) && near(g.y, w.y) && near(g.z, w.z) && near(g.w, w.w))
        return testing::AssertionSuccess();
    char text[200];
    std::snprintf(text, sizeof text, "got (%.9g, %.9g, %.9g, %.9g), want (%.9g, %.9g, %.9g, %.9g) within %g", g.x, g.y,
                  g.z, g.w, w.x, w.y, w.z, w.w, tol);
    return testing::AssertionFailure() << text;
}

#define EXPECT_PIXEL_NEAR(got, want, tol) EXPECT_TRUE(pixel_near((got), (want), (tol)))

// ---- the program ------------------------------------------------------------------------

const std::vector<std::string> kernel_order = {
    "copy", "convert_float4_rgba_bgra", "convert_float4_rgba_argb", "convert_float4_argb_rgba", "uchar4_to_float4",
    "float4_to_uchar4", "histogram_resize", "apply_3d_lut", "apply_1d_lut", "apply_exposure",
    "apply_transfer_function", "apply_chromatic_adaptation", "apply_matrix", "apply_output_transform",
    "apply_oetf_dwg", "apply_reverse_oetf_dwg", "apply_acescct_to_linear", "apply_linear_to_acescct",
    "apply_gamma_to_linear", "apply_linear_to_gamma", "apply_hdr_oetf", "apply_hdr_oetf_inverse", "apply_hdr_eotf",
    "apply_hdr_eotf_inverse", "apply_rec601_to_rec709", "apply_rec709_to_rec601", "apply_color_management",
    "convert_data_range", "apply_middle_grey_false_color", "apply_skin_tone_false_color",
    "apply_temperature_false_color", "apply_tint_false_color", "apply_saturation", "apply_levels",
    "apply_color_wheels_log", "apply_color_wheels", "apply_lift_gamma_gain", "apply_hsl_curves",
    "apply_yrgb_curve", "apply_rgb_curves", "apply_channel_tables", "apply_3d_lut_tables", "apply_watermark_profile"};

// Kernel names in the order the text declares them, after each dialect's keywords.
std::vector<std::string> declared_kernels(const std::string& text, const std::string& keywords)
{
    std::vector<std::string> names;
    // This is a plain text search, so the keywords would count inside a comment of the kernel text
    // as well. Each hit skips white space and takes the identifier that follows: "kernel void
    // apply_levels(" gives apply_levels.
    for (std::size_t at = text.find(keywords); at != std::string::npos; at = text.find(keywords, at + 1)) {
        std::size_t i = at + keywords.size();
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t end = i;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        names.push_back(text.substr(i, end - i));
    }
    return names;
}

TYPED_TEST(KernelEdges, ProgramFindsEveryKernelInTextOrder)
{
    const bool is_metal = std::is_same_v<TypeParam, metal_backend>;
    EXPECT_EQ(declared_kernels(is_metal ? vl_str_kernels_metal : vl_str_kernels_opencl,
                               is_metal ? "kernel void " : "__kernel void "),
              kernel_order);
    // The names in the list are distinct, so an equal count plus a successful lookup of each one
    // means the program holds these kernels and nothing else. A kernel added to the text must be
    // added to kernel_order at the same place.
    EXPECT_EQ(this->b.program.kernels.size(), kernel_order.size());
    for (const std::string& name : kernel_order)
        EXPECT_NO_THROW(this->b.program.kernel(name)) << name;
    // Helpers of the text are no kernels.
    EXPECT_THROW(this->b.program.kernel("interpolate_contrained_cubic"), std::runtime_error);
}

// ---- copy and 8-bit conversions -------------------------------------------------------------

TYPED_TEST(KernelEdges, CopyMovesFloatAndHalfFramesUnchanged)
{
    auto& b = this->b;
    constexpr std::size_t w = 3, h = 2, pitch = 4;
    for (bool is_half : {false, true}) {
        std::vector<gpu::float4> src(pitch * h), dst(pitch * h, gpu::float4{-9, -9, -9, -9});
        if (is_half) {
            // Values exact in half precision, four binary16 per pixel.
            std::vector<std::uint16_t> halves(8 * pitch * h, half_bits(-9.0f));
            // These cover the corners of binary16: 1.0009765625 is 1 + 2^-10, the smallest step
            // above 1; 65504 is the largest finite value; 0x1p-24 is the smallest subnormal. Half
            // pixels take 8 bytes against 16 for float, so they fill the first half of the same
            // float4 buffer, and the -9 pattern fills the rest.
            const float values[] = {0.5f, 1.0009765625f, -2.25f, 65504.0f, 0x1p-24f, 0.0f, 3.0f, 0.125f};
            for (std::size_t i = 0; i < 4 * pitch * h; ++i)
                halves[i] = half_bits(values[i % 8]);
            std::memcpy(static_cast<void*>(src.data()), halves.data(), halves.size() * 2);
        } else {
            for (std::size_t i = 0; i < src.size(); ++i)
                src[i] = f4(0.1 * i, -1.0 / (i + 1), 1e-30 * i, 7.0 + i);
        }
        auto s = b.template make_buffer<gpu::float4>(src.size());
        auto d = b.template make_buffer<gpu::float4>(dst.size());
        b.upload(s, src.data());
        b.upload(d, dst.data());
        // The destination comes before the source here, whereas the conversion and thumbnail
        // kernels below take their input first.
        b.launch("copy", w, h, d, s, w, h, pitch, is_half);
        std::vector<gpu::float4> out(dst.size());
        b.download(d, out.data());
        const std::size_t bytes = is_half ? 8 : 16;
        const auto* from = reinterpret_cast<const unsigned char*>(src.data());
        const auto* before = reinterpret_cast<const unsigned char*>(dst.data());
        const auto* after = reinterpret_cast<const unsigned char*>(out.data());
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < pitch; ++x) {
                // Pitch 4 against width 3 leaves one padding element per row, which must keep the
                // destination's old bytes. Pixel 1 of row 1 is e = 5, at byte 40 for half and 80
                // for float. Comparing bytes catches a changed sign of zero or a flushed
                // subnormal, which a tolerance would let through.
                const std::size_t e = y * pitch + x;
                const unsigned char* want = x < w ? from + e * bytes : before + e * bytes;
                EXPECT_EQ(std::memcmp(after + e * bytes, want, bytes), 0) << "half " << is_half << " element " << e;
            }
    }
}

TYPED_TEST(KernelEdges, EightBitValuesSurviveTheConversionRoundTrip)
{
    auto& b = this->b;
    // 64 pixels of four channels hold every 8-bit value once.
    constexpr std::size_t w = 16, h = 4;
    std::vector<gpu::uchar4> bytes(w * h);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = {std::uint8_t(4 * i), std::uint8_t(4 * i + 1), std::uint8_t(4 * i + 2), std::uint8_t(4 * i + 3)};
    auto in = b.template make_buffer<gpu::uchar4>(bytes.size());
    auto floats = b.template make_buffer<gpu::float4>(bytes.size());
    auto out = b.template make_buffer<gpu::uchar4>(bytes.size());
    b.upload(in, bytes.data());
    b.launch("uchar4_to_float4", w, h, in, floats, w, h, w, w);
    b.launch("float4_to_uchar4", w, h, floats, out, w, h, w, w);
    std::vector<gpu::float4> f(bytes.size());
    std::vector<gpu::uchar4> back(bytes.size());
    b.download(floats, f.data());
    b.download(out, back.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Fast maths may divide by multiplying with 1/255: two ulps.
        EXPECT_NEAR(f[i].x, bytes[i].x / 255.0, 1.2e-7);
        EXPECT_NEAR(f[i].w, bytes[i].w / 255.0, 1.2e-7);
        EXPECT_EQ(back[i], bytes[i]) << i;
    }
}

TYPED_TEST(KernelEdges, FloatToEightBitClampsAndRoundsToNearest)
{
    auto& b = this->b;
    // Scaled by 255, the values fall on both sides of a rounding point: 0.998 gives 254.49 and so
    // 254, 0.5 gives 127.5 and so 128, 127.4 and 127.6 split into 127 and 128, and 1/255 - 1e-6
    // gives 0.9997 and so 1, where truncation would give 0. Values below 0 and above 1 clamp to 0
    // and 255 instead of wrapping.
    const std::vector<gpu::float4> values = {f4(1.0, 0.999, -0.5, 2.0), f4(0.998, 0.5, 127.4 / 255, 127.6 / 255),
                                             f4(1.0 / 255 - 1e-6, 254.6 / 255, 0.0, 1e-3)};
    const std::vector<gpu::uchar4> want = {{255, 255, 0, 255}, {254, 128, 127, 128}, {1, 255, 0, 0}};
    auto in = b.template make_buffer<gpu::float4>(values.size());
    auto out = b.template make_buffer<gpu::uchar4>(values.size());
    b.upload(in, values.data());
    b.launch("float4_to_uchar4", values.size(), 1, in, out, values.size(), std::size_t(1), values.size(), values.size());
    std::vector<gpu::uchar4> got(values.size());
    b.download(out, got.data());
    EXPECT_EQ(got, want);
}

TYPED_TEST(KernelEdges, NeutralLutKeepsEveryEightBitValue)
{
    // 8-bit in, the identity camera-match LUT of 64 points, 8-bit out: a
    // neutral render must give back the frame. The lookup lands a hair below
    // some codes (k/255 - 1e-8), which truncation would drop to k - 1.
    auto& b = this->b;
    constexpr std::size_t w = 16, h = 4;
    std::vector<gpu::uchar4> bytes(w * h);
    // The three colours differ at every pixel, since red and blue are even and two apart while
    // green is odd, so a mixed-up channel cannot pass.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = {std::uint8_t(4 * i), std::uint8_t(255 - 4 * i), std::uint8_t(4 * i + 2), 255};
    std::vector<float> lut;
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                lut.insert(lut.end(), {x / 63.0f, y / 63.0f, z / 63.0f, 1.0f});
    auto texture = b.texture_3d(64, lut);
    auto in = b.template make_buffer<gpu::uchar4>(bytes.size());
    auto frame = b.template make_buffer<gpu::float4>(bytes.size());
    auto out = b.template make_buffer<gpu::uchar4>(bytes.size());
    b.upload(in, bytes.data());
    b.launch("uchar4_to_float4", w, h, in, frame, w, h, w, w);
    b.launch("apply_3d_lut", w, h, frame, w, h, w, false, std::size_t(64), texture);
    b.launch("float4_to_uchar4", w, h, frame, out, w, h, w, w);
    std::vector<gpu::uchar4> back(bytes.size());
    b.download(out, back.data());
    EXPECT_EQ(back, bytes);
}

// ---- thumbnail and overlay -----------------------------------------------------------------------

TYPED_TEST(KernelEdges, ThumbnailReadsNearestSourcePixelAndRoundsToEightBits)
{
    auto& b = this->b;
    // Source pixels name their own column and row (mod 256) in red and green.
    constexpr std::size_t in_w = 1920, in_h = 1080, out_w = 480, out_h = 270;
    std::vector<gpu::float4> source(in_w * in_h);
    // Blue 0.999 scales to 254.7 and must come out as 255, which tells rounding from truncation.
    // Alpha goes in as 0.2 and is expected back as 255: the thumbnail is opaque whatever the
    // source holds.
    for (std::size_t y = 0; y < in_h; ++y)
        for (std::size_t x = 0; x < in_w; ++x)
            source[y * in_w + x] = f4((x % 256) / 255.0, (y % 256) / 255.0, 0.999, 0.2);
    auto in = b.template make_buffer<gpu::float4>(source.size());
    auto out = b.template make_buffer<gpu::uchar4>(out_w * out_h);
    b.upload(in, source.data());
    b.launch("histogram_resize", out_w, out_h, in, out, in_w, in_h, in_w, out_w, out_h, out_w, false);
    std::vector<gpu::uchar4> thumb(out_w * out_h);
    b.download(out, thumb.data());
    // Both axes shrink by 4, so output column x reads source column 4x: column 99 reads 396 and
    // expects red 396 - 256 = 140. The steps of 7 and 3 sample the thumbnail, and ASSERT stops at
    // the first mismatch instead of reporting thousands.
    for (std::size_t y = 0; y < out_h; y += 7)
        for (std::size_t x = 0; x < out_w; x += 3) {
            const gpu::uchar4 want{std::uint8_t((4 * x) % 256), std::uint8_t((4 * y) % 256), 255, 255};
            ASSERT_EQ(thumb[y * out_w + x], want) << x << ", " << y;
        }
}

TYPED_TEST(KernelEdges, ThumbnailLeavesPixelsWhoseSourceIsOutsideTheInput)
{
    auto& b = this->b;
    // 200 x 100 half frame to 480 x 270: the last column rounds to source column 200.
    constexpr std::size_t in_w = 200, in_h = 100, out_w = 480, out_h = 270;
    std::vector<std::uint16_t> halves(4 * in_w * in_h);
    for (std::size_t i = 0; i < in_w * in_h; ++i) {
        halves[4 * i + 0] = half_bits(0.5f);
        halves[4 * i + 1] = half_bits(0.0f);
        halves[4 * i + 2] = half_bits(1.0f);
        halves[4 * i + 3] = half_bits(0.0f);
    }
    std::vector<gpu::float4> host(in_w * in_h);
    std::memcpy(static_cast<void*>(host.data()), halves.data(), halves.size() * 2);
    const gpu::uchar4 untouched{1, 2, 3, 4};
    std::vector<gpu::uchar4> thumb(out_w * out_h, untouched);
    auto in = b.template make_buffer<gpu::float4>(host.size());
    auto out = b.template make_buffer<gpu::uchar4>(thumb.size());
    b.upload(in, host.data());
    b.upload(out, thumb.data());
    b.launch("histogram_resize", out_w, out_h, in, out, in_w, in_h, in_w, out_w, out_h, out_w, true);
    b.download(out, thumb.data());
    const gpu::uchar4 written{128, 0, 255, 255};
    // The source is x * 200 / 480 to the nearest: column 479 gives 199.58 and so 200, one past the
    // end, while 478 gives 199.17 and stays inside. Rows behave alike: 269 * 100 / 270 = 99.63
    // goes to 100, so the last row is skipped too. Skipped pixels must keep the 1, 2, 3, 4
    // uploaded beforehand, and written ones hold 0.5 as 127.5 rounded up to 128.
    for (std::size_t y = 0; y < out_h; ++y) {
        EXPECT_EQ(thumb[y * out_w + out_w - 1], untouched) << y;
        EXPECT_EQ(thumb[y * out_w + out_w - 2], y < out_h - 1 ? written : untouched) << y;
    }
}

// Overlay texels that name their own position: red and green hold tx and ty
// mod 256, blue holds their high bits; alpha as given.
std::vector<gpu::uchar4> position_overlay(std::size_t w, std::size_t h, std::uint8_t alpha)
{
    // Blue packs the column's high part in its upper four bits and the row's in its lower four,
    // which works while both sizes stay within 4096. Texel (760, 140) stores red 248, green 140
    // and blue 2 * 16 = 32, and the reader gets 248 + 256 * 2 = 760 back.
    std::vector<gpu::uchar4> t(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            t[y * w + x] = {std::uint8_t(x % 256), std::uint8_t(y % 256), std::uint8_t((x / 256) * 16 + y / 256), alpha};
    return t;
}

TYPED_TEST(KernelEdges, OverlaySitsCentredAndFlipsRows)
{
    auto& b = this->b;
    constexpr std::size_t w = 1920, h = 1080, ow = 1440, oh = 360;
    auto overlay = b.texture_2d(ow, oh, position_overlay(ow, oh, 255));
    for (bool flip : {false, true}) {
        std::vector<gpu::float4> frame(w * h, f4(0.25, 0.25, 0.25, 0.5));
        auto buffer = b.template make_buffer<gpu::float4>(frame.size());
        b.upload(buffer, frame.data());
        b.launch("apply_watermark_profile", w, h, buffer, w, h, w, false, ow, oh, 1.0f, flip, overlay);
        b.download(buffer, frame.data());
        const auto texel_at = [&](std::size_t x, std::size_t y) {
            const gpu::float4 p = frame[y * w + x];
            const int r = int(std::lround(p.x * 255)), g = int(std::lround(p.y * 255)), hi = int(std::lround(p.z * 255));
            return std::pair<int, int>{r + 256 * (hi / 16), g + 256 * (hi % 16)};
        };
        // The origin is ((1920 - 1440) / 2, (1080 - 360) / 2) = (240, 360), so the overlay covers
        // columns 240..1679 and rows 360..719. Frame pixel (1000, 500) therefore shows texel (760,
        // 140), or row 359 - 140 = 219 when flipped. Flipping changes rows alone; the columns
        // stay.
        EXPECT_EQ(texel_at(240, 360), (std::pair<int, int>{0, flip ? 359 : 0}));
        EXPECT_EQ(texel_at(240 + 1439, 719), (std::pair<int, int>{1439, flip ? 0 : 359}));
        EXPECT_EQ(texel_at(1000, 500), (std::pair<int, int>{760, flip ? 359 - 140 : 140}));
        // The four points lie one pixel outside the left, right, top and bottom edges, and zero
        // tolerance asks for the exact old value there. The frame's alpha of 0.5 must also survive
        // under an opaque overlay, since the blend touches colour alone.
        for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{239, 360}, {1680, 360}, {240, 359}, {240, 720}}) {
            EXPECT_PIXEL_NEAR(frame[y * w + x], f4(0.25, 0.25, 0.25, 0.5), 0.0) << x << ", " << y;
        }
        EXPECT_EQ(frame[500 * w + 1000].w, 0.5f);
    }
}

TYPED_TEST(KernelEdges, OverlayBlendsByItsAlphaAndIsCutToTheFrame)
{
    auto& b = this->b;
    // An overlay wider than the frame: its centre part covers every column.
    constexpr std::size_t w = 100, h = 50, ow = 300, oh = 30;
    // The origin has to be signed: (100 - 300) / 2 = -100, so frame columns 0..99 read overlay
    // columns 100..199. Vertically the overlay starts at (50 - 30) / 2 = 10 and covers rows
    // 10..39, which puts its transparent row 5 on frame row 15.
    std::vector<gpu::uchar4> texels(ow * oh, gpu::uchar4{255, 0, 51, 102});
    for (std::size_t x = 0; x < ow; ++x)
        texels[5 * ow + x].w = 0;  // overlay row 5 is transparent
    auto overlay = b.texture_2d(ow, oh, texels);
    std::vector<gpu::float4> frame(w * h, f4(0.5, 0.5, 0.5, 1.0));
    auto buffer = b.template make_buffer<gpu::float4>(frame.size());
    b.upload(buffer, frame.data());
    b.launch("apply_watermark_profile", w, h, buffer, w, h, w, false, ow, oh, 0.5f, false, overlay);
    b.download(buffer, frame.data());
    // The weight is opacity times texel alpha: 0.5 * 102 / 255 = 0.2. Over grey 0.5 the texel (1,
    // 0, 0.2) gives red 0.4 + 0.2 = 0.6, green 0.4 and blue 0.4 + 0.04 = 0.44. Where the texel
    // alpha is 0 the weight is 0 and the frame must come back unchanged.
    const double blend = 0.5 * 102 / 255.0;
    const gpu::float4 blended = f4(0.5 * (1 - blend) + blend, 0.5 * (1 - blend), 0.5 * (1 - blend) + 0.2 * blend, 1.0);
    for (std::size_t x = 0; x < w; x += 9) {
        EXPECT_PIXEL_NEAR(frame[10 * w + x], blended, 1e-6) << x;      // overlay row 0
        EXPECT_PIXEL_NEAR(frame[39 * w + x], blended, 1e-6) << x;      // overlay row 29
        EXPECT_PIXEL_NEAR(frame[15 * w + x], f4(0.5, 0.5, 0.5, 1), 0.0) << x;  // transparent row
        EXPECT_PIXEL_NEAR(frame[9 * w + x], f4(0.5, 0.5, 0.5, 1), 0.0) << x;
        EXPECT_PIXEL_NEAR(frame[40 * w + x], f4(0.5, 0.5, 0.5, 1), 0.0) << x;
    }
}

// ---- colour wheels from angles ---------------------------------------------------------------------

TYPED_TEST(KernelEdges, ColourWheelsFromAnglesMatchTheRowsModel)
{
    auto& b = this->b;
    const std::vector<gpu::float4> pixels = {f4(0, 0, 0, 1), f4(0.18, 0.18, 0.18, 1), f4(0.9, 0.4, 0.1, 0.5),
                                             f4(0.2, 0.5, 0.8, 1), f4(1.2, 1.0, 0.9, 1), f4(-0.1, 0.3, 0.6, 1)};
    struct wheels {
        std::array<float, 2> s, m, h;  // (angle, amount)
    };
    for (const wheels wh : {wheels{{0, 0}, {1, 0}, {-2, 0}}, wheels{{1.5707964f, 1}, {-2.0f, 0.5f}, {2.5f, 0.8f}},
                            wheels{{-3.0f, 0.3f}, {0.2f, -0.4f}, {3.1415927f, 1}}}) {
        auto frame = b.template make_buffer<gpu::float4>(pixels.size());
        b.upload(frame, pixels.data());
        b.launch_color_wheels(frame, pixels.size(), 1, pixels.size(), false, wh.s, wh.m, wh.h);
        std::vector<gpu::float4> got(pixels.size());
        b.download(frame, got.data());
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const gpu::float4& p = pixels[i];
            // The model gets the float angles widened to double, so both sides start from the same
            // rounded values; 1.5707964f is slightly more than pi / 2, and a double pi / 2 could
            // fall in another quadrant.
            const double4 want = ref::apply_color_wheels({p.x, p.y, p.z, p.w}, {wh.s[0], wh.s[1]}, {wh.m[0], wh.m[1]},
                                                         {wh.h[0], wh.h[1]});
            EXPECT_PIXEL_NEAR(got[i], f4(want.x, want.y, want.z, want.w), 1e-5) << i;
        }
    }
}

// ---- stated values of curves and colour kernels --------------------------------------------------------

TYPED_TEST(KernelEdges, OutputTransformPutsSceneGreyWhereStated)
{
    auto& b = this->b;
    auto m = b.matrix(ref::ciexyz_rec709);
    // This is 0.18 times the D65 white point in XYZ, which the matrix turns into equal red, green
    // and blue of 0.18, so one expected number serves the three channels. The identifiers are 17
    // for Rec.709 gamma, 24 for HLG and 31 for PQ, and alpha 0.7 has to pass through each of them.
    const gpu::float4 grey = f4(0.18 * 0.95047, 0.18, 0.18 * 1.08883, 0.7);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_output_transform", grey, 17u, m), f4(0.389, 0.389, 0.389, 0.7), 1e-3);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_output_transform", grey, 24u, m), f4(0.38, 0.38, 0.38, 0.7), 1e-3);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_output_transform", grey, 31u, m), f4(0.38, 0.38, 0.38, 0.7), 3e-3);
    // No light, in the tone curve, is 0 rather than whatever log2(0) gives under fast maths.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_output_transform", f4(0, 0, 0, 1), 17u, m), f4(0, 0, 0, 1), 0.0);
}

TYPED_TEST(KernelEdges, HdrKernelsMeetTheirStatedSignals)
{
    auto& b = this->b;
    const gpu::float4 one = f4(1, 1, 1, 0.5);
    // HLG light runs over 0..12, and its lower part is sqrt(light) / 2: 1 gives 0.5, and 12 gives
    // the full signal 1. PQ of no light is not 0 but about 7.3e-7, hence the small expected value
    // below.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_oetf", one, 24u, 1.0f), f4(0.5, 0.5, 0.5, 0.5), 1e-6);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_oetf", f4(12, 12, 12, 1), 24u, 1.0f), f4(1, 1, 1, 1), 1e-5);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_oetf", f4(0, 0, 0, 1), 31u, 1.0f), f4(7.3e-7, 7.3e-7, 7.3e-7, 1), 0.1e-7);
    // Light far beyond the PQ peak must not push the signal past 1, so that bound is checked
    // without a tolerance and the closeness to 1 apart from it.
    const gpu::float4 bright = one_pixel(b, "apply_hdr_oetf", f4(1e4, 1e6, 1e9, 1), 31u, 1.0f);
    EXPECT_LE(bright.x, 1.0f);
    EXPECT_LE(bright.z, 1.0f);
    EXPECT_NEAR(bright.z, 1.0f, 1e-5);
    // Signal 0.5 is light 1, and the scaling of 2 divides it back to 0.5.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_oetf_inverse", f4(0.5, 0.5, 0.5, 1), 24u, 2.0f), f4(0.5, 0.5, 0.5, 1), 1e-6);
    // PQ signal 1 stands for 10,000 cd/m2, so a result of 100 means light is counted in units of
    // 100 cd/m2; on the same scale HLG's 10 is a 1,000 cd/m2 display. A signal of 1.5 clamps to 1
    // and gives the same 100.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_eotf", one, 31u, 1.0f), f4(100, 100, 100, 0.5), 1e-3);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_eotf", f4(1.5, 1.5, 1.5, 1), 31u, 1.0f), f4(100, 100, 100, 1), 1e-3);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_eotf", one, 24u, 1.0f), f4(10, 10, 10, 0.5), 1e-4);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_eotf", f4(0, 0, 0, 1), 24u, 1.0f), f4(0, 0, 0, 1), 0.0);
    // Any identifier but HLG is PQ.
    const gpu::float4 s = f4(0.3, 0.6, 0.9, 1);
    for (unsigned other : {17u, 0u}) {
        EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_eotf", s, other, 1.0f), one_pixel(b, "apply_hdr_eotf", s, 31u, 1.0f), 0.0);
        EXPECT_PIXEL_NEAR(one_pixel(b, "apply_hdr_oetf", s, other, 1.0f), one_pixel(b, "apply_hdr_oetf", s, 31u, 1.0f), 0.0);
    }
}

TYPED_TEST(KernelEdges, SignalConversionsAtRestChangeNothing)
{
    auto& b = this->b;
    const gpu::float4 p = f4(0.3, 0.55, 0.8, 0.25);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_color_management", p, 12u, 17u, 12u, 17u, 1u, 1.0f), p, 2e-6);
    for (unsigned range : {0u, 1u}) {
        // A neutral grey has no colour difference, so the choice of Rec.601 or Rec.709 luma
        // weights cannot move it in either range.
        const gpu::float4 grey = f4(0.4, 0.4, 0.4, 1);
        EXPECT_PIXEL_NEAR(one_pixel(b, "apply_rec601_to_rec709", grey, range), grey, 1e-6);
        EXPECT_PIXEL_NEAR(one_pixel(b, "apply_rec709_to_rec601", grey, range), grey, 1e-6);
    }
    // Range 1 is full and 0 is limited, in 10-bit codes 64..940 of 1023: 0.5 becomes 64 + 0.5 *
    // 876 = 502. The way back subtracts 64 and divides by 876. Equal source and target, or an
    // identifier other than these two, such as 2, leaves the pixel exactly as it was.
    EXPECT_PIXEL_NEAR(one_pixel(b, "convert_data_range", f4(0, 1, 0.5, 1), 1u, 0u),
                      f4(64.0 / 1023, 940.0 / 1023, 502.0 / 1023, 1), 1e-7);
    EXPECT_PIXEL_NEAR(one_pixel(b, "convert_data_range", f4(64.0 / 1023, 940.0 / 1023, 0.5, 1), 0u, 1u),
                      f4(0, 1, (0.5 - 64.0 / 1023) * 1023 / 876, 1), 1e-6);
    for (const auto& [src, tgt] : {std::pair{1u, 1u}, std::pair{0u, 0u}, std::pair{2u, 0u}, std::pair{1u, 2u}})
        EXPECT_PIXEL_NEAR(one_pixel(b, "convert_data_range", p, src, tgt), p, 0.0);
    // The power works on the magnitude and the sign is put back: -0.5 gives -(0.5^2.4), about
    // -0.189, where a bare pow would give NaN for a negative base.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_gamma_to_linear", f4(-0.5, 0.5, 0, 1), 2.4f),
                      f4(-std::pow(0.5, 2.4), std::pow(0.5, 2.4), 0, 1), 1e-6);
}

TYPED_TEST(KernelEdges, ExposureMatricesAndLutAtTheirStatedValues)
{
    auto& b = this->b;
    // Exposure counts stops, so 1 doubles the light, and a negative maximum turns the limit off:
    // 1.5 becomes 3. In the next case the limit of 0.5 cuts 0.8 to 0.5, while -0.4 passes, because
    // the limit works from above.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_exposure", f4(0.4, 1.5, -0.2, 0.3), 1.0f, -1.0f), f4(0.8, 3.0, -0.4, 0.3), 1e-7);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_exposure", f4(0.4, 0.2, -0.2, 0.3), 1.0f, 0.5f), f4(0.5, 0.4, -0.4, 0.3), 1e-7);
    // Rows that sum to 1 keep every pixel, off-diagonal terms or not.
    auto balanced = b.matrix({{{0.8, 0.3, -0.1}, {0.2, 0.5, 0.3}, {-0.4, 0.4, 1.0}}});
    // An ordinary matrix product would give red 0.8 * 0.3 + 0.3 * 0.6 - 0.1 * 0.9 = 0.33. The
    // expected 0.3 holds because the kernel scales each channel by the sum of its row instead of
    // mixing the channels.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_chromatic_adaptation", f4(0.3, 0.6, 0.9, 1), balanced), f4(0.3, 0.6, 0.9, 1), 1e-7);
    std::vector<float> identity;
    for (int z = 0; z < 33; ++z)
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x)
                identity.insert(identity.end(), {x / 32.0f, y / 32.0f, z / 32.0f, 1.0f});
    auto lut = b.texture_3d(33, identity);
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_3d_lut", f4(0.123, 0.5, 0.987, 0.3), std::size_t(33), lut),
                      f4(0.123, 0.5, 0.987, 0.3), 1e-6);
    // Coordinates outside 0..1 clamp to the outer faces, and alpha comes from the pixel: 2 is kept
    // although each lattice point stores 1.
    EXPECT_PIXEL_NEAR(one_pixel(b, "apply_3d_lut", f4(-0.5, 1.5, 3.0, 2.0), std::size_t(33), lut), f4(0, 1, 1, 2), 1e-6);
}

// The 3-D LUT blends texel pairs that never reach past the lattice: on and
// beyond its faces a point must take the outer texels (exactly at the
// corners), on lattices down to two points a side, in whole and partial groups.
TYPED_TEST(KernelEdges, LutOnAndBeyondItsFacesTakesTheOuterTexels)
{
    auto& b = this->b;
    for (const int n : {2, 3, 5}) {
        SCOPED_TRACE(n);
        std::vector<float> lattice;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const double r = x / (n - 1.0), g = y / (n - 1.0), bl = z / (n - 1.0);
                    lattice.insert(lattice.end(), {float(0.6 * r + 0.3 * g * bl + 0.05), float(0.9 * g * g + 0.1 * r),
                                                   float(0.2 * r * g + 0.7 * bl + 0.1 * r * bl), 1.0f});
                }
        const std::size_t side = static_cast<std::size_t>(n);
        auto lut = b.texture_3d(side, lattice);
        const ref::texture model{lattice, side, side, side, 4};
        const auto texel = [&](int x, int y, int z) {
            const float* t = &lattice[4 * ((z * n + y) * n + x)];
            return gpu::float4{t[0], t[1], t[2], 0.0f};
        };
        // Corners beyond every face, then points on and beyond single faces.
        std::vector<gpu::float4> pixels;
        std::vector<gpu::float4> corners;
        // The three bits of c choose the low or high face per axis: c = 5 sets x and z, so the
        // pixel is (1.5, -1, 1.25) and the expected texel is (n - 1, 0, n - 1). With two points a
        // side, these eight corners are the whole lattice.
        for (int c = 0; c < 8; ++c) {
            const bool hx = c & 1, hy = c & 2, hz = c & 4;
            pixels.push_back(f4(hx ? 1.5 : -0.5, hy ? 2.0 : -1.0, hz ? 1.25 : -0.25, 0.5));
            corners.push_back(texel(hx ? n - 1 : 0, hy ? n - 1 : 0, hz ? n - 1 : 0));
        }
        for (const double v : {0.0, 0.37, 0.999, 1.0, 1.3})
            for (const gpu::float4& p : {f4(v, 0.4, 0.7, 1.0), f4(0.2, v, 0.9, 1.0), f4(0.6, 0.1, v, 1.0)})
                pixels.push_back(p);
        const std::size_t count = pixels.size();  // 23: one whole group and one partial
        const std::vector<gpu::float4> got =
            run_pixels(b, pixels, count, [&](auto& frame, std::size_t w, std::size_t h, std::size_t pitch) {
                b.launch("apply_3d_lut", w, h, frame, w, h, pitch, false, side, lut);
            });
        for (std::size_t i = 0; i < count; ++i) {
            const gpu::float4& p = pixels[i];
            if (i < corners.size()) {
                // Zero tolerance: at a corner each axis must weigh the outer texel with exactly 1,
                // so a slightly wrong weight or a pair that reaches past the lattice shows.
                // Elsewhere the lookup blends, and the model with clamped linear filtering sets
                // the value.
                EXPECT_PIXEL_NEAR(got[i], f4(corners[i].x, corners[i].y, corners[i].z, p.w), 0.0) << "corner " << i;
            } else {
                const double4 want = ref::apply_3d_lut({p.x, p.y, p.z, p.w}, model);
                EXPECT_PIXEL_NEAR(got[i], f4(want.x, want.y, want.z, want.w), 2e-6)
                    << "(" << p.x << ", " << p.y << ", " << p.z << ")";
            }
        }
    }
}

TYPED_TEST(KernelEdges, CameraTableIsReadAtItsStatedTexels)
{
    auto& b = this->b;
    // Texel i holds i, so the result is the lookup position in texel units.
    constexpr std::size_t n = 16384;
    std::vector<float> table(n);
    for (std::size_t i = 0; i < n; ++i)
        table[i] = float(i);
    auto texture = b.texture_1d(n, table);
    const float lo = 0.1f, mid = 0.4f, hi = 0.9f;
    // Each bound holds two points as (x, y, x, y), and both lines have slope 0.5 / 0.1 = 5. Their
    // heights at the bounds, -1 and 3.5, differ from the table's end values, 0 and 16383, so the
    // result tells whether the line or the table was read.
    const gpu::float4 left{lo, -1.0f, 0.2f, -0.5f}, right{0.8f, 3.0f, hi, 3.5f};
    const gpu::float4 got = one_pixel(b, "apply_transfer_function", f4(mid, lo, hi, 1), left, mid, right, n, texture);
    EXPECT_NEAR(got.x, 8192.0, 0.01);  // the centre of texel N/2
    EXPECT_NEAR(got.y, 0.0, 0.01);     // at the lower bound: the table's first texel, not the line
    EXPECT_NEAR(got.z, n - 1.0, 0.01); // at the upper bound: its last texel
    // Outside the bounds the lines take over: 0.0 is 0.1 below lo and gives -1.5, 1.0 is 0.1 above
    // hi and gives 4.0. The third input is the float directly below lo, so the bound itself
    // belongs to the table and the next value down to the line.
    const gpu::float4 outside =
        one_pixel(b, "apply_transfer_function", f4(0.0, 1.0, std::nextafter(lo, 0.0f), 1), left, mid, right, n, texture);
    EXPECT_NEAR(outside.x, -1.0 - 0.1 * 5.0, 1e-5);  // line through the first two points
    EXPECT_NEAR(outside.y, 3.5 + 0.1 * 5.0, 1e-5);   // line through the last two points
    EXPECT_NEAR(outside.z, -1.0, 1e-5);
}

// S-Log3 in double, from Sony's published formulas (legal-range code values).
double slog3_decode(double v)
{
    // Code 420 decodes to 10^0 * 0.19 - 0.01 = 0.18, mid grey, and code 95 to 0 in the straight
    // part. The two parts meet at 171.21, where both give 0.01125; the encoder switches at that
    // light value, so the pair stay each other's inverse across the join. Code 0 decodes to about
    // -0.014, which is why one of the tables below starts under zero.
    return v >= 171.2102946929 / 1023.0 ? std::pow(10.0, (v * 1023.0 - 420.0) / 261.5) * 0.19 - 0.01
                                        : (v * 1023.0 - 95.0) * 0.01125 / (171.2102946929 - 95.0);
}
double slog3_encode(double l)
{
    return l >= 0.01125 ? (420.0 + std::log10((l + 0.01) / 0.19) * 261.5) / 1023.0
                        : (l * (171.2102946929 - 95.0) / 0.01125 + 95.0) / 1023.0;
}

TYPED_TEST(KernelEdges, CameraTableStageFollowsTheCurveAtBothEndsAndTheMiddle)
{
    // Both tables laid out as the colour-science model lays them: 16,384
    // samples, each half end to end, split at mid grey. The stage alone must
    // give the curve in double wherever it is read, ends included.
    auto& b = this->b;
    constexpr std::size_t n = 16384, half = n / 2;
    struct direction {
        const char* what;
        double (*curve)(double);
        double lo, mid, hi;
    };
    const double mid_cv = slog3_encode(0.18);
    for (const direction d : {direction{"code value to linear", slog3_decode, 0.0, mid_cv, 1.0},
                              direction{"linear to code value", slog3_encode, slog3_decode(0.0), 0.18, 4.0}}) {
        std::vector<float> table(n);
        // Each half has its own step, and mid is stored twice: with half = 8192, sample 8191 ends
        // the lower half at mid and sample 8192 starts the upper half at mid. Dividing by half - 1
        // is what puts the last sample of a half on its end point; dividing by half would stop one
        // step short.
        const auto position = [&](std::size_t i) {
            return i < half ? d.lo + (d.mid - d.lo) * double(i) / double(half - 1)
                            : d.mid + (d.hi - d.mid) * double(i - half) / double(half - 1);
        };
        for (std::size_t i = 0; i < n; ++i)
            table[i] = float(d.curve(position(i)));
        auto texture = b.texture_1d(n, table);
        // The bounds repeat the first two and last two samples, as floats, so the straight lines
        // outside continue the table. lo and hi are then taken from these rounded bounds rather
        // than from the doubles, so that the end inputs equal the kernel's bounds exactly and are
        // read from the table.
        const gpu::float4 left{float(position(0)), table[0], float(position(1)), table[1]};
        const gpu::float4 right{float(position(n - 2)), table[n - 2], float(position(n - 1)), table[n - 1]};
        const float lo = left.x, hi = right.z, mid = float(d.mid);
        // Both ends of each half and points inside them.
        const float low_mid = float(0.5 * (double(lo) + d.mid)), high_mid = float(0.5 * (d.mid + double(hi)));
        const float inner_lo = float(position(3) + 0.37 * (position(4) - position(3)));
        const float inner_hi = float(position(n - 4) + 0.61 * (position(n - 3) - position(n - 4)));
        // The float just below mid reads the end of the lower half and mid itself the start of the
        // upper half. The inner points lie 0.37 and 0.61 of the way between two samples, so
        // interpolation is tested as well as stored values.
        const std::vector<float> at = {lo, inner_lo, low_mid, std::nextafter(mid, lo), mid, high_mid, inner_hi, hi};
        std::vector<gpu::float4> pixels;
        for (float v : at)
            pixels.push_back({v, v, v, 1.0f});
        const auto got = run_pixels(b, pixels, pixels.size(), [&](auto& frame, std::size_t w, std::size_t h, std::size_t p) {
            b.launch("apply_transfer_function", w, h, frame, w, h, p, false, left, mid, right, n, texture);
        });
        for (std::size_t k = 0; k < at.size(); ++k) {
            const double want = d.curve(double(at[k]));
            // The tolerance is relative, with a floor at mid grey: a result of 4 may be off by
            // 8e-6, while one near 0 gets 3.6e-7 instead of a bound that shrinks to nothing.
            const double tol = 2e-6 * std::max(std::fabs(want), 0.18);
            EXPECT_NEAR(got[k].x, want, tol) << d.what << " at " << at[k];
        }
    }
}

TYPED_TEST(KernelEdges, GradingAtRestChangesNothing)
{
    auto& b = this->b;
    const std::vector<gpu::float4> pixels = {f4(-0.5, 0.3, 1.7, 1), f4(0.2, 0.73, 1.0, 0.5), f4(0, 0.08, 0.405, 1),
                                             f4(0.9, 0.1, 0.6, 1)};
    // One launch carries the four pixels together, with values below 0 and above 1 among them, so
    // a neutral setting must also leave those unclamped.
    const auto each = [&](const char* what, auto launch, double tol) {
        const auto got = run_pixels(b, pixels, pixels.size(), launch);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_PIXEL_NEAR(got[i], pixels[i], tol) << what << " pixel " << i;
        }
    };
    each("saturation 1", [&](auto& f, auto w, auto h, auto p) { b.launch("apply_saturation", w, h, f, w, h, p, false, 1.0f); }, 1e-6);
    each("levels", [&](auto& f, auto w, auto h, auto p) { b.launch("apply_levels", w, h, f, w, h, p, false, 0.0f, 0.5f, 1.0f); }, 1e-6);
    each("lift gamma gain",
         [&](auto& f, auto w, auto h, auto p) { b.launch("apply_lift_gamma_gain", w, h, f, w, h, p, false, 0.0f, 0.0f, 0.0f); }, 2e-6);
    // The outer rows rest at 1 and the middle row at 0, so neither all ones nor all zeros is the
    // neutral setting.
    std::vector<gpu::float4> rows = {{1, 1, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}};
    auto wheels = b.template make_buffer<gpu::float4>(3);
    b.upload(wheels, rows.data());
    each("wheels", [&](auto& f, auto w, auto h, auto p) { b.launch("apply_color_wheels_log", w, h, f, w, h, p, false, wheels); }, 1e-6);
    // Zeros are neutral here because these curves hold changes to the pixel, unlike the tone
    // curves below, which hold the output value and need a ramp.
    std::vector<float> zero(4 * 4096, 0.0f);
    auto hsl = b.texture_1d4(4096, zero);
    each("hsl curves", [&](auto& f, auto w, auto h, auto p) { b.launch("apply_hsl_curves", w, h, f, w, h, p, false, std::size_t(4096), hsl); }, 2e-6);
    // Dividing by 4095 puts exactly 0 and 1 on the first and last texel, and the four equal
    // components serve red, green, blue and luma at once. The pixels at -0.5 and 1.7 are carried
    // on by the lines through the end samples, which have slope 1 here.
    std::vector<float> identity;
    for (int i = 0; i < 4096; ++i)
        identity.insert(identity.end(), 4, float(i) / 4095.0f);
    auto curves = b.texture_1d4(4096, identity);
    each("luma curve", [&](auto& f, auto w, auto h, auto p) { b.launch("apply_yrgb_curve", w, h, f, w, h, p, false, std::size_t(4096), curves); }, 2e-6);
    each("rgb curves", [&](auto& f, auto w, auto h, auto p) { b.launch("apply_rgb_curves", w, h, f, w, h, p, false, std::size_t(4096), curves); }, 2e-6);
    // Saturation 0 gives the Rec.709 luma.
    const gpu::float4 grey = one_pixel(b, "apply_saturation", f4(0.9, 0.1, 0.6, 0.5), 0.0f);
    const double l = 0.2126 * 0.9 + 0.7152 * 0.1 + 0.0722 * 0.6;
    EXPECT_PIXEL_NEAR(grey, f4(l, l, l, 0.5), 1e-6);
}

// ---- exposure guides ---------------------------------------------------------------------------------

// A grey pixel whose linear light is y, in DaVinci Intermediate, the one
// timeline curve the guides decode without a table.
gpu::float4 intermediate_grey(double y, double alpha = 1.0)
{
    const double c = ref::oetf_davinci_intermediate(y);
    return f4(c, c, c, alpha);
}

// A guide colour (0..255 each) as the guides encode it for a DaVinci
// Intermediate timeline: square-root Rec.2020 back to light, DaVinci Wide Gamut.
gpu::float4 intermediate_paint(double r, double g, double bl)
{
    const double4 lin = ref::gamma_function({r / 255, g / 255, bl / 255, 1.0}, 2.0);
    // Applied from right to left: Rec.2020 light to XYZ, then XYZ to DaVinci Wide Gamut. No white
    // adaptation is needed in between, because both spaces share the D65 white.
    const double4 dwg = ref::multiply(ref::ciexyz_dwg, ref::multiply(ref::rec2020_ciexyz, lin));
    return f4(ref::oetf_davinci_intermediate(dwg.x), ref::oetf_davinci_intermediate(dwg.y),
              ref::oetf_davinci_intermediate(dwg.z), 1.0);
}

template <typename B>
gpu::float4 guide(B& b, const char* kernel, gpu::float4 p)
{
    // For a grey pixel the choice of primaries does not matter, since the luminance row of the
    // matrix sums to 1 and gives back the grey's own light. The table and bounds are passed
    // because the kernel takes them, but identifier 30, DaVinci Intermediate, is decoded by
    // formula, so zeros will do.
    auto m = b.matrix(ref::rec709_ciexyz);
    std::vector<float> unused(16, 0.0f);
    auto table = b.texture_1d(16, unused);
    const gpu::float4 bounds{0.0f, 0.5f, 1.0f, 0.0f};
    return one_pixel(b, kernel, p, bounds, m, 30u, std::size_t(16), table);
}

// The grouped kernels (HSL curves, 3-D LUT, colour wheels, tone curves, baked
// tables, camera curves) take
// sixteen pixels per work item, as lanes of the device's vector width (OpenCL) or four (Metal):
// rows whose width is not a multiple of sixteen end in a partial group, and a
// padded pitch leaves pixels between rows that no item may touch. Every pixel
// must come out as it does alone in a one-pixel frame, and near the
// double-precision model.
TYPED_TEST(KernelEdges, GroupKernelsOnPartialGroupsMatchEachPixelAlone)
{
    auto& b = this->b;
    std::vector<float> table;
    for (int i = 0; i < 256; ++i) {
        const double h = i / 255.0;
        table.insert(table.end(), {float(0.06 * std::sin(2 * std::numbers::pi * h)), float(0.1 * std::cos(2 * std::numbers::pi * h)),
                                   float(-0.09 * std::sin(4 * std::numbers::pi * h)), 1.0f});
    }
    auto hsl = b.texture_1d4(256, table);
    const ref::texture hsl_model{table, 256, 1, 1, 4};
    const std::vector<float> lattice = bending_lattice();
    auto lut = b.texture_3d(9, lattice);
    const ref::texture lut_model{lattice, 9, 9, 9, 4};
    // Four different tone curves (red, green, blue, luma).
    std::vector<float> curve_texels;
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        curve_texels.insert(curve_texels.end(), {float(std::pow(v, 0.8)), float(v * v), float(0.1 + 0.8 * v),
                                                 float(v + 0.05 * std::sin(2 * std::numbers::pi * v))});
    }
    auto curves = b.texture_1d4(256, curve_texels);
    const ref::texture curves_model{curve_texels, 256, 1, 1, 4};
    // The red, green and blue curves as baked channel tables lie (planar).
    const std::vector<float> table_texels = planar_texels(curve_texels);
    auto tables_texture = b.texture_1d4(256, table_texels);
    const ref::texture tables_model{table_texels, 256, 1, 1, 4};
    // Wheel rows that lift the shadows blue, push the midtones red and warm the highlights.
    const std::vector<gpu::float4> rows = {{0.9f, 1.0f, 1.2f, 0.0f}, {0.05f, -0.02f, -0.03f, 0.0f}, {1.1f, 1.0f, 0.85f, 0.0f}};
    auto wheel_rows = b.template make_buffer<gpu::float4>(3);
    b.upload(wheel_rows, rows.data());
    std::array<double4, 3> rows_model;
    for (int i = 0; i < 3; ++i)
        rows_model[i] = {rows[i].x, rows[i].y, rows[i].z, 0.0};
    // Baked-table ends inside and around 0.05..0.9 over the same tone curves.
    const std::array<gpu::float4, 4> table_ends = {gpu::float4{0.1f, -0.2f, 0.3f, 0.0f}, gpu::float4{0.5f, 1.0f, 2.0f, 0.0f},
                                                   gpu::float4{0.9f, 1.1f, 0.7f, 0.0f}, gpu::float4{1.5f, 0.25f, -1.0f, 0.0f}};
    const ref::channel_table_ends table_ends_model{0.05, 0.9, {0.1, -0.2, 0.3, 0.0}, {0.5, 1.0, 2.0, 0.0},
                                                   {0.9, 1.1, 0.7, 0.0}, {1.5, 0.25, -1.0, 0.0}};
    // A camera curve: a one-channel table bent differently below and above mid.
    std::vector<float> camera_texels;
    // The curve jumps at the middle: sample 127 holds about 0.199 and sample 128 about 0.42. The
    // grey at 0.5 sits right on mid, so a lookup that blended the two halves would land between
    // them and fail.
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        camera_texels.push_back(float(t < 0.5 ? 0.05 + 0.6 * t * t : 0.2 + 0.7 * std::sqrt(t - 0.4)));
    }
    auto camera = b.texture_1d(256, camera_texels);
    const ref::texture camera_model{camera_texels, 256, 1, 1, 1};
    const std::array<gpu::float4, 2> camera_bounds = {gpu::float4{0.1f, 0.02f, 0.2f, 0.05f},
                                                      gpu::float4{0.8f, 0.7f, 0.95f, 0.9f}};
    // The same tables either side of the lattice in one launch, the second
    // run with its own ends.
    const std::array<gpu::float4, 4> last_ends = {gpu::float4{0.02f, 0.1f, 0.05f, 0.0f}, gpu::float4{1.2f, 0.8f, 0.4f, 0.0f},
                                                  gpu::float4{0.7f, 0.9f, 0.85f, 0.0f}, gpu::float4{0.3f, 1.4f, 0.6f, 0.0f}};
    const ref::channel_table_ends last_ends_model{0.05, 0.9, {0.02, 0.1, 0.05, 0.0}, {1.2, 0.8, 0.4, 0.0},
                                                  {0.7, 0.9, 0.85, 0.0}, {0.3, 1.4, 0.6, 0.0}};
    std::vector<gpu::float4> runs = table_run(0.05f, 0.9f, table_ends, table_texels);
    // A run is six elements of bounds, ends and head plus 256 texels, so the second one starts at
    // element 262. The kernel is given this offset, and it has to be taken before the second run
    // is appended.
    const std::size_t after_at = runs.size();
    const std::vector<gpu::float4> last_run = table_run(0.05f, 0.9f, last_ends, table_texels);
    runs.insert(runs.end(), last_run.begin(), last_run.end());
    auto fused_tables = b.template make_buffer<gpu::float4>(runs.size());
    b.upload(fused_tables, runs.data());
    using frame_t = decltype(b.template make_buffer<gpu::float4>(1));
    using launch_fn = std::function<void(frame_t&, std::size_t, std::size_t, std::size_t)>;
    struct group_kernel {
        const char* name;
        launch_fn launch;
        std::function<double4(const double4&)> model;
    };
    const std::vector<group_kernel> kernels = {
        {"apply_hsl_curves",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_hsl_curves", w, h, frame, w, h, pitch, false, std::size_t(256), hsl);
         },
         [&](const double4& p) { return ref::apply_hsl_curves(p, hsl_model); }},
        {"apply_3d_lut",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_3d_lut", w, h, frame, w, h, pitch, false, std::size_t(9), lut);
         },
         [&](const double4& p) { return ref::apply_3d_lut(p, lut_model); }},
        {"apply_color_wheels_log",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_color_wheels_log", w, h, frame, w, h, pitch, false, wheel_rows);
         },
         [&](const double4& p) { return ref::apply_color_wheels_log(p, rows_model); }},
        {"apply_color_wheels",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch_color_wheels(frame, w, h, pitch, false, {0.7f, 0.3f}, {-2.0f, 0.5f}, {2.5f, 0.4f});
         },
         [&](const double4& p) { return ref::apply_color_wheels(p, {0.7f, 0.3f}, {-2.0f, 0.5f}, {2.5f, 0.4f}); }},
        {"apply_levels",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_levels", w, h, frame, w, h, pitch, false, 0.05f, 0.45f, 0.9f);
         },
         [&](const double4& p) { return ref::apply_levels(p, 0.05f, 0.45f, 0.9f); }},
        {"apply_lift_gamma_gain",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_lift_gamma_gain", w, h, frame, w, h, pitch, false, 0.3f, -0.2f, 0.25f);
         },
         [&](const double4& p) { return ref::apply_lift_gamma_gain(p, 0.3f, -0.2f, 0.25f); }},
        {"apply_yrgb_curve",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_yrgb_curve", w, h, frame, w, h, pitch, false, std::size_t(256), curves);
         },
         [&](const double4& p) { return ref::apply_yrgb_curve(p, curves_model); }},
        {"apply_rgb_curves",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_rgb_curves", w, h, frame, w, h, pitch, false, std::size_t(256), curves);
         },
         [&](const double4& p) { return ref::apply_rgb_curves(p, curves_model); }},
        {"apply_channel_tables",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_channel_tables", w, h, frame, w, h, pitch, false, 0.05f, 0.9f, table_ends[0], table_ends[1],
                      table_ends[2], table_ends[3], std::size_t(256), tables_texture);
         },
         [&](const double4& p) { return ref::apply_channel_tables(p, table_ends_model, tables_model); }},
        {"apply_3d_lut_tables",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             // After the tables come the flag for the first run, the saturation flag and amount,
             // the flag for the second run and its offset, then the channel orders in and out, 0
             // being RGBA.
             b.launch("apply_3d_lut_tables", w, h, frame, w, h, pitch, false, fused_tables, true, true, 1.3f, true,
                      after_at, 0u, 0u, std::size_t(9), lut);
         },
         [&](const double4& p) {
             const double4 first = ref::apply_channel_tables(p, table_ends_model, tables_model);
             return ref::apply_channel_tables(ref::apply_3d_lut(ref::apply_saturation(first, 1.3f), lut_model),
                                              last_ends_model, tables_model);
         }},
        {"apply_transfer_function",
         [&](frame_t& frame, std::size_t w, std::size_t h, std::size_t pitch) {
             b.launch("apply_transfer_function", w, h, frame, w, h, pitch, false, camera_bounds[0], 0.5f,
                      camera_bounds[1], std::size_t(256), camera);
         },
         [&](const double4& p) {
             return ref::apply_transfer_function(p, {0.1, 0.02, 0.2, 0.05}, 0.5, {0.8, 0.7, 0.95, 0.9}, camera_model);
         }},
    };
    const std::vector<gpu::float4> colours = {
        f4(0.8, 0.2, 0.1, 1.0),    f4(0.1, 0.7, 0.3, 0.5),  f4(0.2, 0.3, 0.9, 0.0),  f4(0.5, 0.5, 0.5, 1.0),
        f4(0.95, 0.9, 0.05, 0.25), f4(-0.1, 0.4, 1.2, 1.0), f4(0.02, 0.01, 0.03, 1.0), f4(0.6, 0.1, 0.6, 0.75),
        f4(0.3, 0.9, 0.85, 1.0)};
    for (const group_kernel& k : kernels) {
        SCOPED_TRACE(k.name);
        std::vector<gpu::float4> alone;
        for (const gpu::float4& c : colours) {
            // First each colour goes through a frame of its own and is checked against the model.
            // That result then serves as the reference for the wide frames, which lets their
            // tolerance be 1e-6 instead of 2e-5 and separates a grouping error from an arithmetic
            // one.
            alone.push_back(run_pixels(b, {c}, 1, k.launch)[0]);
            const double4 want = k.model({c.x, c.y, c.z, c.w});
            EXPECT_PIXEL_NEAR(alone.back(), f4(want.x, want.y, want.z, want.w), 2e-5);
        }
        const gpu::float4 padding = f4(9.0, -9.0, 0.5, 7.0);
        struct shape {
            std::size_t width, pitch;
        };
        // The widths sit on and around the group size: 15, 16 and 17 are one pixel short, exact
        // and one over, and 33 is two whole groups and one pixel. Where the pitch is larger, as in
        // 17 with 20, each row ends in padding, which is compared too.
        for (const shape s : {shape{1, 1}, shape{3, 3}, shape{4, 4}, shape{5, 8}, shape{7, 9}, shape{15, 15}, shape{16, 16},
                              shape{17, 20}, shape{33, 35}}) {
            const std::size_t rows = 3;
            std::vector<gpu::float4> host(s.pitch * rows, padding);
            // Nine colours do not divide a group of sixteen, so a lane gets different colours from
            // group to group: in the first row of the 33-wide frame, lane 0 sees colours 0, 7 and
            // 5. The same index picks the expected pixel after the download.
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t x = 0; x < s.width; ++x)
                    host[y * s.pitch + x] = colours[(y * s.width + x) % colours.size()];
            auto frame = b.template make_buffer<gpu::float4>(host.size());
            b.upload(frame, host.data());
            k.launch(frame, s.width, rows, s.pitch);
            b.download(frame, host.data());
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t x = 0; x < s.pitch; ++x) {
                    const gpu::float4 want = x < s.width ? alone[(y * s.width + x) % colours.size()] : padding;
                    EXPECT_PIXEL_NEAR(host[y * s.pitch + x], want, 1e-6)
                        << s.width << " wide, pitch " << s.pitch << ", pixel (" << x << ", " << y << ")";
                }
        }
    }
}

// Baked table runs either side of a 3-D LUT, and saturation before it, in one
// launch give what the launches apart give, bit for bit, on float frames of
// any width (whole and partial groups, padded rows left alone), with either
// run or both, with saturation or without, or the LUT alone; a frame in a
// host's channel order is read and written as the conversion launches before
// and after would leave it.
TYPED_TEST(KernelEdges, TablesAroundALutInOneLaunchGiveTheLaunchesApart)
{
    auto& b = this->b;
    // Tables over 0.05..0.9 that bend each channel its own way, a second set
    // over -0.2..1.3, and a 9-point lattice that mixes the channels.
    std::vector<float> first_texels, last_texels;
    for (int i = 0; i < 512; ++i) {
        const double v = i / 511.0;
        first_texels.insert(first_texels.end(), {float(0.05 + 0.85 * std::pow(v, 0.7)), float(0.05 + 0.85 * v * v),
                                                 float(0.5 + 0.4 * std::sin(2.0 * v)), 1.0f});
        last_texels.insert(last_texels.end(), {float(v * v * (3 - 2 * v)), float(std::sqrt(v)),
                                               float(0.1 + 0.8 * v + 0.05 * std::sin(9.0 * v)), 0.5f});
    }
    // In order: low value, low slope, high value, high slope. The first set joins its table almost
    // without a step: red runs from 0.05 to 0.05 + 0.85 = 0.9, and blue ends at 0.5 + 0.4 * sin(2)
    // = 0.864 against 0.86.
    const std::array<gpu::float4, 4> first_ends = {gpu::float4{0.05f, 0.05f, 0.5f, 0.0f}, gpu::float4{1.5f, 0.2f, 0.8f, 0.0f},
                                                   gpu::float4{0.9f, 0.9f, 0.86f, 0.0f}, gpu::float4{0.4f, 1.7f, -0.3f, 0.0f}};
    const std::array<gpu::float4, 4> last_ends = {gpu::float4{0.0f, 0.0f, 0.1f, 0.0f}, gpu::float4{0.0f, 3.0f, 0.8f, 0.0f},
                                                  gpu::float4{1.0f, 1.0f, 0.9f, 0.0f}, gpu::float4{0.0f, 0.5f, 0.8f, 0.0f}};
    // As baked channel tables lie: each channel's values side by side.
    first_texels = planar_texels(first_texels);
    last_texels = planar_texels(last_texels);
    auto first_texture = b.texture_1d4(512, first_texels);
    auto last_texture = b.texture_1d4(512, last_texels);
    const std::vector<float> lattice = bending_lattice();
    auto lut = b.texture_3d(9, lattice);

    // The seed is fixed, so a failure comes back on the next run. The range goes past both ends of
    // the first tables' 0.05..0.9, so the straight lines outside are used as well as the tables.
    std::mt19937 rng(26);
    std::uniform_real_distribution<float> value(-0.3f, 1.5f);
    const gpu::float4 padding = f4(9.0, -9.0, 0.5, 7.0);
    struct shape {
        std::size_t width, pitch;
    };
    // Channel orders as the kernel takes them, with the conversion launches
    // into and out of RGBA.
    enum order : unsigned { rgba = 0, argb = 1, bgra = 2 };
    // A null entry means the frame is RGBA already and needs no launch. Swapping red and blue
    // undoes itself, so one kernel serves BGRA in both directions, while moving alpha between
    // first and last needs two.
    const std::array<const char*, 3> to_rgba = {nullptr, "convert_float4_argb_rgba", "convert_float4_rgba_bgra"};
    const std::array<const char*, 3> from_rgba = {nullptr, "convert_float4_rgba_argb", "convert_float4_rgba_bgra"};
    // The cases cover both runs, either one alone and none, saturation on and off, and orders that
    // differ between input and output. The LUT alone appears twice, once with the order kept and
    // once with it changed.
    for (const auto& [before, saturation, after, order_in, order_out] :
         {std::tuple{true, 1.0f, true, rgba, rgba}, std::tuple{true, 1.0f, false, argb, argb},
          std::tuple{false, 1.0f, true, bgra, bgra}, std::tuple{true, 1.3f, true, argb, rgba},
          std::tuple{false, 0.7f, true, rgba, bgra}, std::tuple{false, 1.2f, false, bgra, argb},
          std::tuple{false, 1.0f, false, argb, argb}, std::tuple{false, 1.0f, false, rgba, bgra}}) {
        std::vector<gpu::float4> runs;
        if (before)
            runs = table_run(0.05f, 0.9f, first_ends, first_texels);
        const std::size_t after_at = runs.size();
        if (after) {
            const auto last = table_run(-0.2f, 1.3f, last_ends, last_texels);
            runs.insert(runs.end(), last.begin(), last.end());
        }
        // A buffer of zero elements cannot be created in OpenCL, so the cases without runs get one
        // zero element, with both run flags false.
        if (runs.empty())
            runs.push_back({});
        auto tables = b.template make_buffer<gpu::float4>(runs.size());
        b.upload(tables, runs.data());
        for (const shape s : {shape{1, 1}, shape{5, 8}, shape{15, 15}, shape{16, 16}, shape{17, 20}, shape{33, 35},
                              shape{64, 64}}) {
            SCOPED_TRACE(testing::Message() << "before " << before << ", saturation " << saturation << ", after "
                                            << after << ", order in " << order_in << ", out " << order_out << ", "
                                            << s.width << " wide, pitch " << s.pitch);
            const std::size_t rows = 3;
            std::vector<gpu::float4> host(s.pitch * rows, padding);
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t x = 0; x < s.width; ++x)
                    host[y * s.pitch + x] = {value(rng), value(rng), value(rng), value(rng)};
            auto apart = b.template make_buffer<gpu::float4>(host.size());
            auto fused = b.template make_buffer<gpu::float4>(host.size());
            b.upload(apart, host.data());
            b.upload(fused, host.data());
            // The separate launches set the order that the fused kernel must reproduce: into RGBA,
            // first tables, saturation, lattice, second tables, out of RGBA. These steps do not
            // commute in general. The optional ones are left out under the same conditions that
            // clear their flags below.
            if (to_rgba[order_in])
                b.launch(to_rgba[order_in], s.width, rows, apart, s.width, rows, s.pitch, false);
            if (before)
                b.launch("apply_channel_tables", s.width, rows, apart, s.width, rows, s.pitch, false, 0.05f, 0.9f,
                         first_ends[0], first_ends[1], first_ends[2], first_ends[3], std::size_t(512), first_texture);
            // At 1 the launch is skipped instead of run as a neutral step, since even a neutral
            // saturation may change the last bits, and the comparison below is bit for bit.
            if (saturation != 1.0f)
                b.launch("apply_saturation", s.width, rows, apart, s.width, rows, s.pitch, false, saturation);
            b.launch("apply_3d_lut", s.width, rows, apart, s.width, rows, s.pitch, false, std::size_t(9), lut);
            if (after)
                b.launch("apply_channel_tables", s.width, rows, apart, s.width, rows, s.pitch, false, -0.2f, 1.3f,
                         last_ends[0], last_ends[1], last_ends[2], last_ends[3], std::size_t(512), last_texture);
            if (from_rgba[order_out])
                b.launch(from_rgba[order_out], s.width, rows, apart, s.width, rows, s.pitch, false);
            b.launch("apply_3d_lut_tables", s.width, rows, fused, s.width, rows, s.pitch, false, tables, before,
                     saturation != 1.0f, saturation, after, after_at, unsigned(order_in), unsigned(order_out),
                     std::size_t(9), lut);
            std::vector<gpu::float4> want(host.size()), got(host.size());
            b.download(apart, want.data());
            b.download(fused, got.data());
            // The whole buffer is compared, padding included, and by bytes, so a different
            // rounding in either path fails. The check after the loop compares the first row with
            // its input, so two paths that both did nothing cannot pass.
            for (std::size_t i = 0; i < host.size(); ++i)
                ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(gpu::float4)), 0)
                    << "pixel " << i % s.pitch << ", " << i / s.pitch << ": fused "
                    << testing::PrintToString(std::array{got[i].x, got[i].y, got[i].z, got[i].w}) << ", apart "
                    << testing::PrintToString(std::array{want[i].x, want[i].y, want[i].z, want[i].w});
            // The runs and the lattice did move the pixels.
            EXPECT_NE(std::memcmp(got.data(), host.data(), sizeof(gpu::float4) * s.width), 0);
        }
    }
}

TYPED_TEST(KernelEdges, MiddleGreyGuidePaintsWithinPointFourStop)
{
    auto& b = this->b;
    const gpu::float4 green = intermediate_paint(157, 216, 0);
    EXPECT_PIXEL_NEAR(guide(b, "apply_middle_grey_false_color", intermediate_grey(0.18)), green, 2e-4);
    // The band ends at 0.4 stop, so 0.41 either side of grey (0.239 and 0.135) must stay
    // unpainted. Zero light is the awkward case, since its distance from grey in stops has no
    // finite value. Equal red and green show that no paint was mixed in, and the level has to
    // match the input.
    for (double y : {0.18 * std::pow(2.0, 0.41), 0.18 * std::pow(2.0, -0.41), 0.0}) {
        const gpu::float4 p = intermediate_grey(y);
        const gpu::float4 got = guide(b, "apply_middle_grey_false_color", p);
        EXPECT_NEAR(got.x, got.y, 1e-5) << y;  // grey stays grey
        EXPECT_NEAR(got.y, p.y, 2e-4) << y;
    }
}

TYPED_TEST(KernelEdges, SkinToneGuidePaintsTheLevelTopOfItsCurve)
{
    // Between half a stop and a stop and a half over grey the curve is level
    // at 1: the knots next to the level segment must have slope 0, not the
    // NaN that 1/0 gives under fast maths.
    auto& b = this->b;
    const gpu::float4 orange = intermediate_paint(250, 124, 8);
    for (double stops : {0.5, 0.75, 1.0, 1.25, 1.5})
        EXPECT_PIXEL_NEAR(guide(b, "apply_skin_tone_false_color", intermediate_grey(0.18 * std::pow(2.0, stops))), orange,
                          2e-4)
            << stops;
    // Here the curve is 0: 0.18 is grey itself, 0.1 lies about 0.85 stop below, and 0.72 and 0.9
    // lie 2 and 2.3 stops above. So the paint has no weight, and red and blue keep their values.
    for (double y : {0.18, 0.1, 0.72, 0.9}) {
        const gpu::float4 p = intermediate_grey(y);
        const gpu::float4 got = guide(b, "apply_skin_tone_false_color", p);
        EXPECT_NEAR(got.x, p.x, 2e-4) << y;
        EXPECT_NEAR(got.z, p.z, 2e-4) << y;
    }
}

// A code-to-linear table on which the guides' lookup gives back the code
// value (bounds 0, 0.5, 1), laid out as the colour-science model lays its
// tables: the lower half of the texels runs from 0 to 0.5 and the upper half
// from 0.5 to 1, each half end to end.
std::vector<float> identity_code_table(std::size_t n)
{
    std::vector<float> t(n);
    const std::size_t half = n / 2;
    for (std::size_t i = 0; i < n; ++i)
        t[i] = float(i < half ? 0.5 * double(i) / double(half - 1) : 0.5 + 0.5 * double(i - half) / double(half - 1));
    return t;
}

TYPED_TEST(KernelEdges, ColourGuidesPaintTheirHueRanges)
{
    // Pixels of a chosen hue in the guides' square-root Rec.2020 space, with a
    // Rec.2020 camera and a Rec.709 timeline, on which grey stays neutral.
    auto& b = this->b;
    auto m = b.matrix(ref::rec2020_ciexyz);
    const std::vector<float> table = identity_code_table(4096);
    auto texture = b.texture_1d(table.size(), table);
    const gpu::float4 bounds{0.0f, 0.5f, 1.0f, 0.0f};
    const ref::guide_frame frame{{0, 0.5, 1, 0}, ref::rec2020_ciexyz, 17, {table, table.size(), 1, 1, 1}};
    // Saturation 0.6 and lightness 0.45 hold still while the hue varies. Squaring turns the
    // square-root values into light, and because the table is an identity that light is also the
    // pixel's code value.
    const auto at_hue = [](double hue) {
        const double4 lin = ref::gamma_function(ref::hsl_to_rgb({hue, 0.6, 0.45, 1.0}), 2.0);
        return f4(lin.x, lin.y, lin.z, 1.0);
    };
    struct hue_case {
        bool temperature;
        double hue;
        bool painted;
    };
    // Hue runs over 0..1. The temperature guide paints around red and orange, including 0.96 where
    // hue wraps round, and around blue at 0.6 and 0.7; the tint guide paints greens and a magenta
    // near 0.875. The false entries lie outside those bands, so both sides are tested.
    for (const hue_case c : {hue_case{true, 0.02, true}, {true, 0.12, true}, {true, 0.6, true}, {true, 0.7, true},
                             {true, 0.3, false}, {true, 0.85, false}, {true, 0.96, true},
                             {false, 0.3, true}, {false, 0.4, true}, {false, 0.875, true}, {false, 0.1, false},
                             {false, 0.6, false}, {false, 0.99, false}}) {
        const char* kernel = c.temperature ? "apply_temperature_false_color" : "apply_tint_false_color";
        const gpu::float4 p = at_hue(c.hue);
        const gpu::float4 got = one_pixel(b, kernel, p, bounds, m, 17u, table.size(), texture);
        // An unpainted pixel comes out neutral, with three equal channels, so a spread of 1e-4 or
        // more counts as paint. This first check needs no model; the model then checks the colour
        // itself, and it takes the dialect because the two differ in the alpha that mix produces.
        const bool grey = std::fabs(got.x - got.y) < 1e-4 && std::fabs(got.y - got.z) < 1e-4;
        EXPECT_EQ(!grey, c.painted) << kernel << " hue " << c.hue;
        const double4 in{p.x, p.y, p.z, p.w};
        const double4 want = c.temperature ? ref::apply_temperature_false_color(in, frame, TypeParam::dialect)
                                           : ref::apply_tint_false_color(in, frame, TypeParam::dialect);
        EXPECT_PIXEL_NEAR(got, f4(want.x, want.y, want.z, want.w), 2e-4) << kernel << " hue " << c.hue;
    }
}

}  // namespace
}  // namespace velmora_kernel_tests
