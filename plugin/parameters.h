#pragma once

// The effect's 236 parameters: the identifiers of the curve points and their
// declaration on the parameters-setup command. Positions, the defaults the
// panels write back and the LUT-size choices of the export popup are in
// ui/parameter_positions.h.
//
// Indices, identifiers, kinds, ranges and defaults are stored in the hosts'
// projects: changing any of them breaks projects saved by an earlier build.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/host_sdk/effect.h"
#include "ui/parameter_positions.h"

// Identifier prefixes of the curve points, by curve.
inline constexpr std::array<const char*, RGB_CURVE_COUNT> RGB_CURVE_X_PREFIXES{"lx", "rx", "gx", "bx"};
inline constexpr std::array<const char*, RGB_CURVE_COUNT> RGB_CURVE_Y_PREFIXES{"ly", "ry", "gy", "by"};
inline constexpr std::array<const char*, HSL_CURVE_COUNT> HSL_CURVE_X_PREFIXES{"hslhx", "hslsx", "hsllx"};
inline constexpr std::array<const char*, HSL_CURVE_COUNT> HSL_CURVE_Y_PREFIXES{"hslhy", "hslsy", "hslly"};

// A curve point's identifier: the first four bytes of prefix + point number
// ("%s%02i"), first character in the least significant byte. The HSL
// prefixes are five characters long, so every point and axis of one HSL
// curve shares the identifier of "hslh", "hsls" or "hsll"; saved projects
// depend on these values, so they stay.
std::int32_t curve_point_id(const char* prefix, int point) noexcept;

// The profile id a camera slider's value names, truncated toward zero;
// values no int holds (NaN and infinities included) give 0, no camera.
inline int camera_profile_id(double value) noexcept {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<int>(value);
}

// Parameters setup: declares parameters 1 to 236 in order through the
// host's add-parameter callback, registers the custom interface for
// composition, layer, effect and preview events and sets the out record's
// parameter count to 237. Returns the first non-zero answer of an
// add-parameter call (nothing further is declared or registered then),
// otherwise the registration's answer. Returns PF_Err_INTERNAL_FAILURE when
// the host offers no add-parameter or registration callback. Never throws.
PF_Err parameters_setup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
