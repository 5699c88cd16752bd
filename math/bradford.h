#pragma once

#include "math/matrix4.h"
#include "math/vector.h"

namespace colorscience {

// Bradford cone-response matrix (XYZ to sharpened cone space).
inline constexpr math::matrix4<float> bradford{
    0.8951f, 0.2664f, -0.1614f, 0.0f,
    -0.7502f, 1.7135f, 0.0367f, 0.0f,
    0.0389f, -0.0685f, 1.0296f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f};

// Its inverse as published to seven decimals; kept as constants, not computed.
inline constexpr math::matrix4<float> bradford_inv{
    0.9869929f, -0.1470543f, 0.1599627f, 0.0f,
    0.4323053f, 0.5183603f, 0.0492912f, 0.0f,
    -0.0085287f, 0.0400428f, 0.9684867f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f};

// Adapts XYZ colours seen under source_white to the corresponding colours under
// destination_white (both XYZ whites). Maps source_white onto destination_white.
math::matrix4<float> bradford_chromatic_adaptation_matrix(const math::vector3<float>& source_white,
                                                          const math::vector3<float>& destination_white);

}  // namespace colorscience
