#pragma once

#include <array>
#include <cstdint>

#include "colorscience/gamma.h"
#include "math/spline.h"
#include "math/vector.h"
#include "pipeline/profile.h"

namespace VelmoraCore {

// Everything one render of one frame must do. Built by value by the plug-in
// shell at the start of every render, read by const reference by the
// resource loading and the renderer, never kept after the render. Holds only
// values: its two profiles and seven splines, no GPU object.
struct RenderParameters {
    std::uint32_t width = 0;  // frame, in pixels (0 for the 3D LUT export)
    std::uint32_t height = 0;
    std::uint64_t histogram_width = 0;  // thumbnail; set only by the Premiere GPU road
    std::uint64_t histogram_height = 0;
    Profile source_profile;  // camera that shot the footage; ids 0 and 1: none
    Profile target_profile;  // camera whose look is wanted; ids 0 and 1: none
    colorscience::data_range::type source_data_range = colorscience::data_range::type(0);
    colorscience::data_range::type target_data_range = colorscience::data_range::type(0);
    bool color_space_transform = false;  // match the cameras by matrix
    bool sensor_match = true;            // match the cameras by the camera-match LUT
    bool apply_output_transform = false; // finish with the view LUT or HDR output transform
    float exposure = 0.0f;               // stops
    std::int32_t temperature = 0;        // white-balance shift, Kelvin
    std::int32_t tint = 0;
    colorscience::gamut::type timeline_gamut = colorscience::gamut::type(0);
    colorscience::gamma::type timeline_transfer = colorscience::gamma::type(0);
    colorscience::gamut::type output_gamut = colorscience::gamut::type(0);
    colorscience::gamma::type output_transfer = colorscience::gamma::type(0);
    // Graphics-white scales of the HDR kernels, display-referred and
    // scene-referred. The shell writes both whenever the profiles are ready;
    // they start at its values for 203-nit graphics white.
    float eotf_nits_scaling = 2.03f;
    float oetf_nits_scaling = 3.21f;
    bool exposure_false_color = false;  // middle-grey or skin-tone guide shown
    bool color_false_color = false;     // temperature or tint guide shown
    std::int32_t false_color_mode = 0;  // 0 temperature, 1 tint, 2 middle grey, 3 skin tones
    float black_point = 0.0f;  // levels, 0..1
    float mid_point = 0.0f;
    float white_point = 0.0f;
    bool levels_active = false;
    float saturation = 1.0f;  // factor, 1 = unchanged
    // Shadow, midtone, highlight: (strength², −angle in radians) when
    // `wheels_active`, else the raw (strength, angle).
    std::array<math::vector2<float>, 3> wheels{};
    bool wheels_active = false;
    float lift = 0.0f;
    float gamma = 0.0f;
    float gain = 0.0f;
    bool lift_gamma_gain_active = false;
    std::array<math::constrained_cubic_spline<float>, 4> rgb_curves{};  // luma, red, green, blue
    bool rgb_curves_active = false;
    bool luma_curve_active = false;
    std::array<math::pchip_spline<float>, 3> hsl_curves{};  // hue, saturation, luminance
    bool hsl_curves_active = false;
    bool flip_watermark = true;    // draw the profile overlay upside down
    bool compute_histogram = false;
    bool color_manage_input = false;   // old colour management
    bool color_manage_output = false;  // old colour management
    bool timeline_to_camera = false;   // new colour management
    bool camera_to_timeline = false;   // new colour management
    bool color_management_enabled = false;
    bool input_color_management_enabled = false;
    bool new_color_management = false;
    bool profiles_ready = true;  // both chosen profiles installed and their packs load
};

} // namespace VelmoraCore
