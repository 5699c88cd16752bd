/*
 * Turns a picked colour into temperature and tint offsets by undoing the current white balance and
 * measuring how far the colour lies from the gamut's white. Code values go through the camera
 * curve to linear light, then to XYZ, then through the inverse of the current model. That result
 * and the white are both converted to temperature and tint, and their differences are clamped.
 * Input that can't give a finite answer ends in an empty optional.
 */
#include "ui/white_balance_pick.h"

#include <algorithm>
#include <cmath>

#include "colorscience/tables.h"
#include "colorscience/white_balance.h"
#include "math/matrix4.h"

namespace white_balance_pick {

namespace {

// Uses only the upper-left 3x3 part of the matrix; the fourth row and column are ignored.
math::vector3<float> times(const math::matrix4<float>& m, const math::vector3<float>& v) {
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

bool finite(const math::vector3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

colorscience::gamut::type working_gamut(const ColourManagement& cm, colorscience::gamut::type camera_gamut) {
    const bool on = cm.new_color_management ? cm.color_management : cm.apply_output_transform;
    if (!on) return camera_gamut;
    const bool wide = cm.new_color_management ? (cm.output_color_space >= 2 && cm.output_color_space <= 4)
                                              : (cm.working_color_space_old == 2 || cm.working_color_space_old == 3);
    return wide ? colorscience::gamut::rec2020 : colorscience::gamut::rec709_gamut;
}

std::optional<Offsets> solve(const math::vector3<float>& picked, const Camera& camera, colorscience::gamut::type gamut,
                             float kelvin, float tint, Range temperature_range, Range tint_range) {
    const auto& matrices = colorscience::gamut::rgb_to_cie1931_xyz_map;
    const auto to_xyz = matrices.find(gamut);
    // Tested before use because calling an empty std::function would throw.
    if (to_xyz == matrices.end() || !camera.cv_to_lin) return std::nullopt;
    if (!std::isfinite(kelvin) || !std::isfinite(tint)) return std::nullopt;

    // The white balance applied now, taken out again.
    colorscience::white_balance_model current(gamut);
    current.set_kelvin(kelvin);
    current.set_tint(tint);
    const math::matrix4<float> undo = current.white_balance_matrix().inverse();

    const math::vector3<float> linear{camera.cv_to_lin(picked.x), camera.cv_to_lin(picked.y),
                                      camera.cv_to_lin(picked.z)};
    // The order matters: the model's matrix works on XYZ, so the gamut conversion comes first and
    // the undo second.
    const math::vector3<float> xyz = times(undo, times(to_xyz->second, linear));
    const math::vector3<float> white = times(to_xyz->second, {1.0f, 1.0f, 1.0f});
    // A colour without chromaticity (black, or negative light summing to 0)
    // has no temperature.
    if (!finite(xyz) || !(xyz.x + xyz.y + xyz.z > 0.0f)) return std::nullopt;

    const colorscience::temperature_tint w = colorscience::robertson_temperature_tint(white);
    const colorscience::temperature_tint p = colorscience::robertson_temperature_tint(xyz);
    // A pick at 5500 K against a white at 6500 K gives -1000, so a warmer pick lowers the
    // temperature.
    const float temperature = p.kelvin - w.kelvin;
    // The model's tint is -3000 times the isotherm offset: 3000 Dw - 3000 Dp.
    const float tint_offset = p.tint - w.tint;
    if (!std::isfinite(temperature) || !std::isfinite(tint_offset)) return std::nullopt;
    // The finite check has to come first, as clamp would let a NaN through. Each range needs min
    // no greater than max.
    return Offsets{std::clamp<double>(temperature, temperature_range.min, temperature_range.max),
                   std::clamp<double>(tint_offset, tint_range.min, tint_range.max)};
}

}  // namespace white_balance_pick
