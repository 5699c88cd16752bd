#include "bench/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vl_bench {

namespace {

namespace demo = testdata::demo;
using VelmoraCore::gpu::float4;

// The 24 patches of the classic colour chart, 8-bit sRGB, row by row.
constexpr std::array<std::array<std::uint8_t, 3>, 24> chart_srgb{{
    {115, 82, 68},  {194, 150, 130}, {98, 122, 157}, {87, 108, 67},  {133, 128, 177}, {103, 189, 170},
    {214, 126, 44}, {80, 91, 166},   {193, 90, 99},  {94, 60, 108},  {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},  {70, 148, 73},   {175, 54, 60},  {231, 199, 31}, {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52},
}};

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
    const double f = 6.0 * (h - std::floor(h));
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
    demo::rgb light{floor * 0.95, floor, floor * 1.08};

    // Colour chart, 6 x 4 patches with dark borders.
    if (u >= 0.04 && u < 0.60 && v >= 0.05 && v < 0.55) {
        const double cu = (u - 0.04) / 0.56 * 6.0, cv = (v - 0.05) / 0.50 * 4.0;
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
        const double h = (u - 0.64) / 0.32, s = 1.0 - (v - 0.05) / 0.50;
        return display_to_linear(hsv(h, s, 0.85));
    }
    // Grey ramp in stops: 0.18 * 2^-7 at the left to 0.18 * 2^5 at the right.
    if (u >= 0.04 && u < 0.96 && v >= 0.60 && v < 0.70) {
        const double g = 0.18 * std::exp2(-7.0 + 12.0 * (u - 0.04) / 0.92);
        return {g, g, g};
    }
    // Red, green and blue ramps over the display range.
    if (u >= 0.04 && u < 0.96 && v >= 0.74 && v < 0.95) {
        const double t = (u - 0.04) / 0.92;
        const int band = std::min(2, static_cast<int>((v - 0.74) / 0.07));
        const double fv = (v - 0.74) / 0.07 - band;
        if (fv < 0.1 || fv > 0.9)
            return light;
        const double c = srgb_to_linear(t);
        return band == 0 ? demo::rgb{c, 0.0, 0.0} : band == 1 ? demo::rgb{0.0, c, 0.0} : demo::rgb{0.0, 0.0, c};
    }
    return light;
}

}  // namespace

std::vector<float4> make_scene(std::size_t width, std::size_t height, demo::camera camera)
{
    // Rec.709 light to the camera's gamut, adapted to the camera's white.
    const auto& description = demo::describe(camera);
    const demo::matrix3 display = demo::rgb_to_xyz(12);
    const demo::matrix3 camera_to_xyz = demo::rgb_to_xyz(description.gamut);
    const demo::matrix3 to_camera = demo::multiply(
        demo::inverse(camera_to_xyz),
        demo::multiply(demo::bradford(demo::white_of(display), demo::white_of(camera_to_xyz)), display));
    auto encode = [&](double l) { return static_cast<float>(demo::encode(camera, std::max(l, 0.0))); };

    std::vector<float4> pixels(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(height);
        for (std::size_t x = 0; x < width; ++x) {
            const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(width);
            const demo::rgb c = demo::apply_matrix(to_camera, scene_light(u, v));
            pixels[y * width + x] = float4{encode(c.r), encode(c.g), encode(c.b), 1.0f};
        }
    }
    return pixels;
}

}  // namespace vl_bench
