#include "platform/user_defaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/paths.h"
#include "platform/write_all.h"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

std::string escaped(std::string const& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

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

std::map<std::string, std::string> user_defaults::read_file(fs::path const& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values[line.substr(0, eq)] = unescaped(line.substr(eq + 1));
    }
    return values;
}

std::optional<std::string> user_defaults::string_for_key(std::string const& key) const {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        values_ = read_file(file());
        loaded_ = true;
    }
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<long long> user_defaults::integer_for_key(std::string const& key) const {
    const std::optional<std::string> text = string_for_key(key);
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
    if (!loaded_) {
        values_ = read_file(file());
        loaded_ = true;
    }
    values_[key] = value;
    changes_[key] = value;
}

void user_defaults::set_integer(std::string const& key, long long value) { set_string(key, std::to_string(value)); }

void user_defaults::remove(std::string const& key) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        values_ = read_file(file());
        loaded_ = true;
    }
    values_.erase(key);
    changes_[key] = std::nullopt;
}

bool user_defaults::synchronize() {
    std::lock_guard lock(mutex_);
    const fs::path path = file();
    std::map<std::string, std::string> merged = read_file(path);
    for (auto const& [key, value] : changes_) {
        if (value) merged[key] = *value;
        else merged.erase(key);
    }

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    std::string text = "# " + domain_ + " settings\n";
    for (auto const& [key, value] : merged) text += key + "=" + escaped(value) + "\n";

    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    values_ = std::move(merged);
    loaded_ = true;
    changes_.clear();
    return true;
}

}  // namespace velmora::platform
