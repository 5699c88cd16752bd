#pragma once

// A frame through the plug-in's real entry point, as the stand-in host sends
// it (After Effects' smart pre-render and smart render, Premiere's software
// render), against OpenColorIO's CPU processor applying the plug-in's own
// exported 65-point ".cube" of the same settings to the same frame in
// memory. Ours and the peer alternate, so that each ratio compares runs made
// under the same load.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/types.h"

namespace vl_bench {

struct entry_settings {
    std::string source;  // profile names, as `velmora-host render` settings take them
    std::string target;
    std::string grade;   // the [grade] section's lines; empty for the match alone
};

struct entry_options {
    std::filesystem::path demo_root;  // the installed demo cameras (copied; never written)
    std::size_t width = 3840;
    std::size_t height = 2160;
    int rounds = 5;
    int threads = 8;  // the peer's threads
};

// One timed road against the peer: per-frame seconds of each paired round.
// `ours` renders the host's frames as hosts allocate them (on a page, which
// the default device renders where they are); `copying` the same frames off
// a page, which that device takes through its copying road.
struct entry_road {
    std::string what;
    std::vector<double> ours, copying, peer;
    double worst_difference = 0;  // ours against the peer's frame, RGB
    // Channel-order conversion passes one frame launched, in place and copying.
    int passes = 0, copying_passes = 0;
    // Device memory objects one frame made, in place and copying, and how
    // many of them hold a whole frame (host memory wrapped, a frame buffer).
    int objects = 0, copying_objects = 0, frame_objects = 0, copying_frame_objects = 0;
};

struct entry_report {
    std::vector<entry_road> roads;  // AE match, AE grade, Premiere match, Premiere grade
    std::string peer_text;          // how the peer ran
};

// Runs every road `rounds` times over `scene` (straight RGBA, top row first).
// Throws std::runtime_error when the plug-in, its export or the peer fails.
entry_report time_entry_roads(const entry_options& options, const entry_settings& match,
                              const entry_settings& grade, const std::vector<VelmoraCore::gpu::float4>& scene);

}  // namespace vl_bench
