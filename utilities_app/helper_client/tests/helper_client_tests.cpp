/*
 * Tests the helper client at two levels. The HelperClient fixture runs it in a separate program
 * under another user id inside a scratch root, while the test, as root, answers its questions over
 * two pipes, runs the installer and then examines the program's output and the files on disk. The
 * later tests drive TalkToXPC within the test process, mostly against small scripted helpers on
 * sockets of their own that send chosen packets, fall silent, close or turn the client away.
 * Timing checks use a lower and an upper bound around the expected wait. The fixture's tests are
 * skipped without root.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "helper_tool/tests/process_rig.h"
#include "platform/paths.h"
#include "platform/xpc/helper_service.h"
#include "platform/xpc/packet_socket.h"
#include "utilities_app/helper_client/standard_setup.h"
#include "utilities_app/helper_client/talk_to_xpc.h"

namespace {

// A camera list that reads as the plug-in reads it, as the helper installs
// only those under a camera list's name.
constexpr char readable_list[] =
    "<manufacturers><manufacturer name=\"M\"><models><model name=\"X\"><profiles>"
    "<profile id=\"7\" pack=\"P\" name=\"Log\" range=\"Full\" delog=\"L\"/>"
    "</profiles></model></models></manufacturer></manufacturers>";


using namespace heron::testing;

// The client runs inside a program installed as the utility application,
// under another user id; the test plays the system's authorization: it
// answers the authorizer's questions and, when asked to install, runs the
// real installer as root and starts the helper's socket.
class HelperClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installing the helper needs root; the client runs under another user id";
        make_product_layout(root);
        install_program(HERON_TEST_CLIENT_PATH, utility_path(root));
        install_program(HERON_TOOL_PATH, bundled_helper());
        // The home folder goes to the client's user, because the client writes its defaults file
        // there under that id.
        make_folder(root / "/home/user", 0755);
        ::chown((root / "/home/user").c_str(), client_uid, client_uid);
    }

    // The helper as it lies in the application bundle. Putting another program at this path is how
    // a test offers the installer a wrong helper.
    std::string bundled_helper() const {
        return root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/Library/LaunchServices/com.bkw.HeronTool";
    }
    std::string installed_helper() const { return root / "/Library/PrivilegedHelperTools/com.bkw.HeronTool"; }
    std::string defaults_file() const { return root / "/home/user/defaults"; }
    // Presets the version the client will read, as an earlier run would have left it. The file is
    // given to the client's user so that the client can rewrite it.
    void set_helper_version(const std::string& version) {
        write_file(defaults_file(), "helper_version=" + version + "\n");
        ::chown(defaults_file().c_str(), client_uid, client_uid);
    }
    // Writes a file into the staging folder and hands it to the client's user, as if the utility
    // had put it there itself. Returns the full path, which is what a move request carries.
    std::string staged(const std::string& name, const std::string& text) {
        const std::string path = root / "/Library/Application Support/Velmora/Staging/" + name;
        write_file(path, text);
        ::chown(path.c_str(), client_uid, client_uid);
        return path;
    }
    // The real installer, as root; then the socket is started, as the
    // service manager would.
    int install() {
        // The exit status goes back to the caller, and the socket is started only after a success.
        // A second install within one test finds `helper` set and leaves the running one in place.
        const int status = run_as(0, {HERON_INSTALL_TEST_PATH}, {{"VELMORA_ROOT", root.path()}}).status;
        if (status == 0 && !helper) helper = std::make_unique<launched_helper>(root, installed_helper());
        return status;
    }

    // What one run of the client leaves behind: everything it printed, and the questions it asked
    // in the order they came.
    struct session {
        std::string output;
        std::vector<std::string> questions;
    };
    // Runs the client's steps; `authorization` is the status given to an
    // authorization request.
    session talk(const std::vector<std::string>& steps, const std::string& authorization = "0",
                 const std::string& timeout_ms = "10000") {
        // `questions` runs from the client to the test and `answers` runs back. O_CLOEXEC keeps
        // the ends out of other programs started meanwhile, such as the installer: a stray copy of
        // the write end would keep the reading thread from ever seeing the end. The two ends the
        // client needs are handed to run_as explicitly.
        int questions[2], answers[2];
        EXPECT_EQ(::pipe2(questions, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(answers, O_CLOEXEC), 0);
        session s;
        // The client blocks on its questions while run_as waits for the client, so the answers
        // have to come from a second thread.
        std::thread authority([&] {
            std::string line;
            char c;
            while (::read(questions[0], &c, 1) == 1) {
                // Bytes are gathered until a newline, which ends one question and is not part of
                // it.
                if (c != '\n') {
                    line += c;
                    continue;
                }
                s.questions.push_back(line);
                std::string answer = authorization;
                // rfind from position 0 matches at the start of the line only. An install question
                // is answered with the outcome of a real install, for example "ok" or "installer
                // failed 1"; another question gets the status passed to talk.
                if (line.rfind("install ", 0) == 0) {
                    const int status = install();
                    answer = status == 0 ? "ok" : "installer failed " + std::to_string(status);
                }
                answer += "\n";
                EXPECT_EQ(::write(answers[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
                line.clear();
            }
        });
        std::vector<std::string> arguments = {utility_path(root), "talk"};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        s.output = run_as(client_uid, arguments,
                          {{"VELMORA_ROOT", root.path()}, {"HERON_TEST_DEFAULTS", defaults_file()},
                           {"HERON_TEST_TIMEOUT_MS", timeout_ms}},
                          std::chrono::seconds(30), {questions[1], answers[0]})
                       .output;
        ::close(questions[1]);
        // Closing questions[1] just before drops the test's write end, so with the client gone the
        // thread's read returns 0 and its loop ends. A join ahead of that close would hang. After
        // the join the questions can be read without a lock.
        authority.join();
        ::close(questions[0]);
        ::close(answers[0]);
        ::close(answers[1]);
        return s;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }
    // Compares whole lines, so a longer line that merely contains the text does not count.
    static bool has(const session& s, const std::string& line) {
        const auto all = lines(s.output);
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    static std::size_t count(const session& s, const std::string& line) {
        const auto all = lines(s.output);
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

    // Declared before `helper` and therefore destroyed after it, so the folder is still there
    // while the helper is being ended.
    scratch_root root;
    std::unique_ptr<launched_helper> helper;
};

// The exact lines the client writes for its two questions: the right it wants, and the label of
// the helper to install.
const std::string blesshelper = "authorize com.apple.ServiceManagement.blesshelper";
const std::string install_question = "install com.bkw.HeronTool";

TEST_F(HelperClient, FirstUseAsksInstallsTheHelperAndMovesACameraList) {
    const std::string list = staged("vlCameraList_v4.xml", readable_list);
    // No defaults file exists yet, so the version reads as none and the client has to ask for the
    // right first and for the install second.
    const session s = talk({"send", "MoveResourceVL:", list});
    EXPECT_EQ(s.questions, (std::vector<std::string>{blesshelper, install_question}));
    const std::string resources = root / "/Library/Application Support/Velmora/Resources/";
    // The reply handler releases the sender before it logs the reply, so
    // the last two lines come in either order.
    std::vector<std::string> all = lines(s.output);
    ASSERT_EQ(all.size(), 7u) << s.output;
    // Sorting the last two lines settles their order, as "LOG:" sorts before "SEND:". The first
    // five stay as they came, so their order is still checked.
    std::sort(all.begin() + 5, all.end());
    EXPECT_EQ(all, (std::vector<std::string>{
                       "LOG:Requesting connection...",
                       "LOG:Installed XPC service version: (null)",
                       "LOG:Attempting to install XPC service.",
                       "LOG:User approved XPC service install.",
                       "LOG:XPC connection created.",
                       "LOG:Received response: File moved successfully: " + list + " from " + resources,
                       "SEND:1",
                   }));
    // The version is stored when the connection is made, which lets the next run skip the install.
    EXPECT_EQ(read_file(defaults_file()), "helper_version=1.0\n");
    EXPECT_EQ(read_file(installed_helper()), read_file(HERON_TOOL_PATH));
    // Mode 0755 with owner 0 means that other users can read and run the tool but cannot change
    // it.
    EXPECT_EQ(mode_of(installed_helper()), 0755u);
    EXPECT_EQ(status_of(installed_helper()).st_uid, 0u);
    EXPECT_EQ(read_file(root / "/Library/LaunchDaemons/com.bkw.HeronTool.plist"),
              elf_section_text(HERON_TOOL_PATH, ".heron_launchd_plist")) << "the job file is the helper's own launchd list";
    EXPECT_NE(read_file(root / "/etc/systemd/system/com.bkw.HeronTool.socket").find("ListenSequentialPacket=/run/com.bkw.HeronTool.socket"),
              std::string::npos);
    EXPECT_NE(read_file(root / "/etc/systemd/system/com.bkw.HeronTool.service").find("ExecStart=/Library/PrivilegedHelperTools/com.bkw.HeronTool"),
              std::string::npos);
    // "SEND:1" says only that the request went out; the file in its new place shows that the
    // helper carried it out.
    EXPECT_EQ(read_file(resources + "vlCameraList_v4.xml"), readable_list);
}

TEST_F(HelperClient, ACurrentHelperIsUsedAsItIsAndASecondStartMakesNoSecondConnection) {
    // This starts the socket too, so with the version set below the client has nothing left to ask
    // for.
    ASSERT_EQ(install(), 0);
    set_helper_version("1.0");
    // Four steps on one connection. The "-" stands for no argument, so the command goes out with
    // nothing appended, as the replies checked below show.
    const session s = talk({"start", "start", "send", "MoveProfile:", "-", "send", "No colon", "-"});
    EXPECT_TRUE(s.questions.empty());
    EXPECT_TRUE(has(s, "LOG:XPC service is already installed in PrivilegedHelperTools and up to date with app."));
    EXPECT_TRUE(has(s, "LOG:XPC service plist is installed in LaunchDaemons."));
    EXPECT_EQ(count(s, "LOG:XPC connection created."), 1u);
    // The first start makes the connection. The second start and both sends also go through
    // startAndBlessXPC and find it open, which gives three lines.
    EXPECT_EQ(count(s, "LOG:XPC connection already open."), 3u);
    EXPECT_EQ(count(s, "START:1"), 2u);
    EXPECT_TRUE(has(s, "LOG:Received response: Command - MoveProfile: ")) << "the command word alone is sent";
    EXPECT_TRUE(has(s, "LOG:Received response: No Command"));
}

TEST_F(HelperClient, AMissingToolOrABrokenMarkLeadsToANewInstall) {
    // Each case breaks one condition for reuse: the tool is gone although the version fits, the
    // version is the broken mark, or the version is another than the expected one. Any one of them
    // must lead to an install.
    struct situation {
        const char* version;
        bool tool_present;
    } cases[] = {{"1.0", false}, {"xpc-broken", true}, {"0.9", true}};
    for (const situation& c : cases) {
        // With the tool in place, only the version can cause the new install. The result of the
        // unlink is ignored, since there may be no tool to remove.
        if (c.tool_present) {
            ASSERT_EQ(install(), 0);
        } else {
            ::unlink(installed_helper().c_str());
        }
        set_helper_version(c.version);
        const session s = talk({"start"});
        EXPECT_EQ(s.questions, (std::vector<std::string>{blesshelper, install_question})) << c.version;
        EXPECT_TRUE(has(s, std::string("LOG:Installed XPC service version: ") + c.version));
        EXPECT_TRUE(has(s, "START:1"));
        // The new connection stores the expected version over whatever the case had set.
        EXPECT_EQ(read_file(defaults_file()), "helper_version=1.0\n");
    }
}

TEST_F(HelperClient, ARefusedAuthorizationInstallsNothingAndSendsNothing) {
    const std::string list = staged("vlCameraList_v5.xml", readable_list);
    // The failed start leaves no connection behind, so the send begins anew and asks a second
    // time. That gives two authorization questions and, as neither is granted, no install
    // question.
    const session s = talk({"start", "send", "MoveResourceVL:", list}, "-60006");
    EXPECT_EQ(s.questions, (std::vector<std::string>{blesshelper, blesshelper}));
    EXPECT_EQ(count(s, "LOG:Failed to create AuthorizationRef. Error code: -60006"), 2u);
    EXPECT_EQ(count(s, "LOG:Failed to install XPC service."), 2u);
    EXPECT_TRUE(has(s, "START:0"));
    EXPECT_TRUE(has(s, "SEND:0"));
    EXPECT_FALSE(exists(installed_helper()));
    EXPECT_EQ(read_file(list), readable_list);
    // The version is stored only after a connection has been made, so a refusal must not even
    // create the defaults file.
    EXPECT_FALSE(exists(defaults_file()));
}

TEST_F(HelperClient, AHelperThatIsNotTheOneBuiltIsRefusedByTheInstaller) {
    // Another valid program takes the place of the bundled helper, so authorization succeeds and
    // the refusal comes from the installer.
    install_program(HERON_LAUNCH_PATH, bundled_helper());
    const session s = talk({"start"});
    EXPECT_EQ(s.questions, (std::vector<std::string>{blesshelper, install_question}));
    EXPECT_TRUE(has(s, "LOG:Failed to install XPC service."));
    const auto all = lines(s.output);
    // Description, code and info are logged in one call with newlines between them, so the text
    // spans several output lines and is looked for in the raw output instead of by whole lines.
    EXPECT_NE(s.output.find("LOG: installer failed 1 \n5 \ninstaller"), std::string::npos) << s.output;
    EXPECT_TRUE(has(s, "START:0"));
    EXPECT_FALSE(exists(installed_helper()));
}

TEST_F(HelperClient, AnInvalidConnectionMarksTheHelperBrokenAndTheNextRequestReinstalls) {
    // The installer is run directly and not through install(), which would start the socket as
    // well.
    ASSERT_EQ(run_as(0, {HERON_INSTALL_TEST_PATH}, {{"VELMORA_ROOT", root.path()}}).status, 0);
    set_helper_version("1.0");
    const std::string list = staged("vlCameraList_v6.xml", readable_list);
    // No socket is listening: the connection turns invalid.
    const session s = talk({"start", "wait-closed", "send", "MoveResourceVL:", list});
    // The one pair of questions belongs to the send. The first start found version 1.0 and the
    // tool in place, so it connected without asking.
    EXPECT_EQ(s.questions, (std::vector<std::string>{blesshelper, install_question}));
    const auto all = lines(s.output);
    // Gives the position of the first occurrence, which matters for lines that both connections
    // log, such as "XPC connection created."
    const auto at = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) - all.begin(); };
    // The event comes on the connection's own thread, so it may be logged
    // before the start has returned; it always follows the connection's set-up.
    EXPECT_LT(at("LOG:XPC connection created."), at("LOG:XPC connection invalid, releasing."));
    EXPECT_LT(at("START:1"), at("OPEN:0"));
    EXPECT_LT(at("LOG:XPC connection invalid, releasing."), at("OPEN:0"));
    EXPECT_LT(at("OPEN:0"), at("LOG:Installed XPC service version: xpc-broken"));
    EXPECT_LT(at("LOG:Installed XPC service version: xpc-broken"), at("LOG:Attempting to install XPC service."));
    EXPECT_TRUE(has(s, "SEND:1"));
    EXPECT_EQ(read_file(root / "/Library/Application Support/Velmora/Resources/vlCameraList_v6.xml"), readable_list);
    // The second connection stored the expected version over the broken mark, so the mark costs
    // one install and not one for each request.
    EXPECT_EQ(read_file(defaults_file()), "helper_version=1.0\n");
}

TEST_F(HelperClient, AConnectionClosedForBeingIdleIsAnInterruptionAndNeedsNoNewInstall) {
    ASSERT_EQ(run_as(0, {HERON_INSTALL_TEST_PATH}, {{"VELMORA_ROOT", root.path()}}).status, 0);
    // One second of idleness makes the helper close the connection soon, so the wait-closed step
    // does not take long.
    helper = std::make_unique<launched_helper>(root, installed_helper(), std::vector<std::string>{"--idle-seconds", "1"});
    set_helper_version("1.0");
    const std::string list = staged("vlCameraList_v2.xml", readable_list);
    const session s = talk({"start", "wait-closed", "send", "MoveResourceVL:", list});
    EXPECT_TRUE(s.questions.empty()) << s.output;
    EXPECT_TRUE(has(s, "LOG:XPC connection interupted."));
    EXPECT_TRUE(has(s, "OPEN:0"));
    // An interruption writes no default. The version therefore still reads 1.0, and the send
    // connects again without an install.
    EXPECT_FALSE(has(s, "LOG:Attempting to install XPC service."));
    EXPECT_TRUE(has(s, "LOG:Received response: File moved successfully: " + list + " from " +
                           (root / "/Library/Application Support/Velmora/Resources/")));
    EXPECT_EQ(read_file(defaults_file()), "helper_version=1.0\n");
}

TEST_F(HelperClient, AHelperThatDoesNotAnswerCostsOneTimeOutAndTheRequestCountsAsSent) {
    ASSERT_EQ(run_as(0, {HERON_INSTALL_TEST_PATH}, {{"VELMORA_ROOT", root.path()}}).status, 0);
    set_helper_version("1.0");
    // The test itself listens at the helper's usual place. Mode 0666 is needed because the client
    // connects under another user id.
    platform::xpc::unique_fd silent(platform::xpc::listen_packet_socket(platform::xpc::helper_socket_path(), 0666));
    ASSERT_TRUE(silent);
    std::atomic<bool> done{false};
    std::thread server([&] {
        // Accepts and reads, never answers.
        platform::xpc::unique_fd client(::accept(silent.get(), nullptr, nullptr));
        std::vector<std::uint8_t> packet;
        // Keeps reading until the client closes its end, when the receive no longer gives a
        // packet.
        while (!done && platform::xpc::receive_packet(client.get(), packet, 65536) == platform::xpc::receive_result::packet) {
        }
    });
    const auto started = std::chrono::steady_clock::now();
    // The last argument shortens the allowed silence from 10 s to 300 ms, which is also the lower
    // bound checked below: the client must wait that long before it gives up.
    const session s = talk({"send", "MoveResourceVL:", root / "/Library/Application Support/Velmora/Staging/x.xml"}, "0", "300");
    const auto took = std::chrono::steady_clock::now() - started;
    // Two things let the thread end before the join: this flag stops the read loop, and the
    // shutdown that follows wakes an accept to which no client ever came.
    done = true;
    ::shutdown(silent.get(), SHUT_RDWR);
    server.join();
    EXPECT_TRUE(has(s, "SEND:1"));
    EXPECT_EQ(s.output.find("Received response"), std::string::npos);
    EXPECT_GE(took, std::chrono::milliseconds(300));
}

// Sixteen users hold every connection of the helper and send requests on
// all of them back to back, so each connection always has a request waiting,
// running or unread. A seventeenth user, through the utility's own client,
// is still served within the client's time for asking again: the user
// holding the most gives up a connection whose request is not being carried
// out, and that request is handed back (the notice "idle"), never lost.
TEST_F(HelperClient, SixteenUsersSendingBackToBackDoNotKeepANewUserOut) {
    ASSERT_EQ(install(), 0);
    set_helper_version("1.0");
    // One user id for each hammering process, 54400 to 54415. With 4 connections each they hold 16
    // x 4 = 64.
    constexpr uid_t first_hammer = 54400;
    constexpr int hammers = 16, connections = 4;
    const std::string list = staged("vlCameraList_v11.xml", readable_list);
    const std::string meeting = root / "/hammers";
    // Mode 01777 lets every hammering user add an entry of its own, while the sticky bit keeps
    // them from removing each other's.
    make_folder(meeting, 01777);
    // Sized in advance, so each thread writes to its own element and no growth moves the elements
    // under the others.
    std::vector<run_result> hammered(hammers);
    std::vector<std::thread> threads;
    for (int u = 0; u < hammers; ++u)
        threads.emplace_back([&, u] {
            hammered[u] = run_as(first_hammer + static_cast<uid_t>(u),
                                 {utility_path(root), "raw", "hammer", std::to_string(connections), meeting, "Unknown:back to back"},
                                 {{"VELMORA_ROOT", root.path()}}, std::chrono::seconds(150));
        });
    // Every hammering connection has had a reply: the helper holds all 64.
    const bool all_in = wait_until([&] {
        // Counts the entries in the meeting folder, one for each user that is ready. The release
        // file goes into the same folder, so it may be written only after this count.
        return std::distance(std::filesystem::directory_iterator(meeting), {}) == hammers;
    }, std::chrono::seconds(60));
    // An ASSERT would return from here and destroy threads that are still joinable, which ends the
    // whole process. The test therefore goes on and skips only the client's run.
    EXPECT_TRUE(all_in) << "not every hammering user had all its connections answered within 60 s";
    session s;
    std::chrono::steady_clock::duration took{};
    if (all_in) {
        const auto started = std::chrono::steady_clock::now();
        s = talk({"send", "MoveResourceVL:", list});
        took = std::chrono::steady_clock::now() - started;
    }
    // Written whether or not the client ran, and before the joins, because those wait for the
    // hammering users to finish.
    write_file(meeting + "/release", "");
    for (std::thread& t : threads) t.join();
    const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::printf("The seventeenth user's request ended after %lld ms, told %zu times the helper was busy.\n", took_ms,
                count(s, "LOG:The helper is busy; asking again."));
    EXPECT_TRUE(has(s, "LOG:Received response: File moved successfully: " + list + " from " +
                           (root / "/Library/Application Support/Velmora/Resources/")))
        << s.output;
    EXPECT_FALSE(has(s, "LOG:The helper stayed busy; request not served: MoveResourceVL:"));
    EXPECT_LT(took, std::chrono::seconds(10)) << took_ms << " ms";
    int all[4] = {0, 0, 0, 0};
    for (int u = 0; u < hammers; ++u) {
        // A count that sscanf did not fill in stays at -1 and fails the checks below; std::max
        // then keeps it from lowering the totals.
        int replies = -1, interrupted = -1, refused = -1, lost = -1;
        EXPECT_EQ(std::sscanf(hammered[u].output.c_str(), "HAMMER:replies=%d interrupted=%d refused=%d lost=%d", &replies,
                              &interrupted, &refused, &lost),
                  4)
            << hammered[u].output;
        // More than 4 replies over 4 connections means that at least one connection was answered
        // more than once, so the requests really did follow one another.
        EXPECT_GT(replies, connections) << "user " << u;
        EXPECT_EQ(lost, 0) << "user " << u << ": every request answered or handed back";
        const int got[4] = {replies, interrupted, refused, lost};
        for (int i = 0; i < 4; ++i) all[i] += std::max(0, got[i]);
    }
    std::printf("The sixteen users had %d replies, %d requests handed back, %d refusals and %d losses.\n", all[0], all[1],
                all[2], all[3]);
}

TEST_F(HelperClient, ATextThatIsNotAsciiIsNotSent) {
    ASSERT_EQ(install(), 0);
    set_helper_version("1.0");
    // The bytes c3 a9 are one accented letter in UTF-8, outside ASCII. The connection is made
    // first and the text is examined after it, so the refusal comes from the text and not from a
    // missing helper.
    const session s = talk({"send", "MoveResourceVL:", root / "/Library/Application Support/Velmora/Staging/caf\xc3\xa9.xml"});
    EXPECT_TRUE(has(s, "SEND:0"));
    EXPECT_EQ(s.output.find("Received response"), std::string::npos);
}

} // namespace

namespace {

// Refuses at the first step, so the client should not get as far as install_helper; that one fails
// too, in case it does.
class refusing_authorizer final : public vlutilities::helper_authorizer {
public:
    int create_authorization(const std::string&) override { return -60006; }
    bool install_helper(const std::string&, vlutilities::helper_error&) override { return false; }
};

TEST(HelperClientSetup, TheSharedClientExistsOnceAfterConfigurationAndAnOpenConnectionIsReused) {
    // Holds only as long as nothing in this process has called configure before. The throw leaves
    // the shared instance unmade, so the call further down can still create it.
    EXPECT_THROW(vlutilities::TalkToXPC::sharedInstance(), std::logic_error);
    // A default setup has neither an authorizer nor the needed callables, and the constructor
    // refuses it at once instead of failing at the first request.
    EXPECT_THROW(vlutilities::TalkToXPC(vlutilities::helper_client_setup{}), std::invalid_argument);

    auto logged = std::make_shared<std::vector<std::string>>();
    vlutilities::helper_client_setup setup;
    setup.authorizer = std::make_shared<refusing_authorizer>();
    setup.read_default = [](const std::string&) { return std::optional<std::string>(); };
    setup.write_default = [](const std::string&, const std::string&) {};
    setup.log = [logged](const std::string& line) { logged->push_back(line); };
    // Runs each job in place on the calling thread, so no queue is needed.
    setup.replies = [](std::function<void()> job) { job(); };
    vlutilities::TalkToXPC::configure(setup);
    // An empty setup would make the constructor throw, so getting a client below shows that the
    // first setup was kept.
    vlutilities::TalkToXPC::configure(vlutilities::helper_client_setup{});  // ignored
    vlutilities::TalkToXPC& client = vlutilities::TalkToXPC::sharedInstance();
    EXPECT_EQ(&client, &vlutilities::TalkToXPC::sharedInstance());

    EXPECT_FALSE(client.connectionOpen());
    EXPECT_FALSE(client.startAndBlessXPC()) << "the install is refused";
    EXPECT_FALSE(client.connectionOpen());
    // Raises the flag with no connection behind it. The client goes by the flag alone and returns
    // before it reads the version or asks the authorizer, which would refuse.
    client.setConnectionOpen(true);
    EXPECT_TRUE(client.startAndBlessXPC());
    EXPECT_EQ(logged->back(), "XPC connection already open.");
    // Puts the flag back, because the shared client lives on for the rest of the process.
    client.setConnectionOpen(false);
}

} // namespace

namespace {

TEST(HelperClientSetup, TheStandardSetupUsesPkexecTheUserDefaultsAndItsOwnReplyQueue) {
    scratch_root root;
    // Moves the user defaults into the scratch root, so the test neither reads nor changes the
    // settings of whoever runs it.
    velmora_test::ScopedEnv config("XDG_CONFIG_HOME", "/config");
    // The setup's log refers to this vector, so it is declared first and outlives the setup.
    std::vector<std::string> logged;
    vlutilities::helper_client_setup setup =
        vlutilities::standard_helper_client_setup([&](const std::string& line) { logged.push_back(line); });
    EXPECT_NE(dynamic_cast<vlutilities::pkexec_authorizer*>(setup.authorizer.get()), nullptr);
    EXPECT_EQ(setup.reply_timeout, std::chrono::seconds(10));
    setup.write_default("helper_version", "1.0");
    // Reads back through the same setup, then the next check looks at the file itself, since a
    // value held only in memory would pass this one.
    EXPECT_EQ(setup.read_default("helper_version"), "1.0");
    EXPECT_NE(read_file(root / "/config/Velmora/VLUtilities.conf").find("helper_version=1.0"), std::string::npos)
        << "written through at once";
    setup.log("line");
    EXPECT_EQ(logged, std::vector<std::string>{"line"});

    std::promise<std::thread::id> ran;
    setup.replies([&] { ran.set_value(std::this_thread::get_id()); });
    auto on = ran.get_future();
    // The bounded wait turns a queue that never runs the job into a failure instead of a hang; the
    // assertion also guards the get below, which would block.
    ASSERT_EQ(on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(on.get(), std::this_thread::get_id()) << "replies run on the client's own queue";
}

} // namespace

namespace {

// What a stand-in helper does after the packets sent before its reply.
enum class ending { reply, silence, close };

// A stand-in helper on a socket of the test's own: it answers the first
// request after the packets `before_reply` (raw bytes, `gap` apart), or
// falls silent or closes instead, then waits for the client to go.
class scripted_helper {
public:
    scripted_helper(const std::string& path, std::vector<std::vector<std::uint8_t>> before_reply,
                    std::chrono::milliseconds gap = {}, ending end = ending::reply)
        : listener_(platform::xpc::listen_packet_socket(path, 0600)) {
        // The socket is already listening when the thread starts, so a client made right after the
        // constructor can connect even before the thread has reached accept4.
        thread_ = std::thread([this, extra = std::move(before_reply), gap, end] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::vector<std::uint8_t> packet;
            if (platform::xpc::receive_packet(fd, packet, platform::xpc::max_packet) ==
                platform::xpc::receive_result::packet) {
                const platform::xpc::message request = platform::xpc::decode(packet);
                for (const auto& raw : extra) {
                    // The gap comes before each packet. With 12 packets and 200 ms the reply
                    // follows about 2.4 s after the request.
                    std::this_thread::sleep_for(gap);
                    // A failed send is taken to mean that the client has gone, so the rest is
                    // skipped.
                    if (!platform::xpc::send_packet(fd, raw)) break;
                }
                // Built from the request, which is how the reply carries the id the client is
                // waiting for.
                platform::xpc::message reply = request.reply(1000);
                reply.set_string("reply", "done");
                if (end == ending::reply) platform::xpc::send_packet(fd, platform::xpc::encode(reply));
                // Waits for the client to go.
                if (end != ending::close) platform::xpc::receive_packet(fd, packet, platform::xpc::max_packet);
            }
            ::close(fd);
        });
    }
    ~scripted_helper() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown before this wakes an accept4 that no client came to, but not a receive on
        // an accepted connection. That one ends when the client closes, so the client has to go
        // before this object does. The listener is closed only after the join, while no thread
        // uses it any more.
        thread_.join();
        ::close(listener_);
    }

private:
    int listener_;
    std::thread thread_;
};

// Lines the client logs from its own threads, read by the test under the same lock.
class shared_log {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // Waits up to five seconds for every line given.
    bool wait_for(std::initializer_list<const char*> wanted) const {
        // 500 rounds of 10 ms make the five seconds. All lines must be present in the same round;
        // their order is not checked.
        for (int i = 0; i < 500; ++i) {
            if (std::all_of(wanted.begin(), wanted.end(), [&](const char* line) { return has(line); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

vlutilities::helper_client_setup recording_setup(std::shared_ptr<shared_log> logged,
                                                 std::shared_ptr<vlutilities::helper_authorizer> authorizer) {
    // A setup without outside effects: the version always reads as current, writes are dropped and
    // replies run on the thread that delivers them. The log is shared by pointer, because the
    // client's threads may still write to it after a request has returned.
    vlutilities::helper_client_setup setup;
    setup.authorizer = std::move(authorizer);
    setup.read_default = [](const std::string&) { return std::optional<std::string>("1.0"); };
    setup.write_default = [](const std::string&, const std::string&) {};
    setup.log = [logged](const std::string& line) { logged->add(line); };
    setup.replies = [](std::function<void()> job) { job(); };
    setup.reply_timeout = std::chrono::seconds(5);
    return setup;
}

// Puts a helper in its installed place under `root`, so the client asks no
// install; the socket a test helper listens on.
std::string installed_helper_socket(const scratch_root& root) {
    make_folder(root / "/Library/PrivilegedHelperTools");
    // The client checks only that this file exists, so any content will do. Together with the
    // version "1.0" from recording_setup it makes the client connect at once.
    write_file(root / "/Library/PrivilegedHelperTools/com.bkw.HeronTool", "helper");
    return root / "/helper.socket";
}

TEST(HelperClientEvents, AStrayMessageIsLoggedAsAnUnexpectedEventAndAMalformedPacketAsAnUnexpectedError) {
    scratch_root root;
    const std::string socket = installed_helper_socket(root);

    platform::xpc::message stray;
    // An id that no request of this client is waiting under, so the packet is well formed yet
    // answers nothing.
    stray.id = 77;
    stray.set_string("note", "not a reply");
    const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef};
    // connection_stays decides three checks below: which lines to wait for, whether the reply was
    // logged, and whether the client still counts its connection as open.
    struct Case {
        std::vector<std::uint8_t> packet;
        const char* logged;
        bool connection_stays;
    } cases[] = {
        {platform::xpc::encode(stray), "Unexpected XPC connection event.", true},
        {garbage, "Unexpected XPC connection error.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        auto logged = std::make_shared<shared_log>();
        auto setup = recording_setup(logged, std::make_shared<refusing_authorizer>());
        setup.socket_path = socket;
        scripted_helper helper(socket, {c.packet});
        // Declared after the helper and so destroyed before it: the helper's thread waits for the
        // client to close, and the helper's destructor waits for that thread.
        vlutilities::TalkToXPC client(setup);
        // True in both cases, since a connection that breaks after the request still counts as
        // sent.
        EXPECT_TRUE(client.sendRequest("MoveResourceVL:", "/x"));
        // The helper's reply follows the packet; on a connection that stays it arrives too.
        // After an error the connection is closed before the reply is read, so it never does.
        EXPECT_TRUE(c.connection_stays ? logged->wait_for({c.logged, "Received response: done"})
                                       : logged->wait_for({c.logged}));
        EXPECT_EQ(logged->has("Received response: done"), c.connection_stays);
        // The event is logged under the client's mutex before the flag is cleared. connectionOpen
        // takes the same mutex, so once the line has been seen this cannot read the old value.
        EXPECT_EQ(client.connectionOpen(), c.connection_stays);
    }
}

// Leaves the approval to the install step, which fails either way. The code tells the two failures
// apart: 1 when the approval was given, 126 when it was not.
class install_step_authorizer final : public vlutilities::helper_authorizer {
public:
    explicit install_step_authorizer(bool approve) : approve_(approve) {}
    int create_authorization(const std::string&) override { return approval_at_install; }
    bool install_helper(const std::string&, vlutilities::helper_error& error) override {
        error.code = approve_ ? 1 : 126;
        return false;
    }
    bool install_approved() const override { return approve_; }

private:
    bool approve_;
};

TEST(HelperClientEvents, ApprovalIsLoggedOnlyOnceAnAdministratorHasApproved) {
    for (bool approve : {false, true}) {
        auto logged = std::make_shared<shared_log>();
        // The install method is called directly, so no socket and no helper are needed.
        vlutilities::TalkToXPC client(recording_setup(logged, std::make_shared<install_step_authorizer>(approve)));
        std::optional<vlutilities::helper_error> error;
        EXPECT_FALSE(client.blessHelperWithLabel("com.bkw.HeronTool", error));
        // The install fails in both rounds, so the line can depend only on install_approved and
        // not on the install's success.
        const bool said = logged->has("User approved XPC service install.");
        EXPECT_EQ(said, approve);
        // Authorization did not fail here, so the install's error must have been passed on. The
        // assertion also guards the access to its code.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, approve ? 1 : 126);
    }
}

} // namespace

namespace {

// The helper's notice that it is still working on a request.
std::vector<std::uint8_t> keep_alive(std::uint64_t id) {
    // The client knows the notice by its event field: the tests give it ids from 500 on, which
    // belong to no request, and still expect no stray-message line.
    platform::xpc::message notice;
    notice.id = id;
    notice.set_string("event", "working");
    return platform::xpc::encode(notice);
}

// A helper that says it is working is waited for beyond the silence limit,
// up to the overall limit; one that falls silent or closes is given up on
// after the silence limit or at once.
TEST(HelperClientEvents, AWorkingHelperIsWaitedForAndAGoneOneIsGivenUpOnPromptly) {
    using namespace std::chrono_literals;
    scratch_root root;
    const std::string socket = installed_helper_socket(root);
    // The bounds enclose the time sendRequest takes. With 4 notices the last is heard at about 800
    // ms; adding 1000 ms of silence gives 1800 ms, hence at least 1700. When the helper closes
    // after those 4 notices, the upper bound of 1700 ms lies below that sum, which shows that the
    // close ended the wait and not the silence. The plain close has 900 ms for the same reason.
    const struct {
        const char* helper;
        int keep_alives;
        ending end;
        std::chrono::milliseconds at_least, below;
        const char* close_logged;  // a helper that had sent a notice had accepted the client
    } cases[] = {
        // 12 notices 200 ms apart: 2.4 s of work, more than twice the 1 s of silence allowed.
        {"working, then answers", 12, ending::reply, 2300ms, 6000ms, nullptr},
        {"silent", 0, ending::silence, 950ms, 4000ms, nullptr},
        {"working, then silent", 4, ending::silence, 1700ms, 5000ms, nullptr},
        {"closes", 0, ending::close, 0ms, 900ms, "XPC connection invalid, releasing."},
        {"working, then closes", 4, ending::close, 700ms, 1700ms, "XPC connection interupted."},
        // Notices for 8 s: the wait ends at the overall limit of 3 s.
        {"working without end", 40, ending::silence, 2950ms, 6000ms, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper);
        auto logged = std::make_shared<shared_log>();
        auto setup = recording_setup(logged, std::make_shared<refusing_authorizer>());
        setup.socket_path = socket;
        // Both limits are shortened from 10 s and 10 min, or the silent and endless cases would
        // take far too long.
        setup.reply_timeout = 1000ms;
        setup.reply_limit = 3000ms;
        std::vector<std::vector<std::uint8_t>> notices;
        for (int i = 0; i < c.keep_alives; ++i) notices.push_back(keep_alive(500 + static_cast<std::uint64_t>(i)));
        scripted_helper helper(socket, notices, 200ms, c.end);
        auto client = std::make_unique<vlutilities::TalkToXPC>(setup);
        const auto started = std::chrono::steady_clock::now();
        // True for every case: silence, a close and the overall limit all count as sent, so only
        // the time taken and the log tell them apart.
        EXPECT_TRUE(client->sendRequest("MoveResourceVL:", "/x"));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        if (c.end == ending::reply) {
            // The reply is logged after the sender has been released, so it may come a little
            // later than the return.
            EXPECT_TRUE(logged->wait_for({"Received response: done"}));
        }
        // Another thread logs the event, possibly after sendRequest has returned, so the test
        // waits for the line instead of looking once.
        if (c.close_logged) {
            EXPECT_TRUE(logged->wait_for({c.close_logged}));
        }
        EXPECT_FALSE(logged->has("Unexpected XPC connection event.")) << "a notice is no stray message";
        // The client has to go first. The helper's thread may be waiting for it to close, and the
        // helper's destructor joins that thread; in the endless case a send then fails and stops
        // the remaining notices.
        client.reset();
    }
}

} // namespace

namespace {

// A stand-in helper that closes its first `turned_away` connections after
// the notice `notice` ("busy" or "idle"), with the client's request unread
// (so the close resets the connection ahead of the notice), and answers
// "done" on the connections after them.
class turning_helper {
public:
    turning_helper(const std::string& path, int turned_away, std::string notice)
        : listener_(platform::xpc::listen_packet_socket(path, 0600)) {
        thread_ = std::thread([this, turned_away, notice = std::move(notice)] {
            for (int n = 0;; ++n) {
                // The descriptor closes itself at the end of each round, so a `continue` is also
                // what drops the connection.
                platform::xpc::unique_fd fd(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
                // The thread's only way out: the destructor shuts the listener down and accept4
                // fails.
                if (!fd) return;
                ++accepted_;
                pollfd readable{fd.get(), POLLIN, 0};
                // Sees that the request has arrived without reading it, so that the notice goes
                // out while the request is still unread. The limit of 5 s keeps a client that
                // sends nothing from blocking the thread.
                if (::poll(&readable, 1, 5000) <= 0) continue;
                std::vector<std::uint8_t> packet;
                if (n < turned_away) {
                    platform::xpc::message refusal;
                    refusal.id = 900 + static_cast<std::uint64_t>(n);
                    refusal.set_string("event", notice);
                    platform::xpc::send_packet(fd.get(), platform::xpc::encode(refusal));
                    continue;  // closed with the request unread
                }
                if (platform::xpc::receive_packet(fd.get(), packet, platform::xpc::max_packet) !=
                    platform::xpc::receive_result::packet)
                    continue;
                platform::xpc::message reply = platform::xpc::decode(packet).reply(1000);
                reply.set_string("reply", "done");
                platform::xpc::send_packet(fd.get(), platform::xpc::encode(reply));
                // Holds the connection open until the client closes it; closing straight after the
                // reply would add a connection event to the log.
                platform::xpc::receive_packet(fd.get(), packet, platform::xpc::max_packet);
            }
        });
    }
    ~turning_helper() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int accepted() const { return accepted_; }

private:
    int listener_;
    // Raised on the helper's thread and read by the test's, hence atomic.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Counts the requests for authorization and refuses them, so that an unwanted one shows in the
// count and cannot lead on to an install.
class counting_authorizer final : public vlutilities::helper_authorizer {
public:
    int create_authorization(const std::string&) override {
        ++asked;
        return -60006;
    }
    bool install_helper(const std::string&, vlutilities::helper_error&) override { return false; }
    std::atomic<int> asked{0};
};

// A helper that turns the client away as busy is asked again, after growing
// pauses, up to the client's bound; then the request ends as busy. A helper
// that closes a connection as idle with the request unread gets it again at
// once. Neither is taken for a broken helper: nothing is marked, no install
// is asked for.
TEST(HelperClientEvents, AFullHelperIsAskedAgainWithinTheBoundAndNeverMarkedBroken) {
    using namespace std::chrono_literals;
    scratch_root root;
    const std::string socket = installed_helper_socket(root);
    // `connections` counts the tries: the ones turned away plus the one served, or all four when
    // none is. A helper that turns 1000 away never comes to serving within the bound. The idle
    // case expects at least 200 ms because its second try also follows the first pause of 250 ms.
    const struct {
        const char* helper;
        int turned_away;
        const char* notice;
        vlutilities::request_result result;
        int connections;
        std::chrono::milliseconds at_least, below;
    } cases[] = {
        // Pauses of 250 and 500 ms before the third try, which is served.
        {"busy twice", 2, "busy", vlutilities::request_result::sent, 3, 700ms, 2500ms},
        // Tries after 0, 250, 750 and 1750 ms; the next pause would pass the 2 s bound.
        {"busy throughout", 1000, "busy", vlutilities::request_result::helper_busy, 4, 1700ms, 4000ms},
        {"idle with the request unread", 1, "idle", vlutilities::request_result::sent, 2, 200ms, 2000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper);
        auto logged = std::make_shared<shared_log>();
        auto authorizer = std::make_shared<counting_authorizer>();
        auto setup = recording_setup(logged, authorizer);
        // Records each stored default as "key=value", so the test can check below that the broken
        // mark was not among them.
        auto written = std::make_shared<shared_log>();
        setup.write_default = [written](const std::string& key, const std::string& value) { written->add(key + "=" + value); };
        setup.socket_path = socket;
        // Shortened from 10 s. The fourth refusal comes at about 1750 ms, and with the next pause
        // of 2000 ms the total of 3750 ms is over the bound.
        setup.busy_limit = 2000ms;
        turning_helper helper(socket, c.turned_away, c.notice);
        vlutilities::TalkToXPC client(setup);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.send_request("MoveResourceVL:", "/x"), c.result);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        // A connection is counted as soon as it is accepted, before it is refused or answered, so
        // the count is complete once send_request has returned.
        EXPECT_EQ(helper.accepted(), c.connections);
        if (c.result == vlutilities::request_result::sent) {
            EXPECT_TRUE(logged->wait_for({"Received response: done"}));
        } else {
            // The request ended unserved, so no reply text may appear.
            EXPECT_FALSE(logged->has("Received response: done"));
        }
        if (std::string(c.notice) == "busy") {
            EXPECT_TRUE(logged->has("XPC connection refused: the helper is busy."));
        }
        EXPECT_FALSE(logged->has("XPC connection invalid, releasing."));
        EXPECT_FALSE(written->has("helper_version=xpc-broken"));
        // Had any refusal been taken for a broken helper, the next try would have asked for
        // authorization and raised this count.
        EXPECT_EQ(authorizer->asked, 0) << "no install asked for";
    }
}

} // namespace
