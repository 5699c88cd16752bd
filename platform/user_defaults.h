#pragma once

// Per-user preferences of an application, in place of the platform's user
// defaults: a small text file "<user configuration folder>/Velmora/<domain>.conf"
// holding one "key=value" line per setting (backslash and line feed escaped as
// \\ and \n). Changes are kept in memory until synchronize writes them through:
// the file is read again, this object's changes are laid over it, and the
// result replaces the file atomically (temporary file, fsync, rename).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velmora::platform {

class user_defaults {
public:
    // The defaults of application `domain` (a plain name, no "/").
    // Throws std::invalid_argument for another domain name.
    explicit user_defaults(std::string domain);

    // The utility application's defaults ("VLUtilities"), one per process.
    static user_defaults& standard();

    std::filesystem::path file() const;

    std::optional<std::string> string_for_key(std::string const& key) const;
    // The value when it reads wholly as a decimal integer, else nothing.
    std::optional<long long> integer_for_key(std::string const& key) const;

    // Keys are non-empty and hold no "=", line feed or carriage return;
    // throws std::invalid_argument otherwise.
    void set_string(std::string const& key, std::string const& value);
    void set_integer(std::string const& key, long long value);
    void remove(std::string const& key);

    // Writes the changes through; false (the file as it was) when the folder
    // or file cannot be written.
    bool synchronize();

private:
    static std::map<std::string, std::string> read_file(std::filesystem::path const& path);

    std::string domain_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable std::map<std::string, std::string> values_;
    std::map<std::string, std::optional<std::string>> changes_;  // nothing = removed
};

}  // namespace velmora::platform
