/*
 * Builds a complete log line in memory, with time, process id and thread id ahead of the formatted
 * message, and writes it to standard error, swallowing exceptions.
 */
#include "utilities_app/utility_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "logging/debug_log.h"

namespace vlutilities {

void vl_log(const char* format, ...) noexcept {
    try {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        char head[160];
        // Dividing tv_usec by 1000 gives the milliseconds, so 45678 is printed as .045.
        std::snprintf(head, sizeof head, "%s.%03ld VLUtilities[%ld:%ld] ", stamp,
                      static_cast<long>(now.tv_usec / 1000), static_cast<long>(::getpid()),
                      static_cast<long>(::syscall(SYS_gettid)));

        va_list args;
        va_start(args, format);
        std::string line = head + debuglogging::formatted_v(format, args) + '\n';
        va_end(args);

        // Normally one write takes the whole line; the loop resumes after a short write or an
        // interrupted call, and gives up on another error or on zero.
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    } catch (...) {
        // The line is lost; logging never fails its caller.
    }
}

}  // namespace vlutilities
