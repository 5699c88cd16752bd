/*
 * Checks the value semantics of the render parameter record on the CPU alone, with no device or
 * fixture. Two tests pin what a default-constructed record holds, first its plain fields and then
 * its curves. The last one edits a copy and looks back at the source. Each test builds its own
 * records, so they can run in any order.
 */
#include "pipeline/resources/render_parameters.h"

#include <gtest/gtest.h>

namespace {

using VelmoraCore::RenderParameters;

TEST(RenderParameters, FreshRecordHoldsTheDefaults) {
    // A const object without an initialiser needs a type whose default construction is well
    // defined, through its own constructor or default member values.
    const RenderParameters p;
    EXPECT_EQ(p.width, 0u);
    EXPECT_EQ(p.height, 0u);
    EXPECT_EQ(p.histogram_width, 0u);
    EXPECT_EQ(p.histogram_height, 0u);
    EXPECT_EQ(p.source_profile.id, 0u);
    EXPECT_EQ(p.target_profile.id, 0u);
    EXPECT_TRUE(p.source_profile.pack_path.empty());
    EXPECT_EQ(p.source_data_range, 0);
    EXPECT_EQ(p.target_data_range, 0);
    EXPECT_FALSE(p.color_space_transform);
    // Starts true, as do flip_watermark and profiles_ready, and saturation starts at 1, so
    // zero-filling a record does not give the defaults.
    EXPECT_TRUE(p.sensor_match);
    EXPECT_FALSE(p.apply_output_transform);
    EXPECT_EQ(p.exposure, 0.0f);
    EXPECT_EQ(p.temperature, 0);
    EXPECT_EQ(p.tint, 0);
    EXPECT_EQ(p.timeline_gamut, 0);
    EXPECT_EQ(p.timeline_transfer, 0);
    EXPECT_EQ(p.output_gamut, 0);
    EXPECT_EQ(p.output_transfer, 0);
    EXPECT_FALSE(p.exposure_false_color);
    EXPECT_FALSE(p.color_false_color);
    EXPECT_EQ(p.false_color_mode, 0);
    EXPECT_EQ(p.black_point, 0.0f);
    EXPECT_EQ(p.mid_point, 0.0f);
    EXPECT_EQ(p.white_point, 0.0f);
    EXPECT_FALSE(p.levels_active);
    EXPECT_EQ(p.saturation, 1.0f);
    for (const auto& wheel : p.wheels) {
        EXPECT_EQ(wheel.x, 0.0f);
        EXPECT_EQ(wheel.y, 0.0f);
    }
    EXPECT_FALSE(p.wheels_active);
    EXPECT_EQ(p.lift, 0.0f);
    EXPECT_EQ(p.gamma, 0.0f);
    EXPECT_EQ(p.gain, 0.0f);
    EXPECT_FALSE(p.lift_gamma_gain_active);
    EXPECT_FALSE(p.rgb_curves_active);
    EXPECT_FALSE(p.luma_curve_active);
    EXPECT_FALSE(p.hsl_curves_active);
    EXPECT_TRUE(p.flip_watermark);
    EXPECT_FALSE(p.compute_histogram);
    EXPECT_FALSE(p.color_manage_input);
    EXPECT_FALSE(p.color_manage_output);
    EXPECT_FALSE(p.timeline_to_camera);
    EXPECT_FALSE(p.camera_to_timeline);
    EXPECT_FALSE(p.color_management_enabled);
    EXPECT_FALSE(p.input_color_management_enabled);
    EXPECT_FALSE(p.new_color_management);
    EXPECT_TRUE(p.profiles_ready);
    // The graphics-white scales start at the 203-nit values, never indeterminate.
    EXPECT_EQ(p.eotf_nits_scaling, 2.03f);
    // The comparison is exact and the f suffix matters: a float holding 3.21 does not equal the
    // double 3.21.
    EXPECT_EQ(p.oetf_nits_scaling, 3.21f);
}

TEST(RenderParameters, DefaultCurvesAreEmptyOnTheUnitRangeAndNotNormalized) {
    const RenderParameters p;
    for (const auto& curve : p.rgb_curves) {
        EXPECT_TRUE(curve.control_points().empty());
        // In boundaries, x is the lower end and y the upper.
        EXPECT_EQ(curve.boundaries().x, 0.0f);
        EXPECT_EQ(curve.boundaries().y, 1.0f);
        EXPECT_FALSE(curve.normalized);
        EXPECT_EQ(curve.to_string(), "");
    }
    for (const auto& curve : p.hsl_curves) {
        EXPECT_TRUE(curve.control_points().empty());
        EXPECT_EQ(curve.boundaries().x, 0.0f);
        EXPECT_EQ(curve.boundaries().y, 1.0f);
        EXPECT_FALSE(curve.normalized);
        EXPECT_EQ(curve.sample_count, 500u);
    }
}

TEST(RenderParameters, CopiesOwnTheirProfilesAndCurves) {
    RenderParameters p;
    p.source_profile.pack_path = "A/A.pack";
    p.hsl_curves[1].set_control_points({{0.0f, 0.5f}, {0.5f, 0.7f}, {1.0f, 0.5f}});
    // Copied once the curve has three points, so both records start out equal.
    RenderParameters copy = p;
    copy.source_profile.pack_path = "B/B.pack";
    copy.hsl_curves[1].set_control_points({{0.0f, 0.1f}, {1.0f, 0.1f}});
    // Storage shared with the copy would show here as B/B.pack, and below as 2 points instead of
    // 3.
    EXPECT_EQ(p.source_profile.pack_path, "A/A.pack");
    EXPECT_EQ(p.hsl_curves[1].control_points().size(), 3u);
}

} // namespace
