#pragma once

// Double-precision CPU model of every kernel family of the kernel library.
// Tests run the same pixels through the GPU kernels and through these
// functions; the formulas follow the kernel text, evaluated in double, with
// the samplers (texel centres, linear filtering, clamp to edge) modelled
// explicitly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace VelmoraCore::kernel_reference {

struct double4 {
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
    friend bool operator==(const double4&, const double4&) = default;
};

struct point {
    double x = 0.0, y = 0.0;
};

// Rows of a 3x3 colour matrix; the kernels read rows 0..2, columns 0..2 of a
// four-row float4 buffer.
using matrix3 = std::array<std::array<double, 3>, 3>;

// Transfer, gamut and range identifiers the kernels compare with.
namespace ids {
inline constexpr unsigned limited = 0, full = 1;
inline constexpr unsigned rec709_gamut = 12, ap1 = 14, rec2020 = 15, rec601_525 = 26,
                          davinci_wide_gamut = 27;
inline constexpr unsigned rec709_gamma = 17, acescct = 18, hlg_2100 = 24,
                          davinci_intermediate = 30, st_2084 = 31;
}  // namespace ids

// The kernel text's constant matrices (XYZ relative, D65 except AP1 which
// keeps its own D60 white).
extern const matrix3 acesap1_ciexyz, rec2020_ciexyz, rec709_ciexyz, dwg_ciexyz;
extern const matrix3 ciexyz_acesap1, ciexyz_rec2020, ciexyz_rec709, ciexyz_dwg;

// The two dialects differ in the alpha that `mix` produces and in how half
// stores round.
enum class dialect { opencl, metal };

// ---- texture sampling -------------------------------------------------------

// A texture as uploaded: tightly packed float texels, x fastest, `channels`
// floats per texel (1 or 4).
struct texture {
    std::span<const float> texels;
    std::size_t width = 0, height = 1, depth = 1;
    int channels = 4;
};

// Normalised coordinates, clamp to edge, linear filtering.
double4 sample_linear(const texture& t, double u);
double4 sample_linear(const texture& t, double u, double v, double w);

// ---- shared helpers ---------------------------------------------------------

double remap(double value, double low1, double high1, double low2, double high2);
double spow(double v, double e);
double4 gamma_function(const double4& v, double e);
double4 multiply(const matrix3& m, const double4& v);  // w kept
double4 mix(const double4& a, const double4& b, double t, dialect d);
double legal_to_full(double v);
double full_to_legal(double v);
double linear_to_default_tonemap(double v);

std::size_t binary_search(double value, std::span<const point> points);
double interpolate_linear_spline(double v, std::span<const point> points, bool extrapolate);
// Constrained cubic spline; a knot next to a level secant, or between secants
// of opposite sign, gets slope 0.
double evaluate_slope(std::size_t i, std::span<const point> points);
double interpolate_constrained_cubic(double x, std::span<const point> points, bool extrapolate);
double interpolate_cubic(double v, std::span<const point> points, std::span<const double> d2);

double4 saturate(const double4& v, double s);
matrix3 hue_rotation_matrix(double rot);
double4 rotate_hue(const double4& v, double rot);
double4 rgb_to_hsl(const double4& v);
double hue_to_rgb(double f1, double f2, double h);
double4 hsl_to_rgb(const double4& hsl);
std::array<double, 3> color_ball_quadrant(double angle);

double lightness_rolloff_low(double l);
double lightness_rolloff_mid(double l);
double lightness_rolloff_high(double l);
double saturation_rolloff_low(double s);
double saturation_rolloff_high(double s);

// ---- transfer curves --------------------------------------------------------

double acescct_to_linear(double v);
double linear_to_acescct(double v);
double oetf_inverse_davinci_intermediate(double v);
double oetf_davinci_intermediate(double v);
double oetf_hlg_bt2100(double v);  // scene light 0..12 to signal
double oetf_inverse_hlg_bt2100(double v);
double oetf_hlg_bt2408(double v);
double4 ootf_hlg_bt2100_1(const double4& rgb, double gamma, double black, double white);
double4 ootf_inverse_hlg_bt2100_1(const double4& rgb, double gamma, double black, double white);
double4 eotf_hlg_bt2100_1(const double4& signal, double gamma, double black, double white);
double4 eotf_inverse_hlg_bt2100_1(const double4& display, double gamma, double black,
                                  double white);
double eotf_st_2084(double v, double peak);
double eotf_inverse_st_2084(double l, double peak);
double ootf_st_2084(double v);
double ootf_inverse_st_2084(double l);
double oetf_st_2084_2408(double v);

std::array<double, 2> ycbcr_weights(unsigned colorspace);
double4 rgb_to_ycbcr(const double4& v, unsigned colorspace, unsigned in_range, unsigned out_range);
double4 ycbcr_to_rgb(const double4& v, unsigned colorspace, unsigned in_range, unsigned out_range);

// Camera curve through its sampled table: the lower half of the table covers
// lo..mid, the upper half mid..hi.
double apply_transfer_function_tex(double v, double lo, double mid, double hi,
                                   const texture& table);

// ---- kernels: pixel conversions ---------------------------------------------

double4 convert_rgba_bgra(const double4& p);
double4 convert_rgba_argb(const double4& p);
double4 convert_argb_rgba(const double4& p);
double uchar_to_float(std::uint8_t v);
std::uint8_t float_to_uchar(double v);
// Source pixel of a thumbnail pixel, or nothing when it falls outside the input.
std::optional<std::pair<unsigned, unsigned>> histogram_source(unsigned x, unsigned y,
                                                              unsigned input_width,
                                                              unsigned input_height,
                                                              unsigned output_width,
                                                              unsigned output_height);
std::array<std::uint8_t, 4> histogram_value(const double4& p);

// ---- kernels: LUTs, matrices, output -----------------------------------------

double4 apply_3d_lut(const double4& p, const texture& lut);
double4 apply_1d_lut(const double4& p, const texture& lut);
double4 apply_exposure(const double4& p, double exposure, double max_linear);
double4 apply_chromatic_adaptation(const double4& p, const matrix3& m);
double4 apply_matrix(const double4& p, const matrix3& m);
double4 apply_output_transform(const double4& p, unsigned output_trf, const matrix3& xyz_rgb);
// Overlay origin for a frame, signed: an overlay wider than the frame starts left of it.
std::pair<long, long> watermark_origin(unsigned width, unsigned height, unsigned wm_width,
                                       unsigned wm_height);
double4 apply_watermark_profile(const double4& p, const std::array<std::uint8_t, 4>& texel,
                                double alpha);

// ---- kernels: transfer functions and colour management -----------------------

// One channel of apply_transfer_function.
double transfer_function(double c, const double4& left_bounds, double mid, const double4& right_bounds,
                         const texture& table);
double4 apply_transfer_function(const double4& p, const double4& left_bounds, double mid,
                                const double4& right_bounds, const texture& table);
double4 apply_oetf_dwg(const double4& p);
double4 apply_reverse_oetf_dwg(const double4& p);
double4 apply_acescct_to_linear(const double4& p);
double4 apply_linear_to_acescct(const double4& p);
double4 apply_gamma_to_linear(const double4& p, double gamma);
double4 apply_linear_to_gamma(const double4& p, double gamma);
double4 apply_hdr_oetf(const double4& p, unsigned gamma, double nits_scaling);
double4 apply_hdr_oetf_inverse(const double4& p, unsigned gamma, double nits_scaling);
double4 apply_hdr_eotf(const double4& p, unsigned gamma, double nits_scaling);
double4 apply_hdr_eotf_inverse(const double4& p, unsigned gamma, double nits_scaling);
double4 apply_rec601_to_rec709(const double4& p, unsigned data_range);
double4 apply_rec709_to_rec601(const double4& p, unsigned data_range);
double4 apply_color_management(const double4& p, unsigned input_cs, unsigned input_trf,
                               unsigned output_cs, unsigned output_trf, unsigned data_range,
                               double nits_scaling);
double4 convert_data_range(const double4& p, unsigned src, unsigned tgt);

// ---- kernels: grading and guides ---------------------------------------------

double4 apply_saturation(const double4& p, double saturation);
double4 apply_levels(const double4& p, double black, double mid, double white);
// The knots of the lift, gain and gamma curves, applied in that order.
struct lift_gamma_gain_knots {
    std::array<point, 3> lift, gain;
    std::array<point, 5> gamma;
};
lift_gamma_gain_knots lift_gamma_gain_curves(double lift_in, double gamma_in, double gain_in);
double4 apply_lift_gamma_gain(const double4& p, double lift_in, double gamma_in, double gain_in);
// Raw (not normalised) shadow, midtone and highlight weights at a luma.
std::array<double, 3> wheel_weights(double luma);
double4 apply_color_wheels_log(const double4& p, const std::array<double4, 3>& rows);
std::array<double4, 3> wheel_rows(const std::array<double, 2>& shadow,
                                  const std::array<double, 2>& mid,
                                  const std::array<double, 2>& highlight);
double4 apply_color_wheels(const double4& p, const std::array<double, 2>& shadow,
                           const std::array<double, 2>& mid,
                           const std::array<double, 2>& highlight);
// One channel through component `component` of a curve texture: inside 0..1
// from the texture, beyond along the lines through its end samples.
double curve_channel(const texture& curves, double c, int component);
double4 apply_yrgb_curve(const double4& p, const texture& curves);
double4 apply_rgb_curves(const double4& p, const texture& curves);
double4 apply_hsl_curves(const double4& p, const texture& curves);
// The domain and ends of baked per-channel tables: channel c reads its own
// table over low..high and continues beyond along straight lines. The tables
// lie planar in the texture's floats: channel c's table.width values from
// float c * table.width on.
struct channel_table_ends {
    double low = 0.0, high = 1.0;
    double4 low_value, low_slope, high_value, high_slope;
};
double4 apply_channel_tables(const double4& p, const channel_table_ends& ends, const texture& table);

// The guides' common frame parameters.
struct guide_frame {
    double4 trf_bounds;   // (cv_min, mid_cv, cv_max, -)
    matrix3 rgb_to_xyz;   // camera linear to XYZ
    unsigned output_trf;  // timeline transfer
    texture to_linear;    // code value to linear table
};
double4 apply_middle_grey_false_color(const double4& p, const guide_frame& f);
double4 apply_skin_tone_false_color(const double4& p, const guide_frame& f);
double4 apply_temperature_false_color(const double4& p, const guide_frame& f, dialect d);
double4 apply_tint_false_color(const double4& p, const guide_frame& f, dialect d);
// The bump curve of a colour guide and its value at a hue.
double temperature_coefficient(double hue);
double tint_coefficient(double hue);

// ---- half storage -------------------------------------------------------------

// A float value stored as IEEE binary16: toward zero (OpenCL's store) or to
// nearest even (Metal's conversion).
float round_to_half(float v, dialect d);

}  // namespace VelmoraCore::kernel_reference
