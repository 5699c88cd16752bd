/*
 * Joins the GPU key, a tag for the kind of resource and the values that tell entries of that kind
 * apart into one text key.
 */
#include "pipeline/resources/resource_keys.h"

namespace VelmoraCore::resource_keys {

std::string gpu_key(std::uint64_t gpu_index) { return "GPU_ID_" + std::to_string(gpu_index); }

std::string gpu_prefix(std::uint64_t gpu_index) { return gpu_key(gpu_index) + "_"; }

std::string colorscience_model(const std::string& gpu_key, std::int32_t profile_id) {
    return gpu_key + "_CS_" + std::to_string(profile_id);
}

// Negative shifts keep their minus sign: gamut 3, temperature -200 and tint 10 on index 0 give
// "GPU_ID_0_CA_3_-200_10".
std::string chromatic_adaptation_matrix(const std::string& gpu_key, std::int32_t gamut, std::int32_t temperature,
                                        std::int32_t tint) {
    return gpu_key + "_CA_" + std::to_string(gamut) + "_" + std::to_string(temperature) + "_" + std::to_string(tint);
}

std::string camera_match_texture(const std::string& gpu_key, std::int32_t source_profile_id,
                                 std::int32_t target_profile_id) {
    return gpu_key + "_VL_" + std::to_string(source_profile_id) + "_" + std::to_string(target_profile_id);
}

// The image content is not part of the key, so different images need different names.
std::string watermark_texture(const std::string& gpu_key, const std::string& name, std::uint32_t width) {
    return gpu_key + "_WM_" + name + "_" + std::to_string(width);
}

std::string view_lut_texture(const std::string& gpu_key, std::uint32_t profile_id) {
    return gpu_key + "_VIEW_" + std::to_string(profile_id);
}

std::string histogram_buffer(const std::string& gpu_key, std::uint64_t width, std::uint64_t height) {
    return gpu_key + "_HIST_" + std::to_string(width) + "_" + std::to_string(height);
}

// std::to_string writes a float with six decimals, so 0.5 becomes "0.500000" and values that agree
// to six decimals share a key.
std::string wheels_data(std::uint64_t gpu_index, const std::array<math::vector2<float>, 3>& wheels) {
    std::string key = gpu_key(gpu_index) + "_WHEELS_";
    // The tag already ends in "_", so the first value goes without a separator.
    bool first = true;
    for (const auto& wheel : wheels) {
        for (float value : {wheel.x, wheel.y}) {
            if (!first) key += "_";
            key += std::to_string(value);
            first = false;
        }
    }
    return key;
}

} // namespace VelmoraCore::resource_keys
