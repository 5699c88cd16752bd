/*
 * Builds two GPU resources and caches them by key: a white balance matrix stored as four rows, and
 * a 64-node 3D LUT that joins a source pack's forward LUT to a target pack's reverse LUT. Both
 * loaders look up the key first and, on a miss, build the data, place it in the holder alternative
 * of the queue's back-end and move it into the cache. The cache is written last, so an exception
 * on the way leaves no half-built entry. The camera packs of both profiles must be cached before
 * the LUT is requested.
 */
#include "pipeline/resources/camera_match.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "colorscience/tables.h"
#include "colorscience/white_balance.h"
#include "gpu/device.h"
#include "gpu/launch.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/resource_manager.h"
#include "platform/metal/metal.h"

namespace VelmoraCore {

namespace {

// The kernel works on a 2D grid, so the 64^3 lattice is laid out as an image: x is r + 64 * g and
// y is b. The 4096 * 64 pixels are exactly the 262,144 nodes, in the order identity_lattice writes
// them.
constexpr unsigned int lattice_width = camera_match_size * camera_match_size; // 4096 pixels a row
constexpr unsigned int lattice_height = camera_match_size;                    // 64 rows

using MetalLut3d = std::variant_alternative_t<1, Lut3dHolder>;
using OpenClLut3d = std::variant_alternative_t<2, Lut3dHolder>;

// Element k is row k of the matrix, so the 16 floats keep the matrix's order.
std::array<gpu::float4, 4> rows_of(const math::matrix4<float>& m) {
    std::array<gpu::float4, 4> rows;
    for (std::size_t k = 0; k < 4; ++k) rows[k] = {m(k, 0), m(k, 1), m(k, 2), m(k, 3)};
    return rows;
}

// Runs apply_3d_lut over the whole lattice, in place.
template <typename Queue, typename Kernel, typename Buffer, typename Texture>
void apply_lut_to_lattice(const Queue& queue, const Kernel& kernel, const Buffer& lattice, std::uint32_t lut_size,
                          const Texture& lut) {
    // Rows are packed without padding, so the pitch passed after the size is the width again. The
    // casts fix the argument types, since a kernel argument has to match the size of the parameter
    // it is bound to.
    gpu::execute_kernel<2>(queue, kernel, std::array<std::size_t, 2>{lattice_width, lattice_height}, lattice,
                           lattice_width, lattice_height, static_cast<int>(lattice_width), false,
                           static_cast<unsigned int>(lut_size), lut);
}

} // namespace

// Each node holds its own coordinates as a colour. Sending the lattice through a LUT therefore
// leaves that LUT's output for each node, which is how the bake below samples two LUTs in a row.
std::vector<gpu::float4> identity_lattice() {
    std::vector<gpu::float4> lattice(camera_match_texels);
    // Dividing by 63 rather than 64 puts the last node at exactly 1.0, so the lattice covers the
    // whole range from 0 to 1; node 21 becomes 1/3.
    const float last = static_cast<float>(camera_match_size - 1);
    for (std::size_t b = 0; b < camera_match_size; ++b)
        for (std::size_t g = 0; g < camera_match_size; ++g)
            for (std::size_t r = 0; r < camera_match_size; ++r)
                lattice[r + camera_match_size * (g + camera_match_size * b)] = {
                    static_cast<float>(r) / last, static_cast<float>(g) / last, static_cast<float>(b) / last, 1.0f};
    return lattice;
}

// Has to run before pack_lut_texels, which indexes the data without checks of its own. The role
// only names the LUT in the message.
void check_pack_lut(const camerapack::lut& lut, const char* role) {
    if (lut.size == 0) return;
    if (lut.channels != 4)
        throw std::invalid_argument(std::string("Camera pack ") + role + " LUT has " + std::to_string(lut.channels) +
                                    " channels; 4 are needed.");
    // data.size() >= 4 * size^3, without forming the product.
    const std::size_t size = lut.size;
    // Repeated integer division gives the same answer as comparing with 4 * size^3 but cannot
    // overflow. For size 2, 32 values give 32 / 4 / 2 / 2 = 2 and pass, while 31 give 1 and are
    // refused. The early return for size 0 also keeps this from dividing by zero.
    if (lut.data.size() / 4 / size / size < size)
        throw std::invalid_argument(std::string("Camera pack ") + role + " LUT holds " +
                                    std::to_string(lut.data.size()) + " values, fewer than 4 * " +
                                    std::to_string(lut.size) + "^3.");
}

// Regroups the flat float array into texels, keeping their order. Needs a LUT that passed
// check_pack_lut: four channels and enough data. Values beyond 4 * size^3 are ignored.
std::vector<gpu::float4> pack_lut_texels(const camerapack::lut& lut) {
    const std::size_t size = lut.size;
    std::vector<gpu::float4> texels(size * size * size);
    for (std::size_t n = 0; n < texels.size(); ++n)
        texels[n] = {lut.data[4 * n], lut.data[4 * n + 1], lut.data[4 * n + 2], lut.data[4 * n + 3]};
    return texels;
}

// Both directions are required because white balance converts to XYZ and back again.
bool has_gamut_matrices(colorscience::gamut::type gamut) {
    return colorscience::gamut::rgb_to_cie1931_xyz_map.contains(gamut) &&
           colorscience::gamut::cie1931_xyz_to_rgb_map.contains(gamut);
}

math::matrix4<float> chromatic_adaptation_matrix(colorscience::gamut::type gamut, int temperature, int tint) {
    // Checking first turns a gamut missing from either table into a message that names it, and
    // guarantees that both at() calls below find their entry.
    if (!has_gamut_matrices(gamut))
        throw std::invalid_argument("No colour matrices for gamut " + std::to_string(static_cast<int>(gamut)) +
                                    ": white balance is not possible.");
    // Temperature and tint have to be set before the matrix is requested, as it is derived from
    // the model's state.
    colorscience::white_balance_model model(gamut);
    model.set_kelvin(static_cast<float>(temperature));
    model.set_tint(static_cast<float>(tint));
    const math::matrix4<float> w = model.white_balance_matrix();
    const math::matrix4<float>& xyz_to_rgb = colorscience::gamut::cie1931_xyz_to_rgb_map.at(gamut);
    const math::matrix4<float>& rgb_to_xyz = colorscience::gamut::rgb_to_cie1931_xyz_map.at(gamut);
    // Read from right to left: RGB to XYZ, balance there, then back to RGB. Matrix products do not
    // commute, so the order matters. The result is a single matrix that takes RGB directly to
    // balanced RGB.
    return (xyz_to_rgb * w) * rgb_to_xyz;
}

template <typename Queue>
Resource<BufferFloat4Holder>& ResourceManager::load_chromatic_adaptation_matrix(const std::string& gpu_key,
                                                                                const Queue& queue,
                                                                                colorscience::gamut::type gamut,
                                                                                int temperature, int tint) {
    // The key includes every input of the matrix plus the GPU, so a new temperature or tint
    // creates another entry instead of changing one already handed out.
    const std::string key = resource_keys::chromatic_adaptation_matrix(gpu_key, gamut, temperature, tint);
    if (auto it = caches_.buffers_float4.find(key); it != caches_.buffers_float4.end()) return it->second;
    const auto context = gpu::get_context(queue);
    const auto device = gpu::get_device(queue);
    // Computed before any GPU buffer is created, so an unsupported gamut throws with nothing
    // allocated.
    const std::array<gpu::float4, 4> rows = rows_of(chromatic_adaptation_matrix(gamut, temperature, tint));

    BufferFloat4Holder holder;
    if constexpr (std::is_same_v<Queue, gpu::mtl_command_queue>) {
        // Index 1 of the holder is the Metal alternative and index 2 the OpenCL one, the same
        // order as in Lut3dHolder. Metal memory is filled through its contents pointer, OpenCL
        // memory through the queue.
        auto& buffer = holder.emplace<1>(device, rows.size());
        std::memcpy(buffer.contents(), rows.data(), sizeof(rows));
    } else {
        static_assert(std::is_same_v<Queue, gpu::cl_command_queue>);
        auto& buffer = holder.emplace<2>(context, rows.size());
        gpu::write(queue, buffer, rows.data());
    }
    // The returned reference is to the cache's own entry, not to a copy, so it is valid only while
    // that entry stays in the cache.
    return caches_.buffers_float4.try_emplace(key, std::move(holder)).first->second;
}

template <typename Queue, typename Program>
Resource<Lut3dHolder>& ResourceManager::load_velmora_texture(const std::string& gpu_key, Queue& queue,
                                                             const Program& program, int source_profile_id,
                                                             int target_profile_id) {
    // The order of the ids matters: matching camera A to B uses other LUTs than matching B to A,
    // so the two need separate entries.
    const std::string key = resource_keys::camera_match_texture(gpu_key, source_profile_id, target_profile_id);
    if (auto it = caches_.luts_3d.find(key); it != caches_.luts_3d.end()) return it->second;
    const auto context = gpu::get_context(queue);
    const auto device = gpu::get_device(queue);

    const camerapack::lut& forward = caches_.camera_packs.at(source_profile_id).value.forward_lut();
    const camerapack::lut& reverse = caches_.camera_packs.at(target_profile_id).value.reverse_lut();
    // Both LUTs are checked before any queue, texture or buffer is made, so a malformed pack fails
    // early and with its role in the message.
    check_pack_lut(forward, "forward");
    check_pack_lut(reverse, "reverse");

    Lut3dHolder holder;
    if constexpr (std::is_same_v<Queue, gpu::mtl_command_queue>) {
        static_assert(std::is_same_v<Program, gpu::mtl_program>);
        // Drains the command buffer of the bake, which holds the private queue.
        platform::metal::autorelease_pool pool;
        // The bake gets a queue of its own, so it can finish its work and read the result back
        // without touching whatever is being encoded on the caller's queue. That queue serves only
        // to find the context and device. Metal returns null when it cannot create one.
        platform::metal::MTLCommandQueue* native = device.device->newCommandQueue();
        if (!native) throw std::runtime_error("Failed to create Metal command queue");
        gpu::mtl_command_queue bake_queue(native, false);

        const MetalLut3d forward_texture(device, forward.size, pack_lut_texels(forward).data());
        const MetalLut3d reverse_texture(device, reverse.size, pack_lut_texels(reverse).data());
        std::vector<gpu::float4> lattice = identity_lattice();
        gpu::mtl_buffer<gpu::float4> lattice_buffer(device, lattice.size());
        std::memcpy(lattice_buffer.contents(), lattice.data(), lattice_buffer.bytes);

        gpu::encoding_scope<gpu::mtl_command_queue> encoding(bake_queue);
        // Forward comes first, and the second pass works in place on its output, so each node ends
        // up as reverse(forward(colour)). Swapping the passes would give a different LUT.
        apply_lut_to_lattice(bake_queue, program.kernel("apply_3d_lut"), lattice_buffer, forward.size,
                             forward_texture);
        apply_lut_to_lattice(bake_queue, program.kernel("apply_3d_lut"), lattice_buffer, reverse.size,
                             reverse_texture);
        // The encoding has to end before the copy below, which reads the buffer from the host;
        // earlier it could still hold the identity values.
        encoding.end();
        std::memcpy(lattice.data(), lattice_buffer.contents(), lattice_buffer.bytes);
        holder.emplace<1>(device, camera_match_size, lattice.data());
    } else {
        static_assert(std::is_same_v<Queue, gpu::cl_command_queue> && std::is_same_v<Program, gpu::cl_program>);
        // Made from the caller's context and device, because OpenCL objects such as the textures,
        // the buffer and the program's kernels can only be used together within one context.
        gpu::cl_command_queue bake_queue(context, device);

        const OpenClLut3d forward_texture(context, forward.size, pack_lut_texels(forward).data());
        const OpenClLut3d reverse_texture(context, reverse.size, pack_lut_texels(reverse).data());
        std::vector<gpu::float4> lattice = identity_lattice();
        gpu::cl_buffer<gpu::float4> lattice_buffer(context, lattice.size());
        gpu::write(bake_queue, lattice_buffer, lattice.data());

        apply_lut_to_lattice(bake_queue, program.kernel("apply_3d_lut"), lattice_buffer, forward.size,
                             forward_texture);
        apply_lut_to_lattice(bake_queue, program.kernel("apply_3d_lut"), lattice_buffer, reverse.size,
                             reverse_texture);
        // Reads the lattice back over the host copy, which then holds the combined result and
        // becomes the texels of the final texture. The two source textures and the lattice buffer
        // are released on leaving this branch.
        gpu::read(bake_queue, lattice_buffer, lattice.data());
        holder.emplace<2>(context, camera_match_size, lattice.data());
    }
    return caches_.luts_3d.try_emplace(key, std::move(holder)).first->second;
}

// The template bodies are defined in this source file, so other files can link only to the
// combinations instantiated here. A further queue type would need its own lines, and each queue is
// paired with the program type of its own back-end, as the static_asserts demand.
template Resource<BufferFloat4Holder>& ResourceManager::load_chromatic_adaptation_matrix<gpu::mtl_command_queue>(
    const std::string&, const gpu::mtl_command_queue&, colorscience::gamut::type, int, int);
template Resource<BufferFloat4Holder>& ResourceManager::load_chromatic_adaptation_matrix<gpu::cl_command_queue>(
    const std::string&, const gpu::cl_command_queue&, colorscience::gamut::type, int, int);
template Resource<Lut3dHolder>& ResourceManager::load_velmora_texture<gpu::mtl_command_queue, gpu::mtl_program>(
    const std::string&, gpu::mtl_command_queue&, const gpu::mtl_program&, int, int);
template Resource<Lut3dHolder>& ResourceManager::load_velmora_texture<gpu::cl_command_queue, gpu::cl_program>(
    const std::string&, gpu::cl_command_queue&, const gpu::cl_program&, int, int);

} // namespace VelmoraCore
