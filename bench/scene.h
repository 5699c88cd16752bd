#pragma once

// The bench's scene: its test picture (a colour chart, a grey ramp in stops,
// a hue sweep and primary ramps, as scene light encoded in a demo camera's
// log) and the two roads it is sent down, the camera match alone and a full
// grade, as render parameters and as the render command's settings.

#include <cstddef>
#include <vector>

#include "bench/entry.h"
#include "bench/options.h"
#include "gpu/types.h"
#include "pipeline/resources/render_parameters.h"
#include "tools/demo_reference.h"

namespace vl_bench {

// `width` x `height` pixels, RGBA, rows packed; the camera's code values in
// its pack's data range, alpha 1. The layout scales with the frame, so a small
// frame shows the same picture at a lower resolution.
std::vector<VelmoraCore::gpu::float4> make_scene(std::size_t width, std::size_t height,
                                                 testdata::demo::camera camera);

// Source to target by the camera-match LUT and nothing else.
VelmoraCore::RenderParameters match_parameters(const options& o);
// The match and every grading stage at work, ending in the target's view LUT.
VelmoraCore::RenderParameters grade_parameters(const options& o);

// The same two roads as the render command's settings take them, for the
// frames sent through the plug-in's entry point.
entry_settings match_settings(const options& o);
entry_settings grade_settings(const options& o);

}  // namespace vl_bench
