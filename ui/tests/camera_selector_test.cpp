// The camera selection panel on the widget bench: its services are played
// by the test, the camera chooser is the real dialog driven by scripts, and
// the camera list is the demo set's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/camera_list.h"
#include "platform/windows/windows.h"
#include "tools/camera_list_writer.h"
#include "tools/demo_reference.h"
#include "ui/adobeui/tests/widget_bench.h"
#include "ui/camera_selector.h"
#include "ui/parameter_positions.h"
#include "ui/windows/camera_chooser.h"

namespace pw = platform::windows;

namespace {

constexpr int L = 36, T = 24;  // the panel's frame in the host's window
const PF_Rect frame{L, T, L + 800, T + 190};
const PF_Point source_button{L + 290, T + 59};
const PF_Point target_button{L + 340, T + 146};  // clear of the help link below it
const PF_Point bypass_button{L + 110, T + 152};
const PF_Point help_link{L + 215, T + 172};  // clear of the target row's button
const PF_Point download_button{L + 290, T + 22};
const std::string help_page = "/velmora-workflow#premiere-selecting-source-and-target-cameras";

std::vector<VelmoraCore::Profile> demo_profiles() {
    std::vector<VelmoraCore::Profile> out;
    for (const auto& d : testdata::demo::cameras()) {
        VelmoraCore::Profile p;
        p.id = d.profile_id;
        p.manufacturer = d.manufacturer;
        p.model = d.model;
        p.name = d.profile_name;
        p.pack = d.pack;
        p.data_range = d.data_range;
        out.push_back(p);
    }
    return out;
}

// The plug-in's side, recorded: the demo list, remembered install states
// (every listed id installed), what is on disk, launches and pages.
struct Owner {
    std::vector<VelmoraCore::Profile> list = demo_profiles();
    std::map<unsigned, bool> installed;
    std::set<int> on_disk{10, 20, 30, 40, 50};
    std::vector<std::string> calls;
    std::optional<std::string> launch_failure;  // what a launch answers

    Owner() {
        for (const auto& p : list) installed[p.id] = true;
    }
    CameraSelectorServices services() {
        return {
            .profiles = [this]() -> const std::vector<VelmoraCore::Profile>& { return list; },
            .is_profile_installed =
                [this](unsigned id) {
                    if (id < 2) return true;
                    const auto it = installed.find(id);
                    return it != installed.end() && it->second;
                },
            .profile_in_filesystem =
                [this](int id) {
                    calls.push_back("disk " + std::to_string(id));
                    return id < 2 || on_disk.count(id) > 0;
                },
            .set_is_profile_installed =
                [this](unsigned id, bool value) {
                    calls.push_back("remember " + std::to_string(id) + " " + std::to_string(value));
                    if (installed.count(id)) installed[id] = value;
                },
            .launch_downloader =
                [this](int s, int t) {
                    calls.push_back("launch " + std::to_string(s) + " " + std::to_string(t));
                    return launch_failure;
                },
            .open_help = [this](const std::string& page) { calls.push_back("help " + page); },
            .choose_camera = {},
        };
    }
};

class CameraPanel : public ::testing::Test {
protected:
    explicit CameraPanel(int bench_width = 880) : bench(bench_width, 240) {}
    void SetUp() override {
        pw::reset();
        panel.set_services(owner.services());
        bench.float_slider(SOURCE_CAMERA, 0, 0, 1e6);
        bench.checkbox(SOURCE_DATA_RANGE, 0);
        bench.float_slider(TARGET_CAMERA, 0, 0, 1e6);
        bench.checkbox(TARGET_DATA_RANGE, 0);
    }
    void TearDown() override {
        EXPECT_EQ(bench.outstanding_total(), 0);
        EXPECT_EQ(bench.canvas.live(), 0);
        pw::reset();
    }
    void cameras(double source, double target) {
        bench.defs[SOURCE_CAMERA].u.fs_d.value = source;
        bench.defs[TARGET_CAMERA].u.fs_d.value = target;
    }
    PF_Err draw(const PF_Rect& in_frame = frame) {
        bench.canvas.clear_calls();
        return panel.draw(&bench.in, &bench.out, bench.params(), nullptr, bench.draw_event(in_frame));
    }
    void click(PF_Point p) {
        bench.clear_flags();
        panel.click_event(&bench.in, &bench.out, bench.params(), nullptr, bench.click(p.h, p.v));
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& c : bench.canvas.calls_named("DrawString")) out.push_back(c.text);
        return out;
    }
    // Parameters 7 to 10 that carry the changed flag, with their values.
    std::map<int, double> written() const {
        std::map<int, double> out;
        for (int i : {SOURCE_CAMERA, TARGET_CAMERA})
            if (bench.defs[i].change_flags & PF_ChangeFlag_CHANGED_VALUE) out[i] = bench.defs[i].u.fs_d.value;
        for (int i : {SOURCE_DATA_RANGE, TARGET_DATA_RANGE})
            if (bench.defs[i].change_flags & PF_ChangeFlag_CHANGED_VALUE) out[i] = bench.defs[i].u.bd.value;
        return out;
    }

    widget_bench::Bench bench;
    Owner owner;
    VelmoraCameraSelector panel;
};

// A camera list with names as long as real lists hold, read as the plug-in
// reads its list: 70 and 71 too long for the panel's and the chooser's
// space (71's profile name beyond 63 characters as well), 72 short.
std::vector<VelmoraCore::Profile> long_name_profiles() {
    using namespace testdata;
    const std::string xml = camera_list_xml({
        {"Sony",
         {{"Cinema Line FX6 Full-Frame Professional",
           {{"70", "SonyFX6Long", "S-Log3 / S-Gamut3.Cine (Cine EI, Extended Latitude, High Base ISO)", "Limited",
             "SLog3_SGamut3Cine"}}}}},
        {"Blackmagic Design Professional Cinema Cameras",
         {{"URSA Mini Pro 12K OLPF",
           {{"71", "BmdUrsa12K",
             "Blackmagic Design Film Gen 5 / Wide Gamut Gen 5 (Extended Video Levels, Full Sensor Readout)", "Full",
             "Rec709"}}}}},
        {"ARRI", {{"ALEXA 35", {{"72", "Alexa35", "LogC4", "Limited", "Rec709"}}}}},
    });
    const std::filesystem::path dir = widget_bench::Bench::out_folder("camera_selector") / "long-names-list";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / camera_list_file_name(1);
    std::ofstream(file) << xml;
    return VelmoraCore::read_camera_xml(file, dir.string());
}

// One camera's two profiles whose names differ only at their end, each name
// short of the labels' 63 units, read as the plug-in reads its list.
std::vector<VelmoraCore::Profile> end_apart_profiles() {
    using namespace testdata;
    const std::string name = "Wide Gamut Cine - Extended (Experimental Build) Asia";
    const std::string xml = camera_list_xml({
        {"Extraordinarily Long Manufacturer Holdings Ltd Asia",
         {{"Log3", {{"80", "LongAsia", name, "Limited", "Rec709"}, {"81", "LongAsiaHdr", name + " HDR", "Full", "Rec709"}}}}},
        {"ARRI", {{"ALEXA 35", {{"72", "Alexa35", "LogC4", "Limited", "Rec709"}}}}},
    });
    const std::filesystem::path dir = widget_bench::Bench::out_folder("camera_selector") / "end-apart-list";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / camera_list_file_name(1);
    std::ofstream(file) << xml;
    return VelmoraCore::read_camera_xml(file, dir.string());
}

// The values drawn, in drawing order: the text after each caption.
std::vector<platform::drawbot::Call> drawn_values(const widget_bench::Bench& bench) {
    std::vector<platform::drawbot::Call> values;
    const auto strings = bench.canvas.calls_named("DrawString");
    for (std::size_t i = 0; i + 1 < strings.size(); ++i)
        if (strings[i].text == "Make:" || strings[i].text == "Model:" || strings[i].text == "Profile:")
            values.push_back(strings[i + 1]);
    return values;
}

// Whether `shown` is `name` whole, or a start and an end of it around "…".
::testing::AssertionResult whole_or_middle_cut(const std::string& shown, const std::string& name) {
    if (shown == name) return ::testing::AssertionSuccess();
    const std::size_t cut = shown.find("\u2026");
    if (cut == std::string::npos || cut == 0 || cut + 3 >= shown.size())
        return ::testing::AssertionFailure() << '"' << shown << "\" is neither \"" << name << "\" nor cut in its middle";
    const std::string head = shown.substr(0, cut), tail = shown.substr(cut + 3);
    if (name.rfind(head, 0) != 0 || tail.size() > name.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << '"' << shown << "\" is not a start and an end of \"" << name << '"';
    return ::testing::AssertionSuccess();
}

bool has(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

}  // namespace

TEST_F(CameraPanel, EachStateDrawsItsRowsBypassAndDownloadOffer) {
    const struct {
        const char* name;
        double source, target;
        std::vector<unsigned> not_installed;
        bool target_row, download;
        std::vector<std::string> values;  // make, model, profile of each row drawn
    } cases[] = {
        {"no_cameras", 0, 0, {}, false, false, {"", "", ""}},
        {"source_only", 10, 0, {}, false, false, {"Sony", "FX6", "S-Log3 / S-Gamut3.Cine"}},
        {"pair", 10.7, 20, {}, true, false,
         {"Sony", "FX6", "S-Log3 / S-Gamut3.Cine", "ARRI", "ALEXA Mini", "LogC3 / Wide Gamut 3"}},
        {"target_missing", 10, 40, {40}, true, true,
         {"Sony", "FX6", "S-Log3 / S-Gamut3.Cine", "RED", "KOMODO 6K", "Log3G10 / REDWideGamutRGB"}},
        {"source_missing", 20, 1, {20}, false, true, {"ARRI", "ALEXA Mini", "LogC3 / Wide Gamut 3"}},
        // Identifiers the list does not hold are its first profile, as the
        // render takes them: shown, and offered for download when missing.
        {"unlisted_ids", 99, 77, {}, true, false,
         {"Sony", "FX6", "S-Log3 / S-Gamut3.Cine", "Sony", "FX6", "S-Log3 / S-Gamut3.Cine"}},
        {"unlisted_missing", 99, 0, {10}, false, true, {"Sony", "FX6", "S-Log3 / S-Gamut3.Cine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [id, v] : owner.installed) v = true;
        for (unsigned id : c.not_installed) owner.installed[id] = false;
        cameras(c.source, c.target);
        ASSERT_EQ(draw(), PF_Err_NONE);
        EXPECT_EQ(panel.target_chosen(), c.target_row);
        EXPECT_EQ(panel.bypass_button().enabled(), c.source >= 2);

        std::vector<std::string> expected{"Source Camera Settings", "Target Camera Settings"};
        auto row = [&](std::size_t first) {
            for (const char* caption : {"Make:", "Model:", "Profile:"}) {
                expected.push_back(caption);
                expected.push_back(c.values[first++]);
            }
            expected.push_back("Choose your camera");
        };
        row(0);
        if (c.target_row) row(3);
        else for (const char* t : {"Choose your camera", "or    Bypass conversion", "Why do I need this?", "i"}) expected.push_back(t);
        if (c.download) expected.push_back("Download profile(s)");
        EXPECT_EQ(texts(), expected);

        // The download button's orange face, left of its text; else the panel.
        const auto face = bench.canvas.pixel(L + 233, T + 22);
        const std::array<int, 3> want = c.download ? std::array<int, 3>{226, 107, 59} : std::array<int, 3>{51, 51, 51};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(face[i], want[i], 1) << "channel " << i;
        bench.canvas.write_png((widget_bench::Bench::out_folder("camera_selector") / (std::string(c.name) + ".png")).string());
    }
}

TEST_F(CameraPanel, TextsSitWhereTheLayoutPutsThemInTheirColours) {
    cameras(10, 20);
    ASSERT_EQ(draw(), PF_Err_NONE);
    // origin of each string, the texts' column 2 pixels in from the frame;
    // captions are the panel colour (0.2) + 0.6,
    // values + 0.71, button text the panel colour.
    std::map<std::string, std::vector<double>> at;
    std::map<std::string, double> red;
    for (const auto& c : bench.canvas.calls_named("DrawString"))
        if (!at.count(c.text)) {
            at[c.text] = {c.args[5], c.args[6]};
            red[c.text] = c.args[0];
        }
    EXPECT_EQ(at["Source Camera Settings"], (std::vector<double>{L + 2, T + 20}));
    EXPECT_EQ(at["Target Camera Settings"], (std::vector<double>{L + 2, T + 115}));
    EXPECT_EQ(at["Make:"], (std::vector<double>{L + 2, T + 45}));
    EXPECT_EQ(at["Sony"], (std::vector<double>{L + 47, T + 45}));
    EXPECT_EQ(at["Model:"], (std::vector<double>{L + 2, T + 62}));
    EXPECT_EQ(at["S-Log3 / S-Gamut3.Cine"], (std::vector<double>{L + 47, T + 79}));
    EXPECT_EQ(at["ARRI"], (std::vector<double>{L + 47, T + 140}));
    EXPECT_NEAR(red["Source Camera Settings"], 0.8, 1e-6);
    EXPECT_NEAR(red["Profile:"], 0.8, 1e-6);
    EXPECT_NEAR(red["ALEXA Mini"], 0.91, 1e-6);
    EXPECT_NEAR(red["Choose your camera"], 0.2, 1e-6);
    EXPECT_EQ(panel.source_row().button().x(), L + 230);
    EXPECT_EQ(panel.source_row().button().y(), T + 47);
    EXPECT_EQ(panel.target_row().button().y(), T + 142);
    EXPECT_EQ(panel.download_button().y(), T + 10);
    EXPECT_FLOAT_EQ(panel.help_button().x(), L + 212);
    EXPECT_FLOAT_EQ(panel.help_button().y(), T + 156.5f);
}

TEST_F(CameraPanel, ChooserSessionsWriteTheChoiceAfterOkAndNothingOtherwise) {
    const struct {
        const char* name;
        double source, target;
        PF_Point at;
        const char* script;
        long response;  // -1: no session
        std::map<int, double> written;
        std::vector<std::string> calls;
    } cases[] = {
        {"source OK", 10, 20, source_button, "choose manufacturer_popup ARRI\nclick ok_button", 1,
         {{SOURCE_CAMERA, 20}, {SOURCE_DATA_RANGE, 0}}, {"disk 20", "remember 20 1"}},
        {"full range", 10, 20, source_button, "choose manufacturer_popup RED\nkey return", 1,
         {{SOURCE_CAMERA, 40}, {SOURCE_DATA_RANGE, 1}}, {"disk 40", "remember 40 1"}},
        {"target model", 10, 20, target_button, "choose manufacturer_popup Panasonic\nclick ok_button", 1,
         {{TARGET_CAMERA, 30}, {TARGET_DATA_RANGE, 0}}, {"disk 30", "remember 30 1"}},
        {"same camera again", 10, 20, target_button, "click ok_button", 1,
         {{TARGET_CAMERA, 20}, {TARGET_DATA_RANGE, 0}}, {"disk 20", "remember 20 1"}},
        {"cancel", 10, 20, source_button, "choose manufacturer_popup ARRI\nclick cancel_button", 0, {},
         {"disk 10", "remember 10 1"}},
        {"escape", 10, 20, target_button, "choose manufacturer_popup RED\nkey escape", 0, {},
         {"disk 20", "remember 20 1"}},
        {"closed", 10, 20, source_button, "choose manufacturer_popup ARRI\nclose", 0, {}, {"disk 10", "remember 10 1"}},
        // With no target the bypass button chooses it, then both are checked.
        {"bypass", 10, 0, bypass_button, "choose manufacturer_popup Generic\nclick ok_button", 1,
         {{TARGET_CAMERA, 50}, {TARGET_DATA_RANGE, 0}}, {}},
        {"bypass cancelled", 10, 0, bypass_button, "choose manufacturer_popup Generic\nclick cancel_button", 0, {}, {}},
        {"bypass without a source", 0, 0, bypass_button, "click ok_button", -1, {}, {}},
        {"hidden target row", 10, 0, target_button, "click ok_button", -1, {}, {}},
        {"first camera", 0, 0, source_button, "choose manufacturer_popup Sony\nclick ok_button", 1,
         {{SOURCE_CAMERA, 10}, {SOURCE_DATA_RANGE, 0}}, {"disk 10", "remember 10 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pw::reset();
        owner.calls.clear();
        cameras(c.source, c.target);
        ASSERT_EQ(draw(), PF_Err_NONE);
        pw::post_events(pw::parse_script(c.script));
        click(c.at);
        const auto sessions = pw::modal_sessions();
        if (c.response < 0) {
            EXPECT_TRUE(sessions.empty());
            EXPECT_EQ(bench.event.evt_out_flags, 0);
        } else {
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0].response, c.response);
            EXPECT_EQ(pw::pending_events(), 0u);
            EXPECT_EQ(bench.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
            EXPECT_EQ(bench.event.u.do_click.send_drag, 0);
        }
        EXPECT_EQ(written(), c.written);
        EXPECT_EQ(owner.calls, c.calls);
    }
}

TEST_F(CameraPanel, TheChooserOpensOnTheRowsCameraAndAnUnlistedOneAsTheListsFirst) {
    std::string shown;
    auto record = [&] {
        auto* c = VelmoraController::velmora_controller();
        shown = c->manufacturer_popup->title_of_selected_item() + "|" + c->model_popup->title_of_selected_item() +
                "|" + c->profile_popup->title_of_selected_item();
    };
    for (const auto& [id, expected] : std::vector<std::pair<double, std::string>>{
             {40, "RED|KOMODO 6K|Log3G10 / REDWideGamutRGB"},
             {30.9, "Panasonic|VariCam LT|V-Log / V-Gamut"},
             {12345, "Sony|FX6|S-Log3 / S-Gamut3.Cine"}}) {
        pw::reset();
        cameras(id, 20);
        ASSERT_EQ(draw(), PF_Err_NONE);
        pw::post_events({pw::scripted_event::call(record), pw::scripted_event::click("cancel_button")});
        click(source_button);
        EXPECT_EQ(shown, expected);
    }
    // OK on an unlisted camera writes the profile it stands for.
    pw::reset();
    owner.calls.clear();
    cameras(12345, 20);
    ASSERT_EQ(draw(), PF_Err_NONE);
    pw::post_events({pw::scripted_event::click("ok_button")});
    click(source_button);
    ASSERT_EQ(pw::modal_sessions().size(), 1u);
    EXPECT_EQ(written(), (std::map<int, double>{{SOURCE_CAMERA, 10}, {SOURCE_DATA_RANGE, 0}}));
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"disk 10", "remember 10 1"}));
}

TEST_F(CameraPanel, DownloadAsksForTheMissingProfilesAfterLookingOnDisk) {
    const struct {
        const char* name;
        double source, target;
        std::vector<unsigned> not_installed;
        std::set<int> on_disk;
        std::vector<std::string> calls;
    } cases[] = {
        {"target missing", 10, 40, {40}, {10, 20}, {"disk 10", "remember 10 1", "disk 40", "remember 40 0", "launch 0 40"}},
        {"both missing", 20, 40, {20, 40}, {10}, {"disk 20", "remember 20 0", "disk 40", "remember 40 0", "launch 20 40"}},
        {"source missing, no target", 20, 0, {20}, {}, {"disk 20", "remember 20 0", "disk 0", "remember 0 1", "launch 20 0"}},
        // An unlisted camera is the list's first profile, downloaded as such.
        {"unlisted missing", 99, 40, {10, 40}, {}, {"disk 10", "remember 10 0", "disk 40", "remember 40 0", "launch 10 40"}},
        {"installed since", 20, 40, {20, 40}, {20, 40}, {"disk 20", "remember 20 1", "disk 40", "remember 40 1"}},
        {"nothing missing", 20, 40, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [id, v] : owner.installed) v = true;
        for (unsigned id : c.not_installed) owner.installed[id] = false;
        owner.on_disk = c.on_disk;
        owner.calls.clear();
        cameras(c.source, c.target);
        ASSERT_EQ(draw(), PF_Err_NONE);
        click(download_button);
        EXPECT_EQ(owner.calls, c.calls);
        EXPECT_TRUE(written().empty());
        EXPECT_EQ(bench.event.evt_out_flags, c.calls.empty() ? 0 : PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
        EXPECT_TRUE(pw::modal_sessions().empty());
    }
    // Once found, the next draw no longer offers the download.
    ASSERT_EQ(draw(), PF_Err_NONE);
    EXPECT_FALSE(has(texts(), "Download profile(s)"));
}

TEST_F(CameraPanel, TheHelpLinkOpensTheWorkflowPageWhileTheTargetRowIsHidden) {
    cameras(10, 0);
    ASSERT_EQ(draw(), PF_Err_NONE);
    click(help_link);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"help " + help_page}));
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(pw::modal_sessions().empty());

    owner.calls.clear();
    cameras(10, 20);
    ASSERT_EQ(draw(), PF_Err_NONE);
    click(help_link);
    EXPECT_TRUE(owner.calls.empty());
}

TEST_F(CameraPanel, TheFingerCursorShowsOverLiveButtonsOnly) {
    const struct {
        double source, target;
        std::vector<unsigned> not_installed;
        PF_Point at;
        bool finger;
    } cases[] = {
        {10, 20, {}, source_button, true},   {10, 20, {}, target_button, true},
        {10, 0, {}, target_button, false},   {10, 0, {}, bypass_button, true},
        {0, 0, {}, bypass_button, false},    {10, 0, {}, help_link, true},
        {10, 20, {}, download_button, false}, {10, 20, {20}, download_button, true},
        {10, 20, {}, {L + 700, T + 100}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.h) + "," + std::to_string(c.at.v));
        for (auto& [id, v] : owner.installed) v = true;
        for (unsigned id : c.not_installed) owner.installed[id] = false;
        cameras(c.source, c.target);
        ASSERT_EQ(draw(), PF_Err_NONE);
        panel.cursor_event(&bench.in, &bench.out, bench.params(), nullptr, bench.cursor(c.at.h, c.at.v));
        EXPECT_EQ(bench.event.u.adjust_cursor.set_cursor, c.finger ? PF_Cursor_FINGER : PF_Cursor_NONE);
    }
}

TEST_F(CameraPanel, EventsOutsideTheControlAreaDoNothing) {
    cameras(10, 20);
    ASSERT_EQ(draw(), PF_Err_NONE);
    bench.event.effect_win.area = PF_EA_TITLE;
    pw::post_events(pw::parse_script("click ok_button"));
    click(source_button);
    EXPECT_TRUE(pw::modal_sessions().empty());
    EXPECT_EQ(pw::pending_events(), 1u);
    bench.event.effect_win.area = PF_EA_CONTROL;
}

TEST_F(CameraPanel, ARunDryScriptOrAMissingServiceFailsTheEventAndWritesNothing) {
    cameras(10, 20);
    ASSERT_EQ(draw(), PF_Err_NONE);
    pw::post_events(pw::parse_script("choose manufacturer_popup ARRI"));
    EXPECT_THROW(click(source_button), pw::script_exhausted);
    EXPECT_TRUE(written().empty());

    VelmoraCameraSelector bare;
    try {
        bare.draw(&bench.in, &bench.out, bench.params(), nullptr, bench.draw_event(frame));
        ADD_FAILURE() << "drew without a camera list";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "VelmoraCameraSelector has no camera list");
    }
}

// Names wider than their space lose their middle to an ellipsis before the
// row's button, on the one line of their label; names that fit are drawn
// whole.
TEST_F(CameraPanel, LongNamesLoseTheirMiddleBeforeTheButton) {
    owner.list = long_name_profiles();
    ASSERT_EQ(owner.list.size(), 3u);
    for (const auto& p : owner.list) owner.installed[p.id] = true;
    const struct {
        const char* name;
        double source, target;
    } cases[] = {{"long_names", 70, 71}, {"long_and_short", 72, 70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cameras(c.source, c.target);
        ASSERT_EQ(draw(), PF_Err_NONE);
        bench.canvas.write_png((widget_bench::Bench::out_folder("camera_selector") / (std::string(c.name) + ".png")).string());
        const std::vector<const CameraSelector*> rows{&panel.source_row(), &panel.target_row()};
        std::vector<std::string> full;
        for (double id : {c.source, c.target})
            for (const auto& p : owner.list)
                if (p.id == static_cast<std::uint32_t>(id)) full.insert(full.end(), {p.manufacturer, p.model, p.name});
        ASSERT_EQ(full.size(), 6u);

        // The values, in drawing order: make, model, profile of each row.
        const std::vector<platform::drawbot::Call> values = drawn_values(bench);
        const auto strings = bench.canvas.calls_named("DrawString");
        ASSERT_EQ(values.size(), 6u);
        for (std::size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(full[i]);
            const CameraSelector& row = *rows[i / 3];
            const float space_end = row.button().x() - adobeui::text_gap;
            const DRAWBOT_RectF32 ink = bench.canvas.text_box(values[i]);
            // Inside its own space, clear of the button.
            EXPECT_LE(ink.left + ink.width, space_end);
            EXPECT_GE(ink.left, row.x() + 45 - 1);
            const std::string& shown = values[i].text;
            EXPECT_TRUE(whole_or_middle_cut(shown, full[i]));
            if (shown == full[i]) continue;
            // Cut: using the space, or the 63 units a label holds.
            EXPECT_TRUE(ink.left + ink.width > space_end - 20 || shown.size() + 1 >= 63) << shown;
        }
        // The long model and profile names are cut, the short ones whole.
        const auto shown_texts = texts();
        for (const char* whole : {"Sony", "ARRI", "ALEXA 35", "LogC4"}) {
            if (std::find(full.begin(), full.end(), whole) != full.end()) {
                EXPECT_TRUE(has(shown_texts, whole)) << whole;
            }
        }
        EXPECT_FALSE(has(shown_texts, "S-Log3 / S-Gamut3.Cine (Cine EI, Extended Latitude, High Base ISO)"));
        // The buttons inside the frame, and nothing but the buttons' own
        // titles drawn over a button.
        for (const CameraSelector* row : rows) EXPECT_LE(row->button().x() + row->button().width(), frame.right);
        for (const auto& call : strings) {
            if (call.text == "Choose your camera" || call.text == "Download profile(s)") continue;
            const DRAWBOT_RectF32 ink = bench.canvas.text_box(call);
            for (const CameraSelector* row : rows) {
                if (row == &panel.target_row() && !panel.target_chosen()) continue;
                const auto& b = row->button();
                const bool overlaps = ink.left < b.x() + b.width() && ink.left + ink.width > b.x() &&
                                      ink.top < b.y() + b.height() && ink.top + ink.height > b.y();
                EXPECT_FALSE(overlaps) << call.text;
            }
        }
    }
}

// The fixture's bench wide enough for a 1400-pixel frame.
class WideCameraPanel : public CameraPanel {
protected:
    WideCameraPanel() : CameraPanel(1480) {}
};

// Two profiles whose names differ only at their end are drawn apart at every
// width: each name takes the room its row has, the rows' buttons moving out
// of its way up to the frame's right edge, and a name still too long loses
// its middle, so its end shows. The moved buttons still open the chooser.
TEST_F(WideCameraPanel, NamesThatDifferOnlyAtTheirEndAreDrawnApartAtEveryWidth) {
    owner.list = end_apart_profiles();
    ASSERT_EQ(owner.list.size(), 3u);
    for (const auto& p : owner.list) owner.installed[p.id] = true;
    const VelmoraCore::Profile& source = owner.list[0];
    const VelmoraCore::Profile& target = owner.list[1];
    ASSERT_EQ(target.name, source.name + " HDR");
    owner.on_disk = {80, 81, 72};
    for (int width : {450, 800, 1400}) {
        SCOPED_TRACE(width);
        const PF_Rect fr{L, T, L + width, T + 190};
        cameras(source.id, target.id);
        bench.canvas.clear({0.11f, 0.11f, 0.11f, 1});
        ASSERT_EQ(draw(fr), PF_Err_NONE);
        bench.canvas.write_png(
            (widget_bench::Bench::out_folder("camera_selector") / ("end_apart_" + std::to_string(width) + ".png")).string());
        const std::vector<platform::drawbot::Call> values = drawn_values(bench);
        ASSERT_EQ(values.size(), 6u);
        const std::vector<std::string> full{source.manufacturer, source.model, source.name,
                                            target.manufacturer, target.model, target.name};
        for (std::size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(full[i]);
            EXPECT_TRUE(whole_or_middle_cut(values[i].text, full[i]));
            const CameraSelector& row = i < 3 ? panel.source_row() : panel.target_row();
            const DRAWBOT_RectF32 ink = bench.canvas.text_box(values[i]);
            EXPECT_LE(ink.left + ink.width, row.button().x() - adobeui::text_gap);
            // A cut name uses the room up to its button.
            if (values[i].text != full[i]) {
                EXPECT_GT(ink.left + ink.width, row.button().x() - adobeui::text_gap - 20) << values[i].text;
            }
        }
        // The two profiles read apart.
        EXPECT_NE(values[2].text, values[5].text);
        // Both rows' buttons in one column inside the frame; from 800 pixels
        // on every name is whole.
        EXPECT_EQ(panel.source_row().button().x(), panel.target_row().button().x());
        EXPECT_LE(panel.source_row().button().x() + panel.source_row().button().width(), fr.right);
        if (width >= 800) {
            for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].text, full[i]);
        }

        // The moved button opens the chooser.
        const auto& b = panel.target_row().button();
        pw::reset();
        pw::post_events(pw::parse_script("click cancel_button"));
        click({static_cast<int>(b.x() + b.width() / 2), static_cast<int>(b.y() + b.height() / 2)});
        EXPECT_EQ(pw::modal_sessions().size(), 1u);
    }
}

// The host's font size changes between draws (a preference, another
// display): the names are measured again in the new size, so the rows'
// buttons stand where a panel that only ever drew in that size puts them,
// clear of the names, and go back when the size does.
TEST_F(WideCameraPanel, TheButtonsFollowTheNamesWhenTheFontSizeChanges) {
    owner.list = end_apart_profiles();
    for (const auto& p : owner.list) owner.installed[p.id] = true;
    owner.on_disk = {80, 81, 72};
    const PF_Rect fr{L, T, L + 1400, T + 190};
    cameras(owner.list[0].id, owner.list[1].id);
    std::map<float, float> first_seen;  // button x by font size
    for (const float size : {11.0f, 15.0f, 11.0f, 8.0f, 15.0f}) {
        SCOPED_TRACE(::testing::Message() << "font size " << size);
        bench.canvas.options().default_font_size = size;
        ASSERT_EQ(draw(fr), PF_Err_NONE);
        const float x = panel.source_row().button().x();
        EXPECT_EQ(panel.target_row().button().x(), x);
        const std::vector<platform::drawbot::Call> values = drawn_values(bench);
        ASSERT_EQ(values.size(), 6u);
        for (const auto& v : values) {
            const DRAWBOT_RectF32 ink = bench.canvas.text_box(v);
            EXPECT_LE(ink.left + ink.width, x - adobeui::text_gap) << v.text;
        }
        // A panel that never drew in another size.
        VelmoraCameraSelector fresh;
        fresh.set_services(owner.services());
        bench.canvas.clear_calls();
        ASSERT_EQ(fresh.draw(&bench.in, &bench.out, bench.params(), nullptr, bench.draw_event(fr)), PF_Err_NONE);
        EXPECT_EQ(x, fresh.source_row().button().x());
        if (!first_seen.count(size)) first_seen[size] = x;
        EXPECT_EQ(x, first_seen[size]);
    }
    // The names are long enough to move the buttons at each size.
    EXPECT_LT(first_seen[8.0f], first_seen[11.0f]);
    EXPECT_LT(first_seen[11.0f], first_seen[15.0f]);
}

namespace {

// The failure lines of the last draw: the texts drawn in the download
// button's orange (its own title is drawn in the panel colour).
std::vector<platform::drawbot::Call> failure_lines(widget_bench::Bench& bench) {
    std::vector<platform::drawbot::Call> out;
    for (const auto& c : bench.canvas.calls_named("DrawString"))
        if (std::abs(c.args[0] - 0.886) < 1e-6 && std::abs(c.args[1] - 0.42) < 1e-6) out.push_back(c);
    return out;
}

// How many of `lines` read `text` from its start: each line the next words
// of the text, the blanks and newlines between them dropped, and a line that
// ends inside a word ending in '@', '.', '-', '/' or '_'. Nothing else may be
// dropped: every character but those blanks is on a line.
// `*end`, when given, is where the text goes on after them, blanks skipped.
std::size_t lines_reading(const std::string& text, const std::vector<std::string>& lines, std::size_t* end = nullptr) {
    std::size_t at = 0, read = 0;
    const auto skip_blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    };
    for (const std::string& line : lines) {
        skip_blanks();
        if (line.empty() || text.compare(at, line.size(), line) != 0) break;
        const std::size_t after = at + line.size();
        if (after < text.size() && text[after] != ' ' && text[after] != '\n' &&
            std::string_view("@.-/_").find(line.back()) == std::string_view::npos)
            break;
        at = after;
        ++read;
    }
    skip_blanks();
    if (end) *end = at;
    return read;
}

}  // namespace

// A utility that cannot be started: its failure text in the download
// button's orange, wrapped in the column right of the buttons, inside the
// frame, with nothing of it cut, until the next click anywhere in the panel.
// A frame too short for all of it ends its last line in an ellipsis.
TEST_F(CameraPanel, AFailedStartOfTheUtilityIsShownWholeUntilTheNextClick) {
    const std::string first = "Failed to execute utility application. err = -1.";
    const std::string address = "support@brackwater.com";
    const std::string long_address =
        "camera-profile-support-and-downloads-team@customer-care.example-studio-services.org";
    const std::string hyphen_address =
        "velmora-international-holdings-asia-pacific-camera-profile-support@customer-care.velmora-international.example.org";
    const struct {
        const char* name;
        int width, height;
        std::string support;
        bool whole;  // the frame holds all of it
    } cases[] = {
        {"launch_failed", 800, 190, address, true},
        {"launch_failed_long_address", 800, 190, long_address, true},
        {"launch_failed_450", 450, 190, address, true},
        {"launch_failed_450_short_frame", 450, 90, address, false},
        // 13 lines of 74 pixels hold the default address, not this one.
        {"launch_failed_450_long_address", 450, 190, long_address, false},
        // A word broken after a hyphen on the last line the frame holds.
        {"launch_failed_450_hyphen_cut", 450, 90, hyphen_address, false},
        {"launch_failed_800x60_hyphen_cut", 800, 60, hyphen_address, false},
        {"launch_failed_800x60_long_address", 800, 60, long_address, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PF_Rect fr{L, T, L + c.width, T + c.height};
        const std::string second = "Please contact " + c.support;
        owner.launch_failure = first + "\n" + second;
        owner.installed[40] = false;
        owner.on_disk = {10};
        cameras(10, 40);
        bench.canvas.clear({0.11f, 0.11f, 0.11f, 1});
        ASSERT_EQ(draw(fr), PF_Err_NONE);
        click(download_button);
        EXPECT_EQ(owner.calls.back(), "launch 0 40");
        EXPECT_EQ(panel.launch_failure(), *owner.launch_failure);
        EXPECT_EQ(bench.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
        bench.canvas.clear({0.11f, 0.11f, 0.11f, 1});
        ASSERT_EQ(draw(fr), PF_Err_NONE);
        bench.canvas.write_png((widget_bench::Bench::out_folder("camera_selector") / (std::string(c.name) + ".png")).string());

        const auto lines = failure_lines(bench);
        ASSERT_GE(lines.size(), 2u);
        std::vector<std::string> texts_drawn;
        for (const auto& l : lines) texts_drawn.push_back(l.text);
        std::string all;  // the lines, for messages
        for (const auto& t : texts_drawn) all += t + " | ";
        if (c.whole) {
            // Every line reads on in the text; nothing is cut or left out.
            EXPECT_EQ(lines_reading(*owner.launch_failure, texts_drawn), lines.size()) << all;
            std::string kept;
            for (const auto& t : texts_drawn) kept += t;
            std::string full = *owner.launch_failure;
            std::erase_if(full, [](char ch) { return ch == ' ' || ch == '\n'; });
            std::erase_if(kept, [](char ch) { return ch == ' '; });
            EXPECT_EQ(kept, full) << all;
        } else {
            // Every line the frame holds, the last ending in "…": a line
            // more would reach below the frame.
            std::size_t room = 0;
            while (T + 20 + 13 * static_cast<int>(room) + 4 <= fr.bottom) ++room;
            EXPECT_EQ(lines.size(), room) << all;
            std::size_t at = 0;
            EXPECT_EQ(lines_reading(*owner.launch_failure, texts_drawn, &at), lines.size() - 1) << all;
            const std::string& last = texts_drawn.back();
            ASSERT_GE(last.size(), 3u);
            EXPECT_EQ(last.substr(last.size() - 3), "\u2026") << all;
            // The last line reads on in the text from where it starts, a
            // word broken after a mark without a blank put into it.
            std::string rest;
            for (std::size_t i = at; i < owner.launch_failure->size(); ++i) {
                const char ch = (*owner.launch_failure)[i] == '\n' ? ' ' : (*owner.launch_failure)[i];
                if (ch == ' ' && (rest.empty() || rest.back() == ' ')) continue;
                rest += ch;
            }
            EXPECT_EQ(rest.rfind(last.substr(0, last.size() - 3), 0), 0u) << "\"" << last << "\" in \"" << rest << "\"";
        }
        // The address stays on one line wherever the column holds it.
        if (c.width == 800 && c.support == address) {
            EXPECT_TRUE(std::any_of(texts_drawn.begin(), texts_drawn.end(),
                                    [&](const std::string& t) { return t.find(address) != std::string::npos; }))
                << all;
        }

        const auto& d = panel.download_button();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i].text);
            // From the headings' baseline down, one line every 13 pixels.
            EXPECT_EQ(lines[i].args[5], L + 368);
            EXPECT_EQ(lines[i].args[6], T + 20 + 13 * static_cast<int>(i));
            const DRAWBOT_RectF32 ink = bench.canvas.text_box(lines[i]);
            // Right of the download button and the rows' buttons below it,
            // inside the frame.
            EXPECT_GT(ink.left, d.x() + d.width());
            EXPECT_GT(ink.left, panel.source_row().button().x() + panel.source_row().button().width());
            EXPECT_LE(ink.left + ink.width, fr.right);
            EXPECT_LE(ink.top + ink.height, fr.bottom);
        }

        // Any click takes it away.
        click({L + 420, T + 100});
        EXPECT_TRUE(panel.launch_failure().empty());
        EXPECT_EQ(bench.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
        ASSERT_EQ(draw(fr), PF_Err_NONE);
        EXPECT_FALSE(has(texts(), first));
        EXPECT_TRUE(failure_lines(bench).empty());
    }
    // A start that succeeds after a failed one shows nothing.
    click(download_button);
    EXPECT_FALSE(panel.launch_failure().empty());
    owner.launch_failure.reset();
    click(download_button);
    EXPECT_TRUE(panel.launch_failure().empty());
    ASSERT_EQ(draw(), PF_Err_NONE);
    EXPECT_FALSE(has(texts(), first));
}
