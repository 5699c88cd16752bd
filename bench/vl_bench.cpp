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

#include <CL/cl.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/entry.h"
#include "bench/peer.h"
#include "pipeline/cube_lut.h"
#include "bench/planar_kernels.h"
#include "bench/scene.h"
#include "gpu/device.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "gpu/types.h"
#include "pipeline/bitmap.h"
#include "pipeline/kernels/kernel_text.h"
#include "pipeline/kernels/launch_grid.h"
#include "pipeline/kernels/reference.h"
#include "pipeline/profile.h"
#include "pipeline/render/channel_tables.h"
#include "pipeline/render/renderer.h"
#include "pipeline/resources/colorscience_model.h"
#include "pipeline/resources/render_parameters.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/scoped_resource_store.h"
#include "platform/metal/metal.h"
#include "platform/opencl_api.h"
#include "platform/paths.h"
#include "tools/demo_reference.h"

namespace {

namespace fs = std::filesystem;
namespace demo = testdata::demo;
namespace gpu = VelmoraCore::gpu;
using VelmoraCore::RenderParameters;
using VelmoraCore::ResourceType;
using VelmoraCore::ScopedResourceStore;
using gpu::float4;
using clock_type = std::chrono::steady_clock;

// GPU index of the bench's resources, the one the effect's own renders use.
constexpr std::uint64_t gpu_index = 555;
// The ffmpeg peer's LUT: the match sampled at this many points per axis.
constexpr std::size_t cube_size = 65;

struct camera_name {
    const char* name;
    demo::camera camera;
};
constexpr camera_name camera_names[] = {
    {"slog3", demo::camera::sony_slog3},        {"logc3", demo::camera::arri_logc3},
    {"vlog", demo::camera::panasonic_vlog},     {"log3g10", demo::camera::red_log3g10},
    {"rec709", demo::camera::rec709_display},
};

std::string name_of(demo::camera c)
{
    for (const auto& n : camera_names)
        if (n.camera == c)
            return n.name;
    return "camera";
}

struct options {
    std::size_t width = 3840;
    std::size_t height = 2160;
    int iterations = 5;
    demo::camera source = demo::camera::sony_slog3;
    demo::camera target = demo::camera::arri_logc3;
    fs::path demo_root = VELMORA_DEMO_ROOT;
    std::optional<fs::path> png_dir;
    bool peer = true;
    bool cold_cache = true;
    std::string ffmpeg = "ffmpeg";
    int ffmpeg_runs = 5;
    int ffmpeg_frames = 20;
    int entry_rounds = 5;  // 0: no frames through the entry point
    int peer_threads = 8;
};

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
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high)
        usage(std::string("bad ") + what + " '" + text + "'");
    return static_cast<int>(v);
}

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
            o.png_dir = fs::path(value());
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
    if (o.source == o.target)
        usage("source and target are the same camera: there is no match to run");
    return o;
}

// --- timing ---

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct stats {
    double median = 0, low = 0, high = 0;
};

stats summarise(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return {median, v.front(), v.back()};
}

std::string ms(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f ms", seconds * 1e3);
    return text;
}

std::string range_text(const stats& s)
{
    return ms(s.median) + "  (min " + ms(s.low) + ", max " + ms(s.high) + ")";
}

// --- the OpenCL side ---

struct opencl_env {
    gpu::device_holder device;
    gpu::context_holder context;
    gpu::command_queue_holder queue_holder;

    opencl_env()
    {
        device.emplace<gpu::cl_device>(gpu::system::default_device<gpu::opencl, 0>());
        context = gpu::any::make_context(device);
        queue_holder = gpu::any::default_command_queue(device, context);
    }
    const gpu::cl_device& cl_device() const { return std::get<gpu::cl_device>(device); }
    const gpu::cl_context& cl_context() const { return std::get<gpu::cl_context>(context); }
    gpu::cl_command_queue& queue() { return std::get<gpu::cl_command_queue>(queue_holder); }

    void finish()
    {
        const cl_int err = ::platform::opencl::functions().Finish(queue().handle);
        if (err != CL_SUCCESS)
            throw std::runtime_error("clFinish failed: " + std::to_string(err));
    }

    std::string device_text() const
    {
        char name[256] = {};
        cl_uint units = 0;
        ::clGetDeviceInfo(cl_device().id, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
        ::clGetDeviceInfo(cl_device().id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units, nullptr);
        return std::string(name) + ", " + std::to_string(units) + " compute units";
    }
};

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

class scratch_folder {
public:
    scratch_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "vl_bench-peer.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot create a scratch folder");
        path_ = pattern;
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// --- render parameters ---

VelmoraCore::Profile profile_of(demo::camera c)
{
    const auto& d = demo::describe(c);
    return VelmoraCore::make_profile(d.profile_id, d.manufacturer, d.model, d.profile_name, d.pack, d.range_text,
                                     d.delog, velmora::platform::resources_folder());
}

// Source to target by the camera-match LUT and nothing else.
RenderParameters match_parameters(const options& o)
{
    RenderParameters p;
    p.width = static_cast<std::uint32_t>(o.width);
    p.height = static_cast<std::uint32_t>(o.height);
    p.source_profile = profile_of(o.source);
    p.target_profile = profile_of(o.target);
    p.source_data_range = colorscience::data_range::type(demo::describe(o.source).data_range);
    p.target_data_range = colorscience::data_range::type(demo::describe(o.target).data_range);
    p.sensor_match = true;
    p.color_space_transform = false;
    p.timeline_gamut = colorscience::gamut::rec709_gamut;
    p.timeline_transfer = colorscience::gamma::rec709_gamma;
    return p;
}

math::vector2<float> wheel(float strength, float degrees)
{
    return {strength * strength, -degrees * 3.14159265f / 180.0f};
}

// The match and every grading stage at work, ending in the target's view LUT.
RenderParameters grade_parameters(const options& o)
{
    RenderParameters p = match_parameters(o);
    p.exposure = 0.35f;
    p.temperature = 200;
    p.tint = 3;
    p.wheels = {wheel(0.15f, 210.0f), wheel(0.10f, 30.0f), wheel(0.12f, 45.0f)};
    p.wheels_active = true;
    p.lift = 0.02f;
    p.gamma = -0.03f;
    p.gain = 0.05f;
    p.lift_gamma_gain_active = true;
    p.rgb_curves[0].set_control_points({{0.0f, 0.0f}, {0.25f, 0.22f}, {0.75f, 0.79f}, {1.0f, 1.0f}});
    p.rgb_curves[1].set_control_points({{0.0f, 0.0f}, {0.5f, 0.52f}, {1.0f, 1.0f}});
    p.rgb_curves[2].set_control_points({{0.0f, 0.0f}, {1.0f, 1.0f}});
    p.rgb_curves[3].set_control_points({{0.0f, 0.0f}, {0.5f, 0.48f}, {1.0f, 1.0f}});
    p.luma_curve_active = true;
    p.rgb_curves_active = true;
    p.hsl_curves[0].set_control_points({{0.0f, 0.0f}, {0.3f, 0.02f}, {0.6f, -0.02f}, {1.0f, 0.0f}});
    p.hsl_curves[1].set_control_points({{0.0f, 0.0f}, {0.5f, 0.03f}, {1.0f, 0.0f}});
    p.hsl_curves[2].set_control_points({{0.0f, 0.0f}, {0.15f, -0.02f}, {1.0f, 0.0f}});
    p.hsl_curves_active = true;
    p.black_point = 0.02f;
    p.mid_point = 0.5f;
    p.white_point = 0.97f;
    p.levels_active = true;
    p.saturation = 1.15f;
    // Old colour management with a Rec.709 timeline: the view LUT finishes.
    p.apply_output_transform = true;
    return p;
}

// --- frames ---

std::vector<float4> download(opencl_env& env, const gpu::cl_buffer<float4>& frame)
{
    std::vector<float4> host(frame.count);
    gpu::read(env.queue(), frame, host.data());
    return host;
}

bool same_bits(const std::vector<float4>& a, const std::vector<float4>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)) == 0;
}

void write_png(const fs::path& path, const std::vector<float4>& pixels, std::size_t width, std::size_t height)
{
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    auto byte = [](float v) {
        const float c = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        return static_cast<unsigned char>(std::lround(c * 255.0f));
    };
    for (std::size_t y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(static_cast<int>(y));
        for (std::size_t x = 0; x < width; ++x) {
            const float4& p = pixels[y * width + x];
            row[x] = cv::Vec3b(byte(p.z), byte(p.y), byte(p.x));  // OpenCV's order is BGR
        }
    }
    if (!cv::imwrite(path.string(), image))
        throw std::runtime_error("Cannot write " + path.string());
    std::printf("wrote %s\n", path.c_str());
}

// --- accuracy ---

struct accuracy {
    std::size_t checked = 0;
    double median = 0, p90 = 0, worst = 0;
};

// The match against the double-precision conversion, over the pixels inside
// the match's domain (every `step`-th pixel at most).
accuracy match_accuracy(const options& o, const std::vector<float4>& input, const std::vector<float4>& output)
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
    accuracy a;
    a.checked = errors.size();
    if (errors.empty())
        return a;
    std::sort(errors.begin(), errors.end());
    a.median = errors[errors.size() / 2];
    a.p90 = errors[errors.size() * 9 / 10];
    a.worst = errors.back();
    return a;
}

// --- a planar frame ---

// The same two roads through the Metal-shaped layer over the same OpenCL
// device (the layer the GPU filter runs on here): its program, resources and
// frame of its own, timed as (a) and (b), and its grade against OpenCL's.
void metal_layer_share(VelmoraCore::ResourceManager& manager, const std::vector<float4>& scene, const options& o,
                       const RenderParameters& match, const RenderParameters& grade,
                       const std::vector<float4>& opencl_grade, const stats& opencl_match, const stats& opencl_grade_time)
{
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
        manager.load_resources(metal_index, queue, program, match, no_overlay));
    std::optional<ScopedResourceStore> grade_store(
        manager.load_resources(metal_index, queue, program, grade, no_overlay));
    gpu::mtl_buffer<float4> frame(std::get<gpu::mtl_device>(device), o.width, o.height);
    auto render_once = [&](const RenderParameters& parameters, const ScopedResourceStore& store) {
        gpu::write(queue, frame, scene.data());
        const auto t = clock_type::now();
        gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
        VelmoraCore::Renderer::render(queue, program, frame, store, parameters);
        encoding.end();
        return seconds_since(t);
    };
    std::vector<double> match_times, grade_times;
    double match_first = 0, grade_first = 0;
    for (int i = 0; i < o.iterations + 1; ++i) {
        const double m = render_once(match, *match_store);
        const double g = render_once(grade, *grade_store);
        (i == 0 ? match_first : match_times.emplace_back()) = m;
        (i == 0 ? grade_first : grade_times.emplace_back()) = g;
    }
    std::vector<float4> out(scene.size());
    gpu::read(queue, frame, out.data());
    double worst = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
        worst = std::max({worst, static_cast<double>(std::fabs(out[i].x - opencl_grade[i].x)),
                          static_cast<double>(std::fabs(out[i].y - opencl_grade[i].y)),
                          static_cast<double>(std::fabs(out[i].z - opencl_grade[i].z))});
    const stats m = summarise(match_times), g = summarise(grade_times);
    std::printf("\nMetal-shaped layer over the same OpenCL device (program set-up %.3f s):\n", build);
    std::printf("  match road:  %s, %.2fx (a); first frame %s\n", range_text(m).c_str(),
                m.median / opencl_match.median, ms(match_first).c_str());
    std::printf("  full grade:  %s, %.2fx (b); first frame %s\n", range_text(g).c_str(),
                g.median / opencl_grade_time.median, ms(grade_first).c_str());
    std::printf("  full grade against OpenCL's: worst difference %.2e\n", worst);
}

// A frame through the plug-in's entry point as each host sends it, paired
// with OpenColorIO's CPU processor applying the plug-in's exported .cube.
void entry_share(const options& o, const std::vector<float4>& scene)
{
    const auto camera_text = [](demo::camera c) {
        const auto& d = demo::describe(c);
        return std::string(d.model) + " " + d.profile_name;
    };
    const vl_bench::entry_settings match{camera_text(o.source), camera_text(o.target), ""};
    // The bench's full grade as the render command's settings take it.
    const vl_bench::entry_settings grade{
        match.source, match.target,
        "exposure = 0.35\ntemperature = 200\ntint = 3\n"
        "shadows_hue = 210\nshadows_saturation = 0.15\nmidtones_hue = 30\nmidtones_saturation = 0.1\n"
        "highlights_hue = 45\nhighlights_saturation = 0.12\n"
        "lift = 0.02\ngamma = -0.03\ngain = 0.05\n"
        "luma_curve = 0,0 0.5,0.48 1,1\nred_curve = 0,0 0.25,0.22 0.75,0.79 1,1\ngreen_curve = 0,0 0.5,0.52 1,1\n"
        "hsl_hue = 0.3,0.02 0.6,-0.02\nhsl_saturation = 0.5,0.03\nhsl_luminance = 0.15,-0.02\n"
        "black_point = 0.02\nmid_point = 0.5\nwhite_point = 0.97\nsaturation = 115\n"
        "[options]\noutput_transform = on\n"};
    vl_bench::entry_options eo;
    eo.demo_root = fs::absolute(o.demo_root);
    eo.width = o.width;
    eo.height = o.height;
    eo.rounds = o.entry_rounds;
    eo.threads = o.peer_threads;
    const vl_bench::entry_report report = vl_bench::time_entry_roads(eo, match, grade, scene);
    std::printf("\nthrough the plug-in's entry point (the stand-in host's frames, float, %zux%zu), each frame paired "
                "with the peer:\n  peer: %s\n",
                o.width, o.height, report.peer_text.c_str());
    std::vector<stats> ratios;
    for (const auto& road : report.roads) {
        std::vector<double> r;
        for (std::size_t i = 0; i < road.ours.size(); ++i)
            r.push_back(road.peer[i] > 0 ? road.ours[i] / road.peer[i] : 0.0);
        ratios.push_back(summarise(r));
        std::printf("  %-22s ours %s; peer %s; ratio %.2f (%.2f..%.2f); worst difference from the peer %.2e\n",
                    road.what.c_str(), range_text(summarise(road.ours)).c_str(),
                    range_text(summarise(road.peer)).c_str(), ratios.back().median, ratios.back().low,
                    ratios.back().high, road.worst_difference);
    }
    const auto line = [&](const char* what, std::size_t k, double target) {
        if (k < ratios.size())
            std::printf("%s %.2f  (spread %.2f..%.2f, target <= %.0fx: %s)\n", what, ratios[k].median,
                        ratios[k].low, ratios[k].high, target, ratios[k].median <= target ? "met" : "missed");
    };
    std::printf("\n");
    line("entry match / OpenColorIO:", 0, 1.0);
    line("entry grade / OpenColorIO:", 1, 2.0);
    line("entry match, Premiere / OpenColorIO:", 2, 1.0);
    line("entry grade, Premiere / OpenColorIO:", 3, 2.0);
}

// Times the camera curve and the match lookup over planar copies of the frame
// (the experimental kernels) against the library's float4 kernels, and checks
// that they agree. Returns the planar match lookup's median.
double planar_share(opencl_env& env, const gpu::cl_program& program, const gpu::cl_buffer<float4>& frame,
                    const std::vector<float4>& scene, const ScopedResourceStore& store, int iterations)
{
    using api = gpu::opencl;
    const std::string text = std::string(vl_str_kernels_opencl) + vl_bench::planar_kernels;
    const gpu::cl_program planar(env.cl_context(), env.cl_device(), text, std::string());
    gpu::cl_command_queue& queue = env.queue();

    const std::size_t count = scene.size();
    std::vector<std::vector<float>> planes(3, std::vector<float>(count));
    for (std::size_t i = 0; i < count; ++i) {
        planes[0][i] = scene[i].x;
        planes[1][i] = scene[i].y;
        planes[2][i] = scene[i].z;
    }
    std::vector<gpu::cl_buffer<float>> plane_buffers;
    for (int c = 0; c < 3; ++c)
        plane_buffers.emplace_back(env.cl_context(), count);
    auto restore_planes = [&]() {
        for (int c = 0; c < 3; ++c)
            gpu::write(queue, plane_buffers[c], planes[c].data());
        env.finish();
    };

    const auto& model = store.colorscience_models.at(ResourceType::source_colorscience_model).get().value;
    const auto& table = std::get<VelmoraCore::api_alternative<api>>(model.to_linear);
    const auto& match_lut = store.lut_3d<api>(ResourceType::camera_match_texture);
    std::vector<float4> texels(match_lut.width * match_lut.height * match_lut.depth);
    gpu::read(queue, match_lut, texels.data());
    std::vector<gpu::cl_buffer<float>> lut_planes;
    for (int c = 0; c < 3; ++c) {
        std::vector<float> plane(texels.size());
        for (std::size_t i = 0; i < texels.size(); ++i)
            plane[i] = c == 0 ? texels[i].x : c == 1 ? texels[i].y : texels[i].z;
        lut_planes.emplace_back(env.cl_context(), plane.size());
        gpu::write(queue, lut_planes.back(), plane.data());
    }

    const auto& hsl = store.lut_1d<api>(ResourceType::hsl_texture);
    // Baked per-channel tables of the lift/gamma/gain curves (any tables cost
    // the same to read).
    const auto knots = VelmoraCore::kernel_reference::lift_gamma_gain_curves(0.1, -0.1, 0.2);
    std::vector<VelmoraCore::ChannelStage> run;
    for (const auto& curve : {std::vector(knots.lift.begin(), knots.lift.end()),
                              std::vector(knots.gain.begin(), knots.gain.end()),
                              std::vector(knots.gamma.begin(), knots.gamma.end())})
        run.push_back({[curve](int, double v) {
                           return VelmoraCore::kernel_reference::interpolate_constrained_cubic(v, curve, true);
                       },
                       curve.front().x, curve.back().x, std::string()});
    const auto tables = VelmoraCore::bake_channel_tables(run);
    if (!tables)
        throw std::runtime_error("the bench's lift/gamma/gain run did not bake");
    const VelmoraCore::OpenClReadTexture<float4, 1> table_texture(env.cl_context(), tables->texels.size(),
                                                                  tables->texels.data());
    const auto& ends = tables->ends;
    const auto f4 = [](const VelmoraCore::kernel_reference::double4& v) {
        return float4{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0.0f};
    };
    const auto component = [](const VelmoraCore::kernel_reference::double4& v, int c) {
        return static_cast<float>(c == 0 ? v.x : c == 1 ? v.y : v.z);
    };

    const std::array<std::size_t, 2> plane_grid{count, 1};
    struct contender {
        const char* what;
        std::function<void()> float4_launch, planar_launch;
    };
    const contender contenders[] = {
        {"camera curve (decode source)",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_transfer_function"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_transfer_function", frame.width,
                                                                         frame.height),
                                    frame, frame.width,
                                    frame.height, frame.pitch, false, model.bounds[0], model.mid_cv, model.bounds[1],
                                    table.width, table);
         },
         [&]() {
             for (int c = 0; c < 3; ++c)
                 gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_transfer_planar"), plane_grid,
                                        plane_buffers[c], static_cast<unsigned int>(count), model.bounds[0],
                                        model.mid_cv, model.bounds[1], table.width, table);
         }},
        {"3-D LUT (camera match)",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_3d_lut"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_3d_lut", frame.width, frame.height),
                                    frame, frame.width, frame.height, frame.pitch, false, match_lut.width, match_lut);
         },
         [&]() {
             gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_lut3d_planar"), plane_grid, plane_buffers[0],
                                    plane_buffers[1], plane_buffers[2], static_cast<unsigned int>(count),
                                    static_cast<unsigned int>(match_lut.width), lut_planes[0], lut_planes[1],
                                    lut_planes[2]);
         }},
        {"baked tables (lift/gamma/gain)",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_channel_tables"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_channel_tables", frame.width,
                                                                         frame.height),
                                    frame, frame.width,
                                    frame.height, frame.pitch, false, static_cast<float>(ends.low),
                                    static_cast<float>(ends.high), f4(ends.low_value), f4(ends.low_slope),
                                    f4(ends.high_value), f4(ends.high_slope), table_texture.width, table_texture);
         },
         [&]() {
             for (int c = 0; c < 3; ++c)
                 gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_channel_tables_planar"), plane_grid,
                                        plane_buffers[c], static_cast<unsigned int>(count), c,
                                        static_cast<float>(ends.low), static_cast<float>(ends.high),
                                        component(ends.low_value, c), component(ends.low_slope, c),
                                        component(ends.high_value, c), component(ends.high_slope, c),
                                        table_texture.width, table_texture);
         }},
        {"HSL curves",
         [&]() {
             gpu::execute_kernel<2>(queue, program.kernel("apply_hsl_curves"),
                                    VelmoraCore::kernel_grid::frame_grid("apply_hsl_curves", frame.width, frame.height),
                                    frame, frame.width, frame.height, frame.pitch, false, hsl.width, hsl);
         },
         [&]() {
             gpu::execute_kernel<2>(queue, planar.kernel("vl_bench_hsl_planar"), plane_grid, plane_buffers[0],
                                    plane_buffers[1], plane_buffers[2], static_cast<unsigned int>(count),
                                    static_cast<unsigned int>(hsl.width), hsl);
         }},
    };

    std::printf("\nthe library's float4 kernels against a planar frame (one float plane per channel; bench prototypes\n"
                "of the same lookups, one value per work item, same frame; planar times include all three planes):\n");
    std::printf("  %-30s %12s %12s %8s %12s\n", "lookup", "float4", "planar", "speed-up", "max diff");
    double planar_lut = 0;
    for (const contender& k : contenders) {
        const bool is_lut = std::string_view(k.what).starts_with("3-D LUT");
        std::vector<double> float4_times, planar_times;
        double worst = 0;
        for (int i = 0; i < iterations + 1; ++i) {
            gpu::write(queue, frame, scene.data());
            env.finish();
            auto t = clock_type::now();
            k.float4_launch();
            env.finish();
            if (i > 0)
                float4_times.push_back(seconds_since(t));
            restore_planes();
            t = clock_type::now();
            k.planar_launch();
            env.finish();
            if (i > 0)
                planar_times.push_back(seconds_since(t));
            if (i == 0) {
                const std::vector<float4> packed = download(env, frame);
                std::vector<float> plane(count);
                for (int c = 0; c < 3; ++c) {
                    gpu::read(queue, plane_buffers[c], plane.data());
                    for (std::size_t p = 0; p < count; ++p) {
                        const float want = c == 0 ? packed[p].x : c == 1 ? packed[p].y : packed[p].z;
                        worst = std::max(worst, static_cast<double>(std::fabs(plane[p] - want)));
                    }
                }
            }
        }
        const double f4 = summarise(float4_times).median, pl = summarise(planar_times).median;
        std::printf("  %-30s %12s %12s %7.1fx %12.2e\n", k.what, ms(f4).c_str(), ms(pl).c_str(), pl > 0 ? f4 / pl : 0.0,
                    worst);
        if (is_lut)
            planar_lut = pl;
    }
    return planar_lut;
}

int run(const options& o)
{
    std::optional<scratch_kernel_cache> cold_cache;
    if (o.cold_cache)
        cold_cache.emplace();

    // The resource manager finds the camera packs under the fixed-path root.
    const fs::path demo_root = fs::absolute(o.demo_root);
    ::setenv("VELMORA_ROOT", demo_root.c_str(), 1);
    for (const demo::camera c : {o.source, o.target}) {
        const auto& d = demo::describe(c);
        const fs::path pack = fs::path(velmora::platform::profiles_folder()) / d.pack / (d.pack + ".pack");
        if (!fs::is_regular_file(pack))
            throw std::runtime_error("demo camera pack " + pack.string() +
                                     " not found: build the velmora_demo target, or pass --demo-root");
    }

    const auto& src = demo::describe(o.source);
    const auto& tgt = demo::describe(o.target);
    std::printf("vl_bench: %zux%zu float4 frame, %s %s (%s) -> %s %s (%s), %d iterations, medians\n", o.width,
                o.height, src.manufacturer.c_str(), src.model.c_str(), src.profile_name.c_str(),
                tgt.manufacturer.c_str(), tgt.model.c_str(), tgt.profile_name.c_str(), o.iterations);

    opencl_env env;
    std::printf("device: %s\n", env.device_text().c_str());

    // Program build: first from source, then again (PoCL finds its cache).
    auto start = clock_type::now();
    gpu::program_holder program_holder = VelmoraCore::Renderer::initialize_program(env.device, env.context);
    const double first_build = seconds_since(start);
    start = clock_type::now();
    { gpu::program_holder again = VelmoraCore::Renderer::initialize_program(env.device, env.context); }
    const double second_build = seconds_since(start);
    const auto& program = std::get<gpu::cl_program>(program_holder);
    std::printf("program build, %s: %.3f s\n", o.cold_cache ? "empty kernel cache (cold)" : "first in this run",
                first_build);
    std::printf("program build, cached: %.3f s\n", second_build);

    start = clock_type::now();
    const std::vector<float4> scene = vl_bench::make_scene(o.width, o.height, o.source);
    std::printf("scene synthesised in %.2f s (not timed below)\n", seconds_since(start));

    VelmoraCore::ResourceManager manager;
    const RenderParameters match = match_parameters(o);
    const RenderParameters grade = grade_parameters(o);
    const VelmoraCore::Bitmap no_overlay;
    start = clock_type::now();
    std::optional<ScopedResourceStore> grade_store(
        manager.load_resources(gpu_index, env.queue(), program, grade, no_overlay));
    const double first_load = seconds_since(start);
    start = clock_type::now();
    std::optional<ScopedResourceStore> match_store(
        manager.load_resources(gpu_index, env.queue(), program, match, no_overlay));
    const double cached_load = seconds_since(start);
    std::printf("resource load, first (reads packs and view LUT, bakes the 64^3 match): %s; match road's, "
                "from the cache: %.3f ms\n",
                ms(first_load).c_str(), cached_load * 1e3);

    gpu::cl_buffer<float4> frame(env.cl_context(), o.width, o.height);
    auto restore = [&]() {
        gpu::write(env.queue(), frame, scene.data());
        env.finish();
    };

    auto render_once = [&](const RenderParameters& parameters, const ScopedResourceStore& store) {
        restore();
        const auto t = clock_type::now();
        VelmoraCore::Renderer::render(env.queue(), program, frame, store, parameters);
        env.finish();
        return seconds_since(t);
    };

    // Both roads as the renderer plans them: the launches, each of which can
    // be timed alone.
    const VelmoraCore::RenderPlan match_plan = VelmoraCore::Renderer::plan(env.queue(), program, frame, *match_store, match);
    start = clock_type::now();
    const VelmoraCore::RenderPlan grade_plan = VelmoraCore::Renderer::plan(env.queue(), program, frame, *grade_store, grade);
    const double first_grade_plan = seconds_since(start);
    // Making a plan, which bakes the per-channel runs into tables.
    std::vector<double> plan_times, unbaked_plan_times;
    for (int i = 0; i < 5; ++i) {
        auto t = clock_type::now();
        (void)VelmoraCore::Renderer::plan(env.queue(), program, frame, *grade_store, grade);
        plan_times.push_back(seconds_since(t));
        t = clock_type::now();
        (void)VelmoraCore::Renderer::plan(env.queue(), program, frame, *grade_store, grade,
                                          VelmoraCore::PlanOptions{.bake_channel_runs = false});
        unbaked_plan_times.push_back(seconds_since(t));
    }
    std::printf("full grade plan made: first %s (bakes its per-channel runs), then %s (the bakes from the cache), "
                "%s without baking\n",
                ms(first_grade_plan).c_str(), ms(summarise(plan_times).median).c_str(),
                ms(summarise(unbaked_plan_times).median).c_str());
    // The memory floor: one float4 read and write over the frame in place.
    const auto floor_pass = [&]() {
        gpu::execute_kernel<2>(env.queue(), program.kernel("convert_float4_rgba_bgra"),
                               std::array<std::size_t, 2>{frame.width, frame.height}, frame, frame.width, frame.height,
                               frame.pitch, false);
    };

    // The machine may be shared, so every measurement of one round follows the
    // other before the next round starts: a change in load falls on all of
    // them. Round 0 is the first frame after the program's set-up; it is
    // reported apart.
    std::vector<double> match_times, grade_times, floor_times;
    std::vector<std::vector<double>> step_times(grade_plan.steps.size());
    // Each launch of a plan alone over the restored scene, waiting for it;
    // round 0 (the first) is not kept.
    const auto time_steps = [&](const VelmoraCore::RenderPlan& plan, std::vector<std::vector<double>>& times,
                                int round) {
        restore();
        for (std::size_t k = 0; k < plan.steps.size(); ++k) {
            const auto t = clock_type::now();
            plan.steps[k].launch();
            env.finish();
            if (round > 0)
                times[k].push_back(seconds_since(t));
        }
    };
    double match_first = 0, grade_first = 0;
    std::vector<float4> match_out, grade_out, steps_out;
    for (int i = 0; i < o.iterations + 1; ++i) {
        const double m = render_once(match, *match_store);
        if (i == 0)
            match_out = download(env, frame);
        const double g = render_once(grade, *grade_store);
        if (i == 0)
            grade_out = download(env, frame);
        (i == 0 ? match_first : match_times.emplace_back()) = m;
        (i == 0 ? grade_first : grade_times.emplace_back()) = g;

        time_steps(grade_plan, step_times, i);
        if (i == 0)
            steps_out = download(env, frame);

        restore();
        const auto t = clock_type::now();
        floor_pass();
        env.finish();
        if (i > 0)
            floor_times.push_back(seconds_since(t));
    }
    const stats match_time = summarise(match_times);
    const stats grade_time = summarise(grade_times);
    const double floor = summarise(floor_times).median;
    std::printf("\n(a) match road, Renderer::render to queue finished:  %s; first frame %s\n",
                range_text(match_time).c_str(), ms(match_first).c_str());
    std::printf("(b) full grade, Renderer::render to queue finished:  %s; first frame %s\n",
                range_text(grade_time).c_str(), ms(grade_first).c_str());
    std::printf("(c) memory floor, one float4 read and write pass:     %s\n", ms(floor).c_str());

    auto print_plan = [](const char* what, const VelmoraCore::RenderPlan& plan) {
        std::printf("%s:", what);
        for (const auto& step : plan.steps)
            std::printf(" %s;", step.label.c_str());
        std::printf("\n");
    };
    std::printf("\n");
    print_plan("match road launches", match_plan);
    print_plan("full grade launches", grade_plan);
    for (const auto& step : grade_plan.steps)
        if (step.kernel == "apply_channel_tables")
            std::printf("  baked into one table per channel: %s (worst distance from the stages' double-precision "
                        "chain %.2e)\n",
                        step.label.c_str(), step.table_error);

    const bool stages_reproduce = same_bits(steps_out, grade_out);
    std::vector<stats> step_stats;
    for (const auto& t : step_times)
        step_stats.push_back(summarise(t));
    const auto print_stages = [&](const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times) {
        double sum = 0;
        for (const stats& t : times)
            sum += t.median;
        std::printf("  %-18s %-28s %10s %7s %8s %8s\n", "stage", "kernel", "median", "share", "ns/px", "x floor");
        for (std::size_t k = 0; k < plan.steps.size(); ++k) {
            const double m = times[k].median;
            std::printf("  %-18s %-28s %10s %6.1f%% %8.2f %8.1f\n", plan.steps[k].label.c_str(),
                        plan.steps[k].kernel.c_str(), ms(m).c_str(), 100.0 * m / sum,
                        m * 1e9 / static_cast<double>(o.width * o.height), floor > 0 ? m / floor : 0.0);
        }
        std::printf("  %-18s %-28s %10s %7s %8s %8.1f\n", "sum", "", ms(sum).c_str(), "", "",
                    floor > 0 ? sum / floor : 0.0);
    };
    std::printf("\nper stage, full grade (each launch alone over the frame, to queue finished; floor = (c)):\n");
    print_stages(grade_plan, step_stats);
    std::printf("  launches one by one %s the renderer's result bit for bit\n",
                stages_reproduce ? "reproduce" : "DO NOT reproduce");

    // The baked runs against their stages launched apart, over the scene.
    restore();
    VelmoraCore::Renderer::plan(env.queue(), program, frame, *grade_store, grade,
                                VelmoraCore::PlanOptions{.bake_channel_runs = false})
        .run();
    const std::vector<float4> apart_out = download(env, frame);
    double baked_worst = 0.0;
    for (std::size_t i = 0; i < apart_out.size(); ++i)
        for (const auto& [a, b] : {std::pair{apart_out[i].x, grade_out[i].x}, std::pair{apart_out[i].y, grade_out[i].y},
                                   std::pair{apart_out[i].z, grade_out[i].z}})
            baked_worst = std::max(baked_worst, static_cast<double>(std::fabs(a - b)));
    std::printf("  full grade with its runs baked against its stages apart, over the scene: worst difference %.2e\n",
                baked_worst);

    // The same grade with no run baked: every stage's own kernel alone, as
    // roads that bake nothing run them.
    const VelmoraCore::RenderPlan apart_plan = VelmoraCore::Renderer::plan(
        env.queue(), program, frame, *grade_store, grade, VelmoraCore::PlanOptions{.bake_channel_runs = false});
    std::vector<std::vector<double>> apart_times(apart_plan.steps.size());
    for (int i = 0; i < o.iterations + 1; ++i)
        time_steps(apart_plan, apart_times, i);
    std::vector<stats> apart_stats;
    for (const auto& t : apart_times)
        apart_stats.push_back(summarise(t));
    std::printf("\nper stage, the same grade with no run baked:\n");
    print_stages(apart_plan, apart_stats);

    const double planar_lut = planar_share(env, program, frame, scene, *grade_store, o.iterations);
    metal_layer_share(manager, scene, o, match, grade, grade_out, match_time, grade_time);

    const accuracy acc = match_accuracy(o, scene, match_out);
    std::printf("\nmatch against the double-precision conversion (%zu pixels inside the match domain): median %.2e, "
                "90th percentile %.2e, worst %.2e\n",
                acc.checked, acc.median, acc.p90, acc.worst);

    if (o.peer) {
        const auto ffmpeg = vl_bench::find_ffmpeg(o.ffmpeg);
        if (!ffmpeg) {
            std::printf("\npeer: ffmpeg ('%s') does not run; peer not measured\n", o.ffmpeg.c_str());
        } else {
            // The match sampled through the same road: a frame holding the
            // 65^3 lattice, red fastest, rendered with the match parameters.
            std::vector<float4> lattice = VelmoraCore::Utils::identity_rgba_lut(cube_size);
            gpu::cl_buffer<float4> lattice_frame(env.cl_context(), cube_size * cube_size, cube_size);
            gpu::write(env.queue(), lattice_frame, lattice.data());
            VelmoraCore::Renderer::render(env.queue(), program, lattice_frame, *match_store, match);
            lattice = download(env, lattice_frame);

            scratch_folder work;
            VelmoraCore::Utils::write_cube_lut(work.path() / "match.cube", cube_size, lattice);
            vl_bench::write_gbrpf32(work.path() / "frame.raw", scene);
            const std::string trilinear = "lut3d=file=match.cube:interp=trilinear";
            const std::string tetrahedral = "lut3d=file=match.cube:interp=tetrahedral";
            // Each ffmpeg measurement beside one match and one grade of ours,
            // so that the ratios compare like with like on a shared machine.
            // ffmpeg's figure is a steady state (its first frame is taken off),
            // so ours is a frame's second render: the first after ffmpeg has
            // run wakes the runtime's threads and refills the caches.
            std::vector<double> tri, tet, passed, paired_match, paired_grade;
            std::string command;
            for (int r = 0; r < o.ffmpeg_runs; ++r) {
                for (const std::string* filter : {&trilinear, &tetrahedral}) {
                    render_once(match, *match_store);
                    paired_match.push_back(render_once(match, *match_store));
                    render_once(grade, *grade_store);
                    paired_grade.push_back(render_once(grade, *grade_store));
                    const auto one = vl_bench::time_ffmpeg(*ffmpeg, work.path(), o.width, o.height, *filter,
                                                           o.ffmpeg_frames);
                    (filter == &trilinear ? tri : tet).push_back(one.filter_seconds);
                    if (filter == &trilinear) {
                        passed.push_back(one.loop_seconds);
                        command = one.command;
                    }
                }
            }
            vl_bench::run_ffmpeg_once(*ffmpeg, work.path(), o.width, o.height, trilinear);
            const auto peer_out = vl_bench::read_gbrpf32(work.path() / "out.raw", scene.size());
            double worst = 0, sum = 0;
            for (std::size_t i = 0; i < scene.size(); ++i) {
                const double d = std::max({std::fabs(peer_out[i].x - match_out[i].x),
                                           std::fabs(peer_out[i].y - match_out[i].y),
                                           std::fabs(peer_out[i].z - match_out[i].z)});
                worst = std::max(worst, d);
                sum += d;
            }
            const stats tri_time = summarise(tri);
            const stats tet_time = summarise(tet);
            std::printf("\npeer: ffmpeg lut3d with the match as a %zu-point .cube (sampled through the match road),\n"
                        "      gbrpf32le frame held in memory by the loop filter; ffmpeg -benchmark real time of\n"
                        "      %d frames minus that of 1 frame, per frame; %d runs each:\n",
                        cube_size, o.ffmpeg_frames, o.ffmpeg_runs);
            std::printf("  lut3d trilinear:    %s\n", range_text(tri_time).c_str());
            std::printf("  lut3d tetrahedral:  %s\n", range_text(tet_time).c_str());
            std::printf("  loop alone:         %s (not subtracted)\n", range_text(summarise(passed)).c_str());
            std::printf("  command: %s\n", command.c_str());
            std::printf("  ffmpeg (trilinear) against our match road: worst difference %.2e, mean %.2e\n", worst,
                        sum / static_cast<double>(scene.size()));
            if (tri_time.median <= 0 || tet_time.median <= 0) {
                std::printf("  (the peer's time is not above the noise at this frame size: no ratios)\n");
            } else {
                const stats ours_match = summarise(paired_match), ours_grade = summarise(paired_grade);
                std::printf("\nratios to ffmpeg, medians; ours timed between the ffmpeg runs (match road %s, full "
                            "grade %s, floor %s):\n",
                            ms(ours_match.median).c_str(), ms(ours_grade.median).c_str(), ms(floor).c_str());
                const auto ratio = [](const char* what, double ours, double peer, double target) {
                    std::printf("  %-32s %6.2f", what, ours / peer);
                    if (target > 0)
                        std::printf("  (target <= %.2f: %s)", target, ours / peer <= target ? "met" : "missed");
                    std::printf("\n");
                };
                ratio("match road / lut3d trilinear:", ours_match.median, tri_time.median, 1.0);
                ratio("full grade / lut3d trilinear:", ours_grade.median, tri_time.median, 4.0);
                ratio("match road / lut3d tetrahedral:", ours_match.median, tet_time.median, 0.0);
                ratio("full grade / lut3d tetrahedral:", ours_grade.median, tet_time.median, 0.0);
                ratio("memory floor / lut3d trilinear:", floor, tri_time.median, 0.0);
                ratio("planar 3-D LUT / lut3d trilinear:", planar_lut, tri_time.median, 0.0);
            }
        }
    }

    if (o.entry_rounds > 0)
        entry_share(o, scene);

    if (o.png_dir) {
        // The match as a display shows it: the match road and the target's view LUT.
        RenderParameters view = match;
        view.apply_output_transform = true;
        std::optional<ScopedResourceStore> view_store(
            manager.load_resources(gpu_index, env.queue(), program, view, no_overlay));
        render_once(view, *view_store);
        const std::vector<float4> view_out = download(env, frame);
        view_store.reset();

        fs::create_directories(*o.png_dir);
        const std::string s = name_of(o.source), t = name_of(o.target);
        write_png(*o.png_dir / ("source_" + s + ".png"), scene, o.width, o.height);
        write_png(*o.png_dir / ("match_" + s + "_to_" + t + ".png"), match_out, o.width, o.height);
        write_png(*o.png_dir / ("match_" + s + "_to_" + t + "_display.png"), view_out, o.width, o.height);
        write_png(*o.png_dir / ("grade_" + s + "_to_" + t + ".png"), grade_out, o.width, o.height);
    }

    match_store.reset();
    grade_store.reset();

    // The run fails when the numbers would not mean what they say.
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

}  // namespace

int main(int argc, char** argv)
{
    const options o = parse(argc, argv);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vl_bench: %s\n", e.what());
        return 1;
    }
}
