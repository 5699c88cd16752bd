#pragma once

#include <cstdint>
#include <vector>

namespace camerapack {

// One 3-D LUT of a camera pack: `channels` values per lattice point, `size`
// points per axis, the first axis (red) fastest. Packs the system uses carry
// four channels.
struct lut {
    std::int32_t channels = 0;
    std::uint32_t size = 0;
    std::vector<float> data;  // channels * size^3 values
};

}  // namespace camerapack
