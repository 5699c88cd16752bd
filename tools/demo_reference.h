#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The demo camera set and its right answers, computed directly in double
// precision from the published curve formulas and gamut primaries.
//
// Every demo pack's forward LUT maps the camera's code values to the
// intermediate below and its reverse LUT maps the intermediate back to the
// camera's code values, so a source-to-target match through the packs' LUTs
// approximates `convert` below; the only errors are the LUTs' sampling and
// interpolation.
namespace testdata::demo {

enum class camera {
    sony_slog3,       // S-Log3 / S-Gamut3.Cine
    arri_logc3,       // LogC3 (EI 800) / ARRI Wide Gamut 3
    panasonic_vlog,   // V-Log / V-Gamut
    red_log3g10,      // Log3G10 / REDWideGamutRGB, full-range code values
    rec709_display,   // BT.709 / Rec.709 display profile
};

struct camera_description {
    camera id;
    std::uint32_t profile_id;
    std::string manufacturer;
    std::string model;
    std::string profile_name;
    std::string pack;   // pack name: VLProfiles/<pack>/<pack>.pack
    std::string delog;  // view LUT name: Resources/ViewLUTs/<delog>.tin
    std::int32_t gamma;
    std::int32_t gamut;
    std::int32_t data_range;  // range of the pack's code values: 0 limited, 1 full
    std::string range_text;   // the camera list's `range` for that data range
};

const std::vector<camera_description>& cameras();
const camera_description& describe(camera c);
std::optional<camera> camera_for_profile(std::uint32_t profile_id);

struct rgb {
    double r = 0, g = 0, b = 0;
};

using matrix3 = std::array<double, 9>;  // row-major

// The camera's transfer curve, one channel, code value (in the pack's data
// range) to scene-linear and back.
double decode(camera c, double code_value);
double encode(camera c, double linear);

// Lowest code value the camera records, in its pack's data range: 0, or for
// a full-range pack the code of legal-range 0, where RED's Log3G10 starts.
// Every pack's curve tables run from here to 1.
double lowest_code_value(camera c);

// The intermediate of the packs' LUTs: primaries amid the demo cameras' gamuts
// (white D65), so that its matrices to them mix little, each channel encoded
// with an odd log (asinh) that is linear through black. The
// LUT lattice's domain, code values 0 to 1, is scene-linear -27 to 110 on
// each channel: the colours of every corner of every camera's code cube, the
// saturated colours at their clip that lie outside the intermediate's
// primaries included (down to -26.5 for REDWideGamutRGB's, up to 106.5).
inline constexpr double intermediate_linear_min = -27.0;
inline constexpr double intermediate_linear_max = 110.0;
double intermediate_decode(double code_value);
double intermediate_encode(double linear);
// Normalised primary matrix of the intermediate.
matrix3 intermediate_rgb_to_xyz();

// Normalised primary matrix of a gamut id from its xy primaries and white.
matrix3 rgb_to_xyz(std::int32_t gamut);
matrix3 inverse(const matrix3& m);
matrix3 multiply(const matrix3& a, const matrix3& b);
rgb apply_matrix(const matrix3& m, const rgb& v);
// Bradford adaptation from one XYZ white to another.
matrix3 bradford(const rgb& source_white, const rgb& destination_white);
rgb white_of(const matrix3& rgb_to_xyz);

// The intermediate has no gamut or transfer id: the packs name none (0) and
// carry its matrices.
inline constexpr std::int32_t intermediate_gamut = 0;
inline constexpr std::int32_t intermediate_gamma = 0;

// The forward LUT's function: camera code values to the intermediate.
rgb to_intermediate(camera c, const rgb& code_values);
// The reverse LUT's function: the intermediate to camera code values, none
// below the lowest the camera records (lowest_code_value). Colours outside
// the camera's gamut thus stop at its code floor instead of running down its
// linear toe to codes no camera records, and colours inside both gamuts next
// to them are interpolated from values near their own.
rgb from_intermediate(camera c, const rgb& intermediate);
// Source code values converted straight to target code values: decode,
// source RGB to XYZ, Bradford between the two whites, XYZ to target RGB,
// encode. The right answer for a source-to-target camera match.
rgb convert(camera source, camera target, const rgb& code_values);
// Colours for which a match through the packs' LUTs is expected to come close
// to `convert`: source code values and their intermediate inside the LUTs'
// domain 0..1, and both the source's and the target's scene-linear values
// between 0.005 and 4 with the smallest channel at least half the largest.
// Strongly saturated colours are left out: the LUTs sample an exponential
// that the gamut matrices turn into differences of large numbers.
bool in_match_domain(camera source, camera target, const rgb& code_values);
// Largest code-value difference between a match through the packs' LUTs
// (trilinear, clamped, source forward then target reverse) and `convert`
// inside the match domain, with a margin; the display target's power curve
// is the least forgiving.
double match_tolerance(camera target);

// The view LUT's function: camera code values to display Rec.709 (BT.709
// encoding, 0..1) through a gentle highlight roll-off; identity (clamped to
// 0..1) for the Rec.709 display profile.
rgb view(camera c, const rgb& code_values);

}  // namespace testdata::demo
