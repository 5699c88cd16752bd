#pragma once

// Kernel signatures of the two kernel-text dialects: the marker form the kernel
// bodies are written in, its rewriting into OpenCL C and Metal, and the scan that
// checks the two texts against each other.

#include <cstddef>
#include <string>
#include <vector>

namespace velmora_kernelgen {

enum class ParamKind { buffer, uint_value, int_value, float_value, float2_value, float4_value, bool_value, texture };

struct Param {
    ParamKind kind = ParamKind::uint_value;
    std::string element; // buffers: element type; textures: texel type (empty when the dialect does not say)
    bool is_const = false; // buffers only
    int dims = 0;          // textures only
    std::string name;
};

struct KernelSignature {
    std::string name;
    std::vector<Param> params; // Metal's thread-position parameter is not listed
    std::size_t line = 0;      // 1-based line of the signature in its text
};

struct SourceFile {
    std::string path;
    std::string text;
};

struct Dialects {
    std::string opencl;
    std::string metal;
};

// "buffer<const float4>", "uint", "texture3d", ...: the kind as the check compares it.
std::string describe(const Param& p);

// Concatenates the files and rewrites every "KERNEL void name(...)" marker into each
// dialect's signature. Throws std::runtime_error naming file and line on bad input.
Dialects generate_dialects(const std::vector<SourceFile>& sources);

// Kernels of a finished text, found with the program layer's patterns.
std::vector<KernelSignature> scan_opencl(const std::string& text);
std::vector<KernelSignature> scan_metal(const std::string& text);

// Throws std::runtime_error listing every difference between the two texts' kernels.
void check_dialects(const std::string& opencl, const std::string& metal);

} // namespace velmora_kernelgen
