// The service at the connection cap, served in this process so a move can
// be held at a known point: a request waiting for its user's worker gives
// up its connection to a new user and is handed back unheard (it never runs,
// so asked again it is made once), and a connection whose reply is ready
// keeps its slot and gets its reply.

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper_tool/content_check.h"
#include "helper_tool/file_moves.h"
#include "helper_tool/service.h"
#include "helper_tool/tests/process_rig.h"
#include "helper_tool/tests/test_users.h"
#include "platform/xpc/helper_service.h"
#include "platform/xpc/packet_socket.h"
#include "tools/camera_list_writer.h"

namespace {

using namespace heron;
using namespace heron::testing;
using namespace std::chrono_literals;

const std::string admitted = "Configuring message handler for client pid";

std::string a_list() {
    return testdata::camera_list_xml({{"Maker", {{"Model", {{"7", "SomePack", "Log", "Full", "SomeLog"}}}}}});
}

// The wake counts of this process's event descriptors, by descriptor: the
// service's workers count each finished request on theirs until the loop
// takes it.
std::map<int, std::uint64_t> event_counts() {
    std::map<int, std::uint64_t> counts;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code unread;
        if (std::filesystem::read_symlink(entry->path(), unread) != "anon_inode:[eventfd]") continue;
        const std::string info = read_file("/proc/self/fdinfo/" + entry->path().filename().string());
        const std::size_t at = info.find("eventfd-count:");
        if (at != std::string::npos)
            counts[std::stoi(entry->path().filename().string())] = std::stoull(info.substr(at + 14), nullptr, 16);
    }
    return counts;
}

// The first move taken into the hold folder waits there until opened (at
// most 30 s); later moves pass.
struct hold_gate {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool entered = false;
    bool open = false;

    void pass() {
        std::unique_lock lock(mutex);
        if (calls++ != 0) return;
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return open; });
    }
    bool wait_entered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class ServiceAtTheCap : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper serves as root and its clients run under other user ids";
        make_product_layout(root);
        install_program(HERON_TEST_CLIENT_PATH, utility_path(root));
        set_hold_hook([this] { gate.pass(); });
        set_service_hook([this](service_step step) {
            if (step == service_step::request_queued) ++queued;
            if (step != service_step::admitting) return;
            std::function<void()> act;
            {
                const std::lock_guard lock(admitting_mutex);
                act = std::exchange(on_admitting, nullptr);
            }
            if (act) act();
        });
        listener = platform::xpc::unique_fd(platform::xpc::listen_packet_socket(platform::xpc::helper_socket_path(), 0666));
        ASSERT_TRUE(listener);
        service = std::thread([this] {
            serve(listener.get());
            returned.set_value();
        });
    }
    void TearDown() override {
        gate.release();
        if (service.joinable()) {
            ::pthread_kill(service.native_handle(), SIGTERM);
            // Its moves under way end, the queued ones are dropped: a loop
            // still serving 30 s later fails the case, and is stopped again
            // with its checks and removals ended.
            if (service_returned.wait_for(30s) != std::future_status::ready) {
                ADD_FAILURE() << "the service did not return within 30 s of SIGTERM";
                stop_checks();
                stop_removals();
                ::pthread_kill(service.native_handle(), SIGTERM);
            }
            service.join();
        }
        set_service_hook(nullptr);
        set_hold_hook(nullptr);
        // The service's stop is the test's alone.
        stop_removals(false);
        stop_checks(false);
    }

    run_result client(const std::vector<std::string>& steps, uid_t uid) {
        std::vector<std::string> arguments = {utility_path(root), "raw"};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        return run_as(uid, arguments, {{"VELMORA_ROOT", root.path()}}, 90s);
    }
    std::string staged(const std::string& name, uid_t owner) {
        const std::string path = root / "/Library/Application Support/Velmora/Staging/" + name;
        write_file(path, a_list());
        ::chown(path.c_str(), owner, group_of(owner));
        return path;
    }
    std::string resources() const { return root / "/Library/Application Support/Velmora/Resources/"; }
    std::string moved(const std::string& source) const {
        return "REPLY:File moved successfully: " + source + " from " + resources() + "\n";
    }
    // Twenty users holding three silent connections each, until `release`
    // is written.
    void hold_sixty() {
        held.resize(20);
        for (int u = 0; u < 20; ++u)
            holders.emplace_back([this, u] {
                held[static_cast<std::size_t>(u)] =
                    client({"silent", "3", "await", release, "which"}, 54500 + static_cast<uid_t>(u));
            });
        EXPECT_TRUE(wait_until([&] { return times_logged(helper_log_text(root), admitted) >= 60; }, 30s))
            << "the sixty connections were not admitted within 30 s";
    }
    // Lets the sixty go: each closed at the end, never made room.
    void release_sixty() {
        write_file(release, "");
        for (std::thread& t : holders) t.join();
        for (std::size_t u = 0; u < held.size(); ++u) EXPECT_EQ(held[u].output, "CLOSED:-\n") << "holder " << u;
    }

    // One user holding four connections, and one new to the full service.
    static constexpr uid_t user = 54600, newcomer = 54700;

    scratch_root root;
    hold_gate gate;
    std::atomic<int> queued{0};
    std::mutex admitting_mutex;
    std::function<void()> on_admitting;  // once, on the service loop
    platform::xpc::unique_fd listener;
    std::promise<void> returned;
    std::future<void> service_returned = returned.get_future();
    std::thread service;
    const std::string release = root / "/release-holders";
    std::vector<run_result> held;
    std::vector<std::thread> holders;
};

// One user holds four connections (one move held by its worker, three
// waiting behind it), twenty users three each. A new user's request takes
// the place of the longest-waiting queued request, which is handed back
// unheard: it never runs, and asked again it is made (once).
TEST_F(ServiceAtTheCap, AQueuedRequestGivesUpItsConnectionUnheardAndNeverRuns) {
    hold_sixty();

    const std::string running = staged("vlCameraList_v20.xml", user);
    const std::vector<std::string> waiting = {staged("vlCameraList_v21.xml", user), staged("vlCameraList_v22.xml", user),
                                              staged("vlCameraList_v23.xml", user)};
    run_result ran;
    std::vector<run_result> waited(waiting.size());
    std::vector<std::thread> asking;
    asking.emplace_back([&] { ran = client({"request", "MoveResourceVL:" + running}, user); });
    ASSERT_TRUE(gate.wait_entered());
    for (std::size_t k = 0; k < waiting.size(); ++k) {
        asking.emplace_back([&, k] { waited[k] = client({"request", "MoveResourceVL:" + waiting[k]}, user); });
        EXPECT_TRUE(wait_until([&] { return queued.load() >= static_cast<int>(k) + 2; }, 10s))
            << "waiting request " << k << " was not queued within 10 s";
    }
    EXPECT_EQ(times_logged(helper_log_text(root), admitted), max_clients);

    const std::string list = staged("vlCameraList_v30.xml", newcomer);
    EXPECT_EQ(client({"request", "MoveResourceVL:" + list}, newcomer).output, moved(list));
    // The first one queued was handed back: its client closed, its source not taken.
    asking[1].join();
    EXPECT_EQ(waited[0].output, "NOTICE:idle\n");
    gate.release();
    for (std::size_t k = 0; k < asking.size(); ++k)
        if (k != 1) asking[k].join();
    EXPECT_EQ(ran.output, moved(running));
    EXPECT_EQ(waited[1].output, moved(waiting[1]));
    EXPECT_EQ(waited[2].output, moved(waiting[2]));
    EXPECT_TRUE(exists(waiting[0])) << "a withdrawn request never ran";
    EXPECT_FALSE(exists(resources() + "vlCameraList_v21.xml"));
    // Asked again, it is made once.
    EXPECT_EQ(client({"request", "MoveResourceVL:" + waiting[0]}, user).output, moved(waiting[0]));

    release_sixty();
    EXPECT_EQ(times_logged(helper_log_text(root), "Client closed to make room"), 1u);
}

// One user holds four connections: its first one's move has ended and its
// reply is ready when a new user arrives; the other three are silent. The
// connection with the reply keeps its slot and gets its reply; one of the
// silent ones makes room.
TEST_F(ServiceAtTheCap, AConnectionWhoseReplyIsReadyKeepsItsSlotAndGetsItsReply) {
    hold_sixty();

    const std::string running = staged("vlCameraList_v20.xml", user);
    run_result ran, silent;
    std::thread asking([&] { ran = client({"request", "MoveResourceVL:" + running}, user); });
    ASSERT_TRUE(gate.wait_entered());
    std::thread holding([&] { silent = client({"silent", "3", "await", release, "which"}, user); });
    EXPECT_TRUE(wait_until([&] { return times_logged(helper_log_text(root), admitted) >= max_clients; }, 10s))
        << "the 64 connections were not admitted within 10 s";

    // As the new user is admitted, the held move ends and its reply waits
    // for the loop.
    std::atomic<bool> ended{false}, handed{false};
    {
        const std::lock_guard lock(admitting_mutex);
        on_admitting = [&] {
            // The loop waits here, so the worker's wake of it (its count on
            // the loop's event descriptor) stays until the loop goes on.
            std::map<int, std::uint64_t> unwoken = event_counts();
            std::erase_if(unwoken, [](const auto& counted) { return counted.second != 0; });
            gate.release();
            ended = wait_until(
                [&] {
                    return times_logged(helper_log_text(root),
                                        "XPC event handled successfully: File moved successfully: " + running) == 1;
                },
                10s);
            // Its reply is in the loop's hands once the worker has woken it.
            handed = wait_until(
                [&] {
                    const std::map<int, std::uint64_t> now = event_counts();
                    for (const auto& [fd, count] : unwoken)
                        if (const auto found = now.find(fd); found != now.end() && found->second > 0) return true;
                    return false;
                },
                10s);
        };
    }
    const std::string list = staged("vlCameraList_v30.xml", newcomer);
    EXPECT_EQ(client({"request", "MoveResourceVL:" + list}, newcomer).output, moved(list));
    EXPECT_TRUE(ended) << "the held move had not ended within 10 s of its release";
    EXPECT_TRUE(handed) << "its worker had not handed the loop its reply within 10 s of its end";
    asking.join();
    EXPECT_EQ(ran.output, moved(running)) << "its reply is sent, the move made once";

    release_sixty();
    holding.join();
    EXPECT_EQ(silent.output, "CLOSED:0=idle\n") << "its longest-idle silent connection made room";
}

} // namespace
