// Starting the utility application that downloads camera profiles.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

void Velmora::launch_downloader(int source_id, int target_id) {
    if (busy_.exchange(true)) return;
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

    std::thread([this, arguments = std::move(arguments)] {
        try {
            launch_utility_app(arguments);
        } catch (const std::exception& e) {
            LOG_MESSAGE(ERR, launch_downloader, "%s", debuglogging::escaped(e.what()).c_str());
        }
        // The last touch of the object: the next request may start at once.
        busy_.store(false);
    }).detach();
    claim.release();
}

void Velmora::launch_utility_app(const std::vector<std::string>& arguments) {
    const std::string program = utility_executable_path();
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
