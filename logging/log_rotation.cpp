/*
 * Merges finished per-start logs into numbered archives, then prunes and renumbers those archives.
 * Both rotate_log_files overloads end in a short-lived rotation object whose run() lists the
 * folder, picks a target archive and passes the logs to merge() oldest first. The open archive,
 * its path and its line count are state shared by run(), open_archive() and merge(). Writers and
 * rotations meet through flock: a log_file_claim holds a shared lock on its log, merge() asks for
 * an exclusive one, and run() holds a lock on the folder from before the listing until it returns.
 */
#include "logging/log_rotation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "logging/debug_log.h"

namespace debuglogging {

namespace fs = std::filesystem;

namespace {

// The prefix as a literal inside an ECMAScript expression.
std::string regex_escaped(std::string const& text) {
    // A hyphen is not in this set because it is literal outside a bracket expression: a.b- becomes
    // a\.b- here.
    static constexpr std::string_view special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// An open descriptor closed on scope exit (which also drops its flock).
class unique_fd {
public:
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    unique_fd(unique_fd const&) = delete;
    unique_fd& operator=(unique_fd const&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Pads to two digits, so number 3 gives the prefix followed by 03.txt. The padding lets run() sort
// archives as text and match them with its two-digit pattern.
fs::path archive_path(fs::path const& folder, std::string const& prefix, std::size_t number) {
    return folder / (prefix + formatted("%02zu", number) + ".txt");
}

std::size_t count_line_feeds(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t count = 0;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read is usually short; gcount() limits the count to the bytes it delivered,
        // leaving out old buffer contents.
        count += static_cast<std::size_t>(std::count(buffer, buffer + in.gcount(), '\n'));
    }
    return count;
}

class rotation {
public:
    rotation(fs::path folder, fs::path current, std::string prefix, rotation_message_sink const& messages)
        : folder_(std::move(folder)), current_(std::move(current)), prefix_(std::move(prefix)),
          messages_(messages) {}

    void run();

private:
    // Swallows whatever the sink throws, because a failed report must not break off a merge
    // between its steps.
    void say(std::string const& message) const {
        try {
            messages_(message);
        } catch (...) {
        }
    }
    bool open_archive(fs::path const& path);
    enum class merge_result { merged, in_use, failed };
    merge_result merge(fs::path const& log);

    fs::path folder_;
    fs::path current_;
    std::string prefix_;
    rotation_message_sink const& messages_;
    std::ofstream archive_;
    fs::path archive_path_;
    // Lines in the open archive, compared with archive_line_limit. merge() adds a log's own lines
    // here but not the name line it writes above them.
    std::size_t line_count_ = 0;
};

bool rotation::open_archive(fs::path const& path) {
    errno = 0;
    archive_.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!archive_.is_open()) {
        const int error = errno;
        say(formatted("Error opening file %s: %s", path.c_str(), std::strerror(error)));
        return false;
    }
    archive_path_ = path;
    return true;
}

// Appends one log to the open archive and deletes it. A log another process
// still holds is left alone; a log whose copy did not reach the archive whole
// is kept and the archive is cut back to where it was.
rotation::merge_result rotation::merge(fs::path const& log) {
    unique_fd fd(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) {
            say(formatted("Failed to delete the file: %s", log.c_str()));
            return merge_result::merged;
        }
        say(formatted("Error opening file %s: %s", log.c_str(), std::strerror(error)));
        return merge_result::failed;
    }
    // LOCK_NB makes this fail with EWOULDBLOCK at once when a writer holds its shared lock,
    // instead of blocking the rotation for as long as that program runs.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            say(formatted("Log file still in use, left in place: %s", log.c_str()));
            return merge_result::in_use;
        }
        say(formatted("Error locking file %s: %s", log.c_str(), std::strerror(error)));
        return merge_result::failed;
    }

    // Buffered bytes must be in the file before its size is taken, because start is the length a
    // failed merge is cut back to.
    archive_.flush();
    std::error_code size_error;
    const std::uintmax_t start = fs::file_size(archive_path_, size_error);
    const std::size_t start_count = line_count_;
    std::ifstream in(log, std::ios::binary);
    bool read_ok = in.is_open();
    archive_ << log.filename().string() << '\n';
    archive_.flush();
    std::string line;
    while (read_ok && archive_ && std::getline(in, line)) {
        archive_ << line << '\n';
        // Flushing per line makes a full disk or a size limit show in archive_ at once, which ends
        // the loop before more is read.
        archive_.flush();
        ++line_count_;
    }
    // The normal end of the file sets eofbit and failbit; badbit is what marks a read error.
    if (in.bad()) read_ok = false;
    if (!read_ok || !archive_) {
        const int error = errno;
        if (!read_ok)
            say(formatted("Error reading file %s: %s", log.c_str(), std::strerror(error)));
        else
            say(formatted("Error writing file %s: %s", archive_path_.c_str(), std::strerror(error)));
        // Closed before the cut, so that no buffered bytes land in the file after it. If the start
        // size could not be read, the file is not cut.
        archive_.close();
        std::error_code ignored;
        if (!size_error) fs::resize_file(archive_path_, start, ignored);
        line_count_ = start_count;
        return merge_result::failed;
    }

    std::error_code ec;
    // remove() returns false without an error when the file is already gone, which is just
    // reported. A real error is thrown and ends the run in rotate_log_files().
    if (!fs::remove(log, ec)) {
        if (ec) throw fs::filesystem_error("Failed to delete the file", log, ec);
        say(formatted("Failed to delete the file: %s", log.c_str()));
    }
    return merge_result::merged;
}

void rotation::run() {
    // One rotation per folder at a time, whichever process runs it.
    unique_fd folder_lock(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_lock.get() < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open log folder " + folder_.string());
    while (::flock(folder_lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "Cannot lock log folder " + folder_.string());
    }

    const std::string p = regex_escaped(prefix_);
    const std::regex log_name(p + R"(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.txt)", std::regex::ECMAScript);
    const std::regex archive_name(p + R"(\d{2}\.txt)", std::regex::ECMAScript);

    std::vector<fs::path> logs;
    std::vector<fs::path> archives;
    // Listed with the lock held, so the lists reflect what a previous rotation has already merged,
    // deleted or renamed.
    for (fs::directory_entry const& entry : fs::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix_, 0) != 0 || entry.path().extension() != ".txt") continue;
        if (std::regex_match(name, log_name))
            logs.push_back(entry.path());
        else if (std::regex_match(name, archive_name))
            archives.push_back(entry.path());
    }
    const auto by_text = [](fs::path const& a, fs::path const& b) { return a.string() < b.string(); };
    std::sort(logs.begin(), logs.end(), by_text);
    std::sort(archives.begin(), archives.end(), by_text);

    if (logs.empty()) return;
    // The current log normally sorts last. If a log with a later name exists after a clock change,
    // the current one stays in the list, but the difference below is then negative and nothing is
    // merged.
    if (logs.back() == current_) logs.pop_back();
    if (logs.empty()) return;

    const double seconds = std::difftime(convert_log_filename_to_time(current_.string(), prefix_),
                                         convert_log_filename_to_time(logs.back().string(), prefix_));
    if (static_cast<long>(seconds) < rotation_quiet_seconds) return;

    fs::path target;
    if (!archives.empty()) {
        const std::size_t count = count_line_feeds(archives.back());
        if (count < archive_line_limit) {
            target = archives.back();
            line_count_ = count;
        }
    }
    if (target.empty()) {
        // Counts on numbers running from 01 without gaps, which the renumbering below restores.
        // Five archives give 06 here, and the oldest is dropped afterwards.
        target = archive_path(folder_, prefix_, archives.size() + 1);
        archives.push_back(target);
        line_count_ = 0;
    }
    if (!open_archive(target)) return;

    // Declared after folder_lock and so destroyed before it: on an early return or an exception
    // the archive is flushed and closed while the folder is still locked.
    struct close_on_exit {
        std::ofstream& f;
        ~close_on_exit() {
            if (f.is_open()) f.close();
        }
    } closer{archive_};

    for (fs::path const& log : logs) {
        // Tested between logs, so a log is never split. After logs of 300,000 and 200,001 lines
        // the count is 500,001 and the next log opens a further archive.
        if (line_count_ >= archive_line_limit) {
            archive_.close();
            fs::path next = archive_path(folder_, prefix_, archives.size() + 1);
            archives.push_back(next);
            line_count_ = 0;
            if (!open_archive(next)) return;
        }
        if (merge(log) == merge_result::failed) return;
    }
    archive_.close();

    while (archives.size() > archives_kept) {
        std::error_code ec;
        fs::remove(archives.front(), ec);
        if (ec)
            say(formatted("Failed to delete the file: %s. Error: %s", archives.front().c_str(),
                          ec.message().c_str()));
        archives.erase(archives.begin());
    }

    // Goes upwards because a rename replaces its target: with 02 to 06 left, 02 becomes 01 first,
    // which frees 02 for 03.
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const fs::path wanted = archive_path(folder_, prefix_, i + 1);
        if (archives[i] != wanted) {
            std::error_code ec;
            fs::rename(archives[i], wanted, ec);
            if (ec)
                say(formatted("Failed to rename the file: %s to %s. Error: %s", archives[i].c_str(),
                              wanted.c_str(), ec.message().c_str()));
            archives[i] = wanted;
        }
    }
}

}  // namespace

std::time_t convert_log_filename_to_time(std::string const& name, std::string const& prefix) {
    const std::regex pattern(".*" + regex_escaped(prefix) + R"((\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})\.txt)",
                             std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) throw std::runtime_error("Invalid filename format.");
    std::tm time{};
    // tm counts years from 1900 and months from 0, so 2026-03 gives 126 and 2. Out-of-range fields
    // such as month 13 pass the pattern and are carried over by mktime.
    time.tm_year = std::stoi(match[1].str()) - 1900;
    time.tm_mon = std::stoi(match[2].str()) - 1;
    time.tm_mday = std::stoi(match[3].str());
    time.tm_hour = std::stoi(match[4].str());
    time.tm_min = std::stoi(match[5].str());
    time.tm_sec = std::stoi(match[6].str());
    time.tm_isdst = 0;
    return std::mktime(&time);
}

void rotate_log_files(fs::path const& folder, fs::path const& current_log, std::string const& prefix,
                      rotation_message_sink const& messages) noexcept {
    // An exception leaving this noexcept function would end the process, so failures become
    // messages, and a sink that throws on such a message is silenced as well.
    try {
        rotation(folder, current_log, prefix, messages).run();
    } catch (std::exception const& e) {
        try {
            messages(formatted("%s", e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            messages("Unknown failure in log rotation");
        } catch (...) {
        }
    }
}

void rotate_log_files(fs::path const& folder, fs::path const& current_log, std::string const& prefix) noexcept {
    rotate_log_files(folder, current_log, prefix, [](std::string const& message) {
        LOG_MESSAGE(ERR, logging, "%s", message.c_str());
    });
}

void start_log_rotation(fs::path const& folder, fs::path const& current_log, std::string const& prefix,
                        rotation_message_sink messages) {
    // Captured by value, since the thread may still run after the caller's arguments are gone.
    std::thread([folder, current_log, prefix, messages = std::move(messages)] {
        rotate_log_files(folder, current_log, prefix, messages);
    }).detach();
}

void start_log_rotation(fs::path const& folder, fs::path const& current_log, std::string const& prefix) {
    std::thread([folder, current_log, prefix] { rotate_log_files(folder, current_log, prefix); }).detach();
}

log_file_claim::log_file_claim(log_file_claim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

log_file_claim& log_file_claim::operator=(log_file_claim&& other) noexcept {
    // Without this test a self-move would close the descriptor and keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

log_file_claim::~log_file_claim() {
    if (fd_ >= 0) ::close(fd_);
}

log_file_claim claim_log_file(fs::path const& path) noexcept {
    // There is no O_TRUNC, so a second start in the same second does not wipe the first one's
    // lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    // Shared: two starts in the same second write the same name. Never waits:
    // a start must not hang on a rotation merging a file of the same name.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return {};
    }
    return log_file_claim(fd);
}

}  // namespace debuglogging
