#pragma once

#include <array>
#include <map>
#include <vector>

#include "colorscience/gamma.h"
#include "math/matrix4.h"
#include "math/vector.h"

// Constant colour tables. All of them are built together, once, when the program
// is loaded, and only read afterwards (from any thread, without a lock). Look the
// maps up with at() or find(); the references below are const, so nothing can
// insert into them.
namespace colorscience {

// One isotemperature line of Robertson's method.
struct ruvt {
    double r;  // reciprocal temperature, mired
    double u;  // CIE 1960 UCS u of the Planckian locus
    double v;  // CIE 1960 UCS v of the Planckian locus
    double t;  // slope of the isotemperature line in (u, v)
};

// XYZ of the D65 white, Y = 1.
inline constexpr math::vector3<float> illum_d65{0.95047f, 1.0f, 1.08883f};

namespace gamut {
// Red, green and blue primaries and the white point, as (x, y).
using chromaticity_row = std::array<math::vector2<float>, 4>;
using matrix_map = std::map<type, math::matrix4<float>>;

// Normalised primary matrix (SMPTE RP 177): linear RGB of a gamut to CIE 1931 XYZ
// with the white's Y = 1. Fourth row and column are those of the identity.
math::matrix4<float> rgb_to_xyz_matrix(const chromaticity_row& primaries);
}  // namespace gamut

namespace detail {
const std::vector<ruvt>& temp_table_data();
const std::vector<math::vector2<float>>& spectral_locus_data();
const std::map<gamut::type, gamut::chromaticity_row>& chromaticity_data();
const gamut::matrix_map& rgb_to_xyz_data();
const gamut::matrix_map& xyz_to_rgb_data();
}  // namespace detail

// Robertson's 31 isotemperature lines, ascending r: 0..100 mired by 10, then
// 125..600 by 25.
inline const std::vector<ruvt>& temp_table = detail::temp_table_data();

// Spectral locus of the CIE 1931 2-degree observer, 360..700 nm in 5 nm steps
// (point i is 360 + 5 i nm). The purple line back to 360 nm is not included.
inline const std::vector<math::vector2<float>>& cie_1931_2_deg_xyz_chromacities = detail::spectral_locus_data();

namespace gamut {
// Primaries and white of every gamut id (1..30 without 28).
inline const std::map<type, chromaticity_row>& chromaticities = detail::chromaticity_data();
// RGB to XYZ and its inverse, per gamut id. White of a gamut = its RGB-to-XYZ
// matrix times (1, 1, 1).
inline const matrix_map& rgb_to_cie1931_xyz_map = detail::rgb_to_xyz_data();
inline const matrix_map& cie1931_xyz_to_rgb_map = detail::xyz_to_rgb_data();
}  // namespace gamut

}  // namespace colorscience
