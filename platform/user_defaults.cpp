/*
 * Settings live here as strings in two maps: values_ answers look-ups, and changes_ records what
 * has been set or removed since the last successful synchronize. Look-ups and setters first go
 * through load, which fills values_ from the file and lays changes_ over it. synchronize lays
 * changes_ over a fresh read instead, then takes that result as values_. mutex_ guards this state
 * and is not recursive, so load expects the caller to hold it, and the integer methods leave
 * locking to the string ones.
 */
#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "logging/log_text.h"
#include "platform/paths.h"
#include "platform/write_all.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// Keeps a value on one line of the file. "=" needs no escape, because read_file splits at the
// first one: a value "a=b" under key "odd" is written "odd=a=b".
std::string escaped(std::string const& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Pairs are taken from left to right, so an escaped backslash followed by "n" gives a backslash
// and an "n", not a line feed. A backslash before another character is dropped, and one at the
// very end is kept.
std::string unescaped(std::string const& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
            out += value[i] == 'n' ? '\n' : value[i];
        } else {
            out += value[i];
        }
    }
    return out;
}

void check_key(std::string const& key) {
    if (key.empty() || key.find_first_of("=\n\r") != std::string::npos)
        throw std::invalid_argument("Invalid settings key.");
}

std::string too_large(std::uint64_t size) {
    return std::to_string(size) + " bytes, more than the 1 MiB (" + std::to_string(max_settings_file_bytes) +
           " bytes) a settings file may hold";
}

std::string settings_problem(fs::path const& path, std::string const& what) {
    return "Settings file " + velmora::logging::escape_log_text(path.string()) + ": " + what;
}

// The text of the settings file at `path`; nothing and `refused` set to why
// when it cannot be used, nothing alone when there is none.
std::optional<std::string> settings_text(fs::path const& path, std::optional<std::string>& refused) {
    // A FIFO or a device is turned away before it is opened where it can be.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file is no refusal, so synchronize may go on to create it. Other errors are,
        // such as a plain file standing where the folder should be.
        if (errno != ENOENT) refused = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        refused = "not a regular file";
        return std::nullopt;
    }
    // The path may have changed since stat: O_NONBLOCK keeps a FIFO from blocking the open, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) refused = std::strerror(errno);
        return std::nullopt;
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_at_end{fd};
    // Checks the file actually opened, which need not be the one stat saw.
    if (::fstat(fd, &st) != 0) {
        refused = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        refused = "not a regular file";
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_settings_file_bytes) {
        refused = too_large(static_cast<std::uint64_t>(st.st_size));
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            refused = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each read, so text passes the limit by at most one buffer (16384 bytes).
        // The size reported is what was read so far, not the file's whole length.
        if (text.size() > max_settings_file_bytes) {
            refused = too_large(text.size());
            return std::nullopt;
        }
    }
}

}  // namespace

user_defaults::user_defaults(std::string domain) : domain_(std::move(domain)) {
    if (domain_.empty() || domain_ == "." || domain_ == ".." || domain_.find('/') != std::string::npos)
        throw std::invalid_argument("Invalid settings domain.");
}

user_defaults& user_defaults::standard() {
    static user_defaults defaults("VLUtilities");
    return defaults;
}

fs::path user_defaults::file() const { return fs::path(user_config_folder()) / "Velmora" / (domain_ + ".conf"); }

// Of duplicate keys the last line wins. Comments and lines without a key are skipped, so they are
// not carried over when synchronize rewrites the file.
std::map<std::string, std::string> user_defaults::read_file(fs::path const& path, std::optional<std::string>& refused) {
    refused.reset();
    std::map<std::string, std::string> values;
    const std::optional<std::string> text = settings_text(path, refused);
    if (!text) return values;
    for (std::size_t start = 0; start < text->size();) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values[std::string(line.substr(0, eq))] = unescaped(std::string(line.substr(eq + 1)));
    }
    return values;
}

void user_defaults::load() const {
    if (loaded_) return;
    const fs::path path = file();
    values_ = read_file(path, read_refusal_);
    refusal_ = read_refusal_ ? std::optional(settings_problem(path, *read_refusal_)) : std::nullopt;
    // Replayed at each load, so changes made while the file was refused still win over its values
    // once it reads.
    for (auto const& [key, value] : changes_) {
        if (value) values_[key] = *value;
        else values_.erase(key);
    }
    // A refused file is read again at the next look-up: once mended, it is used.
    loaded_ = !read_refusal_;
}

std::optional<std::string> user_defaults::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::optional<std::string> user_defaults::read_refusal() const {
    std::lock_guard lock(mutex_);
    return read_refusal_;
}

std::optional<std::string> user_defaults::string_for_key(std::string const& key) const {
    std::lock_guard lock(mutex_);
    load();
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<long long> user_defaults::integer_for_key(std::string const& key) const {
    const std::optional<std::string> text = string_for_key(key);
    // strtoll would skip leading white space, so " 4" is turned away here. The check on end below
    // rejects "12x", and errno rejects values out of range.
    if (!text || text->empty() || std::isspace(static_cast<unsigned char>(text->front()))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (errno != 0 || end != text->c_str() + text->size()) return std::nullopt;
    return value;
}

void user_defaults::set_string(std::string const& key, std::string const& value) {
    check_key(key);
    std::lock_guard lock(mutex_);
    load();
    values_[key] = value;
    changes_[key] = value;
}

void user_defaults::set_integer(std::string const& key, long long value) { set_string(key, std::to_string(value)); }

void user_defaults::remove(std::string const& key) {
    std::lock_guard lock(mutex_);
    load();
    values_.erase(key);
    // Recorded even when the key is absent, so synchronize also erases it if another process has
    // written it meanwhile.
    changes_[key] = std::nullopt;
}

bool user_defaults::synchronize() {
    std::lock_guard lock(mutex_);
    const fs::path path = file();
    // A file that cannot be read is never replaced by what this object knows.
    std::map<std::string, std::string> merged = read_file(path, read_refusal_);
    // changes_ is kept on this and every later failure, so another call can retry them.
    if (read_refusal_) {
        refusal_ = settings_problem(path, *read_refusal_);
        return false;
    }
    refusal_.reset();
    for (auto const& [key, value] : changes_) {
        if (value) merged[key] = *value;
        else merged.erase(key);
    }
    std::string text = "# " + domain_ + " settings\n";
    for (auto const& [key, value] : merged) text += key + "=" + escaped(value) + "\n";
    // Nor by one that would be refused when read.
    if (text.size() > max_settings_file_bytes) {
        // read_refusal_ stays empty, since the file itself read well.
        refusal_ = settings_problem(path, "the settings to be written are " + too_large(text.size()));
        return false;
    }

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;

    // The temporary file sits in the same folder because rename is atomic only within one file
    // system.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // Flushed before the rename, so that after a crash the settings file's name does not lead to
    // unwritten content.
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    // close comes first so that it runs whatever the write gave; rename is reached only when both
    // succeeded.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable. Its result is not checked, as the new
    // file is already in place.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    values_ = std::move(merged);
    loaded_ = true;
    // Cleared only after the rename; otherwise a later synchronize would lay these old values over
    // newer ones from other processes.
    changes_.clear();
    return true;
}

}  // namespace velmora::platform
