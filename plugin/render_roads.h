#pragma once

// The three commands of the effect entry that produce pixels: After Effects'
// smart pre-render and smart render (8-bit and float ARGB frames) and the
// plain render of Premiere's software road (8-bit and float BGRA frames,
// rows top-down or bottom-up). Each copies the input into the output, builds
// the frame's settings from the parameters and runs the colour pipeline on
// the GPU that best_device picks: the Metal-shaped layer when the system has
// it, else OpenCL.

#include <cstdint>

#include "platform/host_sdk/effect.h"
#include "platform/host_sdk/suites.h"

// Store key of every resource these roads lease.
inline constexpr std::uint64_t RENDER_ROAD_STORE_KEY = 555;

// Checks out the input for the requested output and reports its rectangles.
// Returns the checkout's code.
PF_Err smart_pre_render(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);

// Input checkout cancelled: 517, nothing logged. Other checkout failures: the
// host's code, logged. No sequence data: 512. A parameter checkout that fails
// renders nothing and answers the host's code. A failure while rendering is
// logged, answers 512 and leaves the copied input in the output. Every
// parameter and the input checked out are checked in on every path.
PF_Err smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

// Premiere's software road. Answers 516 with the missing-suite message when
// the pixel-format suite cannot be acquired; a failure while rendering is
// logged and still answers 0, the output holding the copied input.
PF_Err premiere_render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
