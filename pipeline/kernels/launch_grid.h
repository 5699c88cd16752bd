#pragma once

// Launch grids of the kernel library. Frame kernels take one pixel per work
// item; the grouped ones below take groups of sixteen along x (the last item
// in a row takes the pixels left over).

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace VelmoraCore::kernel_grid {

// VL_GROUP_PIXELS of the kernel text.
inline constexpr std::size_t group_pixels = 16;

inline std::size_t pixels_per_item(std::string_view kernel)
{
    for (std::string_view grouped : {"apply_hsl_curves", "apply_3d_lut", "apply_color_wheels_log", "apply_color_wheels",
                                     "apply_lift_gamma_gain", "apply_yrgb_curve", "apply_rgb_curves", "apply_levels",
                                     "apply_channel_tables", "apply_transfer_function", "apply_3d_lut_tables"})
        if (kernel == grouped)
            return group_pixels;
    return 1;
}

// The grid that covers a width x height frame for `kernel`.
inline std::array<std::size_t, 2> frame_grid(std::string_view kernel, std::size_t width, std::size_t height)
{
    const std::size_t n = pixels_per_item(kernel);
    return {(width + n - 1) / n, height};
}

}  // namespace VelmoraCore::kernel_grid
