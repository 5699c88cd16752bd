#pragma once

// The levels panel's histogram: the rendered frame shrunk on the GPU into an
// 8-bit thumbnail and counted into 256 bins for each of red, green and blue.

#include "gpu/device.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "gpu/types.h"

#include <cstdint>
#include <vector>

class Histogram {
public:
    // Counts every pixel of `thumbnail`, whose bytes are in host order (blue,
    // green, red, alpha): byte 2 feeds the red bins 0..255, byte 1 the green
    // bins 256..511, byte 0 the blue bins 512..767; alpha is not counted. The
    // reference sizes are stored as given and need not match the pixel count.
    Histogram(const std::vector<VelmoraCore::gpu::uchar4>& thumbnail, int id, std::uint64_t reference_width,
              std::uint64_t reference_height);

    std::uint64_t reference_width() const { return reference_width_; }
    std::uint64_t reference_height() const { return reference_height_; }
    // The number of pixels counted, divided by 3 (integer division).
    std::uint64_t pixel_per_channel() const { return pixel_per_channel_; }

    // Identifier of the effect instance the histogram belongs to.
    std::int32_t id;

private:
    std::uint64_t reference_width_;
    std::uint64_t reference_height_;

public:
    std::vector<std::uint32_t> bins;

private:
    std::uint64_t pixel_per_channel_;
};

namespace VelmoraCore {

// Shrinks `frame` (the rendered frame, host channel order) into `thumbnail`
// with the nearest frame pixel for each thumbnail pixel, reads the thumbnail
// back and counts it. Thumbnail pixels that fall outside a very narrow frame
// are not written by the GPU and are left out of the counts; the reference
// sizes are the thumbnail buffer's width and height. Metal runs one encoding
// of its own on `queue` (the caller has ended the render's); OpenCL reads back
// with a blocking read.
//
// Instances: (mtl_command_queue, mtl_program, mtl_buffer<float4 | half4>,
// mtl_buffer<uchar4>) and (cl_command_queue, cl_program, cl_buffer<float4 |
// half4>, cl_buffer<uchar4>). Kernel, launch, encoding and read failures
// propagate; a Metal encoding opened here is never left open.
template <typename Queue, typename Program, typename Frame, typename Thumbnail>
Histogram make_histogram(Queue& queue, const Program& program, const Frame& frame, const Thumbnail& thumbnail, int id);

extern template Histogram make_histogram(gpu::mtl_command_queue&, const gpu::mtl_program&,
                                         const gpu::mtl_buffer<gpu::float4>&, const gpu::mtl_buffer<gpu::uchar4>&, int);
extern template Histogram make_histogram(gpu::mtl_command_queue&, const gpu::mtl_program&,
                                         const gpu::mtl_buffer<gpu::half4>&, const gpu::mtl_buffer<gpu::uchar4>&, int);
extern template Histogram make_histogram(gpu::cl_command_queue&, const gpu::cl_program&,
                                         const gpu::cl_buffer<gpu::float4>&, const gpu::cl_buffer<gpu::uchar4>&, int);
extern template Histogram make_histogram(gpu::cl_command_queue&, const gpu::cl_program&,
                                         const gpu::cl_buffer<gpu::half4>&, const gpu::cl_buffer<gpu::uchar4>&, int);

}  // namespace VelmoraCore
