#pragma once

// The library's float4 kernels against planar prototypes of the same lookups
// (bench/planar_kernels.h: one float plane per channel, one value per work
// item), over the bench's frame.

#include <vector>

#include "bench/opencl_bench.h"
#include "bench/report.h"

namespace vl_bench {

// Times the camera curve, the match lookup, baked channel tables and the HSL
// curves both ways (planar times include all three planes), and checks that
// they agree. Leaves the frame holding the last float4 result.
std::vector<planar_row> planar_share(opencl_bench& b);

}  // namespace vl_bench
