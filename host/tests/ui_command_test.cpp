// `velmora-host ui` run as a program: the Info panel of the built plug-in,
// and a script of events against the widget gallery effect.

#include "plugin/tests/entry_test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace entry_test;
namespace fs = std::filesystem;

const auto* const root_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment(true));

struct run_result {
    int status;
    std::vector<std::string> lines;
};

run_result run(const std::string& args) {
    const std::string command = std::string("\"") + VELMORA_HOST_PROGRAM + "\" ui " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    run_result r;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, p)) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.lines.push_back(line);
    }
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

fs::path out_folder() {
    const fs::path p = fs::path(VELMORA_BINARY_DIR) / "ui-out" / "command";
    fs::create_directories(p);
    return p;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(VelmoraHostUi, DrawsTheInfoPanelAtTheOriginInBothHosts) {
    for (const char* host : {"ae", "premiere"}) {
        const fs::path png = out_folder() / (std::string("info_") + host + ".png");
        fs::remove(png);
        const auto r = run("--param 1 --host " + std::string(host) + " --origin 40,30 --out \"" + png.string() + "\"");
        EXPECT_EQ(r.status, 0) << joined(r.lines);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], std::string("panel 1 \"Info\" 500x70 at 40,30 in ") +
                                  (std::string(host) == "ae" ? "After Effects" : "Premiere"));
        EXPECT_EQ(r.lines.back(), "drawing objects made 6, left alive 0; suites held 0");
        EXPECT_TRUE(fs::exists(png));
    }
}

TEST(VelmoraHostUi, ScriptFollowsSendDragRedrawNowAndPrintsChangedParameters) {
    const fs::path frames = out_folder() / "gallery_frames";
    fs::remove_all(frames);
    const fs::path script = out_folder() / "gallery.events";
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
    const auto r = run("--param 1 --plugin \"" VELMORA_GALLERY_PATH "\" --events \"" + script.string() +
                       "\" --frames \"" + frames.string() + "\" --out \"" + png.string() + "\"");
    EXPECT_EQ(r.status, 0) << joined(r.lines);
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
    ASSERT_EQ(r.lines.size(), expected.size()) << joined(r.lines);
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(r.lines[i], expected[i]);
    EXPECT_EQ(r.lines.back().rfind("drawing objects made ", 0), 0u);
    EXPECT_NE(r.lines.back().find("left alive 0; suites held 0"), std::string::npos);
    // One picture per draw: the first, four redraws and the last.
    for (const char* f : {"001.png", "002.png", "003.png", "004.png", "005.png", "006.png"})
        EXPECT_TRUE(fs::exists(frames / f)) << f;
    EXPECT_FALSE(fs::exists(frames / "007.png"));
}

TEST(VelmoraHostUi, BadScriptsAndArgumentsAreRefused) {
    const fs::path script = out_folder() / "bad.events";
    std::ofstream(script) << "click 10\n";
    auto r = run("--param 1 --plugin \"" VELMORA_GALLERY_PATH "\" --events \"" + script.string() + "\" --out /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "velmora-host ui: line 1: click needs X Y");
    EXPECT_EQ(run("--param 1").status, 2);
    EXPECT_EQ(run("--param x --out a.png").status, 2);
    EXPECT_EQ(run("--param 1 --out a.png --origin 5").status, 2);
    r = run("--param 7 --out /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(), "velmora-host ui: Parameter 7 has no custom interface");
}
