#pragma once

#include "math/vector.h"

namespace colorscience {

// HSL triple (hue 0..1 wrapping once, saturation and lightness clamped to 0..1)
// to RGB.
math::vector3<float> hsl_to_rgb(const math::vector3<float>& hsl);

}  // namespace colorscience

namespace VelmoraCore {

// Colour operations for previews on the CPU; only the float instances exist.
struct Color {
    // Rotates the hue of an RGB colour by angle radians about the grey axis,
    // keeping its luminance (Rec.709 weights); the result is clamped to 0..1.
    template <typename T>
    static math::vector3<T> rotate_hue(const math::vector3<T>& rgb, double angle);

    // Brightens (gain above 1, up to 1.5) or darkens (down to 0.5) an RGB colour,
    // weighted by its lightness and saturation, and compensates the saturation.
    // Greys and a gain of 1 leave the colour as it is, clamped to 0..1.
    template <typename T>
    static math::vector3<T> gain(const math::vector3<T>& rgb, double gain);
};

extern template math::vector3<float> Color::rotate_hue<float>(const math::vector3<float>&, double);
extern template math::vector3<float> Color::gain<float>(const math::vector3<float>&, double);

}  // namespace VelmoraCore
