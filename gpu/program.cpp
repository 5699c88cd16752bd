/*
 * Compiles kernel text into a native program and makes one kernel object for each function
 * signature a regular expression finds in that text. build_program fills the handle, and
 * build_kernels then needs it to create the kernels that go into the map. The OpenCL and Metal
 * classes keep the same ownership rule: a wrapper with a non-null handle holds one native
 * reference, and moving leaves the source null. Failures to create or build throw
 * std::runtime_error, while failed OpenCL releases are only logged because release() runs in
 * destructors and noexcept moves.
 */
#include "gpu/program.h"

#include "gpu/metal_text.h"
#include "gpu/ocl_error.h"
#include "logging/debug_log.h"
#include "platform/opencl_api.h"

#include <regex>

namespace VelmoraCore::gpu {

namespace {

// OpenCL calls here go through this function table instead of straight to the library, so a
// replaced table entry reaches them too.
platform::opencl::api& cl() noexcept
{
    return platform::opencl::functions();
}

// Calls make(name) for every kernel signature the pattern finds, in text order.
template <typename Make>
void for_each_kernel_name(const std::string& source, const char* pattern, Make make)
{
    // The scan is purely textual: "__kernel void blur(" yields "blur", and a signature inside a
    // comment counts as well. The last group is lazy and ends the pattern, so a match stops right
    // after the opening bracket.
    const std::regex re(pattern, std::regex::ECMAScript);
    // The iterator refers to both re and source, so neither may change or go away during the loop;
    // make gets its own copy of the name.
    for (auto it = std::sregex_iterator(source.begin(), source.end(), re); it != std::sregex_iterator(); ++it)
        make((*it)[1].matched ? (*it)[1].str() : std::string());
}

// A name already present keeps its entry; its kernel is replaced by the new one.
template <typename Map, typename Kernel>
void store_kernel(Map& kernels, const std::string& name, Kernel&& kernel)
{
    // operator[] is no choice here, as neither kernel class has a default constructor. If the text
    // declares "blur" twice, the second kernel is move-assigned over the first, which releases the
    // first.
    const auto it = kernels.find(name);
    if (it == kernels.end())
        kernels.emplace(name, std::forward<Kernel>(kernel));
    else
        it->second = std::forward<Kernel>(kernel);
}

}  // namespace

// --- cl_kernel ---

cl_kernel::cl_kernel(::cl_program program, std::string_view kernel_name) : name(kernel_name)
{
    cl_int err = CL_SUCCESS;
    ::cl_kernel created = cl().CreateKernel(program, name.c_str(), &err);
    // Throwing before handle is set leaves nothing to release, and the destructor does not run for
    // a constructor that throws.
    if (err != CL_SUCCESS)
        throw std::runtime_error("clCreatekernel failed for " + name + " err: " + ocl_error_string(err));
    handle = created;
}

// Leaves handle unchanged, so a caller that lives on must overwrite it at once, as move assignment
// does; otherwise the destructor would release it a second time.
void cl_kernel::release() noexcept
{
    if (handle) {
        const cl_int err = cl().ReleaseKernel(handle);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_kernel, "Failed to release OpenCL kernel! %s.", ocl_error_string(err).c_str());
    }
}

cl_kernel::~cl_kernel()
{
    release();
}

cl_kernel::cl_kernel(cl_kernel&& other) noexcept : handle(std::exchange(other.handle, nullptr)), name(std::move(other.name)) {}

cl_kernel& cl_kernel::operator=(cl_kernel&& other) noexcept
{
    // Without this test a self-assignment would release the kernel and then keep its dead handle.
    if (this != &other) {
        release();
        handle = std::exchange(other.handle, nullptr);
        name = std::move(other.name);
    }
    return *this;
}

// --- mtl_kernel ---

mtl_kernel::mtl_kernel(platform::metal::MTLDevice* device, platform::metal::MTLLibrary* library, std::string_view kernel_name)
    : name(kernel_name)
{
    // The function is needed only to make the pipeline state. It is released before the error
    // check so that the throw below cannot leak it.
    platform::metal::MTLFunction* function = library->newFunctionWithName(name);
    platform::metal::NSError* error = nullptr;
    platform::metal::MTLComputePipelineState* state = device->newComputePipelineStateWithFunction(function, &error);
    if (function)
        function->release();
    // An error or a missing state each count as failure. A state that came together with an error
    // is released here, since no destructor will do it.
    if (error || !state) {
        if (state)
            state->release();
        throw std::runtime_error("Metal newComputePipelineStateWithFunction failed for " + name +
                                 " err: " + ascii_description(error));
    }
    handle = state;
}

void mtl_kernel::release() noexcept
{
    if (handle)
        handle->release();
}

mtl_kernel::~mtl_kernel()
{
    release();
}

mtl_kernel::mtl_kernel(mtl_kernel&& other) noexcept : handle(std::exchange(other.handle, nullptr)), name(std::move(other.name)) {}

mtl_kernel& mtl_kernel::operator=(mtl_kernel&& other) noexcept
{
    if (this != &other) {
        release();
        handle = std::exchange(other.handle, nullptr);
        name = std::move(other.name);
    }
    return *this;
}

// --- cl_program ---

cl_program::cl_program(const cl_context& context, const cl_device& device, const std::string& source,
                       const std::string& options)
{
    // The destructor does not run when this constructor throws, and the base class only destroys
    // the map, so the native program has to be released here before the exception goes on.
    try {
        build_program(context, device, source, options);
        build_kernels(device, source);
    } catch (...) {
        release();
        handle = nullptr;
        throw;
    }
}

void cl_program::release() noexcept
{
    // The program goes first; OpenCL keeps it alive until its last kernel is released.
    if (handle) {
        const cl_int err = cl().ReleaseProgram(handle);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_program, "Failed to release OpenCL program! %s.", ocl_error_string(err).c_str());
    }
    // Destroying the map's entries releases each kernel through its own destructor.
    kernels.clear();
}

cl_program::~cl_program()
{
    release();
}

cl_program& cl_program::operator=(cl_program&& other) noexcept
{
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
}

void cl_program::build_program(const cl_context& context, const cl_device& device, const std::string& source,
                               const std::string& options)
{
    const char* text = source.c_str();
    // With an explicit length OpenCL does not look for a terminating zero in the text.
    const std::size_t length = source.size();
    cl_int err = CL_SUCCESS;
    handle = cl().CreateProgramWithSource(context.handle, 1, &text, &length, &err);
    if (err != CL_SUCCESS)
        throw std::runtime_error("clCreateprogramWithSource failed!" + ocl_error_string(err));

    // The fixed prefix, the device's lane width, then the caller's own.
    const std::string all_options = std::string(opencl_build_options) + "-D VL_LANES=" +
                                    std::to_string(platform::opencl::lane_width(device.id)) + " " + options;
    // With a lane width of 4 and options "-D X" the string is "-cl-fast-relaxed-math -D MAC -D
    // VL_LANES=4 -D X". No device list means all devices of the program, and no callback makes the
    // call wait for the build.
    err = cl().BuildProgram(handle, 0, nullptr, all_options.c_str(), nullptr, nullptr);
    if (err == CL_BUILD_PROGRAM_FAILURE) {
        std::size_t size = 0;
        // The first call asks only for the log's size, the second fills a buffer of exactly that
        // size.
        cl().GetProgramBuildInfo(handle, device.id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        if (size > 0)
            cl().GetProgramBuildInfo(handle, device.id, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        LOG_MESSAGE(ERR, cl_program, "Failed to build OpenCL program: %s", log.c_str());
    }
    if (err != CL_SUCCESS)
        throw std::runtime_error("clBuildprogram failed!" + ocl_error_string(err));
}

// Needs the handle from build_program. The device is not used, as OpenCL creates a kernel from the
// program alone.
void cl_program::build_kernels(const cl_device&, const std::string& source)
{
    for_each_kernel_name(source, opencl_kernel_pattern,
                         [&](const std::string& name) { store_kernel(kernels, name, cl_kernel(handle, name)); });
}

// --- mtl_program ---

void mtl_program::release() noexcept
{
    if (handle)
        handle->release();
    kernels.clear();
}

// The base destructor does not touch the raw handle, so the library must be released here.
mtl_program::~mtl_program()
{
    release();
}

mtl_program& mtl_program::operator=(mtl_program&& other) noexcept
{
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
}

void mtl_program::build_program(const mtl_device& device, const std::string& source)
{
    platform::metal::MTLCompileOptions* options = platform::metal::MTLCompileOptions::create();
    options->fastMathEnabled = true;
    options->preprocessorMacros["DEVICE_METAL"] = "1";
    platform::metal::NSError* error = nullptr;
    // The options object is released straight after compiling, ahead of the check, so the throw
    // does not leak it. Only a missing library counts as failure; an error reported beside a valid
    // library is ignored.
    handle = device.device->newLibraryWithSource(source, options, &error);
    options->release();
    if (!handle)
        throw std::runtime_error("Metal newLibraryWithSource failed! " + ascii_description(error));
}

// Run after build_program, since each pipeline state is made from a function of the library in
// handle.
void mtl_program::build_kernels(const mtl_device& device, const std::string& source)
{
    for_each_kernel_name(source, metal_kernel_pattern, [&](const std::string& name) {
        store_kernel(kernels, name, mtl_kernel(device.device, handle, name));
    });
}

}  // namespace VelmoraCore::gpu
