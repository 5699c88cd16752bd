#include "utilities_app/download_limits.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/user_defaults.h"

namespace vlutilities {

namespace {

constexpr std::uint64_t remeasure_every = 4 * mebibyte;

// The setting `key` when it lies in [low, high].
std::optional<long long> setting(velmora::platform::user_defaults const& defaults, const char* key, long long low,
                                 long long high) {
    const auto value = defaults.integer_for_key(key);
    if (value && *value >= low && *value <= high) return value;
    return std::nullopt;
}

}  // namespace

DownloadLimits DownloadLimits::from_user_defaults(velmora::platform::user_defaults const& defaults) {
    DownloadLimits limits;
    // Beyond 2 GiB the helper refuses a move anyway.
    if (auto v = setting(defaults, "download_max_megabytes", 1, 2048)) limits.max_download_bytes = *v * mebibyte;
    if (auto v = setting(defaults, "unpack_max_megabytes", 1, 2048)) limits.max_unpacked_bytes = *v * mebibyte;
    if (auto v = setting(defaults, "unpack_max_ratio", 1, 10000)) limits.max_unpack_ratio = static_cast<std::uint64_t>(*v);
    if (auto v = setting(defaults, "free_space_reserve_megabytes", 0, 1 << 20)) limits.free_space_reserve = *v * mebibyte;
    if (auto v = setting(defaults, "download_max_resumes", 0, 1000)) limits.max_resumes = static_cast<int>(*v);
    if (auto v = setting(defaults, "download_max_seconds", 1, 7 * 86400)) limits.max_download_time = std::chrono::seconds(*v);
    if (auto v = setting(defaults, "download_min_bytes_per_second", 0, 1 << 30))
        limits.min_bytes_per_second = static_cast<std::uint64_t>(*v);
    if (auto v = setting(defaults, "download_rate_window_seconds", 1, 86400)) limits.rate_window = std::chrono::seconds(*v);
    return limits;
}

std::string mebibytes_text(std::uint64_t bytes) {
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

FreeSpaceGuard::FreeSpaceGuard(int fd, std::uint64_t reserve) : fd_(fd), reserve_(reserve) {}

bool FreeSpaceGuard::measure() {
    struct statvfs info;
    if (::fstatvfs(fd_, &info) != 0) return false;
    free_ = std::uint64_t(info.f_bavail) * info.f_frsize;
    room_ = free_ > reserve_ ? free_ - reserve_ : 0;
    unmeasured_ = 0;
    measured_ = true;
    return true;
}

std::string FreeSpaceGuard::refusal(std::uint64_t bytes) const {
    return "not enough free space: " + std::to_string(free_) + " bytes free, " + std::to_string(bytes) +
           " more needed and the free-space reserve of " + mebibytes_text(reserve_) +
           " kept (setting \"free_space_reserve_megabytes\")";
}

std::string FreeSpaceGuard::room_for(std::uint64_t bytes) {
    if (!measure()) return std::string("the free space cannot be measured: ") + std::strerror(errno);
    return bytes > room_ ? refusal(bytes) : std::string();
}

std::string FreeSpaceGuard::claim(std::uint64_t bytes) {
    if (!measured_ || bytes > room_ || unmeasured_ >= remeasure_every) {
        if (!measure()) return std::string("the free space cannot be measured: ") + std::strerror(errno);
        if (bytes > room_) return refusal(bytes);
    }
    room_ -= bytes;
    unmeasured_ += bytes;
    return {};
}

}  // namespace vlutilities
