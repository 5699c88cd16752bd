/*
 * Keeps one table of whole-number settings with their ranges and fallbacks, and reads the user's
 * values against it. The table is built once, and all but one of its fallbacks come from
 * default-constructed DownloadLimits and InfoSettings, so a changed default there carries over.
 * bounded_setting and unused_setting_notes judge values with the same test, so the notes agree
 * with the fallbacks applied.
 */
#include "utilities_app/bounded_settings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "logging/log_text.h"
#include "platform/user_defaults.h"
#include "utilities_app/download_limits.h"
#include "utilities_app/info_transport.h"

namespace vlutilities {

namespace {

// Applies before escaping, so the logged text can be longer.
constexpr std::size_t shown_value_bytes = 64;

// The reference points into the static table and stays valid after the call.
BoundedSetting const& find(std::string const& key) {
    for (auto const& s : bounded_settings())
        if (key == s.key) return s;
    throw std::out_of_range("No bounded setting " + key);
}

// Both bounds are included, and a missing number counts as outside.
bool within(BoundedSetting const& s, std::optional<long long> value) {
    return value && *value >= s.low && *value <= s.high;
}

}  // namespace

std::vector<BoundedSetting> const& bounded_settings() {
    // Built on the first call, which C++ makes thread-safe for a local static; later calls share
    // it.
    static const std::vector<BoundedSetting> settings = [] {
        const DownloadLimits limits;
        const InfoSettings info;
        // Rounds down: 1.5 MiB becomes 1.
        const auto in_mebibytes = [](std::uint64_t bytes) { return static_cast<long long>(bytes / mebibyte); };
        return std::vector<BoundedSetting>{
            // Beyond 2 GiB the helper refuses a move anyway.
            {"download_max_megabytes", 1, 2048, in_mebibytes(limits.max_download_bytes)},
            {"unpack_max_megabytes", 1, 2048, in_mebibytes(limits.max_unpacked_bytes)},
            {"unpack_max_ratio", 1, 10000, static_cast<long long>(limits.max_unpack_ratio)},
            {"free_space_reserve_megabytes", 0, 1 << 20, in_mebibytes(limits.free_space_reserve)},
            {"download_max_resumes", 0, 1000, limits.max_resumes},
            {"download_max_seconds", 1, 7 * 86400, static_cast<long long>(limits.max_download_time.count())},
            {"download_min_bytes_per_second", 0, 1 << 30, static_cast<long long>(limits.min_bytes_per_second)},
            {"download_rate_window_seconds", 1, 86400, static_cast<long long>(limits.rate_window.count())},
            {"download_max_parallel", 1, most_parallel_downloads, limits.max_parallel_downloads},
            {"download_max_files", 1, 10000, static_cast<long long>(limits.max_files)},
            {"download_stall_seconds", 1, 3600,
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(info.download_stall_timeout).count())},
            {"camera_list_wait_seconds", 1, 32, 32},
        };
    }();
    return settings;
}

long long bounded_setting(velmora::platform::user_defaults const& defaults, std::string const& key) {
    // Looked up first, so an unknown key throws before the defaults are read.
    BoundedSetting const& s = find(key);
    const auto value = defaults.integer_for_key(key);
    return within(s, value) ? *value : s.fallback;
}

std::vector<std::string> unused_setting_notes(velmora::platform::user_defaults const& defaults) {
    std::vector<std::string> notes;
    for (auto const& s : bounded_settings()) {
        const auto text = defaults.string_for_key(s.key);
        // A setting that is not given needs no note. A given 20000 for download_max_files does, as
        // it exceeds 10000.
        if (!text || within(s, defaults.integer_for_key(s.key))) continue;
        // Cutting before escaping keeps an escape sequence from being split. The dots depend on
        // the raw length: 64 bytes show whole, 65 are cut.
        std::string shown = velmora::logging::escape_log_text(text->substr(0, shown_value_bytes));
        if (text->size() > shown_value_bytes) shown += "...";
        notes.push_back("Setting \"" + std::string(s.key) + "\" is \"" + shown + "\", not a whole number from " +
                        std::to_string(s.low) + " to " + std::to_string(s.high) + ": " + std::to_string(s.fallback) +
                        " is used");
    }
    return notes;
}

}  // namespace vlutilities
