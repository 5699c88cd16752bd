/*
 * Hands a URL to an external opener program and waits for its result, keeping a list of the URLs
 * asked for. The program path and the list share one process-wide state behind a mutex.
 */
#include "platform/windows/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace platform {

namespace {

constexpr const char* default_opener = "/usr/bin/xdg-open";

struct opener_state {
    std::mutex mutex;
    std::string program = default_opener;
    std::vector<std::string> urls;
};

opener_state& state() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static opener_state* s = new opener_state;
    return *s;
}

bool acceptable(std::string_view url) {
    if (url.empty() || url.front() == '-') return false;
    // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fail the test.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

void open_url(std::string_view url) {
    std::string program;
    {
        auto& s = state();
        // Held only to record the URL and copy the program path, so a slow opener does not block
        // other callers.
        std::lock_guard lock(s.mutex);
        s.urls.emplace_back(url);
        program = s.program;
    }
    if (!acceptable(url)) throw std::runtime_error("Failed to open url");
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("Failed to open url");
    int status = 0;
    pid_t r;
    // A signal can interrupt the wait; trying again still collects the child.
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("Failed to open url");
}

void set_url_opener(std::string program) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.program = program.empty() ? default_opener : std::move(program);
}

std::vector<std::string> opened_urls() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.urls;
}

void clear_opened_urls() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.urls.clear();
}

}  // namespace platform
