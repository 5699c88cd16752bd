#pragma once

// Reading what the stand-in utility program (utility_standin.cpp) recorded,
// and installing it where the plug-in starts the utility application.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace utility_record {

struct Run {
    std::vector<std::string> args;  // after the program path
    std::optional<std::string> exit;  // the status, "signal", or nothing while it runs
};

inline std::vector<Run> read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<Run> runs;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t space = text.find(' ', at);
        if (space == std::string::npos) break;
        const std::string word = text.substr(at, space - at);
        if (word == "arg") {
            const std::size_t next = text.find(' ', space + 1);
            const std::size_t length = std::stoul(text.substr(space + 1, next - space - 1));
            if (!runs.empty()) runs.back().args.push_back(text.substr(next + 1, length));
            at = next + 1 + length + 1;
            continue;
        }
        const std::size_t end = text.find('\n', space);
        const std::string value = text.substr(space + 1, end - space - 1);
        if (word == "run") runs.push_back({});
        else if (word == "exit" && !runs.empty()) runs.back().exit = value;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return runs;
}

// Polls until `done` holds or `seconds` pass; returns whether it held.
inline bool wait_for(const std::function<bool()>& done, double seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Copies the stand-in to `executable` (folders made, made executable).
inline void install(const std::filesystem::path& executable) {
    namespace fs = std::filesystem;
    fs::create_directories(executable.parent_path());
    fs::copy_file(VL_UTILITY_STANDIN, executable, fs::copy_options::overwrite_existing);
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

}  // namespace utility_record
