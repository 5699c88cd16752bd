// The download window on a real (virtual) display: VLUtilities runs under
// Xvfb with GTK, its window is found and clicked through the X server (the
// toolkit's own event path), and screenshots of it are compared with the
// pictures the same program draws of the same states without a display.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<std::string> find_program(std::string const& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

// A child process with its own environment; killed (group) on destruction.
class Child {
public:
    Child(std::vector<std::string> args, std::map<std::string, std::string> const& env, fs::path const& output,
          int pass_fd = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            if (pass_fd >= 0) ::dup2(pass_fd, 3);
            std::vector<std::string> env_text;
            for (auto const& [k, v] : env) env_text.push_back(k + "=" + v);
            std::vector<char*> argv, envp;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : env_text) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once the process ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            else std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a short command and returns its output (bounded by `timeout`).
std::string run(std::vector<std::string> args, std::map<std::string, std::string> env, fs::path const& scratch) {
    const fs::path out = scratch / "command.txt";
    fs::remove(out);
    args.insert(args.begin(), {"/usr/bin/timeout", "10"});
    Child c(args, env, out);
    c.wait(15s);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
};

std::optional<Image> load_png(fs::path const& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    Image img;
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.rgb.push_back(reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    cairo_surface_destroy(s);
    return img;
}

struct Difference {
    int largest = 0;        // of any channel, 0 to 255
    std::size_t above = 0;  // pixels differing by more than 4 in a channel
};

Difference difference(Image const& a, Image const& b) {
    Difference d;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        int worst = 0;
        for (int shift : {0, 8, 16})
            worst = std::max(worst, std::abs(static_cast<int>((a.rgb[i] >> shift) & 0xFF) - static_cast<int>((b.rgb[i] >> shift) & 0xFF)));
        d.largest = std::max(d.largest, worst);
        if (worst > 4) ++d.above;
    }
    return d;
}

TEST(LiveDownloadWindow, TheGtkWindowLooksLikeItsPicturesAndTakesClicksThroughTheXServer) {
    const auto xvfb = find_program("Xvfb"), xdotool = find_program("xdotool"), import = find_program("import");
    if (!xvfb || !xdotool || !import)
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import (scripts/setup.sh installs them)";

    velmora_test::ScratchFolder scratch{"live-window"};
    const fs::path root = scratch.path();
    // The user's settings: nothing listens at the info server's address.
    fs::create_directories(root / "home/user/.config/Velmora");
    // The stored region is Asia (index 2).
    std::ofstream(root / "home/user/.config/Velmora/VLUtilities.conf") << "info_server=https://127.0.0.1:1\nserverID=2\n";
    fs::create_directories(root / "home/user/Library/Application Support/Velmora/Logs");

    // Xvfb chooses a free display and tells its number through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Child server({*xvfb, "-displayfd", "3", "-screen", "0", "800x700x24", "-nolisten", "tcp"}, {}, root / "xvfb.txt", fds[1]);
    ::close(fds[1]);
    std::string number;
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char c;
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n == 1 && c == '\n') break;
            if (n == 1) number += c;
            else if (n == 0) break;
            else std::this_thread::sleep_for(20ms);
        }
        ::close(fds[0]);
    }
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;

    const std::map<std::string, std::string> env = {
        {"VELMORA_ROOT", root.string()}, {"HOME", "/home/user"}, {"APP_SANDBOX_CONTAINER_ID", "live-test"},
        {"PATH", "/usr/bin:/bin"}};
    const std::vector<std::string> args = {VLUTILITIES_EXECUTABLE, "DOWNLOAD", "12", "Model - Profile"};

    // The pictures of the states, drawn without a display.
    {
        auto recorded = env;
        recorded["VLUTILITIES_WINDOW_RECORD"] = (root / "pictures").string();
        Child program(args, recorded, root / "recorded.txt");
        ASSERT_EQ(program.wait(20s), std::optional<int>(0));
    }
    // waiting, failed with the sheet, failed (sheet closed), failed after Done
    const auto sheet_picture = load_png(root / "pictures/02-failed.png");
    const auto failed_picture = load_png(root / "pictures/03-failed.png");
    ASSERT_TRUE(sheet_picture && failed_picture);

    auto live_env = env;
    live_env["DISPLAY"] = display;
    Child program(args, live_env, root / "live.txt");

    // The window, once it shows the sheet.
    std::string window;
    const auto shot = root / "shot.png";
    const auto capture = [&]() -> std::optional<Image> {
        fs::remove(shot);
        run({*import, "-window", window, shot.string()}, {{"DISPLAY", display}}, root);
        return load_png(shot);
    };
    const auto wait_for = [&](Image const& wanted, Difference& seen) {
        for (int i = 0; i < 100; ++i) {
            if (const auto img = capture(); img && img->width == wanted.width && img->height == wanted.height) {
                seen = difference(*img, wanted);
                // Antialiased edges of curves differ a little between the X server's
                // rasterizer and the image one (measured: at most 30 of 255, on
                // about 0.02 % of the pixels); text and shapes must match.
                if (seen.largest <= 48 && seen.above * 200 < wanted.rgb.size()) return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    for (int i = 0; i < 100 && window.empty(); ++i) {
        const std::string ids = run({*xdotool, "search", "--onlyvisible", "--name", "^VLUtilities$"}, {{"DISPLAY", display}}, root);
        window = ids.substr(0, ids.find('\n'));
        if (window.empty() || window.find_first_not_of("0123456789") != std::string::npos) window.clear(), std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(window.empty()) << "no window appeared";

    // What the program said: its output and its log.
    const auto said = [&] {
        std::string text;
        std::vector<fs::path> files{root / "live.txt"};
        for (auto const& e : fs::directory_iterator(root / "home/user/Library/Application Support/Velmora/Logs"))
            files.push_back(e.path());
        for (auto const& f : files) {
            std::ifstream in(f);
            text += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    };

    Difference seen;
    ASSERT_TRUE(wait_for(*sheet_picture, seen)) << "largest " << seen.largest << ", pixels above 4: " << seen.above;
    fs::create_directories(fs::path(VELMORA_BINARY_DIR) / "download-window-out");
    fs::copy_file(shot, fs::path(VELMORA_BINARY_DIR) / "download-window-out" / "live-failed-sheet.png",
                  fs::copy_options::overwrite_existing);
    std::printf("sheet: largest channel difference %d, %zu of %zu pixels differ by more than 4\n", seen.largest,
                seen.above, sheet_picture->rgb.size());
    // The toolkit started without a warning.
    EXPECT_EQ(said().find("Gtk-"), std::string::npos) << said();

    // A click on the sheet's OK button (middle of 130,192 120x44 in the sheet at 20,0).
    run({*xdotool, "mousemove", "--window", window, "210", "214", "click", "1"}, {{"DISPLAY", display}}, root);
    ASSERT_TRUE(wait_for(*failed_picture, seen)) << "largest " << seen.largest << ", pixels above 4: " << seen.above;
    std::printf("failed: largest channel difference %d, %zu of %zu pixels differ by more than 4\n", seen.largest,
                seen.above, failed_picture->rgb.size());

    // The region pop-up's menu, a window of its own: what the click adds to
    // the screen is the menu.
    const std::string geometry = run({*xdotool, "getwindowgeometry", window}, {{"DISPLAY", display}}, root);
    int wx = 0, wy = 0;
    ASSERT_EQ(std::sscanf(geometry.substr(geometry.find("Position:")).c_str(), "Position: %d,%d", &wx, &wy), 2) << geometry;
    const auto screen = [&](fs::path const& file) {
        fs::remove(file);
        run({*import, "-window", "root", file.string()}, {{"DISPLAY", display}}, root);
        return load_png(file);
    };
    const auto before = screen(root / "before-menu.png");
    ASSERT_TRUE(before);
    run({*xdotool, "mousemove", "--window", window, "210", "335", "click", "1"}, {{"DISPLAY", display}}, root);
    const fs::path menu_shot = root / "region-menu.png";
    std::optional<Image> menu, previous;
    struct Box { int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; } box;
    // Until the menu has appeared and two pictures of it agree (fully drawn).
    for (int i = 0; i < 50 && (box.right < 0 || !previous || previous->rgb != menu->rgb); ++i) {
        std::this_thread::sleep_for(100ms);
        previous = menu;
        menu = screen(menu_shot);
        box = {};
        if (!menu || menu->width != before->width || menu->height != before->height) continue;
        for (int y = 0; y < menu->height; ++y)
            for (int x = 0; x < menu->width; ++x)
                if (menu->rgb[y * menu->width + x] != before->rgb[y * menu->width + x])
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
    ASSERT_GE(box.right, 0) << "no menu appeared";
    fs::copy_file(menu_shot, fs::path(VELMORA_BINARY_DIR) / "download-window-out" / "live-region-menu.png",
                  fs::copy_options::overwrite_existing);
    std::printf("menu: %d,%d to %d,%d (window at %d,%d)\n", box.left, box.top, box.right, box.bottom, wx, wy);
    // Under the pop-up (110,310 200x50), as wide as it.
    EXPECT_NEAR(box.left, wx + 110, 4);
    EXPECT_NEAR(box.right, wx + 309, 4);
    EXPECT_NEAR(box.top, wy + 360, 6);
    // Dark as the window: no white face; grey text rows, one per region;
    // the orange mark only on the stored region's row (the third).
    const auto px = [&](int x, int y) { return menu->rgb[y * menu->width + x]; };
    const auto channel = [](std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    std::size_t light = 0, area = 0;
    std::vector<std::pair<int, int>> rows;  // text rows: first and last y
    std::vector<int> orange_rows;
    for (int y = box.top + 3; y <= box.bottom - 3; ++y) {
        bool text = false;
        for (int x = box.left + 3; x <= box.right - 3; ++x) {
            const std::uint32_t c = px(x, y);
            const int r = channel(c, 16), g = channel(c, 8), b = channel(c, 0);
            ++area;
            if (std::min({r, g, b}) > 0xD0) ++light;
            if (std::max({r, g, b}) > 0x60) text = true;
            if (r > 0xB0 && g > 0x50 && g < 0xA0 && b < 0x80 && r - b > 0x60) orange_rows.push_back(y);
        }
        if (text && (rows.empty() || rows.back().second < y - 2)) rows.push_back({y, y});
        else if (text) rows.back().second = y;
    }
    EXPECT_LT(light * 200, area) << light << " light pixels of " << area;
    ASSERT_EQ(rows.size(), 4u) << "text rows in the menu";
    ASSERT_FALSE(orange_rows.empty()) << "no mark";
    for (int y : orange_rows) EXPECT_TRUE(y >= rows[2].first && y <= rows[2].second) << "orange at y " << y;

    // Choosing Europe (the second row) stores it and closes the menu.
    const int europe = (rows[1].first + rows[1].second) / 2 - wy;
    run({*xdotool, "mousemove", "--window", window, "210", std::to_string(europe), "click", "1"}, {{"DISPLAY", display}}, root);
    bool stored = false;
    for (int i = 0; i < 50 && !stored; ++i) {
        std::ifstream conf(root / "home/user/.config/Velmora/VLUtilities.conf");
        const std::string text((std::istreambuf_iterator<char>(conf)), {});
        stored = text.find("serverID=1") != std::string::npos;
        if (!stored) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(stored) << "Europe not stored";

    // Done ends the program with status 0.
    run({*xdotool, "mousemove", "--window", window, "210", "517", "click", "1"}, {{"DISPLAY", display}}, root);
    EXPECT_EQ(program.wait(10s), std::optional<int>(0));

    EXPECT_EQ(said().find("Gtk-"), std::string::npos) << said();
}

}  // namespace
