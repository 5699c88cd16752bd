#pragma once

// The launches of one render: the renderer turns the stage plan of the
// parameters (pipeline/resources/stage_plan.h), with the camera packs of the
// store, into the steps of a `RenderPlan` (renderer.h).

#include <functional>
#include <string>
#include <vector>

#include "pipeline/resources/stage_plan.h"

namespace VelmoraCore {

// Channel order of a frame's pixels; the renderer works on RGBA.
enum class ChannelOrder { rgba, argb, bgra };

// How a plan is made.
struct PlanOptions {
    // Each run of adjacent stages that act on every channel alone (camera
    // curves through the model's tables, exposure, white balance,
    // lift/gamma/gain, luma and RGB curves, levels) becomes one
    // apply_channel_tables launch, when its tables stay within
    // channel_table_tolerance of the run (channel_tables.h).
    bool bake_channel_runs = true;
    // With baked runs: the baked run right before a 3-D LUT (the camera
    // match, the view LUT) or before a saturation right before it, that
    // saturation, and the baked run right after the LUT go into the LUT's
    // launch: one apply_3d_lut_tables in place of up to four launches, the
    // same arithmetic per pixel.
    bool fuse_tables_with_luts = true;
    // The order the frame's channels are in before and after the render.
    // Renderer::render turns a frame in another order than RGBA into RGBA
    // before the plan and back after it, each with a pass of its own, except
    // where the plan does it itself: with fold_host_order and fused LUTs, a
    // plan whose first launch is a 3-D LUT (apply_3d_lut_tables, which a lone
    // apply_3d_lut then becomes) reads the frame in this order, and one whose
    // last launch is writes it.
    ChannelOrder host_order = ChannelOrder::rgba;
    bool fold_host_order = true;
};

// One launch of a render: what it does, the kernel, and the launch itself
// over the frame the plan was made for.
struct RenderStep {
    std::string label;
    std::string kernel;
    std::function<void()> launch;
    // A baked run of per-channel stages: the worst distance of its tables from
    // the stages' double-precision chain (of the worse run, for a LUT with
    // runs around it).
    double table_error = 0.0;
    // The labels of the launches a fused step holds, in order; empty otherwise.
    std::vector<std::string> parts{};
};

// The launches of one render in order. Made by Renderer::plan for one queue,
// program, frame and store, which must outlive it; running it enqueues (OpenCL)
// or encodes (Metal) every launch.
struct RenderPlan {
    std::vector<RenderStep> steps;
    // Whether the first step reads the frame in PlanOptions::host_order, and
    // whether the last step writes it so; otherwise the frame is RGBA there.
    bool reads_host_order = false;
    bool writes_host_order = false;

    void run() const
    {
        for (const RenderStep& step : steps)
            step.launch();
    }
};

}  // namespace VelmoraCore
