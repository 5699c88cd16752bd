/*
 * Wraps native OpenCL and Metal handles in move-only owners, ranks the OpenCL devices and builds a
 * context and queue for whichever back-end was chosen. best_device() tries Metal and falls back to
 * OpenCL; its holder goes to make_context(), and both holders go to default_command_queue(), which
 * needs them to be of the same back-end. An owner gives its reference back on destruction and
 * before a move assignment, and a moved-from owner holds null, so its release does nothing. The
 * Metal queue also carries two parallel stacks of open command buffers and encoders, pushed by
 * begin_encoding() and popped by end_encoding() or abandon_encoding().
 */
#include "gpu/device.h"
#include "gpu/dispatch.h"

#include "gpu/metal_text.h"
#include "gpu/ocl_error.h"
#include "logging/debug_log.h"
#include "platform/opencl_api.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

namespace VelmoraCore::gpu {

namespace {

// The OpenCL calls below go through this function table instead of calling the cl* entry points
// directly.
platform::opencl::api& cl() noexcept
{
    return platform::opencl::functions();
}

}  // namespace

// --- cl_device ---

cl_device::cl_device(cl_device_id device_id, bool retain) : id(device_id), retained(retain)
{
    // Without retain the caller's reference count is untouched, and retained stays false so that
    // release() leaves the handle alone.
    if (retain) {
        const cl_int err = cl().RetainDevice(device_id);
        if (err != CL_SUCCESS) {
            id = nullptr;
            retained = false;
            throw std::runtime_error("Failed to retain OpenCL device! " + ocl_error_string(err) + ".");
        }
    }
}

void cl_device::release() noexcept
{
    if (id && retained) {
        const cl_int err = cl().ReleaseDevice(id);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_device, "Failed to release OpenCL device! %s.", ocl_error_string(err).c_str());
    }
}

cl_device::~cl_device()
{
    release();
}

// The source keeps its retained flag; its null id alone stops release() from giving the reference
// back twice.
cl_device::cl_device(cl_device&& other) noexcept : id(std::exchange(other.id, nullptr)), retained(other.retained) {}

cl_device& cl_device::operator=(cl_device&& other) noexcept
{
    // On self-assignment release() would give back the reference and the exchange would then
    // restore the same id, leaving a handle this object no longer has a claim on.
    if (this != &other) {
        release();
        id = std::exchange(other.id, nullptr);
        retained = other.retained;
    }
    return *this;
}

// --- cl_context ---

cl_context::cl_context(const cl_device& device)
{
    cl_int err = CL_SUCCESS;
    ::cl_context created = cl().CreateContext(nullptr, 1, &device.id, nullptr, nullptr, &err);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to create context! " + ocl_error_string(err));
    // Stored only after success; a constructor that throws runs no destructor, so a failed
    // creation is never released.
    handle = created;
}

void cl_context::release() noexcept
{
    if (handle) {
        const cl_int err = cl().ReleaseContext(handle);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_context, "Failed to release OpenCL context! %s.", ocl_error_string(err).c_str());
    }
}

cl_context::~cl_context()
{
    release();
}

cl_context::cl_context(cl_context&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

cl_context& cl_context::operator=(cl_context&& other) noexcept
{
    if (this != &other) {
        // The old context must be given back before the handle is overwritten, or its reference
        // would leak.
        release();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

// --- cl_command_queue ---

cl_command_queue::cl_command_queue(const cl_context& context, const cl_device& device)
{
    // The device has to belong to the context; otherwise the creation reports an error and this
    // throws.
    cl_int err = CL_SUCCESS;
    ::cl_command_queue created = cl().CreateCommandQueue(context.handle, device.id, 0, &err);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to create command queue! Err:" + ocl_error_string(err));
    handle = created;
}

void cl_command_queue::release() noexcept
{
    if (handle) {
        const cl_int err = cl().ReleaseCommandQueue(handle);
        if (err != CL_SUCCESS)
            LOG_MESSAGE(ERR, cl_command_queue, "Failed to release command queue! %s.", ocl_error_string(err).c_str());
    }
}

cl_command_queue::~cl_command_queue()
{
    release();
}

cl_command_queue::cl_command_queue(cl_command_queue&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

cl_command_queue& cl_command_queue::operator=(cl_command_queue&& other) noexcept
{
    if (this != &other) {
        release();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

// --- Metal device, context and queue ---

void mtl_device::release() noexcept
{
    // A borrowed device, such as the one get_device() takes from a queue, belongs to someone else,
    // so its reference is not given back here.
    if (device && !borrowed)
        device->release();
}

mtl_device::~mtl_device()
{
    release();
}

mtl_device::mtl_device(mtl_device&& other) noexcept : device(std::exchange(other.device, nullptr)), borrowed(other.borrowed) {}

mtl_device& mtl_device::operator=(mtl_device&& other) noexcept
{
    if (this != &other) {
        release();
        device = std::exchange(other.device, nullptr);
        borrowed = other.borrowed;
    }
    return *this;
}

mtl_context::mtl_context(mtl_context&& other) noexcept : handle(std::exchange(other.handle, nullptr)), flag(other.flag) {}

mtl_context& mtl_context::operator=(mtl_context&& other) noexcept
{
    if (this != &other) {
        handle = std::exchange(other.handle, nullptr);
        flag = other.flag;
    }
    return *this;
}

// Gives back the queue's reference only. The command buffers and encoders on the stacks are not
// owned, so they are not released.
void mtl_command_queue::release() noexcept
{
    if (queue && !borrowed)
        queue->release();
}

mtl_command_queue::~mtl_command_queue()
{
    release();
}

mtl_command_queue::mtl_command_queue(mtl_command_queue&& other) noexcept
    : queue(std::exchange(other.queue, nullptr)),
      borrowed(other.borrowed),
      command_buffers(std::move(other.command_buffers)),
      encoders(std::move(other.encoders))
{
    // Leaves the source with no open encoding: end_encoding() on it throws and abandon_encoding()
    // returns at once.
    other.command_buffers.clear();
    other.encoders.clear();
}

mtl_command_queue& mtl_command_queue::operator=(mtl_command_queue&& other) noexcept
{
    if (this != &other) {
        release();
        queue = std::exchange(other.queue, nullptr);
        borrowed = other.borrowed;
        command_buffers = std::move(other.command_buffers);
        encoders = std::move(other.encoders);
        // After a vector move assignment the source's contents are unspecified, so they are
        // cleared explicitly; otherwise two queues could hold the same open encoding.
        other.command_buffers.clear();
        other.encoders.clear();
    }
    return *this;
}

void mtl_command_queue::begin_encoding()
{
    // Room first, so that the two stacks never differ in depth.
    command_buffers.reserve(command_buffers.size() + 1);
    encoders.reserve(encoders.size() + 1);
    platform::metal::MTLCommandBuffer* buffer = queue->commandBuffer();
    platform::metal::MTLComputeCommandEncoder* encoder = buffer->computeCommandEncoder();
    // Both objects are obtained before either push, and the reserved room means the pushes cannot
    // throw, so an exception leaves both stacks as they were.
    command_buffers.push_back(buffer);
    encoders.push_back(encoder);
}

void mtl_command_queue::end_encoding()
{
    if (command_buffers.empty() || encoders.empty())
        throw std::runtime_error("Metal encoding is not open");
    platform::metal::MTLCommandBuffer* buffer = command_buffers.back();
    platform::metal::MTLComputeCommandEncoder* encoder = encoders.back();
    // The order is fixed by Metal: the encoder must be ended before its buffer is committed, and
    // the error is final only once the wait returns.
    encoder->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    // Popped before the error test, so a failed render leaves no stale pair behind.
    // encoding_scope::end() has already cleared its queue pointer by then and would not abandon
    // it.
    command_buffers.pop_back();
    encoders.pop_back();
    if (platform::metal::NSError* error = buffer->error())
        throw std::runtime_error("Metal render failed: " + ascii_description(error));
}

void mtl_command_queue::abandon_encoding() noexcept
{
    // Returns quietly where end_encoding() throws, because this runs from the destructor of
    // encoding_scope, possibly during unwinding.
    if (command_buffers.empty() || encoders.empty())
        return;
    platform::metal::MTLComputeCommandEncoder* encoder = encoders.back();
    // Metal requires an encoder to be ended before it is destroyed, and ending it twice is an
    // error. The buffer is never committed, so the encoded work does not run.
    if (!encoder->ended())
        encoder->endEncoding();
    command_buffers.pop_back();
    encoders.pop_back();
}

// --- context and device of a queue ---

cl_context get_context(const cl_command_queue& queue)
{
    ::cl_context context = nullptr;
    // The query hands out the handle without adding a reference, hence the separate retain below.
    cl_int err = cl().GetCommandQueueInfo(queue.handle, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to retrieve context! Err:" + ocl_error_string(err));
    // The wrapper owns a reference only once the retain has succeeded.
    err = cl().RetainContext(context);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to retrieve context! Err:" + ocl_error_string(err));
    // The adopting constructor takes over the reference just retained and adds none, so the single
    // release in the destructor balances it.
    return cl_context(context, cl_context::adopt_tag{});
}

cl_device get_device(const cl_command_queue& queue)
{
    cl_device_id device = nullptr;
    const cl_int err = cl().GetCommandQueueInfo(queue.handle, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    if (err != CL_SUCCESS)
        throw std::runtime_error("Failed to retrieve context! Err:" + ocl_error_string(err));
    // Passing true makes the wrapper take its own reference, so the device handle does not depend
    // on the queue's lifetime. A failed retain throws the constructor's message, not the one
    // above.
    return cl_device(device, true);
}

mtl_context get_context(const mtl_command_queue&)
{
    return mtl_context();
}

mtl_device get_device(const mtl_command_queue& queue)
{
    return mtl_device(queue.queue->device(), true);
}

// --- device choice ---

namespace system {

void rank_candidates(std::vector<device_candidate>& candidates)
{
    // Memory matters only between equal clocks: (2000, 4 GB), (2000, 8 GB), (1500, 16 GB) come out
    // as 8 GB, 4 GB, 16 GB. Full ties compare false both ways, as the sort requires.
    std::stable_sort(candidates.begin(), candidates.end(), [](const device_candidate& a, const device_candidate& b) {
        if (a.effective_clock != b.effective_clock)
            return a.effective_clock > b.effective_clock;
        return a.global_memory > b.global_memory;
    });
}

template <>
cl_device default_device<opencl, 0>()
{
    auto& api = cl();
    std::vector<cl_platform_id> platforms;
    cl_uint platform_count = 0;
    // Asked twice, first for the count and then for the ids. A failure at either step leaves the
    // list empty and ends in the "No devices" exception below.
    if (api.GetPlatformIDs(0, nullptr, &platform_count) == CL_SUCCESS && platform_count > 0) {
        platforms.resize(platform_count);
        if (api.GetPlatformIDs(platform_count, platforms.data(), nullptr) != CL_SUCCESS)
            platforms.clear();
    }

    // Per platform in the order fetched: its CPU devices, then its GPU devices.
    std::vector<cl_device_id> devices;
    for (cl_platform_id platform : platforms) {
        // The listing order decides full ties, because the ranking is stable: an equal CPU device
        // goes before a GPU device of the same platform.
        for (cl_device_type type : {cl_device_type(CL_DEVICE_TYPE_CPU), cl_device_type(CL_DEVICE_TYPE_GPU)}) {
            cl_uint count = 0;
            // A type the platform lacks answers CL_DEVICE_NOT_FOUND: no devices.
            if (api.GetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0)
                continue;
            std::vector<cl_device_id> ids(count);
            if (api.GetDeviceIDs(platform, type, count, ids.data(), nullptr) != CL_SUCCESS)
                continue;
            devices.insert(devices.end(), ids.begin(), ids.end());
        }
    }

    std::vector<device_candidate> candidates;
    for (cl_device_id id : devices) {
        cl_ulong memory = 0;
        cl_bool images = CL_FALSE;
        char vendor[1024] = {};
        cl_uint clock = 0;
        // CL_SUCCESS is 0, so the combined value is 0 only if all four queries succeed. A failure
        // on one device ends the whole choice, even when other devices answered.
        const cl_int err = api.GetDeviceInfo(id, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(memory), &memory, nullptr) |
                           api.GetDeviceInfo(id, CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr) |
                           api.GetDeviceInfo(id, CL_DEVICE_VENDOR, sizeof(vendor), vendor, nullptr) |
                           api.GetDeviceInfo(id, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof(clock), &clock, nullptr);
        if (err != CL_SUCCESS)
            throw std::runtime_error("Failed to retrieve device info for OpenCL GPU device! " + ocl_error_string(err));
        vendor[sizeof(vendor) - 1] = '\0';
        std::string lower(vendor);
        // The unsigned char parameter matters: tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII vendor text.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The factor affects ranking only: an Intel device at 1200 MHz counts as 12000 and beats
        // another vendor's at 2500.
        if (lower.find("intel") != std::string::npos)
            clock *= 10u;
        // Devices without image support are dropped only here, so a failed query on one of them
        // still throws above.
        if (images)
            candidates.push_back({memory, clock, id});
    }
    if (candidates.empty())
        throw std::runtime_error("No devices supporting OpenCL!");
    rank_candidates(candidates);
    return cl_device(candidates.front().id, false);
}

}  // namespace system

// --- back-end-neutral construction ---

namespace any {

device_holder best_device()
{
    // The exception thrown for a missing Metal device is caught just below and serves as the jump
    // to OpenCL. An exception from the OpenCL choice itself leaves the handler and reaches the
    // caller.
    try {
        platform::metal::MTLDevice* device = platform::metal::MTLCreateSystemDefaultDevice();
        if (!device)
            throw std::runtime_error("No devices supporting Metal API!");
        return device_holder(std::in_place_index<metal_alternative>, device, false);
    } catch (const std::runtime_error&) {
        return device_holder(std::in_place_index<opencl_alternative>, system::default_device<opencl, 0>());
    }
}

context_holder make_context(const device_holder& device)
{
    if (device.index() == metal_alternative)
        return context_holder(std::in_place_index<metal_alternative>);
    // An empty holder also gets here, and std::get then throws std::bad_variant_access.
    return context_holder(std::in_place_index<opencl_alternative>, std::get<opencl_alternative>(device));
}

command_queue_holder default_command_queue(const device_holder& device, const context_holder& context)
{
    if (device.index() == opencl_alternative)
        return command_queue_holder(std::in_place_index<opencl_alternative>, std::get<opencl_alternative>(context),
                                    std::get<opencl_alternative>(device));
    // An empty device holder throws here. The discarded std::get on the context is kept for its
    // check: it throws if the context is empty or belongs to OpenCL.
    const mtl_device& metal_device = std::get<metal_alternative>(device);
    (void)std::get<metal_alternative>(context);
    // newCommandQueue() returns a reference that the caller owns, so the wrapper is marked as not
    // borrowed and releases it.
    return command_queue_holder(std::in_place_index<metal_alternative>, metal_device.device->newCommandQueue(), false);
}

}  // namespace any

}  // namespace VelmoraCore::gpu
