/*
 * Turns a rendered frame into channel counts in two stages: the GPU shrinks the frame into a small
 * four-byte-per-pixel buffer, then the CPU counts the pixels read back. The two shrink overloads
 * differ in how they clear and read that buffer, and share one launch. Alpha carries the validity
 * mark between the stages: zero from the clear, 255 where the kernel wrote, so the clear has to
 * come before the launch and the filter before the counting.
 */
#include "pipeline/render/histogram.h"

#include "gpu/launch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

Histogram::Histogram(const std::vector<VelmoraCore::gpu::uchar4>& thumbnail, int id, std::uint64_t reference_width,
                     std::uint64_t reference_height)
    : id(id), reference_width_(reference_width), reference_height_(reference_height), bins(768, 0),
      pixel_per_channel_(thumbnail.size() / 3)
{
    // The three pointers are thirds of one 768-entry array, and a byte index cannot leave its
    // third. A pixel with x 10, y 20, z 30 raises bins[522], bins[276] and bins[30].
    std::uint32_t* const red = bins.data();
    std::uint32_t* const green = red + 256;
    std::uint32_t* const blue = red + 512;
    for (const VelmoraCore::gpu::uchar4& p : thumbnail) {
        ++red[p.z];
        ++green[p.y];
        ++blue[p.x];
    }
}

namespace VelmoraCore {

namespace {

// The resize writes alpha 255 to every pixel it reaches; the buffer is cleared
// to zero first, so alpha 0 marks a pixel whose source fell outside the frame.
constexpr std::uint8_t written_alpha = 255;

// Buffers other than the two half4 ones keep false, and the value reaches the kernel as its last
// argument.
template <typename Frame>
constexpr bool is_half_frame = false;
template <>
constexpr bool is_half_frame<gpu::cl_buffer<gpu::half4>> = true;
template <>
constexpr bool is_half_frame<gpu::mtl_buffer<gpu::half4>> = true;

template <typename Queue, typename Program, typename Frame, typename Thumbnail>
void launch_resize(const Queue& queue, const Program& program, const Frame& frame, const Thumbnail& thumbnail)
{
    // The grid is the thumbnail's size, so one work item runs per thumbnail pixel, whatever the
    // frame's size.
    gpu::execute_kernel<2>(queue, program.kernel("histogram_resize"),
                           std::array<std::size_t, 2>{thumbnail.width, thumbnail.height}, frame, thumbnail,
                           frame.width, frame.height, frame.pitch, thumbnail.width, thumbnail.height, thumbnail.pitch,
                           is_half_frame<Frame>);
}

// Clears the thumbnail, shrinks the frame into it and reads it back whole.
template <typename Frame>
void shrink(gpu::cl_command_queue& queue, const gpu::cl_program& program, const Frame& frame,
            const gpu::cl_buffer<gpu::uchar4>& thumbnail, std::vector<gpu::uchar4>& pixels)
{
    // The vector arrives zero-filled, so it serves as the clearing data here and as the
    // destination of the read below.
    gpu::write(queue, thumbnail, pixels.data());
    launch_resize(queue, program, frame, thumbnail);
    gpu::read(queue, thumbnail, pixels.data());
}

template <typename Frame>
void shrink(gpu::mtl_command_queue& queue, const gpu::mtl_program& program, const Frame& frame,
            const gpu::mtl_buffer<gpu::uchar4>& thumbnail, std::vector<gpu::uchar4>& pixels)
{
    std::fill_n(thumbnail.contents(), pixels.size(), gpu::uchar4{});
    gpu::encoding_scope<gpu::mtl_command_queue> encoding(queue);
    launch_resize(queue, program, frame, thumbnail);
    // The encoding ends before the copy, because the shared memory holds the result only once the
    // launch has run.
    encoding.end();
    std::copy_n(thumbnail.contents(), pixels.size(), pixels.data());
}

}  // namespace

template <typename Queue, typename Program, typename Frame, typename Thumbnail>
Histogram make_histogram(Queue& queue, const Program& program, const Frame& frame, const Thumbnail& thumbnail, int id)
{
    const std::size_t width = thumbnail.width;
    const std::size_t height = thumbnail.height;
    // The whole buffer, row padding included, as the read-back copies it.
    std::vector<gpu::uchar4> pixels(thumbnail.bytes / sizeof(gpu::uchar4));
    shrink(queue, program, frame, thumbnail, pixels);

    std::vector<gpu::uchar4> written;
    written.reserve(width * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            // Rows are pitch pixels apart, not width: with width 3 and pitch 4, x 2 of row 1 is
            // pixels[6], and pixels[3] is padding that the loop skips.
            const gpu::uchar4& p = pixels[y * thumbnail.pitch + x];
            if (p.w == written_alpha)
                written.push_back(p);
        }
    return Histogram(written, id, width, height);
}

// These match the extern declarations in the header; a new frame type needs a line in both places.
template Histogram make_histogram(gpu::mtl_command_queue&, const gpu::mtl_program&, const gpu::mtl_buffer<gpu::float4>&,
                                  const gpu::mtl_buffer<gpu::uchar4>&, int);
template Histogram make_histogram(gpu::mtl_command_queue&, const gpu::mtl_program&, const gpu::mtl_buffer<gpu::half4>&,
                                  const gpu::mtl_buffer<gpu::uchar4>&, int);
template Histogram make_histogram(gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::float4>&,
                                  const gpu::cl_buffer<gpu::uchar4>&, int);
template Histogram make_histogram(gpu::cl_command_queue&, const gpu::cl_program&, const gpu::cl_buffer<gpu::half4>&,
                                  const gpu::cl_buffer<gpu::uchar4>&, int);

}  // namespace VelmoraCore
