#include "helper_tool/content_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <vector>

#include "pipeline/camera_list.h"
#include "pipeline/camerapack/loader.h"
#include "platform/system_log.h"

namespace heron {

namespace {

// The reader's text with the descriptor's path shown as the item's name.
std::string shown_as(std::string text, const std::string& path, const std::string& name) {
    for (std::size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += name.size())
        text.replace(at, path.size(), name);
    return text;
}

// The name an item is installed under, for a stage name.
std::string installed_name(const std::string& name) {
    const std::string_view prefix(stage_prefix);
    return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The check children under way, so that a stopping helper can end them. A
// child is listed until just before its waiter reaps it, so a listed id is
// never another process's.
std::mutex checks_mutex;
std::set<pid_t> running_checks;
std::atomic<bool> checks_stopped{false};

std::function<void(pid_t)>& check_hook() {
    static std::function<void(pid_t)> hook;
    return hook;
}

class owned_fd {
public:
    explicit owned_fd(int fd) : fd_(fd) {}
    ~owned_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::optional<std::string> read_camera_list(int folder_fd, const std::string& name) {
    const owned_fd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return std::string("not a camera list: cannot be opened: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return std::string("not a camera list: not a regular file");
    const std::string path = descriptor_path(file.get());
    try {
        // The view-LUT folder only forms paths here; nothing is opened in it.
        if (VelmoraCore::read_camera_xml(path, std::string()).empty())
            return std::string("not a camera list: names no profile");
    } catch (const std::exception& e) {
        return "not a camera list: " + shown_as(e.what(), path, installed_name(name));
    }
    return std::nullopt;
}

bool is_pack_name(std::string_view name) noexcept {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot) == ".pack";
}

// Every camera pack directly inside the profile folder (the ones the plug-in
// loads) must load, checksum included.
std::optional<std::string> read_profile(int folder_fd, const std::string& name) {
    const int opened = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return std::string("not a profile folder: ") + std::strerror(errno);
    DIR* folder = ::fdopendir(opened);
    if (!folder) {
        ::close(opened);
        return std::string("not a profile folder: ") + std::strerror(errno);
    }
    const camerapack::loader loader;
    std::optional<std::string> why;
    while (!why) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            if (errno != 0) why = std::string("the profile folder cannot be read: ") + std::strerror(errno);
            break;
        }
        const std::string pack = entry->d_name;
        if (!is_pack_name(pack)) continue;
        const owned_fd file(::openat(::dirfd(folder), pack.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            why = "holds a camera pack that is not a readable file: " + pack;
            break;
        }
        const std::string path = descriptor_path(file.get());
        try {
            loader.load(path);
        } catch (const std::exception& e) {
            why = "holds a damaged camera pack: " + pack + ": " + shown_as(e.what(), path, pack);
        }
    }
    ::closedir(folder);
    return why;
}

// The readers' own log lines go nowhere in the check: the helper logs its
// verdict.
class silent_sink final : public platform::system_log::sink {
public:
    bool enabled(platform::system_log::log_type) const noexcept override { return false; }
    void write(platform::system_log::log_type, const char*) noexcept override {}
};
constinit silent_sink silent;

// Where the check's image finds its pipe and the folder it reads.
constexpr int check_out_fd = 3;
constexpr int check_folder_fd = 4;

// In the forked child, which may only make calls safe after a fork of a
// program with other threads (any lock another thread held then stays held
// here, the allocator's too): puts the pipe and the folder on their fixed
// descriptors, closes the rest, gives back the default SIGTERM and an empty
// signal mask (not the service's), and starts the running program afresh to
// read. Still root: the new image drops to the caller before it opens
// anything, and is out of the caller's reach until then.
[[noreturn]] void start_check_image(int out, int folder_fd, char* const* args) noexcept {
    const int moved_out = ::fcntl(out, F_DUPFD_CLOEXEC, check_folder_fd + 1);
    const int moved_folder = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, check_folder_fd + 1);
    if (moved_out < 0 || moved_folder < 0 || ::dup2(moved_out, check_out_fd) < 0 ||
        ::dup2(moved_folder, check_folder_fd) < 0)
        ::_exit(1);
    ::syscall(SYS_close_range, static_cast<unsigned>(check_folder_fd + 1), ~0u, 0u);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve("/proc/self/exe", args, environ);
    static constexpr char why[] = "cannot be checked: the check's program cannot be started";
    [[maybe_unused]] const ssize_t n = ::write(check_out_fd, why, sizeof why - 1);
    ::_exit(1);
}

// In the check's own image, a single thread: drops to the caller, reads,
// writes the reason to its pipe and ends.
[[noreturn]] void check_in_image(const std::string& name, installed_kind kind, const move_caller& caller,
                                 pid_t waiter) {
    platform::system_log::install_sink(&silent);
    const gid_t groups[] = {caller.gid};
    std::string why;
    if (::setgroups(1, groups) != 0 || ::setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
        ::setresuid(caller.uid, caller.uid, caller.uid) != 0) {
        why = "the check cannot run as its user";
    } else {
        // Not traceable by the user it now runs as; gone with the helper.
        ::prctl(PR_SET_DUMPABLE, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != waiter) ::_exit(1);
        const rlim_t seconds = static_cast<rlim_t>(max_check_time.count());
        const struct rlimit cpu {seconds, seconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        try {
            why = read_as_installed(check_folder_fd, name, kind).value_or(std::string());
        } catch (const std::exception& e) {
            why = std::string("cannot be read: ") + e.what();
        } catch (...) {
            why = "cannot be read";
        }
    }
    if (why.size() > 1023) why.resize(1023);
    std::size_t written = 0;
    while (written < why.size()) {
        const ssize_t n = ::write(check_out_fd, why.data() + written, why.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::_exit(why.empty() ? 0 : 1);
}

// A number argument of the check's image, whole and in range.
std::optional<unsigned long> number_argument(const char* text, unsigned long most) {
    if (*text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > most) return std::nullopt;
    return value;
}

} // namespace

installed_kind kind_of_install(std::string_view name, bool profile) noexcept {
    if (profile) return installed_kind::profile;
    return name.starts_with(VelmoraCore::camera_list_prefix) ? installed_kind::camera_list : installed_kind::other;
}

std::optional<std::string> read_as_installed(int folder_fd, const std::string& name, installed_kind kind) {
    switch (kind) {
    case installed_kind::camera_list:
        return read_camera_list(folder_fd, name);
    case installed_kind::profile:
        return read_profile(folder_fd, name);
    case installed_kind::other:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> check_as_caller(int folder_fd, const std::string& name, installed_kind kind,
                                           const move_caller& caller) {
    if (kind == installed_kind::other) return std::nullopt;
    if (checks_stopped.load()) return std::string(check_stopped_reason);
    // Everything the child needs is made before the fork.
    const std::string kind_text = std::to_string(static_cast<int>(kind));
    const std::string uid_text = std::to_string(caller.uid), gid_text = std::to_string(caller.gid);
    const std::string waiter_text = std::to_string(::getpid());
    const char* const args[] = {"HeronTool",      check_argument,   kind_text.c_str(),   name.c_str(),
                                uid_text.c_str(), gid_text.c_str(), waiter_text.c_str(), nullptr};
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::string("cannot be checked: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::string("cannot be checked: ") + std::strerror(error);
    }
    if (child == 0) start_check_image(pipe_fds[1], folder_fd, const_cast<char* const*>(args));
    ::close(pipe_fds[1]);
    const owned_fd in(pipe_fds[0]);
    {
        const std::lock_guard lock(checks_mutex);
        running_checks.insert(child);
        // A stop between the fork and here has not seen this child.
        if (checks_stopped.load()) ::kill(child, SIGKILL);
    }
    if (check_hook()) check_hook()(child);
    std::string why;
    bool timed_out = false, stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + max_check_time;
    for (;;) {
        // The stop kills the child, which ends its pipe at once; the flag
        // is looked at every second too.
        if (checks_stopped.load()) {
            stopped = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        struct pollfd p {in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (why.size() < 1023) why.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 1023 - why.size())));
    }
    // A stopped (SIGSTOP) child ends on SIGKILL too.
    if (timed_out || stopped) ::kill(child, SIGKILL);
    {
        const std::lock_guard lock(checks_mutex);
        running_checks.erase(child);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return "cannot be read within " + std::to_string(max_check_time.count()) + " s";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && why.empty()) return std::nullopt;
    if (stopped || (WIFSIGNALED(status) && checks_stopped.load())) return std::string(check_stopped_reason);
    if (!why.empty()) return why;
    if (WIFSIGNALED(status)) return "cannot be read: its reading ended on signal " + std::to_string(WTERMSIG(status));
    return std::string("cannot be read");
}

void stop_checks(bool stopped) {
    const std::lock_guard lock(checks_mutex);
    checks_stopped.store(stopped);
    if (stopped)
        for (const pid_t child : running_checks) ::kill(child, SIGKILL);
}

void run_check_if_asked(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], check_argument) != 0) return;
    const auto kind = argc == 7 ? number_argument(argv[2], static_cast<unsigned long>(installed_kind::profile)) : std::nullopt;
    const auto uid = argc == 7 ? number_argument(argv[4], 0xfffffffeUL) : std::nullopt;
    const auto gid = argc == 7 ? number_argument(argv[5], 0xfffffffeUL) : std::nullopt;
    const auto waiter = argc == 7 ? number_argument(argv[6], 0x7fffffffUL) : std::nullopt;
    if (!kind || !uid || !gid || !waiter || *argv[3] == '\0') ::_exit(2);
    check_in_image(argv[3], static_cast<installed_kind>(*kind), move_caller{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)},
                   static_cast<pid_t>(*waiter));
}

void set_check_hook(std::function<void(pid_t)> hook) { check_hook() = std::move(hook); }

} // namespace heron
