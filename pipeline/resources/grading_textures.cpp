/*
 * Turns grading settings into GPU data: the RGB and HSL curves become 1-D textures, and the three
 * colour wheels become a buffer of three rows. The functions in grading compute the values on the
 * host, and the make_ helpers upload them with the overload that matches the queue's API. The
 * load_ methods look up their key first, so evaluation and upload happen only on a miss. Both
 * curve textures live in luts_1d, so a key must also tell the two kinds apart.
 */
#include "pipeline/resources/grading_textures.h"

#include <string>
#include <utility>

#include "gpu/device.h"
#include "gpu/dispatch.h"
#include "gpu/memory.h"
#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/resource_manager.h"

namespace VelmoraCore {

namespace grading {

namespace {

// Texel 0 samples the curve at 0 and texel 4095 at exactly 1, so both ends of the curve are
// included.
float texel_position(std::size_t i) {
    return static_cast<float>(i) / 4095.0f;
}

} // namespace

std::vector<gpu::float4> yrgb_texels(const std::array<math::constrained_cubic_spline<float>, 4>& rgb_curves) {
    const auto& [luma, red, green, blue] = rgb_curves;
    std::vector<gpu::float4> texels(curve_texture_size);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float t = texel_position(i);
        // The curves arrive with luma first, but luma is stored last, in w, so that x, y and z
        // hold red, green and blue.
        texels[i].x = red(t).y;
        texels[i].y = green(t).y;
        texels[i].z = blue(t).y;
        texels[i].w = luma(t).y;
    }
    return texels;
}

// The curves are taken by value because their boundaries and sample count are changed here; the
// caller's curves keep theirs.
std::vector<gpu::float4> hsl_texels(std::array<math::pchip_spline<float>, 3> hsl_curves) {
    for (math::pchip_spline<float>& curve : hsl_curves) {
        curve.set_boundaries(0.0f, 1.0f);
        curve.sample_count = static_cast<std::uint32_t>(curve_texture_size);
        // The spline is initialised after its domain and sample count are set, so that it is built
        // from the new settings. A curve without control points skips this step and is evaluated
        // as it stands.
        if (!curve.control_points().empty()) curve.init_spline();
    }
    const auto& [hue, saturation, luminance] = hsl_curves;
    std::vector<gpu::float4> texels(curve_texture_size);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float t = texel_position(i);
        texels[i] = {hue(t).y, saturation(t).y, luminance(t).y, 1.0f};
    }
    return texels;
}

std::array<gpu::float4, 3> wheel_rows(const std::array<math::vector2<float>, 3>& wheels) {
    // In each wheel y is the angle, which gives the channel weights, and x is the strength. At
    // strength 0 the angle has no effect: apart from rounding, the rows hold 1, 0 and 1 in their
    // first three components.
    const math::vector3<float> q0 = ResourceManager::colorBallQuadrant(wheels[0].y);
    const math::vector3<float> q1 = ResourceManager::colorBallQuadrant(wheels[1].y);
    const math::vector3<float> q2 = ResourceManager::colorBallQuadrant(wheels[2].y);
    // Lift towards 0.37, offset towards 0.407, gain towards 1.351 at full strength.
    const float lift = wheels[0].x * -0.63f + 1.0f;
    const float offset = 0.0f + wheels[1].x * 0.407f;
    // Adding and then subtracting 1 is not idle in float arithmetic: it rounds the product to the
    // precision of a value near 1, so removing the pair can change the last bits of the row.
    const float gain_less_one = (wheels[2].x * 0.35099995f + 1.0f) - 1.0f;

    // The weight q blends a channel between neutral 1 and lift. At strength 0.5 lift is 0.685, so
    // q = 1 gives 0.685, q = 0.5 gives 0.8425 and q = 0 leaves 1.
    const auto shadow = [lift](float q) { return q * lift + (1.0f - q); };
    const auto midtone = [offset](float q) { return q * offset; };
    // The same blend written from the neutral side: at strength 0.5 gain_less_one is about 0.1755,
    // so q = 1 gives 1.1755 and q = 0 gives 1.
    const auto highlight = [gain_less_one](float q) { return q * gain_less_one + 1.0f; };

    std::array<gpu::float4, 3> rows{};
    rows[0] = {shadow(q0.x), shadow(q0.y), shadow(q0.z), 0.0f};
    rows[1] = {midtone(q1.x), midtone(q1.y), midtone(q1.z), 0.0f};
    rows[2] = {highlight(q2.x), highlight(q2.y), highlight(q2.z), 0.0f};
    return rows;
}

} // namespace grading

namespace {

// The queue's type selects the overload, so the load_ templates need no branch for the API.
Lut1dHolder make_curve_texture(const gpu::cl_command_queue& queue, const std::vector<gpu::float4>& texels) {
    const gpu::cl_context context = gpu::get_context(queue);
    return Lut1dHolder(std::in_place_index<gpu::opencl_alternative>, context, texels.size(), texels.data());
}

Lut1dHolder make_curve_texture(const gpu::mtl_command_queue& queue, const std::vector<gpu::float4>& texels) {
    const gpu::mtl_device device = gpu::get_device(queue);
    return Lut1dHolder(std::in_place_index<gpu::metal_alternative>, device, texels.size(), texels.data());
}

BufferFloat4Holder make_rows_buffer(const gpu::cl_command_queue& queue, const std::array<gpu::float4, 3>& rows) {
    const gpu::cl_context context = gpu::get_context(queue);
    gpu::cl_buffer<gpu::float4> buffer(context, rows.size());
    gpu::write(queue, buffer, rows.data());
    return BufferFloat4Holder(std::in_place_index<gpu::opencl_alternative>, std::move(buffer));
}

BufferFloat4Holder make_rows_buffer(const gpu::mtl_command_queue& queue, const std::array<gpu::float4, 3>& rows) {
    const gpu::mtl_device device = gpu::get_device(queue);
    gpu::mtl_buffer<gpu::float4> buffer(device, rows.size());
    // Metal rows are written directly through the buffer's contents, so the queue serves only to
    // find the device.
    gpu::float4* contents = buffer.contents();
    for (std::size_t i = 0; i < rows.size(); ++i) contents[i] = rows[i];
    return BufferFloat4Holder(std::in_place_index<gpu::metal_alternative>, std::move(buffer));
}

} // namespace

template <typename Queue>
Resource<Lut1dHolder>& ResourceManager::load_yrgb_texture(
    const std::string& gpu_key, const Queue& queue, const std::array<math::constrained_cubic_spline<float>, 4>& rgb_curves) {
    const std::string key = resource_keys::yrgb_texture(gpu_key, rgb_curves);
    if (auto it = luts_1d.find(key); it != luts_1d.end()) return it->second;
    Lut1dHolder texture = make_curve_texture(queue, grading::yrgb_texels(rgb_curves));
    return luts_1d.try_emplace(key, std::move(texture)).first->second;
}

template <typename Queue>
Resource<Lut1dHolder>& ResourceManager::load_hsl_texture(const std::string& gpu_key, const Queue& queue,
                                                         std::array<math::pchip_spline<float>, 3> hsl_curves) {
    const std::string key = resource_keys::hsl_texture(gpu_key, hsl_curves);
    if (auto it = luts_1d.find(key); it != luts_1d.end()) return it->second;
    // The curves may be moved from here because the key has already been built from them and they
    // are not read again.
    Lut1dHolder texture = make_curve_texture(queue, grading::hsl_texels(std::move(hsl_curves)));
    return luts_1d.try_emplace(key, std::move(texture)).first->second;
}

template <typename Queue>
Resource<BufferFloat4Holder>& ResourceManager::load_wheels_data(unsigned long gpu_index, const Queue& queue,
                                                                const std::array<math::vector2<float>, 3>& wheels) {
    const std::string key = resource_keys::wheels_data(gpu_index, wheels);
    if (auto it = buffers_float4.find(key); it != buffers_float4.end()) return it->second;
    // The buffer is filled before it is cached, so a failed upload leaves no entry that a later
    // call would take for valid.
    BufferFloat4Holder buffer = make_rows_buffer(queue, grading::wheel_rows(wheels));
    return buffers_float4.try_emplace(key, std::move(buffer)).first->second;
}

math::vector3<float> ResourceManager::colorBallQuadrant(float angle) {
    // Radians become half turns: pi / 2 gives 0.5, and the full circle runs from -1 to 1.
    float a = static_cast<float>(static_cast<double>(angle) / 3.141592653589793);
    // Angles past a half turn are held just inside the end and not wrapped: 4 radians is about
    // 1.273 and becomes 0.99999.
    if (a > 1.0f) a = 0.99999f;
    if (a < -1.0f) a = -0.99999f;

    // One turn of the hue circle in six sectors; NaN falls in none.
    constexpr float sixth = 0.16666667f;
    constexpr float half = 0.5f;
    constexpr float five_sixths = 0.8333333f;
    // In each sector one weight is 1, one is 0 and the third is a linear ramp. Neighbouring
    // sectors share a border constant and agree there: this ramp falls to 0 towards a = 0.5, where
    // the sector starting at half begins with {1, 0, 0}.
    if (a >= sixth && a < half) return {1.0f, 0.0f, -3.0f * a + 1.5f};
    if (a >= -sixth && a < sixth) return {3.0f * a + 0.5f, 0.0f, 1.0f};
    if (a >= -half && a < -sixth) return {0.0f, -3.0f * a - 0.5f, 1.0f};
    if (a >= -five_sixths && a < -half) return {0.0f, 1.0f, 3.0f * a + 2.5f};
    if (a >= -1.0f && a < -five_sixths) return {-3.0f * a - 2.5f, 1.0f, 0.0f};
    // The upper bound is inclusive so that exactly 1 has a sector. It gives {0.5, 1, 0}, the same
    // as -1 in the sector above, so the circle closes without a jump.
    if (a >= five_sixths && a <= 1.0f) return {-3.0f * a + 3.5f, 1.0f, 0.0f};
    if (a >= half && a < five_sixths) return {1.0f, 3.0f * a - 1.5f, 0.0f};
    // Zero weights make wheel_rows produce its neutral row when the strength is finite.
    return {0.0f, 0.0f, 0.0f};
}

template Resource<Lut1dHolder>& ResourceManager::load_yrgb_texture<gpu::mtl_command_queue>(
    const std::string&, const gpu::mtl_command_queue&, const std::array<math::constrained_cubic_spline<float>, 4>&);
template Resource<Lut1dHolder>& ResourceManager::load_yrgb_texture<gpu::cl_command_queue>(
    const std::string&, const gpu::cl_command_queue&, const std::array<math::constrained_cubic_spline<float>, 4>&);
template Resource<Lut1dHolder>& ResourceManager::load_hsl_texture<gpu::mtl_command_queue>(
    const std::string&, const gpu::mtl_command_queue&, std::array<math::pchip_spline<float>, 3>);
template Resource<Lut1dHolder>& ResourceManager::load_hsl_texture<gpu::cl_command_queue>(
    const std::string&, const gpu::cl_command_queue&, std::array<math::pchip_spline<float>, 3>);
template Resource<BufferFloat4Holder>& ResourceManager::load_wheels_data<gpu::mtl_command_queue>(
    unsigned long, const gpu::mtl_command_queue&, const std::array<math::vector2<float>, 3>&);
template Resource<BufferFloat4Holder>& ResourceManager::load_wheels_data<gpu::cl_command_queue>(
    unsigned long, const gpu::cl_command_queue&, const std::array<math::vector2<float>, 3>&);

} // namespace VelmoraCore
