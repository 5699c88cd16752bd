#include "helper_tool/helper_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "logging/log_text.h"
#include "platform/paths.h"
#include "platform/system_log.h"
#include "platform/write_all.h"

namespace heron {

namespace {

constexpr long service_client = 0;
// Clients whose recent lines are remembered; more are forgotten together.
constexpr std::size_t max_remembered_clients = 128;

constexpr long long no_user = -1;

thread_local long current_client = service_client;
thread_local long long current_user = no_user;

// A recent line of one client and how often it came again since written.
struct folded_line {
    int level = 0;
    std::string message;
    std::uint64_t repeats = 0;
    std::time_t last = 0;
    long long user = no_user;  // whose share its count takes
};

// One user's use of the log in the current minute.
struct user_share {
    std::size_t written = 0;      // bytes
    std::uint64_t not_written = 0;  // lines counted past the share
    std::time_t last = 0;
};

// Everything the log keeps between lines, behind one lock: lines come from
// several threads, and a rotation pass logs through the same lock.
struct log_state {
    std::recursive_mutex mutex;
    std::function<std::time_t()> clock;
    std::string minute_path;  // the per-minute file lines go to now
    std::map<long, std::deque<folded_line>> recent;
    std::map<long long, user_share> shares;  // by user id, for the current minute
    std::size_t users_written = 0;           // bytes of every user but root, this minute
    bool rotating = false;
};

void flush_at_exit();

// Never destroyed, so lines logged while the program ends still find it.
log_state& state() {
    static log_state* const shared = [] {
        auto* made = new log_state;
        std::atexit(flush_at_exit);
        return made;
    }();
    return *shared;
}

platform::system_log::log_type system_log_type(int level) noexcept {
    using platform::system_log::log_type;
    switch (level) {
        case log_error: return log_type::error;
        case log_info: return log_type::info;
        case log_debug: return log_type::debug;
        default: return log_type::default_type;
    }
}

// Creates a missing folder with mode 775 (one level; failures ignored).
void make_log_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0775) == 0) ::chmod(path.c_str(), 0775);
}

std::string format_text(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int size = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (size < 0) return {};
    if (static_cast<std::size_t>(size) < sizeof small) return std::string(small, static_cast<std::size_t>(size));
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string line_text(const std::tm& local, int level, const std::string& message) {
    char clock_text[16];
    std::strftime(clock_text, sizeof clock_text, "%H:%M:%S", &local);
    return std::string("[") + clock_text + "] [" + level_name(level) + "] " + message + "\n";
}

// Appends `line` to the file at `path` in one write; the file's size
// afterwards, or -1 when it cannot be written.
long long append_line(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    const bool written = velmora::platform::write_all(fd, line) && ::fstat(fd, &st) == 0;
    ::close(fd);
    return written ? static_cast<long long>(st.st_size) : -1;
}

// True when `line` (its bytes) fits in what is left of `user`'s share of
// this minute and, for a user other than root, of the users' share
// together, which it then takes; otherwise it is counted as not written.
bool within_share(log_state& log, long long user, std::size_t bytes, std::time_t t) {
    if (user == no_user) return true;
    user_share& share = log.shares[user];
    const bool pooled = user != 0;
    if (share.written + bytes <= log_bytes_per_user_minute &&
        (!pooled || log.users_written + bytes <= log_bytes_all_users_minute)) {
        share.written += bytes;
        if (pooled) log.users_written += bytes;
        return true;
    }
    ++share.not_written;
    share.last = t;
    return false;
}

// Writes the count of a folded line into the current minute's file.
void write_repeats(log_state& log, const folded_line& line) {
    if (line.repeats == 0 || log.minute_path.empty()) return;
    std::tm local{};
    ::localtime_r(&line.last, &local);
    const std::string text = line_text(
        local, line.level, "Repeated " + std::to_string(line.repeats) + " more times: " + line.message);
    if (within_share(log, line.user, text.size(), line.last)) append_line(log.minute_path, text);
}

// Writes every pending count and forgets the recent lines.
void flush_repeats(log_state& log) {
    for (const auto& [client, lines] : log.recent)
        for (const folded_line& line : lines) write_repeats(log, line);
    log.recent.clear();
}

// Writes how many lines each user had past its share, those with the most
// first, up to max_user_counts_written users and the rest summed up in one
// line; then starts every share afresh.
void flush_shares(log_state& log) {
    std::vector<std::pair<long long, const user_share*>> counted;
    for (const auto& [user, share] : log.shares)
        if (share.not_written != 0) counted.emplace_back(user, &share);
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.second->not_written > b.second->not_written; });
    const auto write_count = [&](std::time_t t, const std::string& text) {
        std::tm local{};
        ::localtime_r(&t, &local);
        append_line(log.minute_path, line_text(local, log_error, text));
    };
    if (!log.minute_path.empty()) {
        std::uint64_t rest_lines = 0;
        std::size_t rest_users = 0;
        std::time_t rest_last = 0;
        for (std::size_t i = 0; i < counted.size(); ++i) {
            const auto& [user, share] = counted[i];
            if (i < max_user_counts_written) {
                write_count(share->last, "... " + std::to_string(share->not_written) + " more lines from user " +
                                             std::to_string(user) + " not written");
            } else {
                rest_lines += share->not_written;
                ++rest_users;
                rest_last = std::max(rest_last, share->last);
            }
        }
        if (rest_users != 0)
            write_count(rest_last, "... " + std::to_string(rest_lines) + " more lines from " +
                                       std::to_string(rest_users) + " other users not written");
    }
    log.shares.clear();
    log.users_written = 0;
}

void flush_at_exit() {
    log_state& log = state();
    std::lock_guard lock(log.mutex);
    flush_repeats(log);
    flush_shares(log);
}

bool is_minute_file_name(const std::string& name) {
    static const std::size_t length = std::strlen(log_file_prefix) + std::strlen("2024-03-05-14-07.txt");
    return name.size() == length && name.compare(0, std::strlen(log_file_prefix), log_file_prefix) == 0 &&
           name.compare(name.size() - 4, 4, ".txt") == 0;
}

std::size_t count_minute_files(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) count += is_minute_file_name(entry->d_name) ? 1 : 0;
    ::closedir(dir);
    return count;
}

void rotate_locked(log_state& log, const std::string& folder, bool with_current);

// Writes one formed message under the log's lock: folds a repeat of the
// client's recent lines, and rotates when the file reaches its cap, or when
// a new minute begins with too many per-minute files about.
void write_message(log_state& log, int level, const std::string& message) {
    make_log_folder(velmora::platform::maker_folder());
    const std::string folder = helper_logs_folder();
    make_log_folder(folder);

    const std::time_t t = log.clock ? log.clock() : std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d-%02d-%02d-%02d-%02d.txt", log_file_prefix, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    const std::string path = folder + name;
    const bool new_minute = path != log.minute_path;
    if (new_minute) {
        flush_repeats(log);
        flush_shares(log);
        log.minute_path = path;
    }

    std::deque<folded_line>& lines = log.recent[current_client];
    for (folded_line& line : lines)
        if (line.level == level && line.message == message) {
            ++line.repeats;
            line.last = t;
            return;
        }
    if (lines.size() >= folded_lines_per_client) {
        write_repeats(log, lines.front());
        lines.pop_front();
    }
    lines.push_back(folded_line{level, message, 0, t, current_user});
    if (log.recent.size() > max_remembered_clients) flush_repeats(log);

    const std::string text = line_text(local, level, message);
    if (!within_share(log, current_user, text.size(), t)) return;
    const long long size = append_line(path, text);
    if (size < 0) {
        std::fprintf(stderr, "Failed to write to log file: %s\n", escape_log_text(path).c_str());
        return;
    }
    if (log.rotating) return;
    if (static_cast<std::uintmax_t>(size) >= max_log_file_bytes)
        rotate_locked(log, folder, true);
    else if (new_minute && count_minute_files(folder) > max_loose_log_files)
        rotate_locked(log, folder, false);
}

std::FILE* open_in_folder(const std::string& path, const char* mode, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) ::close(fd);
    return file;
}

std::string archive_path(const std::string& folder, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return folder + log_file_prefix + digits + ".txt";
}

int archive_number(const std::string& path) {
    const std::size_t start = path.rfind(log_file_prefix);
    return std::atoi(path.c_str() + start + std::strlen(log_file_prefix));
}

long count_line_feeds(const std::string& path, bool& readable) {
    std::FILE* file = open_in_folder(path, "r", O_RDONLY);
    readable = file != nullptr;
    if (!file) return 0;
    long count = 0;
    std::vector<char> buffer(1 << 16);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        const char* const end = buffer.data() + got;
        const char* at = buffer.data();
        while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))))) {
            ++count;
            ++at;
        }
    }
    std::fclose(file);
    return count;
}

class compiled_regex {
public:
    explicit compiled_regex(const char* pattern) : ok_(::regcomp(&regex_, pattern, REG_EXTENDED) == 0) {}
    ~compiled_regex() {
        if (ok_) ::regfree(&regex_);
    }
    compiled_regex(const compiled_regex&) = delete;
    compiled_regex& operator=(const compiled_regex&) = delete;
    bool ok() const { return ok_; }
    bool matches(const char* text, std::size_t groups = 0, regmatch_t* found = nullptr) const {
        return ::regexec(&regex_, text, groups, found, 0) == 0;
    }

private:
    regex_t regex_{};
    bool ok_;
};

} // namespace

const char* level_name(int level) noexcept {
    switch (level) {
        case log_error: return "ERROR";
        case log_warning: return "WARNING";
        case log_notice: return "NOTICE";
        case log_info: return "INFO";
        case log_debug: return "DEBUG";
        default: return "UNKNOWN";
    }
}

std::string escape_log_text(std::string_view text) { return velmora::logging::escape_log_text(text); }

std::string helper_logs_folder() { return velmora::platform::maker_logs_folder(); }

void set_helper_log_clock(std::function<std::time_t()> clock) {
    log_state& log = state();
    std::lock_guard lock(log.mutex);
    log.clock = std::move(clock);
}

helper_log_client::helper_log_client(long key) noexcept : previous_(current_client), previous_user_(current_user) {
    current_client = key;
}
helper_log_client::helper_log_client(long key, unsigned user) noexcept
    : previous_(current_client), previous_user_(current_user) {
    current_client = key;
    current_user = user;
}
helper_log_client::~helper_log_client() {
    current_client = previous_;
    current_user = previous_user_;
}

void helper_log(int level, const char* format, ...) noexcept {
    try {
        va_list args;
        va_start(args, format);
        std::string message = escape_log_text(format_text(format, args));
        va_end(args);
        if (message.size() > max_log_message) message.resize(max_log_message);

        // The system log gets every line; it bounds itself.
        platform::system_log::write(system_log_type(level), message.c_str());

        log_state& log = state();
        std::lock_guard lock(log.mutex);
        write_message(log, level, message);
    } catch (...) {
        // Logging never throws; a line that cannot be formed is lost.
    }
}

std::time_t log_file_time(const std::string& file_name) {
    const std::string pattern =
        std::string(".*") + log_file_prefix + "([0-9]{4})-([0-9]{2})-([0-9]{2})-([0-9]{2})-([0-9]{2})\\.txt";
    compiled_regex regex(pattern.c_str());
    regmatch_t groups[6];
    if (!regex.ok() || !regex.matches(file_name.c_str(), 6, groups)) {
        helper_log(log_error, "Filename to time: Invalid filename format.");
        return -1;
    }
    auto group = [&](int i) {
        return std::atoi(file_name.substr(static_cast<std::size_t>(groups[i].rm_so),
                                          static_cast<std::size_t>(groups[i].rm_eo - groups[i].rm_so))
                             .c_str());
    };
    std::tm local{};
    local.tm_year = group(1) - 1900;
    local.tm_mon = group(2) - 1;
    local.tm_mday = group(3);
    local.tm_hour = group(4);
    local.tm_min = group(5);
    local.tm_sec = 0;
    local.tm_isdst = 0;
    return std::mktime(&local);
}

void rotate_helper_logs(const std::string& folder) {
    log_state& log = state();
    std::lock_guard lock(log.mutex);
    rotate_locked(log, folder, false);
}

namespace {

// The helper's per-minute files and numbered archives in `folder`, at most
// the gathering limit of each kind.
struct gathered_logs {
    std::vector<std::string> per_minute;
    std::vector<std::string> numbered;
};

bool gather_logs(const std::string& folder, gathered_logs& found) {
    compiled_regex per_minute_pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.txt");
    compiled_regex numbered_pattern("[0-9]{2}\\.txt");
    if (!per_minute_pattern.ok() || !numbered_pattern.ok()) {
        helper_log(log_error, "Regex compilation failed");
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        helper_log(log_error, "Failed to open directory: %s", folder.c_str());
        return false;
    }
    const std::size_t prefix_size = std::strlen(log_file_prefix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > max_gathered_name_length || name.compare(0, prefix_size, log_file_prefix) != 0 ||
            name.find(".txt") == std::string::npos)
            continue;
        if (per_minute_pattern.matches(name.c_str()))
            found.per_minute.push_back(folder + name);
        else if (numbered_pattern.matches(name.c_str()))
            found.numbered.push_back(folder + name);
    }
    ::closedir(dir);
    std::stable_sort(found.numbered.begin(), found.numbered.end(),
                     [](const std::string& a, const std::string& b) { return archive_number(a) < archive_number(b); });
    if (found.numbered.size() > max_gathered_names) found.numbered.resize(max_gathered_names);
    return true;
}

std::uintmax_t size_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Keeps at most five archives, and removes the oldest further while the
// log files take more than their cap in all (the newest archive stays);
// then numbers the rest from 01.
void keep_archives(const std::string& folder) {
    gathered_logs found;
    if (!gather_logs(folder, found)) return;
    std::uintmax_t total = 0;
    for (const std::string& path : found.per_minute) total += size_of(path);
    for (const std::string& path : found.numbered) total += size_of(path);
    std::size_t first_kept = 0;
    while (first_kept < found.numbered.size() &&
           (found.numbered.size() - first_kept > archives_kept ||
            (total > max_log_total_bytes && found.numbered.size() - first_kept > 1))) {
        total -= size_of(found.numbered[first_kept]);
        if (::unlink(found.numbered[first_kept].c_str()) != 0)
            helper_log(log_error, "Failed to delete the file: %s", found.numbered[first_kept].c_str());
        ++first_kept;
    }
    int number = 1;
    for (std::size_t i = first_kept; i < found.numbered.size(); ++i, ++number) {
        const std::string renamed = archive_path(folder, number);
        if (renamed == found.numbered[i]) continue;
        if (::rename(found.numbered[i].c_str(), renamed.c_str()) != 0)
            helper_log(log_error, "Failed to rename the file: %s to %s", found.numbered[i].c_str(), renamed.c_str());
    }
}

// One rotation pass. Earlier per-minute files are combined into the
// archives (with `with_current`, the current minute's too: its file has
// reached its cap); an archive takes lines until it holds half a million or
// reaches its size cap, and each roll-over starts a new number.
void rotate_locked(log_state& log, const std::string& folder, bool with_current) {
    const bool was_rotating = log.rotating;
    log.rotating = true;
    const long client = current_client;
    current_client = service_client;
    flush_repeats(log);
    struct restore {
        log_state& log;
        bool rotating;
        long client;
        ~restore() {
            log.rotating = rotating;
            current_client = client;
        }
    } restored{log, was_rotating, client};

    helper_log(log_info, "Log Rotation: Starting log rotation for %s", folder.c_str());
    gathered_logs found;
    if (!gather_logs(folder, found)) return;

    // Oldest per-minute files first; at most the gathering limit of each
    // kind takes part in this pass.
    std::vector<std::pair<std::time_t, std::string>> timed;
    for (auto& path : found.per_minute) timed.emplace_back(log_file_time(path), std::move(path));
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (timed.size() > max_gathered_names) timed.resize(max_gathered_names);
    const std::vector<std::string>& numbered = found.numbered;

    helper_log(log_info, "Log Rotation: searched for existing logs and found %i individual and %i sorted",
               static_cast<int>(timed.size()), static_cast<int>(numbered.size()));
    if (timed.empty()) {
        helper_log(log_info, "Log Rotation: No logs to sort");
        return;
    }
    const std::size_t to_combine = with_current || timed.size() < 2 ? timed.size() : timed.size() - 1;
    helper_log(log_info, "Log Rotation: Starting combination and rotation");

    // New archives are numbered past the highest, so they sort after it.
    int next_number = static_cast<int>(numbered.size()) + 1;
    if (!numbered.empty()) next_number = std::max(next_number, archive_number(numbered.back()) + 1);
    std::string target_path = archive_path(folder, next_number);
    long lines = 0;
    std::uintmax_t bytes = 0;
    if (!numbered.empty() && size_of(numbered.back()) < max_archive_bytes) {
        bool readable = false;
        const long found_lines = count_line_feeds(numbered.back(), readable);
        if (readable && found_lines <= archive_line_limit - 1) {
            target_path = numbered.back();
            lines = found_lines;
            bytes = size_of(target_path);
        }
    }
    if (target_path == archive_path(folder, next_number)) ++next_number;
    std::FILE* target = open_in_folder(target_path, "a", O_WRONLY | O_APPEND | O_CREAT);
    if (!target) {
        helper_log(log_error, "Error opening file: %s", target_path.c_str());
        return;
    }
    // Closes the full target and opens the next number.
    const auto roll_over = [&] {
        std::fclose(target);
        target_path = archive_path(folder, next_number++);
        target = open_in_folder(target_path, "a", O_WRONLY | O_APPEND | O_CREAT);
        if (!target) helper_log(log_error, "Error opening file %s", target_path.c_str());
        lines = 0;
        bytes = size_of(target_path);
        return target != nullptr;
    };
    char piece[1000];
    for (std::size_t i = 0; i < to_combine; ++i) {
        const std::string& path = timed[i].second;
        if ((lines >= archive_line_limit || bytes >= max_archive_bytes) && !roll_over()) return;
        std::FILE* source = open_in_folder(path, "r", O_RDONLY);
        if (!source) continue;
        const std::string header = path.substr(folder.size()) + "\n";
        std::fputs(header.c_str(), target);
        bytes += header.size();
        while (std::fgets(piece, sizeof piece, source)) {
            // A file that does not fit is continued in the next archive
            // under its name again.
            if (bytes >= max_archive_bytes) {
                if (!roll_over()) {
                    std::fclose(source);
                    return;
                }
                std::fputs(header.c_str(), target);
                bytes += header.size();
            }
            std::fputs(piece, target);
            bytes += std::strlen(piece);
            ++lines;
        }
        std::fclose(source);
        if (::unlink(path.c_str()) != 0) helper_log(log_error, "Failed to delete the file: %s", path.c_str());
    }
    std::fclose(target);
    keep_archives(folder);
}

} // namespace

} // namespace heron
