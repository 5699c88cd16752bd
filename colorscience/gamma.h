#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "math/vector.h"

namespace colorscience {

namespace data_range {
// Signal range of code values. Any other value (2 occurs in data) asks for no
// range conversion.
enum type : std::int32_t {
    limited = 0,  // legal range, 10-bit codes 64..940
    full = 1,
};
}  // namespace data_range

namespace gamut {
// Gamut identifier, 1..30 without 28; 0 occurs in data and names no gamut.
// Every id keys one row of the chromaticity table and of both matrix maps.
enum type : std::int32_t {
    rec709_gamut = 12,
    ap1 = 14,
    rec2020 = 15,
    rec601_525 = 26,
    davinci_wide_gamut = 27,
};

// Every id with a row in the constant tables, ascending.
inline constexpr std::array<type, 29> ids{
    type(1),  type(2),  type(3),  type(4),  type(5),  type(6),  type(7),  type(8),
    type(9),  type(10), type(11), type(12), type(13), type(14), type(15), type(16),
    type(17), type(18), type(19), type(20), type(21), type(22), type(23), type(24),
    type(25), type(26), type(27), type(29), type(30)};
}  // namespace gamut

namespace gamma {

// Transfer-curve identifier; the same numbering is written into camera packs and
// passed to the GPU kernels.
enum type : std::int32_t {
    unknown = 0,  // the camera pack's own curve pair
    slog2 = 1,
    slog3 = 2,
    ipp2 = 3,
    logc3 = 4,
    vlog = 5,
    vlog_l = 6,
    flog = 7,
    dlog = 8,
    clog2 = 9,
    clog3 = 10,
    bmpcc4k_filmv4_iso_400 = 11,
    nlog = 12,
    srgb = 13,
    bmpcc4k_filmv4_iso_800 = 16,
    rec709_gamma = 17,
    acescct = 18,
    acescc = 19,
    cineon = 20,
    clog = 21,
    protune = 22,
    bm_ursa_mp_filmv4_iso_800 = 23,
    hlg_2100 = 24,
    bmcc4k_filmv4_iso_400 = 25,
    bmpcc6k_filmv4_iso_400 = 26,
    bmcc_filmv1_iso_800 = 27,
    bmd_film_gen5 = 28,
    filmic_log_v3 = 29,
    davinci_intermediate = 30,
    st_2084 = 31,
    hlg_2408 = 32,
    st_2084_2408 = 33,
    flog2 = 34,
    apple_log = 35,
    logc4 = 36,
    dlogm = 37,
};

// The a, b, c of the HLG curve of ITU-R BT.2100.
struct hlg_constants {
    double a;
    double b;
    double c;
};
inline constexpr hlg_constants constants_hlg_bt2100{0.17883277, 0.28466892, 0.55991073};

// Every curve function has this shape: the same 1-D curve on each component.
// Decoders take code values (0..1, 1.0 = code 1023) and return scene-linear
// light (0.18 = mid grey unless the curve says otherwise); encoders the reverse.
using curve_function = std::function<math::vector3<float>(const math::vector3<float>&, data_range::type)>;
using curve_map = std::map<type, curve_function>;

namespace detail {
const curve_map& log_to_linear_table();
const curve_map& linear_to_log_table();
}  // namespace detail

// Decoders and encoders by curve id: keys 1..13 and 16..37. Built at load and
// never changed; look up with at() or find().
inline const curve_map& log_to_linear_map = detail::log_to_linear_table();
inline const curve_map& linear_to_log_map = detail::linear_to_log_table();

#define VELMORA_CURVE_PAIR(decoder, encoder)                                                   \
    template <typename T>                                                                      \
    math::vector3<T> decoder(const math::vector3<T>& code_value, data_range::type range);     \
    template <typename T>                                                                      \
    math::vector3<T> encoder(const math::vector3<T>& linear, data_range::type range);

VELMORA_CURVE_PAIR(slog2_to_linear, linear_to_slog2)
VELMORA_CURVE_PAIR(slog3_to_linear, linear_to_slog3)
VELMORA_CURVE_PAIR(log3g10_to_linear, linear_to_log3g10)
VELMORA_CURVE_PAIR(logc_to_linear, linear_to_logc)
VELMORA_CURVE_PAIR(vlog_to_linear, linear_to_vlog)
VELMORA_CURVE_PAIR(flog_to_linear, linear_to_flog)
VELMORA_CURVE_PAIR(dlog_to_linear, linear_to_dlog)
VELMORA_CURVE_PAIR(clog2_to_linear, linear_to_clog2)
VELMORA_CURVE_PAIR(clog3_to_linear, linear_to_clog3)
VELMORA_CURVE_PAIR(bmpcc4k_filmv4_iso400_to_linear, linear_to_bmpcc4k_filmv4_iso400)
VELMORA_CURVE_PAIR(nlog_to_linear, linear_to_nlog)
VELMORA_CURVE_PAIR(srgb_to_linear, linear_to_srgb)
VELMORA_CURVE_PAIR(bmpcc4k_filmv4_iso800_to_linear, linear_to_bmpcc4k_filmv4_iso800)
VELMORA_CURVE_PAIR(rec709_to_linear, linear_to_rec709)
VELMORA_CURVE_PAIR(acescct_to_linear, linear_to_acescct)
VELMORA_CURVE_PAIR(acescc_to_linear, linear_to_acescc)
VELMORA_CURVE_PAIR(cineon_to_linear, linear_to_cineon)
VELMORA_CURVE_PAIR(clog_to_linear, linear_to_clog)
VELMORA_CURVE_PAIR(protune_to_linear, linear_to_protune)
VELMORA_CURVE_PAIR(ursamp_filmv4_iso800_to_linear, linear_to_ursamp_filmv4_iso800)
VELMORA_CURVE_PAIR(hlg2100_to_linear, linear_to_hlg2100)
VELMORA_CURVE_PAIR(bmcc4k_filmv4_iso400_to_linear, linear_to_bmcc4k_filmv4_iso400)
VELMORA_CURVE_PAIR(bmpcc6k_filmv4_iso400_to_linear, linear_to_bmpcc6k_filmv4_iso400)
VELMORA_CURVE_PAIR(bmcc_filmv1_iso800_to_linear, linear_to_bmcc_filmv1_iso800)
VELMORA_CURVE_PAIR(bmd_filmgen5_to_linear, linear_to_bmd_filmgen5)
VELMORA_CURVE_PAIR(filmic_logv3_to_linear, linear_to_filmic_logv3)
VELMORA_CURVE_PAIR(davinci_intermediate_to_linear, linear_to_davinci_intermediate)
VELMORA_CURVE_PAIR(st2084_to_linear, linear_to_ST2084)
VELMORA_CURVE_PAIR(hlg2408_to_linear, linear_to_hlg2408)
VELMORA_CURVE_PAIR(st2084_2408_to_linear, linear_to_ST2084_2408)
VELMORA_CURVE_PAIR(flog2_to_linear, linear_to_flog2)
VELMORA_CURVE_PAIR(apple_log_to_linear, linear_to_apple_log)
VELMORA_CURVE_PAIR(logc4_to_linear, linear_to_logc4)
VELMORA_CURVE_PAIR(dlogm_to_linear, linear_to_dlogm)

#undef VELMORA_CURVE_PAIR

}  // namespace gamma
}  // namespace colorscience
