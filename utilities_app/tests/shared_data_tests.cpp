#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/scratch_folder.h"
#include "platform/user_defaults.h"
#include "utilities_app/shared_data.h"

namespace {

namespace fs = std::filesystem;

using velmora_test::read_file;

// SharedData is one per process and redirects standard error, so each case
// runs in a child process and reports its failed checks through a file.
template <typename Body>
std::string in_child(fs::path const& report, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> failures;
        body(failures);
        std::ofstream out(report);
        for (auto const& f : failures) out << f << "\n";
        out.close();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally";
    return read_file(report);
}

#define CHILD_CHECK(cond) \
    if (!(cond)) failures.push_back(#cond)

TEST(SharedData, IsCreatedOnceForAllThreadsWithTheFixedValuesAndWritesTheRegionThrough) {
    velmora_test::ScratchFolder scratch("shared");
    const fs::path root = scratch.path();
    const fs::path logs = root / "home/u/Library/Application Support/Velmora/Logs";
    fs::create_directories(logs);
    const std::string failures = in_child(root / "report.txt", [&](std::vector<std::string>& failures) {
        ::setenv("VELMORA_ROOT", root.c_str(), 1);
        ::setenv("HOME", "/home/u", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
        std::vector<SharedData*> seen(8, nullptr);
        std::vector<std::string> log_files(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                seen[i] = &SharedData::sharedInstance();
                log_files[i] = seen[i]->logFile();
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < 8; ++i) {
            CHILD_CHECK(seen[i] == seen[0]);
            CHILD_CHECK(!log_files[i].empty() && log_files[i] == log_files[0]);
        }
        SharedData& s = SharedData::sharedInstance();
        const std::string product = root.string() + "/Library/Application Support/Velmora";
        CHILD_CHECK(s.pluginName() == "Velmora");
        CHILD_CHECK(s.globalRootDir() == product);
        CHILD_CHECK(s.globalResourceDir() == product + "/Resources");
        CHILD_CHECK(s.homeRegDir() == root.string() + "/home/u/Library/Application Support/Velmora");
        CHILD_CHECK(s.logDir() == logs.string());
        CHILD_CHECK(s.RkXmlPrefix() == "rkCamList_v");
        CHILD_CHECK(s.VlXmlPrefix() == "vlCameraList_v");
        CHILD_CHECK(s.moveResourceCommand() == "MoveResourceVL:");
        CHILD_CHECK(s.isSandboxed());
        CHILD_CHECK(!s.downloadComplete());
        CHILD_CHECK(s.appMode() == 0);
        CHILD_CHECK(s.serverID() == 0);
        CHILD_CHECK(fs::path(s.logFile()).parent_path() == logs);
        s.updateServerID(3);
        CHILD_CHECK(s.serverID() == 3);
        CHILD_CHECK(velmora::platform::user_defaults("VLUtilities").integer_for_key("serverID") == 3);
        std::string copied = "Other";
        s.setPluginName(copied);
        copied[0] = 'X';
        CHILD_CHECK(s.pluginName() == "Other");
    });
    EXPECT_EQ(failures, "");
}

}  // namespace
