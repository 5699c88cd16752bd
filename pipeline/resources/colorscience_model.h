#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "pipeline/camerapack/pack.h"
#include "pipeline/resources/gpu_resources.h"

namespace VelmoraCore {

// The host side of a colour-science model: the numbers, both tables and the
// end rows, before anything goes to the GPU.
//
// Both tables are split at mid grey: entries 0..8191 run from the low end of
// the curve's domain to the mid point, entries 8192..16383 from the mid point
// to the high end, so entries 8191 and 8192 both hold the value at the mid
// point. `to_linear` samples code value -> scene-linear over
// (`cv_min`, `mid_cv`, `cv_max`); `to_log` samples scene-linear -> code value
// over (`lin_min`, 0.18, `lin_max`).
//
// Each bound row holds two adjacent samples of ONE table as (x, y, x', y'),
// x being the sample's position in that table's own domain: row 0 the first
// two and row 1 the last two samples of `to_linear`, rows 2 and 3 likewise of
// `to_log`. The transfer kernel continues a curve beyond its table along the
// line through a row's two points, so both points must lie on that curve.
struct ColorScienceTables {
    static constexpr std::size_t table_size = 16384;
    static constexpr std::size_t half_size = table_size / 2;

    float lin_min = 0.0f; // scene-linear domain of lin_to_cv
    float lin_max = 0.0f;
    float cv_min = 0.0f;  // code-value domain of cv_to_lin
    float cv_max = 0.0f;
    float mid_cv = 0.0f;  // code value of linear 0.18
    std::vector<float> to_linear;
    std::vector<float> to_log;
    std::array<gpu::float4, 4> bounds{};
};

// Position of table entry `index` in a domain split at `mid`: the same float
// steps as a normalized curve's argument mapping over each half.
float table_position(float lower, float mid, float upper, std::size_t index);

// Samples the pack's transfer curve into both tables.
//
// A pack with its own curve pair (both curves with control points) is sampled
// from that pair. A pack that names its transfer curve by identifier (gamma
// not 0) but does not carry the pair is sampled from the named curve, so that
// it never renders black: its decoder over code values 0..1 of the pack's data
// range, and the inverse of that decoder for linear -> code value. A named
// curve without a definition throws std::invalid_argument. A pack with gamma 0
// and no curves gives tables of zeros.
ColorScienceTables make_colorscience_tables(const camerapack::pack& pack);

// One camera pack turned into GPU objects for one GPU: the domains of its two
// curves, the code value of mid grey, a code-value-to-linear and a
// linear-to-code-value table of 16,384 samples each (split at mid grey), its
// two matrices as four-row buffers and the end points with which the
// transfer kernels continue a curve beyond its table.
//
// Movable, not copyable; a moved-from model releases nothing. Destruction
// releases `xyz_to_rgb`, `rgb_to_xyz`, `to_log` and `to_linear`, in that order.
class ColorScienceModel {
public:
    // Builds the tables and uploads them on the given device, context and
    // queue (Metal uses the device only). Instantiated for the Metal and the
    // OpenCL device, context and queue.
    template <typename Device, typename Context, typename Queue>
    ColorScienceModel(const Device& device, const Context& context, const Queue& queue, const camerapack::pack& pack);

    ColorScienceModel(ColorScienceModel&&) noexcept = default;
    ColorScienceModel& operator=(ColorScienceModel&&) noexcept = default;
    ColorScienceModel(const ColorScienceModel&) = delete;
    ColorScienceModel& operator=(const ColorScienceModel&) = delete;
    ~ColorScienceModel() = default;

    float lin_min = 0.0f; // scene-linear domain of lin_to_cv
    float lin_max = 0.0f;
    float cv_min = 0.0f;  // code-value domain of cv_to_lin
    float cv_max = 0.0f;
    float mid_cv = 0.0f;  // code value of linear 0.18
    TableHolder to_linear;
    TableHolder to_log;
    BufferFloat4Holder rgb_to_xyz;
    BufferFloat4Holder xyz_to_rgb;
    std::array<gpu::float4, 4> bounds{};
};

extern template ColorScienceModel::ColorScienceModel(const gpu::mtl_device&, const gpu::mtl_context&,
                                                     const gpu::mtl_command_queue&, const camerapack::pack&);
extern template ColorScienceModel::ColorScienceModel(const gpu::cl_device&, const gpu::cl_context&,
                                                     const gpu::cl_command_queue&, const camerapack::pack&);

} // namespace VelmoraCore
