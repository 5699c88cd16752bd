#pragma once

// Rewrites the kernel signatures of Metal-dialect source into OpenCL C, so that
// the OpenCL compiler can build it. Only signatures change; the rest of the text
// is kept byte for byte, and every signature keeps its number of lines. Kernels
// inside comments and literals are not kernels.
//
// Accepted kernel parameters (each with its binding attribute):
//   device [const] T* name [[buffer(i)]]      ->  __global [const] T* name
//   constant [const] T* name [[buffer(i)]]    ->  __constant T* name
//   constant [const] T& name [[buffer(i)]]    ->  T name (bool becomes uchar: one byte)
//   textureNd<S, access::sample|read> name [[texture(i)]],
//   mtl_texture_Nd_sample<T> / _read<T>       ->  __read_only imageNd_t name
//   uint2 name [[thread_position_in_grid]]    ->  a local of the work item's global id

#include "platform/metal/metal.h"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::metal {

struct translated_library {
    std::string opencl_source;
    std::map<std::string, std::vector<parameter_binding>> functions;
};

// Thrown with a compiler-style message: "program_source:LINE: error: ...".
class translation_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

translated_library translate_metal_source(std::string_view source);

}  // namespace platform::metal
