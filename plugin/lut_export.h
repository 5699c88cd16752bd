#pragma once

// The 3D LUT export: the current grade baked into a `.cube` file. The
// identity lattice is rendered as one image through the same GPU colour
// pipeline as a frame, the user names the file in a save panel, and the
// rendered lattice is written (see plugin/cube_lut.h).

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/types.h"
#include "pipeline/resources/render_parameters.h"
#include "platform/host_sdk/effect.h"

class Velmora;

// Store key of every resource the export leases.
inline constexpr std::uint64_t LUT_EXPORT_STORE_KEY = 42;

// The whole export for lattice size n (16, 17, 32, 33, 64 or 65) with the
// settings of the effect's parameter array (entries 0 to 236). Nothing is
// rendered and no panel opens when a chosen camera profile is not
// installed; a cancelled panel writes nothing. Failures are logged at ERR
// under "MercuryRenderer" and end the export; nothing is thrown.
void export_3d_lut(PF_ParamDef** params, std::uint32_t n);

// Renders `lattice` (an n*n by n RGBA float image, n*n*n entries) in place
// with `record` on the device best_device picks (Metal first, else OpenCL),
// with the program cached for LUT_EXPORT_STORE_KEY, leasing the resources
// under that key; then drops every unleased resource of that key. Throws the GPU layer's and the resource loading's exceptions.
void render_lut_lattice(Velmora& velmora, const VelmoraCore::RenderParameters& record, std::uint32_t n,
                        std::vector<VelmoraCore::gpu::float4>& lattice);

// The save panel of the export: types "cube" and "CUBE", titled "Export 3D
// LUT", proposing "Velmora-LUT-<dd-MM-yyyy HH-mm-ss>.cube". The chosen path,
// or empty when the user cancels.
std::string open_file_dialog();
