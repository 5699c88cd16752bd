/*
 * Samples a pack's transfer curve into a code-value-to-linear and a linear-to-code-value table,
 * then puts them and the pack's two matrices into Metal or OpenCL objects.
 * make_colorscience_tables chooses between the pack's own curve pair and the curve its gamma
 * names; fill_bounds runs after either, since it reads the finished tables and domains.
 * table_position supplies both the sampling positions for a named curve and the x values of the
 * end rows. load_colorscience_model builds a model on a cache miss and needs the camera pack to be
 * in its own cache by then.
 */
#include "pipeline/resources/colorscience_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "colorscience/gamma.h"
#include "gpu/device.h"
#include "gpu/memory.h"
#include "math/spline.h"
#include "pipeline/resources/resource_keys.h"
#include "pipeline/resources/resource_manager.h"

namespace VelmoraCore {

namespace {

constexpr std::size_t table_size = ColorScienceTables::table_size;
constexpr std::size_t half_size = ColorScienceTables::half_size;
constexpr float mid_grey = 0.18f;

// Dividing by 8191, not 8192, makes the last entry of a half land exactly on 1, so each half
// includes both of its ends.
float half_fraction(std::size_t i) { return static_cast<float>(i) / static_cast<float>(half_size - 1); }

// Two adjacent samples of one table, each paired with its own position.
gpu::float4 end_row(float lower, float mid, float upper, const std::vector<float>& table, std::size_t first) {
    return {table_position(lower, mid, upper, first), table[first], table_position(lower, mid, upper, first + 1),
            table[first + 1]};
}

void fill_bounds(ColorScienceTables& t) {
    t.bounds[0] = end_row(t.cv_min, t.mid_cv, t.cv_max, t.to_linear, 0);
    // The pair starts at 16382, so that first + 1 is the last entry, 16383.
    t.bounds[1] = end_row(t.cv_min, t.mid_cv, t.cv_max, t.to_linear, table_size - 2);
    // Positions in to_log are scene-linear, so the split is at 0.18 itself and not at its code
    // value.
    t.bounds[2] = end_row(t.lin_min, mid_grey, t.lin_max, t.to_log, 0);
    t.bounds[3] = end_row(t.lin_min, mid_grey, t.lin_max, t.to_log, table_size - 2);
}

// The pack's own curve pair, each half through a normalized copy whose
// boundaries are set to that half.
void sample_curve_pair(const camerapack::pack& pack, ColorScienceTables& t) {
    math::linear_spline<float> cv_to_lin = pack.cv_to_lin();
    math::linear_spline<float> lin_to_cv = pack.lin_to_cv();
    // The full domains are saved before set_boundaries narrows the curves to one half; the loops
    // below take their outer ends from t.
    t.lin_min = lin_to_cv.boundaries().x;
    t.lin_max = lin_to_cv.boundaries().y;
    t.cv_min = cv_to_lin.boundaries().x;
    t.cv_max = cv_to_lin.boundaries().y;
    // Mid grey at raw scene-linear 0.18, whatever flag the pack's copy carries.
    lin_to_cv.normalized = false;
    t.mid_cv = lin_to_cv.eval(mid_grey).y;

    // A normalized curve takes its argument as a fraction of its current boundaries, so one f
    // serves both curves although one spans code values and the other linear values.
    cv_to_lin.normalized = true;
    lin_to_cv.normalized = true;
    cv_to_lin.set_boundaries(t.cv_min, t.mid_cv);
    lin_to_cv.set_boundaries(t.lin_min, mid_grey);
    for (std::size_t i = 0; i < half_size; ++i) {
        const float f = half_fraction(i);
        t.to_linear[i] = cv_to_lin.eval(f).y;
        t.to_log[i] = lin_to_cv.eval(f).y;
    }
    cv_to_lin.set_boundaries(t.mid_cv, t.cv_max);
    lin_to_cv.set_boundaries(mid_grey, t.lin_max);
    for (std::size_t i = 0; i < half_size; ++i) {
        const float f = half_fraction(i);
        t.to_linear[half_size + i] = cv_to_lin.eval(f).y;
        t.to_log[half_size + i] = lin_to_cv.eval(f).y;
    }
}

// Inverse of a rising decoder over code values 0..1: the smallest code value
// that decodes to at least the linear value. A coarse grid brackets it and
// bisection narrows the bracket to float precision, three values at a time
// (one per channel of the curve function).
class DecoderInverse {
public:
    explicit DecoderInverse(std::function<math::vector3<float>(const math::vector3<float>&)> decode)
        : decode_(std::move(decode)) {
        // The 4097 grid values are filled in threes. The last pass starts at k = 4095 and stores
        // entries 4095 and 4096; its third position is clamped to 4096 and the result dropped.
        for (std::size_t k = 0; k <= grid_steps; k += 3) {
            const auto at = [](std::size_t j) { return static_cast<float>(std::min(j, grid_steps)) / grid_steps; };
            const math::vector3<float> v = decode_({at(k), at(k + 1), at(k + 2)});
            grid_[k] = v.x;
            if (k + 1 <= grid_steps) grid_[k + 1] = v.y;
            if (k + 2 <= grid_steps) grid_[k + 2] = v.z;
        }
    }

    math::vector3<float> operator()(const math::vector3<float>& linear) const {
        std::array<float, 3> lin{linear.x, linear.y, linear.z};
        // The bracket is kept in double: after 16 halvings of a 1/4096 step it is 2^-28 wide,
        // which a float near 1 can't represent.
        std::array<double, 3> lo{}, hi{};
        for (std::size_t c = 0; c < 3; ++c) {
            // The negated test also catches NaN, so NaN gives code value 0, as does a value at or
            // below the decoder's value at 0. With lo equal to hi, the bisection below leaves the
            // channel where it is.
            if (!(lin[c] > grid_.front())) {
                lo[c] = hi[c] = 0.0;
            } else if (!(lin[c] <= grid_.back())) {
                lo[c] = hi[c] = 1.0;
            } else {
                // The search needs a grid that rises. The value is above the first entry and not
                // above the last, so k lies between 1 and 4096 and k - 1 can't wrap. With k = 2048
                // the bracket is 2047/4096 to 2048/4096.
                const auto k = static_cast<std::size_t>(std::lower_bound(grid_.begin(), grid_.end(), lin[c]) -
                                                        grid_.begin());
                lo[c] = static_cast<double>(k - 1) / grid_steps;
                hi[c] = static_cast<double>(k) / grid_steps;
            }
        }
        // 2^-16 of a grid step is below a float's resolution at 1.
        for (int i = 0; i < 16; ++i) {
            std::array<double, 3> mid{};
            for (std::size_t c = 0; c < 3; ++c) mid[c] = 0.5 * (lo[c] + hi[c]);
            const math::vector3<float> v = decode_({static_cast<float>(mid[0]), static_cast<float>(mid[1]),
                                                    static_cast<float>(mid[2])});
            const std::array<float, 3> y{v.x, v.y, v.z};
            // For a value inside the grid's range, lo decodes below it and hi decodes to at least
            // that value after every pass, which is why hi is the end returned. Each channel moves
            // its own end, though one decoder call serves all three.
            for (std::size_t c = 0; c < 3; ++c) (y[c] < lin[c] ? lo[c] : hi[c]) = mid[c];
        }
        return {static_cast<float>(hi[0]), static_cast<float>(hi[1]), static_cast<float>(hi[2])};
    }

private:
    static constexpr std::size_t grid_steps = 4096;
    std::function<math::vector3<float>(const math::vector3<float>&)> decode_;
    std::array<float, grid_steps + 1> grid_{};
};

// A transfer curve named by identifier, over code values 0..1 of the pack's
// data range. Code value -> linear is the curve's decoder; linear -> code
// value inverts that decoder (as a pack's mirrored curve pair does), so the
// two tables are inverses even where a published encoder is a separate fit
// with a narrower domain.
void sample_named_curve(const camerapack::pack& pack, ColorScienceTables& t) {
    using namespace colorscience;
    const gamma::type id = pack.gamma();
    const auto decoder = gamma::log_to_linear_map.find(id);
    if (decoder == gamma::log_to_linear_map.end())
        throw std::invalid_argument("Camera pack names transfer curve " + std::to_string(static_cast<int>(id)) +
                                    ", which has no definition.");
    const data_range::type range = pack.data_range();
    const gamma::curve_function& curve = decoder->second;
    const auto decode3 = [&curve, range](const math::vector3<float>& v) { return curve(v, range); };
    // The curve works on three channels, so a scalar is decoded as a grey triple and read back
    // from x.
    const auto decode = [&decode3](float v) { return decode3(math::vector3<float>(v, v, v)).x; };

    t.cv_min = 0.0f;
    t.cv_max = 1.0f;
    t.lin_min = decode(t.cv_min);
    t.lin_max = decode(t.cv_max);
    // This runs before DecoderInverse is built, because inverting needs a decoder that rises.
    // Equal ends are refused as well, as they would leave to_log a domain of zero width; the
    // negated comparison also rejects NaN.
    if (!std::isfinite(t.lin_min) || !std::isfinite(t.lin_max) || !(t.lin_min < t.lin_max))
        throw std::invalid_argument("Transfer curve " + std::to_string(static_cast<int>(id)) +
                                    " does not rise over code values 0 to 1.");
    const DecoderInverse encode(decode3);
    // mid_cv has to be set before the sampling loop, because cv_at reads it from t for each
    // position.
    t.mid_cv = encode(math::vector3<float>(mid_grey, mid_grey, mid_grey)).x;

    // Three entries at a time through the three channels.
    const auto sample3 = [](std::vector<float>& table, std::size_t i, auto&& position, auto&& f) {
        // 16384 is not a multiple of 3: the last pass starts at i = 16383, its second and third
        // positions are clamped to that same entry, and their results are not stored.
        const auto at = [&](std::size_t k) { return position(std::min(k, table_size - 1)); };
        const math::vector3<float> v = f(math::vector3<float>(at(i), at(i + 1), at(i + 2)));
        table[i] = v.x;
        if (i + 1 < table_size) table[i + 1] = v.y;
        if (i + 2 < table_size) table[i + 2] = v.z;
    };
    const auto cv_at = [&t](std::size_t i) { return table_position(t.cv_min, t.mid_cv, t.cv_max, i); };
    const auto lin_at = [&t](std::size_t i) { return table_position(t.lin_min, mid_grey, t.lin_max, i); };
    for (std::size_t i = 0; i < table_size; i += 3) {
        sample3(t.to_linear, i, cv_at, decode3);
        // Going through the inverse keeps to_log consistent with to_linear, at the cost of 16
        // decoder calls for each group of three entries.
        sample3(t.to_log, i, lin_at, encode);
    }
    // Checking to_linear is enough, since DecoderInverse returns values from 0 to 1 whatever its
    // input.
    for (float v : t.to_linear)
        if (!std::isfinite(v))
            throw std::invalid_argument("Transfer curve " + std::to_string(static_cast<int>(id)) +
                                        " is not finite over code values 0 to 1.");
}

} // namespace

// With lower 0, mid 0.4 and upper 1, entry 8191 has fraction 1 and entry 8192 fraction 0, so both
// give 0.4, and entry 16383 gives 1. The step differs between the halves, 0.4/8191 below and
// 0.6/8191 above. The index is not clamped and must stay below table_size.
float table_position(float lower, float mid, float upper, std::size_t index) {
    if (index < half_size) return lower + (mid - lower) * half_fraction(index);
    return mid + (upper - mid) * half_fraction(index - half_size);
}

ColorScienceTables make_colorscience_tables(const camerapack::pack& pack) {
    ColorScienceTables t;
    // Both tables get their full size here, because the samplers write by index and never grow
    // them.
    t.to_linear.assign(table_size, 0.0f);
    t.to_log.assign(table_size, 0.0f);
    // A complete pair takes precedence over the named curve. One curve without the other doesn't
    // count as a pair, so such a pack uses its named curve, unless its gamma is unknown, in which
    // case the pair is sampled as it stands.
    const bool carries_pair = !pack.cv_to_lin().control_points().empty() && !pack.lin_to_cv().control_points().empty();
    if (pack.gamma() != colorscience::gamma::unknown && !carries_pair) sample_named_curve(pack, t);
    else sample_curve_pair(pack, t);
    fill_bounds(t);
    return t;
}

template <typename Device, typename Context, typename Queue>
ColorScienceModel::ColorScienceModel(const Device& device, const Context& context, const Queue& queue,
                                     const camerapack::pack& pack) {
    // The tables come first, so a curve that can't be sampled throws before any GPU object has
    // been created.
    ColorScienceTables t = make_colorscience_tables(pack);
    lin_min = t.lin_min;
    lin_max = t.lin_max;
    cv_min = t.cv_min;
    cv_max = t.cv_max;
    mid_cv = t.mid_cv;

    // Matrix rows in the matrix's own order: element k is row k.
    const auto rows_of = [](const math::matrix4<float>& m) {
        std::array<gpu::float4, 4> rows;
        for (std::size_t k = 0; k < 4; ++k) rows[k] = {m(k, 0), m(k, 1), m(k, 2), m(k, 3)};
        return rows;
    };
    const std::array<gpu::float4, 4> rgb_rows = rows_of(pack.rgb_to_xyz_matrix());
    const std::array<gpu::float4, 4> xyz_rows = rows_of(pack.xyz_to_rgb_matrix());

    // The branch decides which holder alternative is filled, 1 for Metal or 2 for OpenCL. The
    // other branch is discarded at compile time, so each wrapper meets only its own API's device
    // or context type.
    if constexpr (std::is_same_v<Device, gpu::mtl_device>) {
        (void)context;
        (void)queue;
        using Table = std::variant_alternative_t<1, TableHolder>;
        to_linear.template emplace<1>(Table(device, table_size, t.to_linear.data()));
        to_log.template emplace<1>(Table(device, table_size, t.to_log.data()));
        // emplace returns a reference to the buffer inside the holder, so the rows are written
        // straight into the object the model keeps.
        auto& rgb = rgb_to_xyz.template emplace<1>(device, 4);
        std::memcpy(rgb.contents(), rgb_rows.data(), sizeof(rgb_rows));
        auto& xyz = xyz_to_rgb.template emplace<1>(device, 4);
        std::memcpy(xyz.contents(), xyz_rows.data(), sizeof(xyz_rows));
    } else {
        static_assert(std::is_same_v<Device, gpu::cl_device>);
        (void)device;
        using Table = std::variant_alternative_t<2, TableHolder>;
        to_linear.template emplace<2>(Table(context, table_size, t.to_linear.data()));
        to_log.template emplace<2>(Table(context, table_size, t.to_log.data()));
        auto& rgb = rgb_to_xyz.template emplace<2>(context, 4);
        gpu::write(queue, rgb, rgb_rows.data());
        auto& xyz = xyz_to_rgb.template emplace<2>(context, 4);
        gpu::write(queue, xyz, xyz_rows.data());
    }
    bounds = t.bounds;
}

template ColorScienceModel::ColorScienceModel(const gpu::mtl_device&, const gpu::mtl_context&,
                                              const gpu::mtl_command_queue&, const camerapack::pack&);
template ColorScienceModel::ColorScienceModel(const gpu::cl_device&, const gpu::cl_context&,
                                              const gpu::cl_command_queue&, const camerapack::pack&);

template <typename Queue>
Resource<ColorScienceModel>& ResourceManager::load_colorscience_model(const std::string& gpu_key, const Queue& queue,
                                                                      int profile_id) {
    const std::string key = resource_keys::colorscience_model(gpu_key, profile_id);
    if (auto it = caches_.colorscience_models.find(key); it != caches_.colorscience_models.end()) return it->second;
    const auto context = gpu::get_context(queue);
    const auto device = gpu::get_device(queue);
    // The pack is looked up and not loaded: at() throws when the profile has no entry, so the pack
    // has to be cached before its model is requested.
    const camerapack::pack& pack = caches_.camera_packs.at(profile_id).value;
    // The model is finished before it enters the cache, so a constructor that throws leaves no
    // half-built entry under this key.
    ColorScienceModel model(device, context, queue, pack);
    return caches_.colorscience_models.try_emplace(key, std::move(model)).first->second;
}

template Resource<ColorScienceModel>& ResourceManager::load_colorscience_model<gpu::mtl_command_queue>(
    const std::string&, const gpu::mtl_command_queue&, int);
template Resource<ColorScienceModel>& ResourceManager::load_colorscience_model<gpu::cl_command_queue>(
    const std::string&, const gpu::cl_command_queue&, int);

} // namespace VelmoraCore
