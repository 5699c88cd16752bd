// Every kernel of the library on both back-ends, built with the production
// options ("-cl-fast-relaxed-math -D MAC " and the Metal layer's fast maths).
//
// A table of pixels goes through each kernel in a float frame and is compared
// with the double-precision model within the kernel family's tolerance:
//   exact       moves and swaps of components;
//   arithmetic  a few single-precision operations: 2e-6 relative;
//   curves      pow, exp2 and log2 under fast maths: 3e-5 relative, and more
//               where an exponent amplifies the error of its base (PQ's 78.84);
//   lookups     texture filtering: the coordinate is formed in float, so its
//               position is off by up to about N ulps of 1.0 in texel units,
//               plus the filter's own single-precision weights.
// The frames are 5 pixels wide with a pitch of 7 and one spare row; the
// padding and the spare row must come back untouched. Half frames must give
// exactly the float result of the same (half) input rounded the dialect's
// way, and the Metal layer must give bit for bit the OpenCL float results.

#include "pipeline/kernels/tests/kernel_backends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace velmora_kernel_tests {
namespace {

using ref::double4;

// Each row holds five pixels and then two padding elements, so stepping by the width instead of
// the pitch goes wrong from the second row on: pixel x = 2, y = 1 is element 1 * 7 + 2 = 9, not 7.
// The width must stay below the pitch, or run_frame has no padding left to check.
constexpr std::size_t frame_width = 5;
constexpr std::size_t frame_pitch = 7;
// Larger in size than any component of the test pixels (the brightest is 1000), so a result near
// it points to data taken from outside the frame.
constexpr float sentinel = 12345.0f;

// Read by within() as one bound, absolute + relative * |want|. The absolute part carries results
// near zero, where a relative bound shrinks to nothing. With curve, a wanted 0.5 may be off by
// 2e-6 + 1.5e-5 = 1.7e-5, a wanted 0 by only 2e-6.
struct tolerance {
    double absolute = 0.0;
    double relative = 0.0;
};
// With both parts zero, within() asks for equality, apart from its special handling of NaN and of
// values beyond the float range.
constexpr tolerance exact{0.0, 0.0};
constexpr tolerance arithmetic{1e-6, 2e-6};
constexpr tolerance curve{2e-6, 3e-5};

// The buffer type belongs to the back-end, so a launch for one back-end cannot be stored or called
// as a launch for the other. That is why kernel_case keeps two of them.
template <typename B>
using frame_launch = std::function<void(B&, typename B::template buffer<gpu::float4>&, std::size_t width,
                                        std::size_t height, std::size_t pitch, bool is_half)>;

// One row of the test table: how to launch a kernel on either back-end, the model that predicts
// its result, and the pixels and bounds to judge it by. build_cases fills the rows; the expect_
// functions below only read them, so one row serves the float, half and dialect tests alike.
struct kernel_case {
    std::string family;
    std::string name;
    frame_launch<opencl_backend> on_opencl;
    frame_launch<metal_backend> on_metal;
    // Takes the dialect because a few models depend on it; make_case wraps those that do not.
    std::function<double4(const double4&, ref::dialect)> reference;
    tolerance tol;
    // Held in double and not yet rounded. Whoever compares against the model has to round them to
    // float first, as run_frame does when it fills the frame.
    std::vector<double4> pixels;
    // Metal's float4 mix rounds differently from OpenCL's built-in.
    tolerance between_dialects = exact;

    template <typename B>
    const frame_launch<B>& launcher() const
    {
        // The two members have different types, so the branch not taken must be dropped at compile
        // time; an ordinary if would have to make both returns fit one return type.
        if constexpr (std::is_same_v<B, opencl_backend>)
            return on_opencl;
        else
            return on_metal;
    }
};

// The launch is a generic lambda: storing it in both std::function members instantiates its body
// once per back-end, so a single definition keeps the two launches identical. The pixels come in
// by value, which lets a caller extend its own copy without touching the shared tables.
template <typename Launch, typename Reference>
kernel_case make_case(std::string name, Launch launch, Reference reference, tolerance tol, std::vector<double4> pixels)
{
    kernel_case c;
    c.name = std::move(name);
    c.on_opencl = launch;
    c.on_metal = launch;
    // A model that accepts a dialect is stored as it is; one that takes only the pixel gets a
    // wrapper that drops the dialect. The choice follows from the callable's signature, so a case
    // never has to state it.
    if constexpr (std::is_invocable_v<Reference, const double4&, ref::dialect>)
        c.reference = reference;
    else
        c.reference = [reference](const double4& p, ref::dialect) { return reference(p); };
    c.tol = tol;
    c.pixels = std::move(pixels);
    return c;
}

// Runs one frame through a kernel; returns the pixels as the kernel left them
// and fails the test if anything outside the frame changed.
template <typename B>
std::vector<double4> run_frame(B& b, const frame_launch<B>& launch, const std::vector<double4>& pixels, bool is_half)
{
    // Rounded up to whole rows: 21 pixels give (21 + 4) / 5 = 5 rows. The extra row in the
    // allocation is the spare one, so the buffer then has 7 * 6 = 42 elements, of which the last 7
    // must not change.
    const std::size_t height = (pixels.size() + frame_width - 1) / frame_width;
    const std::size_t elements = frame_pitch * (height + 1);
    std::vector<gpu::float4> host(elements, gpu::float4{sentinel, -sentinel, sentinel, -sentinel});
    // Cells of the last row past the end of the list are filled with pixel 0, so the kernel sees
    // ordinary input there. With 21 pixels, 4 of the 25 cells are such filler; their results are
    // not compared.
    const auto pixel_at = [&](std::size_t i) { return pixels[i < pixels.size() ? i : 0]; };
    if (is_half) {
        // 2048 is exactly representable as a half, and marks the padding and the spare row in the
        // half layout. A half pixel takes 8 bytes, so these values cover only the first half of
        // the float-sized host buffer; the float sentinels stay in the rest.
        std::vector<std::uint16_t> halves(4 * elements, half_bits(2048.0f));
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < frame_width; ++x) {
                const double4 p = pixel_at(y * frame_width + x);
                std::uint16_t* h = &halves[4 * (y * frame_pitch + x)];
                h[0] = half_bits(float(p.x));
                h[1] = half_bits(float(p.y));
                h[2] = half_bits(float(p.z));
                h[3] = half_bits(float(p.w));
            }
        // Copied over the start of the host buffer, so that the same buffer type, upload and
        // download serve both formats. Only the is_half flag tells the kernel how to read it.
        std::memcpy(static_cast<void*>(host.data()), halves.data(), halves.size() * 2);
    } else {
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < frame_width; ++x) {
                const double4 p = pixel_at(y * frame_width + x);
                host[y * frame_pitch + x] = {float(p.x), float(p.y), float(p.z), float(p.w)};
            }
    }
    auto frame = b.template make_buffer<gpu::float4>(elements);
    b.upload(frame, host.data());
    launch(b, frame, frame_width, height, frame_pitch, is_half);
    std::vector<gpu::float4> out(elements);
    b.download(frame, out.data());

    std::vector<double4> result(pixels.size());
    const auto* before = reinterpret_cast<const unsigned char*>(host.data());
    // Compared as raw bytes against what was uploaded. That works for both formats and also
    // catches a rewrite that changes the bits but not the numeric value, such as a zero with its
    // sign flipped.
    const auto* after = reinterpret_cast<const unsigned char*>(out.data());
    const std::size_t pixel_bytes = is_half ? 8 : 16;
    for (std::size_t e = 0; e < elements; ++e) {
        // The element number is split by the pitch: with five rows, element 12 is x = 5, y = 1 and
        // so padding, and elements 35 to 41 have y = 5 and form the spare row.
        const std::size_t x = e % frame_pitch, y = e / frame_pitch;
        const bool inside = x < frame_width && y < height;
        if (!inside) {
            EXPECT_EQ(std::memcmp(before + e * pixel_bytes, after + e * pixel_bytes, pixel_bytes), 0)
                << "element " << e << " outside the frame was written";
        }
        // The pixel's place in the list counts by the width, unlike its place in the buffer;
        // filler cells fall beyond the list and are skipped.
        if (inside && y * frame_width + x < pixels.size()) {
            double4& r = result[y * frame_width + x];
            if (is_half) {
                std::uint16_t h[4];
                // Copied out bytewise because the download buffer is typed as float4; pixel e of a
                // half frame starts at byte 8 * e, not 16 * e.
                std::memcpy(h, after + e * 8, 8);
                r = {half_value(h[0]), half_value(h[1]), half_value(h[2]), half_value(h[3])};
            } else {
                const gpu::float4& f = out[e];
                r = {f.x, f.y, f.z, f.w};
            }
        }
    }
    if (is_half) {  // The second half of the float-sized buffer is never frame storage.
        EXPECT_EQ(std::memcmp(before + elements * 8, after + elements * 8, elements * 8), 0);
    }
    return result;
}

// The checks depend on their order. A wanted NaN has to be handled first, since every comparison
// with it is false and the last line would then reject a NaN that is right. An infinite or
// overflowing wanted value accepts any result. For a finite wanted value a NaN result fails,
// because the final comparison is false.
bool within(double got, double want, tolerance t)
{
    if (std::isnan(want))
        return std::isnan(got);
    // Beyond the float range the result is whatever the device's fast maths gives.
    if (std::fabs(want) > 3.4028234663852886e38)
        return true;
    return std::fabs(got - want) <= t.absolute + t.relative * std::fabs(want);
}

std::string show(const double4& p)
{
    char text[160];
    // Nine significant digits tell any two floats apart, so a failure message shows a difference
    // even when it is a single ulp.
    std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g, %.9g)", p.x, p.y, p.z, p.w);
    return text;
}

double4 quantise_to_half(const double4& p)
{
    // One fixed rounding is used for both back-ends, so both start from the same input. The values
    // returned are exact halves, so writing them to a half frame loses nothing, and a float frame
    // of the same list holds the same numbers.
    const auto q = [](double v) { return double(ref::round_to_half(float(v), ref::dialect::metal)); };
    return {q(p.x), q(p.y), q(p.z), q(p.w)};
}

// ---- test frames and textures ---------------------------------------------------

const std::vector<double4>& general_pixels()
{
    // Meant for kernels that work on any colour: black, greys without a hue, pure primaries,
    // negative components, values above one, and alphas of 0, 0.25, 0.5, 0.75 and 2 that show
    // whether alpha is passed on, scaled or clamped. The order matters in one way: pixel 0 also
    // serves as filler in run_frame.
    static const std::vector<double4> pixels = {
        {0, 0, 0, 1},          {1, 1, 1, 1},           {0.18, 0.18, 0.18, 1},   {0.5, 0.25, 0.75, 0.5},
        {0.9, 0.1, 0.05, 1},   {0.05, 0.8, 0.3, 0.25}, {0.2, 0.3, 0.95, 1},     {-0.1, 0.4, 1.3, 1},
        {2.5, 1.2, 0.6, 1},    {0.001, 0.002, 0.0005, 1}, {0.7, 0.6, 0.5, 0.75}, {0.33, 0.33, 0.34, 1},
        {1, 0, 0, 1},          {0, 1, 0, 1},           {0, 0, 1, 1},            {0.6, 0.6, 0.2, 1},
        {0.7, 0.1, 0.7, 1},    {0.05, 0.5, 0.5, 1},    {0.95, 0.9, 0.85, 0},    {-0.5, -0.2, 0.1, 1},
        {4, 8, 16, 2}};
    return pixels;
}

// Code values of a camera signal, with the table's ends and a little beyond.
const std::vector<double4>& code_pixels()
{
    // Two pixels carry alphas of 1.5 and -0.5 on purpose: they are what exercises the separate
    // alpha rule in expect_dialects_agree, which applies only outside 0..1.
    static const std::vector<double4> pixels = {
        {0.0, 0.02, 0.05, 1},   {0.1, 0.2, 0.3, 1},    {0.4, 0.41, 0.42, 1},  {0.45, 0.5, 0.55, 0.5},
        {0.6, 0.7, 0.8, 1},     {0.85, 0.9, 0.95, 1},  {1.0, 0.99, 0.98, 1},  {0.38, 0.46, 0.3, 1},
        {0.62, 0.35, 0.3, 1},   {0.3, 0.55, 0.35, 1},  {0.35, 0.4, 0.65, 1},  {0.55, 0.45, 0.6, 1},
        {0.5, 0.5, 0.5, 1.5},   {0.25, 0.25, 0.25, -0.5}, {0.7, 0.6, 0.3, 1}, {0.3, 0.6, 0.6, 1}};
    return pixels;
}

// A 17-point 3-D LUT with curvature and cross-talk, red fastest.
const std::vector<float>& lut17()
{
    static const std::vector<float> lut = [] {
        // Texel (r, g, b) starts at float 4 * (r + 17 * g + 289 * b). The entry r = 16, g = 0, b =
        // 0 is at float 64 and holds (0.8, 0, 0, 1). The axes are treated differently, so an
        // upload that swaps two of them changes the colours.
        std::vector<float> t;
        for (int b = 0; b < 17; ++b)
            for (int g = 0; g < 17; ++g)
                for (int r = 0; r < 17; ++r) {
                    const double R = r / 16.0, G = g / 16.0, B = b / 16.0;
                    t.insert(t.end(), {float(R * R * 0.8 + 0.2 * G), float(std::sqrt(G) * 0.9 + 0.1 * B * R),
                                       float(0.5 * B + 0.3 * R * G + 0.2 * std::sin(3 * B)), 1.0f});
                }
        return t;
    }();
    return lut;
}

// Per-channel 1-D curves of 256 texels.
const std::vector<float>& lut1d()
{
    static const std::vector<float> lut = [] {
        std::vector<float> t;
        for (int i = 0; i < 256; ++i) {
            // Dividing by 255 puts the first and last texels exactly on 0 and 1. The green square
            // root climbs fastest at the bottom, by sqrt(1/255), about 0.063, in the first step,
            // which makes it the most sensitive to an error in the lookup coordinate.
            const double u = i / 255.0;
            t.insert(t.end(), {float(u * u), float(std::sqrt(u)), float(0.5 + 0.5 * std::sin(3 * u)), 0.25f});
        }
        return t;
    }();
    return lut;
}

// A camera's code-to-linear table of 16,384 texels between lo and hi, with
// the mid code value of scene grey at its centre.
constexpr double table_lo = 0.05, table_mid = 0.42, table_hi = 0.95;
const std::vector<float>& camera_table()
{
    static const std::vector<float> table = [] {
        // The count is even, so u = 0.5 falls between texels 8191 and 8192 and no texel holds the
        // mid code itself; a lookup there interpolates between the two.
        constexpr std::size_t n = 16384;
        std::vector<float> t(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Lower half lo..mid, upper half mid..hi, each over its own half of the texels.
            const double u = double(i) / double(n - 1);
            // The halves advance at different rates, about 4.5e-5 of code value per texel below
            // mid and 6.5e-5 above, so a lookup has to scale each side separately. The values run
            // from about 0.003 at lo through 0.178 at mid to about 30.8 at hi.
            const double code = u < 0.5 ? table_lo + (table_mid - table_lo) * (u / 0.5)
                                        : table_mid + (table_hi - table_mid) * ((u - 0.5) / 0.5);
            t[i] = float(0.18 * std::exp2((code - table_mid) * 14.0) - 0.002);
        }
        return t;
    }();
    return table;
}
// The numbers after the data are the texels along each axis and then the floats per texel: one
// here, four for the colour tables.
ref::texture camera_texture() { return {camera_table(), camera_table().size(), 1, 1, 1}; }

// Curve texture of 4096 texels: red, green, blue and luma curves.
const std::vector<float>& curve_table()
{
    static const std::vector<float> table = [] {
        std::vector<float> t;
        for (int i = 0; i < 4096; ++i) {
            const double u = i / 4095.0;
            // The steepest step is green's first one, (1/4095)^0.8, about 0.0013. The luma curve
            // keeps rising everywhere, as its slope 1 + 0.2 * pi * cos(2 * pi * u) does not go
            // below about 0.37.
            t.insert(t.end(), {float(u * u * (3 - 2 * u)), float(std::pow(u, 0.8)), float(0.1 + 0.8 * u),
                               float(u + 0.1 * std::sin(2 * std::numbers::pi * u))});
        }
        return t;
    }();
    return table;
}

// The red, green and blue curves of curve_table laid planar, as baked channel
// tables lie: channel c's 4096 values from float c * 4096 on, in 4096 texels.
const std::vector<float>& planar_curve_table()
{
    // In this layout the four floats of a texel are neighbouring samples of one channel, not a
    // colour. Green begins at float 4096, which is texel 1024.
    static const std::vector<float> table = planar_texels(curve_table());
    return table;
}

// lut1d's red, green and blue laid planar, likewise.
const std::vector<float>& planar_lut1d()
{
    // With 256 samples per channel, green begins at float 256, which is texel 64.
    static const std::vector<float> table = planar_texels(lut1d());
    return table;
}

// HSL texture of 4096 texels: hue, saturation and luminance curves by hue.
const std::vector<float>& hsl_table()
{
    static const std::vector<float> table = [] {
        std::vector<float> t;
        for (int i = 0; i < 4096; ++i) {
            const double h = i / 4095.0;
            // Each curve has a whole number of periods over the table, so the first and last
            // texels agree (up to rounding) and there is no jump where the hue wraps round from 1
            // to 0.
            t.insert(t.end(), {float(0.05 * std::sin(2 * std::numbers::pi * h)), float(0.1 * std::cos(2 * std::numbers::pi * h)),
                               float(-0.08 * std::sin(4 * std::numbers::pi * h)), 1.0f});
        }
        return t;
    }();
    return table;
}

// The straight ends of the two runs around the fused LUT (low value, low
// slope, high value, high slope).
const std::array<gpu::float4, 4> fused_first_ends = {gpu::float4{0.1f, -0.2f, 0.3f, 0.0f}, gpu::float4{0.5f, 1.0f, 2.0f, 0.0f},
                                                     gpu::float4{0.9f, 1.1f, 0.7f, 0.0f}, gpu::float4{1.5f, 0.25f, -1.0f, 0.0f}};
const std::array<gpu::float4, 4> fused_last_ends = {gpu::float4{0.01f, 0.3f, 0.5f, 0.0f}, gpu::float4{0.2f, 1.5f, 0.0f, 0.0f},
                                                    gpu::float4{0.8f, 0.95f, 0.6f, 0.0f}, gpu::float4{2.0f, 0.5f, 0.0f, 0.0f}};

// Neither this matrix nor white_balance is symmetric, so swapping rows and columns on the way to a
// kernel would show up as wrong colours.
const ref::matrix3 camera_to_xyz = {{{0.6, 0.25, 0.1}, {0.28, 0.7, 0.02}, {0.01, 0.05, 1.03}}};
const ref::matrix3 white_balance = {{{1.1, 0.05, -0.02}, {0.01, 0.97, 0.0}, {-0.03, 0.02, 0.85}}};

// ---- the case table ---------------------------------------------------------------------

// Gives the cases added since the last call their family.
void name_family(std::vector<kernel_case>& cases, const char* family)
{
    // An empty family marks a case as new, so this has to be called at the end of every group. A
    // group that forgets it is swept into the family named next, and a case added after the last
    // call would keep an empty family, which cannot serve as a test name.
    for (kernel_case& c : cases)
        if (c.family.empty())
            c.family = family;
}

// The parameter list shared by the launch lambdas. The back-end and buffer are auto, which is what
// lets make_case store one lambda for both back-ends. The launches all begin with the kernel's
// name, w, h, frame, w, h, pitch, is_half, followed by that kernel's own parameters in order.
#define FRAME_ARGS auto &b, auto &frame, std::size_t w, std::size_t h, std::size_t pitch, bool is_half

std::vector<kernel_case> build_cases()
{
    // This builds descriptions only: no back-end is touched until a launch lambda runs. It has to
    // stay so, because gtest needs the families to register its tests before any test body starts.
    // Whatever a lambda uses later is captured by value or lives in a static or namespace-scope
    // table.
    std::vector<kernel_case> cases;
    const auto& pixels = general_pixels();

    // Pixel order.
    cases.push_back(make_case(
        "convert_float4_rgba_bgra", [](FRAME_ARGS) { b.launch("convert_float4_rgba_bgra", w, h, frame, w, h, pitch, is_half); },
        ref::convert_rgba_bgra, exact, pixels));
    cases.push_back(make_case(
        "convert_float4_rgba_argb", [](FRAME_ARGS) { b.launch("convert_float4_rgba_argb", w, h, frame, w, h, pitch, is_half); },
        ref::convert_rgba_argb, exact, pixels));
    cases.push_back(make_case(
        "convert_float4_argb_rgba", [](FRAME_ARGS) { b.launch("convert_float4_argb_rgba", w, h, frame, w, h, pitch, is_half); },
        ref::convert_argb_rgba, exact, pixels));

    name_family(cases, "pixel_order");
    // 3-D LUT: 17 texels per axis put the coordinate within 17 ulps of a texel
    // position and the filter weights are single precision: 2e-6 covers both.
    cases.push_back(make_case(
        "apply_3d_lut",
        [](FRAME_ARGS) {
            // Textures, matrices and buffers are made inside the launch, on whichever back-end it
            // is handed, and so anew for each frame.
            auto lut = b.texture_3d(17, lut17());
            b.launch("apply_3d_lut", w, h, frame, w, h, pitch, is_half, std::size_t(17), lut);
        },
        [](const double4& p) { return ref::apply_3d_lut(p, {lut17(), 17, 17, 17, 4}); }, {2e-6, 2e-6}, pixels));
    // Why 4e-6 is enough: 256 ulps of 1.0 put the coordinate about 3e-5 texel off, and the
    // steepest step of lut1d is about 0.063 per texel, which makes an error near 2e-6 before the
    // filter weights add theirs.
    cases.push_back(make_case(
        "apply_1d_lut",
        [](FRAME_ARGS) {
            auto lut = b.texture_1d4(256, lut1d());
            b.launch("apply_1d_lut", w, h, frame, w, h, pitch, is_half, std::size_t(256), lut);
        },
        [](const double4& p) { return ref::apply_1d_lut(p, {lut1d(), 256, 1, 1, 4}); }, {4e-6, 4e-6}, pixels));

    name_family(cases, "luts");
    // Exposure.
    for (const auto& [exposure, max_linear] : std::vector<std::pair<float, float>>{{1.0f, -1.0f}, {-1.5f, -1.0f}, {1.0f, 0.5f}}) {
        char name[64];
        // Names built with %g may contain dots and minus signs, as in
        // apply_exposure_-1.5_limit_-1, which gtest does not allow in a test name. Case names
        // therefore appear only in traces and messages, and the families name the tests.
        std::snprintf(name, sizeof name, "apply_exposure_%g_limit_%g", exposure, max_linear);
        cases.push_back(make_case(
            name,
            [exposure, max_linear](FRAME_ARGS) { b.launch("apply_exposure", w, h, frame, w, h, pitch, is_half, exposure, max_linear); },
            [exposure, max_linear](const double4& p) { return ref::apply_exposure(p, exposure, max_linear); }, arithmetic, pixels));
    }

    name_family(cases, "exposure");
    // Camera curve through its table: 16,384 texels put the coordinate up to
    // about 1e-3 texel off; the table's steepest step is about 0.011 per texel
    // at the top, so 1.5e-5 absolute, plus the float rounding of the result.
    {
        // Each end is given as two points, code value and linear value in turn: here lo and 0.06,
        // in right 0.94 and hi. The linear values repeat camera_table's formula, so a change to
        // that formula must be made here as well or the ends no longer meet the table.
        const double4 left{table_lo, 0.18 * std::exp2((table_lo - table_mid) * 14.0) - 0.002, 0.06,
                           0.18 * std::exp2((0.06 - table_mid) * 14.0) - 0.002};
        const double4 right{0.94, 0.18 * std::exp2((0.94 - table_mid) * 14.0) - 0.002, table_hi,
                            0.18 * std::exp2((table_hi - table_mid) * 14.0) - 0.002};
        std::vector<double4> p = code_pixels();
        // Added to this case's own copy of the list: the table's two ends and its middle, then
        // codes well outside it at -0.2 and 1.3, which no texel covers.
        p.push_back({table_lo, table_hi, table_mid, 1});
        p.push_back({-0.2, 1.3, std::nextafter(table_lo, -1.0), 1});
        cases.push_back(make_case(
            "apply_transfer_function",
            [left, right](FRAME_ARGS) {
                auto table = b.texture_1d(camera_table().size(), camera_table());
                const gpu::float4 l{float(left.x), float(left.y), float(left.z), float(left.w)};
                const gpu::float4 r{float(right.x), float(right.y), float(right.z), float(right.w)};
                b.launch("apply_transfer_function", w, h, frame, w, h, pitch, is_half, l, float(table_mid), r,
                         camera_table().size(), table);
            },
            [left, right](const double4& px) {
                // Rounds the model's parameters to float as the launch does, so the difference
                // between 0.42 and its nearest float is not counted as an error of the kernel.
                const auto f = [](double v) { return double(float(v)); };
                return ref::apply_transfer_function(px, {f(left.x), f(left.y), f(left.z), f(left.w)}, f(table_mid),
                                                    {f(right.x), f(right.y), f(right.z), f(right.w)}, camera_texture());
            },
            {2e-5, 2e-5}, p));
    }

    name_family(cases, "camera_curve");
    cases.push_back(make_case(
        "apply_chromatic_adaptation",
        [](FRAME_ARGS) {
            auto m = b.matrix(white_balance);
            b.launch("apply_chromatic_adaptation", w, h, frame, w, h, pitch, is_half, m);
        },
        [](const double4& p) { return ref::apply_chromatic_adaptation(p, white_balance); }, arithmetic, pixels));
    cases.push_back(make_case(
        "apply_matrix",
        [](FRAME_ARGS) {
            auto m = b.matrix(camera_to_xyz);
            b.launch("apply_matrix", w, h, frame, w, h, pitch, is_half, m);
        },
        [](const double4& p) { return ref::apply_matrix(p, camera_to_xyz); }, arithmetic, pixels));

    name_family(cases, "matrices");
    // Output transform from XYZ.
    for (unsigned trf : {17u, 24u, 31u, 0u}) {
        // trf goes to the kernel and to the model alike, so each transfer selector is checked
        // against its own formula.
        cases.push_back(make_case(
            "apply_output_transform_" + std::to_string(trf),
            [trf](FRAME_ARGS) {
                auto m = b.matrix(ref::ciexyz_rec709);
                b.launch("apply_output_transform", w, h, frame, w, h, pitch, is_half, trf, m);
            },
            [trf](const double4& p) { return ref::apply_output_transform(p, trf, ref::ciexyz_rec709); }, curve, pixels));
    }

    name_family(cases, "output_transform");
    // Fixed curves.
    const auto per_pixel = [&](const char* kernel, double4 (*f)(const double4&), tolerance t, const std::vector<double4>& p) {
        // For kernels without parameters of their own. The outer lambda refers to the local cases
        // and is only usable inside this function; the one it stores copies the name pointer,
        // which points to a string literal and so stays valid.
        cases.push_back(make_case(
            kernel, [kernel](FRAME_ARGS) { b.launch(kernel, w, h, frame, w, h, pitch, is_half); }, f, t, p));
    };
    per_pixel("apply_oetf_dwg", ref::apply_oetf_dwg, curve, pixels);
    per_pixel("apply_reverse_oetf_dwg", ref::apply_reverse_oetf_dwg, curve, pixels);
    per_pixel("apply_acescct_to_linear", ref::apply_acescct_to_linear, curve, pixels);
    per_pixel("apply_linear_to_acescct", ref::apply_linear_to_acescct, curve, pixels);

    for (float gamma : {2.4f, 2.0f}) {
        char name[64];
        std::snprintf(name, sizeof name, "apply_gamma_to_linear_%g", gamma);
        cases.push_back(make_case(
            name, [gamma](FRAME_ARGS) { b.launch("apply_gamma_to_linear", w, h, frame, w, h, pitch, is_half, gamma); },
            [gamma](const double4& p) { return ref::apply_gamma_to_linear(p, gamma); }, curve, pixels));
        // The buffer can be used again at once, because make_case has already turned the earlier
        // name into a std::string.
        std::snprintf(name, sizeof name, "apply_linear_to_gamma_%g", gamma);
        cases.push_back(make_case(
            name, [gamma](FRAME_ARGS) { b.launch("apply_linear_to_gamma", w, h, frame, w, h, pitch, is_half, gamma); },
            [gamma](const double4& p) { return ref::apply_linear_to_gamma(p, gamma); }, curve, pixels));
    }

    name_family(cases, "fixed_curves");
    // HDR: PQ raises its base to 78.84, which multiplies the base's relative
    // error by as much; 4e-4 relative covers it.
    const std::vector<double4> signals = {{0, 0, 0, 1},       {0.1, 0.2, 0.3, 1}, {0.5, 0.5, 0.5, 0.5}, {0.75, 0.6, 0.9, 1},
                                          {1, 1, 1, 1},       {1.2, 0.95, 0.05, 1}, {-0.1, 0.01, 0.4, 1}, {0.38, 0.38, 0.38, 1}};
    const std::vector<double4> lights = {{0, 0, 0, 1},         {0.18, 0.18, 0.18, 1}, {1, 1, 1, 0.5},     {12, 12, 12, 1},
                                         {0.5, 2.0, 6.0, 1},   {100, 50, 25, 1},      {1000, 0.001, 3, 1}, {-0.5, 0.2, 0.1, 1}};
    for (unsigned gamma : {24u, 31u, 17u})
        for (float nits : {1.0f, 2.5f}) {
            // Divided by the exponent of 78.84, the relative bound leaves the base an error of
            // about 5e-6.
            const tolerance hdr{2e-6, 4e-4};
            const std::string suffix = "_" + std::to_string(gamma) + (nits == 1.0f ? "" : "_scaled");
            // The input list follows the direction of the kernel: those that encode light (the
            // OETF and the inverse EOTF) get lights, which go up to 1000, and those that decode
            // (the inverse OETF and the EOTF) get signals, which stay around 0..1. Swapping them
            // would feed a decoder values far outside its range.
            cases.push_back(make_case(
                "apply_hdr_oetf" + suffix,
                [gamma, nits](FRAME_ARGS) { b.launch("apply_hdr_oetf", w, h, frame, w, h, pitch, is_half, gamma, nits); },
                [gamma, nits](const double4& p) { return ref::apply_hdr_oetf(p, gamma, nits); }, hdr, lights));
            cases.push_back(make_case(
                "apply_hdr_oetf_inverse" + suffix,
                [gamma, nits](FRAME_ARGS) { b.launch("apply_hdr_oetf_inverse", w, h, frame, w, h, pitch, is_half, gamma, nits); },
                [gamma, nits](const double4& p) { return ref::apply_hdr_oetf_inverse(p, gamma, nits); }, hdr, signals));
            cases.push_back(make_case(
                "apply_hdr_eotf" + suffix,
                [gamma, nits](FRAME_ARGS) { b.launch("apply_hdr_eotf", w, h, frame, w, h, pitch, is_half, gamma, nits); },
                [gamma, nits](const double4& p) { return ref::apply_hdr_eotf(p, gamma, nits); }, hdr, signals));
            cases.push_back(make_case(
                "apply_hdr_eotf_inverse" + suffix,
                [gamma, nits](FRAME_ARGS) { b.launch("apply_hdr_eotf_inverse", w, h, frame, w, h, pitch, is_half, gamma, nits); },
                [gamma, nits](const double4& p) { return ref::apply_hdr_eotf_inverse(p, gamma, nits); }, hdr, lights));
        }

    name_family(cases, "hdr");
    // Luma weightings and colour management.
    for (unsigned range : {0u, 1u}) {
        cases.push_back(make_case(
            "apply_rec601_to_rec709_range_" + std::to_string(range),
            [range](FRAME_ARGS) { b.launch("apply_rec601_to_rec709", w, h, frame, w, h, pitch, is_half, range); },
            [range](const double4& p) { return ref::apply_rec601_to_rec709(p, range); }, arithmetic, pixels));
        cases.push_back(make_case(
            "apply_rec709_to_rec601_range_" + std::to_string(range),
            [range](FRAME_ARGS) { b.launch("apply_rec709_to_rec601", w, h, frame, w, h, pitch, is_half, range); },
            [range](const double4& p) { return ref::apply_rec709_to_rec601(p, range); }, arithmetic, pixels));
    }
    // A channel at zero leaves the matrix round trip as about 1e-8 of the
    // brightest channel, with either sign; the final 1/2.4 power turns that
    // into up to 1e-3, so near black the encoded values are good to 1.2e-3.
    const tolerance managed{1.2e-3, 4e-4};
    // Gathers one conversion's arguments in the order the kernel and the model take them; the
    // initialisers below are positional, so the fields must keep this order.
    struct management {
        unsigned in_cs, in_trf, out_cs, out_trf, range;
        float nits;
    };
    for (const management m : {management{12, 17, 12, 17, 1, 1.0f}, management{12, 17, 15, 31, 1, 1.0f},
                               management{15, 24, 12, 17, 0, 1.0f}, management{26, 17, 15, 24, 0, 2.0f},
                               management{12, 31, 26, 17, 1, 1.0f}, management{15, 31, 15, 24, 1, 0.5f}}) {
        // The range and nits are not part of the name. Two entries that differ only in those would
        // be indistinguishable in a failure message.
        const std::string name = "apply_color_management_" + std::to_string(m.in_cs) + "_" + std::to_string(m.in_trf) + "_to_" +
                                 std::to_string(m.out_cs) + "_" + std::to_string(m.out_trf);
        cases.push_back(make_case(
            name,
            [m](FRAME_ARGS) {
                b.launch("apply_color_management", w, h, frame, w, h, pitch, is_half, m.in_cs, m.in_trf, m.out_cs, m.out_trf,
                         m.range, m.nits);
            },
            [m](const double4& p) { return ref::apply_color_management(p, m.in_cs, m.in_trf, m.out_cs, m.out_trf, m.range, m.nits); },
            managed, signals));
    }
    // Includes a pair with equal source and target, and a source code of 2 that does not occur as
    // a target.
    for (const auto& [src, tgt] : std::vector<std::pair<unsigned, unsigned>>{{1, 0}, {0, 1}, {1, 1}, {2, 0}}) {
        cases.push_back(make_case(
            "convert_data_range_" + std::to_string(src) + "_to_" + std::to_string(tgt),
            [src, tgt](FRAME_ARGS) { b.launch("convert_data_range", w, h, frame, w, h, pitch, is_half, src, tgt); },
            [src, tgt](const double4& p) { return ref::convert_data_range(p, src, tgt); }, arithmetic, pixels));
    }

    name_family(cases, "colour_management");
    // False-colour guides, over the camera table; lookups of the table and
    // the hue decisions near their thresholds are the limits: the pixels keep
    // away from a threshold, so the curve tolerance holds with the table's.
    const gpu::float4 bounds{float(table_lo), float(table_mid), float(table_hi), 0.0f};
    // Filled once with a selector of 0; the loop below copies it and sets the selector for each
    // case. The bounds are rounded to float here because the kernel receives them as a float4.
    const ref::guide_frame guide{{float(table_lo), float(table_mid), float(table_hi), 0.0}, camera_to_xyz, 0, camera_texture()};
    const char* guides[] = {"apply_middle_grey_false_color", "apply_skin_tone_false_color", "apply_temperature_false_color",
                            "apply_tint_false_color"};
    // g picks both the kernel's name from guides and the model in the switch, so the two must stay
    // in the same order. Four guides with six selectors give 24 cases.
    for (int g = 0; g < 4; ++g)
        for (unsigned trf : {17u, 24u, 31u, 18u, 30u, 0u}) {
            const char* kernel = guides[g];
            // A copy for each case, captured by value; the lambda outlives this loop and must not
            // refer to the shared guide.
            ref::guide_frame f = guide;
            f.output_trf = trf;
            cases.push_back(make_case(
                std::string(kernel) + "_" + std::to_string(trf),
                [kernel, bounds, trf](FRAME_ARGS) {
                    auto table = b.texture_1d(camera_table().size(), camera_table());
                    auto m = b.matrix(camera_to_xyz);
                    b.launch(kernel, w, h, frame, w, h, pitch, is_half, bounds, m, trf, camera_table().size(), table);
                },
                [g, f](const double4& p, ref::dialect d) {
                    // Only the last two guides take the dialect, since their blend treats alpha
                    // differently on the two back-ends; expect_dialects_agree makes the matching
                    // exception.
                    switch (g) {
                    case 0: return ref::apply_middle_grey_false_color(p, f);
                    case 1: return ref::apply_skin_tone_false_color(p, f);
                    case 2: return ref::apply_temperature_false_color(p, f, d);
                    default: return ref::apply_tint_false_color(p, f, d);
                    }
                },
                {5e-5, 4e-4}, code_pixels()));
        }

    name_family(cases, "guides");
    // Grading.
    for (float s : {0.0f, 0.5f, 1.0f, 1.7f}) {
        char name[64];
        std::snprintf(name, sizeof name, "apply_saturation_%g", s);
        cases.push_back(make_case(
            name, [s](FRAME_ARGS) { b.launch("apply_saturation", w, h, frame, w, h, pitch, is_half, s); },
            [s](const double4& p) { return ref::apply_saturation(p, s); }, arithmetic, pixels));
    }
    struct levels {
        float black, mid, white;
    };
    for (const levels l : {levels{0.0f, 0.5f, 1.0f}, levels{0.1f, 0.4f, 0.9f}, levels{0.05f, 0.6f, 0.8f}}) {
        char name[64];
        std::snprintf(name, sizeof name, "apply_levels_%g_%g_%g", l.black, l.mid, l.white);
        cases.push_back(make_case(
            name, [l](FRAME_ARGS) { b.launch("apply_levels", w, h, frame, w, h, pitch, is_half, l.black, l.mid, l.white); },
            [l](const double4& p) { return ref::apply_levels(p, l.black, l.mid, l.white); }, {2e-6, 1e-5}, pixels));
    }
    {
        // Two sets of rows go through the same kernel, a plain one of ones and zeros and one
        // computed by ref::wheel_rows from three pairs of numbers.
        const std::array<double4, 3> rest = {double4{1, 1, 1, 0}, double4{0, 0, 0, 0}, double4{1, 1, 1, 0}};
        const auto graded = ref::wheel_rows({std::numbers::pi / 2, 0.6}, {-2.0, 0.3}, {0.5, 0.8});
        for (const auto& [label, rows] : std::vector<std::pair<std::string, std::array<double4, 3>>>{{"rest", rest}, {"graded", graded}}) {
            std::vector<double4> r = {rows[0], rows[1], rows[2]};
            cases.push_back(make_case(
                "apply_color_wheels_log_" + label,
                [r](FRAME_ARGS) {
                    // The rows reach the kernel in a buffer of three float4 rather than as
                    // separate arguments. The fourth component is padding and is written as zero
                    // here and in the model.
                    auto data = b.template make_buffer<gpu::float4>(3);
                    std::vector<gpu::float4> host;
                    for (const double4& x : r)
                        host.push_back({float(x.x), float(x.y), float(x.z), 0.0f});
                    b.upload(data, host.data());
                    b.launch("apply_color_wheels_log", w, h, frame, w, h, pitch, is_half, data);
                },
                [rows](const double4& p) {
                    // wheel_rows works in double, so the rows are rounded to float here to give
                    // the model the numbers the kernel was sent.
                    const auto f = [](const double4& x) { return double4{float(x.x), float(x.y), float(x.z), 0.0}; };
                    return ref::apply_color_wheels_log(p, {f(rows[0]), f(rows[1]), f(rows[2])});
                },
                {4e-6, 1e-5}, pixels));
        }
    }
    struct lgg {
        float lift, gamma, gain;
    };
    // All zeros, a mixed setting, and two with every control at plus or minus one in opposite
    // arrangements.
    for (const lgg l : {lgg{0, 0, 0}, lgg{0.5f, -0.3f, 0.4f}, lgg{-1, 1, -1}, lgg{1, -1, 1}}) {
        char name[64];
        std::snprintf(name, sizeof name, "apply_lift_gamma_gain_%g_%g_%g", l.lift, l.gamma, l.gain);
        cases.push_back(make_case(
            name,
            [l](FRAME_ARGS) { b.launch("apply_lift_gamma_gain", w, h, frame, w, h, pitch, is_half, l.lift, l.gamma, l.gain); },
            [l](const double4& p) { return ref::apply_lift_gamma_gain(p, l.lift, l.gamma, l.gain); }, {4e-6, 1e-5}, pixels));
    }
    name_family(cases, "grading");
    // Curve textures of 4096 texels: the coordinate is within about 5e-4 texel,
    // and no curve moves more than 0.002 per texel.
    cases.push_back(make_case(
        "apply_hsl_curves",
        [](FRAME_ARGS) {
            auto t = b.texture_1d4(4096, hsl_table());
            b.launch("apply_hsl_curves", w, h, frame, w, h, pitch, is_half, std::size_t(4096), t);
        },
        [](const double4& p) { return ref::apply_hsl_curves(p, {hsl_table(), 4096, 1, 1, 4}); }, {2e-5, 2e-5}, pixels));
    cases.push_back(make_case(
        "apply_yrgb_curve",
        [](FRAME_ARGS) {
            // The same texture data as apply_rgb_curves below, but this kernel also has the fourth
            // channel, the luma curve, to draw on.
            auto t = b.texture_1d4(4096, curve_table());
            b.launch("apply_yrgb_curve", w, h, frame, w, h, pitch, is_half, std::size_t(4096), t);
        },
        [](const double4& p) { return ref::apply_yrgb_curve(p, {curve_table(), 4096, 1, 1, 4}); }, {4e-6, 4e-6}, pixels));
    cases.push_back(make_case(
        "apply_rgb_curves",
        [](FRAME_ARGS) {
            auto t = b.texture_1d4(4096, curve_table());
            b.launch("apply_rgb_curves", w, h, frame, w, h, pitch, is_half, std::size_t(4096), t);
        },
        [](const double4& p) { return ref::apply_rgb_curves(p, {curve_table(), 4096, 1, 1, 4}); }, {4e-6, 4e-6}, pixels));
    // Baked tables over -0.25..1.5 with their own straight ends; pixels beyond
    // the domain take the lines.
    cases.push_back(make_case(
        "apply_channel_tables",
        [](FRAME_ARGS) {
            // The planar table travels in an ordinary four-channel texture, so its 4096 texels
            // hold 4096 samples of each curve, one curve after another, not 4096 colours.
            auto t = b.texture_1d4(4096, planar_curve_table());
            b.launch("apply_channel_tables", w, h, frame, w, h, pitch, is_half, -0.25f, 1.5f,
                     gpu::float4{0.1f, -0.2f, 0.3f, 0.0f}, gpu::float4{0.5f, 1.0f, 2.0f, 0.0f},
                     gpu::float4{0.9f, 1.1f, 0.7f, 0.0f}, gpu::float4{1.5f, 0.25f, -1.0f, 0.0f}, std::size_t(4096), t);
        },
        [](const double4& p) {
            // The same numbers as the launch above and fused_first_ends, written again in double;
            // a change to one has to be made in all of them. The gap between 0.1 and 0.1f is about
            // 1.5e-9, far inside the bound. In the pixel list, -0.5 lies below the domain and 2.5,
            // 4, 8 and 16 above it.
            const ref::channel_table_ends ends{-0.25, 1.5, {0.1, -0.2, 0.3, 0.0}, {0.5, 1.0, 2.0, 0.0},
                                               {0.9, 1.1, 0.7, 0.0}, {1.5, 0.25, -1.0, 0.0}};
            return ref::apply_channel_tables(p, ends, {planar_curve_table(), 4096, 1, 1, 4});
        },
        {4e-6, 4e-6}, pixels));
    // Baked runs either side of the 17-point LUT in one launch: the 4096-texel
    // curves over -0.25..1.5 before, the 256-texel curves over 0.1..0.9 after.
    // Each run alone, or both; saturation between the first run and the LUT,
    // with the runs or alone. Measured within 2e-7 of the model.
    for (const auto& [name, before, saturation, after] :
         {std::tuple{"apply_3d_lut_tables_both", true, 1.0f, true},
          std::tuple{"apply_3d_lut_tables_before", true, 1.0f, false},
          std::tuple{"apply_3d_lut_tables_after", false, 1.0f, true},
          std::tuple{"apply_3d_lut_tables_saturation", true, 1.4f, true},
          std::tuple{"apply_3d_lut_tables_saturation_alone", false, 0.6f, false}}) {
        cases.push_back(make_case(
            name,
            [before, saturation, after](FRAME_ARGS) {
                std::vector<gpu::float4> runs;
                if (before)
                    runs = table_run(-0.25f, 1.5f, fused_first_ends, planar_curve_table());
                // Where the second run starts, counted in float4 elements. It must be read before
                // that run is appended; without a first run it is 0.
                const std::size_t after_at = runs.size();
                if (after) {
                    const auto last = table_run(0.1f, 0.9f, fused_last_ends, planar_lut1d());
                    runs.insert(runs.end(), last.begin(), last.end());
                }
                // With saturation alone there are no runs, but the kernel still takes a buffer, so
                // one zero element keeps it from being empty. Both run flags are false in that
                // case.
                if (runs.empty())
                    runs.push_back({});
                auto tables = b.template make_buffer<gpu::float4>(runs.size());
                b.upload(tables, runs.data());
                auto lut = b.texture_3d(17, lut17());
                // Saturation is passed as a flag and a value. The model below skips it on the same
                // test against 1.0f, so the kernel and the model agree on when the step takes
                // place.
                b.launch("apply_3d_lut_tables", w, h, frame, w, h, pitch, is_half, tables, before, saturation != 1.0f,
                         saturation, after, after_at, 0u, 0u, std::size_t(17), lut);
            },
            [before, saturation, after](const double4& p) {
                const ref::channel_table_ends first{-0.25, 1.5, {0.1, -0.2, 0.3, 0.0}, {0.5, 1.0, 2.0, 0.0},
                                                   {0.9, 1.1, 0.7, 0.0}, {1.5, 0.25, -1.0, 0.0}};
                const ref::channel_table_ends last{0.1, 0.9, {0.01, 0.3, 0.5, 0.0}, {0.2, 1.5, 0.0, 0.0},
                                                   {0.8, 0.95, 0.6, 0.0}, {2.0, 0.5, 0.0, 0.0}};
                // The fused launch has to equal the separate steps in exactly this order: first
                // run, saturation, LUT, second run. The steps do not commute, so a kernel that
                // applied saturation after the LUT would fail here.
                double4 v = p;
                if (before)
                    v = ref::apply_channel_tables(v, first, {planar_curve_table(), 4096, 1, 1, 4});
                if (saturation != 1.0f)
                    v = ref::apply_saturation(v, saturation);
                v = ref::apply_3d_lut(v, {lut17(), 17, 17, 17, 4});
                if (after)
                    v = ref::apply_channel_tables(v, last, {planar_lut1d(), 256, 1, 1, 4});
                return v;
            },
            {4e-6, 4e-6}, pixels));
    }
    name_family(cases, "curve_textures");
    // Runs after all the cases exist and finds them by name. Renaming one of these kernels or
    // changing its suffix would quietly put the case back to the exact comparison between
    // back-ends.
    for (kernel_case& c : cases)
        if (c.name == "apply_output_transform_17" || c.name.find("false_color") != std::string::npos)
            c.between_dialects = curve;
    return cases;
}

#undef FRAME_ARGS

const std::vector<kernel_case>& all_cases()
{
    // Built on the first call and shared from then on, so the family list and the tests see the
    // same cases.
    static const std::vector<kernel_case> cases = build_cases();
    return cases;
}

std::vector<std::string> families()
{
    // Keeps the order in which the families first appear and lists each once, because gtest
    // rejects duplicate test names. The cases at present form 12 families.
    std::vector<std::string> f;
    for (const kernel_case& c : all_cases())
        if (std::find(f.begin(), f.end(), c.family) == f.end())
            f.push_back(c.family);
    return f;
}

// The family becomes the last part of the test's name, so it may contain only letters, digits and
// underscores.
std::string family_name(const testing::TestParamInfo<std::string>& info) { return info.param; }

template <typename F>
void for_each_case(const std::string& family, F f)
{
    for (const kernel_case& c : all_cases())
        if (c.family == family) {
            // run_frame's own checks do not know which case they belong to; the trace adds its
            // name to any failure inside f. The checks are non-fatal, so one failing case does not
            // stop the rest of its family.
            SCOPED_TRACE(c.name);
            f(c);
        }
}

// ---- float frames against the model -------------------------------------------------------

template <typename B>
void expect_matches_model(const kernel_case& c)
{
    B& b = backend<B>();
    const std::vector<double4> got = run_frame(b, c.launcher<B>(), c.pixels, false);
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
        // The model has to start from the value the kernel saw: 0.1 reaches the frame as
        // 0.1000000015, and a steep curve would turn that difference into an apparent error. Only
        // the input is rounded; the model itself works on in double.
        const double4 in{float(c.pixels[i].x), float(c.pixels[i].y), float(c.pixels[i].z), float(c.pixels[i].w)};
        const double4 want = c.reference(in, B::dialect);
        const double4& g = got[i];
        EXPECT_TRUE(within(g.x, want.x, c.tol) && within(g.y, want.y, c.tol) && within(g.z, want.z, c.tol) &&
                    within(g.w, want.w, c.tol))
            << B::label << " " << c.name << " pixel " << i << " " << show(in) << ": got " << show(g) << ", model "
            << show(want);
    }
}

// The fixtures are empty. Separate classes put each back-end and each kind of check in a suite of
// its own, so a test filter can select one, for instance on a machine where only one back-end is
// of interest.
class KernelOnOpenCL : public testing::TestWithParam<std::string> {};
class KernelOnMetal : public testing::TestWithParam<std::string> {};
class KernelHalfFrames : public testing::TestWithParam<std::string> {};
class KernelDialects : public testing::TestWithParam<std::string> {};

TEST_P(KernelOnOpenCL, FloatFramesMatchModel) { for_each_case(GetParam(), expect_matches_model<opencl_backend>); }
TEST_P(KernelOnMetal, FloatFramesMatchModel) { for_each_case(GetParam(), expect_matches_model<metal_backend>); }

// ---- half frames: the float result of the same input, rounded the dialect's way ----------------

template <typename B>
void expect_half_rounding(const kernel_case& c)
{
    B& b = backend<B>();
    std::vector<double4> in;
    for (const double4& p : c.pixels)
        in.push_back(quantise_to_half(p));
    // Both runs use the same back-end and the same input, so the kernel's arithmetic error cancels
    // out and only the store to half is under test. No tolerance is needed.
    const std::vector<double4> as_float = run_frame(b, c.launcher<B>(), in, false);
    const std::vector<double4> as_half = run_frame(b, c.launcher<B>(), in, true);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double4& f = as_float[i];
        // The downloaded values were floats to begin with, so the casts lose nothing. The dialects
        // part between two neighbouring halves: 2051.5 lies between 2050 and 2052 and is stored as
        // 2050 when rounded toward zero, as 2052 when rounded to nearest.
        const double4 want{ref::round_to_half(float(f.x), B::dialect), ref::round_to_half(float(f.y), B::dialect),
                           ref::round_to_half(float(f.z), B::dialect), ref::round_to_half(float(f.w), B::dialect)};
        const double4& got = as_half[i];
        // Equality, with NaN matching NaN whatever its bits. Zeros of either sign count as equal,
        // and an infinity matches only the same infinity.
        const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        EXPECT_TRUE(same(got.x, want.x) && same(got.y, want.y) && same(got.z, want.z) && same(got.w, want.w))
            << B::label << " " << c.name << " pixel " << i << " " << show(in[i]) << ": half " << show(got)
            << ", float result rounded " << show(want);
    }
}

TEST_P(KernelHalfFrames, OpenCLStoresRoundTowardZero) { for_each_case(GetParam(), expect_half_rounding<opencl_backend>); }
TEST_P(KernelHalfFrames, MetalStoresRoundToNearest) { for_each_case(GetParam(), expect_half_rounding<metal_backend>); }

// ---- the Metal layer against OpenCL --------------------------------------------------------

void expect_dialects_agree(const kernel_case& c)
{
    // No model is involved: the OpenCL result stands in as the wanted value, so an error shared by
    // both back-ends passes here and is left to the model tests.
    const std::vector<double4> a = run_frame(opencl(), c.on_opencl, c.pixels, false);
    const std::vector<double4> m = run_frame(metal(), c.on_metal, c.pixels, false);
    // Recognised by a part of the case name, so these two words must not appear in the name of an
    // unrelated kernel.
    const bool colour_guide = c.name.find("temperature") != std::string::npos || c.name.find("tint") != std::string::npos;
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
        const double alpha = float(c.pixels[i].w);
        // The colour guides blend alpha in OpenCL's mix and keep it in Metal's;
        // they differ only for an alpha outside 0..1.
        const double want_w = colour_guide && (alpha < 0.0 || alpha > 1.0) ? alpha : a[i].w;
        // Alpha is compared exactly even where the colours have a tolerance. For a colour guide
        // with alpha 1.5, Metal has to return 1.5 itself, whatever OpenCL gave.
        EXPECT_TRUE(within(m[i].x, a[i].x, c.between_dialects) && within(m[i].y, a[i].y, c.between_dialects) &&
                    within(m[i].z, a[i].z, c.between_dialects) && m[i].w == want_w)
            << c.name << " pixel " << i << ": Metal " << show(m[i]) << ", OpenCL " << show(a[i]);
    }
}

TEST_P(KernelDialects, MetalLayerGivesTheOpenCLFloatResults) { for_each_case(GetParam(), expect_dialects_agree); }

// Each suite gets one instance per family, so its tests read like
// Kernels/KernelOnOpenCL.FloatFramesMatchModel/hdr. A new family shows up in all four suites
// without any change here.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelOnOpenCL, testing::ValuesIn(families()), family_name);
INSTANTIATE_TEST_SUITE_P(Kernels, KernelOnMetal, testing::ValuesIn(families()), family_name);
INSTANTIATE_TEST_SUITE_P(Kernels, KernelHalfFrames, testing::ValuesIn(families()), family_name);
INSTANTIATE_TEST_SUITE_P(Kernels, KernelDialects, testing::ValuesIn(families()), family_name);

}  // namespace
}  // namespace velmora_kernel_tests
