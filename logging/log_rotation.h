#pragma once

// Per-start log files and their rotation into numbered archives.
//
// A program writes one log per start, named <prefix>YYYY-MM-DD-hh-mm-ss.txt
// (local start time), into a logs folder. At each start a detached thread
// merges the older per-start logs of that prefix into archives named
// <prefix>NN.txt (01 oldest), at most five, each closed for appending once it
// holds 500,000 lines. Files of other prefixes are never touched.
//
// A log that another running process still writes is left in place: every
// writer claims its log with claim_log_file (an advisory flock(2) lock held
// for as long as the file is written) and the rotation merges only logs it
// can lock exclusively. Rotations of one folder run one at a time across
// processes (an exclusive flock on the folder itself).

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace debuglogging {

// No rotation while the newest older log began less than this many seconds
// before the current one.
inline constexpr long rotation_quiet_seconds = 60;
// An archive holding this many lines or more is not appended to any more.
inline constexpr std::size_t archive_line_limit = 500000;
// Older archives beyond the newest this many are deleted.
inline constexpr std::size_t archives_kept = 5;

// Start time of a per-start log name (may be a full path), read as local time
// with the daylight-saving flag 0.
// Throws std::runtime_error "Invalid filename format." for any other name.
std::time_t convert_log_filename_to_time(std::string const& name, std::string const& prefix);

// Receives each message of a rotation, one line without a level.
using rotation_message_sink = std::function<void(std::string const& message)>;

// The rotation thread's body: merges older per-start logs of `folder` named
// with `prefix` into numbered archives, never touching `current_log`.
// Messages go to the debug log at ERR with the tag "logging". Never throws.
void rotate_log_files(std::filesystem::path const& folder, std::filesystem::path const& current_log,
                      std::string const& prefix) noexcept;
// The same with the messages handed to `messages` (a program with its own log).
void rotate_log_files(std::filesystem::path const& folder, std::filesystem::path const& current_log,
                      std::string const& prefix, rotation_message_sink const& messages) noexcept;

// Copies its arguments and runs rotate_log_files on a new detached thread;
// returns at once. Throws std::system_error when the thread cannot start.
void start_log_rotation(std::filesystem::path const& folder, std::filesystem::path const& current_log,
                        std::string const& prefix);
void start_log_rotation(std::filesystem::path const& folder, std::filesystem::path const& current_log,
                        std::string const& prefix, rotation_message_sink messages);

// A writer's claim on its log file: while it is held no rotation (of this or
// any other process) merges or deletes the file. Move-only; released when
// destroyed.
class log_file_claim {
public:
    log_file_claim() noexcept = default;
    explicit log_file_claim(int fd) noexcept : fd_(fd) {}
    log_file_claim(log_file_claim&& other) noexcept;
    log_file_claim& operator=(log_file_claim&& other) noexcept;
    log_file_claim(log_file_claim const&) = delete;
    log_file_claim& operator=(log_file_claim const&) = delete;
    ~log_file_claim();

    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Claims `path` for this process, creating the file when missing (an existing
// file keeps its content). Call it before the first line is written and keep
// the result for as long as the file is written. An empty claim when the file
// cannot be opened, or is being merged by a rotation at this moment (only
// possible after the clock was set back); never waits, never throws.
log_file_claim claim_log_file(std::filesystem::path const& path) noexcept;

}  // namespace debuglogging
