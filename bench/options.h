#pragma once

// vl_bench's command line: its options and their parsing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/demo_reference.h"

namespace vl_bench {

struct options {
    std::size_t width = 3840;
    std::size_t height = 2160;
    int iterations = 5;
    testdata::demo::camera source = testdata::demo::camera::sony_slog3;
    testdata::demo::camera target = testdata::demo::camera::arri_logc3;
    std::filesystem::path demo_root = VELMORA_DEMO_ROOT;
    std::optional<std::filesystem::path> png_dir;
    bool peer = true;
    bool cold_cache = true;
    std::string ffmpeg = "ffmpeg";
    int ffmpeg_runs = 5;
    int ffmpeg_frames = 20;
    int entry_rounds = 5;  // 0: no frames through the entry point
    int peer_threads = 8;
};

// The command line's name of a camera ("slog3", ...).
std::string camera_name(testdata::demo::camera camera);

// The options of `argv`. Prints the usage and exits on --help (status 0) and
// on a bad argument (status 2).
options parse_command_line(int argc, char** argv);

}  // namespace vl_bench
