#pragma once

// Per-user preferences of an application, in place of the platform's user
// defaults: a small text file "<user configuration folder>/Velmora/<domain>.conf"
// holding one "key=value" line per setting (backslash and line feed escaped as
// \\ and \n). Changes are kept in memory until synchronize writes them through:
// the file is read again, this object's changes are laid over it, and the
// result replaces the file atomically (temporary file, fsync, rename).
//
// Only a regular file of at most max_settings_file_bytes is read: it is
// opened without waiting (a FIFO would wait for a writer), and a larger one
// is refused by its size and while it is read (a file may grow, or its size
// may read 0). A refused file reads as holding nothing, and refusal() says
// why, naming the file; synchronize then leaves it as it is. A refused file
// is read again at the next look-up or synchronize, so a mended file is
// used without a new start.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velmora::platform {

// The most a settings file may hold.
inline constexpr std::size_t max_settings_file_bytes = std::size_t{1} << 20;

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
    // or file cannot be written, when the file there is refused, or when the
    // result would be larger than a settings file may be.
    bool synchronize();

    // Why the settings file was refused when it was last read (by a first
    // look-up or by synchronize), or the settings refused by synchronize as
    // too large; nothing when all went well or there was no file.
    std::optional<std::string> refusal() const;
    // Why the settings file was refused when it was last read, without its
    // name ("not a regular file"); nothing when it was read or there was none.
    std::optional<std::string> read_refusal() const;

private:
    // The settings in the file at `path`: none when there is no file, none
    // and `refused` set to why when it cannot be used.
    static std::map<std::string, std::string> read_file(std::filesystem::path const& path,
                                                        std::optional<std::string>& refused);
    void load() const;

    std::string domain_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable std::map<std::string, std::string> values_;
    mutable std::optional<std::string> refusal_;
    mutable std::optional<std::string> read_refusal_;
    std::map<std::string, std::optional<std::string>> changes_;  // nothing = removed
};

}  // namespace velmora::platform
