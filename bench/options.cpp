/*
 * Turns the command line into an `options` value, starting from its defaults and letting later
 * arguments overwrite earlier ones. One table maps camera names to cameras and serves both the
 * parser and camera_name(). Rejected arguments go through usage(), which ends the process, so the
 * caller gets options back only when they have passed the checks.
 */
#include "bench/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vl_bench {

namespace {

namespace demo = testdata::demo;

struct named_camera {
    const char* name;
    demo::camera camera;
};
constexpr named_camera camera_names[] = {
    {"slog3", demo::camera::sony_slog3},        {"logc3", demo::camera::arri_logc3},
    {"vlog", demo::camera::panasonic_vlog},     {"log3g10", demo::camera::red_log3g10},
    {"rec709", demo::camera::rec709_display},
};

// Prints to stderr and exits with 2, while --help prints to stdout and exits with 0. Being
// noreturn, it lets the `camera` lambda end on a call to it without a return value.
[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "vl_bench: %s\n"
                 "usage: vl_bench [--size WxH] [--iterations N] [--source CAM] [--target CAM] [--demo-root DIR]\n"
                 "                [--png-dir DIR] [--no-peer] [--keep-cache] [--ffmpeg PROGRAM] [--ffmpeg-runs N]\n"
                 "                [--ffmpeg-frames N] [--entry-rounds N] [--peer-threads N]\n"
                 "CAM: slog3 logc3 vlog log3g10 rec709\n",
                 problem.c_str());
    std::exit(2);
}

int parse_count(const std::string& text, const char* what, int low, int high)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol signals overflow through errno, hence the reset above, and its stop position shows
    // the rest: no digits at all, or text left over as in "10x". The bounds are ints, so a value
    // that passes fits the cast.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high)
        usage(std::string("bad ") + what + " '" + text + "'");
    return static_cast<int>(v);
}

}  // namespace

std::string camera_name(demo::camera camera)
{
    for (const auto& n : camera_names)
        if (n.camera == camera)
            return n.name;
    return "camera";
}

options parse_command_line(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop index on to the value, so that the value isn't read as the next argument;
        // call it once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(a + " needs a value");
            return argv[++i];
        };
        auto camera = [&](const std::string& v) {
            for (const auto& n : camera_names)
                if (v == n.name)
                    return n.camera;
            usage("unknown camera '" + v + "'");
        };
        if (a == "--help" || a == "-h") {
            std::printf("vl_bench [--size WxH] [--iterations N] [--source CAM] [--target CAM] [--demo-root DIR]\n"
                        "         [--png-dir DIR] [--no-peer] [--keep-cache] [--ffmpeg PROGRAM] [--ffmpeg-runs N]\n"
                        "         [--ffmpeg-frames N] [--entry-rounds N] [--peer-threads N]\n"
                        "CAM: slog3 logc3 vlog log3g10 rec709\n");
            std::exit(0);
        } else if (a == "--size") {
            const std::string v = value();
            const auto x = v.find('x');
            if (x == std::string::npos)
                usage("bad size '" + v + "'");
            // 1920x1080 splits at index 4 into 1920 and 1080. A second x stays in the height, as
            // in 1080x2, and parse_count refuses it.
            o.width = static_cast<std::size_t>(parse_count(v.substr(0, x), "width", 1, 16384));
            o.height = static_cast<std::size_t>(parse_count(v.substr(x + 1), "height", 1, 16384));
        } else if (a == "--iterations") {
            o.iterations = parse_count(value(), "iteration count", 1, 1000);
        } else if (a == "--source") {
            o.source = camera(value());
        } else if (a == "--target") {
            o.target = camera(value());
        } else if (a == "--demo-root") {
            o.demo_root = value();
        } else if (a == "--png-dir") {
            o.png_dir = std::filesystem::path(value());
        } else if (a == "--no-peer") {
            o.peer = false;
        } else if (a == "--keep-cache") {
            o.cold_cache = false;
        } else if (a == "--ffmpeg") {
            o.ffmpeg = value();
        } else if (a == "--ffmpeg-runs") {
            o.ffmpeg_runs = parse_count(value(), "ffmpeg run count", 1, 100);
        } else if (a == "--ffmpeg-frames") {
            o.ffmpeg_frames = parse_count(value(), "ffmpeg frame count", 2, 1000);
        } else if (a == "--entry-rounds") {
            o.entry_rounds = parse_count(value(), "entry round count", 0, 100);
        } else if (a == "--peer-threads") {
            o.peer_threads = parse_count(value(), "peer thread count", 1, 256);
        } else {
            usage("unknown argument '" + a + "'");
        }
    }
    // Checked after the loop, since the two options can come in either order and one of them may
    // still be a default.
    if (o.source == o.target)
        usage("source and target are the same camera: there is no match to run");
    return o;
}

}  // namespace vl_bench
