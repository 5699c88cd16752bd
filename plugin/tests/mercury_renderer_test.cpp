// Premiere's GPU filter driven by the stand-in host on frames, a device and a
// queue of the host's own: through the plug-in's real xGPUFilterEntry (device
// refusal, missing suites, the software road's picture in float and half,
// failed frames), and with the filter linked into the test so the
// histograms it hands to this process's singleton can be read back.

#include "plugin/tests/entry_test_support.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "host/gpu_filter_host.h"
#include "host/render_calls.h"
#include "host/render_command.h"
#include "platform/metal/metal.h"
#include "plugin/mercury_renderer.h"
#include "plugin/parameters.h"
#include "plugin/velmora.h"
#include "plugin/tests/demo_grade.h"
#include "tools/demo_reference.h"

namespace {

using namespace entry_test;
using namespace velmora::host;
namespace fs = std::filesystem;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

std::string findings_text(Host& host) {
    std::string s;
    for (const auto& f : host.findings().all()) s += f + "\n";
    return s;
}

Image random_image(int w, int h, unsigned seed) {
    Image image(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = i % 4 == 3 ? 1.0f : u(rng);
    return image;
}

// Every channel stored as binary16 and read back: the picture a half frame holds.
Image as_half(const Image& image) {
    Image out = image;
    for (float& v : out.rgba) v = static_cast<float>(static_cast<_Float16>(v));
    return out;
}

double worst_difference(const Image& a, const Image& b) {
    double w = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) w = std::max(w, std::fabs(double(a.rgba[i]) - b.rgba[i]));
    return w;
}

using demo_grade::demo_profiles;
using demo_grade::graded;

// Premiere with one effect instance carrying `settings`, and its GPU road.
class GpuRoad {
public:
    explicit GpuRoad(const RenderSettings& settings, bool linked_filter = false,
                     PrGPUDeviceFramework framework = PrGPUDeviceFramework_Metal)
        : host(make_host(true)) {
        EXPECT_EQ(host->global_setup(), PF_Err_NONE);
        EXPECT_EQ(host->params_setup(), PF_Err_NONE);
        effect = &host->new_instance();
        EXPECT_EQ(host->sequence_setup(*effect), PF_Err_NONE);
        apply_settings(*effect, settings, demo_profiles());
        PrGPUFilter table{};
        if (linked_filter) {
            PrGPUFilterModule<MercuryRenderer>::fill(&table);
        } else {
            const Host::GpuFilterAnswer answer = host->gpu_filter_entry(0, true);
            EXPECT_EQ(answer.status, kPrSuiteError_None);
            table = answer.table;
        }
        gpu = std::make_unique<GpuFilterHost>(*host, table, framework);
    }
    ~GpuRoad() {
        gpu.reset();
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        EXPECT_TRUE(host->findings().empty()) << findings_text(*host);
    }

    Image render_gpu(GpuFilterInstance& instance, const Image& image, bool half, int padding = 0,
                     PrSuiteError expected = kPrSuiteError_None) {
        GpuFrame frame(gpu->device(), image.width, image.height, half, padding);
        frame.set(image);
        EXPECT_EQ(gpu->render(instance, frame), expected);
        return frame.get();
    }
    Image render_software(const Image& image) { return render_through_entry(*host, *effect, image, true); }

    std::unique_ptr<Host> host;
    EffectInstance* effect = nullptr;
    std::unique_ptr<GpuFilterHost> gpu;
};

// ---------------------------------------------------------------- through the real entry

TEST(GpuFilterEntry, AnOpenClDeviceIsRefusedSilentlyAndTheHostKeepsItsSoftwareRoad) {
    LogRecorder log;
    GpuRoad road(graded(), false, PrGPUDeviceFramework_OpenCL);
    GpuFilterInstance instance;
    EXPECT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_NotSupported);
    EXPECT_FALSE(instance.created);
    EXPECT_EQ(instance.record.private_data, nullptr);
    EXPECT_EQ(log.count("[ERR]"), 0) << "a refused device is not an error";
    const Image image = random_image(16, 8, 1);
    EXPECT_GT(worst_difference(road.render_software(image), image), 0.01) << "the software road still grades";
}

TEST(GpuFilterEntry, AMissingSuiteRefusesTheInstanceAndEveryAcquiredSuiteIsReleased) {
    for (const char* suite : {kPrSDKVideoSegmentSuite, kPrSDKPPixSuite, kPrSDKGPUDeviceSuite}) {
        SCOPED_TRACE(suite);
        LogRecorder log;
        GpuRoad road(graded());
        const std::int32_t version = std::string(suite) == kPrSDKVideoSegmentSuite ? kPrSDKVideoSegmentSuiteVersion
                                     : std::string(suite) == kPrSDKPPixSuite     ? kPrSDKPPixSuiteVersion
                                                                                  : kPrSDKGPUDeviceSuiteVersion;
        road.host->suites().refuse(suite, version);
        GpuFilterInstance instance;
        EXPECT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_NotSupported);
        EXPECT_TRUE(log.contains(std::string("Not able to acquire ") + suite));
    }
}

TEST(GpuFilterEntry, TheGpuRoadGivesTheSoftwareRoadsPictureInFloatAndHalf) {
    GpuRoad road(graded());
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    const Image image = random_image(64, 36, 2);
    const Image software = road.render_software(image);
    ASSERT_GT(worst_difference(software, image), 0.05) << "the grade must change the picture";

    // Same kernels on the same device: float frames agree to float rounding.
    EXPECT_LT(worst_difference(road.render_gpu(instance, image, false), software), 1e-5);
    // Rows padded beyond the width: the pitch comes from the row bytes.
    EXPECT_LT(worst_difference(road.render_gpu(instance, image, false, 64), software), 1e-5);

    // Half frames: the software road on the half-rounded picture. The half
    // frame is rounded to half between the chain's kernels as well, so each
    // channel may be off by a few half steps: bound 2^-8 of max(1, |value|)
    // (eight steps of 2^-11), and on average under 5e-4.
    const Image half_in = as_half(image);
    const Image expected = road.render_software(half_in);
    const Image half_out = road.render_gpu(instance, half_in, true);
    double worst_scaled = 0, mean = 0;
    for (std::size_t i = 0; i < expected.rgba.size(); ++i) {
        const double d = std::fabs(double(half_out.rgba[i]) - expected.rgba[i]);
        worst_scaled = std::max(worst_scaled, d / std::max(1.0, std::fabs(double(expected.rgba[i]))));
        mean += d / expected.rgba.size();
    }
    EXPECT_LT(worst_scaled, 1.0 / 256);
    EXPECT_LT(mean, 5e-4);
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

// A camera profile that is not installed: both roads stamp the same upright
// overlay and leave the grade at rest.
TEST(GpuFilterEntry, AnUninstalledProfileStampsTheSameOverlayAsTheSoftwareRoad) {
    const fs::path profiles = RootEnvironment::root() / "Library/Application Support/Velmora/VLProfiles";
    const std::string pack = testdata::demo::cameras()[1].pack;
    GpuRoad road(graded());
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    fs::rename(profiles / pack, profiles / (pack + ".away"));
    EXPECT_EQ(road.host->update_params_ui(*road.effect), PF_Err_NONE);
    const Image image = random_image(200, 100, 7);
    const Image software = road.render_software(image);
    const Image gpu_road = road.render_gpu(instance, image, false);
    fs::rename(profiles / (pack + ".away"), profiles / pack);
    EXPECT_EQ(road.host->update_params_ui(*road.effect), PF_Err_NONE);
    EXPECT_GT(worst_difference(software, image), 0.1) << "the overlay is stamped";
    EXPECT_LT(worst_difference(gpu_road, software), 1e-5);
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

TEST(GpuFilterEntry, UnreadableRowBytesAreReturnedAndNothingIsRendered) {
    LogRecorder log;
    GpuRoad road(graded());
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    road.gpu->fail_row_bytes(static_cast<PrSuiteError>(0x80000005u));
    const Image image = random_image(8, 8, 3);
    EXPECT_EQ(worst_difference(road.render_gpu(instance, image, false, 0, static_cast<PrSuiteError>(0x80000005u)),
                               image),
              0.0);
    EXPECT_TRUE(log.contains("Failed to get output image rowbytes err: " + std::to_string(std::int32_t(0x80000005u))));
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

// Row bytes that cannot hold the row, or rows beyond the frame's memory, are
// refused before any kernel touches the memory.
TEST(GpuFilterEntry, RowBytesThatDoNotFitTheFramesMemoryAreRefusedWithoutWriting) {
    GpuRoad road(graded());
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    const Image image = random_image(16, 8, 6);
    const struct {
        std::int32_t row_bytes;
        const char* line;
    } cases[] = {{16 * 16 * 2, "Output frame memory is smaller than its rows"},
                 {15 * 16, "Output frame row bytes 240 do not hold 16 pixels"},
                 {16 * 16 + 4, "Output frame row bytes 260 do not hold 16 pixels"}};
    for (const auto& c : cases) {
        LogRecorder log;
        GpuFrame frame(road.gpu->device(), image.width, image.height, false);
        frame.set(image);
        frame.record().row_bytes = c.row_bytes;
        EXPECT_EQ(road.gpu->render(instance, frame), kPrSuiteError_None);
        EXPECT_TRUE(log.contains(std::string("[ERR] MercuryRenderer: ") + c.line)) << c.line;
        frame.record().row_bytes = 16 * 16;
        EXPECT_EQ(worst_difference(frame.get(), image), 0.0) << c.line;
    }
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

TEST(GpuFilterEntry, AFailedFrameIsLoggedAndTheNextFrameOfTheInstanceRendersNormally) {
    LogRecorder log;
    GpuRoad road(graded());
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    const Image image = random_image(32, 16, 4);
    const Image software = road.render_software(image);
    platform::metal::inject_command_buffer_error("device lost");
    road.render_gpu(instance, image, false);  // answers 0 even so
    platform::metal::clear_injected_errors();
    EXPECT_TRUE(log.contains("[ERR] MercuryRenderer: Metal render failed: device lost"));
    EXPECT_LT(worst_difference(road.render_gpu(instance, image, false), software), 1e-5);
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

// ---------------------------------------------------------------- histograms

// Columns of pure red, green, blue and white: each thumbnail pixel is one
// of them, so every channel's count falls into bins 0 and 255 only.
Image stripes(int w, int h, int variant) {
    Image image(w, h);
    static const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* c = colours[(x * 4 / w + variant) % 4];
            float* p = image.pixel(x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 1;
        }
    return image;
}

// Bins of a frame whose channels are 0 or 1, counted here from its pixels.
std::vector<std::uint32_t> expected_bins(const Image& image) {
    std::vector<std::uint32_t> bins(768, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) ++bins[c * 256 + (image.pixel(x, y)[c] > 0.5f ? 255 : 0)];
    return bins;
}

RenderSettings at_rest() { return RenderSettings{}; }

TEST(GpuFilterHistogram, AKnownFrameGivesItsKnownBinsAndTheFlagStopsFurtherOnes) {
    Velmora& velmora = Velmora::instance();
    velmora.set_histogram_refresh(true);
    GpuRoad road(at_rest(), true);
    road.effect->filter_instance_id = 7001;
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    const Image frame = stripes(480, 240, 0);
    // The grade at rest keeps every channel within a thousandth, so each
    // thumbnail value rounds to 0 or 255.
    ASSERT_LT(worst_difference(road.render_gpu(instance, frame, false), frame), 1e-3);
    const Histogram h = velmora.histogram(7001);
    EXPECT_EQ(h.id, 7001);
    EXPECT_EQ(h.reference_width(), 480u);
    EXPECT_EQ(h.reference_height(), 240u);
    EXPECT_EQ(h.bins, expected_bins(frame));
    EXPECT_FALSE(velmora.needs_histogram_refresh(7001));

    // Later frames of the instance leave the stored histogram alone.
    road.render_gpu(instance, stripes(480, 240, 1), true);
    EXPECT_EQ(velmora.histogram(7001).bins, expected_bins(frame));
    // Until the levels panel asks again.
    velmora.set_histogram_refresh(true);
    const Image next = stripes(480, 240, 1);
    road.render_gpu(instance, next, true);
    EXPECT_EQ(velmora.histogram(7001).bins, expected_bins(next));
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

TEST(GpuFilterHistogram, TwoInstancesKeepSeparateHistogramsAndFlags) {
    Velmora& velmora = Velmora::instance();
    velmora.set_histogram_refresh(true);
    GpuRoad road(at_rest(), true);
    road.effect->filter_instance_id = 8001;
    EffectInstance& second = road.host->new_instance(8002);
    ASSERT_EQ(road.host->sequence_setup(second), PF_Err_NONE);
    GpuFilterInstance a, b;
    ASSERT_EQ(road.gpu->create(a, *road.effect), kPrSuiteError_None);
    ASSERT_EQ(road.gpu->create(b, second), kPrSuiteError_None);
    EXPECT_TRUE(velmora.has_mercury_program(0));
    // Another device index gets its own program and store key.
    GpuFilterInstance other_device;
    EXPECT_FALSE(velmora.has_mercury_program(1));
    ASSERT_EQ(road.gpu->create(other_device, second, 1), kPrSuiteError_None);
    EXPECT_TRUE(velmora.has_mercury_program(1));
    EXPECT_EQ(road.gpu->dispose(other_device), kPrSuiteError_None);

    const Image red_first = stripes(480, 270, 0), blue_first = stripes(480, 270, 2);
    road.render_gpu(a, red_first, false);
    // The first instance's histogram does not use up the second one's.
    EXPECT_TRUE(velmora.needs_histogram_refresh(8002));
    road.render_gpu(b, blue_first, false);
    EXPECT_EQ(velmora.histogram(8001).bins, expected_bins(red_first));
    EXPECT_EQ(velmora.histogram(8002).bins, expected_bins(blue_first));
    EXPECT_EQ(velmora.histogram(8001).reference_height(), 270u);
    EXPECT_EQ(road.gpu->dispose(a), kPrSuiteError_None);
    EXPECT_EQ(road.gpu->dispose(b), kPrSuiteError_None);
    EXPECT_EQ(road.host->sequence_setdown(second), PF_Err_NONE);
}

TEST(GpuFilterHistogram, AnInstanceWithoutItsRuntimeIdentifierStoresUnderZero) {
    Velmora& velmora = Velmora::instance();
    velmora.set_histogram_refresh(true);
    GpuRoad road(at_rest(), true);
    road.effect->filter_instance_id = 9001;
    road.gpu->omit_runtime_id(true);
    GpuFilterInstance instance;
    ASSERT_EQ(road.gpu->create(instance, *road.effect), kPrSuiteError_None);
    const Image frame = stripes(480, 120, 3);
    road.render_gpu(instance, frame, false);
    EXPECT_EQ(velmora.histogram(0).bins, expected_bins(frame));
    EXPECT_THROW(velmora.histogram(9001), std::out_of_range);
    EXPECT_EQ(road.gpu->dispose(instance), kPrSuiteError_None);
}

}  // namespace
