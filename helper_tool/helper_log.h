#pragma once

// The helper's own log: one text file per minute of activity in the maker's
// logs folder, combined into at most five numbered archives by a rotation
// pass at every new client connection.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace heron {

// System-log priorities the helper writes with.
enum helper_log_level : int { log_error = 3, log_warning = 4, log_notice = 5, log_info = 6, log_debug = 7 };

inline constexpr const char* log_file_prefix = "HeronTool-";
inline constexpr std::size_t max_log_message = 1023;
inline constexpr std::size_t max_gathered_names = 100;
inline constexpr std::size_t max_gathered_name_length = 99;
inline constexpr long archive_line_limit = 500000;
inline constexpr std::size_t archives_kept = 5;
// Size caps: a per-minute file that reaches max_log_file_bytes is rotated
// into the archives at once, an archive takes lines up to
// max_archive_bytes, and a rotation pass removes the oldest archives until
// the folder's log files take at most max_log_total_bytes.
inline constexpr std::uintmax_t max_log_file_bytes = std::uintmax_t{1} << 20;
inline constexpr std::uintmax_t max_archive_bytes = std::uintmax_t{4} << 20;
inline constexpr std::uintmax_t max_log_total_bytes = std::uintmax_t{32} << 20;
// The first line of a new minute starts a rotation pass when more
// per-minute files than this lie in the folder.
inline constexpr std::size_t max_loose_log_files = 4;
// Repeats are folded among the last this many distinct lines of a client.
inline constexpr std::size_t folded_lines_per_client = 8;
// The users' shares of the log files, by the minute: each user's lines take
// at most log_bytes_per_user_minute, and the lines of every user but root
// together at most log_bytes_all_users_minute. A line past either is
// counted, not written, and the count is written as "... <n> more lines
// from user <uid> not written" when the minute ends or the helper stops;
// past max_user_counts_written such lines in a minute, the rest are summed
// up as "... <n> more lines from <k> other users not written". Four
// archives (16 MiB) take more than four hours at the users' rate together,
// so no number of users can push the helper's own lines, or another user's,
// out of the log sooner; and one user never takes more than half of it.
inline constexpr std::size_t log_bytes_per_user_minute = 32 * 1024;
inline constexpr std::size_t log_bytes_all_users_minute = 64 * 1024;
inline constexpr std::size_t max_user_counts_written = 16;

// "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG" or "UNKNOWN".
const char* level_name(int level) noexcept;

// `text` with control characters, bytes above 0x7e and backslashes written
// as escapes ("\n", "\t", "\r", "\\", "\xNN"), so outside text never breaks
// a line or carries terminal controls.
std::string escape_log_text(std::string_view text);

// The logs folder: ".../Brackwater/Logs/" under the root prefix.
std::string helper_logs_folder();

// Formats one message (escaped, cut to max_log_message characters), sends it
// to the system log and appends "[HH:MM:SS] [LEVEL] message" to the file of
// the current minute. Never throws.
void helper_log(int level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Lines logged on this thread while the object lives are the client `key`'s
// (its process id): a line identical to one of that client's recent lines
// (same level, same text) in the same minute is counted instead of written,
// and the count is written as "Repeated <n> more times: <line>" when the
// line leaves the client's recent lines, the minute ends, a rotation runs
// or the helper stops. Lines outside such a scope are the service's own
// (key 0). With a `user`, the lines (a rotation's own among them) also
// take that user's share of the log, and but for root the users' share
// together (log_bytes_per_user_minute, log_bytes_all_users_minute).
class helper_log_client {
public:
    explicit helper_log_client(long key) noexcept;
    helper_log_client(long key, unsigned user) noexcept;
    ~helper_log_client();
    helper_log_client(const helper_log_client&) = delete;
    helper_log_client& operator=(const helper_log_client&) = delete;

private:
    long previous_;
    long long previous_user_;
};

// The calendar time (local) in a per-minute file name, or -1 (logged) when
// the name does not carry one.
std::time_t log_file_time(const std::string& file_name);

// One rotation pass over `folder` (ending in "/"); no line is appended
// meanwhile.
void rotate_helper_logs(const std::string& folder);

// The clock of log lines and file names; tests replace it. An empty function
// restores the system clock.
void set_helper_log_clock(std::function<std::time_t()> clock);

} // namespace heron
