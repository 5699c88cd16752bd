/*
 * Converts HSL to RGB and applies two adjustments to RGB colours, a hue rotation and a gain
 * weighted by lightness and saturation. The rotation multiplies the colour by one 3x3 matrix built
 * from turns and shears. The gain measures HSL saturation and lightness, derives a scale factor
 * from them, scales the channels, measures again and corrects saturation by mixing with luminance.
 * Both share the luminance weights and keep no state between calls.
 */
#include "colorscience/color.h"

#include <algorithm>
#include <cmath>

namespace colorscience {

math::vector3<float> hsl_to_rgb(const math::vector3<float>& hsl) {
    // Only one turn is undone: a hue of 1.25 becomes 0.25, but 2.5 becomes 1.5 and the later clamp
    // pins it to 1, which is red.
    double h = hsl.x;
    if (h > 1.0)
        h -= 1.0;
    else if (h < 0.0)
        h += 1.0;
    const double s = std::clamp<double>(hsl.y, 0.0, 1.0);
    const double l = std::clamp<double>(hsl.z, 0.0, 1.0);
    if (s == 0.0) return math::vector3<float>(static_cast<float>(l), static_cast<float>(l), static_cast<float>(l));

    h = std::clamp(h, 0.0, 1.0);
    // q is the largest channel and p the smallest. Pure red, (0, 1, 0.5), gives q = 1 and p = 0;
    // its red channel reads t = 1/3 and returns q, its green reads t = 0 and returns p.
    const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    const auto channel = [p, q](double t) {
        if (t < 0.0)
            t += 1.0;
        else if (t > 1.0)
            t -= 1.0;
        if (6.0 * t < 1.0) return p + (q - p) * 6.0 * t;
        if (2.0 * t < 1.0) return q;
        if (3.0 * t < 2.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
        return p;
    };
    return math::vector3<float>(static_cast<float>(channel(h + 1.0 / 3.0)), static_cast<float>(channel(h)),
                                static_cast<float>(channel(h - 1.0 / 3.0)));
}

}  // namespace colorscience

namespace VelmoraCore {
namespace {

constexpr double lum_r = 0.2126;
constexpr double lum_g = 0.7152;
constexpr double lum_b = 0.0722;

// 3x3 matrix acting on row vectors: v <- v * m.
struct mat3 {
    double m[3][3];

    // With row vectors a * b applies a first and then b, so chained factors read left to right in
    // the order they act.
    friend mat3 operator*(const mat3& a, const mat3& b) {
        mat3 p{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) p.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
        return p;
    }
};

void row_times(const mat3& a, double x, double y, double z, double out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = x * a.m[0][c] + y * a.m[1][c] + z * a.m[2][c];
}

mat3 rotate_first_axis(double sn, double cs) { return {{{1, 0, 0}, {0, cs, sn}, {0, -sn, cs}}}; }
mat3 rotate_second_axis(double sn, double cs) { return {{{cs, 0, -sn}, {0, 1, 0}, {sn, 0, cs}}}; }
mat3 rotate_third_axis(double sn, double cs) { return {{{cs, sn, 0}, {-sn, cs, 0}, {0, 0, 1}}}; }
mat3 shear_third_axis(double dx, double dy) { return {{{1, 0, dx}, {0, 1, dy}, {0, 0, 1}}}; }

struct hsl_sl {
    double saturation;
    double lightness;
};

// HSL saturation and lightness of an RGB triple.
hsl_sl saturation_lightness(double r, double g, double b) {
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2.0;
    double s = 0.0;
    // The test keeps black and white from dividing 0 by 0. For other channels within 0..1 both
    // denominators are positive, so gain clamps before calling.
    if (mx != mn) s = l < 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2.0 - mx - mn);
    return {s, l};
}

}  // namespace

template <typename T>
math::vector3<T> Color::rotate_hue(const math::vector3<T>& rgb, double angle) {
    // Turn the grey axis onto the third axis, shear the luminance plane flat,
    // rotate about the third axis, then undo the shear and the turns.
    const double inv_sqrt2 = 1.0 / std::sqrt(2.0);
    const double sn2 = -1.0 / std::sqrt(3.0);
    const double cs2 = std::sqrt(2.0) / std::sqrt(3.0);

    // These two turns take (1, 1, 1) to (0, 0, sqrt 3), so the later rotation about the third axis
    // cannot tint a grey.
    mat3 m = rotate_first_axis(inv_sqrt2, inv_sqrt2);
    m = m * rotate_second_axis(sn2, cs2);

    double lum[3];
    // lum[2] is 1 / sqrt 3 because the weights sum to 1, so the divisions are defined. After the
    // shear the third component is sqrt 3 times the luminance, which the rotation leaves alone.
    row_times(m, lum_r, lum_g, lum_b, lum);
    const double zsx = lum[0] / lum[2];
    const double zsy = lum[1] / lum[2];
    m = m * shear_third_axis(zsx, zsy);

    m = m * rotate_third_axis(std::sin(angle), std::cos(angle));

    // The inverses run in reverse order with negated sines and shears. Red turned by 2 pi / 3
    // gives about (-0.503, 0.497, -0.503), still of luminance 0.2126, before the clamp.
    m = m * shear_third_axis(-zsx, -zsy);
    m = m * rotate_second_axis(-sn2, cs2);
    m = m * rotate_first_axis(-inv_sqrt2, inv_sqrt2);

    double out[3];
    row_times(m, rgb.x, rgb.y, rgb.z, out);
    return math::vector3<T>(static_cast<T>(std::clamp(out[0], 0.0, 1.0)), static_cast<T>(std::clamp(out[1], 0.0, 1.0)),
                            static_cast<T>(std::clamp(out[2], 0.0, 1.0)));
}

template <typename T>
math::vector3<T> Color::gain(const math::vector3<T>& rgb, double gain) {
    const double r = std::clamp<double>(rgb.x, 0.0, 1.0);
    const double g = std::clamp<double>(rgb.y, 0.0, 1.0);
    const double b = std::clamp<double>(rgb.z, 0.0, 1.0);
    const hsl_sl before = saturation_lightness(r, g, b);
    const float s = static_cast<float>(before.saturation);
    const float l = static_cast<float>(before.lightness);

    // Lightness roll-off: full weight in the mid-tones, 0 at black and white.
    float e;
    if (l <= 0.25066f)
        e = std::pow(2.0f * l + 0.25f, 5.0f) - 1.0f / 1024.0f;
    else if (l < 0.74934f)
        e = 1.0f - (3.5f * l - 1.75f) * (3.5f * l - 1.75f);
    else
        e = std::pow(2.25f - 2.0f * l, 5.0f) - 1.0f / 1024.0f;

    // Saturation roll-off: 0 for grey.
    float rs;
    if (s <= 0.12084f)
        rs = std::pow(3.0f * s + 0.19f, 5.0f) - 0.0002476099f;
    else
        rs = 1.0f - (1.1f - s) * (1.1f - s) + 0.01f;

    // Gain 0.5..1.5 to a curve value -0.25..0.25, weighted, and back.
    const float v = static_cast<float>((gain - 0.5) * 0.5 - 0.25);
    // This equals 1 + (gain - 1) * rs * e. With both weights at 1 a gain of 1.5 gives a factor of
    // 1.5, while grey, black and white get 1.
    const float factor = (rs * (v * e) + 0.25f) * 2.0f + 0.5f;

    const float gr = std::clamp(static_cast<float>(rgb.x) * factor, 0.0f, 1.0f);
    const float gg = std::clamp(static_cast<float>(rgb.y) * factor, 0.0f, 1.0f);
    const float gb = std::clamp(static_cast<float>(rgb.z) * factor, 0.0f, 1.0f);
    const float after = static_cast<float>(saturation_lightness(gr, gg, gb).saturation);

    // Brightening adds a little saturation, darkening takes a little away.
    const double gs = factor >= 1.0f ? (factor - 1.0) * 0.3 : (1.0 - factor) * 0.15;
    const double target = s + (1.0 - s) * gs;
    const double k = (target - after + 1.0) * 2.0 * 0.5;

    // Each output is k times the channel plus 1 - k times the luminance, so k = 1 changes nothing,
    // and luminance holds until the clamp because the weights sum to 1.
    const double u = 1.0 - k;
    const double out_r = (lum_r * u + k) * gr + lum_g * u * gg + lum_b * u * gb;
    const double out_g = lum_r * u * gr + (lum_g * u + k) * gg + lum_b * u * gb;
    const double out_b = lum_r * u * gr + lum_g * u * gg + (lum_b * u + k) * gb;
    return math::vector3<T>(static_cast<T>(std::clamp(out_r, 0.0, 1.0)), static_cast<T>(std::clamp(out_g, 0.0, 1.0)),
                            static_cast<T>(std::clamp(out_b, 0.0, 1.0)));
}

template math::vector3<float> Color::rotate_hue<float>(const math::vector3<float>&, double);
template math::vector3<float> Color::gain<float>(const math::vector3<float>&, double);

}  // namespace VelmoraCore
