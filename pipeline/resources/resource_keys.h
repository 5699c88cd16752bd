#pragma once

// The cache keys of the resource manager, one function per resource kind, so
// that the loader that inserts an entry and any code that looks it up can
// never disagree. Every text key begins with the GPU key of the caller's GPU
// index; a sweep of one index takes the GPU key followed by "_" as prefix, so
// index 5 never matches the keys of index 555.

#include <array>
#include <cstdint>
#include <string>

#include "math/vector.h"

namespace VelmoraCore::resource_keys {

// "GPU_ID_" + the index in decimal.
std::string gpu_key(std::uint64_t gpu_index);
// The GPU key + "_": what every resource key of that index begins with.
std::string gpu_prefix(std::uint64_t gpu_index);

// Colour-science model (source and target model): "_CS_" + profile id.
std::string colorscience_model(const std::string& gpu_key, std::int32_t profile_id);
// White-balance matrix: "_CA_" + gamut + "_" + temperature + "_" + tint.
std::string chromatic_adaptation_matrix(const std::string& gpu_key, std::int32_t gamut, std::int32_t temperature,
                                        std::int32_t tint);
// Camera-match LUT: "_VL_" + source id + "_" + target id.
std::string camera_match_texture(const std::string& gpu_key, std::int32_t source_profile_id,
                                 std::int32_t target_profile_id);
// Overlay image: "_WM_" + name + "_" + width.
std::string watermark_texture(const std::string& gpu_key, const std::string& name, std::uint32_t width);
// View LUT: "_VIEW_" + profile id.
std::string view_lut_texture(const std::string& gpu_key, std::uint32_t profile_id);
// Histogram thumbnail: "_HIST_" + width + "_" + height.
std::string histogram_buffer(const std::string& gpu_key, std::uint64_t width, std::uint64_t height);
// Wheel rows: "_WHEELS_" + the six values (x, y of shadow, midtone,
// highlight) each as std::to_string of a float, joined by "_". Formed from the
// GPU index itself.
std::string wheels_data(std::uint64_t gpu_index, const std::array<math::vector2<float>, 3>& wheels);

// Curve texture: "_YRGB" then "_" + to_string of each curve (luma, red,
// green, blue).
template <typename Curve>
std::string yrgb_texture(const std::string& gpu_key, const std::array<Curve, 4>& rgb_curves) {
    std::string key = gpu_key + "_YRGB";
    for (const Curve& curve : rgb_curves) key += "_" + curve.to_string();
    return key;
}

// HSL texture: "_HSL" then "_" + to_string of each curve (hue, saturation,
// luminance).
template <typename Curve>
std::string hsl_texture(const std::string& gpu_key, const std::array<Curve, 3>& hsl_curves) {
    std::string key = gpu_key + "_HSL";
    for (const Curve& curve : hsl_curves) key += "_" + curve.to_string();
    return key;
}

} // namespace VelmoraCore::resource_keys
