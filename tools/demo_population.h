#pragma once

#include <cstdint>
#include <vector>

#include "tools/demo_reference.h"

// Colours for measuring a camera match over everything both cameras record,
// and the error floor of the renderer's 64-point camera-match LUT.
namespace testdata::demo {

// Scene-linear value of code value 1: the camera's clip.
double clip(camera c);
// Linear RGB of one camera to linear RGB of another, Bradford between whites.
matrix3 camera_to_camera(camera source, camera target);

// Source code values of colours inside both cameras' gamuts: linear RGB
// within 0 and the clip in the source camera and in the target camera. Made
// of lattices of `levels` points a side in each camera's linear gamut, one
// evenly spaced in code value (every stop counts) and one evenly spaced in
// linear, and of the gamut's faces (one channel at 0 or at the clip, the
// other two on a lattice of 4 * levels points evenly spaced in code value),
// each kept when the colour lies inside the other camera's gamut too.
std::vector<rgb> colours_inside_both(camera source, camera target, int levels);

// Moderate colours: the smallest channel is at least a tenth of the largest,
// in both cameras' linear RGB.
bool is_moderate(camera source, camera target, const rgb& source_code_values);

// Source code values of greys from black to the source's clip: `count`
// evenly spaced in linear, then `count` evenly spaced in code value.
std::vector<rgb> greys(camera source, int count);

// The direct conversion sampled on a `size`-point lattice of source code
// values 0..1, four floats a point (the fourth 1), red fastest: the
// camera-match LUT the renderer would bake from an exact conversion.
std::vector<float> exact_match_lattice(camera source, camera target, std::uint32_t size = 64);

}  // namespace testdata::demo
