#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/vector.h"
#include "tools/demo_reference.h"
#include "tools/resource_writer.h"

// The files of the demo camera set, synthesised from `demo_reference.h`.
namespace testdata::demo {

// Version of the demo packs: every codec field is covered by the checksum.
inline constexpr std::uint32_t pack_version = 0x88001;
// Lattice points per axis of the packs' forward LUTs: the renderer's bake
// samples the forward LUT on its own 64-point lattice, so a forward LUT of 64
// points is read exactly at its lattice points and adds no error of its own.
inline constexpr std::uint32_t forward_lut_size = 64;
// Lattice points per axis of the packs' reverse LUTs, which the bake reads
// between lattice points: twice as fine as the bake, so that their
// interpolation adds little to the error of the renderer's 64-point bake.
inline constexpr std::uint32_t reverse_lut_size = 129;
// Points of each curve chunk, evenly spaced from the camera's lowest code
// value (lowest_code_value) to 1.
inline constexpr std::uint32_t curve_points = 1024;
// Version in the camera list's file name.
inline constexpr std::uint32_t camera_list_version = 1;

// The curve pair a pack carries: code value to linear over the whole code
// range the camera records, and its mirror.
std::vector<math::vector2<float>> cv_to_lin_points(camera c);
std::vector<math::vector2<float>> lin_to_cv_points(camera c);
// Four floats a lattice point, red fastest, the fourth 1.
std::vector<float> forward_lut_values(camera c);
std::vector<float> reverse_lut_values(camera c);

// The complete camera-pack file.
bytes pack_file(camera c);
// The same with LUTs of `lut_size` points per axis (small packs for tests).
bytes pack_file(camera c, std::uint32_t lut_size);
// The scrambled ".tin" view LUT.
bytes view_lut_file(camera c);
// The camera-list XML naming every demo camera.
std::string camera_list();

// Writes the whole set: packs under `profiles_folder` (<pack>/<pack>.pack),
// and under `resources_folder` the camera list, the view LUTs (ViewLUTs/)
// and the four interface images.
void write_demo_set(const std::string& profiles_folder, const std::string& resources_folder);
// What the set has under `resources_folder` besides the camera list: the
// view LUTs and the interface images.
void write_demo_resources(const std::string& resources_folder);

}  // namespace testdata::demo
