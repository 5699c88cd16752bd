/*
 * Formats printf-style log lines and sends each to the system log and, once a log file has been
 * opened, to that file too. Both logging entry points end in log_message_v, which measures,
 * allocates, formats and then writes under one mutex; opening a new log file takes the same mutex,
 * so a line never meets a half-replaced stream. The two string helpers share no state and can be
 * called without the lock.
 */
#include "logging/debug_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

namespace debuglogging {

namespace {

// Not recursive: code that runs while it is held must not log, or the thread blocks on itself.
std::mutex log_mutex;

// The file sink: closed until set_output_filename succeeds. Built on first use
// so that logging from other static initialisers finds it constructed.
std::ofstream& file_sink() {
    static std::ofstream output_file_stream;
    return output_file_stream;
}

}  // namespace

void log_message(log_level level, const char* tag, const char* file, int line, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    log_message_v(level, tag, file, line, format, args);
    va_end(args);
}

void log_message_v(log_level level, const char* tag, const char* /*file*/, int /*line*/, const char* format,
                   va_list args) noexcept {
    try {
        std::lock_guard lock(log_mutex);

        // Clamps before indexing the five-entry tables: a level cast from 9 uses entry 4, DBG.
        const unsigned i = static_cast<unsigned>(level) < 4u ? static_cast<unsigned>(level) : 4u;
        const char* tla = log_level_tlas[i];
        const platform::system_log::log_type type = os_log_priorities[i];

        const int n = std::snprintf(nullptr, 0, "[%c%c%c] %s: ", tla[0], tla[1], tla[2], tag);
        // vsnprintf uses up the va_list it is given, so the measuring pass reads a copy and leaves
        // args for the real one.
        va_list measure;
        va_copy(measure, args);
        const int len = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (n < 0 || len < 0) return;

        // With tag "ui" and message "ok", the prefix "[ERR] ui: " gives n = 10, len = 2 and size =
        // 13, the last byte for the terminator.
        const std::size_t size = static_cast<std::size_t>(n) + static_cast<std::size_t>(len) + 1;
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
        if (!buffer) return;

        const int written_prefix = std::snprintf(buffer.get(), size, "[%c%c%c] %s: ", tla[0], tla[1], tla[2], tag);
        // Starts on the prefix's terminator and overwrites it, joining the two parts.
        const int written_message =
            std::vsnprintf(buffer.get() + n, static_cast<std::size_t>(len) + 1, format, args);
        // The lengths differ if a string argument changed between the passes; the line is then
        // dropped.
        if (written_prefix != n || written_message != len || buffer[size - 1] != '\0') return;

        if (platform::system_log::type_enabled(type)) platform::system_log::write(type, buffer.get());
        std::ofstream& file = file_sink();
        if (file.is_open()) {
            file.write(buffer.get(), static_cast<std::streamsize>(std::strlen(buffer.get())));
            file.put('\n');
            // Flushed per line, so lines already logged survive a crash of the process.
            file.flush();
        }
    } catch (...) {
        // Logging never fails its caller; the line is lost.
    }
}

std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed; without the cast, byte 0xe9 would be negative and index hex
        // out of bounds.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = formatted_v(format, args);
    va_end(args);
    return out;
}

std::string formatted_v(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int len = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len <= 0) return {};
    std::string out(static_cast<std::size_t>(len) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

void set_output_filename(const std::string& path) {
    std::lock_guard lock(log_mutex);
    errno = 0;
    std::filebuf next;
    next.open(path, std::ios_base::out);  // truncates or creates
    const int open_error = errno;
    // The new file takes the stream's place with a clean state; the previous one
    // is flushed and closed when `next` goes out of scope.
    std::ofstream& file = file_sink();
    file.rdbuf()->swap(next);
    file.clear();
    if (!file.is_open())
        throw std::invalid_argument(std::string("Failed to open debug file: ") + std::strerror(open_error));
}

}  // namespace debuglogging
