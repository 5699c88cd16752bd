#pragma once

// Runs of adjacent stages that each act on every channel alone, baked into one
// table per channel. The renderer describes each such stage by its
// double-precision model (pipeline/kernels/reference.h) and the interval
// outside which it is a straight line; the bake finds a domain beyond whose
// ends the whole run is a straight line, samples the run over that domain and
// keeps the table only when it stays within the tolerance of the run itself.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/types.h"
#include "pipeline/kernels/reference.h"

namespace VelmoraCore {

// One stage acting on every channel alone: channel c (0, 1, 2) of value v
// becomes map(c, v). Below curved_low and above curved_high the map is a
// straight line for every channel; the default empty interval marks a stage
// that is a straight line everywhere (a gain).
struct ChannelStage {
    std::function<double(int channel, double v)> map;
    double curved_low = std::numeric_limits<double>::infinity();
    double curved_high = -std::numeric_limits<double>::infinity();
    // Names the map with all it depends on: two stages with the same key map
    // alike. Runs whose stages all have keys reuse earlier bakes.
    std::string key;
};

// The bytes of values, for keys.
template <typename... T>
std::string channel_key(char kind, const T&... values)
{
    std::string key(1, kind);
    (key.append(reinterpret_cast<const char*>(&values), sizeof(values)), ...);
    return key;
}

// Texels per baked table.
inline constexpr std::size_t channel_table_size = 16384;
// Worst distance allowed between a baked table and the run it replaces, in
// the run's output units (code values or scene-linear light).
inline constexpr double channel_table_tolerance = 5e-5;

struct ChannelTables {
    // Domain, value and slope at its ends, per channel in x, y, z.
    kernel_reference::channel_table_ends ends;
    // The three channels' tables laid planar in `size` float4 texels: float
    // c * size + i holds channel c's run at low + (high - low) * i / (size - 1);
    // the last quarter is unused (0). One channel's neighbouring values are
    // neighbouring floats, so that a lookup reads its pair at once.
    std::vector<gpu::float4> texels;
    // Worst distance of the table from the run, at every texel and halfway
    // between every two.
    double worst_error = 0.0;
};

// The run `stages` (in order) of one channel at v.
double run_channel(std::span<const ChannelStage> stages, int channel, double v);

// Bakes the run into tables of `size` texels, or nothing when the run has no
// finite domain or the tables stray further than `tolerance` from it.
std::optional<ChannelTables> bake_channel_tables(std::span<const ChannelStage> stages,
                                                 std::size_t size = channel_table_size,
                                                 double tolerance = channel_table_tolerance);

// bake_channel_tables through a small cache of recent runs, keyed by the
// stages' keys: a render with the same settings as a recent one reuses its
// tables. Null when the run cannot be baked. Safe to call from several threads.
std::shared_ptr<const ChannelTables> baked_channel_tables(std::span<const ChannelStage> stages);

}  // namespace VelmoraCore
