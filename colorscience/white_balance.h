#pragma once

#include <algorithm>
#include <optional>

#include "colorscience/gamma.h"
#include "colorscience/tables.h"
#include "math/matrix4.h"
#include "math/vector.h"

namespace math {

// Whether segment p1-q1 and segment p2-q2 meet (touching and collinear overlap
// included).
template <typename T>
bool segment_interstect(const vector2<T>& p1, const vector2<T>& q1, const vector2<T>& p2, const vector2<T>& q2) {
    // 0: collinear, 1: clockwise, 2: counter-clockwise.
    const auto orientation = [](const vector2<T>& p, const vector2<T>& q, const vector2<T>& r) {
        const T c = (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y);
        return c == T(0) ? 0 : (c > T(0) ? 1 : 2);
    };
    const auto in_box = [](const vector2<T>& a, const vector2<T>& b, const vector2<T>& p) {
        return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
               p.y <= std::max(a.y, b.y);
    };
    const int o1 = orientation(p1, q1, p2);
    const int o2 = orientation(p1, q1, q2);
    const int o3 = orientation(p2, q2, p1);
    const int o4 = orientation(p2, q2, q1);
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && in_box(p1, q1, p2)) || (o2 == 0 && in_box(p1, q1, q2)) || (o3 == 0 && in_box(p2, q2, p1)) ||
           (o4 == 0 && in_box(p2, q2, q1));
}

}  // namespace math

namespace colorscience {

// Where the segment from origin to probe first crosses the curved boundary of
// the spectral locus (360 to 700 nm; the purple line is not tested), or no
// value. A first crossing segment parallel to the probe's gives no value.
template <typename T>
std::optional<math::vector2<T>> is_in_visible_spectrum(const math::vector2<T>& probe, const math::vector2<T>& origin) {
    const auto& locus = cie_1931_2_deg_xyz_chromacities;
    if (locus.size() < 2) return std::nullopt;
    for (std::size_t j = 1; j < locus.size(); ++j) {
        const math::vector2<T> p0(static_cast<T>(locus[j - 1].x), static_cast<T>(locus[j - 1].y));
        const math::vector2<T> p1(static_cast<T>(locus[j].x), static_cast<T>(locus[j].y));
        if (!math::segment_interstect(origin, probe, p0, p1)) continue;
        const T a1 = probe.y - origin.y;
        const T b1 = origin.x - probe.x;
        const T c1 = a1 * origin.x + b1 * origin.y;
        const T a2 = p1.y - p0.y;
        const T b2 = p0.x - p1.x;
        const T c2 = a2 * p0.x + b2 * p0.y;
        const T det = a1 * b2 - a2 * b1;
        if (det == T(0)) return std::nullopt;
        return math::vector2<T>((b2 * c1 - b1 * c2) / det, (a1 * c2 - a2 * c1) / det);
    }
    return std::nullopt;
}

// Correlated colour temperature and tint of a white by Robertson's method. One
// unit of tint is 1/3000 of CIE 1960 (u, v) distance along the isotemperature
// line, sign reversed (positive towards magenta).
struct temperature_tint {
    float kelvin;
    float tint;
};

// Of an XYZ white. Whites bluer than 10 mired read as 10 mired, redder than 600
// mired as 600 mired.
temperature_tint robertson_temperature_tint(const math::vector3<float>& white);

// The (x, y) chromaticity of a temperature and tint; extrapolates linearly
// beyond the ends of the table. The temperature must be above 0 K.
math::vector2<float> robertson_chromaticity(float kelvin, float tint);

// The intermediate results of one white-balance solution.
struct white_balance_steps {
    math::vector2<float> white;            // chromaticity of the gamut's white
    temperature_tint measured;             // its temperature and tint
    math::vector2<float> shifted;          // after the user's offsets
    std::optional<math::vector2<float>> locus_crossing;  // where the push left the visible colours
    math::vector2<float> used;             // the white that the matrix adapts from
};

// Turns Temperature and Tint offsets into an XYZ adaptation matrix for a gamut.
// A value used by one thread at a time; it only reads the constant tables.
class white_balance_model {
public:
    // Throws std::out_of_range for a gamut id without a row in the tables.
    explicit white_balance_model(gamut::type gamut_id);

    void set_kelvin(float offset) { kelvin = offset; }
    void set_tint(float offset) { tint = offset; }

    math::vector3<float> white_point() const { return white; }

    // Bradford adaptation from the shifted white (kept inside the locus) to the
    // gamut's white. Offsets of 0 give the identity.
    math::matrix4<float> white_balance_matrix() const;

    white_balance_steps steps() const;

private:
    math::vector3<float> white;  // XYZ of the gamut's white, Y = 1
    gamut::type gamut;
    float kelvin = 0.0f;  // added to the white's correlated colour temperature
    float tint = 0.0f;    // added to the white's tint
};

}  // namespace colorscience
