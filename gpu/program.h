#pragma once

// Programs compiled at run time from kernel text, with one kernel object per
// kernel function, found by scanning the text and looked up by name.

#include "gpu/device.h"

#include <CL/cl.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

namespace VelmoraCore::gpu {

// Transparent hashing, so that a lookup by std::string_view needs no temporary string.
struct string_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct string_equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// OpenCL build options in front of the caller's own (ends with a blank).
inline constexpr const char* opencl_build_options = "-cl-fast-relaxed-math -D MAC ";
// Patterns of a kernel signature in each dialect (group 1: the kernel's name).
inline constexpr const char* opencl_kernel_pattern = R"(__kernel void\s+(\w+)\s*\((.*?))";
inline constexpr const char* metal_kernel_pattern = R"(kernel void\s+(\w+)\s*\((.*?))";

class cl_kernel {
public:
    // clCreateKernel on the program. Throws std::runtime_error
    // "clCreatekernel failed for " + name + " err: " + error name.
    cl_kernel(::cl_program program, std::string_view kernel_name);
    ~cl_kernel();
    cl_kernel(cl_kernel&& other) noexcept;
    cl_kernel& operator=(cl_kernel&& other) noexcept;
    cl_kernel(const cl_kernel&) = delete;
    cl_kernel& operator=(const cl_kernel&) = delete;

    ::cl_kernel handle = nullptr;
    std::string name;

private:
    void release() noexcept;
};

class mtl_kernel {
public:
    // The compute pipeline state of the library's function of that name. Throws
    // std::runtime_error "Metal newComputePipelineStateWithFunction failed for " + name
    // + " err: " + description.
    mtl_kernel(platform::metal::MTLDevice* device, platform::metal::MTLLibrary* library, std::string_view kernel_name);
    ~mtl_kernel();
    mtl_kernel(mtl_kernel&& other) noexcept;
    mtl_kernel& operator=(mtl_kernel&& other) noexcept;
    mtl_kernel(const mtl_kernel&) = delete;
    mtl_kernel& operator=(const mtl_kernel&) = delete;

    platform::metal::MTLComputePipelineState* handle = nullptr;
    std::string name;

private:
    void release() noexcept;
};

template <typename Api, typename Kernel>
class program {
public:
    using native_handle = std::conditional_t<std::is_same_v<Api, opencl>, ::cl_program, platform::metal::MTLLibrary*>;
    using kernel_map = std::unordered_map<std::string, Kernel, string_hash, string_equal>;

    // The kernel of that name; throws std::runtime_error "Kernel " + name + " not found in program!".
    const Kernel& kernel(std::string_view kernel_name) const
    {
        const auto it = kernels.find(kernel_name);
        if (it == kernels.end())
            throw std::runtime_error("Kernel " + std::string(kernel_name) + " not found in program!");
        return it->second;
    }

    native_handle handle = nullptr;
    kernel_map kernels;

protected:
    program() = default;
    ~program() = default;
    program(program&& other) noexcept : handle(std::exchange(other.handle, nullptr)), kernels(std::move(other.kernels))
    {
        other.kernels.clear();
    }
    // Takes the source's handle and map; the derived class releases its own first.
    void take(program& other) noexcept
    {
        handle = std::exchange(other.handle, nullptr);
        kernels = std::move(other.kernels);
        other.kernels.clear();
    }
    program(const program&) = delete;
    program& operator=(const program&) = delete;
};

class cl_program : public program<opencl, cl_kernel> {
public:
    // Compiles source for the device of the context with the fixed options followed
    // by `options`, then makes every kernel the text declares. Throws on failure,
    // keeping nothing: the native program and the kernels made so far are released.
    cl_program(const cl_context& context, const cl_device& device, const std::string& source, const std::string& options);
    ~cl_program();
    cl_program(cl_program&& other) noexcept = default;
    cl_program& operator=(cl_program&& other) noexcept;

    void build_program(const cl_context& context, const cl_device& device, const std::string& source,
                       const std::string& options);
    void build_kernels(const cl_device& device, const std::string& source);

private:
    void release() noexcept;
};

class mtl_program : public program<metal, mtl_kernel> {
public:
    mtl_program() = default;
    ~mtl_program();
    mtl_program(mtl_program&& other) noexcept = default;
    mtl_program& operator=(mtl_program&& other) noexcept;

    // Compiles the Metal text with fast maths and DEVICE_METAL = 1. Throws
    // std::runtime_error "Metal newLibraryWithSource failed! " + description.
    void build_program(const mtl_device& device, const std::string& source);
    void build_kernels(const mtl_device& device, const std::string& source);

private:
    void release() noexcept;
};

using program_holder = std::variant<std::monostate, mtl_program, cl_program>;

}  // namespace VelmoraCore::gpu
