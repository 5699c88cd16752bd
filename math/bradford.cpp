/*
 * Builds an XYZ adaptation matrix by scaling each cone channel by the ratio of the two whites.
 */
#include "math/bradford.h"

namespace colorscience {

math::matrix4<float> bradford_chromatic_adaptation_matrix(const math::vector3<float>& source_white,
                                                          const math::vector3<float>& destination_white) {
    const math::vector3<float> s = bradford * source_white;
    const math::vector3<float> d = bradford * destination_white;
    // Each component of s is a divisor, so none may be zero.
    const math::matrix4<float> scale = math::matrix4<float>::diagonal({d.x / s.x, d.y / s.y, d.z / s.z});
    return (bradford_inv * scale) * bradford;
}

}  // namespace colorscience
