#pragma once

#include <array>

#include "pipeline/camerapack/pack.h"
#include "pipeline/resources/gpu_resources.h"

namespace VelmoraCore {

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
    // queue (Metal uses the device only).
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

} // namespace VelmoraCore
