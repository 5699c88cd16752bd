#include "colorscience/white_balance.h"

#include <cmath>
#include <limits>

#include "math/bradford.h"

namespace colorscience {
namespace {

// Tint units per unit of (u, v) distance along an isotemperature line.
constexpr double tint_scale = 3000.0;

// Unit vector along the isotemperature line of slope t.
struct direction {
    double du;
    double dv;
};
direction isotemperature_direction(double t) {
    const double len = std::sqrt(t * t + 1.0);
    return {1.0 / len, t / len};
}

direction normalised(double du, double dv) {
    const double len = std::sqrt(du * du + dv * dv);
    return {du / len, dv / len};
}

}  // namespace

temperature_tint robertson_temperature_tint(const math::vector3<float>& white) {
    // Chromaticity in float, CIE 1960 UCS in double.
    const float s = (white.y + white.x) + white.z;
    const float x = white.x / s;
    const float y = white.y / s;
    const double n = 6.0 * y + (1.5 - x);
    const double u = 2.0 * x / n;
    const double v = 3.0 * y / n;

    const auto& table = temp_table;
    const std::size_t last = table.size() - 1;

    // Walk the isotemperature lines until the white lies on or beyond one.
    std::size_t i = 1;
    double d = 0.0;
    double d_previous = 0.0;
    for (;; ++i) {
        const direction dir = isotemperature_direction(table[i].t);
        d = (v - table[i].v) * dir.du - (u - table[i].u) * dir.dv;
        if (d <= 0.0 || i == last) break;
        d_previous = d;
    }

    // Weight of row i - 1; row i has 1 - f.
    double f = 0.0;
    if (i > 1 && d <= 0.0) f = -d / (d_previous - d);
    const ruvt& lo = table[i - 1];
    const ruvt& hi = table[i];

    const double mired = lo.r * f + hi.r * (1.0 - f);
    const float kelvin = static_cast<float>(1e6 / mired);

    const double up = lo.u * f + hi.u * (1.0 - f);
    const double vp = lo.v * f + hi.v * (1.0 - f);

    // With f = 0 (i = 1, or beyond row 30) row i - 1 takes no part.
    const direction dir_lo = isotemperature_direction(lo.t);
    const direction dir_hi = isotemperature_direction(hi.t);
    const direction dir = normalised(dir_hi.du * (1.0 - f) + dir_lo.du * f, dir_hi.dv * (1.0 - f) + dir_lo.dv * f);

    const float along = static_cast<float>((u - up) * dir.du + (v - vp) * dir.dv);
    return {kelvin, along * static_cast<float>(-tint_scale)};
}

math::vector2<float> robertson_chromaticity(float kelvin, float tint) {
    const auto& table = temp_table;
    const double r = 1e6 / static_cast<double>(kelvin);

    // First row at or above r; the pair (k - 1, k) is clamped to the table.
    std::size_t k = static_cast<std::size_t>(
        std::lower_bound(table.begin(), table.end(), r, [](const ruvt& row, double value) { return row.r < value; }) -
        table.begin());
    k = std::clamp<std::size_t>(k, 1, table.size() - 1);
    const ruvt& lo = table[k - 1];
    const ruvt& hi = table[k];

    // Weight of row k - 1; outside [0, 1] beyond the table's ends.
    const double f = (hi.r - r) / (hi.r - lo.r);
    const double ub = lo.u * f + hi.u * (1.0 - f);
    const double vb = lo.v * f + hi.v * (1.0 - f);

    const direction dir_lo = isotemperature_direction(lo.t);
    const direction dir_hi = isotemperature_direction(hi.t);
    const direction dir = normalised(dir_lo.du * f + dir_hi.du * (1.0 - f), dir_lo.dv * f + dir_hi.dv * (1.0 - f));

    const double offset = static_cast<double>(tint) * (-1.0 / tint_scale);
    const double u = ub + dir.du * offset;
    const double v = vb + dir.dv * offset;
    const double denominator = u - 4.0 * v + 2.0;
    return math::vector2<float>(static_cast<float>(1.5 * u / denominator), static_cast<float>(v / denominator));
}

white_balance_model::white_balance_model(gamut::type gamut_id)
    : white(math::white_of(gamut::rgb_to_cie1931_xyz_map.at(gamut_id))), gamut(gamut_id) {}

white_balance_steps white_balance_model::steps() const {
    white_balance_steps out{};
    const float s = (white.y + white.x) + white.z;
    out.white = math::vector2<float>(white.x / s, white.y / s);
    out.measured = robertson_temperature_tint(white);

    // A temperature of 0 K or below has no chromaticity; hold it at 1 K.
    float shifted_kelvin = out.measured.kelvin + kelvin;
    if (!(shifted_kelvin >= 1.0f)) shifted_kelvin = 1.0f;
    out.shifted = robertson_chromaticity(shifted_kelvin, out.measured.tint + tint);

    // Keep the shifted white 0.05 inside the spectral locus.
    constexpr float eps = std::numeric_limits<float>::epsilon();
    const math::vector2<float>& p = out.shifted;
    const math::vector2<float>& w = out.white;
    const float dx = p.x - w.x;
    const float dy = p.y - w.y;
    const float dz = 1.0f - white.y;
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(len > eps)) len = 1.0f;
    const math::vector2<float> probe(p.x + 0.05f * dx / len, p.y + 0.05f * dy / len);

    out.locus_crossing = is_in_visible_spectrum(probe, w);
    out.used = p;
    if (out.locus_crossing) {
        const math::vector2<float>& h = *out.locus_crossing;
        const float bx = w.x - h.x;
        const float by = w.y - h.y;
        float back_len = std::sqrt(bx * bx + by * by);
        if (!(back_len > eps)) back_len = 1.0f;
        out.used = math::vector2<float>(h.x + 0.05f * bx / back_len, h.y + 0.05f * by / back_len);
    }
    return out;
}

math::matrix4<float> white_balance_model::white_balance_matrix() const {
    const math::vector2<float> f = steps().used;
    const math::vector3<float> shifted_white(f.x / f.y, 1.0f, (1.0f - f.x - f.y) / f.y);
    return bradford_chromatic_adaptation_matrix(shifted_white, white);
}

}  // namespace colorscience
