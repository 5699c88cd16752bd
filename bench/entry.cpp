/*
 * Times the plug-in's render calls against OpenColorIO's CPU processor and collects the figures
 * per road. time_entry_roads points the environment at a scratch installation, writes two settings
 * files and runs time_host once as After Effects and once as Premiere. The first run exports the
 * .cube files that the peers of both runs read, so that order must stay. time_host renders from
 * frames on a page and off it, counts launches and memory objects in separate untimed renders,
 * then times the rounds and compares pixels. The counters are plain globals filled by replacement
 * entries in the OpenCL table, so counted renders must not overlap.
 */
#include "bench/entry.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "host/frames.h"
#include "host/host.h"
#include "host/lut_command.h"
#include "host/plugin_library.h"
#include "host/render_calls.h"
#include "host/render_command.h"
#include "pipeline/camera_list.h"
#include "platform/opencl_api.h"

namespace vl_bench {

namespace {

namespace fs = std::filesystem;
namespace OCIO = OCIO_NAMESPACE;
using clock_type = std::chrono::steady_clock;
using velmora::host::ChannelOrder;
using velmora::host::EffectInstance;
using velmora::host::Frame;
using velmora::host::Host;
using velmora::host::Identity;
using velmora::host::Image;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// An environment variable set for the life of the object, then put back.
class scoped_env {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; the callers
    // here pass literals. The old value is copied before setenv, which may invalidate what getenv
    // returned.
    scoped_env(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_env()
    {
        // Tells unset from empty: a variable that didn't exist before is removed again, not left
        // behind as an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A scratch root holding a copy of the demo installation, and a home folder:
// the plug-in writes its logs and settings there, never into the build tree.
class scratch_install {
public:
    explicit scratch_install(const fs::path& demo_root)
    {
        // mkdtemp writes the folder's final name over the X's in this string, so the string must
        // be writable and gives the path only after the call.
        std::string pattern = (fs::temp_directory_path() / "vl_bench-entry.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot create a scratch folder for the entry-point runs");
        path_ = pattern;
        fs::create_directories(root() / "Library");
        fs::copy(demo_root / "Library", root() / "Library", fs::copy_options::recursive);
        fs::create_directories(home());
    }
    ~scratch_install()
    {
        // With an error code, remove_all reports file-system errors without throwing, which
        // matters in a destructor that may run while another exception is passing through.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_install(const scratch_install&) = delete;
    scratch_install& operator=(const scratch_install&) = delete;
    fs::path root() const { return path_ / "root"; }
    fs::path home() const { return path_ / "home"; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Kernel launches of the channel-order conversion passes, counted through
// the OpenCL table both roads launch through, plug-in included.
int conversion_launches = 0;

// Forwards through real_functions() and not through the table it is installed in, which would lead
// back here. The launch is passed on unchanged whatever the name check finds.
cl_int counting_launch(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset,
                       const size_t* global, const size_t* local, cl_uint waits, const cl_event* wait_list,
                       cl_event* event)
{
    const auto& real = platform::opencl::real_functions();
    char name[64] = {};
    // One byte less than the array is offered, so the name stays null-terminated. A kernel whose
    // name can't be read, or doesn't fit, goes uncounted but is still launched.
    if (real.GetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr) == CL_SUCCESS &&
        std::string_view(name).starts_with("convert_float4_"))
        ++conversion_launches;
    return real.EnqueueNDRangeKernel(queue, kernel, dims, offset, global, local, waits, wait_list, event);
}

// Device memory objects made through the same table, and those of at least
// `frame_object_bytes` (a whole frame).
int objects_made = 0, frame_objects_made = 0;
std::size_t frame_object_bytes = 0;

cl_mem counting_buffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* err)
{
    ++objects_made;
    if (size >= frame_object_bytes)
        ++frame_objects_made;
    return platform::opencl::real_functions().CreateBuffer(context, flags, size, host, err);
}

cl_mem counting_image(cl_context context, cl_mem_flags flags, const cl_image_format* format, const cl_image_desc* desc,
                      void* host, cl_int* err)
{
    // Images add to the total but not to the frame-sized count, whatever their size.
    ++objects_made;
    return platform::opencl::real_functions().CreateImage(context, flags, format, desc, host, err);
}

// The device objects `render` makes, and of them those holding a frame of
// `frame_bytes`; no other thread may call OpenCL meanwhile.
template <typename Render>
std::pair<int, int> device_objects(const Render& render, std::size_t frame_bytes)
{
    platform::opencl::scoped_override count;
    count.table().CreateBuffer = &counting_buffer;
    count.table().CreateImage = &counting_image;
    // Reset here so that the result covers this one render. The threshold must be in place by then
    // too, since counting_buffer compares against it.
    objects_made = frame_objects_made = 0;
    frame_object_bytes = frame_bytes;
    render();
    return {objects_made, frame_objects_made};
}

// The conversion passes `render` launches; no other thread may call OpenCL meanwhile.
template <typename Render>
int conversion_passes(const Render& render)
{
    platform::opencl::scoped_override count;
    count.table().EnqueueNDRangeKernel = &counting_launch;
    conversion_launches = 0;
    render();
    return conversion_launches;
}

// Goes through a real file so that the host's own reader parses the settings. Without grade lines
// the [grade] section is left out altogether, which gives the match alone. The inner block closes
// the stream before the file is read back.
velmora::host::RenderSettings settings_file(const fs::path& path, const entry_settings& s)
{
    {
        std::ofstream out(path);
        out << "source = " << s.source << "\ntarget = " << s.target << "\n";
        if (!s.grade.empty())
            out << "[grade]\n" << s.grade;
        if (!out)
            throw std::runtime_error("Cannot write " + path.string());
    }
    return velmora::host::read_render_settings(path.string());
}

// The plug-in's own export of the instance's settings as a 65-point ".cube".
void export_cube(Host& host, EffectInstance& instance, const fs::path& path)
{
    const auto run = velmora::host::export_lut_through_entry(host, instance, velmora::host::lut_popup_choice(65),
                                                             path.string());
    if (run.err != PF_Err_NONE || !fs::exists(path))
        throw std::runtime_error("The plug-in's LUT export failed (" + std::to_string(run.err) + ")");
}

// OpenColorIO's CPU processor of one ".cube", applied to an RGBA float frame
// in place, its rows split over `threads` threads.
class ocio_peer {
public:
    // At least one thread, since apply() divides by this count.
    ocio_peer(const fs::path& cube, int threads) : threads_(std::max(1, threads))
    {
        // A raw config brings no colour management of its own, so the processor does what the file
        // transform does and nothing more.
        OCIO::ConfigRcPtr config = OCIO::Config::CreateRaw()->createEditableCopy();
        OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
        file->setSrc(cube.c_str());
        file->setInterpolation(OCIO::INTERP_LINEAR);
        file->setDirection(OCIO::TRANSFORM_DIR_FORWARD);
        cpu_ = config->getProcessor(file)->getDefaultCPUProcessor();
    }

    void apply(std::vector<float>& rgba, std::size_t width, std::size_t height) const
    {
        std::vector<std::thread> pool;
        // Rounded up, so that the bands cover the last rows: 2160 rows over 8 threads give 270
        // each; 5 rows over 4 threads give bands of 2, 2 and 1, and the fourth is empty, which
        // ends the loop.
        const std::size_t band = (height + threads_ - 1) / threads_;
        for (int t = 0; t < threads_; ++t) {
            const std::size_t y0 = std::min(height, band * t), y1 = std::min(height, y0 + band);
            if (y0 == y1)
                break;
            // The bounds are captured by value because they belong to this turn of the loop; the
            // rest is captured by reference and stays valid, as the threads are joined before
            // apply() returns.
            pool.emplace_back([&, y0, y1] {
                // Describes the band's rows inside the caller's buffer without copying them, so
                // the result lands in place; the bands share no row, so the threads need no lock.
                OCIO::PackedImageDesc image(rgba.data() + y0 * width * 4, static_cast<long>(width),
                                            static_cast<long>(y1 - y0), 4);
                cpu_->apply(image);
            });
        }
        for (std::thread& t : pool)
            t.join();
    }

private:
    OCIO::ConstCPUProcessorRcPtr cpu_;
    int threads_;
};

// One host's two roads (match, grade), each frame paired with the peer.
void time_host(const Identity& identity, const char* host_name, const entry_options& o,
               const std::vector<velmora::host::RenderSettings>& settings, const std::vector<fs::path>& cubes,
               bool export_cubes, const Image& image, std::vector<entry_road>& roads)
{
    Host host(velmora::host::default_plugin_path(), identity);
    if (host.global_setup() != PF_Err_NONE || host.params_setup() != PF_Err_NONE)
        throw std::runtime_error(std::string("The plug-in's setup failed as ") + host_name);
    const auto profiles = VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());
    const ChannelOrder order = host.is_premiere() ? ChannelOrder::bgra : ChannelOrder::argb;
    Frame input(image.width, image.height, true, order);
    Frame output(image.width, image.height, true, order);
    input.set(image);
    // The placement applies to frames made from here on, so it is switched just around the two
    // heap frames and then put back.
    velmora::host::set_frame_placement(velmora::host::FramePlacement::off_page);
    Frame heap_input(image.width, image.height, true, order);
    Frame heap_output(image.width, image.height, true, order);
    velmora::host::set_frame_placement(velmora::host::FramePlacement::page);
    heap_input.set(image);
    const PF_Rect all{0, 0, image.width, image.height};
    // One frame as the host in question sends it: Premiere makes a single software render call,
    // After Effects asks for a pre-render of the whole frame first and renders only if that
    // succeeds. An error throws, so no failed frame enters the timings.
    const auto render = [&](EffectInstance& instance, Frame& input, Frame& output) {
        PF_Err err = PF_Err_NONE;
        if (host.is_premiere()) {
            err = velmora::host::software_render(host, instance, input, output);
        } else {
            PF_PreRenderOutput pre{};
            err = velmora::host::smart_pre_render(host, instance, all, all, pre);
            if (err == PF_Err_NONE)
                err = velmora::host::smart_render(host, instance, input, output);
        }
        if (err != PF_Err_NONE)
            throw std::runtime_error(std::string("The render answered ") + std::to_string(err) + " as " + host_name);
    };
    std::vector<float> peer_frame;
    for (std::size_t k = 0; k < settings.size(); ++k) {
        EffectInstance& instance = host.new_instance();
        if (host.sequence_setup(instance) != PF_Err_NONE)
            throw std::runtime_error("The plug-in's sequence setup failed");
        velmora::host::apply_settings(instance, settings[k], profiles);
        if (export_cubes)
            export_cube(host, instance, cubes[k]);
        const ocio_peer peer(cubes[k], o.threads);
        entry_road road;
        road.what = std::string(host_name) + (k == 0 ? " match" : " grade");
        // The first frames load the resources, build the program and make the copying road's buffer.
        render(instance, input, output);
        render(instance, heap_input, heap_output);
        road.passes = conversion_passes([&] { render(instance, input, output); });
        road.copying_passes = conversion_passes([&] { render(instance, heap_input, heap_output); });
        const std::size_t frame_bytes = image.width * image.height * 4;  // the smallest pixels, 8-bit
        std::tie(road.objects, road.frame_objects) =
            device_objects([&] { render(instance, input, output); }, frame_bytes);
        std::tie(road.copying_objects, road.copying_frame_objects) =
            device_objects([&] { render(instance, heap_input, heap_output); }, frame_bytes);
        for (int r = 0; r < o.rounds; ++r) {
            auto t = clock_type::now();
            render(instance, input, output);
            road.ours.push_back(seconds_since(t));
            t = clock_type::now();
            render(instance, heap_input, heap_output);
            road.copying.push_back(seconds_since(t));
            // The peer overwrites its input, so it gets a fresh copy of the scene in each round,
            // made before its clock starts.
            peer_frame = image.rgba;
            t = clock_type::now();
            peer.apply(peer_frame, image.width, image.height);
            road.peer.push_back(seconds_since(t));
        }
        const Image ours = output.get();
        const Image copied = heap_output.get();
        // Exact equality, with no tolerance and alpha included; with rounds run, both frames are
        // from the last one.
        if (ours.rgba != copied.rgba)
            throw std::runtime_error(std::string("The copying road's frame differs from the frame rendered in place as ") +
                                     host_name);
        // Steps pixel by pixel and leaves alpha out: 0.50 against 0.48 in one channel raises the
        // figure to at least 0.02. peer_frame is filled in the timed loop, so there must be at
        // least one round.
        for (std::size_t i = 0; i < ours.rgba.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c)
                road.worst_difference = std::max(road.worst_difference,
                                                 static_cast<double>(std::fabs(ours.rgba[i + c] - peer_frame[i + c])));
        host.sequence_setdown(instance);
        roads.push_back(std::move(road));
    }
    host.global_setdown();
    // Printed after the teardown, so that findings it adds are included; they are reported but
    // don't fail the run.
    for (const auto& f : host.findings().all())
        std::fprintf(stderr, "vl_bench: %s host finding: %s\n", host_name, f.c_str());
}

}  // namespace

entry_report time_entry_roads(const entry_options& o, const entry_settings& match, const entry_settings& grade,
                              const std::vector<VelmoraCore::gpu::float4>& scene)
{
    // The declaration order counts: both variables are set before time_host creates a host, and at
    // the end they are put back before the scratch folder they point into is deleted.
    const scratch_install install(o.demo_root);
    const scoped_env root("VELMORA_ROOT", install.root().string());
    const scoped_env home("HOME", install.home().string());
    const std::vector<velmora::host::RenderSettings> settings = {settings_file(install.path() / "match.ini", match),
                                                                 settings_file(install.path() / "grade.ini", grade)};
    const std::vector<fs::path> cubes = {install.path() / "match.cube", install.path() / "grade.cube"};

    Image image(static_cast<int>(o.width), static_cast<int>(o.height));
    for (std::size_t i = 0; i < scene.size() && i * 4 < image.rgba.size(); ++i) {
        image.rgba[i * 4 + 0] = scene[i].x;
        image.rgba[i * 4 + 1] = scene[i].y;
        image.rgba[i * 4 + 2] = scene[i].z;
        image.rgba[i * 4 + 3] = scene[i].w;
    }
    entry_report report;
    time_host(Identity::after_effects(), "After Effects", o, settings, cubes, true, image, report.roads);
    time_host(Identity::premiere(25, 0, 0), "Premiere", o, settings, cubes, false, image, report.roads);
    report.peer_text = "OpenColorIO " + std::string(OCIO::GetVersion()) +
                       " CPU processor, the plug-in's exported 65-point .cube (trilinear), RGBA float frame in memory, "
                       "rows over " + std::to_string(o.threads) + " threads";
    return report;
}

}  // namespace vl_bench
