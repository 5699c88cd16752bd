#pragma once

// The helper's own log: one text file per minute of activity in the maker's
// logs folder, combined into at most five numbered archives by a rotation
// pass at every new client connection.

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
