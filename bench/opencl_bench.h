#pragma once

// The bench's OpenCL side: the default OpenCL device, and on it the program,
// the scene, both roads' resources and one frame.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/report.h"
#include "gpu/device.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "gpu/types.h"
#include "pipeline/bitmap.h"
#include "pipeline/render/renderer.h"
#include "pipeline/resources/render_parameters.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/scoped_resource_store.h"

namespace vl_bench {

// The process's CPU time so far (every thread's, the device's included).
inline double process_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

namespace gpu = VelmoraCore::gpu;
using VelmoraCore::RenderParameters;
using VelmoraCore::ScopedResourceStore;

// GPU index of the bench's resources, the one the effect's own renders use.
constexpr std::uint64_t gpu_index = 555;

struct opencl_env {
    gpu::device_holder device;
    gpu::context_holder context;
    gpu::command_queue_holder queue_holder;

    opencl_env();
    const gpu::cl_device& cl_device() const { return std::get<gpu::cl_device>(device); }
    const gpu::cl_context& cl_context() const { return std::get<gpu::cl_context>(context); }
    gpu::cl_command_queue& queue() { return std::get<gpu::cl_command_queue>(queue_holder); }

    // Waits for the queue; throws std::runtime_error when it fails.
    void finish();

    // The device's name and compute units.
    std::string device_text() const;
};

// The bench's OpenCL side: the program, the scene, both roads' resources and
// one frame.
class opencl_bench {
public:
    // Builds the program (twice: the second from the kernel cache), makes
    // the scene and loads both roads' resources, timing each.
    explicit opencl_bench(const options& options);

    const options& o;
    set_up_figures set_up;
    opencl_env env;
    gpu::program_holder program_holder;
    std::vector<gpu::float4> scene;
    VelmoraCore::ResourceManager manager;
    RenderParameters match, grade;
    const VelmoraCore::Bitmap no_overlay;
    std::optional<ScopedResourceStore> match_store, grade_store;
    gpu::cl_buffer<gpu::float4> frame;

    const gpu::cl_program& program() const { return std::get<gpu::cl_program>(program_holder); }

    // The scene back in the frame.
    void restore()
    {
        gpu::write(env.queue(), frame, scene.data());
        env.finish();
    }

    // One render over the restored scene, to queue finished; seconds. The
    // process CPU time it took (every thread's) is left in last_cpu.
    double render_once(const RenderParameters& parameters, const ScopedResourceStore& store,
                       const VelmoraCore::PlanOptions& options = {})
    {
        restore();
        const double cpu = process_cpu_seconds();
        const auto t = clock_type::now();
        VelmoraCore::Renderer::render(env.queue(), program(), frame, store, parameters, options);
        env.finish();
        const double wall = seconds_since(t);
        last_cpu = process_cpu_seconds() - cpu;
        return wall;
    }
    double last_cpu = 0;
    double render_match() { return render_once(match, *match_store); }
    double render_grade() { return render_once(grade, *grade_store); }
    // The grade with its runs baked but none fused with a 3-D LUT.
    double render_grade_unfused()
    {
        return render_once(grade, *grade_store, VelmoraCore::PlanOptions{.fuse_tables_with_luts = false});
    }

    // A buffer's pixels (the frame's by default) on the host.
    std::vector<gpu::float4> download(const gpu::cl_buffer<gpu::float4>& buffer)
    {
        std::vector<gpu::float4> host(buffer.count);
        gpu::read(env.queue(), buffer, host.data());
        return host;
    }
    std::vector<gpu::float4> download() { return download(frame); }

    // The renderer's plan of a road over the frame.
    VelmoraCore::RenderPlan plan(const RenderParameters& parameters, const ScopedResourceStore& store,
                                 VelmoraCore::PlanOptions options = {})
    {
        return VelmoraCore::Renderer::plan(env.queue(), program(), frame, store, parameters, options);
    }
};

}  // namespace vl_bench
