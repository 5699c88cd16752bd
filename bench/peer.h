#pragma once

// The peer of the camera match: ffmpeg's lut3d filter with the same match as
// a ".cube" file, timed on the same frame.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gpu/types.h"

namespace vl_bench {

// The peer's LUT: the match sampled at this many points per axis.
constexpr std::size_t cube_size = 65;

// The frame as planar little-endian floats in ffmpeg's gbrpf32le order (green,
// blue and red planes); alpha is dropped. And back.
void write_gbrpf32(const std::filesystem::path& path, const std::vector<VelmoraCore::gpu::float4>& pixels);
std::vector<VelmoraCore::gpu::float4> read_gbrpf32(const std::filesystem::path& path, std::size_t pixel_count);

struct ffmpeg_timing {
    double filter_seconds = 0;  // per frame, the filter over the looped frame
    double loop_seconds = 0;    // per frame, the loop alone (the frame passed on)
    std::string command;        // the longer filter run's command line
};

// Per-frame time of `filter` (an ffmpeg -vf argument) on the raw frame in
// `folder` ("frame.raw"), which ffmpeg reads once and repeats in memory with
// its loop filter: ffmpeg's own -benchmark real time for `frames` frames minus
// that for one frame, divided by frames - 1, so start-up, the read and the
// filter's set-up are left out. The same for the loop alone. Output goes to
// the null muxer: no encoding or file writing. Throws std::runtime_error when
// ffmpeg fails.
ffmpeg_timing time_ffmpeg(const std::string& ffmpeg, const std::filesystem::path& folder, std::size_t width,
                          std::size_t height, const std::string& filter, int frames);

// Runs `filter` once over "frame.raw" in `folder` and writes "out.raw".
void run_ffmpeg_once(const std::string& ffmpeg, const std::filesystem::path& folder, std::size_t width,
                     std::size_t height, const std::string& filter);

// The ffmpeg program when it runs (`ffmpeg -version`), else nothing.
std::optional<std::string> find_ffmpeg(const std::string& name);

// The match through ffmpeg's lut3d, trilinear and tetrahedral, each ffmpeg
// measurement paired with one match and one grade of ours.
struct ffmpeg_share {
    std::vector<double> trilinear, tetrahedral, loop;  // per frame, one per run
    std::vector<double> ours_match, ours_grade;        // ours, one per ffmpeg measurement
    std::vector<double> ours_grade_unfused;            // and the grade unfused, when timed
    std::string command;                               // the trilinear filter's command line
    double worst = 0, mean = 0;                        // ffmpeg trilinear against our match, RGB
};

// The frames the peer is timed on and checked against: the scene, the match
// sampled on the `cube_size`^3 lattice (red fastest) and our match of the
// scene; and the time of one frame of our match and of our grade.
struct ffmpeg_inputs {
    const std::vector<VelmoraCore::gpu::float4>& scene;
    std::size_t width, height;
    const std::vector<VelmoraCore::gpu::float4>& lattice;
    const std::vector<VelmoraCore::gpu::float4>& match_out;
    std::function<double()> render_match, render_grade;
    // The grade with no run fused with a 3-D LUT, timed beside the others when given.
    std::function<double()> render_grade_unfused = nullptr;
};

// `runs` rounds of both filters over `frames` frames with the match written
// as a ".cube", in a scratch folder. Throws std::runtime_error when ffmpeg fails.
ffmpeg_share compare_with_ffmpeg(const std::string& ffmpeg, const ffmpeg_inputs& in, int runs, int frames);

}  // namespace vl_bench
