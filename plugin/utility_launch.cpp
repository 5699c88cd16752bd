// Starting the utility application that downloads camera profiles.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/debug_log.h"
#include "plugin/velmora.h"
#include "ui/product_settings.h"

extern char** environ;

namespace {

// Gives the busy flag back unless released: a request that fails before its
// thread runs leaves the plug-in free for the next one.
class busy_claim {
public:
    explicit busy_claim(std::atomic<bool>& flag) : flag_(flag) {}
    busy_claim(const busy_claim&) = delete;
    busy_claim& operator=(const busy_claim&) = delete;
    ~busy_claim() {
        if (held_) flag_.store(false);
    }
    void release() { held_ = false; }

private:
    std::atomic<bool>& flag_;
    bool held_ = true;
};

std::string failure_text(long status) {
    return "Failed to execute utility application. err = " + std::to_string(status) + ".\nPlease contact " +
           product_settings::support_address();
}

// Starts `program` with `arguments` as its own process (no shell); the
// process id, or the failure text with err = -1 (the reason logged first).
pid_t start_utility(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> items;
    items.reserve(arguments.size() + 1);
    items.push_back(program);
    items.insert(items.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& item : items) argv.push_back(item.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
        LOG_MESSAGE(ERR, launch_utility_app, "Cannot start %s: %s", debuglogging::escaped(program).c_str(),
                    std::strerror(err));
        throw std::runtime_error(failure_text(-1));
    }
    return pid;
}

// Waits until the started utility has ended; the failure text unless it
// ended with status 0.
void wait_for_utility(const std::string& program, pid_t pid) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        const int err = errno;
        LOG_MESSAGE(ERR, launch_utility_app, "Cannot wait for %s: %s", debuglogging::escaped(program).c_str(),
                    std::strerror(err));
        throw std::runtime_error(failure_text(-1));
    }
    if (status != 0) throw std::runtime_error(failure_text(status));
}

}  // namespace

std::optional<std::string> Velmora::launch_downloader(int source_id, int target_id) {
    if (busy_.exchange(true)) return std::nullopt;
    busy_claim claim(busy_);

    std::vector<std::string> arguments{"DOWNLOAD"};
    auto one = [&](int id) {
        const VelmoraCore::Profile& p = profile(id);
        arguments.push_back(std::to_string(id));
        arguments.push_back(p.model + " - " + p.name);
    };
    if (source_id < 1) {
        one(target_id);
    } else if (target_id < 1) {
        one(source_id);
    } else {
        arguments.push_back(std::to_string(source_id));
        arguments.push_back(std::to_string(target_id));
        arguments.push_back("Mutiple Profiles");
    }

    // The thread starts the utility and tells the caller whether it started
    // before waiting for its end, so that a failed start can be shown.
    std::promise<std::optional<std::string>> started;
    std::future<std::optional<std::string>> start = started.get_future();
    std::thread([this, program = utility_executable_path(), arguments = std::move(arguments),
                 started = std::move(started)]() mutable {
        const auto failed = [this](const char* text) {
            LOG_MESSAGE(ERR, launch_downloader, "%s", debuglogging::escaped(text).c_str());
        };
        pid_t pid = 0;
        try {
            pid = start_utility(program, arguments);
        } catch (const std::exception& e) {
            failed(e.what());
            // Free before the caller hears of it: its next request may run.
            busy_.store(false);
            started.set_value(std::string(e.what()));
            return;
        }
        started.set_value(std::nullopt);
        try {
            wait_for_utility(program, pid);
        } catch (const std::exception& e) {
            failed(e.what());
        }
        // The last touch of the object: the next request may start at once.
        busy_.store(false);
    }).detach();
    claim.release();
    return start.get();
}

void Velmora::launch_utility_app(const std::vector<std::string>& arguments) {
    const std::string program = utility_executable_path();
    wait_for_utility(program, start_utility(program, arguments));
}
