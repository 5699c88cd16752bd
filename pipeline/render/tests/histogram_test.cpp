// Counting a thumbnail into a histogram, and the GPU thumbnail of a frame.

#include "pipeline/render/histogram.h"
#include "pipeline/render/tests/render_test_support.h"

#include "pipeline/kernels/reference.h"

#include <numeric>
#include <stdexcept>

namespace render_test {
namespace {

namespace ref = VelmoraCore::kernel_reference;

std::uint64_t total(const Histogram& h) { return std::accumulate(h.bins.begin(), h.bins.end(), std::uint64_t{0}); }

TEST(Histogram, OnePixelFillsOneBinPerChannel)
{
    const Histogram h({uchar4{10, 20, 30, 40}}, 7, 480, 270);
    ASSERT_EQ(h.bins.size(), 768u);
    for (std::size_t i = 0; i < h.bins.size(); ++i) {
        const bool hit = i == 30 || i == 256 + 20 || i == 512 + 10;
        EXPECT_EQ(h.bins[i], hit ? 1u : 0u) << "bin " << i;
    }
    EXPECT_EQ(h.pixel_per_channel(), 0u);
    EXPECT_EQ(h.id, 7);
    // The sizes are kept as given, whatever the pixel count.
    EXPECT_EQ(h.reference_width(), 480u);
    EXPECT_EQ(h.reference_height(), 270u);
}

TEST(Histogram, FullThumbnailCountsEveryPixelOncePerChannel)
{
    // Byte 0 (blue) cycles through all codes, byte 1 (green) holds the row,
    // byte 2 (red) is constant, alpha varies and is not counted.
    const std::size_t width = 480, height = 270;
    std::vector<uchar4> pixels(width * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            pixels[y * width + x] = {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256), 200,
                                     static_cast<std::uint8_t>(x * y)};
    const Histogram h(pixels, 3, width, height);
    EXPECT_EQ(h.pixel_per_channel(), 43'200u);
    EXPECT_EQ(total(h), 3u * 129'600u);
    EXPECT_EQ(h.bins[200], 129'600u);  // red: every pixel
    for (std::size_t code = 0; code < 256; ++code) {
        // Green: rows 0..269, codes 0..13 twice (rows 256..269).
        EXPECT_EQ(h.bins[256 + code], (code < 14 ? 2u : 1u) * width) << "green " << code;
        // Blue: columns 0..479, codes 0..223 twice.
        EXPECT_EQ(h.bins[512 + code], (code < 224 ? 2u : 1u) * height) << "blue " << code;
    }
}

TEST(Histogram, CopiesOwnTheirBins)
{
    Histogram a({uchar4{1, 2, 3, 4}, uchar4{1, 2, 3, 4}, uchar4{1, 2, 3, 4}}, 1, 3, 1);
    const Histogram b = a;
    a.bins[3] = 99;
    EXPECT_EQ(b.bins[3], 3u);
    EXPECT_EQ(b.pixel_per_channel(), 1u);
}

// --- the GPU thumbnail ---

template <typename V>
class MakeHistogram : public ::testing::Test {
protected:
    using api = typename V::first_type;
    using pixel = typename V::second_type;
    using objects = api_objects<api>;

    // The histogram of `pixels` (width x height, BGRA floats) through a
    // thumbnail buffer of tw x th that first holds `stale` in every pixel.
    Histogram run(const std::vector<float4>& pixels, std::size_t width, std::size_t height, std::size_t tw,
                  std::size_t th, uchar4 stale, int id = 11)
    {
        const auto frame = upload_frame<api, pixel>(width, height, pixels);
        typename objects::template buffer<uchar4> thumbnail(objects::owner(), tw, th);
        const std::vector<uchar4> fill(tw * th, stale);
        if constexpr (std::is_same_v<api, gpu::opencl>)
            gpu::write(objects::queue(), thumbnail, fill.data());
        else
            std::copy(fill.begin(), fill.end(), thumbnail.contents());
        auto histogram = make_histogram(objects::queue(), objects::program(), frame, thumbnail, id);
        if constexpr (std::is_same_v<api, gpu::metal>) {
            EXPECT_TRUE(objects::queue().command_buffers.empty());
        }
        return histogram;
    }

    // The expected bins: each thumbnail pixel whose nearest frame pixel lies
    // inside the frame, converted to 8 bits as the kernel model does.
    static std::vector<std::uint32_t> expected_bins(const std::vector<float4>& pixels, std::size_t width,
                                                    std::size_t height, std::size_t tw, std::size_t th,
                                                    std::size_t& counted)
    {
        std::vector<std::uint32_t> bins(768, 0);
        counted = 0;
        for (unsigned y = 0; y < th; ++y)
            for (unsigned x = 0; x < tw; ++x) {
                const auto source = ref::histogram_source(x, y, static_cast<unsigned>(width),
                                                          static_cast<unsigned>(height), static_cast<unsigned>(tw),
                                                          static_cast<unsigned>(th));
                if (!source)
                    continue;
                const float4 p = pixels[source->second * width + source->first];
                const auto v = ref::histogram_value({p.x, p.y, p.z, p.w});
                ++bins[v[2]];
                ++bins[256 + v[1]];
                ++bins[512 + v[0]];
                ++counted;
            }
        return bins;
    }
};

using histogram_variants =
    ::testing::Types<std::pair<gpu::opencl, float4>, std::pair<gpu::opencl, half4>, std::pair<gpu::metal, float4>,
                     std::pair<gpu::metal, half4>>;
struct histogram_names {
    template <typename V>
    static std::string GetName(int)
    {
        return std::string(std::is_same_v<typename V::first_type, gpu::metal> ? "Metal" : "OpenCL") +
               (std::is_same_v<typename V::second_type, half4> ? "Half" : "Float");
    }
};
TYPED_TEST_SUITE(MakeHistogram, histogram_variants, histogram_names);

// Frame values a quarter code off the 8-bit rounding points, further than
// half storage moves them, so that float, half and the double model agree on
// every byte.
std::vector<float4> quarter_code_frame(std::size_t width, std::size_t height)
{
    std::vector<float4> pixels(width * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            auto code = [](std::size_t k) { return (static_cast<float>(k % 256) + 0.25f) / 256.0f * (256.0f / 255.0f); };
            pixels[y * width + x] = {code(x), code(y), code(x + 3 * y), 1.0f};
        }
    return pixels;
}

TYPED_TEST(MakeHistogram, FullHdFrameGivesA480By270Thumbnail)
{
    const std::size_t width = 1920, height = 1080;
    const auto pixels = quarter_code_frame(width, height);
    const Histogram h = this->run(pixels, width, height, 480, 270, uchar4{}, 42);
    std::size_t counted = 0;
    const auto expected = TestFixture::expected_bins(pixels, width, height, 480, 270, counted);
    EXPECT_EQ(counted, 129'600u);
    EXPECT_EQ(h.id, 42);
    EXPECT_EQ(h.reference_width(), 480u);
    EXPECT_EQ(h.reference_height(), 270u);
    EXPECT_EQ(h.pixel_per_channel(), 43'200u);
    EXPECT_EQ(total(h), 3u * 129'600u);
    EXPECT_EQ(h.bins, expected);
}

// A frame narrower than about 240 pixels leaves the last thumbnail columns
// (and rows) unwritten; whatever the reused buffer held there is not counted.
// The thumbnail's odd sides keep every nearest position off a tie, where the
// kernel's single-precision arithmetic and the double model could differ.
TYPED_TEST(MakeHistogram, UnwrittenThumbnailPixelsAreNotCounted)
{
    const std::size_t width = 200, height = 100, tw = 479, th = 239;
    const auto pixels = quarter_code_frame(width, height);
    const Histogram h = this->run(pixels, width, height, tw, th, uchar4{77, 77, 77, 255});
    std::size_t counted = 0;
    const auto expected = TestFixture::expected_bins(pixels, width, height, tw, th, counted);
    ASSERT_LT(counted, tw * th);  // the case does leave pixels unwritten
    EXPECT_EQ(h.bins, expected);
    EXPECT_EQ(total(h), 3u * counted);
    EXPECT_EQ(h.pixel_per_channel(), counted / 3);
    EXPECT_EQ(h.reference_width(), tw);
    EXPECT_EQ(h.reference_height(), th);
}

TYPED_TEST(MakeHistogram, ValuesAreClampedToEightBits)
{
    const std::vector<float4> pixels = {{-0.5f, 2.0f, 0.5f, 1.0f}, {-0.5f, 2.0f, 0.5f, 1.0f}};
    const Histogram h = this->run(pixels, 2, 1, 2, 1, uchar4{});
    EXPECT_EQ(h.bins[128], 2u);        // red 0.5 rounds to 128
    EXPECT_EQ(h.bins[256 + 255], 2u);  // green clamped high
    EXPECT_EQ(h.bins[512 + 0], 2u);    // blue clamped low
    EXPECT_EQ(total(h), 6u);
}

TEST(MakeHistogramMetal, KernelFailurePropagatesAndLeavesNoEncodingOpen)
{
    auto& queue = gpu_env::get().mtl_queue();
    const auto frame = upload_frame<gpu::metal, float4>(4, 4, std::vector<float4>(16));
    gpu::mtl_buffer<uchar4> thumbnail(gpu_env::get().mtl_device(), 2, 2);
    const gpu::mtl_program empty;  // holds no kernel
    EXPECT_THROW(make_histogram(queue, empty, frame, thumbnail, 1), std::runtime_error);
    EXPECT_TRUE(queue.command_buffers.empty());
    EXPECT_TRUE(queue.encoders.empty());
    // The queue still works.
    const Histogram h = make_histogram(queue, gpu_env::get().mtl_program(), frame, thumbnail, 1);
    EXPECT_EQ(h.bins[0], 4u);
}

}  // namespace
}  // namespace render_test
