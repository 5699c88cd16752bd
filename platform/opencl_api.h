#pragma once

// The OpenCL entry points the system calls, as one table of function pointers.
// It starts out holding the real OpenCL functions; tests replace single entries
// to make a release, a build or a launch fail for real, and restore the table
// afterwards (scoped_override). Replace entries only while no other thread calls
// OpenCL through the table.

#include <CL/cl.h>

#include <cstddef>
#include <string>

namespace platform::opencl {

struct api {
    decltype(&::clGetPlatformIDs) GetPlatformIDs;
    decltype(&::clGetPlatformInfo) GetPlatformInfo;
    decltype(&::clGetDeviceIDs) GetDeviceIDs;
    decltype(&::clGetDeviceInfo) GetDeviceInfo;
    decltype(&::clRetainDevice) RetainDevice;
    decltype(&::clReleaseDevice) ReleaseDevice;
    decltype(&::clCreateContext) CreateContext;
    decltype(&::clRetainContext) RetainContext;
    decltype(&::clReleaseContext) ReleaseContext;
    decltype(&::clGetContextInfo) GetContextInfo;
    decltype(&::clCreateCommandQueue) CreateCommandQueue;
    decltype(&::clRetainCommandQueue) RetainCommandQueue;
    decltype(&::clReleaseCommandQueue) ReleaseCommandQueue;
    decltype(&::clGetCommandQueueInfo) GetCommandQueueInfo;
    decltype(&::clCreateProgramWithSource) CreateProgramWithSource;
    decltype(&::clBuildProgram) BuildProgram;
    decltype(&::clGetProgramBuildInfo) GetProgramBuildInfo;
    decltype(&::clGetProgramInfo) GetProgramInfo;
    decltype(&::clRetainProgram) RetainProgram;
    decltype(&::clReleaseProgram) ReleaseProgram;
    decltype(&::clCreateKernel) CreateKernel;
    decltype(&::clRetainKernel) RetainKernel;
    decltype(&::clReleaseKernel) ReleaseKernel;
    decltype(&::clGetKernelInfo) GetKernelInfo;
    decltype(&::clGetKernelWorkGroupInfo) GetKernelWorkGroupInfo;
    decltype(&::clSetKernelArg) SetKernelArg;
    decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel;
    decltype(&::clCreateBuffer) CreateBuffer;
    decltype(&::clCreateImage) CreateImage;
    decltype(&::clRetainMemObject) RetainMemObject;
    decltype(&::clReleaseMemObject) ReleaseMemObject;
    decltype(&::clGetMemObjectInfo) GetMemObjectInfo;
    decltype(&::clEnqueueWriteBuffer) EnqueueWriteBuffer;
    decltype(&::clEnqueueReadBuffer) EnqueueReadBuffer;
    decltype(&::clEnqueueWriteImage) EnqueueWriteImage;
    decltype(&::clEnqueueReadImage) EnqueueReadImage;
    decltype(&::clFinish) Finish;
    decltype(&::clEnqueueMapBuffer) EnqueueMapBuffer;
    decltype(&::clEnqueueUnmapMemObject) EnqueueUnmapMemObject;
};

// The table every OpenCL call of the system goes through.
api& functions() noexcept;

// The real OpenCL functions.
const api& real_functions() noexcept;

// Launches kernel once, over one work group of the given shape, with every
// argument zero (scalars, float2, float4, one-byte flags) or `scratch` (buffers), so
// that the device compiles the kernel's work-group function for that shape now
// rather than on its first real launch; kernels return early for the empty
// frame such arguments describe. `scratch` must hold at least 64 KiB of zeros.
// Does not wait. Returns the first error.
cl_int prepare_kernel(cl_command_queue queue, cl_kernel kernel, cl_mem scratch, const std::size_t (&group)[2]);

// The kernel text's lane width for the device (4, 8 or 16 floats): sixteen on
// a CPU device (one AVX-512 register, two AVX2 ones: measured the faster on
// both), else the device's native float vector width, at least 4; and as
// the build option " -D VL_LANES=N".
unsigned lane_width(cl_device_id device) noexcept;
std::string lane_width_option(cl_device_id device);

// Saves the table and restores it on destruction, whatever the test replaced.
class scoped_override {
public:
    scoped_override() noexcept : saved_(functions()) {}
    ~scoped_override() { functions() = saved_; }
    scoped_override(const scoped_override&) = delete;
    scoped_override& operator=(const scoped_override&) = delete;
    api& table() noexcept { return functions(); }

private:
    api saved_;
};

}  // namespace platform::opencl
