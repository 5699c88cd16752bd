/*
 * Runs the built VLUtilities program as a child process and judges it from outside: by its exit
 * status, its log, its two standard streams, the files it installs and, for the window form, the
 * states it records. The fixture points the environment at a scratch folder, a loopback HTTPS
 * server plays the maker's server, and the settings store tells the program where that server is.
 * A networked test builds the server, calls use_server(), calls run(), and then reads the results
 * back through the log and stream helpers. The handler needs the address that use_server() stores,
 * so that call has to come before the run. The last test starts no run and inspects the
 * executable's dynamic section instead.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/command_output.h"
#include "platform/tests/scoped_env.h"
#include "platform/tests/scratch_folder.h"
#include "platform/user_defaults.h"
#include "logging/log_text.h"
#include "utilities_app/tests/loopback_https_server.h"
#include "utilities_app/tests/recording_master.h"
#include "utilities_app/tests/zip_writer.h"

// Passed to posix_spawn as the child's environment, so the program starts with whatever variables
// the test process holds at the moment run() is called.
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
    // Group 1 is the message. The whole line has to match, so a message is taken only when date,
    // time, program name and both ids stand in front of it.
    static const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} VLUtilities\[\d+:\d+\] (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        std::smatch m;
        // A line without the frame is kept under a prefix instead of being dropped, so comparisons
        // with an exact list fail on it and a test can look for the prefix itself.
        if (std::regex_match(l, m, line)) out.push_back(m[1]);
        else out.push_back("(unframed) " + l);
    }
    return out;
}

// Compares whole messages, not parts of them: "forged" is found only when some line's complete
// message is that one word.
bool contains(std::vector<std::string> const& lines, std::string const& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// True when `wanted` appear in `lines` in this order (other lines between them allowed).
bool in_order(std::vector<std::string> const& lines, std::vector<std::string> const& wanted) {
    // One greedy pass, with `next` as the index of the text still awaited. With lines A, B, A the
    // wanted list A, A is met by the first and third lines, while B, A, B stops at next == 2 and
    // gives false. An empty wanted list gives true.
    std::size_t next = 0;
    for (auto const& l : lines)
        if (next < wanted.size() && l == wanted[next]) ++next;
    return next == wanted.size();
}


// Each test gets its own root folder and environment. The environment belongs to the whole test
// process, so the guards are kept as members and stay in force for every run() the test makes.
class VLUtilitiesProgram : public ::testing::Test {
protected:
    // The scratch folder has to come first, because the root variable and the paths are built from
    // it. HOME is given without the root, while the files are expected under the root joined with
    // that home; the two UTF-8 bytes in the user name put a non-ASCII path through every run.
    void SetUp() override {
        scratch_.emplace("vlu");
        root_ = scratch_->path();
        root_env_.emplace("VELMORA_ROOT", root_.string());
        home_env_.emplace("HOME", std::string("/home/t\xc3\xbc"));
        xdg_env_.emplace("XDG_CONFIG_HOME", std::nullopt);
        // Sandboxed: the program installs into the home folder by itself;
        // the helper's road is tested with the real helper elsewhere.
        sandbox_env_.emplace("APP_SANDBOX_CONTAINER_ID", "test");
        // No display: the console form (the window form is followed through
        // its recorded states below).
        display_env_.emplace("DISPLAY", std::nullopt);
        wayland_env_.emplace("WAYLAND_DISPLAY", std::nullopt);
        product_ = root_ / "home/t\xc3\xbc/Library/Application Support/Velmora";
        logs_ = product_ / "Logs";
        // The program is not expected to create this folder itself
        // (WithoutALogFolderStandardErrorStaysAndTheProgramRunsOn checks that), so a run has a log
        // file only if the folder is here beforehand.
        fs::create_directories(logs_);
    }

    // The maker's server on loopback: download-info replies whose addresses
    // point back at it ("/us/<id>.zip", "/eu/<id>.zip"), the archives
    // themselves ("<id>/<id>_profile.pack" inside), and one camera list.
    LoopbackHttpsServer::Handler maker_server(std::chrono::milliseconds delay = 0ms) {
        // The handler captures the fixture by pointer and the delay by value. A test can build one
        // on the spot, as in maker_server()(r), to pass on the requests it doesn't want to answer
        // itself.
        return [this, delay](LoopbackHttpsServer::Request const& r) {
            // Only the profile requests are slowed.
            LoopbackHttpsServer::Reply reply{200, "", r.method == "POST" && r.body != "event_name=XML_DOWNLOAD" ? delay : 0ms};
            // Read at each request and not when the handler is made: the server's address is known
            // only once the server exists, and use_server() stores it afterwards. A request before
            // that call would dereference an empty optional.
            const std::string base = *base_url_;
            if (r.method == "POST" && r.body.rfind("event_name=DOWNLOAD_PS&event_data=", 0) == 0) {
                // Takes what follows the last equals sign: "event_name=DOWNLOAD_PS&event_data=12"
                // gives "12".
                const std::string id = r.body.substr(r.body.rfind('=') + 1);
                // Both regions offer the same archive under different paths, so the path the
                // program asks for shows which region it chose.
                reply.body = "<Reply><ProfilesVL><url server_id=\"1\" url=\"" + base + "/us/" + id +
                             ".zip\"/><url server_id=\"2\" url=\"" + base + "/eu/" + id + ".zip\"/></ProfilesVL></Reply>";
            } else if (r.method == "POST" && r.body == "event_name=XML_DOWNLOAD") {
                reply.body = "<Reply><Server><bucket server_id=\"1\" domain=\"" + base +
                             "\"/></Server><xml_path><velmora path=\"/lists/vlCameraList_v2.xml\"/></xml_path></Reply>";
            } else if (r.method == "GET" && r.path == "/lists/vlCameraList_v2.xml") {
                reply.body = camera_list;
            } else if (r.method == "GET" && r.path.size() > 8 && r.path.ends_with(".zip")) {
                // The region prefix and the ".zip" ending are four characters each. "/us/12.zip"
                // has ten, so two characters from position 4 remain: "12". The size test above
                // ensures that the id has at least one character.
                const std::string id = r.path.substr(4, r.path.size() - 8);
                // The archive is made at the first request and reused for later ones, for either
                // region. It stays in the root folder under this name, where the download test
                // reads its size to know the byte count the program should print.
                const fs::path zip = root_ / ("made-" + id + ".zip");
                if (!fs::exists(zip)) velmora_test::write_zip(zip, {{id + "/" + id + "_profile.pack", "pack " + id}});
                reply.body = read_file(zip);
            } else {
                reply.status = 404;
            }
            return reply;
        };
    }
    const std::string camera_list =
        R"(<manufacturers><manufacturer name="M"><models><model name="X"><profiles>)"
        R"(<profile id="12" pack="12" name="P" range="Full" delog="D"/></profiles></model></models></manufacturer></manufacturers>)";
    std::optional<std::string> base_url_;
    fs::path product_;
    // Lets the window test build its server before it has chosen the handler: the server's own
    // lambda calls whatever stands here when a request arrives.
    LoopbackHttpsServer::Handler handler_;

    // The program is a separate process, so the address and the certificate reach it through
    // stored settings, which have to be synchronized before run(). The region is written only when
    // given; otherwise the program meets a store without that preference and has to fall back to
    // its default.
    void use_server(LoopbackHttpsServer const& server, std::optional<int> server_id = std::nullopt) {
        base_url_ = server.base_url();
        velmora::platform::user_defaults defaults("VLUtilities");
        defaults.set_string("info_server", server.base_url());
        defaults.set_string("ca_bundle", server.certificate_file().string());
        if (server_id) defaults.set_integer("serverID", *server_id);
        ASSERT_TRUE(defaults.synchronize());
    }

    // Runs the program with `args`; its original standard error goes to a
    // file. -3000 when it runs longer than `wait`; its peak resident memory
    // goes to `peak_kib` when given.
    int run(std::vector<std::string> const& args, std::chrono::milliseconds wait = 30s, long* peak_kib = nullptr) {
        std::vector<std::string> all{VLUTILITIES_EXECUTABLE};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of `all`, so that vector must not change between
        // here and the spawn. The closing null pointer is what ends the argument list for the
        // child.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both streams are truncated at each start, so the two text files hold the output of the
        // latest run only. A test that runs the program several times has to read them before the
        // next run.
        const std::string err = (root_ / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string out = (root_ / "stdout.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The negative results lie outside 0 to 255 and so can't be mistaken for an exit status:
        // -1000 means the program could not be started, -2000 that it ended without exiting by
        // itself, for example by a signal, and -3000 that it was killed for running too long.
        if (spawned != 0) return -1000;
        int status = 0;
        rusage usage{};
        // Polls without blocking, so that a hanging program can be given up on. Time is counted in
        // sleeps of 50 ms, not read from a clock: the default of 30 s is 600 polls and may last
        // somewhat longer in reality. wait4 is used because it also reports the child's resource
        // usage, whose ru_maxrss is in KiB on Linux.
        for (auto waited = 0ms; waited < wait; waited += 50ms) {
            if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
                if (peak_kib) *peak_kib = usage.ru_maxrss;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
            }
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        // The blocking wait4 before this has collected the killed child, so the usage figures are
        // final and the program can't go on writing into the folders of the next case.
        if (peak_kib) *peak_kib = usage.ru_maxrss;
        return -3000;
    }

    // The one per-start log of the program in the logs folder.
    std::optional<fs::path> log_file() const {
        // Only names carrying a full date and time to the second match. A rotated file such as
        // "VLUtilities-log-01.txt" and logs with another prefix are passed over.
        static const std::regex name(R"(VLUtilities-log-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.txt)");
        std::optional<fs::path> found;
        for (auto const& e : fs::directory_iterator(logs_)) {
            if (!std::regex_match(e.path().filename().string(), name)) continue;
            // A second match also gives no result, so callers can't tell "none" from "several".
            // Tests with more than one run therefore have to empty the logs folder before each of
            // them.
            if (found) return std::nullopt;
            found = e.path();
        }
        return found;
    }
    // No logs and no installed profiles, as before a case's run.
    void start_afresh() {
        // The logs go because log_file() accepts exactly one, and the profiles go so that an
        // earlier case's install can't satisfy a later check. A camera list that an earlier case
        // installed is not removed.
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        fs::remove_all(product_ / "VLProfiles");
    }

    std::vector<std::string> log_messages() const {
        const auto file = log_file();
        // The placeholder keeps the list non-empty when there is no usable log, so tests may call
        // front() or back() on it, and the printed failure then says what was wrong.
        return file ? messages(read_file(*file)) : std::vector<std::string>{"(no single log file)"};
    }
    std::vector<std::string> stderr_messages() const { return messages(read_file(root_ / "stderr.txt")); }

    std::optional<velmora_test::ScratchFolder> scratch_;
    fs::path root_, logs_;
    // Members are destroyed in reverse order, so the environment guards are released before
    // scratch_ is. They are optionals because SetUp() fills them once the folder's path is known,
    // and because a test can release one early, as the refused-settings test does with the sandbox
    // variable.
    std::optional<ScopedEnv> root_env_, home_env_, xdg_env_, sandbox_env_, display_env_, wayland_env_;
};

// The last argument is the name shown for the download and the ones between the command and it are
// profile ids, which is why "12" and "34" appear in the log as "12+34" and the third argument on
// its own.
TEST_F(VLUtilitiesProgram, DownloadModeFetchesUnpacksAndInstallsEachProfileThenRefreshesTheCameraList) {
    LoopbackHttpsServer server(root_ / "server", maker_server());
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "12", "34", "Model - Profile"}), 0);

    const auto log = log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "DORizezidiz running -Release");
    EXPECT_TRUE(in_order(log, {"--Running as DOWNLOAD--", "Setup for profiles: 12+34", "Download profile: Model - Profile",
                               "Doing multiple profile XML downloads",
                               "Post string: event_name=DOWNLOAD_PS&event_data=12",
                               "Post string: event_name=DOWNLOAD_PS&event_data=34",
                               "Download info received for 2 file(s)", "DownloadProtocol - download",
                               "DownloadProtocol - install", "Doing xml XML download", "XML Download Started",
                               "New XML(s) installed successfully, or XMLs already up to date",
                               "Download run ended with status 0"}))
        << ::testing::PrintToString(log);
    // Installed in the home product folder (a sandboxed run), nothing left behind.
    EXPECT_EQ(read_file(product_ / "VLProfiles/12/12_profile.pack"), "pack 12");
    EXPECT_EQ(read_file(product_ / "VLProfiles/34/34_profile.pack"), "pack 34");
    EXPECT_EQ(read_file(product_ / "vlCameraList_v2.xml"), camera_list);
    // Compares the complete listing, so a leftover archive or temporary file in the product folder
    // fails the test. Directory order is unspecified, hence the sort; capitals sort before small
    // letters, which puts "vlCameraList_v2.xml" last.
    std::vector<std::string> left;
    for (auto const& e : fs::directory_iterator(product_)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Logs", "VLProfiles", "vlCameraList_v2.xml"}));
    // The chosen region is USA when no preference is stored.
    std::vector<std::string> fetched;
    for (auto const& r : server.requests())
        if (r.method == "GET") fetched.push_back(r.path);
    // Sorted because the test doesn't depend on the order in which the two archives are requested.
    // The list still has to match exactly, so a second fetch or one from the other region would
    // show.
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/lists/vlCameraList_v2.xml", "/us/12.zip", "/us/34.zip"}));

    // A person following the run sees each file at 100 % with its bytes.
    const std::string out = read_file(root_ / "stdout.txt");
    for (std::string id : {"12", "34"}) {
        // The expected count comes from the archive the server really sent, and the program has to
        // print it twice, as the bytes received and as the total.
        const auto size = fs::file_size(root_ / ("made-" + id + ".zip"));
        EXPECT_NE(out.find(id + ".zip: 100% (" + std::to_string(size) + " of " + std::to_string(size) + " bytes)"),
                  std::string::npos)
            << out;
    }
    EXPECT_NE(out.find("Installed."), std::string::npos) << out;

    // What was logged before the redirection stayed on the original standard error.
    const auto before = stderr_messages();
    // The equality covers the whole stream: this one message is all that may appear there, so any
    // later message that missed the log file would fail here.
    EXPECT_EQ(before, std::vector<std::string>{"No preferences found, defaulting to USA"});
}

// A hostile server: an address of another scheme is refused and ends the
// run as failed; a line feed in an address cannot forge a log line.
TEST_F(VLUtilitiesProgram, AddressesThatAreNotHttpsAreRefusedAndServerTextIsLoggedEscaped) {
    // Carries a complete and valid frame on purpose. If the line feed before it reached the log
    // unescaped, messages() would read the rest as a genuine line with the message "forged".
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
        // ("SELF" stands for the server's own address.)
        {"SELF/us/12.zip", "File 1: SELF/us/12.zip", 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        // Declared before the server and filled after it: the handler refers to this variable, and
        // the reply's text may need the server's address, which exists only once the server does.
        // No request comes before run(), so the empty value is never sent.
        std::string body;
        LoopbackHttpsServer server(root_ / "server", [&](LoopbackHttpsServer::Request const& r) {
            // Only the download-info request gets the prepared reply. Archives and the camera list
            // come from the usual handler, so the accepted address can complete a whole run with
            // status 0.
            if (r.method == "GET" || r.body == "event_name=XML_DOWNLOAD") return maker_server()(r);
            return LoopbackHttpsServer::Reply{200, body, 0ms};
        });
        auto self = [&](std::string text) {
            if (text.find("SELF") != std::string::npos) text.replace(text.find("SELF"), 4, server.base_url());
            return text;
        };
        body = R"(<?xml version="1.0"?><Reply><ProfilesVL><url server_id="1" url=")" + self(c.address) +
               R"("/></ProfilesVL></Reply>)";
        use_server(server);
        EXPECT_EQ(run({"DOWNLOAD", "12", "Model - Profile"}), c.status) << c.address;
        const auto log = log_messages();
        EXPECT_TRUE(contains(log, self(c.logged))) << ::testing::PrintToString(log);
        // Checks both directions: the failure line has to be there when the status is 1 and has to
        // be missing when it is 0.
        EXPECT_EQ(contains(log, "Download failed: Failed due to invalid data from server"), c.status == 1) << c.address;
        EXPECT_FALSE(contains(log, "forged")) << "a line of its own";
        // Catches a split in the log that the check for "forged" would miss, where the part after
        // the line break has no valid frame of its own.
        for (const auto& l : log) EXPECT_EQ(l.rfind("(unframed)", 0), std::string::npos) << l;
    }
}

TEST_F(VLUtilitiesProgram, TheStoredRegionChoosesTheAddress) {
    LoopbackHttpsServer server(root_ / "server", maker_server());
    use_server(server, 1);
    EXPECT_EQ(run({"DOWNLOAD", "12", "Name"}), 0);
    // The stored number counts from zero while the reply's server_id counts from one: a preference
    // of 1 selects the entry with server_id 2, whose address is "/eu/12.zip". Without a preference
    // the first entry, "/us/", is used.
    bool europe = false;
    for (auto const& r : server.requests()) europe |= r.path == "/eu/12.zip";
    EXPECT_TRUE(europe);
    EXPECT_EQ(stderr_messages(), std::vector<std::string>{"Server preference found 1"});
}

TEST_F(VLUtilitiesProgram, AFailedDownloadEndsWithStatusOneAndLeavesNothingBehind) {
    // Every GET fails while the POST requests are answered as usual, so the program gets its
    // addresses and fails only at the archive itself.
    LoopbackHttpsServer server(root_ / "server", [this](LoopbackHttpsServer::Request const& r) {
        if (r.method == "GET") return LoopbackHttpsServer::Reply{404, "<html>Not found</html>"};
        return maker_server()(r);
    });
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "12", "Name"}), 1);
    const auto log = log_messages();
    EXPECT_TRUE(in_order(log, {"Task failed with error: HTTP status 404 (-1011)",
                               "Download failed: Failed to download camera profile.",
                               "Download run ended with status 1"}))
        << ::testing::PrintToString(log);
    // Even the parent folder must be missing: nothing may be created for the install before the
    // download has succeeded.
    EXPECT_FALSE(fs::exists(product_ / "VLProfiles"));
    EXPECT_FALSE(fs::exists(product_ / "12.zip"));
    EXPECT_NE(read_file(root_ / "stdout.txt").find("Download failed: Failed to download camera profile."), std::string::npos);
}

TEST_F(VLUtilitiesProgram, FailedRequestsAreLoggedInOrderAndEndWithStatusOne) {
    struct Case {
        const char* what;
        std::string body;
        bool trusted;
        std::vector<std::string> failures;
    };
    // The failure lists are compared exactly, in number and order. An empty or broken reply yields
    // two lines, the connection failure and then the data failure. "<Reply/>" can be parsed but
    // holds no profiles, so only the data failure follows. An untrusted certificate yields the
    // connection failure alone.
    const Case cases[] = {
        {"empty reply", "", true,
         {"Download failed: Failed to connect to server.", "Download failed: Failed due to invalid data from server"}},
        {"malformed reply", "<Reply><ProfilesVL><url", true,
         {"Download failed: Failed to connect to server.", "Download failed: Failed due to invalid data from server"}},
        {"reply without a group", "<Reply/>", true, {"Download failed: Failed due to invalid data from server"}},
        {"certificate not trusted", profile_reply("5"), false, {"Download failed: Failed to connect to server."}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        LoopbackHttpsServer server(root_ / "server", [&](auto const&) {
            return LoopbackHttpsServer::Reply{200, c.body, 0ms};
        });
        use_server(server);
        // Has to follow use_server(), which stores the matching certificate. This replaces it with
        // an unrelated one, so the server's certificate can't be verified. The server itself would
        // have sent a valid reply.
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
        EXPECT_EQ(log.back(), "Download run ended with status 1");
    }
}

TEST_F(VLUtilitiesProgram, CommandLinesWithoutProfilesEndAtOnceWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> logged;
    };
    // The command is case-sensitive, so "download" is as unknown as "UPDATE" and gives 255. In
    // "DOWNLOAD Name 12" the last argument, 12, is taken as the name, which leaves "Name" as the
    // only candidate id; it is not accepted, so the list of profiles is logged empty and the
    // status is 2. "DOWNLOAD" alone counts as no command and gives 0.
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
        // No server is set up for these cases, and none may be needed: the program has to end
        // before it sends its first request.
        for (auto const& l : log) EXPECT_EQ(l.find("Post string"), std::string::npos) << l;
    }
}

// The download window without a display: each run is followed through what
// the window shows, a scripted user closes the sheet and presses Done, and
// the program ends with status 0 whatever happened.
TEST_F(VLUtilitiesProgram, TheWindowShowsEachRunAndTheProgramEndsWithStatusZero) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<LoopbackHttpsServer::Handler()> server;  // none: nothing listens
        std::vector<std::string> states;
        std::string last;
    };
    // Common ending of the expected sheet texts. Its final quotation mark closes the one that each
    // entry below opens before the message.
    const std::string sheet = "//Please contact:/support@brackwater.com\"";
    const Case cases[] = {
        {"installed", {"DOWNLOAD", "12", "34", "Model - Profile"}, [&] { return maker_server(); },
         {"waiting", "downloading", "installing", "done"},
         "done | ring complete \"Profiles/ready to use\" | Done enabled | pack enabled"},
        {"file not found", {"DOWNLOAD", "77", "Name"},
         [&] {
             return LoopbackHttpsServer::Handler([&](LoopbackHttpsServer::Request const& r) {
                 if (r.method == "POST") return LoopbackHttpsServer::Reply{200, "<Reply><ProfilesVL><url server_id=\"1\" url=\"" + *base_url_ + "/gone.zip\"/></ProfilesVL></Reply>"};
                 return LoopbackHttpsServer::Reply{404, "no"};
             });
         },
         {"waiting", "downloading", "failed"},
         "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled"},
        {"malformed reply", {"DOWNLOAD", "12", "Name"},
         [] { return LoopbackHttpsServer::Handler([](auto const&) { return LoopbackHttpsServer::Reply{200, "<Reply><url"}; }); },
         {"waiting", "failed"}, "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled"},
        {"refused connection", {"DOWNLOAD", "12", "Name"}, nullptr, {"waiting", "failed"},
         "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled"},
        {"incorrect arguments", {"DOWNLOAD", "12"}, nullptr, {"failed"},
         "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled"},
    };
    // Looked up by the case's `what`, so the keys have to be spelled the same. A case without an
    // entry, such as "installed", has no sheet text checked.
    const std::map<std::string, std::string> sheets = {
        {"file not found", "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": \"Failed to download camera profile." + sheet},
        {"malformed reply", "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": \"Failed due to invalid data from server" + sheet},
        {"refused connection", "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": \"Failed to connect to server." + sheet},
        {"incorrect arguments", "failed | ring failed \"Profile/not ready to use\" | Done enabled | pack disabled | sheet \"Error\": \"Incorrect arguments provided" + sheet},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        std::unique_ptr<LoopbackHttpsServer> server;
        if (c.server) {
            // The server comes first and its handler second. The lambda reads handler_ only when a
            // request arrives, and the first one can't come before run() below.
            server = std::make_unique<LoopbackHttpsServer>(root_ / "server", [&](auto const& r) { return handler_(r); });
            handler_ = c.server();
            use_server(*server);
        } else {
            // Nothing is expected to listen at this address, so a connection is refused at once.
            // It also replaces the address of the previous case's server, which is still stored.
            // With incorrect arguments the run fails without any connection.
            velmora::platform::user_defaults defaults("VLUtilities");
            defaults.set_string("info_server", "https://127.0.0.1:1");
            ASSERT_TRUE(defaults.synchronize());
        }
        // Each case records into its own folder, so states and pictures of different runs can't
        // mix. The same number names the copied pictures at the end of the loop.
        const fs::path states = root_ / ("window-" + std::to_string(++n));
        ScopedEnv record("VLUTILITIES_WINDOW_RECORD", states.string());
        EXPECT_EQ(run(c.args), 0);
        std::vector<std::string> names, lines;
        std::istringstream in(read_file(states / "states.txt"));
        for (std::string l; std::getline(in, l);) {
            // The first word of a state line is also the base name of its picture. Its first three
            // characters are dropped to get the state's name: a word of seven characters ending in
            // "done" leaves the last four. What follows the first space is the description
            // compared with `last`.
            const std::string name = l.substr(3, l.find(' ') - 3);
            // A state may be recorded many times in a row, for instance as progress advances or a
            // sheet opens. Repeats are folded, so waiting, downloading, downloading, done becomes
            // three names.
            if (names.empty() || names.back() != name) names.push_back(name);
            lines.push_back(l.substr(l.find(' ') + 1));
            EXPECT_TRUE(fs::exists(states / (l.substr(0, l.find(' ')) + ".png"))) << l;
        }
        EXPECT_EQ(names, c.states);
        ASSERT_FALSE(lines.empty());
        // The scripted user has closed any sheet by now, so the final line describes the window
        // without one. The sheet's own text has to be looked for in the earlier lines.
        EXPECT_EQ(lines.back(), c.last);
        if (auto it = sheets.find(c.what); it != sheets.end()) {
            // The sheet's text as the user saw it before closing it.
            std::vector<std::string> shown;
            for (auto const& l : lines)
                if (l.find("| sheet") != std::string::npos) shown.push_back(l);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), it->second);
            if (c.what == std::string("refused connection")) {
                // A refused connection is not a bad reply, so no sheet of this run may blame the
                // server's data, not only the last one.
                for (auto const& t : shown) {
                    EXPECT_EQ(t.find("invalid data"), std::string::npos) << t;
                }
            }
        }
        EXPECT_TRUE(in_order(log_messages(), {"Awake", "Download window ended", "Download window run ended with status 0"}))
            << ::testing::PrintToString(log_messages());
        // Keep one run's pictures for a person to look at.
        fs::create_directories(fs::path(VELMORA_BINARY_DIR) / "download-window-out");
        for (auto const& e : fs::directory_iterator(states))
            if (e.path().extension() == ".png")
                fs::copy_file(e.path(), fs::path(VELMORA_BINARY_DIR) / "download-window-out" / ("run-" + std::to_string(n) + "-" + e.path().filename().string()),
                              fs::copy_options::overwrite_existing);
    }
}

// A camera-list refresh that fails reports at once: the run does not wait
// out the refresh's bound, and the failure names the camera list.
TEST_F(VLUtilitiesProgram, AFailedCameraListRefreshEndsAtOnceAndNamesTheCameraList) {
    struct Case {
        const char* what;
        // An empty body means that the usual handler answers this request. That is why the first
        // case leaves it empty and fails later, at the list file.
        LoopbackHttpsServer::Reply list_request;  // the XML_DOWNLOAD request's answer
        int list_status;                          // the list file's status
        std::string failure;
    };
    const Case cases[] = {
        {"the list is not found", {}, 404, "XML(s) failed to download Failed to download camera list XML."},
        {"the list request fails", {500, "busy"}, 200, "XML(s) failed to download Failed to connect to server."},
        {"the list request is malformed", {200, "<Reply><xml_path"}, 200,
         "XML(s) failed to download Failed due to invalid data from server"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        LoopbackHttpsServer server(root_ / "server", [&](LoopbackHttpsServer::Request const& r) {
            if (r.method == "POST" && r.body == "event_name=XML_DOWNLOAD" && !c.list_request.body.empty())
                return c.list_request;
            if (r.method == "GET" && r.path == "/lists/vlCameraList_v2.xml" && c.list_status != 200)
                return LoopbackHttpsServer::Reply{c.list_status, "no"};
            return maker_server()(r);
        });
        use_server(server);
        const auto start = std::chrono::steady_clock::now();
        // The status stays 0 because the profile was installed. A failed camera-list refresh is
        // reported in the log but doesn't make the run fail.
        EXPECT_EQ(run({"DOWNLOAD", "12", "Name"}), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        const auto log = log_messages();
        EXPECT_TRUE(in_order(log, {"DownloadProtocol - install", "Doing xml XML download", c.failure,
                                   "Download run ended with status 0"}))
            << ::testing::PrintToString(log);
        EXPECT_FALSE(contains(log, "Camera-list refresh ended without an outcome")) << ::testing::PrintToString(log);
        // The profile download has similar wording, "Failed to download camera profile.". Finding
        // it here would mean that a failure of the list was reported as one of the profile.
        for (auto const& l : log) EXPECT_EQ(l.find("camera profile"), std::string::npos) << l;
        // The refresh waits at most 32 seconds; a reported failure ends it
        // long before (a loaded machine included).
        EXPECT_LT(took, 16s);
        EXPECT_FALSE(fs::exists(product_ / "vlCameraList_v2.xml"));
    }
}

// A server that never answers the camera-list request holds the refresh no
// longer than its bound (the setting "camera_list_wait_seconds", here 2
// seconds), measured between the log lines of the request and of the
// refresh's end; the unanswered request is then cancelled, so the program
// (and with it the plug-in's one-run-at-a-time launch) ends soon after, in
// the console form and in the window form alike.
TEST_F(VLUtilitiesProgram, AnUnansweredCameraListRefreshEndsAtItsBoundAndTheProgramSoonAfter) {
    struct Case {
        const char* what;
        bool window;
        std::string ended;  // the run's last line of its own
    };
    const Case cases[] = {
        {"console", false, "Download run ended with status 0"},
        {"window", true, "Download window run ended with status 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        LoopbackHttpsServer server(root_ / "server", [&](LoopbackHttpsServer::Request const& r) {
            // The delay is far longer than the run may last, so the program has to end the wait
            // itself. Other requests are answered at once, which lets the profile be installed
            // first.
            if (r.method == "POST" && r.body == "event_name=XML_DOWNLOAD")
                return LoopbackHttpsServer::Reply{200, "<Reply/>", 600s};  // ends when the server does
            return maker_server()(r);
        });
        use_server(server);
        {
            velmora::platform::user_defaults defaults("VLUtilities");
            defaults.set_integer("camera_list_wait_seconds", 2);
            ASSERT_TRUE(defaults.synchronize());
        }
        std::optional<ScopedEnv> record;
        // Setting this variable is what selects the window form here, since the fixture has
        // removed both display variables. The guard ends with the loop's pass and is empty for the
        // console case.
        if (c.window) record.emplace("VLUTILITIES_WINDOW_RECORD", (root_ / "window").string());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run({"DOWNLOAD", "12", "Name"}), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        // Today's figure without the cancel: the request time-out (60 s).
        EXPECT_LT(took, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        const auto log = log_messages();
        // The cancellation has to be logged after the line that ends the run: the run finishes
        // first, and the request still open is cut off afterwards.
        EXPECT_TRUE(in_order(log, {"DownloadProtocol - install", "Doing xml XML download",
                                   "Camera-list refresh ended without an outcome", c.ended,
                                   "Download-info request cancelled"}))
            << ::testing::PrintToString(log);
        // The cancelled request reports nothing to the refresh that gave up on it.
        for (auto const& l : log) EXPECT_EQ(l.rfind("XML(s) failed to download", 0), std::string::npos) << l;
        EXPECT_EQ(read_file(product_ / "VLProfiles/12/12_profile.pack"), "pack 12");
        // Milliseconds of the day of the first line with this message.
        const auto when = [&](std::string const& message) -> std::optional<long long> {
            static const std::regex line(R"(^\d{4}-\d{2}-\d{2} (\d{2}):(\d{2}):(\d{2})\.(\d{3}) VLUtilities\[\d+:\d+\] (.*)$)");
            std::istringstream in(read_file(*log_file()));
            for (std::string l; std::getline(in, l);) {
                // Groups 1 to 4 are hours, minutes, seconds and milliseconds, and group 5 is the
                // message. 01:02:03.004 becomes ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
                std::smatch m;
                if (std::regex_match(l, m, line) && m[5] == message)
                    return ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
            }
            return std::nullopt;
        };
        const auto asked = when("Doing xml XML download"), ended = when("Camera-list refresh ended without an outcome");
        ASSERT_TRUE(asked && ended);
        // Log times are times of day, so a run across midnight would give a negative difference.
        // Adding a day and taking the remainder corrects it: asked at 86399000 and ended at 1100
        // gives 2100. Within one day the added day drops out again.
        const long long waited = (*ended - *asked + 86400000) % 86400000;
        // Slightly below the 2 seconds set, because the two log lines are written near the start
        // and end of the wait and not exactly at them.
        EXPECT_GE(waited, 1900);
        EXPECT_LT(waited, 12000);  // on a loaded machine too
    }
}

TEST_F(VLUtilitiesProgram, WithoutALogFolderStandardErrorStaysAndTheProgramRunsOn) {
    fs::remove_all(logs_);
    LoopbackHttpsServer server(root_ / "server", maker_server());
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "3", "Name"}), 0);
    EXPECT_FALSE(fs::exists(logs_));
    const auto err = stderr_messages();
    ASSERT_GE(err.size(), 2u);
    // The first line is the message about the region, so the failure to open the log comes second.
    // Only its beginning is compared, since the rest of the file name depends on the time of the
    // start. The size check before this keeps the index in range.
    EXPECT_EQ(err[1].rfind("Cannot open log file " + logs_.string() + "/VLUtilities-log-", 0), 0u) << err[1];
    EXPECT_TRUE(in_order(err, {"--Running as DOWNLOAD--", "Download info received for 1 file(s)"}))
        << ::testing::PrintToString(err);
}

// A settings file that is not a regular file of at most 1 MiB is refused at
// once: the program goes on with the settings' defaults, says so in its log,
// and ends as it would without the file, in no more time or memory.
TEST_F(VLUtilitiesProgram, ASettingsFileItCannotUseIsRefusedAndTheDefaultsAreUsed) {
    const fs::path conf = velmora::platform::user_defaults("VLUtilities").file();
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "serverID=1\n";
    long usual_peak = 0;
    // Reference run with a usable file. These arguments end with status 2 and need no server, so
    // the peak memory measured here is that of start-up and reading the settings. The message
    // below proves that the file was really read.
    ASSERT_EQ(run({"DOWNLOAD", "Name", "12"}, 10s, &usual_peak), 2);
    ASSERT_EQ(stderr_messages(), std::vector<std::string>{"Server preference found 1"});
    // The path holds non-ASCII bytes, so the expected text is passed through the log's own
    // escaping function before it is compared.
    const std::string named = "Settings file " + velmora::logging::escape_log_text(conf.string()) + ": ";
    const std::string defaults = "; the settings' defaults are used";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string logged;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, named + "not a regular file" + defaults},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", conf); }, named + "not a regular file" + defaults},
        {"a sparse file of 1 GiB", [&] {
             std::ofstream(conf) << "serverID=1\n";
             fs::resize_file(conf, std::uintmax_t{1} << 30);
         }, named + "1073741824 bytes, more than the 1 MiB (1048576 bytes) a settings file may hold" + defaults},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        // Each `make` needs the name to be free: mkfifo and create_symlink fail on an existing
        // one, and opening a link for writing would reach its target. Removing a symbolic link
        // removes the link only.
        fs::remove(conf);
        c.make();
        long peak = 0;
        EXPECT_EQ(run({"DOWNLOAD", "Name", "12"}, 10s, &peak), 2) << "-3000: still running after 10 s";
        // The allowance is 16 MiB, as the figures are in KiB. Reading the endless device or the 1
        // GiB file into memory would go far beyond it, and waiting for a writer on the FIFO would
        // run into the 10 s limit.
        EXPECT_LE(peak, usual_peak + 16 * 1024) << "peak " << peak << " KiB, " << usual_peak << " KiB with a usual file";
        // The large file still begins with "serverID=1", so the message about the missing
        // preference shows that nothing was taken from it, not even its valid first line.
        EXPECT_EQ(stderr_messages(), std::vector<std::string>{"No preferences found, defaulting to USA"});
        const auto log = log_messages();
        EXPECT_TRUE(in_order(log, {c.logged, "--Running as DOWNLOAD--", "Setup for profiles: "}))
            << ::testing::PrintToString(log);
    }
}

// A run that needs the helper while the settings file is refused tells the
// user the file was refused and why, in the console and in the window, not
// that permission was not given: the helper's installed version is one of
// the settings. The run goes on with the defaults as far as they serve (the
// helper cannot be installed here: polkit's pkexec is missing). A usable
// file without the helper still reads as a missing permission.
TEST_F(VLUtilitiesProgram, ARefusedSettingsFileIsToldToTheUserNotAMissingPermission) {
    sandbox_env_.reset();
    // With the variable absent the program no longer installs by itself and needs the helper,
    // which is the situation this test is about. The fixture's own guard is released first, so
    // that only one guard holds the variable.
    const ScopedEnv not_sandboxed("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    const fs::path conf = velmora::platform::user_defaults("VLUtilities").file();
    fs::create_directories(conf.parent_path());
    const std::string permission = "Permission not given to install helper tool";
    const auto refused = [&](std::string const& why) { return "The settings file " + conf.string() + " was refused: " + why; };
    const std::string defaults_used = ". The default settings are used.";
    const std::string helper_unknown =
        ". Without it the helper tool's installed version is unknown, and the helper tool could not be installed.";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;  // empty: the file is used
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", conf); }, "not a regular file"},
        {"1 MiB and a byte", [&] { std::ofstream(conf, std::ios::binary) << std::string((1 << 20) + 1, '#'); },
         "1048577 bytes, more than the 1 MiB (1048576 bytes) a settings file may hold"},
        {"a usable file", [&] { std::ofstream(conf) << "serverID=1\n"; }, ""},
    };
    int n = 0;
    for (auto const& c : cases) {
        for (bool window : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (window ? ", window" : ", console"));
            start_afresh();
            fs::remove_all(conf);
            c.make();
            const fs::path states = root_ / ("refused-" + std::to_string(++n));
            std::optional<ScopedEnv> record;
            if (window) record.emplace("VLUTILITIES_WINDOW_RECORD", states.string());
            const int status = run({"DOWNLOAD", "12", "Name"}, 10s);
            // The reason shown depends on the file: with a usable one the missing helper reads as
            // a missing permission, with a refused one the refusal is named together with its
            // effect on the helper.
            const std::string failure = c.why.empty() ? permission : refused(c.why) + helper_unknown;
            if (!window) {
                EXPECT_EQ(status, 1);
                const std::string out = read_file(root_ / "stdout.txt");
                // Looks for the text up to and including the line break, so a line that goes on
                // after the expected words doesn't count. The text is escaped first because the
                // path in it is not plain ASCII.
                const auto said = [&](std::string const& line) {
                    return out.find(velmora::logging::escape_log_text(line) + "\n") != std::string::npos;
                };
                EXPECT_TRUE(said("Download failed: " + failure)) << out;
                if (!c.why.empty()) {
                    EXPECT_TRUE(said(refused(c.why) + defaults_used)) << out;
                    EXPECT_EQ(out.find(permission), std::string::npos) << out;
                } else {
                    EXPECT_EQ(out.find("settings file"), std::string::npos) << out;
                }
                continue;
            }
            EXPECT_EQ(status, 0);
            // Each sheet the user saw, as the window's state lines show it.
            std::vector<std::string> sheets;
            std::istringstream in(read_file(states / "states.txt"));
            // The marker is nine characters long, so skipping nine leaves the quoted title and
            // text, for example "Error" followed by its message.
            for (std::string l; std::getline(in, l);)
                if (const auto at = l.find(" | sheet "); at != std::string::npos) sheets.push_back(l.substr(at + 9));
            ASSERT_FALSE(sheets.empty());
            // The failure is the last sheet. When the file was refused, a separate sheet about the
            // settings has to come first, so the user learns of the refusal before the download
            // fails.
            EXPECT_EQ(sheets.back(), "\"Error\": \"" + failure + "//Please contact:/support@brackwater.com\"");
            if (!c.why.empty()) {
                EXPECT_EQ(sheets.front(), "\"Settings\": \"" + refused(c.why) + defaults_used + "\"");
            }
            // Each kind of run must avoid the other's explanation in all its sheets: no mention of
            // the settings file when it was usable, none of a permission when it was refused.
            for (auto const& sheet : sheets)
                EXPECT_EQ(sheet.find(c.why.empty() ? "settings file" : permission), std::string::npos) << sheet;
            fs::create_directories(fs::path(VELMORA_BINARY_DIR) / "download-window-out");
            for (auto const& e : fs::directory_iterator(states))
                if (e.path().extension() == ".png")
                    fs::copy_file(e.path(),
                                  fs::path(VELMORA_BINARY_DIR) / "download-window-out" /
                                      ("refused-settings-" + std::to_string(n) + "-" + e.path().filename().string()),
                                  fs::copy_options::overwrite_existing);
        }
    }
    fs::remove_all(conf);
}

// A bounded setting given a value it cannot take is named in the log once,
// with the value given and the value used.
TEST_F(VLUtilitiesProgram, ABadBoundedSettingIsLoggedOnceWithTheValueUsed) {
    LoopbackHttpsServer server(root_ / "server", maker_server());
    use_server(server);
    {
        velmora::platform::user_defaults defaults("VLUtilities");
        // Stored as strings because the values have to be ones the program can't take: one is not
        // a number, one is the upper limit plus one (604800 + 1) and one is the lower limit minus
        // one. They are added after use_server(), which stores the server's address and
        // certificate.
        defaults.set_string("download_max_parallel", "eight");
        defaults.set_string("download_max_seconds", "604801");
        defaults.set_string("download_stall_seconds", "0");
        ASSERT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(run({"DOWNLOAD", "12", "Name"}), 0);
    const auto log = log_messages();
    // Counts exact matches, so a line that is missing and a line logged again at each use of the
    // setting both fail. The order of the three lines is not checked.
    for (std::string const line :
         {"Setting \"download_max_seconds\" is \"604801\", not a whole number from 1 to 604800: 21600 is used",
          "Setting \"download_max_parallel\" is \"eight\", not a whole number from 1 to 16: 4 is used",
          "Setting \"download_stall_seconds\" is \"0\", not a whole number from 1 to 3600: 200 is used"})
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line << "\n" << ::testing::PrintToString(log);
}

TEST_F(VLUtilitiesProgram, OlderLogsOfItsOwnPrefixAreRotatedAndThePluginsAreLeftAlone) {
    const std::string own_old = "VLUtilities-log-2020-01-01-10-00-00.txt";
    const std::string plugin_old = "VelmoraPP-NC-log-2020-01-01-10-00-00.txt";
    // Both files have the same old date and differ in prefix, so only the prefix can decide which
    // of them is rotated.
    std::ofstream(logs_ / own_old) << "old utility line\n";
    std::ofstream(logs_ / plugin_old) << "old plug-in line\n";
    // A slow reply keeps the program running while its rotation thread works.
    LoopbackHttpsServer server(root_ / "server", maker_server(1500ms));
    use_server(server);
    EXPECT_EQ(run({"DOWNLOAD", "3", "Name"}), 0);
    EXPECT_FALSE(fs::exists(logs_ / own_old));
    // The rotated file begins with the old file's name on a line of its own, followed by its
    // unchanged content.
    EXPECT_EQ(read_file(logs_ / "VLUtilities-log-01.txt"), own_old + "\nold utility line\n");
    EXPECT_EQ(read_file(logs_ / plugin_old), "old plug-in line\n");
}

// The utility links nothing of the GPU layer or the plug-in's shared
// platform library, and carries no run path into the build tree.
TEST(VLUtilitiesExecutable, NeedsOnlySystemLibrariesAndHasNoRunPath) {
    using velmora_test::output_of;
    const std::string dynamic = output_of(std::string("readelf -d '") + VLUTILITIES_EXECUTABLE + "'");
    // Shows that readelf really produced a listing. The checks below look for text that must be
    // absent and would all pass on empty output.
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos);
    // The shortened text covers both forms of the entry, "(RPATH)" and "(RUNPATH)".
    EXPECT_EQ(dynamic.find("PATH)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("velmora"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("OpenCL"), std::string::npos) << dynamic;
}

}  // namespace
