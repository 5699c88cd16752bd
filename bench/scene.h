#pragma once

// The bench's test picture: a colour chart, a grey ramp in stops, a hue sweep
// and primary ramps, as scene light encoded in a demo camera's log.

#include <cstddef>
#include <vector>

#include "gpu/types.h"
#include "tools/demo_reference.h"

namespace vl_bench {

// `width` x `height` pixels, RGBA, rows packed; the camera's code values in
// its pack's data range, alpha 1. The layout scales with the frame, so a small
// frame shows the same picture at a lower resolution.
std::vector<VelmoraCore::gpu::float4> make_scene(std::size_t width, std::size_t height,
                                                 testdata::demo::camera camera);

}  // namespace vl_bench
