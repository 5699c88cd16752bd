#pragma once

// The white-balance eyedropper's arithmetic: the temperature and tint offsets
// that make a picked screen colour neutral, given the camera whose code
// values it shows and the white balance applied now.

#include <cstdint>
#include <functional>
#include <optional>

#include "colorscience/gamma.h"
#include "math/vector.h"

namespace white_balance_pick {

// What the pick needs of the camera: its gamut and its code-value-to-linear
// curve. Handed in by the panel's owner, which holds the camera pack.
struct Camera {
    colorscience::gamut::type gamut;
    std::function<float(float)> cv_to_lin;
};

// The colour-management parameters that choose the working gamut.
struct ColourManagement {
    bool new_color_management = false;  // the host offers the new colour management
    bool color_management = false;      // parameter 190
    bool apply_output_transform = false;  // parameter 215
    std::int32_t output_color_space = 1;  // parameter 193 (1 Rec.709, 2 Rec.2020, 3 HLG, 4 PQ)
    std::int32_t working_color_space_old = 1;  // parameter 191 (1 Rec.709, 2 HLG, 3 PQ)
};

// Rec.2020 (15) for the wide choices, Rec.709 (12) otherwise while colour
// management is on; the camera's own gamut when it is off.
colorscience::gamut::type working_gamut(const ColourManagement& cm, colorscience::gamut::type camera_gamut);

// An inclusive parameter range.
struct Range {
    double min;
    double max;
};

struct Offsets {
    double temperature;  // Kelvin offset
    double tint;
};

// The offsets that make `picked` (the camera's code values, 0..1) neutral in
// `gamut` once the white balance of (kelvin, tint) applied now is taken out.
// Each offset is clamped to its range. No value (the caller writes nothing)
// when the gamut has no colour tables or when any step gives a value that is
// not finite (a black pick, for one).
std::optional<Offsets> solve(const math::vector3<float>& picked, const Camera& camera, colorscience::gamut::type gamut,
                             float kelvin, float tint, Range temperature_range, Range tint_range);

}  // namespace white_balance_pick
