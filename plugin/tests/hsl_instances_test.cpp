// The HSL curves panel's picks belong to one effect instance and end with
// it: through the plug-in's entry point, an instance set down leaves
// nothing for a new instance that the host makes at the same address.

#include "plugin/tests/entry_test_support.h"

#include "platform/windows/windows.h"
#include "ui/parameter_positions.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace entry_test;
using velmora::host::EventResult;
namespace pw = platform::windows;
using ev = pw::scripted_event;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

struct Drawn {
    int swatches = 0;                 // discs of radius 7.5 beside the pick buttons
    std::vector<double> icon_alphas;  // source pick, target pick
};

Drawn drawn(velmora::host::Host& host) {
    Drawn d;
    for (const auto& c : host.window()->calls()) {
        if (c.name == "FillPath" && c.text.find(" 7.5 0 360") != std::string::npos) ++d.swatches;
        if (c.name == "DrawImage") d.icon_alphas.push_back(c.args[6]);
    }
    return d;
}

}  // namespace

TEST(HslInstances, ASetDownInstanceLeavesNoPicksToTheNextAtItsAddress) {
    for (bool premiere : {false, true}) {
        SCOPED_TRACE(premiere ? "Premiere" : "After Effects");
        auto host = make_host(premiere);
        ASSERT_EQ(host->global_setup(), PF_Err_NONE);
        ASSERT_EQ(host->params_setup(), PF_Err_NONE);
        auto& inst = host->new_instance(premiere ? 4242 : 0);
        ASSERT_EQ(host->sequence_setup(inst), PF_Err_NONE);
        const PF_Point o = host->panel_origin();
        // The pick buttons of an 800-pixel panel: source at x 635, target at 735.
        const PF_Point source_pick{o.h + 640, o.v + 15}, target_pick{o.h + 740, o.v + 15};
        auto draw = [&] {
            EXPECT_EQ(host->event(inst, PF_Event_DRAW, HSL_CURVES_PANEL).err, PF_Err_NONE);
            return drawn(*host);
        };

        pw::reset();
        pw::add_screen(pw::screen::filled(1, {0, 0, 60, 40}, 1, {0.8, 0.45, 0.2, 1}));
        pw::set_mouse_location({5, 5});
        draw();
        pw::post_events({ev::move_to({30, 20}), ev::click()});
        EXPECT_EQ(host->event(inst, PF_Event_DO_CLICK, HSL_CURVES_PANEL, source_pick).err, PF_Err_NONE);
        EXPECT_EQ(pw::pending_events(), 0u);
        const Drawn picked = draw();
        EXPECT_EQ(picked.swatches, 1);
        EXPECT_EQ(picked.icon_alphas, (std::vector<double>{1, 1}));

        // The instance goes away and the host makes a new one in its place.
        ASSERT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
        ASSERT_EQ(host->sequence_setup(inst), PF_Err_NONE);
        const Drawn fresh = draw();
        const fs::path folder = fs::path(VELMORA_BINARY_DIR) / "test-out" / "panels";
        fs::create_directories(folder);
        host->window()->write_png(
            (folder / (std::string("hsl_curves_new_instance_at_a_set_down_address_") + (premiere ? "premiere" : "after_effects") + ".png"))
                .string());
        EXPECT_EQ(fresh.swatches, 0);
        ASSERT_EQ(fresh.icon_alphas.size(), 2u);
        EXPECT_EQ(fresh.icon_alphas[0], 1);
        EXPECT_NEAR(fresh.icon_alphas[1], 0.4, 1e-6);  // the target pick is off
        pw::post_events({ev::move_to({30, 20}), ev::click()});
        EXPECT_EQ(host->event(inst, PF_Event_DO_CLICK, HSL_CURVES_PANEL, target_pick).err, PF_Err_NONE);
        EXPECT_EQ(pw::pending_events(), 2u);  // no picker ran
        pw::reset();

        ASSERT_EQ(host->sequence_setdown(inst), PF_Err_NONE);
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        for (const auto& f : host->findings().all()) ADD_FAILURE() << f;
    }
}
