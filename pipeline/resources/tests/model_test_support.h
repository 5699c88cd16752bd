#pragma once

// Fixtures of the colour-science model and camera-match tests: packs made in
// the test, and one queue and kernel program per back-end for the whole run.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colorscience/gamma.h"
#include "gpu/device.h"
#include "gpu/program.h"
#include "math/spline.h"
#include "pipeline/camerapack/pack.h"
#include "pipeline/kernels/kernel_text.h"
#include "pipeline/resources/resource_manager.h"
#include "pipeline/resources/tests/gpu_backends.h"
#include "pipeline/resources/tests/resource_manager_access.h"
#include "platform/metal/metal.h"

namespace velmora_test {

inline math::linear_spline<float> curve_of(const std::vector<math::vector2<float>>& points) {
    math::linear_spline<float> curve;
    if (!points.empty()) curve.set_boundaries(points.front().x, points.back().x);
    curve.set_control_points(points);
    curve.normalized = false; // as the pack reader leaves it
    return curve;
}

inline float logc3_decode(float cv) {
    return colorscience::gamma::logc_to_linear<float>({cv, cv, cv}, colorscience::data_range::limited).x;
}
inline float logc3_encode(float lin) {
    return colorscience::gamma::linear_to_logc<float>({lin, lin, lin}, colorscience::data_range::limited).x;
}

// Knots of the LogC3 pack: code values i / (n - 1) and their linear values.
inline std::vector<float> logc3_knots_cv(std::size_t n) {
    std::vector<float> cv(n);
    for (std::size_t i = 0; i < n; ++i) cv[i] = static_cast<float>(i) / static_cast<float>(n - 1);
    return cv;
}

// A LogC3 (EI 800) pack carrying its curve pair as a camera-pack writer
// would: cv_to_lin sampled at n code values over 0..1, lin_to_cv its mirror on
// the same knots, so both curves are exact inverses of each other.
inline camerapack::pack logc3_pack(std::size_t n = 1024) {
    std::vector<math::vector2<float>> forward, mirror;
    for (float cv : logc3_knots_cv(n)) {
        const float lin = logc3_decode(cv);
        forward.emplace_back(cv, lin);
        mirror.emplace_back(lin, cv);
    }
    camerapack::pack pack(0x88001);
    pack.set_gamut(colorscience::gamut::type(3));
    pack.set_cv_to_lin(curve_of(forward));
    pack.set_lin_to_cv(curve_of(mirror));
    return pack;
}

// One device, queue and built kernel library per back-end, made on first use
// and kept for the whole run (never destroyed: the OpenCL runtime may be gone
// by the time static destructors would run).
template <typename Backend>
struct GpuRig;

template <>
struct GpuRig<OpenClBackend> {
    VelmoraCore::gpu::cl_device device = VelmoraCore::gpu::system::default_device<VelmoraCore::gpu::opencl, 0>();
    VelmoraCore::gpu::cl_context context{device};
    VelmoraCore::gpu::cl_command_queue queue{context, device};
    VelmoraCore::gpu::cl_program program{context, device, vl_str_kernels_opencl, ""};

    static GpuRig& get() {
        static GpuRig* rig = new GpuRig;
        return *rig;
    }
};

template <>
struct GpuRig<MetalBackend> {
    VelmoraCore::gpu::mtl_device device{platform::metal::MTLCreateSystemDefaultDevice(), false};
    VelmoraCore::gpu::mtl_command_queue queue{device.device->newCommandQueue(), false};
    VelmoraCore::gpu::mtl_program program;

    GpuRig() {
        program.build_program(device, vl_str_kernels_metal);
        program.build_kernels(device, vl_str_kernels_metal);
    }

    static GpuRig& get() {
        static GpuRig* rig = new GpuRig;
        return *rig;
    }
};

// A test with its own resource manager beside the run's rig, keyed as GPU 555.
template <typename Backend>
class RigTest : public ::testing::Test {
protected:
    using Queue = typename Backend::Queue;
    RigTest() : rig_(GpuRig<Backend>::get()) {}

    Queue& queue() { return rig_.queue; }
    const auto& program() { return rig_.program; }

    void add_pack(int id, camerapack::pack pack) { manager_caches(manager_).camera_packs.try_emplace(id, std::move(pack)); }

    GpuRig<Backend>& rig_;
    VelmoraCore::ResourceManager manager_;
    const std::string gpu_key_ = "GPU_ID_555";
};

} // namespace velmora_test
