#include "platform/opencl_api.h"

namespace platform::opencl {

namespace {

#define VELMORA_OPENCL_REAL_TABLE { \
    ::clGetPlatformIDs,        ::clGetPlatformInfo,      ::clGetDeviceIDs,          ::clGetDeviceInfo, \
    ::clRetainDevice,          ::clReleaseDevice,        ::clCreateContext,         ::clRetainContext, \
    ::clReleaseContext,        ::clGetContextInfo,       ::clCreateCommandQueue,    ::clRetainCommandQueue, \
    ::clReleaseCommandQueue,   ::clGetCommandQueueInfo,  ::clCreateProgramWithSource, ::clBuildProgram, \
    ::clGetProgramBuildInfo,   ::clGetProgramInfo,       ::clRetainProgram,         ::clReleaseProgram, \
    ::clCreateKernel,          ::clRetainKernel,         ::clReleaseKernel,         ::clGetKernelInfo, \
    ::clGetKernelWorkGroupInfo, ::clSetKernelArg,        ::clEnqueueNDRangeKernel,  ::clCreateBuffer, \
    ::clCreateImage,           ::clRetainMemObject,      ::clReleaseMemObject,      ::clGetMemObjectInfo, \
    ::clEnqueueWriteBuffer,    ::clEnqueueReadBuffer,    ::clEnqueueWriteImage,     ::clEnqueueReadImage, \
    ::clFinish,                ::clEnqueueMapBuffer,     ::clEnqueueUnmapMemObject, \
}

// Both constant-initialised, so the table is ready before any static constructor runs.
constinit const api real_table = VELMORA_OPENCL_REAL_TABLE;
constinit api current_table = VELMORA_OPENCL_REAL_TABLE;

}  // namespace

api& functions() noexcept { return current_table; }

const api& real_functions() noexcept { return real_table; }

cl_int prepare_kernel(cl_command_queue queue, cl_kernel kernel, cl_mem scratch, const std::size_t (&group)[2])
{
    api& cl = functions();
    cl_uint count = 0;
    cl_int err = cl.GetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr);
    // Each argument takes the first size the kernel accepts: 4 bytes for
    // 32-bit scalars, a buffer (8 bytes, as is float2), 16 for float4, 1 for
    // the one-byte flags of the Metal dialect.
    const cl_float zero[4] = {};
    for (cl_uint i = 0; err == CL_SUCCESS && i < count; ++i) {
        err = cl.SetKernelArg(kernel, i, 4, zero);
        if (err == CL_INVALID_ARG_SIZE)
            err = cl.SetKernelArg(kernel, i, sizeof(cl_mem), &scratch);
        if (err == CL_INVALID_ARG_SIZE)
            err = cl.SetKernelArg(kernel, i, sizeof(zero), zero);
        if (err == CL_INVALID_ARG_SIZE)
            err = cl.SetKernelArg(kernel, i, 1, zero);
    }
    if (err == CL_SUCCESS)
        err = cl.EnqueueNDRangeKernel(queue, kernel, 2, nullptr, group, group, 0, nullptr, nullptr);
    return err;
}

unsigned lane_width(cl_device_id device) noexcept
{
    // A CPU device takes sixteen whatever its register width: on AVX2 two
    // registers a lane set beat one (per 4K frame, CPU time: baked tables 104
    // against 170 ms, camera curve 101 against 169, 3-D LUT 91 against 133).
    cl_device_type type = 0;
    if (functions().GetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) == CL_SUCCESS &&
        (type & CL_DEVICE_TYPE_CPU))
        return 16;
    cl_uint width = 0;
    if (functions().GetDeviceInfo(device, CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, sizeof(width), &width, nullptr) !=
        CL_SUCCESS)
        return 4;
    return width >= 16 ? 16 : width >= 8 ? 8 : 4;
}

std::string lane_width_option(cl_device_id device)
{
    return " -D VL_LANES=" + std::to_string(lane_width(device));
}

}  // namespace platform::opencl
