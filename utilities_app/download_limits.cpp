/*
 * Reads the download limits from the settings and keeps a reserve of free space while several
 * writers share a file system. Guards on the same device find one shared account through a map of
 * weak pointers, and the account's mutex covers its counters. A writer claims bytes before writing
 * them; the account sets claims against the last measurement and measures again when they add up
 * or do not fit. A guard's next claim, or its end, marks its previous claim as written.
 */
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
#include "utilities_app/bounded_settings.h"

namespace vlutilities {

// Settings given in megabytes are scaled to bytes here, so 512 becomes 536870912; ratios, counts
// and seconds are taken as they are.
DownloadLimits DownloadLimits::from_user_defaults(velmora::platform::user_defaults const& defaults) {
    DownloadLimits limits;
    const auto setting = [&](const char* key) { return bounded_setting(defaults, key); };
    const auto count = [&](const char* key) { return static_cast<std::uint64_t>(setting(key)); };
    limits.max_download_bytes = count("download_max_megabytes") * mebibyte;
    limits.max_unpacked_bytes = count("unpack_max_megabytes") * mebibyte;
    limits.max_unpack_ratio = count("unpack_max_ratio");
    limits.free_space_reserve = count("free_space_reserve_megabytes") * mebibyte;
    limits.max_resumes = static_cast<int>(setting("download_max_resumes"));
    limits.max_download_time = std::chrono::seconds(setting("download_max_seconds"));
    limits.min_bytes_per_second = count("download_min_bytes_per_second");
    limits.rate_window = std::chrono::seconds(setting("download_rate_window_seconds"));
    limits.max_parallel_downloads = static_cast<int>(setting("download_max_parallel"));
    limits.max_files = static_cast<std::size_t>(setting("download_max_files"));
    return limits;
}

// Whole mebibytes are shortened and anything else stays exact: 268435456 gives "256 MiB", 1000
// gives "1000 bytes".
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

    // f_bavail counts what unprivileged users may still use, in units of f_frsize. Claims still
    // outstanding may not have reached the disk when it is measured, so they are carried into
    // pending; claims counted in since start again from zero.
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
    // Returns zero when reserve and claims exceed the free space, as the unsigned subtraction
    // would otherwise wrap to a huge room.
    std::uint64_t room(std::uint64_t reserve) const {
        const std::uint64_t kept = reserve + pending + since;
        return free > kept ? free - kept : 0;
    }
    // Rounds up to whole blocks: with blocks of 4096, 5000 bytes count as 8192.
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

// Entries whose guards are all gone are dropped first. The lock is held from the lookup to the
// insertion, so two guards created at once on one device end up with the same account. Returns
// null when fstat fails, which the guard's methods report as a refusal.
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

// Takes back the last claim, which would otherwise be counted as pending at each later measurement
// by the other guards.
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
    // Measured after this guard's own last claim is taken back, so that bytes already on the disk
    // are not counted a second time as pending.
    if (!a.measure(fd_)) return unmeasurable(errno);
    return a.blocks(bytes) > a.room(reserve_) ? refusal(a.free, bytes, reserve_) : std::string();
}

std::string FreeSpaceGuard::claim(std::uint64_t bytes) {
    if (!account_) return unmeasurable(EBADF);
    std::lock_guard lock(account_->mutex);
    Account& a = *account_;
    a.outstanding -= last_claim_;  // written by now
    last_claim_ = 0;
    // The order of the tests matters, as the block size is unknown until the first measurement.
    // With 300 MiB free and 256 MiB reserved there is room for 44 MiB; once 4 MiB have been
    // claimed, the next claim measures again. A claim is refused only on fresh figures.
    if (!a.measured || a.since >= free_space_remeasure_bytes || a.blocks(bytes) > a.room(reserve_)) {
        if (!a.measure(fd_)) return unmeasurable(errno);
        if (a.blocks(bytes) > a.room(reserve_)) return refusal(a.free, bytes, reserve_);
    }
    // The rounded amount is remembered, so that exactly what was added to outstanding is later
    // taken off.
    const std::uint64_t claimed = a.blocks(bytes);
    a.since += claimed;
    a.outstanding += claimed;
    last_claim_ = claimed;
    return {};
}

}  // namespace vlutilities
