#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "helper_tool/file_moves.h"
#include "helper_tool/helper_log.h"
#include "helper_tool/heron_install_data.h"
#include "helper_tool/service.h"
#include "helper_tool/tests/folder_growers.h"
#include "helper_tool/tests/left_sources.h"
#include "helper_tool/tests/process_rig.h"
#include "helper_tool/tests/staged_content.h"
#include "platform/tests/command_output.h"
#include "platform/tests/small_file_system.h"
#include "platform/xpc/helper_service.h"
#include "platform/xpc/message.h"
#include "platform/xpc/packet_socket.h"
#include "tools/camera_list_writer.h"
#include "tools/demo_set.h"

namespace {

using namespace heron::testing;
using namespace std::chrono_literals;

// A camera list and a camera pack that read, as the helper installs only those.
std::string a_list() { return camera_list_naming("Maker"); }
std::string a_pack() { return camera_pack(testdata::demo::camera::sony_slog3, 3); }

// HeronTool runs as root behind the launcher in a scratch root; the clients
// are real programs run under another user id.
class HelperProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root and its clients under other user ids";
        make_product_layout(root);
        install_program(HERON_TEST_CLIENT_PATH, utility_path(root));
    }

    run_result client(const std::vector<std::string>& steps, uid_t uid = client_uid,
                      const std::string& program = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::vector<std::string> arguments = {program.empty() ? utility_path(root) : program, "raw"};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        return run_as(uid, arguments, {{"VELMORA_ROOT", root.path()}}, limit);
    }
    std::string staged(const std::string& name, const std::string& text, uid_t owner = client_uid) {
        const std::string path = root / "/Library/Application Support/Velmora/Staging/" + name;
        write_file(path, text);
        ::chown(path.c_str(), owner, group_of(owner));
        return path;
    }
    std::string profiles() const { return root / "/Library/Application Support/Velmora/VLProfiles"; }
    // A folder any client may leave its signs in (touch, on-sent).
    std::string sign_folder() const {
        const std::string folder = root / "/signs";
        make_folder(folder, 01777);
        return folder;
    }
    // The product's folders made again on a tmpfs, for a case that makes or
    // removes many entries, so the disk's speed does not set its length;
    // left on the disk where no tmpfs can be mounted.
    std::unique_ptr<velmora_test::small_file_system> product_on_tmpfs() {
        auto library = std::make_unique<velmora_test::small_file_system>(root / "/Library", std::uint64_t{1} << 30);
        if (library->mounted()) {
            make_product_layout(root);
            install_program(HERON_TEST_CLIENT_PATH, utility_path(root));
        }
        return library;
    }

    scratch_root root;
};

TEST_F(HelperProcess, TheUtilityUnderAnotherUserGetsRealMovesAndReplies) {
    launched_helper helper(root, HERON_TOOL_PATH);
    const std::string list = staged("vlCameraList_v9.xml", a_list());
    const std::string unpacked = root / "/Library/Application Support/Velmora/Staging/CamP";
    make_folder(unpacked, 0755);
    write_file(unpacked + "/CameraP_Log.pack", a_pack());
    ::chown(unpacked.c_str(), client_uid, group_of(client_uid));
    ::chown((unpacked + "/CameraP_Log.pack").c_str(), client_uid, group_of(client_uid));
    const std::string resources = root / "/Library/Application Support/Velmora/Resources/";
    const std::string profile_request = "MoveProfile:" + unpacked + "/\n" + profiles() + "/CamP";

    const run_result r = client({"request", "MoveResourceVL:" + list, "request", profile_request, "request",
                                 "no colon", "request", "MoveProfile:", "request", "Unknown:thing"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "REPLY:File moved successfully: " + list + " from " + resources + "\n" +
                            "REPLY:Command - " + profile_request.substr(0, 12) + " " + profile_request.substr(12) + "\n" +
                            "REPLY:No Command\nREPLY:Command - MoveProfile: \nREPLY:Command - Unknown: thing\n");
    EXPECT_EQ(read_file(resources + "vlCameraList_v9.xml"), a_list());
    EXPECT_EQ(status_of(resources + "vlCameraList_v9.xml").st_uid, 0u);
    EXPECT_TRUE(read_file(profiles() + "/CamP/CameraP_Log.pack") == a_pack());
    EXPECT_EQ(mode_of(profiles() + "/CamP"), 0755u);
    EXPECT_FALSE(exists(unpacked));

    const std::string log = helper_log_text(root);
    EXPECT_NE(log.find("[INFO] Waking up XPC service..."), std::string::npos);
    EXPECT_NE(log.find("[INFO] Log Rotation: Starting log rotation for " + (root / "/Library/Application Support/Brackwater/Logs/")),
              std::string::npos);
    EXPECT_NE(log.find("[ERROR] Unknown command."), std::string::npos);
    EXPECT_NE(log.find("[INFO] XPC event handled successfully: Command - MoveProfile: " + unpacked + "/\\n" + profiles()),
              std::string::npos) << "the line feed of the request is logged escaped";
}

// One user's junk under the camera list's name, or a profile with a damaged
// pack, is refused by the running helper and given back; the list and the
// profile another user installed stay, and that user's real list is still
// installed.
TEST_F(HelperProcess, JunkUnderACameraListsNameOrADamagedPackIsRefusedAndGivenBack) {
    launched_helper helper(root, HERON_TOOL_PATH);
    const std::string resources = root / "/Library/Application Support/Velmora/Resources/";
    const std::string installed = staged("vlCameraList_v9.xml", a_list());
    ASSERT_EQ(client({"request", "MoveResourceVL:" + installed}).output.rfind("REPLY:File moved successfully: ", 0), 0u);

    const std::string junk = staged("junk-list", "not a camera list\n", stranger_uid);
    const std::string folder = root / "/Library/Application Support/Velmora/Staging/junk-folder";
    make_folder(folder, 0755);
    ::chown(folder.c_str(), stranger_uid, group_of(stranger_uid));
    std::string damaged = a_pack();
    damaged[5] = static_cast<char>(damaged[5] ^ 0x40);
    const std::string profile = root / "/Library/Application Support/Velmora/Staging/CamJ";
    make_folder(profile, 0755);
    write_file(profile + "/CameraJ_Log.pack", damaged);
    ::chown(profile.c_str(), stranger_uid, group_of(stranger_uid));
    ::chown((profile + "/CameraJ_Log.pack").c_str(), stranger_uid, group_of(stranger_uid));
    make_folder(profiles() + "/CamJ");
    write_file(profiles() + "/CamJ/CameraJ_Log.pack", a_pack());

    const run_result r = client({"request", "MoveResourceVL:" + junk + "\nvlCameraList_v9.xml", "request",
                                 "MoveResourceVL:" + folder + "\nvlCameraList_v10.xml", "request",
                                 "MoveProfile:" + profile + "/\n" + profiles() + "/CamJ"},
                                stranger_uid);
    EXPECT_EQ(r.output.find("REPLY:Error moving file: " + junk + " from " + resources + "\n"), 0u) << r.output;
    EXPECT_NE(r.output.find("REPLY:Error moving file: " + folder + " from " + resources + "\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(resources + "vlCameraList_v9.xml"), a_list());
    EXPECT_FALSE(exists(resources + "vlCameraList_v10.xml"));
    EXPECT_TRUE(read_file(profiles() + "/CamJ/CameraJ_Log.pack") == a_pack());
    EXPECT_EQ(read_file(junk), "not a camera list\n") << "given back";
    EXPECT_EQ(status_of(junk).st_uid, stranger_uid);
    EXPECT_TRUE(exists(folder));
    EXPECT_TRUE(read_file(profile + "/CameraJ_Log.pack") == damaged);
    const std::string log = helper_log_text(root);
    for (const std::string& line :
         {"Move refused: " + junk + ": not a camera list: vlCameraList_v9.xml(1): expected <",
          "Move refused: " + folder + ": not a camera list: not a regular file",
          "Profile move refused: " + profile + "/: holds a damaged camera pack: CameraJ_Log.pack: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // The other user's next real list is still installed.
    const std::string next = staged("vlCameraList_v10.xml", a_list());
    EXPECT_EQ(client({"request", "MoveResourceVL:" + next}).output.rfind("REPLY:File moved successfully: ", 0), 0u);
    EXPECT_EQ(read_file(resources + "vlCameraList_v10.xml"), a_list());
}

TEST_F(HelperProcess, ForeignClientsGetNothingAndTheUtilityIsStillServed) {
    launched_helper helper(root, HERON_TOOL_PATH);
    const std::string list = staged("vlCameraList_v3.xml", a_list());
    const std::string request = "MoveResourceVL:" + list;

    // The same program outside the product folder, writable by its group,
    // owned by a user, and a program without the identity note.
    make_folder(root / "/elsewhere");
    install_program(HERON_TEST_CLIENT_PATH, root / "/elsewhere/VLUtilities");
    const std::string bundle_copy = root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS/Copy";
    install_program(HERON_TEST_CLIENT_PATH, bundle_copy, 0775);
    const std::string user_owned = root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS/Mine";
    install_program(HERON_TEST_CLIENT_PATH, user_owned);
    ::chown(user_owned.c_str(), client_uid, group_of(client_uid));
    const std::string unsigned_client = root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/MacOS/Plain";
    install_program(HERON_UNSIGNED_CLIENT_PATH, unsigned_client);
    for (const std::string& program : {root / "/elsewhere/VLUtilities", bundle_copy, user_owned, unsigned_client}) {
        const run_result r = client({"request", request}, client_uid, program);
        EXPECT_EQ(r.output, "CLOSED\n") << program;
    }
    // This test program carries no identity note and lies outside too.
    platform::xpc::unique_fd direct(platform::xpc::connect_packet_socket(platform::xpc::helper_socket_path()));
    ASSERT_TRUE(direct);
    platform::xpc::message m;
    m.id = 1;
    m.set_string("request", request);
    platform::xpc::send_packet(direct.get(), platform::xpc::encode(m));
    std::vector<std::uint8_t> packet;
    EXPECT_EQ(platform::xpc::receive_packet(direct.get(), packet, platform::xpc::max_packet),
              platform::xpc::receive_result::closed);
    EXPECT_EQ(read_file(list), a_list()) << "nothing was moved for a foreign client";

    const std::string log = helper_log_text(root);
    EXPECT_NE(log.find("Client refused: pid"), std::string::npos);
    EXPECT_NE(log.find("executable outside the product folder"), std::string::npos);
    EXPECT_NE(log.find("executable not installed by root"), std::string::npos);
    EXPECT_NE(log.find("executable does not carry the utility identifier"), std::string::npos);

    EXPECT_EQ(client({"request", request}).output.rfind("REPLY:File moved successfully: ", 0), 0u);
}

// Every rule of the peer check refuses on its own: each fixture breaks one
// rule and leaves the others kept, and its own reason is logged.
TEST_F(HelperProcess, EachRuleOfThePeerCheckRefusesWithItsOwnReason) {
    launched_helper helper(root, HERON_TOOL_PATH);
    const std::string list = staged("vlCameraList_v1.xml", a_list());
    const std::string contents = root / "/Library/Application Support/Velmora/VLUtilities.app/Contents";
    const auto bundle_folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        make_folder(contents + "/" + name, mode);
        ::chown((contents + "/" + name).c_str(), owner, group_of(owner));
        const std::string program = contents + "/" + name + "/VLUtilities";
        install_program(HERON_TEST_CLIENT_PATH, program);
        return program;
    };
    make_folder(root / "/elsewhere");
    const struct {
        const char* rule;
        std::function<std::string()> program;
        const char* reason;
    } cases[] = {
        {"in the product folder",
         [&] { install_program(HERON_TEST_CLIENT_PATH, root / "/elsewhere/VLUtilities"); return root / "/elsewhere/VLUtilities"; },
         "executable outside the product folder"},
        {"not group-writable",
         [&] { const std::string p = contents + "/MacOS/Writable"; install_program(HERON_TEST_CLIENT_PATH, p, 0775); return p; },
         "executable not installed by root"},
        {"root's",
         [&] { const std::string p = contents + "/MacOS/Mine"; install_program(HERON_TEST_CLIENT_PATH, p);
               ::chown(p.c_str(), client_uid, group_of(client_uid)); return p; },
         "executable not installed by root"},
        {"its folder not group-writable", [&] { return bundle_folder("GroupWritable", 0775, 0); },
         "executable's folders not installed by root"},
        {"its folder not world-writable", [&] { return bundle_folder("WorldWritable", 0757, 0); },
         "executable's folders not installed by root"},
        {"its folder root's", [&] { return bundle_folder("UserOwned", 0755, client_uid); },
         "executable's folders not installed by root"},
        {"carrying the identity note",
         [&] { const std::string p = contents + "/MacOS/Plain"; install_program(HERON_UNSIGNED_CLIENT_PATH, p); return p; },
         "executable does not carry the utility identifier"},
    };
    // Refusals of one reason in the log so far.
    const auto refusals = [&](const std::string& reason) {
        const std::string text = helper_log_text(root);
        std::size_t n = 0;
        for (std::size_t at = text.find("Client refused: pid "); at != std::string::npos;
             at = text.find("Client refused: pid ", at + 1))
            n += text.compare(text.find(": ", at + 20) + 2, reason.size(), reason) == 0 ? 1 : 0;
        return n;
    };
    for (const auto& c : cases) {
        const std::string program = c.program();
        const std::size_t before = refusals(c.reason);
        const run_result r = client({"request", "MoveResourceVL:" + list}, client_uid, program);
        EXPECT_EQ(r.output, "CLOSED\n") << c.rule;
        EXPECT_EQ(refusals(c.reason), before + 1) << c.rule;
        EXPECT_EQ(read_file(list), a_list()) << c.rule;
    }
    EXPECT_EQ(client({"request", "MoveResourceVL:" + list}).output.rfind("REPLY:File moved successfully: ", 0), 0u)
        << "the utility itself is served";
}

TEST_F(HelperProcess, MalformedMessagesCloseOnlyTheirConnection) {
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH);
    const run_result r = client({"garbage", "oversized", "bare", "request", std::string(1024, 'x')});
    EXPECT_EQ(r.output, std::string("CLOSED\nCLOSED\nTIMEOUT\nREPLY:No Command\nREPLY:") +
                            "Request refused: longer than 1023 characters\n");
    const std::string log = helper_log_text(root);
    EXPECT_NE(log.find("[ERROR] Message refused: Unknown version"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] Message refused: larger than the packet limit."), std::string::npos);
    EXPECT_NE(log.find("[INFO] Ignoring null command."), std::string::npos);
    helper.reset();
    EXPECT_NE(helper_log_text(root).find("[ERROR] XPC termination imminent."), std::string::npos)
        << "stopping the service is logged";
}

TEST_F(HelperProcess, HostileRequestsOverTheWireLeaveTheInstallUntouched) {
    make_folder(profiles());
    write_file(profiles() + "/CamH/Installed_Camera.pack", "");
    make_folder(profiles() + "/CamH");
    write_file(profiles() + "/CamH/Installed_Camera.pack", "installed");
    ::symlink(profiles().c_str(), (root / "/Library/Application Support/Velmora/Staging/CamH").c_str());
    ::lchown((root / "/Library/Application Support/Velmora/Staging/CamH").c_str(), client_uid, group_of(client_uid));
    // Left by a helper stopped half-way: removed when the helper starts.
    make_folder(profiles() + "/" + heron::stage_prefix + "CamH");
    launched_helper helper(root, HERON_TOOL_PATH);
    const std::string requests[] = {
        "MoveProfile:" + (root / "/Library/Application Support/Velmora/Staging/CamH") + "\n" + profiles() + "/CamH",
        "MoveProfile:" + (root / "/Library/Application Support/Velmora/Staging/../../Library") + "\n" + profiles() + "/CamH",
        "MoveProfile:" + (root / "/Library/Application Support/Velmora/Staging/CamH") + "\n" + profiles() + "/../Resources",
        "MoveResourceVL:" + (root / "/Library/Application Support/Velmora/Staging/"),
        "MoveResourceVL:" + (root / "/Library/Application Support/Velmora/Staging/.."),
        "MoveResourceVL:/etc/passwd",
    };
    for (const std::string& request : requests) {
        const run_result r = client({"request", request});
        EXPECT_EQ(r.output.rfind("REPLY:", 0), 0u) << request;
    }
    EXPECT_EQ(read_file(profiles() + "/CamH/Installed_Camera.pack"), "installed");
    EXPECT_FALSE(exists(profiles() + "/" + heron::stage_prefix + "CamH"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1);
    EXPECT_TRUE(exists(root / "/Library/Application Support/Velmora/Staging"));
    EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora/Resources/passwd"));
}

// One user cannot fill the connection table: beyond four connections a
// user's are refused, and a silent one is closed after the idle time-out
// with a notice. The other user connects once the hoarder's 64 connections
// are made (queued in order behind them, or taken), and the hoarder counts
// them once the other user is answered.
TEST_F(HelperProcess, SilentConnectionsOfOneUserDoNotLockOthersOut) {
    launched_helper helper(root, HERON_TOOL_PATH, {"--idle-seconds", "2"});
    const std::string list = staged("vlCameraList_v4.xml", a_list());
    const std::string signs = sign_folder();
    run_result hoarder;
    std::thread hold([&] {
        hoarder = client(
            {"silent", "64", "touch", signs + "/connected", "await", signs + "/answered", "count", "refusals"});
    });
    const bool connected = wait_until([&] { return exists(signs + "/connected"); }, 30s);
    EXPECT_TRUE(connected) << "the hoarder had not made its 64 connections within 30 s";
    const run_result other = client({"request", "MoveResourceVL:/nowhere"}, stranger_uid);
    write_file(signs + "/answered", "");
    hold.join();
    EXPECT_EQ(other.output.rfind("REPLY:", 0), 0u) << other.output;
    EXPECT_EQ(hoarder.output, "OPEN:4\nBUSY:60\n") << "each refused connection is told the helper is busy, not broken";
    EXPECT_NE(helper_log_text(root).find("the user already has 4 connections"), std::string::npos);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client({"idle"}).output, "NOTICE:idle\nCLOSED\n");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_NE(helper_log_text(root).find("[INFO] Client closed after being idle: pid"), std::string::npos);
    EXPECT_EQ(client({"request", "MoveResourceVL:" + list}).output.rfind("REPLY:File moved successfully: ", 0), 0u);
}

// The connection table holds 64 connections: sixteen users holding four
// each fill it to its bound, every one admitted. A seventeenth user is not
// locked out by connections that only hold a slot: the longest-idle
// connection of a user holding the most is closed (told it was idle, so its
// client connects again when it needs to), and the new user is served.
TEST_F(HelperProcess, SixteenUsersHoldingEveryConnectionDoNotLockANewUserOut) {
    launched_helper helper(root, HERON_TOOL_PATH);
    constexpr uid_t first_holder = 54400, newcomer = 54416;
    constexpr int holders = 16;
    const std::string list = staged("vlCameraList_v5.xml", a_list(), newcomer);
    const std::string release = root / "/release-holders";
    std::vector<run_result> held(holders);
    std::vector<std::thread> threads;
    for (int u = 0; u < holders; ++u)
        threads.emplace_back([&, u] {
            held[u] = client({"silent", "4", "await", release, "count"}, first_holder + static_cast<uid_t>(u), "", 90s);
        });
    const std::string admitted = "Configuring message handler for client pid";
    // Every holder's connection admitted or refused.
    EXPECT_TRUE(wait_until([&] {
        const std::string log = helper_log_text(root);
        return times_logged(log, admitted) + times_logged(log, "Client refused") >= 64;
    }, 30s)) << "the holders' 64 connections were not all admitted or refused within 30 s";
    const std::string before = helper_log_text(root);
    EXPECT_EQ(times_logged(before, admitted), 64u) << "the table's bound: all 64 admitted";
    EXPECT_EQ(times_logged(before, "Client refused"), 0u);
    EXPECT_EQ(times_logged(before, "Client closed to make room"), 0u) << "no one is closed below the cap";

    const auto asked = std::chrono::steady_clock::now();
    const run_result served = client({"request", "MoveResourceVL:" + list}, newcomer);
    const auto answered_after = std::chrono::steady_clock::now() - asked;
    write_file(release, "");
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(served.output.rfind("REPLY:File moved successfully: ", 0), 0u) << served.output;
    EXPECT_LT(answered_after, 10s);
    int open = 0;
    for (const run_result& h : held) {
        int n = -1;
        EXPECT_EQ(std::sscanf(h.output.c_str(), "OPEN:%d", &n), 1) << h.output;
        open += n;
    }
    EXPECT_EQ(open, 63) << "one past the bound: exactly one holder's connection made room";
    const std::string after = helper_log_text(root);
    EXPECT_EQ(times_logged(after, "Client closed to make room"), 1u);
    EXPECT_EQ(times_logged(after, "Client refused"), 0u);
}

// At the cap the user holding the most gives up its longest-idle
// connection, and no other: the first user holds three connections opened
// before all others, fifteen users hold four each, the last user one. A new
// user's request is served, and the one connection closed (told it was
// idle) is the first one of the first user holding four.
TEST_F(HelperProcess, AtTheCapTheUserHoldingTheMostGivesUpItsLongestIdleConnection) {
    launched_helper helper(root, HERON_TOOL_PATH);
    constexpr uid_t first_holder = 54400, newcomer = 54417;
    std::vector<int> holding = {3};
    holding.insert(holding.end(), 15, 4);
    holding.push_back(1);
    const std::string list = staged("vlCameraList_v10.xml", a_list(), newcomer);
    const std::string release = root / "/release-holders";
    const std::string admitted = "Configuring message handler for client pid";
    std::vector<run_result> held(holding.size());
    std::vector<std::thread> threads;
    // One user after the other, each once its connections are admitted, so
    // the order they were last heard in is known.
    std::size_t opened = 0;
    bool in_order = true;
    for (std::size_t u = 0; u < holding.size() && in_order; ++u) {
        threads.emplace_back([&, u] {
            held[u] = client({"silent", std::to_string(holding[u]), "await", release, "which"},
                             first_holder + static_cast<uid_t>(u), "", 90s);
        });
        opened += static_cast<std::size_t>(holding[u]);
        in_order = wait_until([&] { return times_logged(helper_log_text(root), admitted) >= opened; }, 10s);
        EXPECT_TRUE(in_order) << "user " << u << "'s connections were not admitted within 10 s";
    }
    EXPECT_EQ(opened, heron::max_clients);
    const run_result served = in_order ? client({"request", "MoveResourceVL:" + list}, newcomer) : run_result{};
    write_file(release, "");
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(served.output.rfind("REPLY:File moved successfully: ", 0), 0u) << served.output;
    for (std::size_t u = 0; u < held.size(); ++u)
        EXPECT_EQ(held[u].output, u == 1 ? "CLOSED:0=idle\n" : "CLOSED:-\n")
            << "user " << u << " holding " << holding[u] << (u == 1 ? ": its first connection, and only it, goes" : ": keeps all");
    const std::string log = helper_log_text(root);
    EXPECT_EQ(times_logged(log, "Client closed to make room"), 1u);
    const std::size_t at = log.find("Client closed to make room: pid ");
    EXPECT_EQ(at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at).substr(log.find(" uid ", at) - at),
              " uid " + std::to_string(first_holder + 1) + ".");
}

// At the cap a user holding as many connections as any other is told the
// helper is busy, and nobody's connection is closed for it: twenty-one users
// hold three each and one user one, then one of the twenty-one opens a
// fourth.
TEST_F(HelperProcess, AtTheCapAUserHoldingAsManyAsAnyOtherIsToldTheHelperIsBusy) {
    launched_helper helper(root, HERON_TOOL_PATH);
    constexpr uid_t first_holder = 54400;
    std::vector<int> holding(21, 3);
    holding.push_back(1);
    const std::string release = root / "/release-holders";
    const std::string admitted = "Configuring message handler for client pid";
    std::vector<run_result> held(holding.size());
    std::vector<std::thread> threads;
    for (std::size_t u = 0; u < holding.size(); ++u)
        threads.emplace_back([&, u] {
            held[u] = client({"silent", std::to_string(holding[u]), "await", release, "which"},
                             first_holder + static_cast<uid_t>(u), "", 90s);
        });
    const bool full = wait_until([&] { return times_logged(helper_log_text(root), admitted) >= heron::max_clients; }, 30s);
    EXPECT_TRUE(full) << "the 64 connections were not admitted within 30 s";
    const run_result fourth = full ? client({"idle"}, first_holder) : run_result{};
    write_file(release, "");
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(fourth.output, "NOTICE:busy\nCLOSED\n") << "the fourth connection is told the helper is busy";
    for (std::size_t u = 0; u < held.size(); ++u) EXPECT_EQ(held[u].output, "CLOSED:-\n") << "user " << u;
    const std::string log = helper_log_text(root);
    EXPECT_EQ(times_logged(log, "uid " + std::to_string(first_holder) + ": too many connections"), 1u);
    EXPECT_EQ(times_logged(log, admitted), heron::max_clients);
    EXPECT_EQ(times_logged(log, "Client closed to make room"), 0u);
}

// One user's flood of distinct long requests cannot push another user's
// line, or the record of its own refused request, out of the log: past its
// share of the log a user's lines are counted, not written.
TEST_F(HelperProcess, OneUsersFloodCannotPushAnotherUsersLineOrItsOwnRefusalOutOfTheLog) {
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH);
    EXPECT_EQ(client({"request", "MoveResourceVL:/etc/passwd"}).output.rfind("REPLY:Error moving file: /etc/passwd", 0), 0u);
    EXPECT_EQ(client({"request", "Unknown:the other user's marker"}, stranger_uid).output,
              "REPLY:Command - Unknown: the other user's marker\n");
    const std::string text = "Unknown:" + std::string(1015, 'x');
    constexpr int flood = 12000;  // some 25 MB of lines, well past every cap
    // The flood runs to its end: the client gives up by itself once a reply
    // is five seconds late, so the test's watch only backs that up.
    EXPECT_EQ(client({"flood-varied", std::to_string(flood), text}, client_uid, "", 240s).output,
              "FLOOD:" + std::to_string(flood) + "\n");
    helper.reset();

    const std::string log = helper_log_text(root);
    EXPECT_NE(log.find("[INFO] Received request: Unknown:the other user's marker"), std::string::npos);
    EXPECT_NE(log.find("[ERROR] Move refused: /etc/passwd"), std::string::npos);
    EXPECT_NE(log.find(" more lines from user " + std::to_string(client_uid) + " not written"), std::string::npos);
}

// The reserve stated on the helper's command line holds for every move:
// one larger than the file system refuses even a small list, naming it.
TEST_F(HelperProcess, TheStatedFreeSpaceReserveRefusesMovesThatWouldEatIntoIt) {
    launched_helper helper(root, HERON_TOOL_PATH, {"--reserve-mib", "16777216"});
    const std::string list = staged("vlCameraList_v6.xml", a_list());
    EXPECT_EQ(client({"request", "MoveResourceVL:" + list}).output.rfind("REPLY:Error moving file: " + list, 0), 0u);
    EXPECT_EQ(read_file(list), a_list()) << "given back";
    EXPECT_NE(helper_log_text(root).find("Move refused: " + list + ": the copy would leave less than 16777216.0 MiB free "
                                         "on the destination's file system, its reserve (--reserve-mib)"),
              std::string::npos);
}

// The longest requests as fast as the helper answers: identical ones of one
// client are folded into counts, and ones that all differ grow the log only
// to its caps, whatever the minute.
TEST_F(HelperProcess, AFloodOfLongRequestsKeepsTheLogWithinItsBounds) {
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH);
    const std::string text = "Unknown:" + std::string(1015, 'x');
    ASSERT_EQ(text.size(), 1023u);
    constexpr int flood = 20000;
    // Each flood runs to its end: a client gives up by itself once a reply
    // is five seconds late, so the test's watch only backs that up.
    EXPECT_EQ(client({"flood-varied", std::to_string(flood), text}, client_uid, "", 240s).output,
              "FLOOD:" + std::to_string(flood) + "\n");
    // Another user, whose share of the log the first one's flood has not used.
    EXPECT_EQ(client({"flood", std::to_string(flood), text}, stranger_uid, "", 240s).output,
              "FLOOD:" + std::to_string(flood) + "\n");
    helper.reset();

    const std::string logs = root / "/Library/Application Support/Brackwater/Logs/";
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        const bool archive = entry.path().filename().string().size() == std::string("HeronTool-01.txt").size();
        EXPECT_LE(entry.file_size(), (archive ? heron::max_archive_bytes : heron::max_log_file_bytes) + 2 * 1024)
            << entry.path();
        total += entry.file_size();
    }
    EXPECT_LE(total, heron::max_log_total_bytes);
    // The identical requests, after the caps were filled: every one is in
    // the log, written (once a minute) or counted (at the latest as the
    // helper stops).
    const std::string log = helper_log_text(root);
    const std::string line = ("Received request: " + text).substr(0, 1023) + "\n";  // cut as every message
    std::size_t written = 0;
    unsigned long long counted = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        const std::size_t start = log.rfind('\n', at) + 1;
        const std::string head = log.substr(start, at - start);
        unsigned long long n = 0;
        if (std::sscanf(head.c_str(), "[%*2d:%*2d:%*2d] [INFO] Repeated %llu more times: ", &n) == 1)
            counted += n;
        else if (head.size() == std::string("[00:00:00] [INFO] ").size())
            ++written;
    }
    EXPECT_GE(written, 1u);
    EXPECT_LE(written, 3u) << "one a minute";
    EXPECT_EQ(written + counted, static_cast<unsigned long long>(flood));
}

// One user's long moves do not hold up another user's: while one user has
// four profile moves of 2,047 MiB under way on its four connections, another
// user's camera list is moved and answered within seconds, before any of the
// long moves has ended, and the long moves are told they are being worked
// on. The first long move copies written data (so it is long however the
// copy treats holes); the three queued behind it are sparse.
TEST_F(HelperProcess, AnotherUsersMoveIsAnsweredWhileOneUsersLongMovesRun) {
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH, std::vector<std::string>{"--keep-alive-ms", "200"});
    constexpr off_t big = off_t{2047} << 20;
    constexpr int long_moves = 4;
    std::vector<std::string> requests;
    for (int i = 0; i < long_moves; ++i) {
        const std::string folder = root / "/Library/Application Support/Velmora/Staging/CamBig" + std::to_string(i);
        make_folder(folder, 0755);
        const std::string pack = folder + "/Big_Camera.bin";
        platform::xpc::unique_fd file(::open(pack.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(file);
        if (i == 0) {
            const std::vector<char> block(1 << 20, 'v');
            for (off_t written = 0; written < big; written += static_cast<off_t>(block.size()))
                ASSERT_EQ(::write(file.get(), block.data(), block.size()), static_cast<ssize_t>(block.size()));
        } else {
            ASSERT_EQ(::ftruncate(file.get(), big), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), client_uid, group_of(client_uid)), 0);
        ASSERT_EQ(::chown(pack.c_str(), client_uid, group_of(client_uid)), 0);
        requests.push_back("MoveProfile:" + folder + "/\n" + profiles() + "/CamBig");
    }
    const std::string list = staged("vlCameraList_v8.xml", a_list(), stranger_uid);

    std::vector<run_result> movers(long_moves);
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    const std::string signs = sign_folder();
    const auto sent = [&](int i) { return signs + "/sent-" + std::to_string(i); };
    const auto start_mover = [&](int i) {
        threads.emplace_back([&, i] {
            movers[i] = client({"wait", "900000", "on-sent", sent(i), "request", requests[i], "notices"}, client_uid,
                               "", std::chrono::minutes(15));
            ++ended;
        });
    };
    // The first move is copying once its stage is there; the others queue
    // behind it, each with the helper once its connection is admitted and
    // its request sent.
    start_mover(0);
    const std::string stage = profiles() + "/" + heron::stage_prefix + "CamBig";
    EXPECT_TRUE(wait_until([&] { return exists(stage) || ended > 0; }, 30s) && exists(stage))
        << "the first long move was not under way within 30 s";
    for (int i = 1; i < long_moves; ++i) start_mover(i);
    const std::string admitted = "Configuring message handler for client pid ";
    const std::string of_the_user = " uid " + std::to_string(client_uid) + ".";
    const bool queued = wait_until(
        [&] {
            for (int i = 0; i < long_moves; ++i)
                if (!exists(sent(i))) return false;
            const std::string log = helper_log_text(root);
            std::size_t connections = 0;
            for (std::size_t at = log.find(admitted); at != std::string::npos; at = log.find(admitted, at + 1))
                connections += log.compare(log.find(" uid ", at), of_the_user.size(), of_the_user) == 0 ? 1 : 0;
            return connections >= static_cast<std::size_t>(long_moves);
        },
        30s);
    EXPECT_TRUE(queued) << "the long moves' four connections were not admitted, their requests sent, within 30 s";
    const auto asked = std::chrono::steady_clock::now();
    const run_result other = client({"wait", "10000", "request", "MoveResourceVL:" + list}, stranger_uid);
    const auto answered_after = std::chrono::steady_clock::now() - asked;
    const int ended_by_then = ended;
    // The test's own waits are bounded: the first long move ends first (one
    // user's moves run in order), and the three behind it copy no data, so
    // they end within seconds of it. A helper that stops serving them is
    // stopped, which ends its clients' waits.
    const bool first_ended = wait_until([&] { return ended >= 1; }, 240s);
    EXPECT_TRUE(first_ended) << "the first long move did not end within 4 minutes";
    const bool all_ended = first_ended && wait_until([&] { return ended == long_moves; }, 20s);
    EXPECT_TRUE(all_ended) << ended << " of " << long_moves << " long moves ended; the rest were left waiting";
    if (!all_ended) helper.reset();
    for (std::thread& t : threads) t.join();
    std::printf("The other user was answered after %lld ms, with %d of %d long moves ended.\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(answered_after).count()),
                ended_by_then, long_moves);

    EXPECT_EQ(other.output.rfind("REPLY:File moved successfully: ", 0), 0u) << other.output;
    EXPECT_LT(answered_after, std::chrono::seconds(3))
        << std::chrono::duration_cast<std::chrono::milliseconds>(answered_after).count() << " ms";
    EXPECT_EQ(ended_by_then, 0) << "no long move had ended";
    for (int i = 0; i < long_moves; ++i) {
        const std::string& out = movers[i].output;
        EXPECT_EQ(out.rfind("REPLY:Command - MoveProfile: ", 0), 0u) << out;
        const std::size_t at = out.find("NOTICES:");
        EXPECT_GT(at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 8), 0)
            << "a request waiting for or in a long move is told the helper is working: " << out;
    }
    EXPECT_EQ(status_of(profiles() + "/CamBig/Big_Camera.bin").st_size, big);
    EXPECT_EQ(status_of(profiles() + "/CamBig/Big_Camera.bin").st_uid, 0u);
    for (int i = 0; i < long_moves; ++i)
        EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora/Staging/CamBig" + std::to_string(i)));
}

// A profile of `owner` staged as `name`: its pack, and a folder of `files`
// empty files, so removing it takes a moment.
std::string staged_profile(const scratch_root& root, const std::string& name, uid_t owner, int files) {
    const std::string folder = root / "/Library/Application Support/Velmora/Staging/" + name;
    make_folder(folder, 0755);
    write_file(folder + "/CameraW_Log.pack", a_pack() + name);
    make_folder(folder + "/sub", 0755);
    for (int i = 0; i < files; ++i) write_file(folder + "/sub/" + std::to_string(i), "");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ::lchown(entry.path().c_str(), owner, group_of(owner));
    ::lchown(folder.c_str(), owner, group_of(owner));
    return folder;
}

// How many entries lie below `folder`, at any depth.
std::size_t entries_below(const std::string& folder) {
    std::error_code ignored;
    return static_cast<std::size_t>(std::distance(std::filesystem::recursive_directory_iterator(folder, ignored), {}));
}

bool process_ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

// A user installs a profile under a name another user installs too, keeps
// a descriptor of its source and, from two processes under its own id,
// creates folders through it from the moment the profile is installed, as
// the helper removes the source. The other user's real request for that
// name is answered within seconds; and a helper asked to stop (SIGTERM)
// while such a removal runs ends within seconds. The product's folders lie
// on a tmpfs, so what the growth leaves is removed at the speed of the
// helper, not of the disk.
TEST_F(HelperProcess, AGrowingSourceHoldsNeitherAnotherUsersMoveNorTheHelpersStop) {
    const auto library = product_on_tmpfs();
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH, std::vector<std::string>{"--keep-alive-ms", "200"});
    constexpr auto attack = std::chrono::seconds(10);
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // When the grower's own move was answered: after its source's removal.
    std::chrono::steady_clock::time_point grower_answered{};
    const auto grown_install = [&](const std::string& name, const std::string& installed,
                                   std::function<void(const folder_growers&)> while_removed) {
        const std::string source = staged_profile(root, name, client_uid, 9000);
        const int kept = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        folder_growers growers(kept, client_uid, 2, attack, installed);
        ::close(kept);
        run_result mine;
        std::thread mover([&] {
            mine = client({"wait", "120000", "request", "MoveProfile:" + source + "/\n" + installed}, client_uid, "",
                          std::chrono::seconds(120));
            grower_answered = std::chrono::steady_clock::now();
        });
        EXPECT_TRUE(wait_until([&] { return exists(installed); }, 60s)) << "the grower's profile is installed";
        while_removed(growers);
        growers.stop();
        mover.join();
    };

    // Another user's move of the name.
    std::chrono::steady_clock::duration other_took{};
    std::chrono::steady_clock::time_point other_answered{};
    run_result other;
    const std::string installed = profiles() + "/Grow";
    grown_install("Grow", installed, [&](const folder_growers&) {
        const std::string theirs = staged_profile(root, "GrowOther", stranger_uid, 0);
        const auto asked = std::chrono::steady_clock::now();
        other = client({"wait", "120000", "request", "MoveProfile:" + theirs + "/\n" + installed}, stranger_uid, "",
                       std::chrono::seconds(120));
        other_answered = std::chrono::steady_clock::now();
        other_took = other_answered - asked;
    });
    std::printf("The other user's move of the name was answered after %lld ms (the attack runs %lld s).\n",
                ms(other_took), static_cast<long long>(attack.count()));
    EXPECT_EQ(other.output.rfind("REPLY:Command - MoveProfile: ", 0), 0u) << other.output;
    // Not held by the removal: answered before it ended, however slow the
    // machine.
    EXPECT_LT(other_answered, grower_answered) << "answered " << ms(other_answered - grower_answered)
                                               << " ms after the grower's move, which ends with its removal\n"
                                               << helper_log_text(root);
    EXPECT_EQ(read_file(installed + "/CameraW_Log.pack"), a_pack() + "GrowOther");

    // The helper asked to stop during such a removal.
    pid_t service = -1;
    std::chrono::steady_clock::duration stop_took{};
    bool stopped = false;
    grown_install("Grow2", profiles() + "/Grow2", [&](const folder_growers& growers) {
        service = helper->service_pid();
        ASSERT_GT(service, 0);
        EXPECT_TRUE(wait_until([&] { return growers.made() >= 1000; }, 30s))
            << "the growth was not under way (1000 folders made) within 30 s: " << growers.made() << " made";
        const auto asked = std::chrono::steady_clock::now();
        ::kill(service, SIGTERM);
        stopped = wait_until([&] { return process_ended(service); }, 60s);
        stop_took = std::chrono::steady_clock::now() - asked;
    });
    std::printf("The helper ended %lld ms after SIGTERM.\n", ms(stop_took));
    EXPECT_TRUE(stopped);
    EXPECT_LT(stop_took, std::chrono::seconds(3)) << ms(stop_took) << " ms";
    const std::string hold = root / "/Library/Application Support/Velmora/.HeronTool-hold";
    const std::string log = helper_log_text(root);
    EXPECT_NE(log.find("/Grow2 stopped after "), std::string::npos) << "the stop came during the removal";
    EXPECT_NE(log.find("entries: the helper is stopping"), std::string::npos);
    const auto held = [&] { return std::distance(std::filesystem::directory_iterator(hold), {}); };
    bool rest_held = false;
    for (const auto& entry : std::filesystem::directory_iterator(hold))
        rest_held = rest_held || exists(entry.path().string() + "/Grow2");
    EXPECT_TRUE(rest_held) << "the rest is held";
    // The next start (the next connection) removes it beside serving, the
    // growth over, each start within the bound of one removal: the starts
    // go on while each removes some, however slow the disk, each waited for
    // by its line.
    const std::string cleaned = "Sources of installed items of user " + std::to_string(client_uid) + " left by earlier runs: ";
    for (std::size_t start = 1, before = entries_below(hold) + 1; held() > 0 && entries_below(hold) < before; ++start) {
        before = entries_below(hold);
        EXPECT_EQ(client({"wait", "60000", "request", "no colon"}, client_uid, "", 90s).output, "REPLY:No Command\n");
        EXPECT_TRUE(wait_until([&] { return times_logged(helper_log_text(root), cleaned) >= start; }, 60s))
            << "start " << start << " ends its removal with its line";
        std::printf("After start %zu, %zu entries remain in the hold folder.\n", start, entries_below(hold));
        const pid_t next = helper->service_pid();
        if (next <= 0) break;
        ::kill(next, SIGTERM);
        EXPECT_TRUE(wait_until([&] { return process_ended(next); }, 30s)) << "the helper still ran 30 s after SIGTERM";
    }
    EXPECT_EQ(held(), 0);
    EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora/Staging/Grow2"));
    helper.reset();
}

// One user's installs left 60,000 sources in the hold folder whose inner
// folders it had made read-only. The next start serves another user's
// install beside its clean-up, not after it; the clean-up writes a few
// lines, so that user's earlier line stays in the log; and the sources are
// gone after a few starts. The product's folders lie on a tmpfs, so making
// the sources costs no disk writes, however busy the disk.
TEST_F(HelperProcess, TensOfThousandsOfLeftSourcesHoldNoStartAndPushNoLineOut) {
    const auto library = product_on_tmpfs();
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH);
    const std::string resources = root / "/Library/Application Support/Velmora/Resources/";
    const std::string hold = root / "/Library/Application Support/Velmora/.HeronTool-hold";
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const auto moved = [&](const std::string& source) { return "File moved successfully: " + source + " from " + resources; };
    const auto held = [&] { return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(hold), {})); };
    const auto lines = [&] { const std::string log = helper_log_text(root); return std::count(log.begin(), log.end(), '\n'); };
    const auto stop = [&] {
        const pid_t service = helper->service_pid();
        if (service <= 0) return;
        ::kill(service, SIGTERM);
        EXPECT_TRUE(wait_until([&] { return process_ended(service); }, 30s))
            << "the helper still ran 30 s after SIGTERM";
    };
    const std::string earlier = staged("vlCameraList_v9.xml", a_list(), stranger_uid);
    ASSERT_EQ(client({"request", "MoveResourceVL:" + earlier}, stranger_uid).output, "REPLY:" + moved(earlier) + "\n");
    stop();
    // Under a long name, as a profile folder's may be (99 characters).
    constexpr std::size_t left = 60000;
    ASSERT_TRUE(make_left_sources(hold, client_uid, left, "", 0555, 0, "Camera" + std::string(93, 'N')));
    const long lines_before = lines();

    // The first client after the start: another user's install.
    const std::string later = staged("vlCameraList_v10.xml", a_list(), stranger_uid);
    const auto asked = std::chrono::steady_clock::now();
    const run_result served = client({"wait", "60000", "request", "MoveResourceVL:" + later}, stranger_uid, "", 90s);
    const auto took = std::chrono::steady_clock::now() - asked;
    const std::string summary = "Sources of installed items of user " + std::to_string(client_uid) + " left by earlier runs: ";
    const bool cleaned = wait_until([&] { return times_logged(helper_log_text(root), summary) >= 1; }, 60s);
    const std::string log = helper_log_text(root);
    std::printf("The first client after the start was answered after %lld ms; the start wrote %ld lines; %zu of %zu "
                "left sources remain after it.\n",
                ms(took), lines() - lines_before, held(), left);
    EXPECT_EQ(served.output, "REPLY:" + moved(later) + "\n");
    EXPECT_TRUE(cleaned) << "the clean-up ends with its line";
    EXPECT_NE(log.find(moved(earlier)), std::string::npos) << "another user's earlier line stays in the log";
    EXPECT_LT(log.find(moved(later)), log.find(summary)) << "the install is served beside the clean-up, not after it";
    EXPECT_LE(lines() - lines_before, 20);

    // Each start removes what it can within its bound, however fast the
    // machine: the starts go on while each removes some. Of the sources
    // the first start left, those past the first 3,000 are removed here, so
    // that the case stays short on a slow machine.
    for (std::size_t n = 3000; n < left; ++n) {
        std::error_code ignored;
        std::filesystem::remove_all(hold + "/installed-" + std::to_string(n), ignored);
    }
    for (std::size_t start = 2, before = left + 1; cleaned && held() > 0 && held() < before; ++start) {
        before = held();
        stop();
        EXPECT_EQ(client({"wait", "60000", "request", "no colon"}, client_uid, "", 90s).output, "REPLY:No Command\n");
        EXPECT_TRUE(wait_until([&] { return times_logged(helper_log_text(root), summary) >= start; }, 60s))
            << "start " << start << " ends its removal with its line";
        std::printf("After start %zu, %zu left sources remain.\n", start, held());
    }
    EXPECT_EQ(held(), 0u);
    helper.reset();
}

// Each user's share, stated on the helper's command line, holds across a
// restart: past a share of three inodes a user's fourth empty file is
// refused, naming the share, by a helper stopped and started again since
// the first three; another user's camera list is installed and reads back
// as that user.
TEST_F(HelperProcess, AShareStatedOnTheCommandLineHoldsAcrossARestart) {
    std::optional<launched_helper> helper(std::in_place, root, HERON_TOOL_PATH, std::vector<std::string>{"--share-inodes", "3"});
    const std::string resources = root / "/Library/Application Support/Velmora/Resources/";
    for (int i = 0; i < 3; ++i) {
        const std::string file = staged("empty" + std::to_string(i), "");
        EXPECT_EQ(client({"request", "MoveResourceVL:" + file}).output,
                  "REPLY:File moved successfully: " + file + " from " + resources + "\n");
    }
    const pid_t first = helper->service_pid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGTERM);
    ASSERT_TRUE(wait_until([&] { return process_ended(first); }, 10s)) << "the helper still ran 10 s after SIGTERM";
    const std::string fourth = staged("empty3", "");
    EXPECT_EQ(client({"request", "MoveResourceVL:" + fourth}).output,
              "REPLY:Error moving file: " + fourth + " from " + resources + "\n");
    EXPECT_NE(helper->service_pid(), first) << "served by a new helper";
    EXPECT_NE(helper_log_text(root).find("Move refused: " + fourth + ": the copy would take the user's installs past their "
                                         "share of 3 inodes on the destination's file system (--share-inodes)"),
              std::string::npos);
    EXPECT_EQ(read_file(fourth), "") << "given back";
    const std::string list = staged("vlCameraList_v9.xml", a_list(), stranger_uid);
    EXPECT_EQ(client({"request", "MoveResourceVL:" + list}, stranger_uid).output,
              "REPLY:File moved successfully: " + list + " from " + resources + "\n");
    EXPECT_EQ(run_as(stranger_uid, {"/bin/cat", resources + "vlCameraList_v9.xml"}, {}).output, a_list());
    // A share that is not a count is refused at start.
    EXPECT_EQ(run_as(0, {HERON_TOOL_PATH, "--share-inodes", "-1"}, {}).status, 2);
    EXPECT_EQ(run_as(0, {HERON_TOOL_PATH, "--share-mib", "x"}, {}).status, 2);
}

// A child of any thread of `parent` running with real user id `uid`, or -1.
pid_t child_running_as(pid_t parent, uid_t uid) {
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::istringstream children(read_file(task.path().string() + "/children"));
        for (pid_t child; children >> child;) {
            std::istringstream status(read_file("/proc/" + std::to_string(child) + "/status"));
            for (std::string line; std::getline(status, line);) {
                unsigned real = 0;
                if (std::sscanf(line.c_str(), "Uid: %u", &real) == 1 && real == uid) return child;
            }
        }
    }
    return -1;
}

char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// A profile under the user's name in the staging folder whose check takes a
// while (six large packs), beside an installed one: the test sees the check
// child of its move and acts on it.
class HelperProcessCheck : public HelperProcess {
protected:
    void SetUp() override {
        HelperProcess::SetUp();
        if (IsSkipped()) return;
        make_folder(installed);
        write_file(installed + "/CameraS_Log.pack", a_pack());
        installed_inode = status_of(installed).st_ino;
        make_folder(source, 0755);
        for (int i = 0; i < 6; ++i) write_file(source + "/CameraS_Log" + std::to_string(i) + ".pack", big);
        for (const auto& entry : std::filesystem::directory_iterator(source))
            ::lchown(entry.path().c_str(), client_uid, group_of(client_uid));
        ::lchown(source.c_str(), client_uid, group_of(client_uid));
    }
    ~HelperProcessCheck() override {
        if (mover.joinable()) mover.join();
    }
    // Starts the helper and the user's move, and stops (SIGSTOP) the move's
    // check child at once, before its reading ends; the user may do the same
    // to its own process. False when the check child was not seen.
    bool move_with_its_check_stopped() {
        helper.emplace(root, HERON_TOOL_PATH);
        mover = std::thread([&] {
            mine = client({"wait", "150000", "request", "MoveProfile:" + source + "/\n" + installed}, client_uid, "", 150s);
        });
        const bool seen = wait_until(
            [&] {
                service = helper->service_pid();
                check = service > 0 ? child_running_as(service, client_uid) : -1;
                return check > 0;
            },
            60s);
        if (!seen) {
            mover.join();
            ADD_FAILURE() << "the check child was not seen: " << mine.output;
            return false;
        }
        ::kill(check, SIGSTOP);
        EXPECT_TRUE(wait_until([&] { return process_state(check) == 'T'; }, 10s))
            << "the check child " << check << " ended before it was stopped";
        EXPECT_EQ(run_as(client_uid, {"/bin/kill", "-STOP", std::to_string(check)}, {}).status, 0)
            << "the user may stop its check";
        return true;
    }
    // The profile is not installed (the installed one stays) and the source
    // is given back as it was; the helper logged the refusal for `why`.
    void expect_refused_and_given_back(const std::string& why) {
        EXPECT_NE(helper_log_text(root).find("Profile move refused: " + source + "/: " + why), std::string::npos)
            << helper_log_text(root);
        EXPECT_TRUE(read_file(installed + "/CameraS_Log.pack") == a_pack());
        EXPECT_EQ(status_of(installed).st_ino, installed_inode);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed), {}), 1);
        ASSERT_TRUE(exists(source)) << "given back";
        EXPECT_EQ(status_of(source).st_uid, client_uid);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(read_file(source + "/CameraS_Log" + std::to_string(i) + ".pack") == big) << i;
    }

    const std::string installed = profiles() + "/CamS";
    const std::string source = root / "/Library/Application Support/Velmora/Staging/CamS";
    const std::string big = camera_pack(testdata::demo::camera::sony_slog3, 65);
    ino_t installed_inode = 0;
    std::optional<launched_helper> helper;
    std::thread mover;
    run_result mine;
    pid_t service = -1, check = -1;
};

// The content check runs as the requesting user, so that user may stop it
// (SIGSTOP). A helper asked to stop (SIGTERM) meanwhile ends the check and
// itself within seconds, far inside the check's own bound of 120 s; the
// profile is not installed, the installed one stays, the source is given
// back and the stage is gone after the next start.
TEST_F(HelperProcessCheck, SigtermEndsACheckItsUserStoppedAndGivesTheItemBack) {
    if (!move_with_its_check_stopped()) return;
    const auto asked = std::chrono::steady_clock::now();
    ::kill(service, SIGTERM);
    const bool ended = wait_until([&] { return process_ended(service); }, 20s);
    const auto stop_took = std::chrono::steady_clock::now() - asked;
    std::printf("The helper ended %lld ms after SIGTERM with its check child stopped.\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stop_took).count()));
    EXPECT_TRUE(ended) << "the helper still runs 20 s after SIGTERM";
    if (!ended && check > 0) {
        // Lets the helper end now rather than at the check's bound.
        ::kill(check, SIGKILL);
        wait_until([&] { return process_ended(service); }, 30s);
    }
    mover.join();
    expect_refused_and_given_back("the check was ended: the helper is stopping");
    // The next start serves and removes the stage the stop left.
    EXPECT_EQ(client({"request", "no colon"}).output, "REPLY:No Command\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1) << "only the installed profile";
    helper.reset();
}

// A check child takes SIGTERM as any program does, not as the service that
// started it: the user stops its own check, sends it SIGTERM and then
// SIGCONT, and the check ends on the signal; the move is refused and the
// profile given back, and the helper serves on.
TEST_F(HelperProcessCheck, ACheckItsUserStopsAndSendsSigtermEndsOnIt) {
    if (!move_with_its_check_stopped()) return;
    EXPECT_EQ(run_as(client_uid, {"/bin/kill", "-TERM", std::to_string(check)}, {}).status, 0);
    EXPECT_EQ(run_as(client_uid, {"/bin/kill", "-CONT", std::to_string(check)}, {}).status, 0);
    mover.join();
    std::printf("The user's move was answered: %s", mine.output.c_str());
    expect_refused_and_given_back("cannot be read: its reading ended on signal 15");
    EXPECT_FALSE(process_ended(service)) << "the helper serves on";
    helper.reset();
}

using velmora_test::output_of;

// The installed helper runs only code the installer's digest covers: it
// needs nothing but system libraries, has no run path, and its bytes are
// those the pinned digest names (checked with coreutils' sha256sum).
TEST_F(HelperProcess, TheInstalledHelperIsSelfContainedAndCarriesThePinnedDigest) {
    install_program(HERON_TOOL_PATH, root / "/Library/Application Support/Velmora/VLUtilities.app/Contents/Library/"
                                           "LaunchServices/com.bkw.HeronTool");
    ASSERT_EQ(run_as(0, {HERON_INSTALL_TEST_PATH}, {{"VELMORA_ROOT", root.path()}}).status, 0);
    const std::string installed = root / "/Library/PrivilegedHelperTools/com.bkw.HeronTool";
    EXPECT_EQ(output_of("sha256sum '" + installed + "'").substr(0, 64), heron::install_data::helper_sha256);
    EXPECT_EQ(mode_of(root / "/Library/Application Support/Velmora/Staging"), 01777u) << "the installer makes it";

    const std::string dynamic = output_of("readelf -d '" + installed + "'");
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(dynamic.find("(RUNPATH)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("(RPATH)"), std::string::npos) << dynamic;
    const std::string libraries = output_of("ldd '" + installed + "'");
    std::istringstream lines(libraries);
    int resolved = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find("=> ");
        if (arrow == std::string::npos) continue;
        const std::string path = line.substr(arrow + 3);
        EXPECT_TRUE(path.rfind("/lib/", 0) == 0 || path.rfind("/usr/lib/", 0) == 0) << line;
        EXPECT_EQ(line.find("velmora"), std::string::npos) << line;
        EXPECT_EQ(line.find("OpenCL"), std::string::npos) << line;
        ++resolved;
    }
    EXPECT_GT(resolved, 0) << libraries;
}

TEST(HelperExecutable, CarriesItsInformationAndLaunchdPropertyLists) {
    const auto info = elf_section_text(HERON_TOOL_PATH, ".heron_info_plist");
    ASSERT_TRUE(info);
    for (const char* entry : {"<key>CFBundleIdentifier</key>\n\t<string>com.bkw.HeronTool</string>",
                              "<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>",
                              "<key>CFBundleName</key>\n\t<string>HeronTool</string>",
                              "<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>",
                              "<key>CFBundleVersion</key>\n\t<string>1.0</string>",
                              "<key>SMAuthorizedClients</key>\n\t<array>\n\t\t<string>identifier \"com.bkw.DORizezidiz\""})
        EXPECT_NE(info->find(entry), std::string::npos) << entry;
    const auto launchd = elf_section_text(HERON_TOOL_PATH, ".heron_launchd_plist");
    ASSERT_TRUE(launchd);
    EXPECT_NE(launchd->find("<key>Label</key>\n\t<string>com.bkw.HeronTool</string>"), std::string::npos);
    EXPECT_NE(launchd->find("<key>MachServices</key>\n\t<dict>\n\t\t<key>com.bkw.HeronTool</key>\n\t\t<true/>"),
              std::string::npos);
}

TEST_F(HelperProcess, WithoutAnActivationSocketTheHelperFailsWithStatusOne) {
    const run_result r = run_as(0, {HERON_TOOL_PATH, "--root", root.path()}, {{"LISTEN_FDS", "1"}, {"LISTEN_PID", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(helper_log_text(root).find("[ERROR] Failed to create service."), std::string::npos);
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--root", "relative"}, {"--idle-seconds", "0"}, {"--idle-seconds", "5x"},
          {"--reserve-mib", "-1"}, {"--reserve-mib", "1x"}, {"--reserve-mib", ""},
          {"--keep-alive-ms", "10"}, {"--keep-alive-ms", "2s"},
          {"--root"}, {"--root", root.path(), "--root", root.path()}, {"--other", "1"}}) {
        std::vector<std::string> arguments = {HERON_TOOL_PATH};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        EXPECT_EQ(run_as(0, arguments, {}).status, 2) << wrong.front();
    }
}

} // namespace
