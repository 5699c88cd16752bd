#pragma once

// The host side of the camera-match LUT bake and of the white-balance matrix.

#include <cstddef>
#include <vector>

#include "colorscience/gamma.h"
#include "gpu/types.h"
#include "math/matrix4.h"
#include "pipeline/camerapack/lut.h"

namespace VelmoraCore {

// Lattice points per axis of the baked camera-match LUT.
inline constexpr std::size_t camera_match_size = 64;
inline constexpr std::size_t camera_match_texels = camera_match_size * camera_match_size * camera_match_size;

// Entry r + 64 g + 4096 b holds (r / 63, g / 63, b / 63, 1), red fastest. On
// the GPU the lattice is an image 4096 pixels wide and 64 high: row b, pixel
// 64 g + r.
std::vector<gpu::float4> identity_lattice();

// Refuses a pack LUT that a texture would read past: one with texels whose
// channel count is not 4 or whose data holds fewer than 4 * size^3 floats
// (std::invalid_argument naming `role`). A LUT of size 0 passes: creating its
// texture fails with the texture error.
void check_pack_lut(const camerapack::lut& lut, const char* role);

// The four-channel texels of a checked pack LUT, red fastest.
std::vector<gpu::float4> pack_lut_texels(const camerapack::lut& lut);

// Whether a gamut has both colour matrices and so a white-balance model.
bool has_gamut_matrices(colorscience::gamut::type gamut);

// XYZ->RGB(gamut) * W * RGB->XYZ(gamut) in float, W the white-balance model's
// matrix for the temperature and tint offsets: camera RGB white-balanced in
// XYZ and returned to the same gamut. Throws std::invalid_argument for a gamut
// without colour matrices.
math::matrix4<float> chromatic_adaptation_matrix(colorscience::gamut::type gamut, int temperature, int tint);

} // namespace VelmoraCore
