// The camera selection panel (custom-interface parameter 187) through the
// plug-in's exported entry point, over the demo installation: scripted
// camera-chooser sessions, the download offer as the disk changes, the
// utility launch seen by a stand-in program, and the help page.

#include "plugin/tests/entry_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/render_chart.h"
#include "host/render_command.h"
#include "platform/user_defaults.h"
#include "platform/windows/open_url.h"
#include "platform/windows/windows.h"
#include "plugin/tests/utility_record.h"
#include "tools/demo_reference.h"
#include "ui/parameter_positions.h"

namespace {

using namespace entry_test;
using velmora::host::EffectInstance;
using velmora::host::EventResult;
using velmora::host::Host;
namespace pw = platform::windows;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

// Points in the panel, relative to its frame's top-left corner.
constexpr PF_Point source_button{290, 59};
constexpr PF_Point target_button{340, 146};
constexpr PF_Point bypass_button{110, 152};
constexpr PF_Point help_link{215, 172};
constexpr PF_Point download_button{290, 22};

fs::path out_folder() {
    const fs::path p = fs::path(VELMORA_BINARY_DIR) / "test-out" / "camera_selector";
    fs::create_directories(p);
    return p;
}

fs::path product() { return RootEnvironment::root() / "Library/Application Support/Velmora"; }

class CameraSelection : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        pw::reset();
        platform::set_url_opener("/bin/true");
        platform::clear_opened_urls();
        ::setenv("VL_STANDIN_RECORD", record.c_str(), 1);
        utility_record::install(product() / "VLUtilities.app/Contents/MacOS/VLUtilities");
        host = make_host(GetParam());
        ASSERT_EQ(host->global_setup(), PF_Err_NONE);
        ASSERT_EQ(host->params_setup(), PF_Err_NONE);
        inst = &host->new_instance();
        ASSERT_EQ(host->sequence_setup(*inst), PF_Err_NONE);
    }
    void TearDown() override {
        // Every run of the utility has ended before the next test.
        EXPECT_TRUE(utility_record::wait_for([&] {
            for (const auto& r : utility_record::read(record))
                if (!r.exit) return false;
            return true;
        }));
        EXPECT_EQ(pw::pending_events(), 0u);
        EXPECT_EQ(host->suites().outstanding_total(), 0);
        for (const auto& f : host->findings().all()) ADD_FAILURE() << f;
        host->sequence_setdown(*inst);
        host->global_setdown();
        platform::set_url_opener("");
        ::unsetenv("VL_STANDIN_RECORD");
        fs::remove(record);
        pw::reset();
    }

    EventResult send(PF_EventType type, PF_Point at = {0, 0}) {
        const PF_Point o = host->panel_origin();
        return host->event(*inst, type, CAMERA_SELECTION_PANEL, {at.h + o.h, at.v + o.v});
    }
    // A click that opens the chooser with `script`; the session's response.
    long choose(PF_Point at, const std::string& script) {
        const std::size_t before = pw::modal_sessions().size();
        pw::post_events(pw::parse_script(script));
        const EventResult r = send(PF_Event_DO_CLICK, at);
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
        const auto sessions = pw::modal_sessions();
        EXPECT_EQ(sessions.size(), before + 1);
        return sessions.size() > before ? sessions.back().response : -1;
    }
    std::string host_name() const { return GetParam() ? "premiere" : "ae"; }
    std::vector<std::string> drawn_texts() {
        EXPECT_EQ(send(PF_Event_DRAW).err, PF_Err_NONE);
        std::vector<std::string> out;
        for (const auto& c : host->window()->calls_named("DrawString")) out.push_back(c.text);
        return out;
    }
    bool offers_download() {
        const auto t = drawn_texts();
        return std::find(t.begin(), t.end(), "Download profile(s)") != t.end();
    }
    void png(const std::string& name) {
        ASSERT_EQ(send(PF_Event_DRAW).err, PF_Err_NONE);
        host->window()->write_png((out_folder() / name).string());
    }
    double value(int index) { return inst->values.at(index).def.u.fs_d.value; }
    int checkbox(int index) { return inst->values.at(index).def.u.bd.value; }
    void set_cameras(double source, double target) {
        inst->values.at(SOURCE_CAMERA).def.u.fs_d.value = source;
        inst->values.at(TARGET_CAMERA).def.u.fs_d.value = target;
    }
    // Clicks the download button until the utility has been started once
    // more (a run that just ended gives its flag back a moment after the
    // stand-in has written its exit line); the new run once it has ended.
    utility_record::Run download() {
        const std::size_t before = utility_record::read(record).size();
        bool started = utility_record::wait_for([&] {
            EXPECT_EQ(send(PF_Event_DO_CLICK, download_button).err, PF_Err_NONE);
            return utility_record::wait_for([&] { return utility_record::read(record).size() > before; }, 0.5);
        });
        EXPECT_TRUE(started);
        EXPECT_TRUE(utility_record::wait_for([&] {
            const auto r = utility_record::read(record);
            return r.size() > before && r.back().exit;
        }));
        const auto runs = utility_record::read(record);
        EXPECT_EQ(runs.size(), before + 1);
        return runs.empty() ? utility_record::Run{} : runs.back();
    }

    const std::string record = (RootEnvironment::root() / "utility-record.txt").string();
    std::unique_ptr<Host> host;
    EffectInstance* inst = nullptr;
};

// Moves a camera pack folder aside for the object's life.
class PackAside {
public:
    explicit PackAside(const std::string& pack)
        : from_(product() / "VLProfiles" / pack), to_(RootEnvironment::root() / ("aside-" + pack)) {
        fs::rename(from_, to_);
    }
    ~PackAside() { restore(); }
    void restore() {
        if (fs::exists(to_)) fs::rename(to_, from_);
    }

private:
    fs::path from_, to_;
};

INSTANTIATE_TEST_SUITE_P(Hosts, CameraSelection, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Premiere" : "AfterEffects"); });

}  // namespace

TEST_P(CameraSelection, ChoosingAPairInThePanelSetsTheCameraParameters) {
    const fs::path out = out_folder();
    set_cameras(0, 0);
    png(host_name() + "_panel_no_camera.png");

    // Source: the chooser opens on no camera; ARRI chosen.
    EXPECT_EQ(choose(source_button, "snapshot " + (out / (host_name() + "_chooser_no_camera.png")).string() +
                                        "\nchoose manufacturer_popup ARRI\nsnapshot " +
                                        (out / (host_name() + "_chooser_arri.png")).string() + "\nclick ok_button"),
              1);
    EXPECT_EQ(value(SOURCE_CAMERA), 20);
    EXPECT_EQ(checkbox(SOURCE_DATA_RANGE), 0);
    png(host_name() + "_panel_source_chosen.png");

    // Target through the bypass button: RED, whose range is full.
    EXPECT_EQ(choose(bypass_button, "choose manufacturer_popup RED\nkey return"), 1);
    EXPECT_EQ(value(TARGET_CAMERA), 40);
    EXPECT_EQ(checkbox(TARGET_DATA_RANGE), 1);
    png(host_name() + "_panel_pair.png");
    const auto texts = drawn_texts();
    for (const char* t : {"ARRI", "ALEXA Mini", "LogC3 / Wide Gamut 3", "RED", "KOMODO 6K", "Log3G10 / REDWideGamutRGB"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;

    // Cancel, Escape and the close button change nothing.
    for (const char* end : {"click cancel_button", "key escape", "close"}) {
        SCOPED_TRACE(end);
        EXPECT_EQ(choose(target_button, "snapshot " + (out / (host_name() + "_chooser_on_red.png")).string() +
                                            "\nchoose manufacturer_popup Sony\n" + end),
                  0);
        EXPECT_EQ(value(TARGET_CAMERA), 40);
        EXPECT_EQ(checkbox(TARGET_DATA_RANGE), 1);
        EXPECT_EQ(value(SOURCE_CAMERA), 20);
    }
    EXPECT_TRUE(utility_record::read(record).empty());
    EXPECT_TRUE(platform::opened_urls().empty());
}

TEST_P(CameraSelection, TheDownloadOfferFollowsTheDiskAndStartsTheUtilityForWhatIsMissing) {
    set_cameras(10, 40);
    EXPECT_FALSE(offers_download());

    // The RED pack goes; choosing RED again looks on disk and finds it gone.
    PackAside red("RedKomodo_Log3G10");
    EXPECT_EQ(choose(target_button, "click ok_button"), 1);
    EXPECT_TRUE(offers_download());
    png(host_name() + "_panel_target_missing.png");
    auto run = download();
    EXPECT_EQ(run.args, (std::vector<std::string>{"DOWNLOAD", "40", "KOMODO 6K - Log3G10 / REDWideGamutRGB"}));
    EXPECT_EQ(run.exit, "0");

    // Both missing: one run for the two.
    PackAside arri("ArriAlexaMini_LogC3");
    EXPECT_EQ(choose(source_button, "choose manufacturer_popup ARRI\nclick ok_button"), 1);
    EXPECT_EQ(value(SOURCE_CAMERA), 20);
    EXPECT_TRUE(offers_download());
    png(host_name() + "_panel_both_missing.png");
    run = download();
    EXPECT_EQ(run.args, (std::vector<std::string>{"DOWNLOAD", "20", "40", "Mutiple Profiles"}));

    // Installed since: the button's next click finds both and starts nothing.
    red.restore();
    arri.restore();
    EXPECT_TRUE(utility_record::wait_for([&] {
        const std::size_t runs = utility_record::read(record).size();
        EXPECT_EQ(send(PF_Event_DO_CLICK, download_button).err, PF_Err_NONE);
        return !offers_download() && utility_record::read(record).size() == runs;
    }));
    EXPECT_EQ(utility_record::read(record).size(), 2u);
    png(host_name() + "_panel_installed_again.png");
}

TEST_P(CameraSelection, TheHelpLinkOpensTheWorkflowPageOnTheSettingsHelpSite) {
    set_cameras(10, 0);
    ASSERT_EQ(send(PF_Event_DRAW).err, PF_Err_NONE);
    ASSERT_EQ(send(PF_Event_DO_CLICK, help_link).err, PF_Err_NONE);
    const std::string page = "/velmora-workflow#premiere-selecting-source-and-target-cameras";
    EXPECT_EQ(platform::opened_urls(), (std::vector<std::string>{"https://www.velmora.com" + page}));

    velmora::platform::user_defaults defaults("VelmoraPP");
    defaults.set_string("help_site", "https://help.example.org/");
    ASSERT_TRUE(defaults.synchronize());
    platform::clear_opened_urls();
    ASSERT_EQ(send(PF_Event_DO_CLICK, help_link).err, PF_Err_NONE);
    EXPECT_EQ(platform::opened_urls(), (std::vector<std::string>{"https://help.example.org" + page}));
    defaults.remove("help_site");
    ASSERT_TRUE(defaults.synchronize());

    // An opener that fails: the click ends with an error and the log says why.
    LogRecorder log;
    platform::set_url_opener("/bin/false");
    EXPECT_EQ(send(PF_Event_DO_CLICK, help_link).err, PF_Err_INTERNAL_FAILURE);
    EXPECT_TRUE(log.contains("[ERR] EntryPointFunc: Failed to open url"));
    EXPECT_TRUE(pw::modal_sessions().empty());
}

TEST_P(CameraSelection, TwoQuickDownloadClicksStartOneUtilityRun) {
    set_cameras(10, 40);
    ASSERT_EQ(send(PF_Event_DRAW).err, PF_Err_NONE);
    PackAside red("RedKomodo_Log3G10");
    EXPECT_EQ(choose(target_button, "click ok_button"), 1);
    ASSERT_TRUE(offers_download());
    const fs::path gate = RootEnvironment::root() / "utility-gate";
    std::ofstream(gate) << "held";
    ::setenv("VL_STANDIN_GATE", gate.c_str(), 1);
    ASSERT_EQ(send(PF_Event_DO_CLICK, download_button).err, PF_Err_NONE);
    ASSERT_TRUE(utility_record::wait_for([&] { return utility_record::read(record).size() == 1; }));
    ASSERT_EQ(send(PF_Event_DO_CLICK, download_button).err, PF_Err_NONE);
    ASSERT_EQ(send(PF_Event_DO_CLICK, download_button).err, PF_Err_NONE);
    fs::remove(gate);
    ::unsetenv("VL_STANDIN_GATE");
    ASSERT_TRUE(utility_record::wait_for([&] {
        const auto r = utility_record::read(record);
        return !r.empty() && r.back().exit;
    }));
    const auto runs = utility_record::read(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"DOWNLOAD", "40", "KOMODO 6K - Log3G10 / REDWideGamutRGB"}));
}

// A saved project whose source camera left the list: the panel, the
// chooser, the download offer and the render all take the list's first
// profile (Sony FX6, 10) for it.
TEST_P(CameraSelection, AnUnlistedCameraIsTheListsFirstProfileEverywhere) {
    const std::vector<std::string> sony{"Sony", "FX6", "S-Log3 / S-Gamut3.Cine"};
    const velmora::host::Image chart = velmora::host::demo_chart(testdata::demo::camera::sony_slog3, 6);
    auto render = [&](double source) {
        set_cameras(source, 20);
        return velmora::host::render_through_entry(*host, *inst, chart, true).rgba;
    };
    // The panel's source row names it.
    set_cameras(99, 20);
    auto texts = drawn_texts();
    for (const auto& t : sony) EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    png(host_name() + "_panel_unlisted.png");
    // The render is the first profile's, not another's.
    const auto first = render(10);
    EXPECT_TRUE(render(99) == first);
    EXPECT_FALSE(render(30) == first);

    // Its pack gone: the parameter-interface update notices, the panel offers
    // the download of that profile, and the render shows the overlay as for 10.
    {
        PackAside gone("SonyFX6_SLog3");
        set_cameras(99, 20);
        ASSERT_EQ(host->update_params_ui(*inst), PF_Err_NONE);
        EXPECT_TRUE(offers_download());
        png(host_name() + "_panel_unlisted_missing.png");
        const auto run = download();
        EXPECT_EQ(run.args, (std::vector<std::string>{"DOWNLOAD", "10", "FX6 - S-Log3 / S-Gamut3.Cine"}));
        const auto overlay = render(99);
        EXPECT_FALSE(overlay == first);
        EXPECT_TRUE(render(10) == overlay);
    }
    ASSERT_EQ(host->update_params_ui(*inst), PF_Err_NONE);

    // The chooser opens on it, and OK keeps it as the listed identifier.
    set_cameras(99, 20);
    std::string shown;
    pw::post_events({pw::scripted_event::call([&] {
                         for (const char* popup : {"manufacturer_popup", "model_popup", "profile_popup"}) {
                             auto* p = dynamic_cast<pw::popup_button*>(pw::modal_window()->find(popup));
                             shown += (shown.empty() ? "" : "|") + (p ? p->title_of_selected_item() : "?");
                         }
                     }),
                     pw::scripted_event::click("ok_button")});
    ASSERT_EQ(send(PF_Event_DO_CLICK, source_button).err, PF_Err_NONE);
    EXPECT_EQ(shown, "Sony|FX6|S-Log3 / S-Gamut3.Cine");
    EXPECT_EQ(value(SOURCE_CAMERA), 10);
}

// A utility that cannot be started: the click shows the failure text with the
// settings' support address beside the download button until the next click;
// once the utility is back the next click starts it.
TEST_P(CameraSelection, AFailedStartOfTheUtilityIsShownInThePanel) {
    const fs::path exe = product() / "VLUtilities.app/Contents/MacOS/VLUtilities";
    set_cameras(10, 40);
    ASSERT_EQ(send(PF_Event_DRAW).err, PF_Err_NONE);
    PackAside red("RedKomodo_Log3G10");
    EXPECT_EQ(choose(target_button, "click ok_button"), 1);
    ASSERT_TRUE(offers_download());
    const std::string failed = "Failed to execute utility application. err = -1.";
    for (const std::string address : {"support@brackwater.com", "help@example.org"}) {
        SCOPED_TRACE(address);
        velmora::platform::user_defaults defaults("VelmoraPP");
        if (address != "support@brackwater.com") defaults.set_string("support_address", address);
        ASSERT_TRUE(defaults.synchronize());
        fs::remove(exe);
        LogRecorder log;
        const EventResult r = send(PF_Event_DO_CLICK, download_button);
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
        EXPECT_TRUE(log.contains("[ERR] launch_downloader: " + failed));
        auto texts = drawn_texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), failed), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Please contact " + address), texts.end());
        png(host_name() + "_panel_launch_failed.png");
        defaults.remove("support_address");
        ASSERT_TRUE(defaults.synchronize());
        utility_record::install(exe);
    }
    // The next click, with the utility back, starts it and the text goes.
    const auto run = download();
    EXPECT_EQ(run.args, (std::vector<std::string>{"DOWNLOAD", "40", "KOMODO 6K - Log3G10 / REDWideGamutRGB"}));
    const auto texts = drawn_texts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), failed), texts.end());
    EXPECT_TRUE(offers_download());
}
