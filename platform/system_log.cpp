/*
 * Sends each log line either to an installed sink or to syslog, chosen anew on every call through
 * one atomic pointer. The enabled check and the write load that pointer separately, so both follow
 * the latest installation. The recording sink keeps its lines and its switched-off types under its
 * own mutex, so several threads may log while another reads.
 */
#include "platform/system_log.h"

#include <syslog.h>

#include <atomic>

namespace platform::system_log {

namespace {

// The release store and acquire loads pair up, so a thread that sees a sink also sees it fully
// built.
std::atomic<sink*> installed{nullptr};

int syslog_priority(log_type type) noexcept {
    switch (type) {
        case log_type::fault: return LOG_CRIT;
        case log_type::error: return LOG_ERR;
        case log_type::info: return LOG_INFO;
        case log_type::debug: return LOG_DEBUG;
        case log_type::default_type: break;
    }
    return LOG_NOTICE;
}

}  // namespace

bool type_enabled(log_type type) noexcept {
    if (sink* s = installed.load(std::memory_order_acquire)) return s->enabled(type);
    // setlogmask(0) reads the process's priority mask without changing it.
    return (setlogmask(0) & LOG_MASK(syslog_priority(type))) != 0;
}

void write(log_type type, const char* line) noexcept {
    if (sink* s = installed.load(std::memory_order_acquire)) {
        s->write(type, line);
        return;
    }
    // The line goes in as an argument, so percent signs in it are not read as a format.
    syslog(LOG_USER | syslog_priority(type), "%s", line);
}

void install_sink(sink* replacement) noexcept { installed.store(replacement, std::memory_order_release); }

bool recording_sink::enabled(log_type type) const noexcept {
    std::lock_guard lock(mutex_);
    return disabled_.count(type) == 0;
}

// Stores the line even when its type is switched off; only enabled() consults that set.
void recording_sink::write(log_type type, const char* line) noexcept {
    try {
        std::lock_guard lock(mutex_);
        entries_.push_back({type, line});
    } catch (...) {
        // A line that cannot be stored is lost, as with the real log.
    }
}

void recording_sink::set_enabled(log_type type, bool on) {
    std::lock_guard lock(mutex_);
    if (on)
        disabled_.erase(type);
    else
        disabled_.insert(type);
}

std::vector<recording_sink::entry> recording_sink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void recording_sink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace platform::system_log
