#pragma once

// Host-side content of the grading resources: the curve and HSL tables that
// the grading kernels sample, and the three colour-wheel rows.

#include <array>
#include <cstddef>
#include <vector>

#include "gpu/types.h"
#include "math/spline.h"
#include "math/vector.h"

namespace VelmoraCore::grading {

// Texels of the curve and HSL textures; texel i samples the curves at i / 4095.
inline constexpr std::size_t curve_texture_size = 4096;

// Texel i = (red, green, blue, luma) at t = i / 4095, each curve used as it
// is (its own boundaries and `normalized` flag). Curves in the order luma,
// red, green, blue.
std::vector<gpu::float4> yrgb_texels(const std::array<math::constrained_cubic_spline<float>, 4>& rgb_curves);

// Texel i = (hue, saturation, luminance, 1) at t = i / 4095. Each curve is
// first given the boundaries 0 and 1 and a table of 4096 samples; the
// caller's curves are left as they are. A curve without points gives 0.
std::vector<gpu::float4> hsl_texels(std::array<math::pchip_spline<float>, 3> hsl_curves);

// Shadow lift, midtone offset and highlight gain of the wheels (strength,
// angle in radians) in the order shadow, midtone, highlight. The fourth
// components are 0 and carry no value.
std::array<gpu::float4, 3> wheel_rows(const std::array<math::vector2<float>, 3>& wheels);

} // namespace VelmoraCore::grading
