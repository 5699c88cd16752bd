#pragma once

// The plan of one render: which stages a set of render parameters runs and
// which resources they need. Resource loading, the renderer, the benchmark
// and the LUT export read the same plan, so that the decisions are written
// once. `plan_stages` looks at the parameters alone.

#include <cmath>

#include "pipeline/resources/render_parameters.h"

namespace VelmoraCore {

struct StagePlan {
    // Cameras: chosen (id 2 or more) and ready. Without a ready source camera
    // only the overlay runs.
    bool source_camera = false;
    bool target_camera = false;
    // Input and camera match.
    bool exposure = false;       // off rest (1e-6)
    bool white_balance = false;  // temperature or tint off 0
    bool camera_match = false;   // sensor match between two cameras: the baked LUT
    // Grading, in this order.
    bool wheels = false;
    bool lift_gamma_gain = false;
    bool luma_curve = false;
    bool rgb_curves = false;
    bool levels = false;
    bool false_color = false;
    bool saturation = false;  // off rest (1e-6)
    // After grading.
    bool view_lut = false;  // the view LUT is loaded (the renderer may take the output transform instead)
    bool hsl_curves = false;
    bool overlay = false;    // a chosen profile is not installed
    bool histogram = false;  // the caller's thumbnail buffer
};

// Settings closer than this to their rest value launch nothing.
inline constexpr double plan_rest_tolerance = 1e-6;

// Ids 0 and 1 name no camera.
inline bool names_camera(const Profile& profile)
{
    return profile.id >= 2;
}

inline StagePlan plan_stages(const RenderParameters& p)
{
    StagePlan plan;
    plan.source_camera = p.profiles_ready && names_camera(p.source_profile);
    plan.target_camera = p.profiles_ready && names_camera(p.target_profile);
    plan.exposure = std::fabs(static_cast<double>(p.exposure)) > plan_rest_tolerance;
    plan.white_balance = p.temperature != 0 || p.tint != 0;
    plan.camera_match = plan.source_camera && plan.target_camera && p.sensor_match;
    plan.wheels = p.wheels_active;
    plan.lift_gamma_gain = p.lift_gamma_gain_active;
    plan.luma_curve = p.luma_curve_active;
    plan.rgb_curves = p.rgb_curves_active;
    plan.levels = p.levels_active;
    plan.false_color = p.exposure_false_color || p.color_false_color;
    plan.saturation = std::fabs(static_cast<double>(p.saturation) - 1.0) > plan_rest_tolerance;
    plan.view_lut = p.apply_output_transform && (names_camera(p.source_profile) || names_camera(p.target_profile));
    plan.hsl_curves = p.hsl_curves_active;
    plan.overlay = !p.profiles_ready;
    plan.histogram = p.compute_histogram;
    return plan;
}

}  // namespace VelmoraCore
