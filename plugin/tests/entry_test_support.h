#pragma once

// A process-wide fixed-path root for entry tests driven through the stand-in
// host: the plug-in's singleton lives as long as the process, so the root it
// reads does too. Also records the system log, which the plug-in shares with
// the host through the platform library.

#include "host/host.h"
#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace entry_test {

namespace fs = std::filesystem;

inline const std::string& log_home() {
    static const std::string home = "/home/tester";
    return home;
}

// Sets VELMORA_ROOT and HOME for the whole process to a fresh copy of the
// demo installation (`with_camera_list` false: the camera list removed).
class RootEnvironment : public ::testing::Environment {
public:
    explicit RootEnvironment(bool with_camera_list) : with_camera_list_(with_camera_list) {}
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-entry-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        fs::copy(fs::path(VELMORA_BINARY_DIR) / "demo", root_, fs::copy_options::recursive);
        if (!with_camera_list_)
            for (const auto& e : fs::directory_iterator(root_ / "Library/Application Support/Velmora/Resources"))
                if (e.path().extension() == ".xml") fs::remove(e.path());
        ::setenv("VELMORA_ROOT", root_.c_str(), 1);
        ::setenv("HOME", log_home().c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static fs::path root() { return root_; }
    static fs::path logs_folder() {
        return root_ / log_home().substr(1) / "Library/Application Support/Velmora/Logs";
    }

private:
    bool with_camera_list_;
    static inline fs::path root_;
};

// Lines the system log received while the object lived.
class LogRecorder {
public:
    LogRecorder() : scoped_(sink_) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : sink_.entries()) out.push_back(e.line);
        return out;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines()) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    platform::system_log::recording_sink sink_;
    platform::system_log::scoped_sink scoped_;
};

inline std::unique_ptr<velmora::host::Host> make_host(bool premiere, bool with_version = true) {
    using velmora::host::Identity;
    Identity id = premiere ? Identity::premiere(25, 1, 0) : Identity::after_effects();
    if (premiere && !with_version) id.version[0].reset();
    return std::make_unique<velmora::host::Host>(velmora::host::default_plugin_path(), id);
}

}  // namespace entry_test
