#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system_log.h"

namespace debuglogging {

enum class log_level : unsigned { FTL = 0, ERR = 1, WRN = 2, INF = 3, DBG = 4 };

// Indexed by level; any level above DBG is treated as DBG.
inline constexpr char log_level_tlas[5][4] = {"FTL", "ERR", "WRN", "INF", "DBG"};
inline constexpr platform::system_log::log_type os_log_priorities[5] = {
    platform::system_log::log_type::fault, platform::system_log::log_type::error,
    platform::system_log::log_type::info,  platform::system_log::log_type::info,
    platform::system_log::log_type::debug};

// Writes one line "[LVL] tag: message" to the system log and, once
// set_output_filename has succeeded, to the log file. `file` and `line` are
// accepted for the call sites and not written. Never throws.
void log_message(log_level level, const char* tag, const char* file, int line, const char* format, ...) noexcept
    __attribute__((format(printf, 5, 6)));
void log_message_v(log_level level, const char* tag, const char* file, int line, const char* format,
                   va_list args) noexcept __attribute__((format(printf, 5, 0)));

// `text` made safe to put inside one log line: printable ASCII stays, a
// backslash becomes two, and every other byte (NUL, newline, control and
// non-ASCII bytes) becomes \xHH, so a name read from outside can neither cut
// a line short nor start a new one.
std::string escaped(std::string_view text);

// printf-style formatting into a string; "" when the format cannot be applied.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted_v(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Makes `path` the log file from now on (truncated), closing the previous one.
// Throws std::invalid_argument "Failed to open debug file: <strerror>" when the
// file cannot be opened; no file is open afterwards.
void set_output_filename(const std::string& path);

namespace static_string_utils {

// A string held in static data, built at compile time from a pack of characters.
template <char... Cs>
struct static_string_container {
    static constexpr char value[sizeof...(Cs) + 1] = {Cs..., '\0'};
    static constexpr const char* c_str() { return value; }
};

// A string literal usable as a template argument.
template <std::size_t N>
struct literal {
    char chars[N]{};
    constexpr literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
    }
    // Offset of the file's base name: just past the last folder separator.
    constexpr std::size_t base_offset() const {
        std::size_t offset = 0;
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (chars[i] == '/' || chars[i] == '\\') offset = i + 1;
        return offset;
    }
    constexpr std::size_t base_length() const { return N - 1 - base_offset(); }
};

template <literal Path, std::size_t... I>
constexpr auto base_name_container(std::index_sequence<I...>)
    -> static_string_container<Path.chars[Path.base_offset() + I]...>;

// The base name (folders stripped, extension kept) of a source path.
template <literal Path>
using file_base_name =
    decltype(base_name_container<Path>(std::make_index_sequence<Path.base_length()>{}));

}  // namespace static_string_utils

}  // namespace debuglogging

// LOG_MESSAGE(ERR, cl_buffer, "Failed to release OpenCL memory! %s", name)
// level: FTL, ERR, WRN, INF or DBG; tag: written as given (a class, function or topic name).
#define LOG_MESSAGE(level, tag, format, ...)                                                           \
    ::debuglogging::log_message(::debuglogging::log_level::level, #tag,                               \
                                ::debuglogging::static_string_utils::file_base_name<__FILE__>::value, \
                                __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
