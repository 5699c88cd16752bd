/*
 * Paints the test picture as a function of position and builds the two roads it is sent down. For
 * each pixel, make_scene asks scene_light for linear light, carries it through one matrix to the
 * camera's gamut and white, and encodes it for that camera. The full grade's parameters start from
 * the match's, so a change to the match reaches both roads. The grade is written twice, as numbers
 * in grade_parameters and as text in grade_settings, and the two must be changed together to stay
 * the same grade.
 */
#include "bench/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "pipeline/profile.h"
#include "platform/paths.h"

namespace vl_bench {

namespace {

namespace demo = testdata::demo;
using VelmoraCore::RenderParameters;
using VelmoraCore::gpu::float4;

// The 24 patches of the classic colour chart, 8-bit sRGB, row by row.
constexpr std::array<std::array<std::uint8_t, 3>, 24> chart_srgb{{
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},  {133, 128, 177}, {103, 189, 170},
    {214, 126, 44}, {80, 91, 166},   {193, 90, 99},  {94, 60, 108},  {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},  {70, 148, 73},   {175, 54, 60},  {231, 199, 31}, {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52},
}};

// Small and negative values take the straight segment, so pow is not given a negative base. A
// coded 0.5 gives (0.555 / 1.055)^2.4, about 0.214.
double srgb_to_linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

demo::rgb display_to_linear(const demo::rgb& c)
{
    return {srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b)};
}

// Hue in turns, saturation and value 0..1.
demo::rgb hsv(double h, double s, double v)
{
    // Subtracting the floor wraps the hue, so 1.25 turns and 0.25 turns give the same colour.
    const double f = 6.0 * (h - std::floor(h));
    // The three channels share one curve, shifted by n: it drops by v * s for k from 1 to 3, and
    // stays at v from 4 up to 6. With h = 0 and s = 1, red has k = 5 and keeps v, while green (k =
    // 3) and blue (k = 1) fall to 0.
    auto channel = [&](double n) {
        const double k = std::fmod(n + f, 6.0);
        return v - v * s * std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
    };
    return {channel(5.0), channel(3.0), channel(1.0)};
}

// Scene light (linear Rec.709 primaries) at a position of the picture, both
// coordinates 0..1.
demo::rgb scene_light(double u, double v)
{
    // Background: a dim floor that brightens towards the top.
    const double floor = 0.02 + 0.05 * (1.0 - v);
    // The panels tested below do not overlap, so their order is free; a position in none of them
    // keeps this light.
    demo::rgb light{floor * 0.95, floor, floor * 1.08};

    // Colour chart, 6 x 4 patches with dark borders.
    if (u >= 0.04 && u < 0.60 && v >= 0.05 && v < 0.55) {
        const double cu = (u - 0.04) / 0.56 * 6.0, cv = (v - 0.05) / 0.50 * 4.0;
        // The min guards against rounding at the right and bottom edges, where cu could reach 6 or
        // cv 4 and index outside the row or the table.
        const int column = std::min(5, static_cast<int>(cu)), row = std::min(3, static_cast<int>(cv));
        const double fu = cu - column, fv = cv - row;
        if (fu > 0.08 && fu < 0.92 && fv > 0.08 && fv < 0.92) {
            const auto& p = chart_srgb[static_cast<std::size_t>(row * 6 + column)];
            return display_to_linear({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0});
        }
        return {0.01, 0.01, 0.01};
    }
    // Hue along the width, saturation falling towards the bottom.
    if (u >= 0.64 && u < 0.96 && v >= 0.05 && v < 0.55) {
        // The sweep is built in display values and then decoded, so its 0.85 becomes about 0.69 in
        // linear light.
        const double h = (u - 0.64) / 0.32, s = 1.0 - (v - 0.05) / 0.50;
        return display_to_linear(hsv(h, s, 0.85));
    }
    // Grey ramp in stops: 0.18 * 2^-7 at the left to 0.18 * 2^5 at the right.
    if (u >= 0.04 && u < 0.96 && v >= 0.60 && v < 0.70) {
        // The middle, u = 0.5, is at -1 stop, which is 0.09. The right end nears 5.76, far above
        // display white, and is not clamped here.
        const double g = 0.18 * std::exp2(-7.0 + 12.0 * (u - 0.04) / 0.92);
        return {g, g, g};
    }
    // Red, green and blue ramps over the display range.
    if (u >= 0.04 && u < 0.96 && v >= 0.74 && v < 0.95) {
        const double t = (u - 0.04) / 0.92;
        // Each band is 0.07 high, and the min keeps rounding at the lower edge from making a
        // fourth. For v = 0.83 the quotient is about 1.29, so band 1 (green) is drawn; the outer
        // tenths of a band show the background.
        const int band = std::min(2, static_cast<int>((v - 0.74) / 0.07));
        const double fv = (v - 0.74) / 0.07 - band;
        if (fv < 0.1 || fv > 0.9)
            return light;
        const double c = srgb_to_linear(t);
        return band == 0 ? demo::rgb{c, 0.0, 0.0} : band == 1 ? demo::rgb{0.0, c, 0.0} : demo::rgb{0.0, 0.0, c};
    }
    return light;
}

VelmoraCore::Profile profile_of(demo::camera c)
{
    const auto& d = demo::describe(c);
    return VelmoraCore::make_profile(d.profile_id, d.manufacturer, d.model, d.profile_name, d.pack, d.range_text,
                                     d.delog, velmora::platform::resources_folder());
}

// The strength is squared and the angle negated in radians: (0.15, 210) becomes about (0.0225,
// -3.665).
math::vector2<float> wheel(float strength, float degrees)
{
    return {strength * strength, -degrees * 3.14159265f / 180.0f};
}

std::string camera_text(demo::camera c)
{
    const auto& d = demo::describe(c);
    return std::string(d.model) + " " + d.profile_name;
}

}  // namespace

std::vector<float4> make_scene(std::size_t width, std::size_t height, demo::camera camera)
{
    // Rec.709 light to the camera's gamut, adapted to the camera's white.
    const auto& description = demo::describe(camera);
    const demo::matrix3 display = demo::rgb_to_xyz(12);
    const demo::matrix3 camera_to_xyz = demo::rgb_to_xyz(description.gamut);
    // Read from the right: light to XYZ, white adaptation, then XYZ to camera RGB. The adaptation
    // keeps a neutral light neutral in the camera.
    const demo::matrix3 to_camera = demo::multiply(
        demo::inverse(camera_to_xyz),
        demo::multiply(demo::bradford(demo::white_of(display), demo::white_of(camera_to_xyz)), display));
    // A colour outside the camera's gamut comes out of the matrix with a negative component, which
    // is raised to 0 before encoding; values above 1 pass on.
    auto encode = [&](double l) { return static_cast<float>(demo::encode(camera, std::max(l, 0.0))); };

    std::vector<float4> pixels(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        // Sampling at pixel centres keeps u and v strictly between 0 and 1: a width of 4 gives
        // 0.125, 0.375, 0.625 and 0.875.
        const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(height);
        for (std::size_t x = 0; x < width; ++x) {
            const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(width);
            const demo::rgb c = demo::apply_matrix(to_camera, scene_light(u, v));
            pixels[y * width + x] = float4{encode(c.r), encode(c.g), encode(c.b), 1.0f};
        }
    }
    return pixels;
}

RenderParameters match_parameters(const options& o)
{
    RenderParameters p;
    p.width = static_cast<std::uint32_t>(o.width);
    p.height = static_cast<std::uint32_t>(o.height);
    p.source_profile = profile_of(o.source);
    p.target_profile = profile_of(o.target);
    p.source_data_range = colorscience::data_range::type(demo::describe(o.source).data_range);
    p.target_data_range = colorscience::data_range::type(demo::describe(o.target).data_range);
    p.sensor_match = true;
    p.color_space_transform = false;
    p.timeline_gamut = colorscience::gamut::rec709_gamut;
    p.timeline_transfer = colorscience::gamma::rec709_gamma;
    return p;
}

RenderParameters grade_parameters(const options& o)
{
    RenderParameters p = match_parameters(o);
    p.exposure = 0.35f;
    p.temperature = 200;
    p.tint = 3;
    // Shadows, midtones, highlights, in the order that matches the hues and saturations in
    // grade_settings.
    p.wheels = {wheel(0.15f, 210.0f), wheel(0.10f, 30.0f), wheel(0.12f, 45.0f)};
    p.wheels_active = true;
    p.lift = 0.02f;
    p.gamma = -0.03f;
    p.gain = 0.05f;
    p.lift_gamma_gain_active = true;
    // Slots 0, 1 and 3 hold the text's red, green and luma curves. Slot 2 is a straight line,
    // which the text leaves out.
    p.rgb_curves[0].set_control_points({{0.0f, 0.0f}, {0.25f, 0.22f}, {0.75f, 0.79f}, {1.0f, 1.0f}});
    p.rgb_curves[1].set_control_points({{0.0f, 0.0f}, {0.5f, 0.52f}, {1.0f, 1.0f}});
    p.rgb_curves[2].set_control_points({{0.0f, 0.0f}, {1.0f, 1.0f}});
    p.rgb_curves[3].set_control_points({{0.0f, 0.0f}, {0.5f, 0.48f}, {1.0f, 1.0f}});
    p.luma_curve_active = true;
    p.rgb_curves_active = true;
    // These curves hold offsets around zero, for hue, saturation and luminance in turn. The end
    // points at 0 are written here, while the text lists just the inner points.
    p.hsl_curves[0].set_control_points({{0.0f, 0.0f}, {0.3f, 0.02f}, {0.6f, -0.02f}, {1.0f, 0.0f}});
    p.hsl_curves[1].set_control_points({{0.0f, 0.0f}, {0.5f, 0.03f}, {1.0f, 0.0f}});
    p.hsl_curves[2].set_control_points({{0.0f, 0.0f}, {0.15f, -0.02f}, {1.0f, 0.0f}});
    p.hsl_curves_active = true;
    p.black_point = 0.02f;
    p.mid_point = 0.5f;
    p.white_point = 0.97f;
    p.levels_active = true;
    p.saturation = 1.15f;
    // Old colour management with a Rec.709 timeline: the view LUT finishes.
    p.apply_output_transform = true;
    return p;
}

entry_settings match_settings(const options& o)
{
    return {camera_text(o.source), camera_text(o.target), ""};
}

// Units differ from grade_parameters: wheel strengths are not squared, hues are in plain degrees,
// and saturation is a percentage, 115 for 1.15.
entry_settings grade_settings(const options& o)
{
    return {camera_text(o.source), camera_text(o.target),
            "exposure = 0.35\ntemperature = 200\ntint = 3\n"
            "shadows_hue = 210\nshadows_saturation = 0.15\nmidtones_hue = 30\nmidtones_saturation = 0.1\n"
            "highlights_hue = 45\nhighlights_saturation = 0.12\n"
            "lift = 0.02\ngamma = -0.03\ngain = 0.05\n"
            "luma_curve = 0,0 0.5,0.48 1,1\nred_curve = 0,0 0.25,0.22 0.75,0.79 1,1\ngreen_curve = 0,0 0.5,0.52 1,1\n"
            "hsl_hue = 0.3,0.02 0.6,-0.02\nhsl_saturation = 0.5,0.03\nhsl_luminance = 0.15,-0.02\n"
            "black_point = 0.02\nmid_point = 0.5\nwhite_point = 0.97\nsaturation = 115\n"
            "[options]\noutput_transform = on\n"};
}

}  // namespace vl_bench
