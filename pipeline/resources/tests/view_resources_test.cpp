/*
 * These tests check how view LUTs, overlay images and histogram buffers are built, first as plain
 * host-side conversions and then through the resource manager's cached loaders on OpenCL and
 * Metal. The helpers produce inputs whose texels can be computed from their index or row, so
 * expected values come from a formula instead of stored data. The typed tests put files under a
 * scratch root, load through manager_, then read the GPU object back or look into the cache maps
 * with manager_caches. The last group swaps an OpenCL entry point for one that fails, to separate
 * cache hits from new builds.
 */
#include "pipeline/resources/view_resources.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/gpu_backends.h"
#include "pipeline/resources/tests/test_support.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "platform/opencl_api.h"
#include "tools/resource_writer.h"

namespace {

using VelmoraCore::Bitmap;
using VelmoraCore::ResourceManager;
using VelmoraCore::gpu::float4;
using VelmoraCore::gpu::uchar4;
namespace vr = VelmoraCore::view_resources;

// 64 x 64 x 64 = 262'144 triplets of three 4-byte floats: 262'144 * 12 = 3'145'728.
constexpr std::size_t tin_bytes = 3'145'728;

// Unscrambled view-LUT data: triplet i = (i, i + 0.5, -i), then `extra`
// bytes of 0xEE.
testdata::bytes tin_payload(std::size_t triplets, std::size_t extra = 0) {
    testdata::bytes out;
    out.reserve(triplets * 12 + extra);
    // Writes the low byte first, the order in which little_endian_float reads it back: 1.0f has
    // the bits 0x3F800000 and goes out as 00 00 80 3F.
    const auto put = [&out](float v) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(bits >> (8 * k)));
    };
    // All these values are exact in single precision, even the largest half step 262'143.5, so the
    // tests can compare texels for equality without a tolerance.
    for (std::size_t i = 0; i < triplets; ++i) {
        put(static_cast<float>(i));
        put(static_cast<float>(i) + 0.5f);
        put(-static_cast<float>(i));
    }
    out.insert(out.end(), extra, 0xEE);
    return out;
}

// The texel expected for triplet i of tin_payload, with the 1 that the loader adds in w: i = 64
// gives (64, 64.5, -64, 1).
float4 triplet_texel(std::size_t i) {
    return {static_cast<float>(i), static_cast<float>(i) + 0.5f, -static_cast<float>(i), 1.0f};
}

// An interface image file of the given format, loaded as the plug-in loads it.
Bitmap bitmap_from(const std::filesystem::path& folder, const testdata::image& img) {
    // Width, height and format go into the name, so images that differ in one of them can share a
    // folder. Two images that agree in all three write to the same path, and the later one
    // replaces the earlier.
    const std::string path = (folder / ("image-" + std::to_string(img.width) + "x" + std::to_string(img.height) + "-" +
                                        std::to_string(img.pixel_format) + ".bin"))
                                 .string();
    testdata::write_file(path, testdata::image_file(img));
    return Bitmap(path, /*obfuscated=*/false, /*zipped=*/false);
}

// RGBA image: the top half one colour, the bottom half another.
testdata::image two_band_image(std::uint32_t width, std::uint32_t height, uchar4 top, uchar4 bottom) {
    // Format 3 loads with four channels, which the scaling tests depend on; format 1, used for the
    // refusal case, loads with three.
    testdata::image img{3, width, height, {}};
    img.pixels.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stored from the top down. The division rounds down, so an odd height gives the
        // extra row to the bottom band: of 5 rows, 0 and 1 are top, 2 to 4 bottom.
        const uchar4 c = y < height / 2 ? top : bottom;
        for (std::uint32_t x = 0; x < width; ++x) img.pixels.insert(img.pixels.end(), {c.x, c.y, c.z, c.w});
    }
    return img;
}

template <typename F>
std::string error_of(F&& f) {
    // Returns the message so that a test can compare the exact text and thereby tell which check
    // refused the input. A call that does not throw yields "no error", which then shows up as a
    // plain mismatch.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// ---------------------------------------------------------------------------
// Host side.

TEST(ViewLutTexels, TripletIIsTexelIWithOneInW) {
    const std::vector<float4> texels = vr::view_lut_texels(tin_payload(262'144));
    ASSERT_EQ(texels.size(), 262'144u);
    // ASSERT stops at the first wrong texel; EXPECT could print 262'144 failures for a single
    // shifted byte.
    for (std::size_t i = 0; i < texels.size(); ++i) ASSERT_EQ(texels[i], triplet_texel(i)) << i;
}

// The size is a minimum, not an exact match. The 13 extra bytes are one whole triplet and one odd
// byte, so neither a further triplet nor a partial one may change the result.
TEST(ViewLutTexels, DataSizeDecidesWhetherItLoads) {
    EXPECT_EQ(tin_payload(262'144).size(), tin_bytes);
    EXPECT_NO_THROW(vr::view_lut_texels(tin_payload(262'144)));
    EXPECT_EQ(vr::view_lut_texels(tin_payload(262'144, 13)), vr::view_lut_texels(tin_payload(262'144)));

    testdata::bytes short_by_one = tin_payload(262'144);
    short_by_one.pop_back();
    EXPECT_EQ(error_of([&] { vr::view_lut_texels(short_by_one); }), "Invalid tin data.");
    // error_of drops the exception's type, so the type is checked by a call of its own.
    EXPECT_THROW(vr::view_lut_texels(short_by_one), std::invalid_argument);
    EXPECT_THROW(vr::view_lut_texels({}), std::invalid_argument);
}

// The first three members are the input; height is the expected result.
struct HeightCase {
    std::uint32_t bitmap_width, bitmap_height, width, height;
};

TEST(OverlayHeight, IsWidthOverBitmapWidthTimesBitmapHeightInSinglePrecision) {
    // The result is cut, not rounded: 3 / 1000 * 500 = 1.5 gives 1, and 1 / 1000 * 500 = 0.5 gives
    // 0. A height of 0 is a valid answer here and is refused only later, by scale_overlay.
    const HeightCase cases[] = {
        {1000, 500, 1440, 720},
        {1000, 500, 3, 1},
        {1000, 500, 1, 0},
        {1000, 500, 0, 0},
        {1920, 1080, 1440, 810},
        // 100 / 3 = 33.333332f, times 15 = 499.99997f: 499, where exact arithmetic gives 500.
        {3, 15, 100, 499},
    };
    for (const HeightCase& c : cases)
        EXPECT_EQ(vr::overlay_height(c.bitmap_width, c.bitmap_height, c.width), c.height)
            << c.bitmap_width << "x" << c.bitmap_height << " to " << c.width;
}

TEST(OverlayHeight, RefusesABitmapWithoutWidthAndHeightsBeyond32Bits) {
    // A zero bitmap width would be a division by zero. In the second case 2 / 1 * 4'000'000'000 =
    // 8'000'000'000, above the 4'294'967'295 that 32 bits can hold.
    EXPECT_THROW(vr::overlay_height(0, 500, 1440), std::invalid_argument);
    EXPECT_THROW(vr::overlay_height(1, 4'000'000'000u, 2), std::invalid_argument);
}

// Every test gets its own scratch root, so image files of one test cannot be picked up by another.
class OverlayScaling : public ::testing::Test {
protected:
    velmora_test::ScratchRoot scratch_;
};

TEST_F(OverlayScaling, KeepsTheStoredChannelOrderAndRowZeroOnTop) {
    // The colour values differ within each band, so swapping red and blue would change the result.
    const uchar4 top{200, 100, 50, 255};
    const uchar4 bottom{10, 20, 30, 128};
    const Bitmap bitmap = bitmap_from(scratch_.path(), two_band_image(40, 20, top, bottom));
    // 60 / 40 * 20 gives a height of 30.
    const vr::ScaledOverlay overlay = vr::scale_overlay(bitmap, 60);
    EXPECT_EQ(overlay.width, 60u);
    EXPECT_EQ(overlay.height, 30u);
    ASSERT_EQ(overlay.texels.size(), 60u * 30u);
    // Away from the band edge Lanczos reproduces a flat colour.
    for (std::uint32_t x = 0; x < 60; ++x) {
        EXPECT_EQ(overlay.texels[x], top) << x;
        EXPECT_EQ(overlay.texels[29 * 60 + x], bottom) << x;
    }
}

// The channel check comes first, so a default Bitmap is reported as having 0 channels and not as
// being empty. The images without width or height need format 3 to get past it to the size check.
TEST_F(OverlayScaling, RefusesBitmapsItCannotScale) {
    // Three channels.
    testdata::image bgr{1, 4, 2, testdata::bytes(4 * 2 * 3, 7)};
    const Bitmap three = bitmap_from(scratch_.path(), bgr);
    ASSERT_EQ(three.channels(), 3u);
    EXPECT_EQ(error_of([&] { vr::scale_overlay(three, 100); }), "Overlay image must have four channels, not 3.");
    // No bitmap at all.
    EXPECT_EQ(error_of([] { vr::scale_overlay(Bitmap{}, 100); }), "Overlay image must have four channels, not 0.");
    // Width 0, and height 0.
    const Bitmap no_width = bitmap_from(scratch_.path(), testdata::image{3, 0, 5, {}});
    EXPECT_EQ(error_of([&] { vr::scale_overlay(no_width, 100); }), "Overlay image is empty: 0 x 5.");
    const Bitmap no_height = bitmap_from(scratch_.path(), testdata::image{3, 5, 0, {}});
    EXPECT_EQ(error_of([&] { vr::scale_overlay(no_height, 100); }), "Overlay image is empty: 5 x 0.");
}

// The height follows from the width, so either side can break the limit: 16385 / 1000 * 500 =
// 8192.5 fails on its width alone, while 41 / 1 * 400 = 16400 fails on its height alone. Width 40
// gives 16000 and is still accepted.
TEST_F(OverlayScaling, RefusesScaledSizesWithoutAreaOrBeyondTheLargestTexture) {
    const Bitmap wide = bitmap_from(scratch_.path(), two_band_image(1000, 500, {1, 2, 3, 4}, {5, 6, 7, 8}));
    EXPECT_EQ(error_of([&] { vr::scale_overlay(wide, 1); }), "Overlay size is empty: 1 x 0.");
    EXPECT_EQ(error_of([&] { vr::scale_overlay(wide, 0); }), "Overlay size is empty: 0 x 0.");
    EXPECT_EQ(error_of([&] { vr::scale_overlay(wide, 16385); }), "Overlay size is too large: 16385 x 8192.");
    const Bitmap tall = bitmap_from(scratch_.path(), two_band_image(1, 400, {1, 2, 3, 4}, {5, 6, 7, 8}));
    EXPECT_EQ(error_of([&] { vr::scale_overlay(tall, 41); }), "Overlay size is too large: 41 x 16400.");
    EXPECT_EQ(vr::scale_overlay(tall, 40).height, 16000u);
}

// ---------------------------------------------------------------------------
// The loaders on both back-ends.

template <typename Backend>
class ViewResources : public velmora_test::BoundQueueTest<Backend, 555> {
protected:
    // The id 24 and the queue's 555 reappear in the cache keys the tests look up, such as
    // GPU_ID_555_VIEW_24. The path has the one shape the loader accepts, a .tin file directly
    // inside a ViewLUTs folder, but names no file until write_tin runs.
    ViewResources() {
        profile_.id = 24;
        profile_.view_lut_path = (scratch_.path() / "ViewLUTs" / "camera.tin").string();
    }

    // Scrambles the payload because the loader unscrambles what it reads; the plain bytes would
    // not reach view_lut_texels unchanged.
    void write_tin(const testdata::bytes& payload) {
        testdata::write_file(profile_.view_lut_path, testdata::scramble(payload, 5));
    }

    velmora_test::ScratchRoot scratch_;
    VelmoraCore::Profile profile_;
};

using Backends = ::testing::Types<velmora_test::OpenClBackend, velmora_test::MetalBackend>;
// manager_, key_ and queue_ come from a base class that depends on the template parameter, so the
// typed tests must reach them through this->.
TYPED_TEST_SUITE(ViewResources, Backends);

TYPED_TEST(ViewResources, ViewLutTextureIsTheCubeWithRedFastest) {
    this->write_tin(tin_payload(262'144));
    auto& entry = this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_);
    // Comparing addresses shows that the caller gets the cached entry itself and not a copy.
    EXPECT_EQ(&entry, &manager_caches(this->manager_).luts_3d.at("GPU_ID_555_VIEW_24"));
    EXPECT_EQ(entry.ref_count, 0);
    EXPECT_EQ(entry.last_used, 0);
    EXPECT_EQ(entry.expiry_seconds, 1);
    const auto& texture = std::get<TypeParam::alternative>(entry.value);
    EXPECT_EQ(texture.width, 64u);
    EXPECT_EQ(texture.height, 64u);
    EXPECT_EQ(texture.depth, 64u);

    const std::vector<float4> texels = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    ASSERT_EQ(texels.size(), 262'144u);
    // Red moves by 1 texel, green by 64 and blue by 64 * 64 = 4096, so (63, 63, 63) is (63 * 64 +
    // 63) * 64 + 63 = 262'143.
    const auto at = [&](std::size_t r, std::size_t g, std::size_t b) { return texels[(b * 64 + g) * 64 + r]; };
    EXPECT_EQ(at(1, 0, 0), triplet_texel(1));
    EXPECT_EQ(at(0, 1, 0), triplet_texel(64));
    EXPECT_EQ(at(0, 0, 1), triplet_texel(4096));
    EXPECT_EQ(at(63, 63, 63), triplet_texel(262'143));
    for (std::size_t i = 0; i < texels.size(); ++i) ASSERT_EQ(texels[i], triplet_texel(i)) << i;
}

TYPED_TEST(ViewResources, LongerTinLoadsAndIgnoresTheExtraBytes) {
    // The extra bytes are added before scrambling, so they belong to the unscrambled payload and
    // have to be skipped by view_lut_texels.
    this->write_tin(tin_payload(262'144, 1000));
    auto& entry = this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_);
    const std::vector<float4> texels = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    EXPECT_EQ(texels.back(), triplet_texel(262'143));
}

// Three failures at different stages: too few bytes after unscrambling, a file that cannot be
// unscrambled, and no file at all. One check of the map at the end covers them, since a single
// stray insert would leave it non-empty.
TYPED_TEST(ViewResources, DamagedTinFailsAndCachesNothing) {
    testdata::bytes short_by_one = tin_payload(262'144);
    short_by_one.pop_back();
    this->write_tin(short_by_one);
    EXPECT_EQ(error_of([&] { this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_); }),
              "Invalid tin data.");

    // Shorter than the scramble trailer.
    testdata::write_file(this->profile_.view_lut_path, testdata::bytes(100, 1));
    EXPECT_EQ(error_of([&] { this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_); }),
              "Failed to unscrumble file: incorrect file size");

    std::filesystem::remove(this->profile_.view_lut_path);
    EXPECT_THROW(this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_), std::invalid_argument);
    EXPECT_TRUE(manager_caches(this->manager_).luts_3d.empty());
}

TYPED_TEST(ViewResources, ViewLutPathsOfAnotherShapeAreRefusedUnread) {
    // Valid view LUTs where hostile paths would reach them.
    const std::filesystem::path root = this->scratch_.path();
    // With loadable data in these places, a path that slipped through the check would load and
    // give "no error", so the test cannot pass merely because a file is absent.
    for (const std::filesystem::path& file : {root / "camera.tin", root / "ViewLUTs" / "sub" / "camera.tin",
                                              root / "ViewLUTs" / "camera.cube"})
        testdata::write_file(file.string(), testdata::scramble(tin_payload(262'144), 5));
    // In turn: no ViewLUTs folder, a step back out of it, a folder too deep, another extension, a
    // trailing NUL and an empty path. The NUL needs the explicit length 1, since the literal alone
    // would make an empty string.
    for (const std::string& path :
         {(root / "camera.tin").string(), (root / "ViewLUTs" / ".." / "camera.tin").string(),
          (root / "ViewLUTs" / "sub" / "camera.tin").string(), (root / "ViewLUTs" / "camera.cube").string(),
          (root / "ViewLUTs" / "camera.tin").string() + std::string("\0", 1), std::string()}) {
        VelmoraCore::Profile p = this->profile_;
        p.view_lut_path = path;
        EXPECT_EQ(error_of([&] { this->manager_.load_view_lut_texture(this->key_, this->queue_, p); }),
                  "Invalid view LUT path.")
            << path;
    }
    EXPECT_TRUE(manager_caches(this->manager_).luts_3d.empty());
}

TYPED_TEST(ViewResources, CachedViewLutIsReturnedWithoutReadingTheFile) {
    this->write_tin(tin_payload(262'144));
    auto& first = this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_);
    // With the file gone, the second load can succeed only if the cache is consulted before the
    // disk.
    std::filesystem::remove(this->profile_.view_lut_path);
    auto& second = this->manager_.load_view_lut_texture(this->key_, this->queue_, this->profile_);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(manager_caches(this->manager_).luts_3d.size(), 1u);
}

TYPED_TEST(ViewResources, OverlayIsScaledToTheRequestedWidth) {
    const uchar4 top{255, 255, 255, 200};
    const uchar4 bottom{0, 64, 128, 255};
    const Bitmap bitmap = bitmap_from(this->scratch_.path(), two_band_image(1000, 500, top, bottom));
    // 1440 / 1000 * 500 gives a height of 720. The name and the requested width both go into the
    // key.
    auto& entry = this->manager_.load_watermark_texture(this->key_, this->queue_, bitmap, "PROF", 1440);
    EXPECT_EQ(&entry, &manager_caches(this->manager_).images_uchar4.at("GPU_ID_555_WM_PROF_1440"));
    EXPECT_EQ(entry.ref_count, 0);
    const auto& texture = std::get<TypeParam::alternative>(entry.value);
    EXPECT_EQ(texture.width, 1440u);
    EXPECT_EQ(texture.height, 720u);

    const std::vector<uchar4> texels = velmora_test::read_back<TypeParam>(this->queue_, entry.value);
    ASSERT_EQ(texels.size(), 1440u * 720u);
    // The upload must not alter anything, so the texels read back equal a separate host-side
    // scaling of the same bitmap.
    EXPECT_EQ(texels, vr::scale_overlay(bitmap, 1440).texels);
    EXPECT_EQ(texels.front(), top);
    EXPECT_EQ(texels.back(), bottom);

    // A second width is a second entry; the first stays.
    auto& narrow = this->manager_.load_watermark_texture(this->key_, this->queue_, bitmap, "PROF", 3);
    EXPECT_EQ(&narrow, &manager_caches(this->manager_).images_uchar4.at("GPU_ID_555_WM_PROF_3"));
    // 3 / 1000 * 500 = 1.5, cut to 1: the narrowest of these widths that still has a row.
    EXPECT_EQ(std::get<TypeParam::alternative>(narrow.value).height, 1u);
    EXPECT_EQ(manager_caches(this->manager_).images_uchar4.size(), 2u);
}

TYPED_TEST(ViewResources, OverlayWithoutHeightFailsAndCachesNothing) {
    // Width 1 gives a height of 0.5, cut to 0, so the first call fails on the scaled size; the
    // second fails on the bitmap's channel count.
    const Bitmap bitmap = bitmap_from(this->scratch_.path(), two_band_image(1000, 500, {1, 2, 3, 4}, {5, 6, 7, 8}));
    EXPECT_THROW(this->manager_.load_watermark_texture(this->key_, this->queue_, bitmap, "PROF", 1),
                 std::invalid_argument);
    EXPECT_THROW(this->manager_.load_watermark_texture(this->key_, this->queue_, Bitmap{}, "PROF", 1440),
                 std::invalid_argument);
    EXPECT_TRUE(manager_caches(this->manager_).images_uchar4.empty());
}

TYPED_TEST(ViewResources, CachedOverlayIsReturnedWithoutImageWork) {
    const Bitmap bitmap = bitmap_from(this->scratch_.path(), two_band_image(100, 50, {1, 2, 3, 4}, {5, 6, 7, 8}));
    auto& first = this->manager_.load_watermark_texture(this->key_, this->queue_, bitmap, "PROF", 80);
    // An empty bitmap would be refused on a miss: the hit never looks at it.
    auto& second = this->manager_.load_watermark_texture(this->key_, this->queue_, Bitmap{}, "PROF", 80);
    EXPECT_EQ(&first, &second);
}

TYPED_TEST(ViewResources, HistogramBufferHoldsWidthTimesHeightElements) {
    auto& entry = this->manager_.load_histogram_buffer(this->key_, this->queue_, 480, 270);
    EXPECT_EQ(&entry, &manager_caches(this->manager_).buffers_uchar4.at("GPU_ID_555_HIST_480_270"));
    EXPECT_EQ(entry.ref_count, 0);
    EXPECT_EQ(entry.expiry_seconds, 1);
    const auto& buffer = std::get<TypeParam::alternative>(entry.value);
    // 480 * 270 = 129'600 elements of four bytes each.
    EXPECT_EQ(buffer.count, 129'600u);
    EXPECT_EQ(buffer.width, 480u);
    EXPECT_EQ(buffer.height, 270u);
    EXPECT_EQ(buffer.bytes, 129'600u * 4);
    EXPECT_EQ(velmora_test::read_back<TypeParam>(this->queue_, entry.value).size(), 129'600u);

    EXPECT_EQ(&this->manager_.load_histogram_buffer(this->key_, this->queue_, 480, 270), &entry);
    // The swapped sides need just as many elements, yet the buffer also records its width and
    // height, so it has to be a separate entry.
    auto& other = this->manager_.load_histogram_buffer(this->key_, this->queue_, 270, 480);
    EXPECT_NE(&other, &entry);
    EXPECT_EQ(manager_caches(this->manager_).buffers_uchar4.size(), 2u);
}

TYPED_TEST(ViewResources, EmptyHistogramBufferIsRefusedByTheGpu) {
    // The loader does not check the size itself. The error comes from creating the buffer, hence
    // runtime_error where the overlay's own checks throw invalid_argument.
    EXPECT_THROW(this->manager_.load_histogram_buffer(this->key_, this->queue_, 0, 270), std::runtime_error);
    EXPECT_TRUE(manager_caches(this->manager_).buffers_uchar4.empty());
}

// ---------------------------------------------------------------------------
// OpenCL: a hit makes nothing, a failed build inserts nothing.

cl_mem refuse_buffer(cl_context, cl_mem_flags, size_t, void*, cl_int* err) {
    // Mimics a failed OpenCL call: a null handle, with the code passed through err, which a caller
    // may leave null.
    if (err) *err = CL_OUT_OF_RESOURCES;
    return nullptr;
}

using OpenClView = ViewResources<velmora_test::OpenClBackend>;

TEST_F(OpenClView, CacheHitsMakeNoGpuObject) {
    write_tin(tin_payload(262'144));
    const Bitmap bitmap = bitmap_from(scratch_.path(), two_band_image(100, 50, {1, 2, 3, 4}, {5, 6, 7, 8}));
    auto& lut = manager_.load_view_lut_texture(key_, queue_, profile_);
    auto& overlay = manager_.load_watermark_texture(key_, queue_, bitmap, "PROF", 80);
    auto& histogram = manager_.load_histogram_buffer(key_, queue_, 48, 27);

    // The override must come after the three first loads, which need the real call. From here on a
    // rebuild would throw, so the matching addresses prove that no buffer was requested.
    platform::opencl::scoped_override override;
    override.table().CreateBuffer = refuse_buffer;
    EXPECT_EQ(&manager_.load_view_lut_texture(key_, queue_, profile_), &lut);
    EXPECT_EQ(&manager_.load_watermark_texture(key_, queue_, bitmap, "PROF", 80), &overlay);
    EXPECT_EQ(&manager_.load_histogram_buffer(key_, queue_, 48, 27), &histogram);
}

TEST_F(OpenClView, FailedBuildsInsertNothing) {
    write_tin(tin_payload(262'144));
    const Bitmap bitmap = bitmap_from(scratch_.path(), two_band_image(100, 50, {1, 2, 3, 4}, {5, 6, 7, 8}));
    platform::opencl::scoped_override override;
    // Replacing CreateBuffer is enough to fail the two textures as well, although their message
    // names clCreateImage. The file and the bitmap are valid, so the host-side work succeeds and
    // the failure comes from the GPU step.
    override.table().CreateBuffer = refuse_buffer;
    EXPECT_EQ(error_of([&] { manager_.load_view_lut_texture(key_, queue_, profile_); }),
              "clCreateImage failed! CL_OUT_OF_RESOURCES");
    EXPECT_EQ(error_of([&] { manager_.load_watermark_texture(key_, queue_, bitmap, "PROF", 80); }),
              "clCreateImage failed! CL_OUT_OF_RESOURCES");
    EXPECT_EQ(error_of([&] { manager_.load_histogram_buffer(key_, queue_, 48, 27); }),
              "Failed to create OCL memory buffer: CL_OUT_OF_RESOURCES");
    EXPECT_TRUE(manager_caches(manager_).luts_3d.empty());
    EXPECT_TRUE(manager_caches(manager_).images_uchar4.empty());
    EXPECT_TRUE(manager_caches(manager_).buffers_uchar4.empty());
}

} // namespace
