// The render roads driven through the plug-in's real exported entry point by
// the stand-in host: After Effects' smart render (8-bit and float ARGB) and
// Premiere's software render (8-bit and float BGRA, rows either way up), on
// the Metal-shaped layer and on OpenCL.

#include "plugin/tests/entry_test_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/render_calls.h"
#include "host/render_chart.h"
#include "host/render_command.h"
#include "platform/metal/metal.h"
#include "platform/opencl_api.h"
#include "plugin/parameters.h"
#include "tools/demo_reference.h"

namespace {

using namespace entry_test;
using namespace velmora::host;
namespace demo = testdata::demo;
namespace fs = std::filesystem;

// Profile 60 is listed but its pack is not installed.
constexpr std::uint32_t missing_profile = 60;

// Writes a second camera list beside the first, with one more manufacturer whose profile 60 names
// a pack that is not there. It reads below the root folder of RootEnvironment, so it has to be set
// up after that environment.
class MissingPackList : public ::testing::Environment {
public:
    void SetUp() override {
        const fs::path resources = RootEnvironment::root() / "Library/Application Support/Velmora/Resources";
        std::ifstream in(resources / "vlCameraList_v1.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string list = text.str();
        const std::string extra =
            "  <manufacturer name=\"Elsewhere\">\n    <models>\n      <model name=\"Absent\">\n        <profiles>\n"
            "          <profile id=\"60\" pack=\"AbsentPack\" name=\"Never Installed\" range=\"Limited\" delog=\"Rec709\"/>\n"
            "        </profiles>\n      </model>\n    </models>\n  </manufacturer>\n";
        // The extra block goes in front of the last closing tag to keep the XML well formed.
        // Without that tag rfind returns npos and insert throws.
        list.insert(list.rfind("</manufacturers>"), extra);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the list before any test can read it.
        std::ofstream(resources / "vlCameraList_v2.xml") << list;
    }
};

// gtest sets environments up in the order they were registered, and these two variables are
// initialised in the order they are written here, so their order must be kept. gtest also takes
// ownership of both objects.
const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));
const auto* const list_env = ::testing::AddGlobalTestEnvironment(new MissingPackList);

std::string findings_text(Host& host) {
    std::string s;
    for (const auto& f : host.findings().all()) s += f + "\n";
    return s;
}

// Returns the largest absolute difference of a single channel value. The loop runs over the size
// of a, so b must hold at least as many values. Every fourth value is alpha and is skipped when
// with_alpha is false.
double worst_difference(const Image& a, const Image& b, bool with_alpha = true) {
    double w = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (with_alpha || i % 4 != 3) w = std::max(w, std::fabs(double(a.rgba[i]) - b.rgba[i]));
    return w;
}

// Values an 8-bit frame holds exactly, so 8-bit and float roads start alike.
Image quantised(Image image) {
    // For example 0.5 becomes round(127.5) = 128, and so 128 / 255, about 0.50196.
    for (float& v : image.rgba) v = std::round(v * 255.0f) / 255.0f;
    return image;
}

// Sets the two profile ids as text and leaves values empty, so no slider is moved and the camera
// match stands alone.
RenderSettings match(std::uint32_t source, std::uint32_t target) {
    RenderSettings s;
    s.source = std::to_string(source);
    s.target = std::to_string(target);
    return s;
}

// Builds on match() and adds exposure, saturation, a midtone wheel, lift and one curve. Point 1 of
// curve 0 goes to (0.5, 0.58), above the diagonal, so the curve really bends the picture.
RenderSettings graded(std::uint32_t source, std::uint32_t target) {
    RenderSettings s = match(source, target);
    s.values = {{EXPOSURE, 0.3}, {SATURATION, 115}, {MIDTONES_HUE, 40}, {MIDTONES_SATURATION, 0.2}, {LIFT, 0.02},
                {rgb_curve_x(0, 1), 0.5}, {rgb_curve_y(0, 1), 0.58}, {rgb_curve_x(0, 2), 1}, {rgb_curve_y(0, 2), 1}};
    return s;
}

// One host in one identity, set up with one effect instance.
class RenderHost {
public:
    // Sends global setup, parameter setup and sequence setup in that order, with the instance
    // created in between, and writes the settings into the instance last. Passing false for
    // sequence leaves the instance without sequence data, which one of the smart render tests
    // needs.
    RenderHost(bool premiere, const RenderSettings& settings, bool sequence = true) : host(make_host(premiere)) {
        EXPECT_EQ(host->global_setup(), PF_Err_NONE);
        EXPECT_EQ(host->params_setup(), PF_Err_NONE);
        instance = &host->new_instance();
        if (sequence) {
            EXPECT_EQ(host->sequence_setup(*instance), PF_Err_NONE);
        }
        apply_settings(*instance, settings, profiles());
    }
    // Gives every test a leak check: by now each checkout must have been checked in, each acquired
    // suite released, and the host must have no finding to report. Tests that make a render fail
    // go through it as well.
    ~RenderHost() {
        EXPECT_EQ(host->outstanding_checkouts(), 0);
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        EXPECT_TRUE(host->findings().empty()) << findings_text(*host);
    }
    Image render(const Image& image, bool as_float) { return render_through_entry(*host, *instance, image, as_float); }
    // Built once, on first use, from the demo cameras. Only the id of each profile is filled in.
    // The profile without a pack is added too, so that settings can name it.
    static const std::vector<VelmoraCore::Profile>& profiles() {
        static const auto list = [] {
            std::vector<VelmoraCore::Profile> p;
            for (const auto& d : demo::cameras()) {
                VelmoraCore::Profile q;
                q.id = d.profile_id;
                p.push_back(q);
            }
            VelmoraCore::Profile missing;
            missing.id = missing_profile;
            p.push_back(missing);
            return p;
        }();
        return list;
    }
    std::unique_ptr<Host> host;
    // Borrowed from host, which created it; it is not deleted here.
    EffectInstance* instance = nullptr;
};

// Runs on the Metal-shaped layer or, with it switched off, on OpenCL; with
// the host's frames on a page (which either device renders where they are)
// or off one (which the Metal-shaped layer takes through a copy).
class RenderRoads : public ::testing::TestWithParam<std::tuple<bool, FramePlacement>> {
protected:
    void SetUp() override {
        platform::metal::set_system_device_available(std::get<0>(GetParam()));
        set_frame_placement(std::get<1>(GetParam()));
    }
    // The device switch and the frame placement are global, so they are put back for the tests
    // that follow. The log has to be checked as well, because Premiere is told of success even
    // when a GPU render failed and the output is just the copied input.
    void TearDown() override {
        platform::metal::set_system_device_available(true);
        set_frame_placement(FramePlacement::page);
        EXPECT_FALSE(log.contains("Plugin::render")) << "a render failed";
    }
    // Constructed with the fixture, before SetUp, so it covers the whole test body.
    LogRecorder log;
};

// Combine gives four runs, two devices times two frame placements. The lambda builds names such as
// MetalPageFrames or OpenCLHeapFrames, since gtest accepts neither spaces nor duplicates in them.
INSTANTIATE_TEST_SUITE_P(Devices, RenderRoads,
                         ::testing::Combine(::testing::Values(true, false),
                                            ::testing::Values(FramePlacement::page, FramePlacement::off_page)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Metal" : "OpenCL") +
                                    (std::get<1>(info.param) == FramePlacement::page ? "PageFrames" : "HeapFrames");
                         });

// The match alone renders as one LUT launch, which reads and writes a float
// frame in the host's order; the grade ends in another kernel.
TEST_P(RenderRoads, BothHostsAndBothDepthsGiveTheSamePicture) {
    const Image chart = quantised(demo_chart(demo::camera::sony_slog3, 6));
    for (const auto& [name, settings] : {std::pair{"grade", graded(10, 20)}, std::pair{"match", match(10, 20)}}) {
        SCOPED_TRACE(name);
        Image ae_float, ae_8, pr_float, pr_8;
        {
            // Each host lives in a block of its own, so the After Effects host has been checked
            // and destroyed before the Premiere one is created.
            RenderHost ae(false, settings);
            ae_float = ae.render(chart, true);
            ae_8 = ae.render(chart, false);
        }
        {
            RenderHost pr(true, settings);
            pr_float = pr.render(chart, true);
            pr_8 = pr.render(chart, false);
        }
        // The grade and the match change the picture.
        EXPECT_GT(worst_difference(ae_float, chart), 0.05);
        // The same chain on the same values: only the channel order differs.
        EXPECT_LE(worst_difference(ae_float, pr_float), 1e-6);
        // 8-bit roads end by truncating each channel to 1/255 steps.
        EXPECT_LE(worst_difference(ae_8, ae_float), 1.0 / 255 + 1e-4);
        // One step is about 0.0039. A float result of 0.5 is 127.5 steps and is cut to 127 / 255,
        // about 0.4980, so the error stays below one step; the extra 1e-4 leaves room for
        // rounding.
        EXPECT_LE(worst_difference(pr_8, pr_float), 1.0 / 255 + 1e-4);
        // Exact equality is asked for here although the float pictures may differ by 1e-6: both
        // hosts must arrive at the same 8-bit value.
        EXPECT_EQ(worst_difference(ae_8, pr_8), 0.0);
    }
}

TEST_P(RenderRoads, PaddedAndBottomUpRowsComeBackUpright) {
    const Image chart = demo_chart(demo::camera::arri_logc3, 5);
    {
        RenderHost pr(true, graded(20, 10));
        for (bool as_float : {true, false}) {
            SCOPED_TRACE(as_float ? "float" : "8-bit");
            const Image plain = pr.render(chart, as_float);
            // Whole pixels of padding, and rows that are not a whole number of pixels.
            for (const int padding : as_float ? std::vector<int>{48, 40} : std::vector<int>{12, 6}) {
                // Padding is counted in bytes. A float pixel takes 16, so 48 is three pixels and
                // 40 is two and a half; an 8-bit pixel takes 4, so 12 is three pixels and 6 is one
                // and a half.
                for (bool bottom_up : {false, true}) {
                    SCOPED_TRACE("padding " + std::to_string(padding) + (bottom_up ? ", bottom-up" : ", top-down"));
                    Frame input(chart.width, chart.height, as_float, ChannelOrder::bgra, padding, bottom_up);
                    Frame output(chart.width, chart.height, as_float, ChannelOrder::bgra, padding, bottom_up);
                    input.set(chart);
                    // A known byte between the rows shows afterwards whether the render wrote
                    // outside the pixels.
                    output.fill_padding(0xAB);
                    ASSERT_EQ(software_render(*pr.host, *pr.instance, input, output), PF_Err_NONE);
                    // The row layout must not change the picture at all, so no tolerance is given.
                    EXPECT_EQ(worst_difference(output.get(), plain), 0.0);
                    EXPECT_TRUE(output.padding_holds(0xAB));
                }
            }
        }
    }
    RenderHost ae(false, graded(20, 10));
    const Image plain = ae.render(chart, true);
    // 32 bytes are two float pixels of 16 bytes each.
    Frame input(chart.width, chart.height, true, ChannelOrder::argb, 32);
    Frame output(chart.width, chart.height, true, ChannelOrder::argb, 32);
    input.set(chart);
    ASSERT_EQ(smart_render(*ae.host, *ae.instance, input, output), PF_Err_NONE);
    EXPECT_EQ(worst_difference(output.get(), plain), 0.0);
}

// Frames a device renders where they are and frames it takes through a copy
// give the same picture, bit for bit, for both hosts' channel orders.
TEST(RenderFrameMemory, FramesOnAPageAndOffOneGiveTheSamePictureOnBothDevices) {
    LogRecorder log;
    const Image chart = demo_chart(demo::camera::sony_slog3, 3);
    for (bool metal : {true, false}) {
        platform::metal::set_system_device_available(metal);
        for (bool premiere : {false, true}) {
            SCOPED_TRACE(std::string(metal ? "Metal" : "OpenCL") + (premiere ? ", Premiere" : ", After Effects"));
            RenderHost h(premiere, graded(10, 20));
            // The placement changes while host, instance and settings stay the same, so a
            // difference between the two pictures can come only from where the frames lie in
            // memory.
            set_frame_placement(FramePlacement::page);
            const Image on_page = h.render(chart, true);
            set_frame_placement(FramePlacement::off_page);
            const Image off_page = h.render(chart, true);
            set_frame_placement(FramePlacement::page);
            // Needed before the equality check: two failed renders would both hand back the chart
            // and would then compare equal.
            EXPECT_GT(worst_difference(on_page, chart), 0.05);
            EXPECT_EQ(worst_difference(on_page, off_page), 0.0);
        }
    }
    // No fixture restores the device switch for this test, so it is done here, or later tests
    // would run on OpenCL.
    platform::metal::set_system_device_available(true);
    EXPECT_FALSE(log.contains("Plugin::render")) << "a render failed";
}

TEST_P(RenderRoads, MissingProfileStampsAnUprightOverlayOnAnUngradedFrame) {
    const Image chart = demo_chart(demo::camera::sony_slog3, 40);
    RenderSettings settings = graded(10, missing_profile);
    Image stamped;
    {
        RenderHost ae(false, settings);
        stamped = ae.render(chart, true);
    }
    std::size_t changed = 0, pixels = static_cast<std::size_t>(chart.width) * chart.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        bool differs = false;
        // A pixel counts once however many of its colour channels changed, and alpha is not looked
        // at.
        for (int c = 0; c < 3; ++c) differs = differs || stamped.rgba[i * 4 + c] != chart.rgba[i * 4 + c];
        if (differs) ++changed;
    }
    // The overlay covers part of the frame; everything else is the input
    // untouched, the exposure, saturation and curve of the grade unapplied.
    EXPECT_GT(changed, pixels / 50);
    // Together the two bounds demand that more than a fiftieth and less than half of the pixels
    // changed: in a frame of 10,000 pixels, from 201 to 4,999. A full-frame grade would break the
    // upper bound, an absent overlay the lower one.
    EXPECT_LT(changed, pixels / 2);

    // Premiere's rows stored bottom-up reach the GPU upside down; the overlay
    // then lands upright all the same, where After Effects puts it.
    RenderHost pr(true, settings);
    for (bool bottom_up : {false, true}) {
        Frame input(chart.width, chart.height, true, ChannelOrder::bgra, 0, bottom_up);
        Frame output(chart.width, chart.height, true, ChannelOrder::bgra, 0, bottom_up);
        input.set(chart);
        ASSERT_EQ(software_render(*pr.host, *pr.instance, input, output), PF_Err_NONE);
        EXPECT_LE(worst_difference(output.get(), stamped), 1e-6) << (bottom_up ? "bottom-up" : "top-down");
    }
}

// Takes the place of the OpenCL launch call and refuses every launch without queueing any work.
cl_int failed_launch(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                     const cl_event*, cl_event*) {
    return CL_OUT_OF_RESOURCES;
}

// A render that fails on the GPU leaves the copied input in the output: After
// Effects hears 512, Premiere 0, and the failure is logged.
TEST(RenderFailures, AFailedGpuRenderKeepsTheCopiedInput) {
    const Image chart = demo_chart(demo::camera::panasonic_vlog, 3);
    for (bool metal : {true, false}) {
        SCOPED_TRACE(metal ? "Metal" : "OpenCL");
        platform::metal::set_system_device_available(metal);
        for (bool premiere : {false, true}) {
            LogRecorder log;
            RenderHost h(premiere, graded(30, 40));
            const ChannelOrder order = premiere ? ChannelOrder::bgra : ChannelOrder::argb;
            Frame input(chart.width, chart.height, true, order);
            Frame output(chart.width, chart.height, true, order);
            input.set(chart);
            PF_Err err;
            {
                // The replaced launch function is meant for this one render, so the override lives
                // in a block around it. The injected Metal error is not tied to a scope and has to
                // be cleared by a call of its own.
                platform::opencl::scoped_override cl;
                if (metal)
                    platform::metal::inject_command_buffer_error("lost the device", 1000);
                else
                    cl.table().EnqueueNDRangeKernel = &failed_launch;
                err = premiere ? software_render(*h.host, *h.instance, input, output)
                               : smart_render(*h.host, *h.instance, input, output);
                platform::metal::clear_injected_errors();
            }
            EXPECT_EQ(err, premiere ? PF_Err_NONE : PF_Err_INTERNAL_FAILURE);
            EXPECT_EQ(worst_difference(output.get(), chart), 0.0);
            // Exactly one line per failed render, whichever device refused and whatever code the
            // host is given.
            EXPECT_EQ(log.count("[ERR] Plugin::render: "), 1);
        }
    }
    platform::metal::set_system_device_available(true);
    // The roads work again afterwards.
    RenderHost h(false, graded(30, 40));
    // A render that still failed would return the copied chart and a difference of 0.
    EXPECT_GT(worst_difference(h.render(chart, true), chart), 0.01);
}

// Every demo source-to-target pair through the After Effects float road
// against the match computed directly in double precision. Tolerances are
// the renderer's for its camera-match LUT road: 8e-3 for a camera target,
// 0.1 for the Rec.709 display target, whose reverse LUT bends hard.
class RenderDemoPairs : public ::testing::TestWithParam<FramePlacement> {
protected:
    void SetUp() override { set_frame_placement(GetParam()); }
    void TearDown() override { set_frame_placement(FramePlacement::page); }
};

INSTANTIATE_TEST_SUITE_P(Frames, RenderDemoPairs, ::testing::Values(FramePlacement::page, FramePlacement::off_page),
                         [](const auto& info) { return info.param == FramePlacement::page ? "OnAPage" : "OffAPage"; });

TEST_P(RenderDemoPairs, EveryPairMatchesTheDirectAnswer) {
    // Each chart cell is a square of this many pixels, so (column * patch, row * patch) is the
    // cell's top left pixel. Column 3 in row 1 is read at (6, 2).
    const int patch = 2;
    for (const auto& source : demo::cameras()) {
        const Image chart = demo_chart(source.id, patch);
        for (const auto& target : demo::cameras()) {
            // Pairs are ordered, so each camera serves as source for every other one; with n
            // cameras that makes n * (n - 1) renders.
            if (source.id == target.id) continue;
            SCOPED_TRACE(source.model + " to " + target.model);
            RenderSettings s = match(source.profile_id, target.profile_id);
            // match() moves no slider, so the data ranges that belong to the two cameras have to
            // be passed along here.
            s.values = {{SOURCE_DATA_RANGE, double(source.data_range)}, {TARGET_DATA_RANGE, double(target.data_range)}};
            RenderHost ae(false, s);
            const Image out = ae.render(chart, true);
            const double tolerance = target.id == demo::camera::rec709_display ? 0.1 : 8e-3;
            double worst = 0;
            for (int row = 0; row < chart_rows; ++row)
                for (int column = 0; column < chart_columns; ++column) {
                    const float* in = chart.pixel(column * patch, row * patch);
                    // Starts from the very floats the render was given, so what is measured is the
                    // error of the render and not of the chart.
                    const demo::rgb want = demo::convert(source.id, target.id, {in[0], in[1], in[2]});
                    const float* got = out.pixel(column * patch, row * patch);
                    worst = std::max({worst, std::fabs(got[0] - want.r), std::fabs(got[1] - want.g),
                                      std::fabs(got[2] - want.b)});
                }
            EXPECT_LE(worst, tolerance);
        }
    }
}

TEST(RenderSmartRender, CancelledAndFailedCheckoutsRenderNothing) {
    const Image chart = demo_chart(demo::camera::sony_slog3, 2);
    struct Case {
        SmartRenderFaults faults;
        PF_Err result;
        // The first fault strikes before the input is held, so there is nothing to check in. After
        // the second the input is already held and must be handed back once.
        int input_checkins;
        // Null where no particular log line is demanded. The number at the end of the text is the
        // error code itself: PF_Err_OUT_OF_MEMORY appears as 4.
        const char* line;
    } cases[] = {
        {{PF_Err_INTERRUPTED, 0, 0}, PF_Err_INTERRUPTED, 0, nullptr},
        {{0, PF_Err_INTERRUPTED, 0}, PF_Err_INTERRUPTED, 1, nullptr},
        {{PF_Err_OUT_OF_MEMORY, 0, 0}, PF_Err_OUT_OF_MEMORY, 0, "[ERR] smart_render: smart_render Failed 4"},
        {{0, 7, 0}, 7, 1, "[ERR] smart_render: smart_render Failed 7"},
        {{0, 0, 9}, 9, 1, nullptr},  // the input check-in's own failure is the answer
    };
    for (const Case& c : cases) {
        LogRecorder log;
        RenderHost ae(false, graded(10, 20));
        Frame input(chart.width, chart.height, true, ChannelOrder::argb);
        Frame output(chart.width, chart.height, true, ChannelOrder::argb);
        input.set(chart);
        SmartRenderCounts counts;
        EXPECT_EQ(smart_render(*ae.host, *ae.instance, input, output, c.faults, &counts), c.result);
        EXPECT_EQ(counts.input_checkins, c.input_checkins);
        // Holds for every row: whatever failed, no parameter may stay checked out.
        EXPECT_EQ(counts.param_checkouts_left, 0);
        // A cancelled render is not an error. The output must still equal a fresh Image, so not
        // even the input has been copied, and nothing is logged.
        if (c.result == PF_Err_INTERRUPTED) {
            EXPECT_EQ(worst_difference(output.get(), Image(chart.width, chart.height)), 0.0) << "output touched";
            EXPECT_FALSE(log.contains("smart_render"));
        }
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << c.line;
        }
    }
    // An instance without sequence data.
    RenderHost bare(false, graded(10, 20), false);
    // The frames are left unfilled, since this part looks at the returned code and the check-in
    // count and not at the picture.
    Frame input(chart.width, chart.height, false, ChannelOrder::argb);
    Frame output(chart.width, chart.height, false, ChannelOrder::argb);
    SmartRenderCounts counts;
    EXPECT_EQ(smart_render(*bare.host, *bare.instance, input, output, {}, &counts), PF_Err_INTERNAL_FAILURE);
    // Even without sequence data the input is taken and must be returned exactly once.
    EXPECT_EQ(counts.input_checkins, 1);
}

TEST(RenderSmartPreRender, ReportsTheInputRectanglesOrTheCheckoutCode) {
    RenderHost ae(false, match(10, 20));
    PF_PreRenderOutput out{};
    // Preset to a rectangle that fits none of the expected values, so a pre-render that wrote
    // nothing would be noticed.
    out.result_rect = {10, 10, 20, 20};
    EXPECT_EQ(smart_pre_render(*ae.host, *ae.instance, {0, 0, 64, 32}, {2, 4, 60, 30}, out), PF_Err_NONE);
    EXPECT_EQ(out.result_rect.left, 2);
    EXPECT_EQ(out.result_rect.top, 4);
    EXPECT_EQ(out.result_rect.right, 60);
    EXPECT_EQ(out.result_rect.bottom, 30);
    // The maximum follows the second rectangle as well: its right edge is 60, not the 64 of the
    // first.
    EXPECT_EQ(out.max_result_rect.right, 60);
    PF_PreRenderOutput untouched{};
    // When the checkout is cancelled its code is passed on and the zeroed rectangles stay as they
    // were.
    EXPECT_EQ(smart_pre_render(*ae.host, *ae.instance, {0, 0, 64, 32}, {0, 0, 64, 32}, untouched, PF_Err_INTERRUPTED),
              PF_Err_INTERRUPTED);
    EXPECT_EQ(untouched.result_rect.right, 0);
}

TEST(RenderPremiere, RefusedPixelFormatSuiteKeepsTheCopiedInput) {
    const Image chart = demo_chart(demo::camera::sony_slog3, 2);
    RenderHost pr(true, graded(10, 20));
    // Refused after the RenderHost was set up, so the setup commands are unaffected and the render
    // is the first to meet the refusal.
    pr.host->suites().refuse(kPFPixelFormatSuite, kPFPixelFormatSuiteVersion);
    Frame input(chart.width, chart.height, true, ChannelOrder::bgra);
    Frame output(chart.width, chart.height, true, ChannelOrder::bgra);
    input.set(chart);
    // Unlike a failed GPU render, which Premiere hears as success, a refused suite is reported
    // with its code and a message for the user. The copied input is in the output in both cases.
    EXPECT_EQ(software_render(*pr.host, *pr.instance, input, output), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(std::string(pr.host->last_out().return_msg), "Not able to acquire AEFX Suite.");
    EXPECT_TRUE(pr.host->last_out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_EQ(worst_difference(output.get(), chart), 0.0);
}

}  // namespace
