// The Info panel (custom-interface parameter 1) drawn through the plug-in's
// exported entry point by the stand-in host.

#include "plugin/tests/entry_test_support.h"

#include <filesystem>
#include <string>

namespace {

using namespace entry_test;
using velmora::host::EffectInstance;
using velmora::host::Host;
namespace db = platform::drawbot;

// The panel's draw goes through the plug-in's singleton, which cannot be built without the camera
// list, so the installation is copied with it.
const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

struct Case {
    bool premiere;
    bool bgra;  // what the host's supplier says of BGRA (ARGB is the opposite)
};

// Runs each test for both host identities and both pixel layouts, since the header image has to be
// handed over in the layout the host's supplier accepts.
class InfoPanel : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        host = make_host(GetParam().premiere);
        host->drawbot_options().supports_bgra = GetParam().bgra;
        host->drawbot_options().supports_argb = !GetParam().bgra;
        ASSERT_EQ(host->global_setup(), PF_Err_NONE);
        ASSERT_EQ(host->params_setup(), PF_Err_NONE);
        // The host owns the instance, so the pointer is good as long as `host` is. Sequence setup
        // is not sent: the panel draws without sequence data.
        inst = &host->new_instance();
    }
    void TearDown() override {
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        for (const auto& f : host->findings().all()) ADD_FAILURE() << f;
    }
    // Goes into the name of the written image, so the four cases do not overwrite one another.
    std::string name() const {
        return std::string(GetParam().premiere ? "premiere" : "ae") + (GetParam().bgra ? "_bgra" : "_argb");
    }
    std::unique_ptr<Host> host;
    EffectInstance* inst = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Hosts, InfoPanel,
                         ::testing::Values(Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}),
                         [](const auto& info) {
                             // Both values are needed in the name, because gtest refuses two cases
                             // of a suite with the same name.
                             return std::string(info.param.premiere ? "Premiere" : "AfterEffects") +
                                    (info.param.bgra ? "Bgra" : "Argb");
                         });

}  // namespace

TEST_P(InfoPanel, DrawsTheHeaderAndVersionAtItsFrame) {
    const PF_Point o = host->panel_origin();
    // With an origin at 0, a panel that ignored its frame would still pass the position checks
    // below.
    ASSERT_NE(o.h, 0);
    const auto r = host->event(*inst, PF_Event_DRAW, 1);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.evt_out_flags, PF_EO_HANDLED_EVENT);
    db::Canvas& w = *host->window();
    // Each drawing object made during the event must be released by the time it returns.
    EXPECT_EQ(w.live(), 0);
    EXPECT_TRUE(w.faults().empty());

    const auto paint = w.calls_named("PaintRect");
    ASSERT_EQ(paint.size(), 1u);
    // The last four arguments are the rectangle: the frame's origin, 500 wide and 71 high.
    EXPECT_EQ(std::vector<double>(paint[0].args.begin() + 4, paint[0].args.end()),
              (std::vector<double>{double(o.h), double(o.v), 500, 71}));
    EXPECT_EQ(w.calls_named("SupportsPixelLayoutBGRA").size(), 1u);
    const auto image = w.calls_named("DrawImage");
    ASSERT_EQ(image.size(), 1u);
    // width, height, row bytes, layout, x, y, opacity
    EXPECT_EQ(image[0].args, (std::vector<double>{320, 64, 1280, GetParam().bgra ? 6.0 : 4.0, double(o.h),
                                                  double(o.v), 1}));
    const auto text = w.calls_named("DrawString");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].text, "v1.41");
    // colour, font size, origin, alignment, truncation, truncation width
    EXPECT_EQ(text[0].args, (std::vector<double>{1, 1, 1, 1, 18, o.h + 260.0, o.v + 41.0, 0, 0, 0}));

    // The header's bar runs red to blue in either layout: the file's image is
    // reordered for ARGB rather than drawn in the wrong channel order.
    const auto red_end = w.pixel(o.h + 20, o.v + 53);
    // The image is 320 wide, so 20 and 300 lie near its two ends. Channel 0 is red and 2 is blue;
    // swapped channels would turn both pairs of checks round.
    const auto blue_end = w.pixel(o.h + 300, o.v + 53);
    EXPECT_GT(red_end[0], 180);
    EXPECT_LT(red_end[2], 100);
    EXPECT_GT(blue_end[2], 180);
    EXPECT_LT(blue_end[0], 100);
    // Outside the frame the window keeps its own backdrop.
    EXPECT_EQ(w.pixel(o.h - 2, o.v - 2), w.pixel(1, 1));
    // The picture is for looking at; no check compares it.
    const auto folder = std::filesystem::path(VELMORA_BINARY_DIR) / "ui-out";
    std::filesystem::create_directories(folder);
    w.write_png((folder / ("info_" + name() + ".png")).string());
}

TEST_P(InfoPanel, MissingDrawingSuiteEndsTheEventWith516AndHoldsNothing) {
    for (const char* suite : {kDRAWBOT_DrawSuite, kDRAWBOT_SupplierSuite, kDRAWBOT_SurfaceSuite, kDRAWBOT_PathSuite}) {
        SCOPED_TRACE(suite);
        // A refusal names a suite and a version, so it must match what the plug-in asks for: 2 for
        // the surface suite and 1 for the others.
        const std::int32_t version = std::string(suite) == kDRAWBOT_SurfaceSuite ? 2 : 1;
        host->suites().refuse(suite, version);
        const auto r = host->event(*inst, PF_Event_DRAW, 1);
        // Allowed again straight after the event, so each round lacks exactly one suite.
        host->suites().allow(suite, version);
        // The message is the same as for a suite missing in a setup command, but a drawing suite
        // missing in an event gives this code and not PF_Err_MISSING_SUITE.
        EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_STREQ(host->last_out().return_msg, "Not able to acquire AEFX Suite.");
        EXPECT_TRUE(host->last_out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        // The suites are acquired before the first drawing object is made, so there is nothing to
        // release here.
        EXPECT_EQ(host->window()->created(), 0);
    }
}

TEST_P(InfoPanel, WithoutADrawingReferenceNothingIsDrawnAndTheEventEndsWithZero) {
    // This suite supplies the drawing reference. Unlike a missing drawing suite, its absence is no
    // error: the event still counts as handled, with no drawing calls.
    host->suites().refuse(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion);
    auto r = host->event(*inst, PF_Event_DRAW, 1);
    host->suites().allow(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_TRUE(host->window()->calls().empty());

    // Now the suite is there but its call fails; that error is dropped as well and must not reach
    // the host.
    host->fail_drawing_reference(PF_Err_BAD_CALLBACK_PARAM);
    r = host->event(*inst, PF_Event_DRAW, 1);
    host->fail_drawing_reference(PF_Err_NONE);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_TRUE(host->window()->calls().empty());
    EXPECT_EQ(host->suites().outstanding_total(), 0);
}

TEST_P(InfoPanel, ClicksDragsAndCursorsDoNothing) {
    for (PF_EventType type : {PF_Event_DO_CLICK, PF_Event_DRAG, PF_Event_ADJUST_CURSOR}) {
        // The point lies inside the frame, so the zero flags and unset cursor come from the
        // panel's having no response and not from a miss.
        const auto r = host->event(*inst, type, 1, {host->panel_origin().h + 10, host->panel_origin().v + 10});
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.evt_out_flags, 0);
        EXPECT_EQ(r.cursor, PF_Cursor_NONE);
    }
}

TEST_P(InfoPanel, ADrawFailingPartWayReleasesEverything) {
    // A draw without faults first shows that the failures below come from the injected errors.
    ASSERT_EQ(host->event(*inst, PF_Event_DRAW, 1).err, PF_Err_NONE);
    // A failed image is passed over: the event succeeds and the version text is still drawn. The
    // later call with 0 takes the fault away again.
    host->window()->fail_call("DrawImage", 9);
    auto r = host->event(*inst, PF_Event_DRAW, 1);
    host->window()->fail_call("DrawImage", 0);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(host->window()->calls_named("DrawString").size(), 1u);
    // A font that cannot be made does end the draw with an error. What was made before it must
    // still be released, which the two counts at the end check.
    host->window()->fail_call("NewDefaultFont", 9);
    r = host->event(*inst, PF_Event_DRAW, 1);
    host->window()->fail_call("NewDefaultFont", 0);
    EXPECT_EQ(r.err, PF_Err_INTERNAL_FAILURE);
    EXPECT_EQ(host->window()->live(), 0);
    EXPECT_EQ(host->suites().outstanding_total(), 0);
}
