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
    std::ofstream(root / "home/user/.config/Velmora/VLUtilities.conf") << "info_server=https://127.0.0.1:1\n";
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

    Difference seen;
    ASSERT_TRUE(wait_for(*sheet_picture, seen)) << "largest " << seen.largest << ", pixels above 4: " << seen.above;
    fs::create_directories(fs::path(VELMORA_BINARY_DIR) / "download-window-out");
    fs::copy_file(shot, fs::path(VELMORA_BINARY_DIR) / "download-window-out" / "live-failed-sheet.png",
                  fs::copy_options::overwrite_existing);
    std::printf("sheet: largest channel difference %d, %zu of %zu pixels differ by more than 4\n", seen.largest,
                seen.above, sheet_picture->rgb.size());

    // A click on the sheet's OK button (middle of 130,192 120x44 in the sheet at 20,0).
    run({*xdotool, "mousemove", "--window", window, "210", "214", "click", "1"}, {{"DISPLAY", display}}, root);
    ASSERT_TRUE(wait_for(*failed_picture, seen)) << "largest " << seen.largest << ", pixels above 4: " << seen.above;
    std::printf("failed: largest channel difference %d, %zu of %zu pixels differ by more than 4\n", seen.largest,
                seen.above, failed_picture->rgb.size());

    // Done ends the program with status 0.
    run({*xdotool, "mousemove", "--window", window, "210", "517", "click", "1"}, {{"DISPLAY", display}}, root);
    EXPECT_EQ(program.wait(10s), std::optional<int>(0));
}

}  // namespace
