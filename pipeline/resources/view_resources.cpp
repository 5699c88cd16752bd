/*
 * Builds the view-LUT texture, the scaled overlay texture and the histogram buffer, and keeps them
 * in the resource manager's caches. The functions in view_resources do the host-side work on plain
 * memory and know nothing of a GPU, so they can be run alone. Each loader makes a key, returns the
 * cached entry on a hit, and otherwise prepares the data, creates the GPU object and inserts it
 * last. That order means an exception at an earlier step leaves the cache as it was.
 */
#include "pipeline/resources/view_resources.h"

#include <bit>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gpu/device.h"
#include "gpu/dispatch.h"
#include "gpu/memory.h"
#include "logging/debug_log.h"
#include "pipeline/resource_file.h"
#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/resource_manager.h"

namespace VelmoraCore {

namespace view_resources {

namespace {

// Puts the value together by shifts, so neither the host's byte order nor the alignment of the
// pointer matters: 00 00 80 3F becomes 0x3F800000, which is 1.0f. The bytes are widened first
// because a plain byte becomes a signed int, and shifting that by 24 could reach its sign bit.
// Four bytes must be readable.
float little_endian_float(const unsigned char* bytes) {
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                               std::uint32_t{bytes[3]} << 24;
    return std::bit_cast<float>(bits);
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

std::vector<gpu::float4> view_lut_texels(const std::vector<unsigned char>& data) {
    // The loop below reads 12 bytes for each point without looking at the end, so this check is
    // what keeps it inside the data. Bytes beyond the needed size are ignored.
    if (data.size() < view_lut_bytes) throw std::invalid_argument("Invalid tin data.");
    std::vector<gpu::float4> texels(view_lut_points);
    const unsigned char* triplet = data.data();
    for (gpu::float4& texel : texels) {
        texel.x = little_endian_float(triplet);
        texel.y = little_endian_float(triplet + 4);
        texel.z = little_endian_float(triplet + 8);
        // The data holds three floats per point while a texel has four, so the source moves on by
        // 12 bytes for every 16 written.
        texel.w = 1.0f;
        triplet += 3 * sizeof(float);
    }
    return texels;
}

std::uint32_t overlay_height(std::uint32_t bitmap_width, std::uint32_t bitmap_height, std::uint32_t width) {
    if (bitmap_width == 0) throw std::invalid_argument("Overlay image has no width.");
    // Dividing before multiplying, in single precision, is part of the result: (100 / 3) * 15
    // gives 499.99997 and so 499, while 100 * 15 / 3 would give 500.
    const float height = (static_cast<float>(width) / static_cast<float>(bitmap_width)) * static_cast<float>(bitmap_height);
    // 2^32: the first float a 32-bit height cannot hold.
    if (!(height < 4294967296.0f))
        throw std::invalid_argument("Overlay height out of range for width " + std::to_string(width) + ".");
    // The cast drops the fraction, so a narrow width can give 0; the caller has to deal with that.
    return static_cast<std::uint32_t>(height);
}

// The checks build on each other: the source size must be known to be non-zero before
// overlay_height divides by it, and the scaled size must be within limits before memory is
// allocated for it.
ScaledOverlay scale_overlay(const Bitmap& bitmap, std::uint32_t width) {
    constexpr std::uint32_t channels = 4;
    const std::uint32_t bitmap_width = bitmap.width();
    const std::uint32_t bitmap_height = bitmap.height();
    if (bitmap.channels() != channels)
        throw std::invalid_argument("Overlay image must have four channels, not " + std::to_string(bitmap.channels()) +
                                    ".");
    if (bitmap_width == 0 || bitmap_height == 0)
        throw std::invalid_argument("Overlay image is empty: " + size_text(bitmap_width, bitmap_height) + ".");
    // cv::Mat sizes are int.
    if (bitmap_width > INT_MAX || bitmap_height > INT_MAX)
        throw std::invalid_argument("Overlay image is too large: " + size_text(bitmap_width, bitmap_height) + ".");
    // Widening the first factor makes the whole product 64 bits wide on a 64-bit platform; 32768 x
    // 32768 x 4 is 2^32 and would wrap to 0 in 32 bits.
    const std::size_t source_bytes = std::size_t{bitmap_width} * bitmap_height * channels;
    // The matrix below only wraps the pixel memory, so with too few bytes the resize would read
    // past its end.
    if (bitmap.pixels().size() < source_bytes)
        throw std::invalid_argument("Overlay image holds fewer pixels than its size: " +
                                    size_text(bitmap_width, bitmap_height) + ".");

    const std::uint32_t height = overlay_height(bitmap_width, bitmap_height, width);
    if (width == 0 || height == 0)
        throw std::invalid_argument("Overlay size is empty: " + size_text(width, height) + ".");
    // This also keeps both sides within int for the casts below.
    if (width > max_overlay_side || height > max_overlay_side)
        throw std::invalid_argument("Overlay size is too large: " + size_text(width, height) + ".");

    ScaledOverlay overlay{width, height, std::vector<gpu::uchar4>(std::size_t{width} * height)};
    // cv::Mat takes rows before columns, hence height first. It wraps the bitmap's memory without
    // copying; the const_cast is needed because the constructor takes a non-const pointer, and the
    // source is only read.
    const cv::Mat source(static_cast<int>(bitmap_height), static_cast<int>(bitmap_width), CV_8UC4,
                         const_cast<unsigned char*>(bitmap.pixels().data()), std::size_t{bitmap_width} * channels);
    cv::Mat destination(static_cast<int>(height), static_cast<int>(width), CV_8UC4, overlay.texels.data(),
                        std::size_t{width} * sizeof(gpu::uchar4));
    // If resize allocated a new matrix, the scaled pixels would land there and overlay.texels
    // would stay all zero, so the address is kept for comparison.
    const void* const output = overlay.texels.data();
    // The two 0.0 arguments are scale factors, which OpenCV works out from the given size.
    cv::resize(source, destination, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0.0, 0.0,
               cv::INTER_LANCZOS4);
    // The destination has the requested size and type, so resize writes in place.
    if (destination.data != output) throw std::logic_error("Overlay resize did not write in place.");
    return overlay;
}

} // namespace view_resources

namespace {

// The queue's type selects the overload, and with it the holder's alternative, at compile time.
// The context is taken from the queue so that the texture belongs to the context the queue works
// in.
Lut3dHolder make_view_lut(const gpu::cl_command_queue& queue, const std::vector<gpu::float4>& texels) {
    const gpu::cl_context context = gpu::get_context(queue);
    return Lut3dHolder(std::in_place_index<gpu::opencl_alternative>, context, view_resources::view_lut_size, texels.data());
}

Lut3dHolder make_view_lut(const gpu::mtl_command_queue& queue, const std::vector<gpu::float4>& texels) {
    const gpu::mtl_device device = gpu::get_device(queue);
    return Lut3dHolder(std::in_place_index<gpu::metal_alternative>, device, view_resources::view_lut_size, texels.data());
}

ImageUchar4Holder make_overlay(const gpu::cl_command_queue& queue, const view_resources::ScaledOverlay& overlay) {
    const gpu::cl_context context = gpu::get_context(queue);
    return ImageUchar4Holder(std::in_place_index<gpu::opencl_alternative>, context, overlay.width, overlay.height, overlay.texels.data());
}

ImageUchar4Holder make_overlay(const gpu::mtl_command_queue& queue, const view_resources::ScaledOverlay& overlay) {
    const gpu::mtl_device device = gpu::get_device(queue);
    return ImageUchar4Holder(std::in_place_index<gpu::metal_alternative>, device, overlay.width, overlay.height, overlay.texels.data());
}

// Only the size is passed on, with no initial contents.
BufferUchar4Holder make_thumbnail(const gpu::cl_command_queue& queue, std::uint64_t width, std::uint64_t height) {
    const gpu::cl_context context = gpu::get_context(queue);
    return BufferUchar4Holder(std::in_place_index<gpu::opencl_alternative>, context, width, height);
}

BufferUchar4Holder make_thumbnail(const gpu::mtl_command_queue& queue, std::uint64_t width, std::uint64_t height) {
    const gpu::mtl_device device = gpu::get_device(queue);
    return BufferUchar4Holder(std::in_place_index<gpu::metal_alternative>, device, width, height);
}

} // namespace

template <typename Queue>
Resource<Lut3dHolder>& ResourceManager::load_view_lut_texture(const std::string& gpu_key, const Queue& queue,
                                                              const Profile& profile) {
    // The key holds the GPU and the profile's id but not the path, so a changed view_lut_path
    // under the same id still returns the cached texture.
    const std::string key = resource_keys::view_lut_texture(gpu_key, profile.id);
    if (auto it = luts_3d.find(key); it != luts_3d.end()) return it->second;
    // Checked before the file is opened, but only on a miss; a hit returns without looking at the
    // path.
    if (!is_view_lut_path(profile.view_lut_path)) {
        // A refused path can contain bytes such as NUL, which would cut the "%s" short, so it is
        // escaped for the log.
        LOG_MESSAGE(ERR, ResourceManager, "View LUT path of profile %u refused: \"%s\"", profile.id,
                    debuglogging::escaped(profile.view_lut_path).c_str());
        throw std::invalid_argument("Invalid view LUT path.");
    }
    const std::vector<gpu::float4> texels =
        view_resources::view_lut_texels(unscrumble_data(load_file(profile.view_lut_path)));
    Lut3dHolder texture = make_view_lut(queue, texels);
    return luts_3d.try_emplace(key, std::move(texture)).first->second;
}

template <typename Queue>
Resource<ImageUchar4Holder>& ResourceManager::load_watermark_texture(const std::string& gpu_key, Queue& queue,
                                                                     const Bitmap& bitmap, const std::string& name,
                                                                     std::uint32_t width) {
    // The bitmap is not part of the key. Another image under the same name and width gets the
    // texture of the first, so different images need different names.
    const std::string key = resource_keys::watermark_texture(gpu_key, name, width);
    if (auto it = images_uchar4.find(key); it != images_uchar4.end()) return it->second;
    // The temporary overlay lives until the end of this statement, so its texels stay valid while
    // the texture is created.
    ImageUchar4Holder texture = make_overlay(queue, view_resources::scale_overlay(bitmap, width));
    return images_uchar4.try_emplace(key, std::move(texture)).first->second;
}

template <typename Queue>
Resource<BufferUchar4Holder>& ResourceManager::load_histogram_buffer(const std::string& gpu_key, Queue& queue,
                                                                     std::uint64_t width, std::uint64_t height) {
    // Both sides go into the key rather than their product, which keeps 480 x 270 apart from 270 x
    // 480.
    const std::string key = resource_keys::histogram_buffer(gpu_key, width, height);
    if (auto it = buffers_uchar4.find(key); it != buffers_uchar4.end()) return it->second;
    BufferUchar4Holder buffer = make_thumbnail(queue, width, height);
    return buffers_uchar4.try_emplace(key, std::move(buffer)).first->second;
}

// The loader templates are defined in this source file, so other files can link only against the
// queue types instantiated here; a new queue type needs its own three lines and make_ overloads.
template Resource<Lut3dHolder>& ResourceManager::load_view_lut_texture<gpu::mtl_command_queue>(
    const std::string&, const gpu::mtl_command_queue&, const Profile&);
template Resource<Lut3dHolder>& ResourceManager::load_view_lut_texture<gpu::cl_command_queue>(
    const std::string&, const gpu::cl_command_queue&, const Profile&);
template Resource<ImageUchar4Holder>& ResourceManager::load_watermark_texture<gpu::mtl_command_queue>(
    const std::string&, gpu::mtl_command_queue&, const Bitmap&, const std::string&, std::uint32_t);
template Resource<ImageUchar4Holder>& ResourceManager::load_watermark_texture<gpu::cl_command_queue>(
    const std::string&, gpu::cl_command_queue&, const Bitmap&, const std::string&, std::uint32_t);
template Resource<BufferUchar4Holder>& ResourceManager::load_histogram_buffer<gpu::mtl_command_queue>(
    const std::string&, gpu::mtl_command_queue&, std::uint64_t, std::uint64_t);
template Resource<BufferUchar4Holder>& ResourceManager::load_histogram_buffer<gpu::cl_command_queue>(
    const std::string&, gpu::cl_command_queue&, std::uint64_t, std::uint64_t);

} // namespace VelmoraCore
