#pragma once

// The system's unified log. On Linux the messages go to syslog(3); tests can
// install a recording sink in its place.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::system_log {

// Message types of the unified log.
enum class log_type { default_type, info, debug, error, fault };

// Whether messages of this type are currently recorded.
bool type_enabled(log_type type) noexcept;

// Records one finished line with the given type. Never throws.
void write(log_type type, const char* line) noexcept;

// Receiver of system-log messages in place of syslog(3).
class sink {
public:
    virtual ~sink() = default;
    virtual bool enabled(log_type type) const noexcept = 0;
    virtual void write(log_type type, const char* line) noexcept = 0;
};

// Routes all messages to `replacement` (not owned), or back to syslog(3) when
// null. The sink must outlive its installation.
void install_sink(sink* replacement) noexcept;

// A sink that keeps every line with its type; each type can be switched off.
class recording_sink final : public sink {
public:
    struct entry {
        log_type type;
        std::string line;
    };

    bool enabled(log_type type) const noexcept override;
    void write(log_type type, const char* line) noexcept override;

    void set_enabled(log_type type, bool on);
    std::vector<entry> entries() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::set<log_type> disabled_;
    std::vector<entry> entries_;
};

// Installs a sink for the lifetime of this object, then restores syslog(3).
class scoped_sink {
public:
    explicit scoped_sink(sink& s) noexcept { install_sink(&s); }
    ~scoped_sink() { install_sink(nullptr); }
    scoped_sink(const scoped_sink&) = delete;
    scoped_sink& operator=(const scoped_sink&) = delete;
};

}  // namespace platform::system_log
