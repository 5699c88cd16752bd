#include "utilities_app/download_limits.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "platform/user_defaults.h"

namespace vlutilities {

namespace {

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
    if (auto v = setting(defaults, "download_max_parallel", 1, most_parallel_downloads))
        limits.max_parallel_downloads = static_cast<int>(*v);
    if (auto v = setting(defaults, "download_max_files", 1, 10000)) limits.max_files = static_cast<std::size_t>(*v);
    return limits;
}

std::string mebibytes_text(std::uint64_t bytes) {
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// What the guards of one file system have claimed since its free space was
// last measured.
struct FreeSpaceGuard::Account {
    std::mutex mutex;
    bool measured = false;
    std::uint64_t free = 0;         // at the last measurement
    std::uint64_t block = 1;        // claims are counted in whole blocks
    std::uint64_t pending = 0;      // claimed before it and maybe not written then
    std::uint64_t since = 0;        // claimed after it
    std::uint64_t outstanding = 0;  // every guard's last claim

    bool measure(int fd) {
        struct statvfs info;
        if (::fstatvfs(fd, &info) != 0) return false;
        free = std::uint64_t(info.f_bavail) * info.f_frsize;
        block = info.f_frsize > 0 ? info.f_frsize : 1;
        pending = outstanding;
        since = 0;
        measured = true;
        return true;
    }
    std::uint64_t room(std::uint64_t reserve) const {
        const std::uint64_t kept = reserve + pending + since;
        return free > kept ? free - kept : 0;
    }
    std::uint64_t blocks(std::uint64_t bytes) const { return (bytes + block - 1) / block * block; }
};

namespace {

// One account per file system while a guard uses it; a file system seen
// again later is measured afresh.
std::mutex accounts_mutex;
std::map<dev_t, std::weak_ptr<FreeSpaceGuard::Account>>& accounts() {
    static std::map<dev_t, std::weak_ptr<FreeSpaceGuard::Account>> map;
    return map;
}

std::shared_ptr<FreeSpaceGuard::Account> account_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return nullptr;
    std::lock_guard lock(accounts_mutex);
    auto& map = accounts();
    for (auto it = map.begin(); it != map.end();) it = it->second.expired() ? map.erase(it) : std::next(it);
    std::shared_ptr<FreeSpaceGuard::Account> account = map[st.st_dev].lock();
    if (!account) {
        account = std::make_shared<FreeSpaceGuard::Account>();
        map[st.st_dev] = account;
    }
    return account;
}

std::string unmeasurable(int error) { return std::string("the free space cannot be measured: ") + std::strerror(error); }

std::string refusal(std::uint64_t free, std::uint64_t bytes, std::uint64_t reserve) {
    return "not enough free space: " + std::to_string(free) + " bytes free, " + std::to_string(bytes) +
           " more needed and the free-space reserve of " + mebibytes_text(reserve) +
           " kept (setting \"free_space_reserve_megabytes\")";
}

}  // namespace

FreeSpaceGuard::FreeSpaceGuard(int fd, std::uint64_t reserve) : fd_(fd), reserve_(reserve), account_(account_of(fd)) {}

FreeSpaceGuard::~FreeSpaceGuard() {
    if (!account_) return;
    std::lock_guard lock(account_->mutex);
    account_->outstanding -= last_claim_;
}

std::string FreeSpaceGuard::room_for(std::uint64_t bytes) {
    if (!account_) return unmeasurable(EBADF);
    std::lock_guard lock(account_->mutex);
    Account& a = *account_;
    a.outstanding -= last_claim_;  // written by now
    last_claim_ = 0;
    if (!a.measure(fd_)) return unmeasurable(errno);
    return a.blocks(bytes) > a.room(reserve_) ? refusal(a.free, bytes, reserve_) : std::string();
}

std::string FreeSpaceGuard::claim(std::uint64_t bytes) {
    if (!account_) return unmeasurable(EBADF);
    std::lock_guard lock(account_->mutex);
    Account& a = *account_;
    a.outstanding -= last_claim_;  // written by now
    last_claim_ = 0;
    if (!a.measured || a.since >= free_space_remeasure_bytes || a.blocks(bytes) > a.room(reserve_)) {
        if (!a.measure(fd_)) return unmeasurable(errno);
        if (a.blocks(bytes) > a.room(reserve_)) return refusal(a.free, bytes, reserve_);
    }
    const std::uint64_t claimed = a.blocks(bytes);
    a.since += claimed;
    a.outstanding += claimed;
    last_claim_ = claimed;
    return {};
}

}  // namespace vlutilities
