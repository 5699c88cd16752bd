#pragma once

// The chain of kernels that renders one frame in place: timeline space to the
// source camera, source to target camera, grading, view LUT or output
// transform, back to the timeline space, and the profile overlay.

#include "gpu/device.h"
#include "gpu/memory.h"
#include "gpu/program.h"
#include "gpu/types.h"
#include "pipeline/render/render_plan.h"
#include "pipeline/resources/render_parameters.h"
#include "pipeline/resources/scoped_resource_store.h"

namespace VelmoraCore {

class Renderer {
public:
    Renderer() = delete;

    // Compiles the kernel library for the device: the Metal text for a Metal
    // device (the context is not used), the OpenCL text on the context for an
    // OpenCL device. Throws std::invalid_argument "Failed to initialize program:
    // Invalid device" for an empty device, std::bad_variant_access for an
    // OpenCL device with a context that is not OpenCL; build errors propagate.
    // On OpenCL every kernel is launched once over an empty frame on a queue of
    // its own, so that the device compiles its work-group functions here and
    // not during the first frame.
    static gpu::program_holder initialize_program(const gpu::device_holder& device, const gpu::context_holder& context);

    // Runs the chain over `frame` (width x height, rows `pitch` pixels apart,
    // in channel order options.host_order, RGBA unless said), reading every
    // pack, model, texture and buffer from `store`, which
    // resource loading filled for the same `parameters`. Metal: the launches go
    // into the encoding the caller opened on `queue` and run when the caller
    // ends it. OpenCL: the launches are enqueued in order on `queue`.
    //
    // Instances: (mtl_command_queue, mtl_program, mtl_buffer<float4 | half4>)
    // and (cl_command_queue, cl_program, cl_buffer<float4 | half4>).
    //
    // Throws std::out_of_range for an entry the chain needs and the store lacks,
    // std::bad_variant_access for an entry of the other API, std::invalid_argument
    // for a timeline gamut the colour tables do not hold (before anything is
    // launched), and the GPU layer's exceptions.
    template <typename Queue, typename Program, typename Frame>
    static void render(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
                       const RenderParameters& parameters, const PlanOptions& options = {});

    // The launches `render` makes, in order, without making them: `render` is
    // plan(...).run() between the channel-order passes at the ends the plan
    // does not read or write in options.host_order (none for an RGBA frame).
    // `options` may keep the stages apart that a plan
    // otherwise bakes into one launch. The plan refers to queue, program, frame and store,
    // which must outlive it. The matrix and table objects it binds come from
    // the device's cache (device_objects.h): a plan for parameters planned
    // recently makes no device object. Throws as `render` does before its
    // first launch.
    template <typename Queue, typename Program, typename Frame>
    static RenderPlan plan(const Queue& queue, const Program& program, const Frame& frame, const ScopedResourceStore& store,
                           const RenderParameters& parameters, const PlanOptions& options = {});
};

extern template RenderPlan Renderer::plan(const gpu::mtl_command_queue&, const gpu::mtl_program&,
                                          const gpu::mtl_buffer<gpu::float4>&, const ScopedResourceStore&,
                                          const RenderParameters&, const PlanOptions&);
extern template RenderPlan Renderer::plan(const gpu::mtl_command_queue&, const gpu::mtl_program&,
                                          const gpu::mtl_buffer<gpu::half4>&, const ScopedResourceStore&,
                                          const RenderParameters&, const PlanOptions&);
extern template RenderPlan Renderer::plan(const gpu::cl_command_queue&, const gpu::cl_program&,
                                          const gpu::cl_buffer<gpu::float4>&, const ScopedResourceStore&,
                                          const RenderParameters&, const PlanOptions&);
extern template RenderPlan Renderer::plan(const gpu::cl_command_queue&, const gpu::cl_program&,
                                          const gpu::cl_buffer<gpu::half4>&, const ScopedResourceStore&,
                                          const RenderParameters&, const PlanOptions&);
extern template void Renderer::render(const gpu::mtl_command_queue&, const gpu::mtl_program&,
                                      const gpu::mtl_buffer<gpu::float4>&, const ScopedResourceStore&,
                                      const RenderParameters&, const PlanOptions&);
extern template void Renderer::render(const gpu::mtl_command_queue&, const gpu::mtl_program&,
                                      const gpu::mtl_buffer<gpu::half4>&, const ScopedResourceStore&,
                                      const RenderParameters&, const PlanOptions&);
extern template void Renderer::render(const gpu::cl_command_queue&, const gpu::cl_program&,
                                      const gpu::cl_buffer<gpu::float4>&, const ScopedResourceStore&,
                                      const RenderParameters&, const PlanOptions&);
extern template void Renderer::render(const gpu::cl_command_queue&, const gpu::cl_program&,
                                      const gpu::cl_buffer<gpu::half4>&, const ScopedResourceStore&,
                                      const RenderParameters&, const PlanOptions&);

}  // namespace VelmoraCore
