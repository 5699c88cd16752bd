/*
 * Sets up a product tree in a scratch root, runs the helper and its clients in it as separate
 * processes, and reads back their output, exit status and logs. The layout comes before any
 * program is installed, since copying a file creates no folders. The helper counts as started only
 * once the kernel's socket table shows its socket listening, so a client run afterwards can
 * connect at once. Waits on child processes use a pidfd, which polls readable when the process
 * ends and leaves it to be reaped by waitpid. Root is needed, as files are given to user 0 and
 * clients switch to other user ids.
 */
#include "helper_tool/tests/process_rig.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/xpc/helper_service.h"

namespace heron::testing {

void make_product_layout(const scratch_root& root) {
    make_move_folders(root);
    make_folder(root / "/run");
    make_folder(root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS");
    make_folder(root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/Library/LaunchServices");
    // make_folder sets the mode of the last folder in a path only; parents created on the way get
    // theirs from the umask. Under a umask of 077 they would be 0700, and a client with another
    // user id could not reach the executable.
    for (const char* folder : {"/Library", "/Library/Application Support", "/Library/Application Support/Velmora/VLUtilities.app",
                               "/Library/Application Support/Velmora/VLUtilities.app/Contents",
                               "/Library/Application Support/Velmora/VLUtilities.app/Contents/Library"})
        ::chmod((root / folder).c_str(), 0755);
}

std::string utility_path(const scratch_root& root) {
    return root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS/VLUtilities";
}

void install_program(const std::string& from, const std::string& to, mode_t mode) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // The mode is set after the owner, because a change of owner can clear the set-user-id and
    // set-group-id bits.
    if (::chown(to.c_str(), 0, 0) != 0 || ::chmod(to.c_str(), mode) != 0)
        throw std::runtime_error("cannot install " + to);
}

run_result run_as(uid_t uid, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment, std::chrono::milliseconds limit,
                  const std::vector<int>& pass) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env_text;
    for (const auto& [key, value] : environment) env_text.push_back(key + "=" + value);
    // These hold pointers into `arguments` and `env_text`, so `env_text` is filled before the
    // first pointer is taken: a vector that grows moves its strings.
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // Out of the way first, so no passed descriptor is overwritten.
        std::vector<int> moved;
        // With `pass` = {4, 3}, a direct dup2(4, 3) would lose the old 3 before its turn. Copies
        // at 100 or above let 3 receive the old 4 and 4 the old 3. The dup2 results carry no
        // close-on-exec flag, so they outlive execve.
        for (int fd : pass) moved.push_back(::fcntl(fd, F_DUPFD, 100));
        for (std::size_t i = 0; i < moved.size(); ++i) ::dup2(moved[i], static_cast<int>(3 + i));
        // Starts after the last passed descriptor (at 5 when two are passed) and also closes the
        // high copies and the pipe's original ends.
        for (int fd = 3 + static_cast<int>(pass.size()); fd < 1024; ++fd) ::close(fd);
        const gid_t group = group_of(uid);
        // Groups are changed first: once the user id is dropped, the process may no longer change
        // them. The real, effective and saved ids are all set, so the program cannot switch back
        // to root.
        if (uid != 0 && (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 ||
                         ::setresuid(uid, uid, uid) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    run_result result;
    // One deadline covers both reading the output and waiting for the end, so the second wait gets
    // only what the first left over.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    char buffer[4096];
    bool killed = false;
    for (;;) {
        // The count is cut to whole milliseconds, so less than 1 ms left already counts as time
        // up.
        if (left().count() <= 0) {
            ::kill(child, SIGKILL);
            killed = true;
            break;
        }
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left().count())) <= 0) continue;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        // End of file comes only when every copy of the write end is closed, including those held
        // by processes the program itself started.
        if (got <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    // A program that closed its output may still run: its end is waited for
    // up to the same limit, then it is killed, and its output says so.
    if (!killed) {
        const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        pollfd ended{watch, POLLIN, 0};
        // The time left is raised to at least 0, since poll takes a negative timeout as a wait
        // without end. The child is not reaped yet, so its id cannot have passed to another
        // process when it is killed.
        if (watch >= 0 && ::poll(&ended, 1, static_cast<int>(std::max<long long>(left().count(), 0))) != 1) {
            ::kill(child, SIGKILL);
            result.output += "\n[" + arguments.front() + " still ran " + std::to_string(limit.count()) +
                             " ms after it started, its output closed; killed]\n";
        }
        if (watch >= 0) ::close(watch);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program that exits with 3 gives 3, one ended by a signal gives -1. The child's own 126
    // (user switch failed) and 127 (execve failed) arrive here as ordinary exit statuses.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

// True when a socket bound to `path` is listening (the flag __SO_ACCEPTCON in
// /proc/net/unix): the file exists from bind on, a connection is accepted
// only from listen on.
bool listening(const std::string& path) {
    std::istringstream table(read_file("/proc/net/unix"));
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, bound;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode;
        // The path is the rest of the line, not one more word, as it may contain spaces. A socket
        // without a name leaves `bound` empty.
        std::getline(fields >> std::ws, bound);
        // The flags are hexadecimal: 00010000 has the bit, 00000000 does not. Accepted connections
        // appear under the same path without it, so a match on the path alone is not enough.
        if (bound == path && (std::stoul(flags, nullptr, 16) & 0x10000u) != 0) return true;
    }
    return false;
}

} // namespace

launched_helper::launched_helper(const scratch_root& root, const std::string& helper_executable,
                                 const std::vector<std::string>& options) {
    const std::string socket = platform::xpc::helper_socket_path();
    std::vector<std::string> arguments = {HERON_LAUNCH_PATH, socket, helper_executable, "--root", root.path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    launcher_ = ::fork();
    if (launcher_ < 0) throw std::runtime_error("fork failed");
    if (launcher_ == 0) {
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Keeps the test's open descriptors from the launcher and what it starts; 0 to 2 stay, so
        // their messages go where the test's go.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Until the socket listens, or the launcher ends (it could not listen),
    // looked at every 2 ms on the launcher's end.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, launcher_, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    while (!listening(socket) && !ended && std::chrono::steady_clock::now() < deadline) {
        pollfd gone{watch, POLLIN, 0};
        // The poll is also the 2 ms pause between looks at the table; without a pidfd the sleep
        // below takes its place.
        ended = watch >= 0 && ::poll(&gone, 1, 2) == 1;
        if (watch < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (watch >= 0) ::close(watch);
    // One more look, as the socket may have begun to listen after the loop's last one.
    if (listening(socket)) return;
    // The launcher is reaped here because no destructor runs for an object whose constructor
    // throws.
    int status = 0;
    if (!ended) ::kill(launcher_, SIGKILL);
    ::waitpid(launcher_, &status, 0);
    launcher_ = -1;
    throw std::runtime_error(ended ? "the launcher ended (status " +
                                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                         ") before it listened on " + socket
                                   : "the launcher was not listening on " + socket + " within 10 s");
}

launched_helper::~launched_helper() {
    // kill with -1 would signal every process it may reach, and with 0 the test's own process
    // group.
    if (launcher_ <= 0) return;
    // The launcher stops its service (killed after 5 s) and ends; past 30 s
    // both are killed, so no case waits on a launcher that never ends.
    const pid_t service = service_pid();
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, launcher_, 0));
    ::kill(launcher_, SIGTERM);
    pollfd ended{watch, POLLIN, 0};
    if (watch >= 0 && ::poll(&ended, 1, 30000) != 1) {
        std::fprintf(stderr, "[the launcher %d still ran 30 s after SIGTERM; killed with its service %d]\n",
                     static_cast<int>(launcher_), static_cast<int>(service));
        // This id was read before SIGTERM, while the launcher still listed its child; -1 means
        // there was none and must not reach kill.
        if (service > 0) ::kill(service, SIGKILL);
        ::kill(launcher_, SIGKILL);
    }
    if (watch >= 0) ::close(watch);
    int status;
    ::waitpid(launcher_, &status, 0);
}

pid_t launched_helper::service_pid() const {
    if (launcher_ <= 0) return -1;
    const std::string children =
        read_file("/proc/" + std::to_string(launcher_) + "/task/" + std::to_string(launcher_) + "/children");
    // The file lists child ids separated by spaces and stol reads the first: "812 813 " gives 812.
    // It is empty while the launcher has no child, or when it cannot be read.
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

// Takes the file as 64-bit ELF in the machine's own byte order; the magic bytes are not checked,
// so the caller must pass such a file.
std::optional<std::string> elf_section_text(const std::string& path, const std::string& name) {
    const std::string image = read_file(path);
    Elf64_Ehdr header;
    if (image.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, image.data(), sizeof header);
    auto section = [&](std::size_t i) {
        Elf64_Shdr s{};
        const std::size_t at = header.e_shoff + i * sizeof s;
        // Headers are copied out because bytes in a string need not be aligned for the struct. One
        // that lies past the end of the file stays all zero.
        if (at + sizeof s <= image.size()) std::memcpy(&s, image.data() + at, sizeof s);
        return s;
    };
    // Section names are offsets into this string table, so it is found before any name can be
    // compared.
    const Elf64_Shdr names = section(header.e_shstrndx);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = section(i);
        if (names.sh_offset + s.sh_name >= image.size()) continue;
        // The string's own final NUL stops the comparison even when the table runs to the end of
        // the file.
        if (std::strcmp(image.c_str() + names.sh_offset + s.sh_name, name.c_str()) != 0) continue;
        if (s.sh_offset + s.sh_size > image.size()) return std::nullopt;
        return std::string(image.c_str() + s.sh_offset, ::strnlen(image.c_str() + s.sh_offset, s.sh_size));
    }
    return std::nullopt;
}

std::string helper_log_text(const scratch_root& root) {
    const std::string folder = root / "/Library/Application Support/Brackwater/Logs";
    // The files with their inodes, in name order; an archive's size too
    // (only a rotation writes to one; lines go to the per-minute files).
    const auto listing = [&] {
        std::vector<std::tuple<std::string, ino_t, off_t>> files;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            struct stat st {};
            const std::string name = entry->path().filename().string();
            // Per-minute files are told by the length of their name, 30 characters. Their size is
            // fixed at -1 so that lines added during a read do not count as a change and force
            // another.
            const bool minute_file = name.size() == std::strlen("HeronTool-2024-03-05-14-07.txt");
            if (::stat(entry->path().c_str(), &st) == 0)
                files.emplace_back(entry->path().string(), st.st_ino, minute_file ? off_t{-1} : st.st_size);
        }
        // Directory order is unspecified; sorting lets two listings be compared and gives the text
        // a steady order.
        std::sort(files.begin(), files.end());
        return files;
    };
    // A rotation pass (at each new connection) renames, combines and
    // removes files: the text is read again until none of that happened
    // while it was read, so each line is counted once. Rotations that never
    // stop give what was read last, after 10 s.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto before = listing();
        std::string text;
        for (const auto& file : before) text += read_file(std::get<0>(file));
        // A missing folder gives two empty listings, so the answer is empty text at once.
        if (listing() == before || std::chrono::steady_clock::now() >= give_up) return text;
    }
}

std::size_t times_logged(const std::string& log, const std::string& text) {
    std::size_t total = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos) continue;
        unsigned long long n = 0;
        const std::size_t at = line.find("] Repeated ");
        // A line logged once and then folded as "] Repeated 4 more times: " counts 1 + 4 = 5,
        // provided both lines hold `text`. Without a readable number after the mark, the line
        // counts as 1.
        total += at != std::string::npos && std::sscanf(line.c_str() + at, "] Repeated %llu more times: ", &n) == 1
                     ? static_cast<std::size_t>(n)
                     : 1;
    }
    return total;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Asked before the time is checked, so `done` runs at least once even with a limit of 0,
        // and once more after the last sleep. With 50 ms and a quick `done`, it is asked at about
        // 0, 20, 40 and 60 ms.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace heron::testing
