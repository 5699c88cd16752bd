/*
 * Turns the effect's parameter values into the settings of one frame. The get_render_parameters
 * overloads wrap a host's values in a ParamSource and end in build_render_parameters, which asks a
 * RenderState for profiles and codecs and lets the helpers above it fill in the groups of
 * settings. Profiles and packs come first, since a profile that is not installed or a pack that
 * fails to load ends the build early. The checkboxes are read before colour_management runs,
 * because it overrides some of them.
 */
#include "plugin/render_parameters_build.h"

#include <cmath>
#include <exception>

#include "plugin/curve_points.h"
#include "plugin/parameters.h"
#include "plugin/render_parameters_source.h"
#include "plugin/velmora.h"

using VelmoraCore::RenderParameters;
namespace gamut_id = colorscience::gamut;
namespace transfer_id = colorscience::gamma;

// ---------------------------------------------------------------- singleton

bool SingletonRenderState::has_new_colormanagement() const { return velmora_.has_new_colormanagement(); }

VelmoraCore::Profile SingletonRenderState::profile(int id) const { return velmora_.profile(id); }

bool SingletonRenderState::is_profile_installed(unsigned id) const { return velmora_.is_profile_installed(id); }

// The lease lasts only until the return, so the two codec numbers are copied out and nothing
// handed back refers to the pack. Exceptions pass through to load_pack.
std::optional<RenderState::Codec> SingletonRenderState::camera_pack(const VelmoraCore::Profile& profile) {
    const std::optional<VelmoraCore::CameraPackLease> lease = velmora_.get_camera_pack(profile);
    if (!lease) return std::nullopt;
    return Codec{lease->pack().codec_colorspace(), lease->pack().codec_transfer_function()};
}

bool SingletonRenderState::needs_histogram_refresh() const { return velmora_.needs_histogram_refresh(); }

// ---------------------------------------------------------------- rules

namespace {

// Distance from neutral up to which a control counts as untouched, so rounding in a slider value
// does not switch a stage on. The comparison in beyond is strict, and NaN counts as untouched.
constexpr double active_tolerance = 1e-6;
constexpr double pi = 3.141592653589793;

bool beyond(double v) { return std::fabs(v) > active_tolerance; }

struct Pair {
    std::int32_t gamut;
    std::int32_t transfer;
    bool operator==(const Pair&) const = default;
};

void set_timeline(RenderParameters& r, Pair p) {
    r.timeline_gamut = static_cast<gamut_id::type>(p.gamut);
    r.timeline_transfer = static_cast<transfer_id::type>(p.transfer);
}

const Pair rec709{12, 17};

// Each half falls back on its own: a codec of {0, 24} becomes {12, 24}, and {0, 0} becomes the
// rec709 pair.
Pair codec_of(const RenderState::Codec& c) {
    return {c.colorspace != 0 ? c.colorspace : 12, c.transfer != 0 ? c.transfer : 17};
}

// Loads a chosen profile's pack; a standard failure only makes the profiles
// not ready.
std::optional<RenderState::Codec> load_pack(RenderState& state, const VelmoraCore::Profile& profile, bool& ready) {
    // The flag is only ever lowered here. The source and target loads share it, so a target that
    // loads well cannot hide a source that failed.
    try {
        return state.camera_pack(profile);
    } catch (const std::exception&) {
        ready = false;
        return std::nullopt;
    }
}

// Rounded to six decimals: the value times 1e6 in single precision, half away from zero.
float six_decimals(float v) { return std::round(v * 1000000.0f) / 1000000.0f; }

// Only entries 1 and 2 decide: they must round to (0, 0) and (1, 1). A y of 0.0000004 still rounds
// to 0, while 0.0000006 rounds to 0.000001 and makes the curve active. With fewer than three
// entries there is nothing to compare, and the curve counts as identity.
bool is_identity(const math::constrained_cubic_spline<float>& curve) {
    const auto& p = curve.control_points();
    if (p.size() < 3) return true;
    return six_decimals(p[1].x) == 0.0f && six_decimals(p[1].y) == 0.0f && six_decimals(p[2].x) == 1.0f &&
           six_decimals(p[2].y) == 1.0f;
}

// Two separate schemes, chosen by new_color_management. The new one returns early and leaves
// color_manage_input and color_manage_output as they were; the old one sets just those two and the
// timeline pair.
void colour_management(RenderParameters& r, const ParamSource& params, const std::optional<RenderState::Codec>& source,
                       const std::optional<RenderState::Codec>& target) {
    if (r.new_color_management) {
        if (r.color_management_enabled) {
            // These three replace what the user's checkboxes gave, so the checkboxes must already
            // have been read into r.
            r.apply_output_transform = false;
            r.color_space_transform = false;
            r.sensor_match = true;
            switch (params.popup(WORKING_COLOR_SPACE_NEW, 1)) {
                case 2: set_timeline(r, {15, 24}); break;
                case 3: set_timeline(r, {15, 31}); break;
                case 4: set_timeline(r, {14, 18}); break;
                default: set_timeline(r, rec709); break;
            }
            // Without a source codec there is no camera space to convert from, and both camera
            // flags keep their earlier values.
            if (source) {
                r.camera_to_timeline = true;
                r.timeline_to_camera = r.input_color_management_enabled;
            }
        } else {
            set_timeline(r, rec709);
        }
        // Read whether or not colour management is enabled, so the output pair is set on both
        // branches.
        const std::int32_t out = params.popup(OUTPUT_COLOR_SPACE, 1);
        if (out >= 2 && out <= 4) {
            r.output_gamut = static_cast<gamut_id::type>(15);
            // Choices 2, 3 and 4 give transfers 17, 24 and 31. Another choice takes the rec709
            // pair below.
            r.output_transfer = static_cast<transfer_id::type>(7 * out + 3);
        } else {
            r.output_gamut = static_cast<gamut_id::type>(12);
            r.output_transfer = static_cast<transfer_id::type>(17);
        }
        return;
    }
    switch (params.popup(WORKING_COLOR_SPACE_OLD, 1)) {
        case 2: set_timeline(r, {15, 24}); break;
        case 3: set_timeline(r, {15, 31}); break;
        default: set_timeline(r, rec709); break;
    }
    const Pair timeline{r.timeline_gamut, r.timeline_transfer};
    const bool hdr_timeline = timeline.transfer != 17;
    // On a timeline whose transfer is not 17, a source codec always needs conversion, even when it
    // equals the timeline. On the {12, 17} timeline it needs one only when it differs, so a source
    // codec of {0, 0} needs none.
    r.color_manage_input = source && (hdr_timeline || codec_of(*source) != timeline);
    // The target's codec decides, or the source's when there is no target. With timeline {12, 17}
    // and source {15, 24}, a target of {12, 17} needs no output conversion, while no target at all
    // does.
    r.color_manage_output = (source && hdr_timeline) || (target && codec_of(*target) != timeline) ||
                            (source && !target && codec_of(*source) != timeline);
}

// The two scalings belong together and are set as a pair. An unknown choice acts like choice 2.
void graphics_white(RenderParameters& r, const ParamSource& params) {
    switch (params.popup(HDR_GRAPHICS_WHITE, 2)) {
        case 1: r.eotf_nits_scaling = 1.0f; r.oetf_nits_scaling = 1.79f; break;
        case 3: r.eotf_nits_scaling = 3.0f; r.oetf_nits_scaling = 4.44f; break;
        default: r.eotf_nits_scaling = 2.03f; r.oetf_nits_scaling = 3.21f; break;
    }
}

// When the checkbox is off, the mode and both flags keep their defaults. Otherwise exactly one
// flag is set: exposure with modes 2 and 3, colour with modes 0 and 1.
void false_colour(RenderParameters& r, const ParamSource& params) {
    if (!params.checkbox(FALSE_COLORS, param_defaults::false_colors)) return;
    switch (params.popup(FALSE_COLOR_MODE, 1)) {
        case 2: r.false_color_mode = 3; r.exposure_false_color = true; break;
        case 3: r.false_color_mode = 0; r.color_false_color = true; break;
        case 4: r.false_color_mode = 1; r.color_false_color = true; break;
        default: r.false_color_mode = 2; r.exposure_false_color = true; break;
    }
}

void wheels(RenderParameters& r, const ParamSource& params) {
    constexpr std::int32_t saturation_index[3] = {SHADOWS_SATURATION, MIDTONES_SATURATION, HIGHLIGHTS_SATURATION};
    constexpr std::int32_t hue_index[3] = {SHADOWS_HUE, MIDTONES_HUE, HIGHLIGHTS_HUE};
    bool active = false;
    for (int w = 0; w < 3; ++w) {
        const float s = static_cast<float>(params.number(saturation_index[w], param_defaults::wheel_saturation));
        // Degrees to radians, computed in double before narrowing: 90 becomes about 1.5708.
        const float h = static_cast<float>(params.angle(hue_index[w], param_defaults::wheel_hue) * pi / 180.0);
        r.wheels[w] = {s, h};
        // Tested on the values as read, before squaring: a saturation of 0.0005 is active although
        // its square is below the tolerance. One moved wheel activates all three.
        active = active || beyond(s) || beyond(h);
    }
    r.wheels_active = active;
    // Runs after the loop because the decision covers all wheels. {0.5, 1.57} becomes {0.25,
    // -1.57}; inactive wheels keep their raw, near-zero values.
    if (active)
        for (auto& w : r.wheels) w = {w.x * w.x, -w.y};
}

}  // namespace

RenderParameters build_render_parameters(const ParamSource& params, RenderState& state,
                                         std::optional<PremiereFrame> premiere) {
    RenderParameters r;
    r.new_color_management = state.has_new_colormanagement();
    if (premiere) {
        r.width = premiere->width;
        r.height = premiere->height;
    }
    // The slider is truncated, so 12.9 asks for profile 12. The lookup may answer with another
    // profile, so the installed check below uses the id of the profile returned, not the slider's.
    r.source_profile = state.profile(camera_profile_id(params.number(SOURCE_CAMERA, 0)));
    r.target_profile = state.profile(camera_profile_id(params.number(TARGET_CAMERA, 0)));

    bool ready = state.is_profile_installed(r.source_profile.id) && state.is_profile_installed(r.target_profile.id);
    std::optional<RenderState::Codec> source, target;
    if (ready) {
        // Both packs are tried even when the first fails; either failure clears the flag.
        source = load_pack(state, r.source_profile, ready);
        target = load_pack(state, r.target_profile, ready);
    }
    r.profiles_ready = ready;
    // Placed before the early return so that a Premiere frame has the flip cleared even when its
    // profiles are not ready.
    if (premiere) r.flip_watermark = false;
    // From here on, the settings keep their defaults when the profiles are not ready;
    // profiles_ready tells the receiver which case it has.
    if (!ready) return r;

    r.source_data_range = static_cast<colorscience::data_range::type>(params.checkbox(SOURCE_DATA_RANGE, false) ? 1 : 0);
    r.target_data_range = static_cast<colorscience::data_range::type>(params.checkbox(TARGET_DATA_RANGE, false) ? 1 : 0);
    r.sensor_match = params.checkbox(SENSOR_MATCH, param_defaults::sensor_match);
    r.color_space_transform = params.checkbox(COLOR_SPACE_TRANSFORM, param_defaults::color_space_transform);
    r.apply_output_transform = params.checkbox(APPLY_OUTPUT_TRANSFORM, param_defaults::apply_output_transform);
    r.color_management_enabled = params.checkbox(COLOR_MANAGEMENT, true);
    r.input_color_management_enabled = params.checkbox(INPUT_COLOR_MANAGEMENT, true);

    colour_management(r, params, source, target);
    graphics_white(r, params);

    r.exposure = static_cast<float>(params.number(EXPOSURE, param_defaults::exposure));
    // Temperature and tint lose their fraction toward zero: 12.9 becomes 12 and -12.9 becomes -12.
    r.temperature = static_cast<std::int32_t>(params.number(TEMPERATURE, param_defaults::temperature));
    r.tint = static_cast<std::int32_t>(params.number(TINT, param_defaults::tint));
    // The slider is in percent: 150 becomes 1.5.
    r.saturation = static_cast<float>(params.number(SATURATION, param_defaults::saturation) / 100.0);
    r.black_point = static_cast<float>(params.number(BLACK_POINT, param_defaults::black_point));
    r.mid_point = static_cast<float>(params.number(MID_POINT, param_defaults::mid_point));
    r.white_point = static_cast<float>(params.number(WHITE_POINT, param_defaults::white_point));
    false_colour(r, params);

    // Neutral levels are black 0, mid 0.5 and white 1; a mid point of 0.51 alone makes the stage
    // active.
    r.levels_active = beyond(r.black_point) || beyond(static_cast<double>(r.mid_point) - 0.5) ||
                      beyond(static_cast<double>(r.white_point) - 1.0);
    r.lift = static_cast<float>(params.number(LIFT, param_defaults::lift));
    r.gamma = static_cast<float>(params.number(GAMMA, param_defaults::gamma));
    r.gain = static_cast<float>(params.number(GAIN, param_defaults::gain));
    // All three are neutral at 0, gamma included, so a gamma of 1 counts as active.
    r.lift_gamma_gain_active = beyond(r.lift) || beyond(r.gamma) || beyond(r.gain);

    bool hsl_active = false;
    for (int t = 0; t < HSL_CURVE_COUNT; ++t) {
        r.hsl_curves[t] = curve_points::get_render_spline(static_cast<HslCurveType>(t), params);
        // An HSL curve is active once it has more than two points, wherever they lie, unlike the
        // RGB curves, which are compared with the identity.
        hsl_active = hsl_active || r.hsl_curves[t].point_count() > 2;
    }
    r.hsl_curves_active = hsl_active;

    wheels(r, params);

    for (int c = 0; c < RGB_CURVE_COUNT; ++c)
        r.rgb_curves[c] = curve_points::get_render_spline(static_cast<RgbCurveType>(c), params);
    // Curve 0 has a flag of its own, while curves 1 to 3 share one, so a change to a single
    // channel turns on the shared flag.
    r.luma_curve_active = !is_identity(r.rgb_curves[0]);
    r.rgb_curves_active = !is_identity(r.rgb_curves[1]) || !is_identity(r.rgb_curves[2]) || !is_identity(r.rgb_curves[3]);

    if (premiere) {
        r.compute_histogram = state.needs_histogram_refresh();
        // The thumbnail is 480 wide and keeps the frame's proportions, with the height cut to a
        // whole number: 1920 by 1080 gives 270.
        r.histogram_width = 480;
        // A frame without width has no thumbnail height.
        r.histogram_height =
            r.width == 0 ? 0
                         : static_cast<std::uint64_t>(static_cast<float>(r.height) / static_cast<float>(r.width) * 480.0f);
    }
    return r;
}

RenderParameters get_render_parameters(PF_ParamDef** params, RenderState& state) {
    // Without a Premiere frame the size and histogram settings are left at their defaults, so the
    // caller has to fill in the size before rendering.
    return build_render_parameters(AeParamSource(params), state, std::nullopt);
}

RenderParameters get_render_parameters(PF_ParamDef** params) {
    SingletonRenderState state(Velmora::instance());
    return get_render_parameters(params, state);
}

RenderParameters get_render_parameters(const PrSDKVideoSegmentSuite* suite, std::int32_t node_id,
                                       const PrGPUFilterRenderParams* render, std::uint32_t width,
                                       std::uint32_t height, RenderState& state) {
    // Without render parameters the values are read at clip time 0.
    const PrTime time = render ? render->clip_time : 0;
    return build_render_parameters(PremiereParamSource(suite, node_id, time), state, PremiereFrame{width, height});
}

RenderParameters get_render_parameters(const PrSDKVideoSegmentSuite* suite, std::int32_t node_id,
                                       const PrGPUFilterRenderParams* render, std::uint32_t width,
                                       std::uint32_t height) {
    SingletonRenderState state(Velmora::instance());
    return get_render_parameters(suite, node_id, render, width, height, state);
}
