#pragma once

// Shared pieces of the GPU layer's tests: the real OpenCL device, context and
// queue; the ERR lines the layer logs; OpenCL reference counts.

#include "gpu/device.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "platform/opencl_api.h"
#include "platform/system_log.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace VelmoraCore::gpu {

// An OpenCL object's reference count, read with its own info query.
template <typename Handle, typename Query, typename Param>
cl_uint reference_count_of(Query query, Handle handle, Param param)
{
    cl_uint n = 0;
    EXPECT_EQ(query(handle, param, sizeof(n), &n, nullptr), CL_SUCCESS);
    return n;
}
inline cl_uint reference_count(cl_mem m) { return reference_count_of(clGetMemObjectInfo, m, CL_MEM_REFERENCE_COUNT); }
inline cl_uint reference_count(::cl_context c) { return reference_count_of(clGetContextInfo, c, CL_CONTEXT_REFERENCE_COUNT); }
inline cl_uint reference_count(::cl_command_queue q)
{
    return reference_count_of(clGetCommandQueueInfo, q, CL_QUEUE_REFERENCE_COUNT);
}
inline cl_uint reference_count(::cl_program p) { return reference_count_of(clGetProgramInfo, p, CL_PROGRAM_REFERENCE_COUNT); }
inline cl_uint reference_count(::cl_kernel k) { return reference_count_of(clGetKernelInfo, k, CL_KERNEL_REFERENCE_COUNT); }

// The ERR lines written while it lives.
class log_capture {
public:
    log_capture() : scoped_(sink_) {}
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& e : sink_.entries())
            out.push_back(e.line);
        return out;
    }

private:
    platform::system_log::recording_sink sink_;
    platform::system_log::scoped_sink scoped_;
};

// The one OpenCL device of the machine with its own context and queue.
class opencl_fixture : public ::testing::Test {
protected:
    opencl_fixture()
        : device(system::default_device<opencl, 0>()), context(device), queue(context, device)
    {
    }
    cl_device device;
    cl_context context;
    cl_command_queue queue;
};

}  // namespace VelmoraCore::gpu
