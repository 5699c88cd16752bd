#include "pipeline/render/channel_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <list>
#include <mutex>
#include <utility>

namespace VelmoraCore {

namespace {

using kernel_reference::double4;

double& component(double4& v, int channel)
{
    return channel == 0 ? v.x : channel == 1 ? v.y : v.z;
}

// The first `count` stages of one channel at v.
double run_prefix(std::span<const ChannelStage> stages, std::size_t count, int channel, double v)
{
    for (std::size_t k = 0; k < count; ++k)
        v = stages[k].map(channel, v);
    return v;
}

// The input from which on (upward) every stage of one channel sees values
// beyond its curved interval, so that the run is a straight line there.
// Each stage is a straight line on the values the stages before it give on
// that ray, so moving the start along the ray settles one stage at a time.
double upper_start(std::span<const ChannelStage> stages, int channel, double start)
{
    double b = std::max(start, stages[0].curved_high);
    for (std::size_t k = 1; k < stages.size(); ++k) {
        const double s = run_prefix(stages, k, channel, b);
        const double slope = run_prefix(stages, k, channel, b + 1.0) - s;
        if (slope > 0.0 && s < stages[k].curved_high)
            b += (stages[k].curved_high - s) / slope;
        else if (slope < 0.0 && s > stages[k].curved_low)
            b += (stages[k].curved_low - s) / slope;
    }
    return b;
}

// The same downward.
double lower_start(std::span<const ChannelStage> stages, int channel, double start)
{
    double a = std::min(start, stages[0].curved_low);
    for (std::size_t k = 1; k < stages.size(); ++k) {
        const double s = run_prefix(stages, k, channel, a);
        const double slope = s - run_prefix(stages, k, channel, a - 1.0);
        if (slope > 0.0 && s > stages[k].curved_low)
            a -= (s - stages[k].curved_low) / slope;
        else if (slope < 0.0 && s < stages[k].curved_high)
            a -= (stages[k].curved_high - s) / -slope;
    }
    return a;
}

}  // namespace

double run_channel(std::span<const ChannelStage> stages, int channel, double v)
{
    return run_prefix(stages, stages.size(), channel, v);
}

std::optional<ChannelTables> bake_channel_tables(std::span<const ChannelStage> stages, std::size_t size,
                                                 double tolerance)
{
    if (stages.empty() || size < 2)
        return std::nullopt;
    // The domain covers code values 0..1 at least, and for every channel the
    // values from which on the run is a straight line.
    double low = 0.0, high = 1.0;
    for (int c = 0; c < 3; ++c) {
        low = std::min(low, lower_start(stages, c, low));
        high = std::max(high, upper_start(stages, c, high));
    }
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low))
        return std::nullopt;

    ChannelTables tables;
    tables.ends.low = low;
    tables.ends.high = high;
    for (int c = 0; c < 3; ++c) {
        const double at_low = run_channel(stages, c, low), at_high = run_channel(stages, c, high);
        component(tables.ends.low_value, c) = at_low;
        component(tables.ends.low_slope, c) = at_low - run_channel(stages, c, low - 1.0);
        component(tables.ends.high_value, c) = at_high;
        component(tables.ends.high_slope, c) = run_channel(stages, c, high + 1.0) - at_high;
    }

    // One channel's texels, and its worst distance from the run at every
    // texel and halfway between every two (where a straight piece between
    // texels strays furthest from a smooth curve), each channel on a thread.
    const double step = (high - low) / static_cast<double>(size - 1);
    const auto bake_channel = [&](int c) {
        std::vector<float> texels(size);
        double worst = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
            const double exact = run_channel(stages, c, low + step * static_cast<double>(i));
            texels[i] = static_cast<float>(exact);
            worst = std::max(worst, std::fabs(texels[i] - exact));
        }
        for (std::size_t i = 0; i + 1 < size; ++i) {
            const double v = low + step * (static_cast<double>(i) + 0.5);
            const double halfway = 0.5 * (static_cast<double>(texels[i]) + texels[i + 1]);
            worst = std::max(worst, std::fabs(halfway - run_channel(stages, c, v)));
        }
        return std::pair{std::move(texels), worst};
    };
    std::array<std::future<std::pair<std::vector<float>, double>>, 2> others = {
        std::async(std::launch::async, bake_channel, 1), std::async(std::launch::async, bake_channel, 2)};
    const std::array<std::pair<std::vector<float>, double>, 3> channels = {bake_channel(0), others[0].get(),
                                                                           others[1].get()};
    tables.texels.assign(size, gpu::float4{0.0f, 0.0f, 0.0f, 0.0f});
    float* planes = reinterpret_cast<float*>(tables.texels.data());
    for (int c = 0; c < 3; ++c)
        std::copy(channels[c].first.begin(), channels[c].first.end(), planes + static_cast<std::size_t>(c) * size);
    for (const auto& channel : channels)
        tables.worst_error = std::max(tables.worst_error, channel.second);
    if (!(tables.worst_error <= tolerance))
        return std::nullopt;
    return tables;
}

std::shared_ptr<const ChannelTables> baked_channel_tables(std::span<const ChannelStage> stages)
{
    std::string key;
    for (const ChannelStage& stage : stages) {
        if (stage.key.empty()) {
            auto tables = bake_channel_tables(stages);
            return tables ? std::make_shared<const ChannelTables>(std::move(*tables)) : nullptr;
        }
        key += std::to_string(stage.key.size()) + ':' + stage.key;
    }

    // The few most recent runs, newest first; a run that cannot be baked is
    // remembered as null.
    static std::mutex mutex;
    static std::list<std::pair<std::string, std::shared_ptr<const ChannelTables>>> recent;
    constexpr std::size_t kept = 8;
    {
        const std::lock_guard lock(mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->first == key) {
                recent.splice(recent.begin(), recent, it);
                return it->second;
            }
    }
    auto tables = bake_channel_tables(stages);
    std::shared_ptr<const ChannelTables> shared = tables ? std::make_shared<const ChannelTables>(std::move(*tables)) : nullptr;
    const std::lock_guard lock(mutex);
    recent.emplace_front(std::move(key), shared);
    if (recent.size() > kept)
        recent.pop_back();
    return shared;
}

}  // namespace VelmoraCore
