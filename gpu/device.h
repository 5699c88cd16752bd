#pragma once

// Devices, contexts and command queues of both back-ends, their holders, the
// choice of a device and the context and device of an existing queue.
//
// Every wrapper owns one native handle (unless marked borrowed, non-owning or not
// retained), is move-only, and never throws from its destructor: an OpenCL release
// failure becomes one ERR line of the debug log tagged with the class name.

#include "gpu/types.h"
#include "platform/metal/metal.h"

#include <CL/cl.h>

#include <cstddef>
#include <variant>
#include <vector>

namespace VelmoraCore::gpu {

class cl_device {
public:
    // Wraps id; with retain, takes a reference of its own (clRetainDevice) that
    // the destructor gives back. Throws std::runtime_error when the retain fails.
    cl_device(cl_device_id device_id, bool retain);
    ~cl_device();
    cl_device(cl_device&& other) noexcept;
    cl_device& operator=(cl_device&& other) noexcept;
    cl_device(const cl_device&) = delete;
    cl_device& operator=(const cl_device&) = delete;

    cl_device_id id = nullptr;
    bool retained = false;

private:
    void release() noexcept;
};

class cl_command_queue;

class cl_context {
public:
    // A new context on the one device. Throws std::runtime_error on failure.
    explicit cl_context(const cl_device& device);
    ~cl_context();
    cl_context(cl_context&& other) noexcept;
    cl_context& operator=(cl_context&& other) noexcept;
    cl_context(const cl_context&) = delete;
    cl_context& operator=(const cl_context&) = delete;

    ::cl_context handle = nullptr;

private:
    friend cl_context get_context(const cl_command_queue& queue);
    struct adopt_tag {};
    cl_context(::cl_context owned, adopt_tag) noexcept : handle(owned) {}
    void release() noexcept;
};

class cl_command_queue {
public:
    // An in-order queue without profiling. Throws std::runtime_error on failure.
    cl_command_queue(const cl_context& context, const cl_device& device);
    ~cl_command_queue();
    cl_command_queue(cl_command_queue&& other) noexcept;
    cl_command_queue& operator=(cl_command_queue&& other) noexcept;
    cl_command_queue(const cl_command_queue&) = delete;
    cl_command_queue& operator=(const cl_command_queue&) = delete;

    ::cl_command_queue handle = nullptr;

private:
    void release() noexcept;
};

class mtl_device {
public:
    // Takes over one reference of device unless borrowed.
    mtl_device(platform::metal::MTLDevice* metal_device, bool is_borrowed) noexcept
        : device(metal_device), borrowed(is_borrowed) {}
    ~mtl_device();
    mtl_device(mtl_device&& other) noexcept;
    mtl_device& operator=(mtl_device&& other) noexcept;
    mtl_device(const mtl_device&) = delete;
    mtl_device& operator=(const mtl_device&) = delete;

    platform::metal::MTLDevice* device = nullptr;
    bool borrowed = false;

private:
    void release() noexcept;
};

// Metal has no context object: an empty placeholder that owns nothing.
class mtl_context {
public:
    mtl_context() noexcept = default;
    mtl_context(mtl_context&& other) noexcept;
    mtl_context& operator=(mtl_context&& other) noexcept;
    mtl_context(const mtl_context&) = delete;
    mtl_context& operator=(const mtl_context&) = delete;

    void* handle = nullptr;
    bool flag = false;
};

class mtl_command_queue {
public:
    // Takes over one reference of queue unless borrowed; both stacks start empty.
    mtl_command_queue(platform::metal::MTLCommandQueue* metal_queue, bool is_borrowed) noexcept
        : queue(metal_queue), borrowed(is_borrowed) {}
    ~mtl_command_queue();
    mtl_command_queue(mtl_command_queue&& other) noexcept;
    mtl_command_queue& operator=(mtl_command_queue&& other) noexcept;
    mtl_command_queue(const mtl_command_queue&) = delete;
    mtl_command_queue& operator=(const mtl_command_queue&) = delete;

    // Opens an encoding: a new command buffer and its compute encoder on top of the stacks.
    void begin_encoding();
    // Closes the newest encoding: ends it, commits, waits, pops both stacks, then throws
    // std::runtime_error "Metal render failed: " + description when the work failed.
    void end_encoding();
    // Drops the newest encoding without running it (for unwinding after an exception).
    void abandon_encoding() noexcept;

    platform::metal::MTLCommandQueue* queue = nullptr;
    bool borrowed = false;
    // Last in, first out; not retained (the objects are autoreleased by the platform).
    std::vector<platform::metal::MTLCommandBuffer*> command_buffers;
    std::vector<platform::metal::MTLComputeCommandEncoder*> encoders;

private:
    void release() noexcept;
};

// Holders: alternative 0 empty, 1 Metal, 2 OpenCL.
using device_holder = std::variant<std::monostate, mtl_device, cl_device>;
using context_holder = std::variant<std::monostate, mtl_context, cl_context>;
using command_queue_holder = std::variant<std::monostate, mtl_command_queue, cl_command_queue>;

// The context of an existing queue, holding a reference of its own. Throws
// std::runtime_error "Failed to retrieve context! Err:" + name when the query or
// the retain fails.
cl_context get_context(const cl_command_queue& queue);
// The device of an existing queue, retained. Throws std::runtime_error
// "Failed to retrieve context! Err:" + name when the query fails.
cl_device get_device(const cl_command_queue& queue);
// Whether the device works on host memory itself (CL_DEVICE_HOST_UNIFIED_MEMORY,
// as a CPU device does); false when the query fails.
bool shares_host_memory(const cl_device& device) noexcept;
// Metal: an empty context, and the queue's device marked borrowed.
mtl_context get_context(const mtl_command_queue& queue);
mtl_device get_device(const mtl_command_queue& queue);

// Opens an encoding on a Metal queue for the lifetime of the object; end() closes
// it (and may throw). Leaving the scope without end() abandons the encoding, so
// an exception between the two never leaves the pair on the queue's stacks.
// On OpenCL there is no encoding and the object does nothing.
template <typename Queue>
class encoding_scope;

template <>
class encoding_scope<mtl_command_queue> {
public:
    explicit encoding_scope(mtl_command_queue& queue) : queue_(&queue) { queue.begin_encoding(); }
    ~encoding_scope()
    {
        if (queue_)
            queue_->abandon_encoding();
    }
    void end()
    {
        auto* q = queue_;
        queue_ = nullptr;
        if (q)
            q->end_encoding();
    }
    encoding_scope(const encoding_scope&) = delete;
    encoding_scope& operator=(const encoding_scope&) = delete;

private:
    mtl_command_queue* queue_;
};

template <>
class encoding_scope<cl_command_queue> {
public:
    explicit encoding_scope(cl_command_queue&) noexcept {}
    void end() noexcept {}
};

namespace system {

// The OpenCL device choice; only opencl with index 0 exists. Among the CPU and GPU
// devices with image support, the highest effective clock (MHz, times ten for Intel),
// then the most global memory, then the first listed. The device is not retained.
// Throws "No devices supporting OpenCL!" when there is none, and
// "Failed to retrieve device info for OpenCL GPU device! " + name when a query fails.
template <typename Api, int Index = 0>
cl_device default_device();

template <>
cl_device default_device<opencl, 0>();

// One image-capable device as ranked by default_device.
struct device_candidate {
    cl_ulong global_memory = 0;
    cl_uint effective_clock = 0;
    cl_device_id id = nullptr;
};

// Orders candidates best first: effective clock, then global memory (both
// descending), then list position. Stable, so equal candidates keep their order.
void rank_candidates(std::vector<device_candidate>& candidates);

}  // namespace system

namespace any {

// The system's Metal device (owned), else the OpenCL device of system::default_device.
device_holder best_device();
// Metal: an empty mtl_context; OpenCL: a new context on the device.
// Throws std::bad_variant_access for an empty holder.
context_holder make_context(const device_holder& device);
// A new queue of the device's back-end; throws std::bad_variant_access when the
// device and context are of different back-ends or empty.
command_queue_holder default_command_queue(const device_holder& device, const context_holder& context);

}  // namespace any

}  // namespace VelmoraCore::gpu
