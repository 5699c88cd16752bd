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
    ::clFinish, \
}

// Both constant-initialised, so the table is ready before any static constructor runs.
constinit const api real_table = VELMORA_OPENCL_REAL_TABLE;
constinit api current_table = VELMORA_OPENCL_REAL_TABLE;

}  // namespace

api& functions() noexcept { return current_table; }

const api& real_functions() noexcept { return real_table; }

}  // namespace platform::opencl
