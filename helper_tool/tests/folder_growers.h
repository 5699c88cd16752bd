#pragma once

// Processes under a user's id that create folders through a descriptor the
// user kept of one of its own folders, as fast as they can: a source that
// keeps growing while the helper removes it.

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <grp.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "helper_tool/tests/test_users.h"

namespace heron::testing {

class folder_growers {
public:
    // How long they wait for `start_when`, apart from how long they grow: a
    // slow machine may take long to make what starts them.
    static constexpr std::chrono::seconds start_wait{300};

    // `count` processes under `uid` and its group (group_of), each holding
    // `folder_fd`; they wait until started, or until `start_when` (a path,
    // when given) exists (at most start_wait), and then grow for at most
    // `limit`.
    folder_growers(int folder_fd, uid_t uid, int count, std::chrono::milliseconds limit,
                   const std::string& start_when = {}) {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        made_ = new (shared) std::atomic<std::size_t>(0);
        if (::pipe(gate_) != 0) return;
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) grow(folder_fd, uid, i, limit, start_when);
            if (child > 0) children_.push_back(child);
        }
        ::close(gate_[0]);
        gate_[0] = -1;
    }
    ~folder_growers() {
        stop();
        if (made_) ::munmap(made_, sizeof *made_);
    }
    folder_growers(const folder_growers&) = delete;
    folder_growers& operator=(const folder_growers&) = delete;

    std::size_t processes() const { return children_.size(); }
    // How many folders they have made so far, all together.
    std::size_t made() const { return made_ ? made_->load() : 0; }
    // Lets them grow.
    void start() {
        if (gate_[1] >= 0) {
            const char go[8] = {};
            [[maybe_unused]] const ssize_t n = ::write(gate_[1], go, sizeof go);
            ::close(gate_[1]);
            gate_[1] = -1;
        }
    }
    // Whether every one of them still grows (none has ended, at its limit
    // or otherwise).
    bool all_growing() const {
        for (const pid_t child : children_) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
                return false;
        }
        return !children_.empty();
    }
    // Ends them; safe to call again.
    void stop() {
        if (gate_[1] >= 0) ::close(gate_[1]);
        gate_[1] = -1;
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        children_.clear();
    }

private:
    [[noreturn]] void grow(int folder_fd, uid_t uid, int which, std::chrono::milliseconds limit,
                           const std::string& start_when) {
        ::close(gate_[1]);
        const gid_t group = group_of(uid);
        if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        if (start_when.empty()) {
            char go;
            if (::read(gate_[0], &go, 1) != 1) ::_exit(0);
        } else {
            struct stat st;
            const auto give_up = std::chrono::steady_clock::now() + start_wait;
            const timespec pause{0, 1000000};
            while (::stat(start_when.c_str(), &st) != 0) {
                if (std::chrono::steady_clock::now() > give_up) ::_exit(0);
                ::nanosleep(&pause, nullptr);  // leaves the processor to the install it waits for
            }
        }
        const auto until = std::chrono::steady_clock::now() + limit;
        char name[32];
        for (unsigned long n = 0; std::chrono::steady_clock::now() < until; ++n) {
            // "g<which>-<n>", formatted by hand.
            char digits[24];
            int d = 0;
            for (unsigned long v = n; d == 0 || v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
            int at = 0;
            name[at++] = 'g';
            name[at++] = static_cast<char>('a' + which % 26);
            name[at++] = '-';
            while (d > 0) name[at++] = digits[--d];
            name[at] = '\0';
            if (::mkdirat(folder_fd, name, 0755) == 0) made_->fetch_add(1, std::memory_order_relaxed);
        }
        ::_exit(0);
    }

    int gate_[2] = {-1, -1};
    std::vector<pid_t> children_;
    std::atomic<std::size_t>* made_ = nullptr;  // shared with the processes
};

} // namespace heron::testing
