// `velmora-host ui` run as a program: the Info panel of the built plug-in,
// and a script of events against the widget gallery effect.

#include "plugin/tests/entry_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "host/frames.h"

#include "host/tests/host_program_run.h"
#include "plugin/tests/utility_record.h"

namespace {

using namespace entry_test;
namespace fs = std::filesystem;

// Runs during static initialization, before main, so the environment is registered before the
// tests start. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

// Runs the program with the ui command and hands back its exit status and output lines. The
// arguments travel as one string, so callers put quotes around paths themselves.
run_result run(const std::string& args) { return run_host_program("ui " + args); }

// Creates the folder if needed and is content if it exists. Files of earlier runs stay in it, so a
// test that checks for a file removes the old one first.
fs::path out_folder() {
    const fs::path p = fs::path(VELMORA_BINARY_DIR) / "ui-out" / "command";
    fs::create_directories(p);
    return p;
}

// Turns the program's output into a failure message, one line of output per line of text.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(VelmoraHostUi, DrawsTheInfoPanelAtTheOriginInBothHosts) {
    for (const char* host : {"ae", "premiere"}) {
        const fs::path png = out_folder() / (std::string("info_") + host + ".png");
        // A picture left by an earlier run would satisfy the exists check below even if this run
        // wrote nothing.
        fs::remove(png);
        const auto r = run("--param 1 --host " + std::string(host) + " --origin 40,30 --out \"" + png.string() + "\"");
        EXPECT_EQ(r.status, 0) << joined(r.lines);
        // Stops the test here on empty output, since lines[0] and back() below need at least one
        // line.
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], std::string("panel 1 \"Info\" 500x70 at 40,30 in ") +
                                  (std::string(host) == "ae" ? "After Effects" : "Premiere"));
        // The count is exact: a panel that draws with more or fewer objects fails here, as does
        // one that leaves an object alive or a suite held.
        EXPECT_EQ(r.lines.back(), "drawing objects made 6, left alive 0; suites held 0");
        EXPECT_TRUE(fs::exists(png));
    }
}

TEST(VelmoraHostUi, ScriptFollowsSendDragRedrawNowAndPrintsChangedParameters) {
    const fs::path frames = out_folder() / "gallery_frames";
    // The check at the end that 007.png is absent would fail on a frame left from an earlier run.
    fs::remove_all(frames);
    const fs::path script = out_folder() / "gallery.events";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before the program reads it. Writing through a named stream would need a close or a scope
    // before run.
    std::ofstream(script) << "# the check box, then the slider\n"
                             "click 15 15\n"
                             "move 20 20\n"
                             "drag 100 111   # no drag was asked for\n"
                             "click 60 111\n"
                             "drag 160 111\n"
                             "release\n"
                             "drag 170 111\n"
                             "key a\n"
                             "png " + (out_folder() / "gallery_mid.png").string() + "\n";
    const fs::path png = out_folder() / "gallery.png";
    // VELMORA_GALLERY_PATH must be a string literal, as it is joined to its neighbours by literal
    // concatenation. No origin is given, hence the 36,24 in the first expected line.
    const auto r = run("--param 1 --plugin \"" VELMORA_GALLERY_PATH "\" --events \"" + script.string() +
                       "\" --frames \"" + frames.string() + "\" --out \"" + png.string() + "\"");
    EXPECT_EQ(r.status, 0) << joined(r.lines);
    // Event positions count from the panel's corner: 15,15 hits the check box although the panel
    // starts at 36,24. The slider moves 5 for 100 pixels, from -1.5 at x 60 to 3.5 at x 160. The
    // release repeats that position, so it redraws but prints no change. The drag to 170 comes
    // after it and must not reach the effect, or the value would move again.
    const std::vector<std::string> expected = {
        "panel 1 \"Gallery\" 420x150 at 36,24 in After Effects",
        "draw -> result 0, out flags 0",
        "click 15,15 -> result 0, out flags 9, send-drag 0",
        "  changed 2 \"Check\": 0 -> 1",
        "  draw (redraw now) -> result 0, out flags 0",
        "move 20,20 -> result 0, out flags 0, cursor 23",
        "drag 100,111 -> not sent: the last click asked for no drags",
        "click 60,111 -> result 0, out flags 9, send-drag 1",
        "  changed 7 \"Slider\": 0 -> -1.5",
        "  draw (redraw now) -> result 0, out flags 0",
        "drag 160,111 -> result 0, out flags 8",
        "  changed 7 \"Slider\": -1.5 -> 3.5",
        "  draw (redraw now) -> result 0, out flags 0",
        // The drag ends with one more drag event, marked the last.
        "release (last drag) -> result 0, out flags 8",
        "  draw (redraw now) -> result 0, out flags 0",
        "drag 170,111 -> not sent: the last click asked for no drags",
        "key a -> result 0, out flags 0",
        "wrote " + (out_folder() / "gallery_mid.png").string(),
        "draw -> result 0, out flags 0",
        "wrote " + png.string(),
        "drawing objects made 100, left alive 0; suites held 0",
    };
    // Equal lengths are required before the loop indexes both lists together.
    ASSERT_EQ(r.lines.size(), expected.size()) << joined(r.lines);
    // Stops one short of the end: the last line holds a count of drawing objects, which is checked
    // apart below so that the exact number does not matter.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(r.lines[i], expected[i]);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(r.lines.back().rfind("drawing objects made ", 0), 0u);
    EXPECT_NE(r.lines.back().find("left alive 0; suites held 0"), std::string::npos);
    // One picture per draw: the first, four redraws and the last.
    for (const char* f : {"001.png", "002.png", "003.png", "004.png", "005.png", "006.png"})
        EXPECT_TRUE(fs::exists(frames / f)) << f;
    // A seventh frame would mean a draw beyond the six the expected lines show.
    EXPECT_FALSE(fs::exists(frames / "007.png"));
}

// Two exit statuses are told apart: 2 for arguments that are missing or malformed, 1 for a
// well-formed command that fails once it is under way.
TEST(VelmoraHostUi, BadScriptsAndArgumentsAreRefused) {
    const fs::path script = out_folder() / "bad.events";
    std::ofstream(script) << "click 10\n";
    auto r = run("--param 1 --plugin \"" VELMORA_GALLERY_PATH "\" --events \"" + script.string() + "\" --out /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "velmora-host ui: line 1: click needs X Y");
    // Three argument errors in turn: no --out, a parameter index that is not a number, and an
    // origin with one number instead of two.
    EXPECT_EQ(run("--param 1").status, 2);
    EXPECT_EQ(run("--param x --out a.png").status, 2);
    EXPECT_EQ(run("--param 1 --out a.png --origin 5").status, 2);
    // Index 7 is a valid number, so the arguments pass and the refusal comes from the parameter
    // itself, with status 1.
    r = run("--param 7 --out /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "velmora-host ui: Parameter 7 has no custom interface");
}

// A value typed into a slider's entry: stored within the declared range,
// reported with the user-changed-parameter command, every value the effect
// changed in answer printed, and the panel drawn again.
TEST(VelmoraHostUi, ATypedValueIsReportedToTheEffectAndItsAnswersPrinted) {
    const fs::path settings = out_folder() / "levels.ini";
    // The three points start in ascending order at different values, so a push on any of them
    // shows up as a printed change.
    std::ofstream(settings) << "[grade]\nblack_point = 0.5\nmid_point = 0.6\nwhite_point = 0.8\n";
    const fs::path script = out_folder() / "levels_typed.events";
    // White at 0.3 falls below both black at 0.5 and mid at 0.6, so the effect has to move those
    // two down. Mid at 7 then forces the opposite case, where white has to move up.
    std::ofstream(script) << "set 234 0.3\nset 233 7\n";
    const auto r = run("--param 205 --settings \"" + settings.string() + "\" --events \"" + script.string() +
                       "\" --out \"" + (out_folder() / "levels_typed.png").string() + "\"");
    EXPECT_EQ(r.status, 0) << joined(r.lines);
    // The points stay 0.01 apart. White 0.3 gives mid 0.29 and black 0.28; the second entry ends
    // with mid 0.99 and white 1, while black keeps 0.28 and is not printed. Changes are listed by
    // parameter index, not in the order they were caused. Parameters 3 and 4 change with the first
    // entry and are not repeated for the second.
    const std::vector<std::string> expected = {
        "set 234 0.3 -> result 0",
        "  changed 3 \"Compatibility Version\": -1 -> 1",
        "  changed 4 \"Plugin Version\": -1 -> 656897",
        "  changed 232 \"Black Point\": 0.5 -> 0.28",
        "  changed 233 \"Mid Point\": 0.6 -> 0.29",
        "  changed 234 \"White Point\": 0.8 -> 0.3",
        "  draw -> result 0, out flags 0",
        // Beyond the slider's range: the host keeps it at the end.
        "set 233 7 -> result 0",
        "  changed 233 \"Mid Point\": 0.29 -> 0.99",
        "  changed 234 \"White Point\": 0.3 -> 1",
        "  draw -> result 0, out flags 0",
    };
    // The output starts with lines this test does not care about, so the comparison begins at the
    // first set line.
    const auto first = std::find(r.lines.begin(), r.lines.end(), expected.front());
    ASSERT_NE(first, r.lines.end()) << joined(r.lines);
    // Makes sure enough lines follow the match, since first[i] below would otherwise read past the
    // end.
    ASSERT_GE(static_cast<std::size_t>(r.lines.end() - first), expected.size()) << joined(r.lines);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)], expected[i]);

    // The whole value has to be a number, so 0.3x is refused although it starts with one, and nan
    // is refused although number parsers commonly accept it. The last case is well formed and
    // fails on the kind of parameter, so its message carries no line number.
    for (const auto& [line, answer] : std::vector<std::pair<std::string, std::string>>{
             {"set 234", "line 1: set needs INDEX VALUE"},
             {"set 234 0.3x", "line 1: set needs INDEX VALUE"},
             {"set 234 nan", "line 1: set needs INDEX VALUE"},
             {"set 205 1", "set 205 1: parameter 205 is no float slider"}}) {
        // Opening the file again truncates it, so each run sees just its own line and the reported
        // line is 1.
        std::ofstream(script) << line << "\n";
        const auto bad = run("--param 205 --events \"" + script.string() + "\" --out /dev/null");
        EXPECT_EQ(bad.status, 1) << line;
        EXPECT_EQ(bad.lines.back(), "velmora-host ui: " + answer) << line;
    }
}

namespace {

// Runs the render command through the shell and returns its exit status, or -1 if it did not exit
// normally. The output is thrown away, so a failure shows only as the number. Paths in args must
// already be quoted.
int run_render(const std::string& args) {
    const std::string command = std::string("\"") + VELMORA_HOST_PROGRAM + "\" render " + args + " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares whole lines, leading spaces included, and says nothing about their order or how often
// they occur.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Averages the absolute difference over the entries of rgba. Both images must have the same number
// of entries, because a's size bounds the index into b, and that number must not be zero, or the
// division yields NaN. The caller asserts equal sizes first.
double mean_difference(const velmora::host::Image& a, const velmora::host::Image& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::fabs(a.rgba[i] - b.rgba[i]);
    return sum / static_cast<double>(a.rgba.size());
}

}  // namespace

// A camera pair chosen in the camera selection panel's chooser, saved by
// the ui command, is what a following render uses.
TEST(VelmoraHostUi, ACameraPairChosenInThePanelIsWhatTheNextRenderUses) {
    const fs::path dir = out_folder() / "camera_pair";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Three settings files: the pair before the choice, the one the ui command writes, and a
    // reference spelling out what that choice should amount to.
    const fs::path start = dir / "start.ini", saved = dir / "saved.ini", by_hand = dir / "by_hand.ini";
    std::ofstream(start) << "source = 10\ntarget = 20\n";
    // Has to match the script below: Panasonic stands for 30, RED for 40, and the RED profile also
    // turns the target's full range on.
    std::ofstream(by_hand) << "source = 30\ntarget = 40\n[options]\ntarget_full_range = 1\n";
    const fs::path script = dir / "choose.events";
    // Window events come before the panel click that opens the chooser. The click does not return
    // until the chooser is closed, so the events it needs must already be waiting. Moved after the
    // click, they would leave that chooser with nothing to end it.
    std::ofstream(script) << "# source: Panasonic, by its row's button\n"
                             "window choose manufacturer_popup Panasonic\n"
                             "window snapshot " << (dir / "chooser_panasonic.png").string() << "\n"
                             "window click ok_button\n"
                             "click 290 59\n"
                             "png " << (dir / "panel_source_chosen.png").string() << "\n"
                             "# target: RED (full range), taken with Return\n"
                             "window choose manufacturer_popup RED\n"
                             "window key return\n"
                             "click 340 146\n"
                             "# then a look that is cancelled\n"
                             "window choose manufacturer_popup Sony\n"
                             "window click cancel_button\n"
                             "click 340 146\n";
    // The URL opener is /bin/true, which does nothing and reports success, so the test opens no
    // browser.
    const auto r = run("--param 187 --settings \"" + start.string() + "\" --events \"" + script.string() +
                       "\" --save-settings \"" + saved.string() + "\" --url-opener /bin/true --out \"" +
                       (dir / "panel_pair.png").string() + "\"");
    // The renders below need the saved settings, so a failed run ends the test here.
    ASSERT_EQ(r.status, 0) << joined(r.lines);
    const std::string all = joined(r.lines);
    EXPECT_TRUE(has_line(r.lines, "  changed 7 \"Source Camera Settings\": 10 -> 30")) << all;
    EXPECT_TRUE(has_line(r.lines, "  changed 9 \"Target Camera Settings\": 20 -> 40")) << all;
    EXPECT_TRUE(has_line(r.lines, "  changed 10 \"Target Camera Data Range\": 0 -> 1")) << all;
    EXPECT_TRUE(has_line(r.lines, "window \"Choose your camera\" ended with 1 after 3 events")) << all;
    EXPECT_TRUE(has_line(r.lines, "window \"Choose your camera\" ended with 1 after 2 events")) << all;
    EXPECT_TRUE(has_line(r.lines, "window \"Choose your camera\" ended with 0 after 2 events")) << all;
    // Exactly three changes, the ones checked above: choosing the source changes nothing else, and
    // the cancelled chooser leaves the target as it was.
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                            [](const std::string& l) { return l.rfind("  changed", 0) == 0; }),
              3)
        << all;

    // Read from the build folder and not made by this test, so it has to be there beforehand.
    const fs::path chart = fs::path(VELMORA_BINARY_DIR) / "demo-frames" / "chart_slog3.png";
    const fs::path from_ui = dir / "render_saved.png", from_hand = dir / "render_by_hand.png",
                   from_start = dir / "render_start.png";
    // The three renders differ only in their settings file, so a difference between the pictures
    // comes from the settings.
    ASSERT_EQ(run_render("--in \"" + chart.string() + "\" --settings \"" + saved.string() + "\" --out \"" +
                         from_ui.string() + "\""),
              0);
    ASSERT_EQ(run_render("--in \"" + chart.string() + "\" --settings \"" + by_hand.string() + "\" --out \"" +
                         from_hand.string() + "\""),
              0);
    ASSERT_EQ(run_render("--in \"" + chart.string() + "\" --settings \"" + start.string() + "\" --out \"" +
                         from_start.string() + "\""),
              0);
    const auto ui = velmora::host::read_image(from_ui.string());
    const auto hand = velmora::host::read_image(from_hand.string());
    const auto before = velmora::host::read_image(from_start.string());
    // mean_difference relies on equal sizes, so they are asserted before it is called.
    ASSERT_EQ(ui.rgba.size(), hand.rgba.size());
    ASSERT_EQ(ui.rgba.size(), before.rgba.size());
    // Compared exactly, without a tolerance, because equal settings on the same input must give
    // the same picture.
    EXPECT_EQ(mean_difference(ui, hand), 0.0);
    // The pair changed the picture: well over a few 8-bit levels on average.
    EXPECT_GT(mean_difference(ui, before), 10.0 / 255);
}

TEST(VelmoraHostUi, WindowEventsNobodyUsedOrAChooserThatRunsDryFailTheCommand) {
    const fs::path dir = out_folder() / "camera_failures";
    fs::create_directories(dir);
    const fs::path unused = dir / "unused.events", dry = dir / "dry.events";
    // No panel click follows, so no chooser opens to take this event. The leftover alone makes the
    // command fail, which catches scripts that miss their window.
    std::ofstream(unused) << "window click ok_button\n";
    // The chooser opens and takes its one event, then has none left to close it. The click reports
    // a result other than 0 and the command fails instead of waiting.
    std::ofstream(dry) << "window choose manufacturer_popup ARRI\nclick 290 59\n";
    auto r = run("--param 187 --events \"" + unused.string() + "\" --out \"" + (dir / "unused.png").string() + "\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.lines, "velmora-host ui: 1 window events were never used")) << joined(r.lines);
    r = run("--param 187 --events \"" + dry.string() + "\" --out \"" + (dir / "dry.png").string() + "\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.lines, "click 290,59 -> result 512, out flags 0, send-drag 0")) << joined(r.lines);
}

namespace {

// Lies below the test environment's root, so the changes the tests make stay within that tree.
fs::path product() { return RootEnvironment::root() / "Library/Application Support/Velmora"; }

// Adds a manufacturer whose two profiles (901 and 911) name camera packs
// that are not installed to the installation's camera list, for the
// object's life.
class MissingPacksListed {
public:
    // Reads the whole list, keeps it byte for byte, and writes it back with the extra manufacturer
    // added at the end. The file on disk is changed, so programs started during the object's life
    // see the addition too.
    MissingPacksListed() : list_(product() / "Resources" / "vlCameraList_v1.xml") {
        std::ifstream in(list_, std::ios::binary);
        kept_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string text = kept_;
        // Searches from the back to find the closing tag of the list, so the new entry becomes its
        // last manufacturer.
        const std::size_t end = text.rfind("</manufacturers>");
        // Thrown before anything is written. The destructor does not run for an object whose
        // constructor threw, so the list must still be untouched at this point.
        if (end == std::string::npos) throw std::runtime_error("unexpected camera list");
        text.insert(end,
                    "  <manufacturer name=\"Halden\">\n    <models>\n"
                    "      <model name=\"HX-1\"><profiles><profile id=\"901\" pack=\"HaldenHX1_HLog\" "
                    "name=\"H-Log / H-Gamut\" range=\"Limited\" delog=\"SLog3_SGamut3Cine\"/></profiles></model>\n"
                    "      <model name=\"HX-2\"><profiles><profile id=\"911\" pack=\"HaldenHX2_HLog\" "
                    "name=\"H-Log 2 / H-Gamut\" range=\"Full\" delog=\"LogC3_AWG3\"/></profiles></model>\n"
                    "    </models>\n  </manufacturer>\n");
        std::ofstream(list_, std::ios::binary | std::ios::trunc) << text;
    }
    // Also runs when an ASSERT leaves the test early, so later tests find the original list. The
    // kept text is shorter than the extended one, and truncating removes the rest.
    ~MissingPacksListed() { std::ofstream(list_, std::ios::binary | std::ios::trunc) << kept_; }

private:
    fs::path list_;
    // The list's original bytes, read and written in binary mode so that the restored file is
    // identical.
    std::string kept_;
};

}  // namespace

// A project naming two profiles whose packs are not on this machine: the
// panel offers their download as soon as it is shown (the host's
// parameter-interface update after taking the project's values re-tests
// them), and the offer asks the utility for both.
TEST(VelmoraHostUi, AProjectNamingMissingProfilesOffersTheirDownloadForBoth) {
    const fs::path dir = out_folder() / "missing_profiles";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Must outlive the run below: the program reads the list from disk, and without the entry the
    // ids 901 and 911 would not be in it.
    MissingPacksListed listed;
    // The download is offered only for packs that are absent, so a leftover folder named after
    // either pack would spoil the test.
    ASSERT_FALSE(fs::exists(product() / "VLProfiles" / "HaldenHX1_HLog"));
    ASSERT_FALSE(fs::exists(product() / "VLProfiles" / "HaldenHX2_HLog"));
    // Handed over in the environment, which the host program and the processes it starts inherit.
    // The folder was just emptied, so the record holds only the runs of this test.
    const fs::path record = dir / "utility-record.txt";
    utility_record::install(product() / "VLUtilities.app/Contents/MacOS/VLUtilities");
    ::setenv("VL_STANDIN_RECORD", record.c_str(), 1);

    const fs::path settings = dir / "project.ini", script = dir / "download.events";
    std::ofstream(settings) << "source = 901\ntarget = 911\n";
    const fs::path shown = dir / "panel_shown.png";
    // The picture is taken before the click, so it shows the panel before any event has reached
    // it.
    std::ofstream(script) << "png " << shown.string() << "\nclick 290 22\n";
    const auto r = run("--param 187 --settings \"" + settings.string() + "\" --events \"" + script.string() +
                       "\" --out \"" + (dir / "panel_after.png").string() + "\"");
    ::unsetenv("VL_STANDIN_RECORD");
    EXPECT_EQ(r.status, 0) << joined(r.lines);

    // The orange download button, drawn at the panel's first showing.
    const auto image = velmora::host::read_image(shown.string());
    // Picture positions include the panel's origin of 36,24, while click positions do not. The two
    // points lie towards opposite corners of the button, and the click at 290,22 falls between
    // them.
    for (const PF_Point at : {PF_Point{36 + 236, 24 + 13}, PF_Point{36 + 350, 24 + 31}}) {
        const float* px = image.pixel(at.h, at.v);
        EXPECT_NEAR(px[0], 0.886, 2.0 / 255) << at.h << "," << at.v;
        EXPECT_NEAR(px[1], 0.42, 2.0 / 255) << at.h << "," << at.v;
        EXPECT_NEAR(px[2], 0.23, 2.0 / 255) << at.h << "," << at.v;
    }

    // Its click starts the utility once, for both profiles.
    ASSERT_TRUE(has_line(r.lines, "click 290,22 -> result 0, out flags 9, send-drag 0")) << joined(r.lines);
    // The utility is a process of its own and may still be running when the host program has
    // ended. Waiting for the recorded exit, not just for a first entry, keeps the checks below
    // from reading a half-written record.
    ASSERT_TRUE(utility_record::wait_for([&] {
        const auto runs = utility_record::read(record);
        return !runs.empty() && runs.back().exit;
    }, 10)) << joined(r.lines);
    const auto runs = utility_record::read(record);
    // One run naming both ids is wanted, not one run for each. The assertion also guards runs[0]
    // below.
    ASSERT_EQ(runs.size(), 1u);
    // The list is compared whole, so an extra argument or the target's id before the source's
    // would fail.
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"DOWNLOAD", "901", "911", "Mutiple Profiles"}));
}

// A press on a chooser's pop-up opens its menu, a modal window of its own
// that takes the next window events: here a picture of it and a click on a
// manufacturer by its title.
TEST(VelmoraHostUi, AChooserPopUpOpensItsMenuWhoseItemsAreClickedByTitle) {
    const fs::path dir = out_folder() / "chooser_menu";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path start = dir / "start.ini", script = dir / "menu.events", menu = dir / "manufacturer_menu.png";
    std::ofstream(start) << "source = 10\ntarget = 20\n";
    // The events are shared by two nested windows. The chooser takes the press on its pop-up, the
    // menu takes the snapshot and the click on RED, and the chooser, active again, takes
    // ok_button. That makes two events for each window, as the counts below say.
    std::ofstream(script) << "window click manufacturer_popup\n"
                             "window snapshot " << menu.string() << "\n"
                             "window click RED\n"
                             "window click ok_button\n"
                             "click 290 59\n";
    const auto r = run("--param 187 --settings \"" + start.string() + "\" --events \"" + script.string() +
                       "\" --url-opener /bin/true --out \"" + (dir / "panel.png").string() + "\"");
    ASSERT_EQ(r.status, 0) << joined(r.lines);
    // RED gives 40 here as the source, the same profile the typed choice gives for the target in
    // the camera pair test.
    EXPECT_TRUE(has_line(r.lines, "  changed 7 \"Source Camera Settings\": 10 -> 40")) << joined(r.lines);
    EXPECT_TRUE(has_line(r.lines, "window \"manufacturer_popup menu\" ended with 3 after 2 events")) << joined(r.lines);
    EXPECT_TRUE(has_line(r.lines, "window \"Choose your camera\" ended with 1 after 2 events")) << joined(r.lines);
    EXPECT_TRUE(fs::exists(menu));
}
