/*
 * Drives the utility's window delegate without a display and compares its state, sheets, requests
 * and drawings with expected ones. The fixture builds a delegate whose outside effects are lambdas
 * that answer from the fixture's members or record into them. A test therefore sets those members
 * first, launches, feeds in callbacks or clicks, and then reads the members and the window state
 * back. Queued work runs while a test pumps the main queue, so a pump stands between an action and
 * its check wherever the result may come later. Some drawings are checked pixel by pixel, others
 * are written as PNG files to be looked at.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dispatch.h"
#include "platform/tests/scratch_folder.h"
#include "utilities_app/download_manager.h"
#include "utilities_app/tests/loopback_https_server.h"
#include "utilities_app/tests/recording_master.h"
#include "utilities_app/window/app_delegate.h"
#include "utilities_app/xml_downloader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pw = platform::windows;
using vlutilities::AppDelegate;
using vlutilities::WindowState;
using velmora_test::ScriptedTransport;

auto& main_queue() { return velmora::platform::dispatch::main_queue(); }

// Serves the main queue until `done` holds or two seconds pass.
template <typename F>
bool pump_until(F done) {
    // 200 rounds of 10 ms make the two seconds. The condition is tested between rounds on the
    // calling thread, so it may read window state without locking out the queue's work. A timeout
    // returns false, which matters to callers that wrap the call in ASSERT_TRUE; others ignore it
    // and let the following checks speak.
    for (int i = 0; i < 200; ++i) {
        main_queue().run_for(10ms);
        if (done()) return true;
    }
    return false;
}
// A short fixed run of the queue, for follow-up work that has no condition to wait for.
void pump() { main_queue().run_for(30ms); }

// Holds both the answers given to the delegate and the record of what it did. One fixture object
// serves a whole test, so a test that loops over cases has to clear or replace the members it
// counts with before the next launch.
class DownloadWindow : public ::testing::Test {
protected:
    // Gives work still queued a chance to run while the members that the lambdas reach through
    // `this` exist.
    void TearDown() override { pump(); }

    // Builds the delegate with its windows loaded but not yet launched. `sandboxed` and `support`
    // are copied here, so they must be set before this call. The helper's answer, the settings
    // refusal, the transport and the manager are read when the delegate asks for them, and have to
    // stay valid as long as it may ask.
    std::shared_ptr<AppDelegate> make(std::vector<std::string> args) {
        AppDelegate::Environment env;
        env.sandboxed = sandboxed;
        env.start_helper = [this] {
            ++helper_starts;
            return helper_ok;
        };
        env.make_downloader = [this] { return std::make_unique<XMLDownloader>(transport, "https://info.example"); };
        env.make_manager = [this] { return manager; };
        env.server_id = [] { return 1; };
        env.update_server_id = [this](int i) { server_updates.push_back(i); };
        env.open_url = [this](std::string const& u) { opened.push_back(u); };
        env.settings = {support, "https://example.com/guide"};
        env.settings_refusal = [this] { return settings_refusal; };
        auto d = std::make_shared<AppDelegate>(env, std::move(args));
        // Replaces the end of the process by a note of the requested delay, so the test outlives a
        // press of Done and can check how long the window would have stayed.
        d->terminate = [this](std::chrono::milliseconds ms) { terminations.push_back(ms); };
        d->loadWindows(vlutilities::utility_window_descriptions());
        return d;
    }

    // Starts the delegate and waits until there are as many requests as profile ids and the queue
    // has nothing pending. The result is ignored on purpose: a launch that stops before its
    // requests, as when the helper is refused, runs into the two-second limit and goes on to the
    // test's own checks.
    std::shared_ptr<AppDelegate> launch(std::vector<std::string> args) {
        auto d = make(std::move(args));
        d->applicationDidFinishLaunching();
        pump_until([&] { return transport->calls().size() >= d->downloadProfileIDs().size() && main_queue().pending() == 0; });
        pump();
        return d;
    }

    // Presses and releases at the middle of the view, or at `offset` from the origin of its frame.
    // For a frame at x = 10, an offset of {2, 5} presses at x = 12. An offset of {0, 0} counts as
    // none given and means the middle, so the corner itself cannot be asked for.
    void click(AppDelegate& d, pw::view& v, pw::point offset = {}) {
        const pw::rect r = v.frame_in_window();
        pw::point p{r.x + r.width / 2, r.y + r.height / 2};
        if (offset.x || offset.y) p = {r.x + offset.x, r.y + offset.y};
        // Frames are relative to the view's own window, while mouse events arrive in the
        // coordinates of the download window. A view on the open sheet therefore needs the sheet's
        // origin added; without it the press would land elsewhere.
        if (d.sheetShown() && v.owner_window() == &d.failedWindow()) p = {p.x + d.sheetOrigin().x, p.y + d.sheetOrigin().y};
        d.mouseDown(p);
        d.mouseUp(p);
        pump();
    }

    bool sandboxed = true;
    bool helper_ok = true;
    // Empty means the settings file was read; a text is the reason it was refused.
    std::optional<std::string> settings_refusal;
    std::string support = "help@example.com";
    int helper_starts = 0;
    // The request body picks the reply: a camera pack request gets a server bucket and a base
    // path, anything else a profile reply for the id behind the last '='. From
    // "event_name=DOWNLOAD_PS&event_data=12" that is "12". Tests that need other answers put a new
    // transport here before launching.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(
        [](std::string const&, std::string const& body) {
            if (body.find("PACK_DOWNLOAD") != std::string::npos)
                return velmora_test::reply(
                    R"(<Reply><Server><bucket server_id="1" domain="https://us.example/"/></Server>)"
                    R"(<PackVL><style base_path="Pack.zip"/></PackVL></Reply>)");
            return velmora_test::reply(velmora_test::profile_reply(body.substr(body.rfind('=') + 1)));
        });
    // Stays null where a test feeds the download callbacks by hand; the test that fetches a real
    // file sets one before it launches.
    std::shared_ptr<DownloadManager> manager;
    std::vector<int> server_updates;
    std::vector<std::string> opened;
    std::vector<std::chrono::milliseconds> terminations;
};

// Sequences of callbacks against what the window shows afterwards.
TEST_F(DownloadWindow, CallbackSequencesDriveTheRingTheButtonsAndTheSheet) {
    using Step = std::function<void(AppDelegate&)>;
    // The steps call the delegate's callbacks directly, in the order a download would make them,
    // so no file has to be transferred to reach a state.
    const Step reset = [](AppDelegate& d) { d.progressReset(); };
    const auto progress = [](double p) { return Step([p](AppDelegate& d) { d.downloadProgress(p); }); };
    const Step downloaded = [](AppDelegate& d) { d.completedDownload(); };
    const Step installed = [](AppDelegate& d) { d.completedInstall(); };
    const auto failed = [](std::string m) { return Step([m](AppDelegate& d) { d.downloadFailed(m); }); };
    const Step pack = [](AppDelegate& d) { d.packButtonPressed(); };
    const Step sheet_ok = [](AppDelegate& d) { d.FailedButtonPressed(); };
    const std::string loading = "ring loading \"Loading/   Profile...\"";
    // `shown` is compared with the whole describe() text, in which a line break appears as '/'.
    // `degrees` is the ring's angle, checked apart because the text does not carry it.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<Step> steps;
        std::string shown;
        double degrees;
    };
    // The angle is the percentage times 3.6: 50 gives 180, 30 gives 108 and 40 gives 144. A ring
    // without progress stands at 1 degree, not 0. In the failed case the angle stays at 108
    // although 80 percent is reported afterwards, which shows that a failure closes the run to
    // later progress. The pack cases run the same callbacks a second time after the pack button,
    // and the ring's words then speak of the pack.
    const std::vector<Case> cases = {
        {"launch", {"VLUtilities", "DOWNLOAD", "12", "Name"}, {},
         "waiting | " + loading + " | Cancel enabled | pack disabled", 1},
        {"downloading", {"VLUtilities", "DOWNLOAD", "12", "Name"}, {reset, progress(50)},
         "downloading | " + loading + " | Cancel enabled | pack disabled", 180},
        {"installing", {"VLUtilities", "DOWNLOAD", "12", "Name"}, {reset, progress(100), downloaded},
         "installing | " + loading + " | Cancel disabled | pack disabled", 360},
        {"done", {"VLUtilities", "DOWNLOAD", "12", "Name"}, {reset, progress(100), downloaded, installed},
         "done | ring complete \"Profile/ready to use\" | Done enabled | pack enabled", 360},
        {"failed, later progress ignored", {"VLUtilities", "DOWNLOAD", "12", "Name"},
         {reset, progress(30), failed("Failed to download camera profile."), progress(80)},
         "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": "
         "\"Failed to download camera profile.//Please contact:/help@example.com\"",
         108},
        {"two failures: the later text", {"VLUtilities", "DOWNLOAD", "12", "Name"},
         {reset, failed("Failed to download camera profile."), failed("Failed to unpack camera profile.")},
         "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": "
         "\"Failed to unpack camera profile.//Please contact:/help@example.com\"",
         1},
        {"sheet closed", {"VLUtilities", "DOWNLOAD", "12", "Name"},
         {reset, failed("Failed to install camera profile."), sheet_ok},
         "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled", 1},
        {"two profiles", {"VLUtilities", "DOWNLOAD", "12", "34", "Mutiple Profiles"}, {reset, progress(10)},
         "downloading | ring loading \"Loading/   Profiles...\" | Cancel enabled | pack disabled", 36},
        {"camera pack after the profile", {"VLUtilities", "DOWNLOAD", "12", "Name"},
         {reset, downloaded, installed, pack, reset, progress(40)},
         "downloading | ring loading \"Loading/   Camera Pack...\" | Cancel enabled | pack disabled", 144},
        {"camera pack installed: no second offer", {"VLUtilities", "DOWNLOAD", "12", "Name"},
         {reset, downloaded, installed, pack, reset, progress(100), downloaded, installed},
         "done | ring complete \"Camera Pack/ready to use\" | Done enabled | pack disabled", 360},
    };
    // A new delegate for each case, so no state carries over from the one before.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = launch(c.args);
        for (auto const& step : c.steps) {
            step(*d);
            // Work queued by one step is run before the next, so the steps cannot overtake each
            // other.
            pump();
        }
        pump();
        const WindowState s = d->state();
        EXPECT_EQ(s.describe(), c.shown);
        // The tolerance absorbs the rounding of a factor such as 3.6, which has no exact binary
        // form.
        EXPECT_NEAR(s.ring_degrees, c.degrees, 1e-3);
    }
}

// Shows how the arguments are split: numbers after DOWNLOAD are profile ids up to the first word
// that is not a number, and that word is the name in the heading. So "12 34 Name" asks for two
// profiles, "12 Name 34" for 12 alone, and "Name 12" for none. Two ids without a name are accepted
// and give a heading without one, whereas a single id with nothing after it gives the heading
// "Error".
TEST_F(DownloadWindow, TheCommandLineSetsTheHeadingAndTheRequests) {
    struct Case {
        std::vector<std::string> args;
        bool sandboxed;
        bool helper_ok;
        std::string heading;
        std::vector<std::string> posts;
        std::string sheet;
    };
    // The scripted transport notes a call as the address, a space and the body, hence the space at
    // the end.
    const std::string endpoint = "https://info.example/Activate/InfoVL ";
    const Case cases[] = {
        {{"DOWNLOAD", "12", "34", "Name"}, true, true, "Download profile:\nName",
         {endpoint + "event_name=DOWNLOAD_PS&event_data=12", endpoint + "event_name=DOWNLOAD_PS&event_data=34"}, ""},
        {{"DOWNLOAD", "12", "Name", "34"}, true, true, "Download profile:\nName",
         {endpoint + "event_name=DOWNLOAD_PS&event_data=12"}, ""},
        {{"DOWNLOAD", "12", "34"}, true, true, "Download profile",
         {endpoint + "event_name=DOWNLOAD_PS&event_data=12", endpoint + "event_name=DOWNLOAD_PS&event_data=34"}, ""},
        {{"DOWNLOAD", "Name", "12"}, true, true, "Download profile:\nName", {}, ""},
        {{"DOWNLOAD", "12"}, true, true, "Error", {}, ""},
        {{"DOWNLOAD", "12", "Name"}, false, false, "Download profile:\nName", {},
         "Permission not given to install helper tool\n\nPlease contact:\nhelp@example.com"},
        {{"DOWNLOAD", "12", "Name"}, false, true, "Download profile:\nName",
         {endpoint + "event_name=DOWNLOAD_PS&event_data=12"}, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        sandboxed = c.sandboxed;
        helper_ok = c.helper_ok;
        // Counted from zero per case, since the fixture is shared by all of them.
        helper_starts = 0;
        // A new transport starts with an empty list of calls, so `posts` is compared with this
        // case's requests alone. Its reply names no file to download.
        transport = std::make_shared<ScriptedTransport>([](std::string const&, std::string const&) {
            return velmora_test::reply("<Reply/>");
        });
        std::vector<std::string> args{"VLUtilities"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto d = launch(args);
        pump_until([&] { return transport->calls().size() >= c.posts.size(); });
        EXPECT_EQ(d->state().heading, c.heading);
        auto posts = transport->calls();
        // Sorted, so that the check does not depend on the order in which requests for several ids
        // were made. The expected lists are written in sorted order to match.
        std::sort(posts.begin(), posts.end());
        EXPECT_EQ(posts, c.posts);
        // A sandboxed run needs no helper; otherwise it is asked for once, whether or not it then
        // starts.
        EXPECT_EQ(helper_starts, c.sandboxed ? 0 : 1);
        EXPECT_EQ(d->state().server_index, 1);  // the stored region
        // An empty `sheet` in the table means that the sheet is left unchecked, not that none is
        // expected.
        if (!c.sheet.empty()) {
            EXPECT_TRUE(d->sheetShown());
            EXPECT_EQ(d->state().sheet_text, c.sheet);
        }
    }
}

// A refused settings file is named in a sheet at launch and the run goes on;
// when the helper then cannot be started, the failure names the refused file
// as the cause (the helper's installed version is one of the settings), not
// a missing permission, which stays for a file that was read.
TEST_F(DownloadWindow, ARefusedSettingsFileIsNamedAndIsTheHelpersFailure) {
    const std::string refused = "The settings file /home/u/.config/Velmora/VLUtilities.conf was refused: not a regular file";
    const std::string post = "https://info.example/Activate/InfoVL event_name=DOWNLOAD_PS&event_data=12";
    const std::string contact = "\n\nPlease contact:\nhelp@example.com";
    struct Case {
        const char* what;
        std::optional<std::string> refusal;
        bool sandboxed;
        bool helper_ok;
        std::string sheet_heading;
        std::string sheet_text;
        std::vector<std::string> posts;
    };
    // In the first two cases the refusal is a notice: the sheet says that defaults are used and
    // the profile is still requested. In the last two the helper does not start, so nothing is
    // posted and the heading is "Error". The third and fourth differ in the refusal alone, which
    // decides the cause named in the text.
    const Case cases[] = {
        {"refused, sandboxed", refused, true, true, "Settings", refused + ". The default settings are used.", {post}},
        {"refused, helper started", refused, false, true, "Settings", refused + ". The default settings are used.", {post}},
        {"refused, helper not started", refused, false, false, "Error",
         refused + ". Without it the helper tool's installed version is unknown, and the helper tool could not be installed." +
             contact,
         {}},
        {"read, helper not started", std::nullopt, false, false, "Error", "Permission not given to install helper tool" + contact,
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the launch, because the delegate asks for the refusal while it starts.
        settings_refusal = c.refusal;
        sandboxed = c.sandboxed;
        helper_ok = c.helper_ok;
        transport = std::make_shared<ScriptedTransport>([](std::string const&, std::string const&) {
            return velmora_test::reply(velmora_test::profile_reply("12"));
        });
        auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Name"});
        pump_until([&] { return transport->calls().size() >= c.posts.size(); });
        ASSERT_TRUE(d->sheetShown());
        EXPECT_EQ(d->state().sheet_heading, c.sheet_heading);
        EXPECT_EQ(d->state().sheet_text, c.sheet_text);
        EXPECT_EQ(transport->calls(), c.posts);
        // A refused file alone leaves the run waiting for its download; the helper's failure is
        // what ends it.
        EXPECT_EQ(d->state().name, c.helper_ok ? "waiting" : "failed");
    }
}

TEST_F(DownloadWindow, ARefusedConnectionShowsTheConnectionFailure) {
    // Answers with a transport error instead of a reply. The sheet is expected to show the
    // program's own sentence, not the text in `error`.
    transport = std::make_shared<ScriptedTransport>([](std::string const&, std::string const&) {
        vlutilities::PostResult refused;
        refused.error = "Couldn't connect to server";
        return refused;
    });
    auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Name"});
    ASSERT_TRUE(pump_until([&] { return d->sheetShown(); }));
    // A condition that cannot hold makes this run for the full two seconds. The text is checked
    // after that, so a second failure arriving late and replacing the first would be noticed.
    pump_until([] { return false; });  // whatever else would come
    EXPECT_EQ(d->state().sheet_text, "Failed to connect to server.\n\nPlease contact:\nhelp@example.com");
}

TEST_F(DownloadWindow, ControlsOpenTheGuideAndTheMailLinkChooseTheRegionAndEndTheProgram) {
    auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Name"});
    pw::window& w = d->downloadWindow();
    click(*d, *w.find("help"));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/guide"}));

    // Called directly instead of through the control. The choice has to reach both the
    // environment, which stores it, and the state the window shows.
    d->chooseServer(2);
    EXPECT_EQ(server_updates, (std::vector<int>{2}));
    EXPECT_EQ(d->state().server_index, 2);

    // The pack button is disabled until a profile is installed: a click does nothing.
    click(*d, *w.find("pack"));
    // The one call is the profile request made at launch.
    EXPECT_EQ(transport->calls().size(), 1u);

    d->downloadFailed("Failed to download camera profile.");
    pump();
    ASSERT_TRUE(d->sheetShown());
    auto* text = dynamic_cast<vlutilities::ui::LinkTextView*>(d->failedWindow().find("errorText"));
    // The sheet's text ends with the support address, so a link rectangle exists to be read here.
    // It is relative to the text view.
    const pw::rect link = *text->linkRect();
    // Three offsets are added up to reach the window's coordinates: sheet in window, view in
    // sheet, link in view. The point lies 2 units inside the link's left edge and halfway down its
    // line, clear of the borders.
    ASSERT_TRUE(d->cursorAt({d->sheetOrigin().x + text->frame_in_window().x + link.x + 2,
                             d->sheetOrigin().y + text->frame_in_window().y + link.y + link.height / 2}));
    // The same point given relative to the view; click() adds the view's and the sheet's position
    // itself.
    click(*d, *text, {link.x + 2, link.y + link.height / 2});
    EXPECT_EQ(opened.back(), "mailto:help@example.com");
    // While the sheet is up the window behind takes no clicks.
    click(*d, *w.find("done"));
    EXPECT_TRUE(terminations.empty());
    click(*d, *d->failedWindow().find("failedButton"));
    EXPECT_FALSE(d->sheetShown());

    // The same click that had no effect under the sheet works once the sheet is closed.
    click(*d, *w.find("done"));
    ASSERT_TRUE(pump_until([&] { return !terminations.empty(); }));
    // Comparing the whole list, not just its last entry, also proves that the earlier clicks asked
    // for no end. The delay is 400 ms because the profile was not installed.
    EXPECT_EQ(terminations, (std::vector<std::chrono::milliseconds>{400ms}));
}

TEST_F(DownloadWindow, DoneEndsAfterAFifthOfASecondWhenCompleteAndTurnsTheRingToFailedOtherwise) {
    {
        auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Name"});
        d->progressReset();
        // The completed install is enough to count as complete; no progress needs to have been
        // reported before it.
        d->completedInstall();
        pump();
        click(*d, *d->downloadWindow().find("done"));
        ASSERT_TRUE(pump_until([&] { return !terminations.empty(); }));
        EXPECT_EQ(terminations.back(), 200ms);
        EXPECT_FALSE(d->state().ring_failed);
    }
    // Both halves record into the same list. Without clearing it, the wait below would be
    // satisfied at once by the first half's entry.
    terminations.clear();
    {
        auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Name"});
        d->progressReset();
        d->downloadProgress(40);
        pump();
        // The key goes to the window rather than to the button. It acts as a press of Cancel
        // during a download, so the ring turns to failed before the program ends.
        d->downloadWindow().key_down(pw::key_event{"return"});  // the button's key
        ASSERT_TRUE(pump_until([&] { return !terminations.empty(); }));
        EXPECT_EQ(terminations.back(), 400ms);
        // The longer delay goes with the ring that has just turned to failed, the 200 ms above
        // with one that was already complete.
        EXPECT_TRUE(d->state().ring_failed);
        EXPECT_EQ(d->state().ring_message, "Profile\nnot ready to use");
    }
}

// Closing the window while a file is being fetched cancels it: the partial
// file goes, what was installed before stays.
TEST_F(DownloadWindow, ClosingTheWindowDuringADownloadCancelsItAndRemovesItsFiles) {
    // Declared before the server and the delegate, so it is destroyed after them and the folder
    // outlasts whatever uses it.
    velmora_test::ScratchFolder scratch{"window-close"};
    const fs::path staging = scratch.path() / "tmp", profiles = scratch.path() / "root" / "VLProfiles";
    fs::create_directories(staging);
    fs::create_directories(profiles / "Pack");
    // Stands for an earlier installation, to show that cancelling touches nothing beyond the
    // download's own files.
    std::ofstream(profiles / "Pack" / "old.pack") << "installed before";
    // The body is 1 << 20, that is 1,048,576 bytes long, so the file is not over within its first
    // few blocks.
    velmora_test::LoopbackHttpsServer server(scratch.path() / "tls", [](auto const&) {
        return velmora_test::LoopbackHttpsServer::Reply{200, std::string(1 << 20, 'z'), 0ms, {}, {}, false,
                                                        std::size_t{300000}, 20s};
    });
    // A real manager with its folders inside the scratch folder. The helper request is answered
    // with success and no camera list is needed, so nothing but the transfer itself takes place.
    DownloadManager::Environment env;
    env.staging_folder = staging.string();
    env.profiles_root = (scratch.path() / "root").string();
    env.resources_folder = (scratch.path() / "root" / "Resources").string();
    env.server_id = [] { return 0; };
    env.helper_request = [](std::string const&, std::optional<std::string> const&) { return true; };
    env.camera_list_needed = [](std::string const&) { return false; };
    // Transfers are verified against the certificate that the loopback server made for itself,
    // which no system store would know.
    env.transfer.ca_bundle = server.certificate_file().string();
    manager = std::make_shared<DownloadManager>(env);
    const std::string address = server.base_url() + "/files/Pack.zip";
    // The profile reply points at the loopback server, which joins the two halves: the scripted
    // request yields the address, the manager fetches it over HTTPS.
    transport = std::make_shared<ScriptedTransport>([address](std::string const&, std::string const&) {
        return velmora_test::reply(R"(<Reply><ProfilesVL><url server_id="1" url=")" + address + R"("/></ProfilesVL></Reply>)");
    });
    auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Name"});
    // Both conditions are needed for the close to hit a running transfer: the ring has left its
    // starting 1 degree, so progress has arrived, and a partial file lies in the staging folder.
    // Without the second, the check for an empty folder further down could pass without anything
    // having been removed.
    ASSERT_TRUE(pump_until([&] { return d->state().ring_degrees > 1 && !fs::is_empty(staging); }));
    EXPECT_EQ(d->state().name, "downloading");
    d->downloadWindow().perform_close();
    ASSERT_TRUE(pump_until([&] { return !terminations.empty(); }));
    // Closing the window ends the program without the pause that Done leaves for the ring to be
    // seen.
    EXPECT_EQ(terminations.back(), 0ms);
    EXPECT_TRUE(fs::is_empty(staging));
    EXPECT_EQ(velmora_test::read_file(profiles / "Pack" / "old.pack"), "installed before");
    // The folder holds one entry, the old Pack folder, so no part of the new file was unpacked
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(profiles), fs::directory_iterator{}), 1);
    // The fixture would otherwise hold the manager past the end of the test body, when the server
    // and the scratch folder are gone.
    manager.reset();
}

// A command line without a profile to fetch is a start-up error: the window
// says so, nothing is asked of the helper or the server, and Done ends it.
TEST_F(DownloadWindow, AStartUpErrorShowsTheFailureAndEnds) {
    struct Case {
        std::vector<std::string> args;
        std::string heading;
    };
    // The first has too few arguments, the second has its name before the id and so yields no id.
    // They differ in the heading and end in the same failure.
    const Case cases[] = {
        {{"VLUtilities", "DOWNLOAD", "12"}, "Error"},
        {{"VLUtilities", "DOWNLOAD", "Name", "12"}, "Download profile:\nName"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A run outside the sandbox would start the helper, so a count of 0 below shows that the
        // arguments are checked before the helper is asked for.
        sandboxed = false;
        helper_starts = 0;
        terminations.clear();
        auto d = launch(c.args);
        EXPECT_EQ(d->state().heading, c.heading);
        EXPECT_EQ(d->state().describe(),
                  "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": "
                  "\"Incorrect arguments provided//Please contact:/help@example.com\"");
        EXPECT_EQ(helper_starts, 0);
        EXPECT_TRUE(transport->calls().empty());
        click(*d, *d->failedWindow().find("failedButton"));
        // Closing the sheet removes the sheet's part of the text and nothing else; the run stays
        // failed.
        EXPECT_EQ(d->state().describe(), "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled");
        click(*d, *d->downloadWindow().find("done"));
        ASSERT_TRUE(pump_until([&] { return !terminations.empty(); }));
    }
}

// Profiles installed, then the camera pack fails (at its request or during
// its download): the ring keeps saying the profiles are ready, the pack's
// button and the sheet say the pack was not installed.
TEST_F(DownloadWindow, AFailedCameraPackLeavesTheInstalledProfilesReady) {
    using Step = std::function<void(AppDelegate&)>;
    const Step reset = [](AppDelegate& d) { d.progressReset(); };
    const Step progress = [](AppDelegate& d) { d.downloadProgress(40); };
    const Step pack = [](AppDelegate& d) { d.packButtonPressed(); };
    // The two failures come at different moments: `refused` directly after the pack button, before
    // any reset, and `lost` after the pack's download has reported progress.
    const Step refused = [](AppDelegate& d) { d.downloadFailed("Failed to connect to server."); };
    const Step lost = [](AppDelegate& d) { d.downloadFailed("Failed to download camera profile."); };
    const Step sheet_ok = [](AppDelegate& d) { d.FailedButtonPressed(); };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<Step> steps;
        std::string shown;
    };
    // What stays on show under the sheet, in the singular for one profile and in the plural for
    // two. The ring's words and the pack button's words are separate parts, as the profiles are
    // ready while the pack is not.
    const std::string one = "\"Profile/ready to use\" | Done enabled | pack disabled \"Camera Pack/not installed\"";
    const std::string two = "\"Profiles/ready to use\" | Done enabled | pack disabled \"Camera Pack/not installed\"";
    const Case cases[] = {
        {"the pack's request fails", {"VLUtilities", "DOWNLOAD", "12", "Name"}, {pack, refused},
         "failed | ring complete " + one + " | sheet \"Error\": \"Failed to connect to server./The camera pack was not "
         "installed; the profile is ready to use.//Please contact:/help@example.com\""},
        {"the pack's download fails", {"VLUtilities", "DOWNLOAD", "12", "34", "Multiple"}, {pack, reset, progress, lost},
         "failed | ring complete " + two + " | sheet \"Error\": \"Failed to download camera profile./The camera pack "
         "was not installed; the profiles are ready to use.//Please contact:/help@example.com\""},
        {"sheet closed", {"VLUtilities", "DOWNLOAD", "12", "34", "Multiple"}, {pack, reset, progress, lost, sheet_ok},
         "failed | ring complete " + two},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        terminations.clear();
        auto d = launch(c.args);
        // Brings the profiles to the installed state before the case's own steps, since the pack
        // is offered after that.
        for (auto const& step : std::vector<Step>{reset, [](AppDelegate& d) { d.downloadProgress(100); },
                                                   [](AppDelegate& d) { d.completedDownload(); },
                                                   [](AppDelegate& d) { d.completedInstall(); }})
            step(*d), pump();
        for (auto const& step : c.steps) step(*d), pump();
        pump();
        EXPECT_EQ(d->state().describe(), c.shown);
        // The ring stays full although the pack reported 40 percent, which by itself would be 144
        // degrees. The factor is the float 3.6f widened to double, and 100 times it falls just
        // short of 360, well within the tolerance.
        EXPECT_NEAR(d->state().ring_degrees, 100 * static_cast<double>(3.6f), 1e-3);
        // An open sheet keeps clicks from the window behind it, so it has to be closed before Done
        // can be pressed. In the last case a step has already done so.
        if (d->sheetShown()) click(*d, *d->failedWindow().find("failedButton"));
        click(*d, *d->downloadWindow().find("done"));
        ASSERT_TRUE(pump_until([&] { return !terminations.empty(); }));
        // The short delay of a completed run, because the profiles are complete whatever became of
        // the pack.
        EXPECT_EQ(terminations.back(), 200ms);
        // rfind with position 0 can match at the very start alone, so this tests for a prefix:
        // Done must not turn the ring to failed here.
        EXPECT_EQ(d->state().describe().rfind("failed | ring complete ", 0), 0u) << d->state().describe();
    }
}

// Without a program to open it, the download guide's address is shown.
TEST_F(DownloadWindow, AGuideThatCannotBeOpenedShowsItsAddress) {
    // Built by hand instead of through make(), because the link opener has to throw here. The
    // members left unset are not needed for a sandboxed launch that goes no further than its
    // request.
    AppDelegate::Environment env;
    env.sandboxed = true;
    env.make_downloader = [this] { return std::make_unique<XMLDownloader>(transport, "https://info.example"); };
    env.open_url = [this](std::string const& u) {
        // Noted before the throw, so the test can tell that opening was tried.
        opened.push_back(u);
        throw std::runtime_error("Failed to open url");
    };
    const std::string guide = "https://www.example.com/velmora/support/download-guide-for-camera-profiles";
    env.settings = {"help@example.com", guide};
    auto g = std::make_shared<AppDelegate>(env, std::vector<std::string>{"VLUtilities", "DOWNLOAD", "12", "Name"});
    g->terminate = [this](std::chrono::milliseconds ms) { terminations.push_back(ms); };
    g->loadWindows(vlutilities::utility_window_descriptions());
    g->applicationDidFinishLaunching();
    pump_until([&] { return transport->calls().size() >= 1 && main_queue().pending() == 0; });
    click(*g, *g->downloadWindow().find("help"));
    EXPECT_EQ(opened, std::vector<std::string>{guide});
    ASSERT_TRUE(g->sheetShown());
    // The sheet is a notice: the run goes on waiting, Cancel stays enabled, and the heading is not
    // "Error".
    EXPECT_EQ(g->state().describe(),
              "waiting | ring loading \"Loading/   Profile...\" | Cancel enabled | pack disabled | sheet \"Download "
              "guide\": \"The page could not be opened. It is at:/" + guide + "\"");
    // The address, longer than the sheet is wide, stays inside the sheet.
    {
        // Draws the sheet alone and looks at the strip to the right of the text view, over the
        // view's height. It stops 2 pixels before the sheet's edge. A pixel there that differs
        // from the background is text that ran out of its view.
        const pw::rect sheet = g->failedWindow().frame();
        const pw::rect text = g->failedWindow().find("errorText")->frame_in_window();
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(sheet.width),
                                                        static_cast<int>(sheet.height));
        cairo_t* cr = cairo_create(s);
        g->failedWindow().render(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        int outside = 0;
        for (int y = static_cast<int>(text.y); y < static_cast<int>(text.y + text.height); ++y)
            for (int x = static_cast<int>(text.x + text.width); x < static_cast<int>(sheet.width) - 2; ++x) {
                // Rows are found by the stride, which may be larger than the width times four. The
                // mask drops the top byte, which cairo leaves undefined in this format.
                const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
                outside += (reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF) != vlutilities::ui::palette::background;
            }
        cairo_surface_destroy(s);
        EXPECT_EQ(outside, 0) << "text drawn right of the text view";
    }
    const fs::path out = fs::path(DOWNLOAD_WINDOW_OUT);
    fs::create_directories(out);
    g->writePng((out / "state-7-guide-not-opened.png").string());
    // A download failure afterwards takes the sheet over with its own heading.
    g->downloadFailed("Failed to connect to server.");
    pump();
    EXPECT_EQ(g->state().sheet_heading, "Error");
    click(*g, *g->failedWindow().find("failedButton"));
    EXPECT_FALSE(g->sheetShown());
}

// 0xRRGGBB pixels of a window drawn alone.
class WindowPicture {
public:
    // Draws once into a surface of the window's size, so later changes to the window do not show.
    // The flush is needed before the pixels are read directly from memory.
    explicit WindowPicture(pw::window& w)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w.frame().width),
                                              static_cast<int>(w.frame().height))) {
        cairo_t* cr = cairo_create(surface_);
        w.render(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
    }
    ~WindowPicture() { cairo_surface_destroy(surface_); }
    // The coordinates are not checked, so they must lie within the window as it was when drawn.
    std::uint32_t at(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }
    // Pixels other than `background` in the rectangle.
    int marked(pw::rect r, std::uint32_t background) const {
        // Counts over whole pixels with the right and bottom edges left out; a rectangle 6 wide
        // and 10 high covers 60. An empty rectangle gives 0, the same answer as a blank one, so
        // the area asked for has to have a size for a 0 to prove anything.
        int count = 0;
        for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
            for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) count += at(x, y) != background;
        return count;
    }

private:
    cairo_surface_t* surface_;
};

// A line break at the end adds no empty line, and an empty text gives no lines.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A long profile name fits the heading band with its start and end shown; a
// long failure text and a long support address fit the sheet, the address
// whole and every line of it a link.
TEST_F(DownloadWindow, LongTextsFitTheirSpace) {
    const fs::path out = fs::path(DOWNLOAD_WINDOW_OUT);
    fs::create_directories(out);
    // Longer than one line of the sheet, and set before the launch because make() copies it.
    support = "customer-support-for-camera-profiles@downloads.brackwater-imaging.example.com";
    const std::string name = "ARRI ALEXA Mini LF Large Format Open Gate - LogC4 Wide Gamut 4 to Rec.709 Extended Highlights";
    auto d = launch({"VLUtilities", "DOWNLOAD", "12", name});
    d->writePng((out / "state-11-long-name.png").string());
    auto* heading = dynamic_cast<vlutilities::ui::HeadingView*>(d->downloadWindow().find("heading"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->title, "Download profile:\n" + name);  // kept whole; only the drawing fits it
    const auto shown = lines_of(heading->shownTitle());
    ASSERT_EQ(shown.size(), 2u) << heading->shownTitle();
    EXPECT_EQ(shown[0], "Download profile:");
    EXPECT_TRUE(shown[1].starts_with("ARRI ALEXA")) << shown[1];
    EXPECT_TRUE(shown[1].ends_with("Highlights")) << shown[1];
    // The middle is replaced by an ellipsis, so the start and the end of a name, which tell
    // similar profiles apart, both stay readable.
    EXPECT_NE(shown[1].find("\u2026"), std::string::npos) << shown[1];
    {
        const pw::rect band = heading->frame_in_window();
        // The two lines take 12 + 2 * 24 = 60 units from the top of the band. From there down, and
        // in the 6 units at the left and right, the band must have its plain colour.
        WindowPicture picture(d->downloadWindow());
        // Below the two lines the band is empty: nothing is drawn past its edge.
        EXPECT_EQ(picture.marked({band.x, band.y + 12 + 2 * 24, band.width, band.height - 12 - 2 * 24},
                                 vlutilities::ui::palette::heading),
                  0);
        // Nor beside the lines, within the margin.
        EXPECT_EQ(picture.marked({band.x, band.y, 6, band.height}, vlutilities::ui::palette::heading), 0);
        EXPECT_EQ(picture.marked({band.x + band.width - 6, band.y, 6, band.height}, vlutilities::ui::palette::heading), 0);
    }

    const std::string failure =
        "Failed to download camera profile. Stopped: slower than 1024 bytes a second on average over 300 s "
        "(settings \"download_min_bytes_per_second\", \"download_rate_window_seconds\").";
    d->downloadFailed(failure);
    pump();
    ASSERT_TRUE(d->sheetShown());
    d->writePng((out / "state-12-long-failure-and-address.png").string());
    // The state keeps the full text in its original lines; breaking it to the sheet's width is a
    // matter of the view alone.
    EXPECT_EQ(d->state().sheet_text, failure + "\n\nPlease contact:\n" + support);
    auto* text = dynamic_cast<vlutilities::ui::LinkTextView*>(d->failedWindow().find("errorText"));
    ASSERT_TRUE(text);
    const pw::rect view = text->frame_in_window();
    const pw::rect button = d->failedWindow().find("failedButton")->frame_in_window();
    const pw::rect sheet = d->failedWindow().frame();
    // The whole text fits the view, the button below it, the sheet in the window.
    EXPECT_LE(text->contentHeight(), view.height);
    // From here the chain runs outward: view above button, button within sheet, sheet no higher
    // than the window. A sheet that grew without moving its button, or past the window, would
    // break one of the links.
    EXPECT_LE(view.y + view.height, button.y);
    EXPECT_LE(button.y + button.height, sheet.height);
    EXPECT_LE(sheet.height, d->downloadWindow().frame().height);
    // The pieces put together give the address exactly, so breaking it adds no hyphen or space and
    // loses no character.
    std::string joined;
    for (auto const& line : text->linkLines()) joined += line;
    EXPECT_EQ(joined, support);
    const auto rects = text->linkRects();
    // At least two, to make sure that the address really was broken and the checks on the pieces
    // mean something.
    ASSERT_GE(rects.size(), 2u);
    for (auto const& r : rects) {
        EXPECT_LE(r.x + r.width, view.width);
        EXPECT_LE(r.y + r.height, view.height);
    }
    {
        // Measured fits can still be drawn wrongly, so the picture is checked too. The first strip
        // begins 2 pixels inside the view's right edge to catch letters cut there, and goes on to
        // 2 pixels before the sheet's edge.
        WindowPicture picture(d->failedWindow());
        // Nothing is cut at the view's right edge or drawn beside it, nor at
        // its bottom edge.
        EXPECT_EQ(picture.marked({view.x + view.width - 2, view.y, sheet.width - 2 - (view.x + view.width - 2), view.height},
                                 vlutilities::ui::palette::background),
                  0);
        EXPECT_EQ(picture.marked({view.x, view.y + view.height - 3, view.width, 3}, vlutilities::ui::palette::background), 0);
    }
    // Each line of the address opens the mail.
    const pw::rect last = rects.back();
    ASSERT_TRUE(d->cursorAt({d->sheetOrigin().x + view.x + last.x + 2, d->sheetOrigin().y + view.y + last.y + last.height / 2}));
    click(*d, *text, {last.x + 2, last.y + last.height / 2});
    EXPECT_EQ(opened.back(), "mailto:" + support);
    // A short text after it gives the sheet its laid-out size again.
    d->downloadFailed("Failed to connect to server.");
    pump();
    // The sheet must shrink as well as grow: its height and the button's position return to the
    // values they have for a short text.
    EXPECT_EQ(d->failedWindow().frame().height, 250);
    EXPECT_EQ(d->failedWindow().find("failedButton")->frame_in_window().y, 192);
}

// Each state as a person sees it.
TEST_F(DownloadWindow, EveryStateIsDrawn) {
    const fs::path out = fs::path(DOWNLOAD_WINDOW_OUT);
    fs::create_directories(out);
    auto d = launch({"VLUtilities", "DOWNLOAD", "12", "Sony FX6 - S-Log3"});
    d->writePng((out / "state-1-waiting.png").string());
    d->progressReset();
    d->downloadProgress(62);
    pump();
    d->writePng((out / "state-2-downloading.png").string());
    d->completedDownload();
    pump();
    d->writePng((out / "state-3-installing.png").string());
    d->completedInstall();
    pump();
    d->writePng((out / "state-4-done.png").string());
    // A second delegate, since a finished run cannot show the failure of a first download.
    auto f = launch({"VLUtilities", "DOWNLOAD", "12", "Sony FX6 - S-Log3"});
    f->progressReset();
    f->downloadProgress(35);
    f->downloadFailed("Failed to download camera profile.");
    pump();
    f->writePng((out / "state-5-failed-sheet.png").string());
    f->FailedButtonPressed();
    // Drawn directly after the sheet is closed, without a pump, so closing takes effect at once.
    f->writePng((out / "state-6-failed.png").string());
    // The camera pack after two profiles fails; a start-up error.
    auto p = launch({"VLUtilities", "DOWNLOAD", "12", "34", "Multiple Profiles"});
    // A full run for two profiles and then a pack run that breaks off at 45 percent. The order
    // matters: the pack button comes after the install, and its own reset comes before its
    // progress.
    for (auto const& step : std::vector<std::function<void()>>{
             [&] { p->progressReset(); }, [&] { p->downloadProgress(100); }, [&] { p->completedDownload(); },
             [&] { p->completedInstall(); }, [&] { p->packButtonPressed(); }, [&] { p->progressReset(); },
             [&] { p->downloadProgress(45); }, [&] { p->downloadFailed("Failed to unpack camera profile."); }})
        step(), pump();
    p->writePng((out / "state-8-pack-failed-sheet.png").string());
    p->FailedButtonPressed();
    p->writePng((out / "state-9-pack-failed.png").string());
    // One id without a name is a start-up error, so the failure is on show right after the launch.
    auto e = launch({"VLUtilities", "DOWNLOAD", "12"});
    e->writePng((out / "state-10-start-up-error.png").string());
    // A sample of the pictures has to exist and be larger than 1000 bytes; file_size throws for a
    // missing file, which fails the test. Whether they look right is left to a person.
    for (auto const* name : {"state-1-waiting.png", "state-4-done.png", "state-5-failed-sheet.png"})
        EXPECT_GT(fs::file_size(out / name), 1000u) << name;
}

}  // namespace
