#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/scoped_env.h"
#include "platform/tests/scratch_folder.h"
#include "platform/user_defaults.h"
#include "utilities_app/tests/loopback_https_server.h"
#include "utilities_app/tests/recording_master.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora_test::LoopbackHttpsServer;
using velmora_test::profile_reply;
using velmora_test::read_file;
using velmora_test::ScopedEnv;


// The message part of each log line ("<date> <time> VLUtilities[pid:tid] message").
std::vector<std::string> messages(std::string const& text) {
    static const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} VLUtilities\[\d+:\d+\] (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) out.push_back(m[1]);
        else out.push_back("(unframed) " + l);
    }
    return out;
}

// True when `wanted` appear in `lines` in this order (other lines between them allowed).
bool in_order(std::vector<std::string> const& lines, std::vector<std::string> const& wanted) {
    std::size_t next = 0;
    for (auto const& l : lines)
        if (next < wanted.size() && l == wanted[next]) ++next;
    return next == wanted.size();
}

bool contains(std::vector<std::string> const& lines, std::string const& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}


class VLUtilitiesProgram : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("vlu");
        root_ = scratch_->path();
        root_env_.emplace("VELMORA_ROOT", root_.string());
        home_env_.emplace("HOME", std::string("/home/t\xc3\xbc"));
        xdg_env_.emplace("XDG_CONFIG_HOME", std::nullopt);
        sandbox_env_.emplace("APP_SANDBOX_CONTAINER_ID", std::nullopt);
        logs_ = root_ / "home/t\xc3\xbc/Library/Application Support/Velmora/Logs";
        fs::create_directories(logs_);
    }

    void use_server(LoopbackHttpsServer const& server, std::optional<int> server_id = std::nullopt) {
        velmora::platform::user_defaults defaults("VLUtilities");
        defaults.set_string("info_server", server.base_url());
        defaults.set_string("ca_bundle", server.certificate_file().string());
        if (server_id) defaults.set_integer("serverID", *server_id);
        ASSERT_TRUE(defaults.synchronize());
    }

    // Runs the program with `args`; its original standard error goes to a file.
    int run(std::vector<std::string> const& args) {
        std::vector<std::string> all{VLUTILITIES_EXECUTABLE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = (root_ / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1000;
        int status = 0;
        for (int i = 0; i < 600; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -3000;
    }

    // The one per-start log of the program in the logs folder.
    std::optional<fs::path> log_file() const {
        static const std::regex name(R"(VLUtilities-log-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.txt)");
        std::optional<fs::path> found;
        for (auto const& e : fs::directory_iterator(logs_)) {
            if (!std::regex_match(e.path().filename().string(), name)) continue;
            if (found) return std::nullopt;
            found = e.path();
        }
        return found;
    }
    std::vector<std::string> log_messages() const {
        const auto file = log_file();
        return file ? messages(read_file(*file)) : std::vector<std::string>{"(no single log file)"};
    }
    std::vector<std::string> stderr_messages() const { return messages(read_file(root_ / "stderr.txt")); }

    std::optional<velmora_test::ScratchFolder> scratch_;
    fs::path root_, logs_;
    std::optional<ScopedEnv> root_env_, home_env_, xdg_env_, sandbox_env_;
};

TEST_F(VLUtilitiesProgram, DownloadModeAsksForEachProfileAndLogsIntoItsOwnFile) {
    LoopbackHttpsServer server(root_ / "server", [](LoopbackHttpsServer::Request const& r) {
        return LoopbackHttpsServer::Reply{200, profile_reply(r.body.substr(r.body.rfind('=') + 1)), 0ms};
    });
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "12", "34", "Model - Profile"}), 0);

    const auto log = log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "DORizezidiz running -Release");
    EXPECT_TRUE(in_order(log, {"--Running as DOWNLOAD--", "Setup for profiles: 12+34", "Download profile: Model - Profile",
                               "Doing multiple profile XML downloads",
                               "Post string: event_name=DOWNLOAD_PS&event_data=12",
                               "Post string: event_name=DOWNLOAD_PS&event_data=34",
                               "Download info received for 2 file(s)"}))
        << ::testing::PrintToString(log);
    // The chosen region is USA when no preference is stored.
    EXPECT_TRUE(contains(log, "File 1: https://us.example/12.zip") || contains(log, "File 1: https://us.example/34.zip"));
    EXPECT_EQ(server.requests().size(), 2u);

    // What was logged before the redirection stayed on the original standard error.
    const auto before = stderr_messages();
    EXPECT_EQ(before, std::vector<std::string>{"No preferences found, defaulting to USA"});
}

// A hostile server: an address of another scheme is refused and ends the
// run as failed; a line feed in an address cannot forge a log line.
TEST_F(VLUtilitiesProgram, AddressesThatAreNotHttpsAreRefusedAndServerTextIsLoggedEscaped) {
    const std::string forged = "2026-01-01 00:00:00.000 VLUtilities[1:1] forged";
    const struct {
        std::string address;  // as it stands in the reply (XML attribute text)
        std::string logged;
        int status;
    } cases[] = {
        {"file:///etc/shadow", "File 1: refused, not an https address: file:///etc/shadow", 1},
        {"http://us.example/12.zip", "File 1: refused, not an https address: http://us.example/12.zip", 1},
        // (the reply's spaces arrive as "+")
        {"https://us.example/a&#10;" + forged,
         "File 1: refused, not an https address: https://us.example/a\\n2026-01-01+00:00:00.000+VLUtilities[1:1]+forged", 1},
        {"https://us.example/12.zip", "File 1: https://us.example/12.zip", 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        const std::string body = R"(<?xml version="1.0"?><Reply><ProfilesVL><url server_id="1" url=")" + c.address +
                                 R"("/></ProfilesVL></Reply>)";
        LoopbackHttpsServer server(root_ / "server", [&](LoopbackHttpsServer::Request const&) {
            return LoopbackHttpsServer::Reply{200, body, 0ms};
        });
        use_server(server);
        EXPECT_EQ(run({"DOWNLOAD", "12", "Model - Profile"}), c.status) << c.address;
        const auto log = log_messages();
        EXPECT_TRUE(contains(log, c.logged)) << ::testing::PrintToString(log);
        EXPECT_EQ(contains(log, "Download failed: Failed due to invalid data from server"), c.status == 1) << c.address;
        EXPECT_FALSE(contains(log, "forged")) << "a line of its own";
        for (const auto& l : log) EXPECT_EQ(l.rfind("(unframed)", 0), std::string::npos) << l;
    }
}

TEST_F(VLUtilitiesProgram, TheStoredRegionChoosesTheAddress) {
    LoopbackHttpsServer server(root_ / "server", [](auto const&) {
        return LoopbackHttpsServer::Reply{200, profile_reply("12"), 0ms};
    });
    use_server(server, 1);
    EXPECT_EQ(run({"DOWNLOAD", "12", "Name"}), 0);
    EXPECT_TRUE(contains(log_messages(), "File 1: https://eu.example/12.zip")) << ::testing::PrintToString(log_messages());
    EXPECT_EQ(stderr_messages(), std::vector<std::string>{"Server preference found 1"});
}

TEST_F(VLUtilitiesProgram, FailedRequestsAreLoggedInOrderAndEndWithStatusOne) {
    struct Case {
        const char* what;
        std::string body;
        bool trusted;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"empty reply", "", true,
         {"Download failed: Failed to connect to server.", "Download failed: Failed due to invalid data from server"}},
        {"malformed reply", "<Reply><ProfilesVL><url", true,
         {"Download failed: Failed to connect to server.", "Download failed: Failed due to invalid data from server"}},
        {"reply without a group", "<Reply/>", true, {"Download failed: Failed due to invalid data from server"}},
        {"certificate not trusted", profile_reply("5"), false,
         {"Download failed: Failed to connect to server.", "Download failed: Failed due to invalid data from server"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        LoopbackHttpsServer server(root_ / "server", [&](auto const&) {
            return LoopbackHttpsServer::Reply{200, c.body, 0ms};
        });
        use_server(server);
        if (!c.trusted) {
            velmora_test::write_self_signed_certificate(root_ / "other.pem", root_ / "other-key.pem");
            velmora::platform::user_defaults defaults("VLUtilities");
            defaults.set_string("ca_bundle", (root_ / "other.pem").string());
            ASSERT_TRUE(defaults.synchronize());
        }
        EXPECT_EQ(run({"DOWNLOAD", "5", "Name"}), 1);
        const auto log = log_messages();
        std::vector<std::string> failures;
        for (auto const& l : log)
            if (l.rfind("Download failed: ", 0) == 0) failures.push_back(l);
        EXPECT_EQ(failures, c.failures) << ::testing::PrintToString(log);
        EXPECT_EQ(log.back(), "Download-info run ended with status 1");
    }
}

TEST_F(VLUtilitiesProgram, CommandLinesWithoutProfilesEndAtOnceWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {{"UPDATE", "x"}, 255, {"--Running as UPDATE--"}},
        {{"download", "12", "Name"}, 255, {"--Running as download--"}},
        {{"DOWNLOAD", "12"}, 2, {"--Running as DOWNLOAD--", "Incorrect arguments provided"}},
        {{"DOWNLOAD", "Name", "12"}, 2, {"--Running as DOWNLOAD--", "Setup for profiles: "}},
        {{"DOWNLOAD"}, 0, {"--No command given, nothing to do--"}},
        {{}, 0, {"--No command given, nothing to do--"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        EXPECT_EQ(run(c.args), c.status);
        const auto log = log_messages();
        EXPECT_TRUE(in_order(log, c.logged)) << ::testing::PrintToString(log);
        for (auto const& l : log) EXPECT_EQ(l.find("Post string"), std::string::npos) << l;
    }
}

TEST_F(VLUtilitiesProgram, WithoutALogFolderStandardErrorStaysAndTheProgramRunsOn) {
    fs::remove_all(logs_);
    LoopbackHttpsServer server(root_ / "server", [](auto const&) {
        return LoopbackHttpsServer::Reply{200, profile_reply("3"), 0ms};
    });
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "3", "Name"}), 0);
    EXPECT_FALSE(fs::exists(logs_));
    const auto err = stderr_messages();
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[1].rfind("Cannot open log file " + logs_.string() + "/VLUtilities-log-", 0), 0u) << err[1];
    EXPECT_TRUE(in_order(err, {"--Running as DOWNLOAD--", "Download info received for 1 file(s)"}))
        << ::testing::PrintToString(err);
}

TEST_F(VLUtilitiesProgram, OlderLogsOfItsOwnPrefixAreRotatedAndThePluginsAreLeftAlone) {
    const std::string own_old = "VLUtilities-log-2020-01-01-10-00-00.txt";
    const std::string plugin_old = "VelmoraPP-NC-log-2020-01-01-10-00-00.txt";
    std::ofstream(logs_ / own_old) << "old utility line\n";
    std::ofstream(logs_ / plugin_old) << "old plug-in line\n";
    // A slow reply keeps the program running while its rotation thread works.
    LoopbackHttpsServer server(root_ / "server", [](auto const&) {
        return LoopbackHttpsServer::Reply{200, profile_reply("3"), 1500ms};
    });
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "3", "Name"}), 0);
    EXPECT_FALSE(fs::exists(logs_ / own_old));
    EXPECT_EQ(read_file(logs_ / "VLUtilities-log-01.txt"), own_old + "\nold utility line\n");
    EXPECT_EQ(read_file(logs_ / plugin_old), "old plug-in line\n");
}

// The utility links nothing of the GPU layer or the plug-in's shared
// platform library, and carries no run path into the build tree.
TEST(VLUtilitiesExecutable, NeedsOnlySystemLibrariesAndHasNoRunPath) {
    const auto output_of = [](const std::string& command) {
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
            ::pclose(pipe);
        }
        return text;
    };
    const std::string dynamic = output_of(std::string("readelf -d '") + VLUTILITIES_EXECUTABLE + "'");
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(dynamic.find("PATH)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("velmora"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("OpenCL"), std::string::npos) << dynamic;
}

}  // namespace
