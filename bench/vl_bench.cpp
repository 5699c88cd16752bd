// vl_bench: how fast the camera match and a full grade run over one UHD float
// frame on OpenCL, where the time goes, and the same match through ffmpeg's
// lut3d filter for comparison. Writes the frames as PNG images on request.
//
//   vl_bench [--size WxH] [--iterations N] [--source CAM] [--target CAM]
//            [--demo-root DIR] [--png-dir DIR] [--no-peer] [--keep-cache]
//            [--ffmpeg PROGRAM] [--ffmpeg-runs N] [--ffmpeg-frames N]
//            [--entry-rounds N] [--peer-threads N]
//
// CAM is one of slog3, logc3, vlog, log3g10, rec709. Exit status 0 when
// everything ran and the match agrees with the double-precision reference.
//
// The command line is bench/options, the test picture and the two roads'
// settings bench/scene, the ffmpeg peer bench/peer, the frames through the
// plug-in's entry point and their OpenColorIO peer bench/entry, and every
// printed line bench/report. This file holds the OpenCL measurements and the
// order they run in.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/entry.h"
#include "bench/options.h"
#include "bench/opencl_bench.h"
#include "bench/peer.h"
#include "bench/planar.h"
#include "bench/report.h"
#include "bench/scene.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/types.h"
#include "pipeline/bitmap.h"
#include "pipeline/cube_lut.h"
#include "pipeline/kernels/launch_grid.h"
#include "pipeline/render/renderer.h"
#include "pipeline/resources/render_parameters.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/scoped_resource_store.h"
#include "platform/metal/metal.h"
#include "platform/paths.h"
#include "tools/demo_reference.h"

namespace {

namespace fs = std::filesystem;
namespace demo = testdata::demo;
namespace gpu = VelmoraCore::gpu;
using VelmoraCore::RenderParameters;
using VelmoraCore::ScopedResourceStore;
using gpu::float4;
using vl_bench::clock_type;
using vl_bench::gpu_index;
using vl_bench::opencl_bench;
using vl_bench::options;
using vl_bench::process_cpu_seconds;
using vl_bench::seconds_since;
using vl_bench::stats;
using vl_bench::summarise;

// An empty POCL_CACHE_DIR for the life of the run, so the first program build
// compiles from source; it must be set before the first OpenCL call.
class scratch_kernel_cache {
public:
    scratch_kernel_cache()
    {
        std::string pattern = (fs::temp_directory_path() / "vl_bench-pocl.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot create a scratch kernel cache");
        path_ = pattern;
        ::setenv("POCL_CACHE_DIR", path_.c_str(), 1);
    }
    ~scratch_kernel_cache()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_kernel_cache(const scratch_kernel_cache&) = delete;
    scratch_kernel_cache& operator=(const scratch_kernel_cache&) = delete;

private:
    fs::path path_;
};

// The demo camera packs, found by the resource manager under the fixed-path root.
void use_demo_packs(const options& o)
{
    const fs::path demo_root = fs::absolute(o.demo_root);
    ::setenv("VELMORA_ROOT", demo_root.c_str(), 1);
    for (const demo::camera c : {o.source, o.target}) {
        const auto& d = demo::describe(c);
        const fs::path pack = fs::path(velmora::platform::profiles_folder()) / d.pack / (d.pack + ".pack");
        if (!fs::is_regular_file(pack))
            throw std::runtime_error("demo camera pack " + pack.string() +
                                     " not found: build the velmora_demo target, or pass --demo-root");
    }
}

struct road_plans {
    VelmoraCore::RenderPlan match, grade;
    VelmoraCore::RenderPlan unfused;  // the grade with its runs baked but no run fused with a LUT
};

constexpr VelmoraCore::PlanOptions unfused_options{.fuse_tables_with_luts = false};

// Both roads as the renderer plans them: the launches, each of which can be
// timed alone; and the time of making a plan, which bakes the per-channel
// runs into tables.
road_plans make_plans(opencl_bench& b)
{
    VelmoraCore::RenderPlan match_plan = b.plan(b.match, *b.match_store);
    auto start = clock_type::now();
    VelmoraCore::RenderPlan grade_plan = b.plan(b.grade, *b.grade_store);
    const double first_grade_plan = seconds_since(start);
    std::vector<double> plan_times, unbaked_plan_times;
    for (int i = 0; i < 5; ++i) {
        auto t = clock_type::now();
        (void)b.plan(b.grade, *b.grade_store);
        plan_times.push_back(seconds_since(t));
        t = clock_type::now();
        (void)b.plan(b.grade, *b.grade_store, VelmoraCore::PlanOptions{.bake_channel_runs = false});
        unbaked_plan_times.push_back(seconds_since(t));
    }
    vl_bench::print_plan_making(first_grade_plan, summarise(plan_times).median,
                                summarise(unbaked_plan_times).median);
    return {std::move(match_plan), std::move(grade_plan), b.plan(b.grade, *b.grade_store, unfused_options)};
}

// Each launch of `plan` alone over the restored scene, waiting for it; round
// 0 (the first) is not kept. With `cpu`, the process CPU time of each launch
// too: steadier than wall time on a shared machine.
void time_steps(opencl_bench& b, const VelmoraCore::RenderPlan& plan, std::vector<std::vector<double>>& times,
                int round, std::vector<std::vector<double>>* cpu = nullptr)
{
    b.restore();
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        const double c = process_cpu_seconds();
        const auto t = clock_type::now();
        plan.steps[k].launch();
        b.env.finish();
        if (round > 0) {
            times[k].push_back(seconds_since(t));
            if (cpu)
                (*cpu)[k].push_back(process_cpu_seconds() - c);
        }
    }
}

std::vector<stats> summarise_each(const std::vector<std::vector<double>>& times)
{
    std::vector<stats> out;
    for (const auto& t : times)
        out.push_back(summarise(t));
    return out;
}

struct road_run {
    vl_bench::road_figures figures;
    std::vector<stats> steps;  // the full grade's launches one by one
    std::vector<stats> unfused_steps;  // and those of the same grade unfused
    std::vector<stats> steps_cpu, unfused_steps_cpu;  // both in process CPU time
    stats grade_unfused;               // the same grade unfused, whole
    stats grade_cpu, grade_unfused_cpu;  // both whole, in process CPU time
    std::vector<float4> match_out, grade_out, steps_out;
};

// Both roads whole, the full grade launch by launch (fused and unfused), the
// grade unfused whole, and the memory floor.
road_run time_roads(opencl_bench& b, const VelmoraCore::RenderPlan& grade_plan,
                    const VelmoraCore::RenderPlan& unfused_plan)
{
    // The memory floor: one float4 read and write over the frame in place.
    const auto floor_pass = [&]() {
        gpu::execute_kernel<2>(b.env.queue(), b.program().kernel("convert_float4_rgba_bgra"),
                               std::array<std::size_t, 2>{b.frame.width, b.frame.height}, b.frame, b.frame.width,
                               b.frame.height, b.frame.pitch, false);
    };

    // The machine may be shared, so every measurement of one round follows the
    // other before the next round starts: a change in load falls on all of
    // them. Round 0 is the first frame after the program's set-up; it is
    // reported apart.
    road_run run;
    std::vector<double> match_times, grade_times, floor_times, unfused_grade_times, grade_cpu, unfused_grade_cpu;
    std::vector<std::vector<double>> step_times(grade_plan.steps.size()), unfused_times(unfused_plan.steps.size());
    std::vector<std::vector<double>> step_cpu(grade_plan.steps.size()), unfused_cpu(unfused_plan.steps.size());
    for (int i = 0; i < b.o.iterations + 1; ++i) {
        const double m = b.render_match();
        if (i == 0)
            run.match_out = b.download();
        const double g = b.render_grade();
        if (i == 0)
            run.grade_out = b.download();
        (i == 0 ? run.figures.match_first : match_times.emplace_back()) = m;
        (i == 0 ? run.figures.grade_first : grade_times.emplace_back()) = g;
        const double g_cpu = b.last_cpu;
        const double u = b.render_grade_unfused();
        if (i > 0) {
            unfused_grade_times.push_back(u);
            grade_cpu.push_back(g_cpu);
            unfused_grade_cpu.push_back(b.last_cpu);
        }

        time_steps(b, grade_plan, step_times, i, &step_cpu);
        if (i == 0)
            run.steps_out = b.download();
        time_steps(b, unfused_plan, unfused_times, i, &unfused_cpu);

        b.restore();
        const auto t = clock_type::now();
        floor_pass();
        b.env.finish();
        if (i > 0)
            floor_times.push_back(seconds_since(t));
    }
    run.figures.match = summarise(match_times);
    run.figures.grade = summarise(grade_times);
    run.figures.floor = summarise(floor_times).median;
    run.steps = summarise_each(step_times);
    run.unfused_steps = summarise_each(unfused_times);
    run.steps_cpu = summarise_each(step_cpu);
    run.unfused_steps_cpu = summarise_each(unfused_cpu);
    run.grade_unfused = summarise(unfused_grade_times);
    run.grade_cpu = summarise(grade_cpu);
    run.grade_unfused_cpu = summarise(unfused_grade_cpu);
    return run;
}

bool same_bits(const std::vector<float4>& a, const std::vector<float4>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)) == 0;
}

// The grade through `plan` against `grade_out`, over the scene: the worst difference.
double plan_against(opencl_bench& b, const VelmoraCore::RenderPlan& plan, const std::vector<float4>& grade_out)
{
    b.restore();
    plan.run();
    const std::vector<float4> out = b.download();
    double worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& [x, y] : {std::pair{out[i].x, grade_out[i].x}, std::pair{out[i].y, grade_out[i].y},
                                   std::pair{out[i].z, grade_out[i].z}})
            worst = std::max(worst, static_cast<double>(std::fabs(x - y)));
    return worst;
}

// The baked runs against their stages launched apart, over the scene: the
// worst difference.
double baked_against_apart(opencl_bench& b, const std::vector<float4>& grade_out)
{
    return plan_against(b, b.plan(b.grade, *b.grade_store, VelmoraCore::PlanOptions{.bake_channel_runs = false}),
                        grade_out);
}

// The same grade with no run baked: every stage's own kernel alone, as roads
// that bake nothing run them.
std::pair<VelmoraCore::RenderPlan, std::vector<stats>> time_unbaked_stages(opencl_bench& b)
{
    VelmoraCore::RenderPlan apart_plan =
        b.plan(b.grade, *b.grade_store, VelmoraCore::PlanOptions{.bake_channel_runs = false});
    std::vector<std::vector<double>> apart_times(apart_plan.steps.size());
    for (int i = 0; i < b.o.iterations + 1; ++i)
        time_steps(b, apart_plan, apart_times, i);
    return {std::move(apart_plan), summarise_each(apart_times)};
}

// A frame in a host's channel order: each road in ARGB with the order read
// and written by its first and last LUT launch, against the same road with
// conversion passes around it and against an RGBA frame; and a lone 3-D LUT
// as apply_3d_lut and as apply_3d_lut_tables with no runs. Every row of a
// round follows the other. False when a folded frame differs from the frame
// with passes.
bool host_order_share(opencl_bench& b, double floor)
{
    using VelmoraCore::ChannelOrder;
    using VelmoraCore::PlanOptions;
    std::vector<float4> argb_scene(b.scene.size());
    for (std::size_t i = 0; i < b.scene.size(); ++i)
        argb_scene[i] = {b.scene[i].w, b.scene[i].x, b.scene[i].y, b.scene[i].z};
    const PlanOptions folded{.host_order = ChannelOrder::argb};
    const PlanOptions passes{.host_order = ChannelOrder::argb, .fold_host_order = false};
    const auto& lut = b.match_store->template lut_3d<gpu::opencl>(VelmoraCore::ResourceType::camera_match_texture);
    const std::vector<float4> one = {float4{}};
    gpu::cl_buffer<float4> no_runs(b.env.cl_context(), one.size());
    gpu::write(b.env.queue(), no_runs, one.data());
    const auto grid = VelmoraCore::kernel_grid::frame_grid("apply_3d_lut", b.frame.width, b.frame.height);
    const auto pass = [&](const char* kernel) {
        gpu::execute_kernel<2>(b.env.queue(), b.program().kernel(kernel),
                               std::array<std::size_t, 2>{b.frame.width, b.frame.height}, b.frame, b.frame.width,
                               b.frame.height, b.frame.pitch, false);
    };
    const auto lone = [&](const char* kernel, unsigned order) {
        if (std::string_view(kernel) == "apply_3d_lut") {
            if (order != 0)
                pass("convert_float4_argb_rgba");
            gpu::execute_kernel<2>(b.env.queue(), b.program().kernel(kernel), grid, b.frame, b.frame.width,
                                   b.frame.height, b.frame.pitch, false, lut.width, lut);
            if (order != 0)
                pass("convert_float4_rgba_argb");
        } else
            gpu::execute_kernel<2>(b.env.queue(), b.program().kernel(kernel), grid, b.frame, b.frame.width,
                                   b.frame.height, b.frame.pitch, false, no_runs, false, false, 1.0f, false, 0u, order,
                                   order, lut.width, lut);
    };
    struct row {
        const char* what;
        const std::vector<float4>* scene;
        std::function<void()> run;
    };
    const std::vector<row> rows = {
        {"match, RGBA frame", &b.scene, [&] { VelmoraCore::Renderer::render(b.env.queue(), b.program(), b.frame, *b.match_store, b.match); }},
        {"match, ARGB folded", &argb_scene, [&] { VelmoraCore::Renderer::render(b.env.queue(), b.program(), b.frame, *b.match_store, b.match, folded); }},
        {"match, ARGB with passes", &argb_scene, [&] { VelmoraCore::Renderer::render(b.env.queue(), b.program(), b.frame, *b.match_store, b.match, passes); }},
        {"grade, RGBA frame", &b.scene, [&] { VelmoraCore::Renderer::render(b.env.queue(), b.program(), b.frame, *b.grade_store, b.grade); }},
        {"grade, ARGB folded", &argb_scene, [&] { VelmoraCore::Renderer::render(b.env.queue(), b.program(), b.frame, *b.grade_store, b.grade, folded); }},
        {"grade, ARGB with passes", &argb_scene, [&] { VelmoraCore::Renderer::render(b.env.queue(), b.program(), b.frame, *b.grade_store, b.grade, passes); }},
        {"lone LUT: apply_3d_lut", &b.scene, [&] { lone("apply_3d_lut", 0); }},
        {"lone LUT: apply_3d_lut, ARGB passes", &argb_scene, [&] { lone("apply_3d_lut", 1); }},
        {"lone LUT: tables kernel, RGBA", &b.scene, [&] { lone("apply_3d_lut_tables", 0); }},
        {"lone LUT: tables kernel, ARGB", &argb_scene, [&] { lone("apply_3d_lut_tables", 1); }},
    };
    std::vector<std::vector<double>> times(rows.size()), cpu(rows.size());
    std::vector<std::vector<float4>> outs(rows.size());
    for (int i = 0; i < b.o.iterations + 1; ++i)
        for (std::size_t k = 0; k < rows.size(); ++k) {
            gpu::write(b.env.queue(), b.frame, rows[k].scene->data());
            b.env.finish();
            const double c = process_cpu_seconds();
            const auto t = clock_type::now();
            rows[k].run();
            b.env.finish();
            if (i > 0) {
                times[k].push_back(seconds_since(t));
                cpu[k].push_back(process_cpu_seconds() - c);
            } else {
                outs[k] = b.download();
            }
        }
    const bool same = same_bits(outs[1], outs[2]) && same_bits(outs[4], outs[5]) && same_bits(outs[7], outs[9]);
    std::vector<vl_bench::host_order_row> report;
    for (std::size_t k = 0; k < rows.size(); ++k)
        report.push_back({rows[k].what, summarise(times[k]), summarise(cpu[k])});
    vl_bench::print_host_orders(report, floor, same);
    return same;
}

// The match against the double-precision conversion, over the pixels inside
// the match's domain (every `step`-th pixel at most).
vl_bench::accuracy match_accuracy(const options& o, const std::vector<float4>& input, const std::vector<float4>& output)
{
    const std::size_t step = std::max<std::size_t>(1, input.size() / 200000);
    std::vector<double> errors;
    for (std::size_t i = 0; i < input.size(); i += step) {
        const demo::rgb in{input[i].x, input[i].y, input[i].z};
        if (!demo::in_match_domain(o.source, o.target, in))
            continue;
        const demo::rgb want = demo::convert(o.source, o.target, in);
        errors.push_back(std::max({std::fabs(output[i].x - want.r), std::fabs(output[i].y - want.g),
                                   std::fabs(output[i].z - want.b)}));
    }
    vl_bench::accuracy a;
    a.checked = errors.size();
    if (errors.empty())
        return a;
    std::sort(errors.begin(), errors.end());
    a.median = errors[errors.size() / 2];
    a.p90 = errors[errors.size() * 9 / 10];
    a.worst = errors.back();
    return a;
}

// The same two roads through the Metal-shaped layer over the same OpenCL
// device (the layer the GPU filter runs on here): its program, resources and
// frame of its own, timed as (a) and (b), and its grade against OpenCL's.
vl_bench::metal_figures metal_layer_share(opencl_bench& b, const std::vector<float4>& opencl_grade)
{
    const std::vector<float4>& scene = b.scene;
    const RenderParameters& match = b.match;
    const RenderParameters& grade = b.grade;
    gpu::device_holder device;
    device.emplace<gpu::mtl_device>(::platform::metal::MTLCreateSystemDefaultDevice(), false);
    const gpu::context_holder context = gpu::any::make_context(device);
    gpu::command_queue_holder queue_holder = gpu::any::default_command_queue(device, context);
    auto& queue = std::get<gpu::mtl_command_queue>(queue_holder);
    auto start = clock_type::now();
    const gpu::program_holder program_holder = VelmoraCore::Renderer::initialize_program(device, context);
    const double build = seconds_since(start);
    const auto& program = std::get<gpu::mtl_program>(program_holder);
    const VelmoraCore::Bitmap no_overlay;
    constexpr std::uint64_t metal_index = gpu_index + 1;
    std::optional<ScopedResourceStore> match_store(
        b.manager.load_resources(metal_index, queue, program, match, no_overlay));
    std::optional<ScopedResourceStore> grade_store(
        b.manager.load_resources(metal_index, queue, program, grade, no_overlay));
    gpu::mtl_buffer<float4> frame(std::get<gpu::mtl_device>(device), b.o.width, b.o.height);
    auto render_once = [&](const RenderParameters& parameters, const ScopedResourceStore& store) {
        gpu::write(queue, frame, scene.data());
        const auto t = clock_type::now();
        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
        VelmoraCore::Renderer::render(queue, program, frame, store, parameters);
        encoding.end();
        return seconds_since(t);
    };
    vl_bench::metal_figures figures;
    figures.build = build;
    std::vector<double> match_times, grade_times;
    for (int i = 0; i < b.o.iterations + 1; ++i) {
        const double m = render_once(match, *match_store);
        const double g = render_once(grade, *grade_store);
        (i == 0 ? figures.match_first : match_times.emplace_back()) = m;
        (i == 0 ? figures.grade_first : grade_times.emplace_back()) = g;
    }
    std::vector<float4> out(scene.size());
    gpu::read(queue, frame, out.data());
    for (std::size_t i = 0; i < out.size(); ++i)
        figures.worst = std::max({figures.worst, static_cast<double>(std::fabs(out[i].x - opencl_grade[i].x)),
                                  static_cast<double>(std::fabs(out[i].y - opencl_grade[i].y)),
                                  static_cast<double>(std::fabs(out[i].z - opencl_grade[i].z))});
    figures.match = summarise(match_times);
    figures.grade = summarise(grade_times);
    return figures;
}

// The planar 3-D LUT's median, set beside the peer.
double planar_lut_median(const std::vector<vl_bench::planar_row>& rows)
{
    for (const auto& row : rows)
        if (std::string_view(row.what).starts_with("3-D LUT"))
            return row.planar;
    return 0;
}

// ffmpeg's lut3d with the match sampled through the same road, each ffmpeg
// measurement paired with our roads; or a line saying ffmpeg does not run.
void ffmpeg_peer(opencl_bench& b, const road_run& roads, double planar_lut)
{
    const auto ffmpeg = vl_bench::find_ffmpeg(b.o.ffmpeg);
    if (!ffmpeg) {
        vl_bench::print_no_ffmpeg(b.o);
        return;
    }
    // A frame holding the lattice, red fastest, rendered with the match parameters.
    constexpr std::size_t n = vl_bench::cube_size;
    std::vector<float4> lattice = VelmoraCore::Utils::identity_rgba_lut(n);
    gpu::cl_buffer<float4> lattice_frame(b.env.cl_context(), n * n, n);
    gpu::write(b.env.queue(), lattice_frame, lattice.data());
    VelmoraCore::Renderer::render(b.env.queue(), b.program(), lattice_frame, *b.match_store, b.match);
    lattice = b.download(lattice_frame);

    const vl_bench::ffmpeg_inputs inputs{b.scene, b.o.width, b.o.height, lattice, roads.match_out,
                                         [&b]() { return b.render_match(); },
                                         [&b]() { return b.render_grade(); },
                                         [&b]() { return b.render_grade_unfused(); }};
    const vl_bench::ffmpeg_share peer =
        vl_bench::compare_with_ffmpeg(*ffmpeg, inputs, b.o.ffmpeg_runs, b.o.ffmpeg_frames);
    vl_bench::print_ffmpeg(b.o, peer, roads.figures.floor, planar_lut);
}

// A frame through the plug-in's entry point as each host sends it, paired
// with OpenColorIO's CPU processor applying the plug-in's exported .cube.
void entry_share(const options& o, const std::vector<float4>& scene)
{
    vl_bench::entry_options eo;
    eo.demo_root = fs::absolute(o.demo_root);
    eo.width = o.width;
    eo.height = o.height;
    eo.rounds = o.entry_rounds;
    eo.threads = o.peer_threads;
    vl_bench::print_entry(
        o, vl_bench::time_entry_roads(eo, vl_bench::match_settings(o), vl_bench::grade_settings(o), scene));
}

// The source, the match in the target's log and as a display shows it
// (through the target's view LUT), and the full grade.
void write_pngs(opencl_bench& b, const road_run& roads)
{
    const options& o = b.o;
    RenderParameters view = b.match;
    view.apply_output_transform = true;
    std::optional<ScopedResourceStore> view_store(
        b.manager.load_resources(gpu_index, b.env.queue(), b.program(), view, b.no_overlay));
    b.render_once(view, *view_store);
    const std::vector<float4> view_out = b.download();
    view_store.reset();

    fs::create_directories(*o.png_dir);
    const std::string s = vl_bench::camera_name(o.source), t = vl_bench::camera_name(o.target);
    vl_bench::write_png(*o.png_dir / ("source_" + s + ".png"), b.scene, o.width, o.height);
    vl_bench::write_png(*o.png_dir / ("match_" + s + "_to_" + t + ".png"), roads.match_out, o.width, o.height);
    vl_bench::write_png(*o.png_dir / ("match_" + s + "_to_" + t + "_display.png"), view_out, o.width, o.height);
    vl_bench::write_png(*o.png_dir / ("grade_" + s + "_to_" + t + ".png"), roads.grade_out, o.width, o.height);
}

// The run fails when the numbers would not mean what they say.
int verdict(bool stages_reproduce, const vl_bench::accuracy& acc)
{
    bool ok = true;
    if (!stages_reproduce) {
        std::fprintf(stderr, "vl_bench: the per-stage launches no longer reproduce the renderer's chain\n");
        ok = false;
    }
    if (acc.checked == 0 || acc.median > 1.5e-3 || acc.p90 > 6e-3) {
        std::fprintf(stderr, "vl_bench: the match disagrees with the double-precision conversion\n");
        ok = false;
    }
    return ok ? 0 : 1;
}

int run(const options& o)
{
    std::optional<scratch_kernel_cache> cold_cache;
    if (o.cold_cache)
        cold_cache.emplace();
    use_demo_packs(o);
    vl_bench::print_header(o);

    opencl_bench b(o);
    vl_bench::print_set_up(o, b.set_up);
    const road_plans plans = make_plans(b);
    const road_run roads = time_roads(b, plans.grade, plans.unfused);
    vl_bench::print_roads(roads.figures);
    vl_bench::print_plans(plans.match, plans.grade);

    const bool stages_reproduce = same_bits(roads.steps_out, roads.grade_out);
    vl_bench::print_grade_stages(plans.grade, roads.steps, roads.figures.floor, b.scene.size(), stages_reproduce,
                                 baked_against_apart(b, roads.grade_out));
    vl_bench::print_fused_launches(plans.grade, roads.steps, plans.unfused, roads.unfused_steps, roads.figures.floor,
                                   plan_against(b, plans.unfused, roads.grade_out), roads.steps_cpu,
                                   roads.unfused_steps_cpu);
    vl_bench::print_fused_grade(roads.figures.grade, roads.grade_unfused, roads.figures.floor, roads.grade_cpu,
                                roads.grade_unfused_cpu);
    const auto [unbaked_plan, unbaked_times] = time_unbaked_stages(b);
    vl_bench::print_unbaked_stages(unbaked_plan, unbaked_times, roads.figures.floor, b.scene.size());
    const bool folds_exact = host_order_share(b, roads.figures.floor);

    const std::vector<vl_bench::planar_row> planar = vl_bench::planar_share(b);
    vl_bench::print_planar(planar);
    vl_bench::print_metal(metal_layer_share(b, roads.grade_out), roads.figures);
    const vl_bench::accuracy acc = match_accuracy(o, b.scene, roads.match_out);
    vl_bench::print_accuracy(acc);

    if (o.peer)
        ffmpeg_peer(b, roads, planar_lut_median(planar));
    if (o.entry_rounds > 0)
        entry_share(o, b.scene);
    if (o.png_dir)
        write_pngs(b, roads);
    if (!folds_exact)
        std::fprintf(stderr, "vl_bench: a frame with its channel order folded differs from the frame with passes\n");
    return folds_exact ? verdict(stages_reproduce, acc) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const options o = vl_bench::parse_command_line(argc, argv);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vl_bench: %s\n", e.what());
        return 1;
    }
}
