#pragma once

// `velmora-host render`: applies the effect to an image file through the
// plug-in's real entry point, with the parameters of a settings file, as
// After Effects (smart render) or Premiere (software render) would.
//
// Settings file (INI): the cameras by profile id or by name, and the grade.
//
//   source = Sony FX6 S-Log3 / S-Gamut3.Cine   ; id, profile name, "model name"
//   target = 20                                 ; or "manufacturer model name"
//   [grade]
//   exposure = 0.5          ; stops           temperature, tint
//   saturation = 110        ; percent         lift, gamma, gain
//   midtones_hue = 40       ; degrees         midtones_saturation = 0.2
//   luma_curve = 0,0 0.5,0.56 1,1             ; red_, green_, blue_curve
//   hsl_saturation = 0.3,0.1                  ; hsl_hue, hsl_luminance: hue x, change y
//                                             ; (-0.25..0.25; saturation factor 1 + 2y)
//   [options]
//   sensor_match = on       ; color_space_transform, output_transform,
//                           ; source_full_range, target_full_range, false_colors
//   working_color_space = 1 ; 1 Rec.709, 2 Rec.2100 HLG, 3 Rec.2100 PQ
//
// Unknown keys, values outside a parameter's valid range and names that match
// no profile or several are errors.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"
#include "pipeline/profile.h"

namespace velmora::host {

struct RenderSettings {
    std::string source;  // profile id or name, empty: no camera
    std::string target;
    // Parameter index and value in the parameter's own unit (checkbox 0/1,
    // popup choice from 1, angle in degrees); curve slots included.
    std::vector<std::pair<std::int32_t, double>> values;
};

// The most a settings file may hold; a larger one is refused by its size.
inline constexpr std::size_t max_render_settings_bytes = std::size_t{1} << 20;

// Throws std::runtime_error naming the file and the key at fault.
RenderSettings read_render_settings(const std::string& path);

// Writes the instance's current values as a settings file that
// read_render_settings takes back unchanged: the cameras by id, and each
// option, grade value and curve (its used points) that differs from its
// declared default. Throws
// std::runtime_error when the file cannot be written.
void write_render_settings(const std::string& path, const EffectInstance& instance);

// The id of the profile `text` names: a decimal id, or a profile name,
// "model name" or "manufacturer model name" (case ignored). "none" is id 0.
// Throws std::runtime_error when it names no listed profile or several.
std::uint32_t resolve_profile(const std::string& text, const std::vector<VelmoraCore::Profile>& profiles);

// Writes the settings into the instance's parameter values, checking each
// value against the declared valid range. Throws std::runtime_error.
void apply_settings(EffectInstance& instance, const RenderSettings& settings,
                    const std::vector<VelmoraCore::Profile>& profiles);

// Global setup, parameters setup and one effect instance's sequence setup,
// then the settings written into its values. Throws std::runtime_error when
// a command fails or a setting does not apply.
EffectInstance& set_up_instance(Host& host, const RenderSettings& settings,
                                const std::vector<VelmoraCore::Profile>& profiles);

// Renders `image` through the entry point of `host` (global and sequence
// setup already done): 32-bit float frames when `as_float`, else 8-bit.
// Throws std::runtime_error when a command fails.
Image render_through_entry(Host& host, EffectInstance& instance, const Image& image, bool as_float);
// The same, taking the image over: its pixels are let go once the input frame
// holds them, and the input frame before the output is read back, so that at
// most the two frames and the plug-in's own copy are alive at once.
Image render_through_entry(Host& host, EffectInstance& instance, Image&& image, bool as_float);

// The whole command; arguments after the verb. Returns the exit status.
int render_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmora::host
