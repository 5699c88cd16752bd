#pragma once

// The alternatives of every GPU holder (a variant of nothing, the Metal
// object and the OpenCL object) by name, and the one place that turns holders
// into the concrete objects of one API.

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "gpu/device.h"
#include "gpu/program.h"
#include "gpu/types.h"

namespace VelmoraCore::gpu {

// Alternative index of the Metal and the OpenCL object in every holder.
inline constexpr std::size_t metal_alternative = 1;
inline constexpr std::size_t opencl_alternative = 2;

inline constexpr const char* mixed_gpu_apis_message = "GPU objects of one call hold different APIs";
inline constexpr const char* empty_gpu_holder_message = "GPU object holds neither Metal nor OpenCL";

// The API tag (metal or opencl) of a concrete GPU object type, for choosing
// frame-buffer types inside a visitor.
template <typename T>
using api_of = std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, mtl_device> ||
                                      std::is_same_v<std::remove_cvref_t<T>, mtl_context> ||
                                      std::is_same_v<std::remove_cvref_t<T>, mtl_command_queue> ||
                                      std::is_same_v<std::remove_cvref_t<T>, mtl_program>,
                                  metal, opencl>;

// Calls `f` with the objects that `holders` hold, all of one API: with every
// holder's Metal object, or with every holder's OpenCL object (constness and
// value category of each holder are kept). `f` must accept both sets; both
// calls must return the same type. Throws std::invalid_argument "GPU objects
// of one call hold different APIs" when the holders hold objects of
// different APIs, and "GPU object holds neither Metal nor OpenCL" when any
// holds nothing; `f` is not called then.
template <typename F, typename First, typename... Rest>
decltype(auto) visit_same_api(F&& f, First&& first, Rest&&... rest) {
    const std::size_t index = first.index();
    if (index != metal_alternative && index != opencl_alternative)
        throw std::invalid_argument(empty_gpu_holder_message);
    if (((rest.index() != metal_alternative && rest.index() != opencl_alternative) || ...))
        throw std::invalid_argument(empty_gpu_holder_message);
    if (((rest.index() != index) || ...)) throw std::invalid_argument(mixed_gpu_apis_message);
    if (index == metal_alternative)
        return std::forward<F>(f)(std::get<metal_alternative>(std::forward<First>(first)),
                                  std::get<metal_alternative>(std::forward<Rest>(rest))...);
    return std::forward<F>(f)(std::get<opencl_alternative>(std::forward<First>(first)),
                              std::get<opencl_alternative>(std::forward<Rest>(rest))...);
}

}  // namespace VelmoraCore::gpu
