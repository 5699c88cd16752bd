#pragma once

// vl_bench's report: the timing figures, the printed tables and ratio lines,
// and the frames as PNG images.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/entry.h"
#include "bench/options.h"
#include "bench/peer.h"
#include "gpu/types.h"
#include "pipeline/render/renderer.h"

namespace vl_bench {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start);

struct stats {
    double median = 0, low = 0, high = 0;
};

stats summarise(std::vector<double> v);
std::string ms(double seconds);
// "median  (min low, max high)"
std::string range_text(const stats& s);

// The run's first line: frame, cameras, iterations.
void print_header(const options& o);

// The OpenCL set-up: device, program builds (the first from source unless
// the kernel cache was kept), scene and resource loads; seconds.
struct set_up_figures {
    std::string device;
    double first_build = 0, cached_build = 0;
    double scene = 0;
    double first_load = 0, cached_load = 0;
};
void print_set_up(const options& o, const set_up_figures& s);

// Making the full grade's plan: the first (baking its per-channel runs),
// then medians with the bakes cached and without baking.
void print_plan_making(double first, double cached, double unbaked);

// Both roads rendered whole, and the memory floor.
struct road_figures {
    stats match, grade;
    double match_first = 0, grade_first = 0;  // the first frame after the program's set-up
    double floor = 0;                         // one float4 read and write pass, median
};
void print_roads(const road_figures& roads);

// Each plan's launches, and the runs the full grade bakes into tables.
void print_plans(const VelmoraCore::RenderPlan& match_plan, const VelmoraCore::RenderPlan& grade_plan);

// The full grade launch by launch (each alone over the frame; `floor` is the
// memory floor's median), whether the launches one by one reproduce the
// renderer's result, and the baked runs against their stages apart.
void print_grade_stages(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times, double floor,
                        std::size_t pixel_count, bool reproduce, double baked_worst);
// Each launch of `plan` that holds several (baked runs around a 3-D LUT)
// against those launches apart in `apart` (the same grade unfused, timed in
// the same rounds), and the unfused grade's frame against the fused one's.
void print_fused_launches(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times,
                          const VelmoraCore::RenderPlan& apart, const std::vector<stats>& apart_times, double floor,
                          double worst, const std::vector<stats>& cpu, const std::vector<stats>& apart_cpu);
// The full grade whole, fused and with no run fused, timed in the same rounds.
// One row of the channel-order comparison: wall and process CPU time.
struct host_order_row {
    const char* what;
    stats wall, cpu;
};

// The channel-order rows with their times over the floor, and whether the
// folded frames equal the frames with passes.
void print_host_orders(const std::vector<host_order_row>& rows, double floor, bool same);

void print_fused_grade(const stats& fused, const stats& unfused, double floor, const stats& fused_cpu,
                       const stats& unfused_cpu);
// The same grade with no run baked, launch by launch.
void print_unbaked_stages(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times, double floor,
                          std::size_t pixel_count);

// The library's float4 kernels against planar prototypes of the same lookups.
struct planar_row {
    const char* what;
    double float4 = 0, planar = 0;  // medians
    double worst = 0;               // planar against float4
};
void print_planar(const std::vector<planar_row>& rows);

// Both roads through the Metal-shaped layer, against the OpenCL roads.
struct metal_figures {
    double build = 0;  // program set-up, seconds
    stats match, grade;
    double match_first = 0, grade_first = 0;
    double worst = 0;  // its full grade against OpenCL's
};
void print_metal(const metal_figures& metal, const road_figures& opencl);

// The match against the double-precision conversion.
struct accuracy {
    std::size_t checked = 0;
    double median = 0, p90 = 0, worst = 0;
};
void print_accuracy(const accuracy& a);

// The ffmpeg peer and the ratios to it; `planar_lut` is the planar 3-D LUT's
// median.
void print_no_ffmpeg(const options& o);
void print_ffmpeg(const options& o, const ffmpeg_share& peer, double floor, double planar_lut);

// The frames through the plug-in's entry point, and their ratios to the peer.
void print_entry(const options& o, const entry_report& report);

// `pixels` as an 8-bit sRGB-coded PNG (values clamped to 0..1), and a line
// saying so.
void write_png(const std::filesystem::path& path, const std::vector<VelmoraCore::gpu::float4>& pixels,
               std::size_t width, std::size_t height);

}  // namespace vl_bench
