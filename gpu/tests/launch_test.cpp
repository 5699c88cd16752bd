/*
 * Runs small kernels on the OpenCL and Metal back ends and compares the downloaded buffers with
 * values worked out on the host. The typed suite runs the same test bodies for both, with a switch
 * on TypeParam where their results differ, and SameResults compares the output of the two byte for
 * byte. The OpenClLaunch tests swap entries of the OpenCL function table for recorders, which
 * store what they see in file-level variables and forward the call, or for functions that refuse
 * it. Those variables outlive a test, so each test resets the ones it counts with before
 * launching.
 */
#include "backends.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace VelmoraCore::gpu {

namespace {

// The fixed 32-bit type matters: the argument must arrive as a four-byte integer, and the sizes
// test below counts on it.
enum class test_enum : std::int32_t { first = 0, twenty_seven = 27 };

// Half-precision bit patterns around 1.0: the spacing there is 2^-10.
constexpr std::uint16_t half_one = 0x3C00, half_one_up = 0x3C01, half_minus_one = 0xBC00, half_minus_one_up = 0xBC01;
// Above the midpoint between 1 and 1 + 2^-10: to nearest gives 1 + 2^-10, toward zero gives 1.
const float above_midpoint = 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -13);

// The tolerance is absolute and applies to each component by itself; the label tells which lookup
// of a loop failed.
void expect_near(const float4& a, const float4& b, float tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

// Weights b by t and a by 1 - t: components 3 and 4 with t = 0.25 give 3.25.
float4 lerp(const float4& a, const float4& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

}  // namespace

template <typename Api>
class BothBackEnds : public ::testing::Test {
protected:
    // A new fixture object, and with it a new back end, is made for each test. The base class
    // depends on the type parameter, so tests must reach this member through this->.
    backend<Api> gpu;
};

using Apis = ::testing::Types<opencl, metal>;
TYPED_TEST_SUITE(BothBackEnds, Apis);

TYPED_TEST(BothBackEnds, EveryArgumentKindArrivesAsTheKernelReadsIt)
{
    auto& gpu = this->gpu;
    auto words = gpu.template make_buffer<std::uint32_t>(8);
    auto values = gpu.template make_buffer<float4>(2);
    for (const bool flag : {true, false}) {
        // Refilled before each pass, so that results of the first flag value cannot pass for those
        // of the second, and a word the kernel leaves alone, such as w[6], still shows the
        // pattern.
        gpu.upload(words, std::vector<std::uint32_t>(8, 0xAAAAAAAAu));
        // One buffer goes in as a raw handle and the other as the buffer object, so both forms are
        // covered. The size has a bit above the low 32 set: 0x100000780 is 2^32 + 1920, and the
        // kernel is to see 1920.
        gpu.launch("echo_arguments", {1, 1}, gpu.raw(words), values, 0xDEADBEEFu, -5, 1.5f, float4{1, -2, 3.25f, 1e-3f}, flag,
                   std::size_t(0x100000780), test_enum::twenty_seven);
        const auto w = gpu.download(words);
        EXPECT_EQ(w[0], 0xDEADBEEFu);
        // -5 as an unsigned 32-bit word is 2^32 - 5.
        EXPECT_EQ(w[1], 0xFFFFFFFBu);
        EXPECT_EQ(w[2], flag ? 1u : 0u);
        EXPECT_EQ(w[3], flag ? 1u : 0u); // the whole flag as the kernel sees it
        EXPECT_EQ(w[4], 1920u);          // the low 32 bits of the size
        EXPECT_EQ(w[5], 27u);
        EXPECT_EQ(w[6], 0xAAAAAAAAu);
        const auto v = gpu.download(values);
        EXPECT_EQ(v[0], (float4{1.5f, 0, 0, 0}));
        EXPECT_EQ(v[1], (float4{1, -2, 3.25f, 1e-3f}));
    }
}

TYPED_TEST(BothBackEnds, FrameLaunchWritesEveryPixelOnceAndNothingBeyond)
{
    auto& gpu = this->gpu;
    struct frame {
        std::size_t width, height, pitch;
    };
    // Covers padded rows, rows with no padding, a single pixel and a single row.
    for (const frame f : {frame{333, 77, 340}, frame{1920, 1080, 1920}, frame{1, 1, 1}, frame{33, 1, 40}}) {
        // One row more than the frame: the launch must not touch it.
        auto b = gpu.template make_buffer<float4>(f.width, f.height + 1, f.pitch * sizeof(float4));
        // The value -7 stays in the row padding and in the extra row, where any change shows a
        // write outside the frame.
        std::vector<float4> data(b.pitch * (f.height + 1), float4{-7, -7, -7, -7});
        for (std::size_t y = 0; y < f.height; ++y)
            for (std::size_t x = 0; x < f.width; ++x)
                data[y * f.pitch + x] = {0, float(x), float(y), 0.5f};
        gpu.upload(b, data);
        // The kernel adds one to x at each pixel, so x counts visits: 1 after the first pass and 2
        // after the second. A skipped or repeated pixel gives another number.
        for (int pass = 1; pass <= 2; ++pass) {
            // The real frame size goes in as arguments because OpenCL rounds the grid up to whole
            // groups of 128. A width of 333 runs 384 items per row; with a pitch of 340, items 333
            // to 383 would otherwise reach the padding and the next row's first 44 pixels.
            gpu.launch("count_pixels", {f.width, f.height}, b, f.width, f.height, f.pitch, false);
            const auto out = gpu.download(b);
            // Mismatches are counted rather than reported one by one: the largest case compares
            // over two million pixels.
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Splits the index by the pitch, not the width: with a pitch of 340, index 673 is
                // x = 333, y = 1, the first padding pixel of a 333-wide row.
                const std::size_t x = i % f.pitch, y = i / f.pitch;
                const bool inside = x < f.width && y < f.height;
                const float4 expected = inside ? float4{float(pass), float(x), float(y), 0.5f} : float4{-7, -7, -7, -7};
                wrong += !(out[i] == expected);
            }
            EXPECT_EQ(wrong, 0u) << f.width << "x" << f.height << " pass " << pass;
        }
    }
}

TYPED_TEST(BothBackEnds, HalfFramesAreCountedAtTheSamePixelIndex)
{
    auto& gpu = this->gpu;
    const std::size_t w = 17, h = 9, pitch = 20;
    auto b = gpu.template make_buffer<half4>(w, h + 1, pitch * sizeof(half4));
    // Every padding and extra-row component starts as 0xFFFF, a NaN pattern in half precision, and
    // must come back with the same bits.
    std::vector<half4> data(pitch * (h + 1), half4{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            data[y * pitch + x] = {0, half_one, half_minus_one, 0x3800};
    gpu.upload(b, data);
    // The last argument tells the kernel that the pixels are halves. One pass must turn the count
    // from 0 into half_one and keep the other three components.
    gpu.launch("count_pixels", {w, h}, b, w, h, pitch, true);
    const auto out = gpu.download(b);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool inside = i % pitch < w && i / pitch < h;
        EXPECT_EQ(out[i], inside ? (half4{half_one, half_one, half_minus_one, 0x3800}) : (half4{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF})) << i;
    }
}

TYPED_TEST(BothBackEnds, ZeroGridDimensionLaunchesNothing)
{
    auto& gpu = this->gpu;
    auto b = gpu.template make_buffer<float4>(4, 4);
    const std::vector<float4> data(16, float4{3, 3, 3, 3});
    gpu.upload(b, data);
    // Either dimension being zero is enough to launch nothing. The frame arguments still describe
    // 4 by 4 pixels, so any work item that ran would raise an x from 3 to 4.
    for (const std::array<std::size_t, 2> grid : {std::array<std::size_t, 2>{0, 4}, std::array<std::size_t, 2>{4, 0}}) {
        EXPECT_NO_THROW(gpu.launch("count_pixels", grid, b, std::size_t(4), std::size_t(4), std::size_t(4), false));
        EXPECT_EQ(gpu.download(b), data);
    }
}

using uint4_words = std::array<std::uint32_t, 4>;

// Coordinates and the values linear filtering must give there.
struct lookup {
    float coordinate;
    float4 expected;
};

// Runs one work item per coordinate on a grid one row high, so result i belongs to coordinate i.
// The texture goes last, as the kernel signatures require.
template <typename Api>
std::vector<float4> sample_1d(backend<Api>& gpu, const typename backend<Api>::texture_1d_float4& texture,
                              const std::vector<float>& coords, const char* kernel = "sample_1d")
{
    auto in = gpu.template make_buffer<float>(coords.size());
    auto out = gpu.template make_buffer<float4>(coords.size());
    gpu.upload(in, coords);
    gpu.launch(kernel, {coords.size(), 1}, out, in, coords.size(), texture);
    return gpu.download(out);
}

TYPED_TEST(BothBackEnds, OneDimensionalLutIsExactAtTexelCentresAndAveragedBetween)
{
    auto& gpu = this->gpu;
    constexpr std::size_t n = 8;
    std::vector<float4> lut(n);
    // The squared channel makes the step between neighbours differ along the table, so blending
    // the wrong pair of texels shows.
    for (std::size_t i = 0; i < n; ++i)
        lut[i] = {float(i), 10.0f * float(i * i), -float(i), 1.0f};
    const auto texture = gpu.template make_texture<typename backend<TypeParam>::texture_1d_float4>(n, lut.data());
    std::vector<lookup> cases;
    // Texel i has its centre at (i + 0.5) / n, where filtering must return it unmixed: texel 3 of
    // 8 is at 0.4375.
    for (std::size_t i = 0; i < n; ++i)
        cases.push_back({(float(i) + 0.5f) / n, lut[i]});
    // The border between two texels is halfway between their centres. For i = 2, the centres are
    // 0.3125 and 0.4375: 0.375 gives equal parts, and 0.34375 is a quarter of the way. The loop
    // stops one short because the last texel has no right neighbour.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        cases.push_back({float(i + 1) / n, lerp(lut[i], lut[i + 1], 0.5f)});
        cases.push_back({(float(i) + 0.75f) / n, lerp(lut[i], lut[i + 1], 0.25f)});
    }
    // Coordinates before the first centre or after the last one clamp to the end texels. That
    // includes 0.0 and 1.0, which lie half a texel beyond those centres.
    cases.push_back({-0.5f, lut[0]});
    cases.push_back({0.0f, lut[0]});
    cases.push_back({1.0f, lut[n - 1]});
    cases.push_back({1.5f, lut[n - 1]});
    // The texel-centre rule: v (0..1) at v * (n - 1) / n + 1 / (2n) lands on texel v * (n - 1).
    cases.push_back({0.5f * (n - 1) / n + 0.5f / n, lerp(lut[3], lut[4], 0.5f)});
    std::vector<float> coords;
    for (const auto& c : cases)
        coords.push_back(c.coordinate);
    const auto out = sample_1d(gpu, texture, coords);
    for (std::size_t i = 0; i < cases.size(); ++i)
        expect_near(out[i], cases[i].expected, 1e-4f, "coordinate " + std::to_string(cases[i].coordinate));
}

TYPED_TEST(BothBackEnds, OneChannelTableReturnsItsValueInX)
{
    auto& gpu = this->gpu;
    const std::vector<float> table = {0.1f, 0.2f, 0.4f, 0.8f};
    const auto texture = gpu.template make_texture<typename backend<TypeParam>::texture_1d_float>(table.size(), table.data());
    // Four texel centres, then two borders: 0.25 averages 0.1 and 0.2 to 0.15, and 0.75 averages
    // 0.4 and 0.8 to 0.6.
    const std::vector<float> coords = {0.125f, 0.375f, 0.625f, 0.875f, 0.25f, 0.75f};
    auto in = gpu.template make_buffer<float>(coords.size());
    auto out = gpu.template make_buffer<float4>(coords.size());
    gpu.upload(in, coords);
    gpu.launch("sample_1d_scalar", {coords.size(), 1}, out, in, coords.size(), texture.handle); // the raw handle
    const auto v = gpu.download(out);
    // A one-channel texture reads back with y and z as 0 and w as 1.
    const float expected[] = {0.1f, 0.2f, 0.4f, 0.8f, 0.15f, 0.6f};
    for (std::size_t i = 0; i < coords.size(); ++i)
        expect_near(v[i], float4{expected[i], 0, 0, 1}, 1e-6f, std::to_string(i));
}

TYPED_TEST(BothBackEnds, ThreeDimensionalLutIsExactAtCentresAndTrilinearBetween)
{
    auto& gpu = this->gpu;
    constexpr std::size_t n = 4;
    // The first component, i + 4j + 16k, is different for each of the 64 texels, so swapped axes
    // cannot go unnoticed.
    auto texel = [](std::size_t i, std::size_t j, std::size_t k) {
        return float4{float(i + 4 * j + 16 * k), float(i * j), float(k * k), float(i + j + k) * 0.5f};
    };
    std::vector<float4> lut(n * n * n);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i)
                lut[(k * n + j) * n + i] = texel(i, j, k); // red along the width, fastest
    const auto texture = gpu.template make_texture<typename backend<TypeParam>::texture_3d_float4>(n, lut.data());

    std::vector<float4> coords, expected;
    // Walks the texels in the order in which the table was filled and expects each one back at its
    // centre.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) {
                coords.push_back({(i + 0.5f) / n, (j + 0.5f) / n, (k + 0.5f) / n, 0});
                expected.push_back(texel(i, j, k));
            }
    // Halfway between the centres of (1,1,1) and (2,2,2): the mean of the eight corners.
    float4 mean{};
    // The three low bits of c choose 1 or 2 on each axis: c = 5 gives the corner (2, 1, 2). The
    // mean's x comes to 1.5 + 4 * 1.5 + 16 * 1.5 = 31.5.
    for (std::size_t c = 0; c < 8; ++c) {
        const float4 t = texel(1 + (c & 1), 1 + ((c >> 1) & 1), 1 + ((c >> 2) & 1));
        mean = {mean.x + t.x / 8, mean.y + t.y / 8, mean.z + t.z / 8, mean.w + t.w / 8};
    }
    // On every axis 0.5 * 4 - 0.5 = 1.5, halfway between texels 1 and 2.
    coords.push_back({0.5f, 0.5f, 0.5f, 0});
    expected.push_back(mean);
    // A quarter of the way from the centre of (0,0,0) toward (1,0,0), outside along z: clamped.
    coords.push_back({0.1875f, 0.125f, -1.0f, 0});
    // In texels, x is 0.1875 * 4 - 0.5 = 0.25 and y is 0; z lies below the first centre and clamps
    // to layer 0. One weight of 0.25 remains.
    expected.push_back(lerp(texel(0, 0, 0), texel(1, 0, 0), 0.25f));

    auto in = gpu.template make_buffer<float4>(coords.size());
    auto out = gpu.template make_buffer<float4>(coords.size());
    gpu.upload(in, coords);
    gpu.launch("sample_3d", {coords.size(), 1}, out, in, coords.size(), texture);
    const auto v = gpu.download(out);
    for (std::size_t i = 0; i < coords.size(); ++i)
        expect_near(v[i], expected[i], 1e-4f, "lookup " + std::to_string(i));
}

TYPED_TEST(BothBackEnds, EightBitTextureIsFetchedAsWholeIntegers)
{
    auto& gpu = this->gpu;
    const std::size_t w = 3, h = 2;
    std::vector<uchar4> image;
    // The largest index is 5, so i * 40 reaches 200 and fits in a byte. The fourth channel
    // alternates between 0 and 255, the ends of the range.
    for (std::size_t i = 0; i < w * h; ++i)
        image.push_back({std::uint8_t(i * 40), std::uint8_t(255 - i), std::uint8_t(i), std::uint8_t(i % 2 ? 255 : 0)});
    const auto texture = gpu.template make_texture<typename backend<TypeParam>::texture_2d_uchar4>(w, h, image.data());
    auto out = gpu.template make_buffer<uint4_words>(w * h);
    gpu.launch("fetch_2d", {w, h}, out, w, h, texture);
    const auto v = gpu.download(out);
    // The channels must arrive as stored: a byte of 200 as the integer 200, not scaled to the
    // range 0 to 1.
    for (std::size_t i = 0; i < w * h; ++i)
        EXPECT_EQ(v[i], (uint4_words{image[i].x, image[i].y, image[i].z, image[i].w})) << i;
}

TYPED_TEST(BothBackEnds, HalfStoresRoundAsTheDialectSays)
{
    auto& gpu = this->gpu;
    // Metal is expected to round to the nearest half, and OpenCL to cut toward zero.
    const bool to_nearest = std::is_same_v<TypeParam, metal>;
    const std::vector<float4> values = {{above_midpoint, -above_midpoint, 1.0f, 0.5f}, {1.0f + std::ldexp(1.0f, -10), 0, -2, 65504}};
    auto src = gpu.template make_buffer<float4>(values.size());
    auto dst = gpu.template make_buffer<half4>(values.size());
    gpu.upload(src, values);
    gpu.launch("store_half", {values.size(), 1}, dst, src, values.size());
    const auto h = gpu.download(dst);
    // The negative value tells cutting toward zero from rounding down: OpenCL must give 0xBC00,
    // which is -1, where rounding down would give 0xBC01.
    EXPECT_EQ(h[0], (half4{to_nearest ? half_one_up : half_one, to_nearest ? half_minus_one_up : half_minus_one, half_one, 0x3800}));
    EXPECT_EQ(h[1], (half4{half_one_up, 0, 0xC000, 0x7BFF})); // exact in half: the same in both

    auto back = gpu.template make_buffer<float4>(values.size());
    gpu.launch("load_half", {values.size(), 1}, back, dst, values.size());
    // Only the second element is compared, since its values fit a half exactly, up to 65504, the
    // largest finite one. The first lost bits when it was stored.
    EXPECT_EQ(gpu.download(back)[1], values[1]);
}

TYPED_TEST(BothBackEnds, MixBlendsAsTheDialectSays)
{
    auto& gpu = this->gpu;
    auto out = gpu.template make_buffer<float4>(1);
    // At a weight of 0.5 the colour channels become the means 0.5, 1 and 2. The fourth would blend
    // to 0.5 as well, which OpenCL does, while Metal keeps 0.25.
    gpu.launch("mix_pixels", {1, 1}, out, float4{0, 0.5f, 1, 0.25f}, float4{1, 1.5f, 3, 0.75f}, 0.5f);
    const float w = std::is_same_v<TypeParam, metal> ? 0.25f : 0.5f; // Metal keeps a.w
    expect_near(gpu.download(out)[0], float4{0.5f, 1.0f, 2.0f, w}, 1e-6f, "mix");
}

TEST(SameResults, SamplingKernelsAgreeBitForBitOnBothBackEnds)
{
    backend<opencl> cl;
    backend<metal> mtl;
    constexpr std::size_t n = 17;
    std::vector<float4> lut(n);
    // Most of these values have no short binary form, so a difference in filtering precision would
    // reach the low bits.
    for (std::size_t i = 0; i < n; ++i)
        lut[i] = {std::sin(float(i)), std::cos(float(i)), float(i) / 3.0f, 1.0f / float(i + 1)};
    std::vector<float> coords;
    // Steps of a thousandth from -0.02 to 1.02, 1041 coordinates in all, so both clamped ends are
    // covered.
    for (int i = -20; i <= 1020; ++i)
        coords.push_back(float(i) / 1000.0f);
    const auto a = sample_1d(cl, cl.make_texture<cl_texture_1d_float4>(n, lut.data()), coords);
    const auto b = sample_1d(mtl, mtl.make_texture<mtl_texture_1d_float4>(n, lut.data()), coords);
    // The sizes must match before memcmp reads both arrays by the length of the first.
    ASSERT_EQ(a.size(), b.size());
    // Compares bits with no tolerance; even 0 against -0 would fail.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)), 0);
}

namespace {

// Grows with every recorded argument and is not reset by the recorder, so a test clears it before
// the launch it looks at.
std::vector<std::size_t> argument_sizes;
// Holds the grid of the latest enqueue alone, as does enqueued_local; the count below tells
// whether there were more.
std::vector<std::size_t> enqueued_global;
int enqueues = 0;
std::vector<std::size_t> enqueued_local;

// The table holds plain function pointers, which cannot carry state, hence the variables above.
// The call is forwarded through real_functions(), because the overridden entry would lead back
// here.
cl_int CL_API_CALL recording_set_arg(::cl_kernel k, cl_uint index, size_t size, const void* value)
{
    argument_sizes.push_back(size);
    return platform::opencl::real_functions().SetKernelArg(k, index, size, value);
}

cl_int CL_API_CALL recording_enqueue(::cl_command_queue q, ::cl_kernel k, cl_uint dims, const size_t* offset, const size_t* global,
                                     const size_t* local, cl_uint n, const cl_event* wait, cl_event* event)
{
    ++enqueues;
    enqueued_global.assign(global, global + dims);
    enqueued_local.assign(local, local + dims);
    // A null offset means that the grid starts at (0, 0).
    EXPECT_EQ(offset, nullptr);
    return platform::opencl::real_functions().EnqueueNDRangeKernel(q, k, dims, offset, global, local, n, wait, event);
}

}  // namespace

// Kept apart from the typed suite because these tests depend on OpenCL calls and group sizes.
class OpenClLaunch : public ::testing::Test {
protected:
    backend<opencl> gpu;
};

// Work groups are one row of cl_group_width items; the grid's width is rounded
// up to whole groups and its height kept.
TEST_F(OpenClLaunch, ArgumentsTakeTheirOpenClSizesAndWholeGroupsCoverTheGrid)
{
    platform::opencl::scoped_override table;
    table.table().SetKernelArg = recording_set_arg;
    table.table().EnqueueNDRangeKernel = recording_enqueue;
    argument_sizes.clear();
    enqueues = 0;
    auto words = gpu.make_buffer<std::uint32_t>(8);
    auto values = gpu.make_buffer<float4>(2);
    gpu.launch("echo_arguments", {1920, 1080}, gpu.raw(words), values, 1u, -1, 0.5f, float4{}, true, std::size_t(7),
               test_enum::first);
    // The two buffers are passed as 8-byte handles. The bool is widened to 4 bytes and the size_t
    // narrowed to 4, to match the types in the OpenCL signature; float4 takes 16.
    EXPECT_EQ(argument_sizes, (std::vector<std::size_t>{8, 8, 4, 4, 4, 16, 4, 4, 4}));
    EXPECT_EQ(enqueues, 1);
    // 1920 is exactly 15 groups of 128, so the width stays as it is.
    EXPECT_EQ(enqueued_global, (std::vector<std::size_t>{1920, 1080}));
    EXPECT_EQ(enqueued_local, (std::vector<std::size_t>{128, 1}));
    gpu.launch("echo_arguments", {1921, 3}, gpu.raw(words), values, 1u, -1, 0.5f, float4{}, true, std::size_t(7),
               test_enum::first);
    // 1921 needs a sixteenth group: 16 * 128 = 2048. The height of 3 is not rounded.
    EXPECT_EQ(enqueued_global, (std::vector<std::size_t>{2048, 3}));
    EXPECT_EQ(enqueues, 2);

    argument_sizes.clear();
    // An empty grid must return before any argument is set, not merely skip the enqueue.
    gpu.launch("echo_arguments", {1920, 0}, words, values, 1u, -1, 0.5f, float4{}, true, std::size_t(7), test_enum::first);
    EXPECT_TRUE(argument_sizes.empty());
    EXPECT_EQ(enqueues, 2);
}

// Refuses without forwarding, so no kernel runs; the log line is expected to name this error code.
cl_int CL_API_CALL refusing_enqueue(::cl_command_queue, ::cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*,
                                    cl_uint, const cl_event*, cl_event*)
{
    return CL_OUT_OF_RESOURCES;
}

// Every kernel runs once over one work group of an empty frame, so that its
// work-group function exists before the first frame; one that cannot run is
// logged and the others still run.
TEST_F(OpenClLaunch, PrepareKernelsLaunchesEveryKernelOnceOverOneGroup)
{
    {
        platform::opencl::scoped_override table;
        table.table().EnqueueNDRangeKernel = recording_enqueue;
        enqueues = 0;
        prepare_kernels(gpu.queue, gpu.program);
        EXPECT_EQ(enqueues, static_cast<int>(gpu.program.kernels.size()));
        EXPECT_EQ(enqueued_global, (std::vector<std::size_t>{128, 1}));
        EXPECT_EQ(enqueued_local, (std::vector<std::size_t>{128, 1}));
    }
    // The zero arguments leave every frame alone: nothing was written.
    auto words = gpu.make_buffer<std::uint32_t>(8);
    // This time the real functions are in place and the kernels do run, next to a buffer whose
    // contents must survive.
    gpu.upload(words, std::vector<std::uint32_t>(8, 5u));
    prepare_kernels(gpu.queue, gpu.program);
    EXPECT_EQ(gpu.download(words), std::vector<std::uint32_t>(8, 5u));

    // Created after the successful run, so it collects the lines of the refused launches alone.
    log_capture log;
    {
        platform::opencl::scoped_override table;
        table.table().EnqueueNDRangeKernel = refusing_enqueue;
        prepare_kernels(gpu.queue, gpu.program);
    }
    // One line per kernel proves that the loop goes on after a refusal. The assertion also keeps
    // front() below from reading an empty list when lines are missing.
    ASSERT_EQ(log.lines().size(), gpu.program.kernels.size());
    EXPECT_NE(log.lines().front().find("[WRN] prepare_kernels: Kernel "), std::string::npos) << log.lines().front();
    EXPECT_NE(log.lines().front().find(" not prepared: CL_OUT_OF_RESOURCES"), std::string::npos) << log.lines().front();
}

TEST_F(OpenClLaunch, FailuresNameTheKernelAndLeaveTheQueueUsable)
{
    auto words = gpu.make_buffer<std::uint32_t>(8);
    auto values = gpu.make_buffer<float4>(2);
    {
        platform::opencl::scoped_override table;
        argument_sizes.clear();
        // Refuses index 5 and forwards the others. The size is recorded before the decision, so
        // the refused argument is counted too.
        table.table().SetKernelArg = [](::cl_kernel k, cl_uint index, size_t size, const void* value) -> cl_int {
            argument_sizes.push_back(size);
            return index == 5 ? CL_INVALID_ARG_SIZE : platform::opencl::real_functions().SetKernelArg(k, index, size, value);
        };
        try {
            gpu.launch("echo_arguments", {1, 1}, words, values, 1u, 2, 3.0f, float4{}, false, std::size_t(4), 5u);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to set kernel [echo_arguments] parameter 5");
        }
        // Six sizes are those of indices 0 to 5; a launch that went on after the refusal would
        // have recorded all nine.
        EXPECT_EQ(argument_sizes.size(), 6u); // later arguments are not set
    }
    {
        platform::opencl::scoped_override table;
        table.table().EnqueueNDRangeKernel = [](::cl_command_queue, ::cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*,
                                                cl_uint, const cl_event*, cl_event*) -> cl_int { return CL_INVALID_WORK_GROUP_SIZE; };
        // Here all arguments are accepted and the enqueue fails, so the message carries the
        // kernel's name and the OpenCL error name instead of an index.
        try {
            gpu.launch("echo_arguments", {1, 1}, words, values, 1u, 2, 3.0f, float4{}, false, std::size_t(4), 5u);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed execute echo_arguments kernel:CL_INVALID_WORK_GROUP_SIZE");
        }
    }
    // Both overrides have ended with their blocks. The same kernel must now run with a full new
    // set of arguments, and 11 in the first word shows that neither failure left anything behind
    // that blocks it.
    gpu.launch("echo_arguments", {1, 1}, words, values, 11u, 2, 3.0f, float4{}, false, std::size_t(4), 5u);
    EXPECT_EQ(gpu.download(words)[0], 11u);
}

}  // namespace VelmoraCore::gpu
