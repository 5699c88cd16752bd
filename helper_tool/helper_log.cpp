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
#include <mutex>
#include <vector>

#include "logging/log_text.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace heron {

namespace {

std::function<std::time_t()>& clock_function() {
    static std::function<std::time_t()> clock;
    return clock;
}

// The service's workers log while the service loop rotates: a line is never
// appended to a file that a rotation is merging away.
std::recursive_mutex& log_files_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::time_t now() {
    auto& clock = clock_function();
    return clock ? clock() : std::time(nullptr);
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
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        count += std::count(buffer, buffer + got, '\n');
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

void set_helper_log_clock(std::function<std::time_t()> clock) { clock_function() = std::move(clock); }

void helper_log(int level, const char* format, ...) noexcept {
    try {
        va_list args;
        va_start(args, format);
        std::string message = escape_log_text(format_text(format, args));
        va_end(args);
        if (message.size() > max_log_message) message.resize(max_log_message);

        platform::system_log::write(system_log_type(level), message.c_str());

        const std::lock_guard files(log_files_mutex());
        make_log_folder(velmora::platform::maker_folder());
        const std::string folder = helper_logs_folder();
        make_log_folder(folder);

        const std::time_t t = now();
        std::tm local{};
        ::localtime_r(&t, &local);
        char name[64];
        std::snprintf(name, sizeof name, "%s%04d-%02d-%02d-%02d-%02d.txt", log_file_prefix, local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
        const std::string path = folder + name;
        std::FILE* file = open_in_folder(path, "a", O_WRONLY | O_APPEND | O_CREAT);
        if (!file) {
            std::fprintf(stderr, "Failed to write to log file: %s\n", escape_log_text(path).c_str());
            return;
        }
        char clock_text[16];
        std::strftime(clock_text, sizeof clock_text, "%H:%M:%S", &local);
        std::fprintf(file, "[%s] [%s] %s\n", clock_text, level_name(level), message.c_str());
        std::fclose(file);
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
    const std::lock_guard files(log_files_mutex());
    helper_log(log_info, "Log Rotation: Starting log rotation for %s", folder.c_str());
    compiled_regex per_minute_pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.txt");
    compiled_regex numbered_pattern("[0-9]{2}\\.txt");
    if (!per_minute_pattern.ok() || !numbered_pattern.ok()) {
        helper_log(log_error, "Regex compilation failed");
        return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        helper_log(log_error, "Failed to open directory: %s", folder.c_str());
        return;
    }
    std::vector<std::string> per_minute;
    std::vector<std::string> numbered;
    const std::size_t prefix_size = std::strlen(log_file_prefix);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > max_gathered_name_length || name.compare(0, prefix_size, log_file_prefix) != 0 ||
            name.find(".txt") == std::string::npos)
            continue;
        if (per_minute_pattern.matches(name.c_str()))
            per_minute.push_back(folder + name);
        else if (numbered_pattern.matches(name.c_str()))
            numbered.push_back(folder + name);
    }
    ::closedir(dir);

    // Oldest per-minute files and lowest archives first; at most the
    // gathering limit of each kind takes part in this pass.
    std::vector<std::pair<std::time_t, std::string>> timed;
    for (auto& path : per_minute) timed.emplace_back(log_file_time(path), std::move(path));
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (timed.size() > max_gathered_names) timed.resize(max_gathered_names);
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const std::string& a, const std::string& b) { return archive_number(a) < archive_number(b); });
    if (numbered.size() > max_gathered_names) numbered.resize(max_gathered_names);

    helper_log(log_info, "Log Rotation: searched for existing logs and found %i individual and %i sorted",
               static_cast<int>(timed.size()), static_cast<int>(numbered.size()));
    if (timed.empty()) {
        helper_log(log_info, "Log Rotation: No logs to sort");
        return;
    }
    const std::size_t to_combine = timed.size() >= 2 ? timed.size() - 1 : 1;
    helper_log(log_info, "Log Rotation: Starting combination and rotation");

    const int next_number = static_cast<int>(numbered.size()) + 1;
    std::string target_path = archive_path(folder, next_number);
    long lines = 0;
    if (!numbered.empty()) {
        bool readable = false;
        const long found = count_line_feeds(numbered.back(), readable);
        if (readable && found <= archive_line_limit - 1) {
            target_path = numbered.back();
            lines = found;
        }
    }
    std::FILE* target = open_in_folder(target_path, "a", O_WRONLY | O_APPEND | O_CREAT);
    if (!target) {
        helper_log(log_error, "Error opening file: %s", target_path.c_str());
        return;
    }
    char piece[1000];
    for (std::size_t i = 0; i < to_combine; ++i) {
        const std::string& path = timed[i].second;
        if (lines >= archive_line_limit) {
            std::fclose(target);
            target_path = archive_path(folder, next_number);
            target = open_in_folder(target_path, "a", O_WRONLY | O_APPEND | O_CREAT);
            if (!target) {
                helper_log(log_error, "Error opening file %s", target_path.c_str());
                return;
            }
            lines = 0;
        }
        std::FILE* source = open_in_folder(path, "r", O_RDONLY);
        if (!source) continue;
        std::fprintf(target, "%s\n", path.c_str() + folder.size());
        while (std::fgets(piece, sizeof piece, source)) {
            std::fputs(piece, target);
            ++lines;
        }
        std::fclose(source);
        if (::unlink(path.c_str()) != 0) helper_log(log_error, "Failed to delete the file: %s", path.c_str());
    }
    std::fclose(target);

    std::size_t first_kept = 0;
    while (numbered.size() - first_kept > archives_kept) {
        if (::unlink(numbered[first_kept].c_str()) != 0)
            helper_log(log_error, "Failed to delete the file: %s", numbered[first_kept].c_str());
        ++first_kept;
    }
    int number = 1;
    for (std::size_t i = first_kept; i < numbered.size(); ++i, ++number) {
        const std::string renamed = archive_path(folder, number);
        if (renamed == numbered[i]) continue;
        if (::rename(numbered[i].c_str(), renamed.c_str()) != 0)
            helper_log(log_error, "Failed to rename the file: %s to %s", numbered[i].c_str(), renamed.c_str());
    }
}

} // namespace heron
