/*
 * Sets up the OpenCL device and what the bench renders with, and times the stages of that work.
 * opencl_env picks the device, then makes the context from it and the queue from both;
 * opencl_bench builds on it, and its setup order decides what the figures mean.
 */
#include "bench/opencl_bench.h"

#include <CL/cl.h>

#include <stdexcept>

#include "bench/report.h"
#include "bench/scene.h"
#include "platform/opencl_api.h"

namespace vl_bench {

opencl_env::opencl_env()
{
    device.emplace<gpu::cl_device>(gpu::system::default_device<gpu::opencl, 0>());
    context = gpu::any::make_context(device);
    queue_holder = gpu::any::default_command_queue(device, context);
}

void opencl_env::finish()
{
    const cl_int err = ::platform::opencl::functions().Finish(queue().handle);
    if (err != CL_SUCCESS)
        throw std::runtime_error("clFinish failed: " + std::to_string(err));
}

std::string opencl_env::device_text() const
{
    char name[256] = {};
    cl_uint units = 0;
    ::clGetDeviceInfo(cl_device().id, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
    ::clGetDeviceInfo(cl_device().id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units, nullptr);
    return std::string(name) + ", " + std::to_string(units) + " compute units";
}

// `frame` is made in the initialiser list from `env` and `o`, so both must stay declared before it
// in the class. `o` is a reference: the caller's options must outlive the bench.
opencl_bench::opencl_bench(const options& options) : o(options), frame(env.cl_context(), o.width, o.height)
{
    set_up.device = env.device_text();

    // Program build: first from source, then again (PoCL finds its cache).
    auto start = clock_type::now();
    program_holder = VelmoraCore::Renderer::initialize_program(env.device, env.context);
    set_up.first_build = seconds_since(start);
    start = clock_type::now();
    { gpu::program_holder again = VelmoraCore::Renderer::initialize_program(env.device, env.context); }
    set_up.cached_build = seconds_since(start);

    start = clock_type::now();
    scene = make_scene(o.width, o.height, o.source);
    set_up.scene = seconds_since(start);

    match = match_parameters(o);
    grade = grade_parameters(o);
    start = clock_type::now();
    // The grade goes first, with the manager still unused, so first_load is its time; the match
    // comes second through the same manager.
    grade_store.emplace(manager.load_resources(gpu_index, env.queue(), program(), grade, no_overlay));
    set_up.first_load = seconds_since(start);
    start = clock_type::now();
    match_store.emplace(manager.load_resources(gpu_index, env.queue(), program(), match, no_overlay));
    set_up.cached_load = seconds_since(start);
}

}  // namespace vl_bench
