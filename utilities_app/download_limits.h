#pragma once

// What one download run may write and how long one download may go on:
// settings of the utility's settings file, with defaults far above a camera
// pack (tens of MB) and far below what fills a system volume. Each refusal
// names its limit and the setting that holds it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::platform {
class user_defaults;
}

namespace vlutilities {

inline constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

struct DownloadLimits {
    // The largest file one download may write ("download_max_megabytes").
    std::uint64_t max_download_bytes = 512 * mebibyte;
    // The most one archive may unpack to ("unpack_max_megabytes").
    std::uint64_t max_unpacked_bytes = 1024 * mebibyte;
    // The most one archive may unpack to for each byte of its own
    // ("unpack_max_ratio"); an archive unpacking to at most
    // unpack_ratio_floor is not held to it.
    std::uint64_t max_unpack_ratio = 100;
    // Space left free on the staging folder's file system, checked before
    // and while writing ("free_space_reserve_megabytes").
    std::uint64_t free_space_reserve = 256 * mebibyte;
    // Stalls a download may resume from, each start again from zero of a
    // file that had bytes counted as one more ("download_max_resumes").
    int max_resumes = 20;
    // The longest one download may take, resumes and the waits between them
    // included ("download_max_seconds"): 6 hours, in which even a link of
    // 200 kbit/s fetches the largest file download_max_megabytes allows.
    std::chrono::seconds max_download_time{6 * 3600};
    // The lowest average rate over the last rate_window, resumes and the
    // waits between them included ("download_min_bytes_per_second", 0: none;
    // "download_rate_window_seconds").
    std::uint64_t min_bytes_per_second = 1024;
    std::chrono::seconds rate_window{300};
    // Transfers one run has going at once; the others wait their turn
    // ("download_max_parallel", 1 to most_parallel_downloads).
    int max_parallel_downloads = 4;
    // Files one reply of the server may name; a reply naming more is refused
    // whole ("download_max_files", 1 to 10000).
    std::size_t max_files = 100;

    // The defaults with the settings of `defaults` laid over them; a value
    // out of its range is ignored (bounded_settings.h).
    static DownloadLimits from_user_defaults(velmora::platform::user_defaults const& defaults);
};

inline constexpr std::uint64_t unpack_ratio_floor = 16 * mebibyte;
inline constexpr int most_parallel_downloads = 16;

// What writers may claim on a file system between two measurements of its
// free space.
inline constexpr std::uint64_t free_space_remeasure_bytes = 4 * mebibyte;

// "N MiB" for a byte count.
std::string mebibytes_text(std::uint64_t bytes);

// Keeps a file system's free-space reserve while a file or tree is written
// to it. Every guard on one file system draws on one account for the
// process: what each writer claims (in whole blocks, before it writes)
// counts against the free space last measured, so writers at once never
// pass the reserve between them. The free space is measured when the first
// guard claims, again after every free_space_remeasure_bytes claimed and
// whenever a claim does not fit, so what others write meanwhile counts as
// well. One guard is used by one thread at a time; its claims are taken as
// written by its next claim.
class FreeSpaceGuard {
public:
    // `fd`: any open file or folder on the file system (kept open by the
    // caller).
    FreeSpaceGuard(int fd, std::uint64_t reserve);
    ~FreeSpaceGuard();
    FreeSpaceGuard(FreeSpaceGuard const&) = delete;
    FreeSpaceGuard& operator=(FreeSpaceGuard const&) = delete;
    // Empty when `bytes` more may be written now; else why not.
    std::string claim(std::uint64_t bytes);
    // Empty when `bytes` would fit now (measured afresh); nothing is claimed.
    std::string room_for(std::uint64_t bytes);

    struct Account;

private:
    int fd_;
    std::uint64_t reserve_;
    std::shared_ptr<Account> account_;  // none when the file system cannot be told
    std::uint64_t last_claim_ = 0;      // maybe not written yet
};

}  // namespace vlutilities
