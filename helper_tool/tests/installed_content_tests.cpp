// What the helper installs must read as what its name says: a camera list
// under a camera list's name, camera packs in a profile folder. Anything else
// is refused, given back, and what was installed stays.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper_tool/content_check.h"
#include "helper_tool/file_moves.h"
#include "helper_tool/request_handler.h"
#include "helper_tool/tests/scratch_root.h"
#include "helper_tool/tests/staged_content.h"
#include "pipeline/camera_list.h"
#include "platform/system_log.h"
#include "tools/camera_list_writer.h"
#include "tools/demo_set.h"

namespace {

using namespace heron;
using namespace heron::testing;
namespace demo = testdata::demo;

// The caller of these tests: a user id no account uses with a group id of
// its own that differs from it, so that a check run with the one in the
// other's place is told apart; and an id that is neither.
constexpr move_caller split_caller{54331, 54399};
constexpr uid_t caller_uid = split_caller.uid;
constexpr gid_t caller_gid = split_caller.gid;
constexpr uid_t stranger_id = 54500;

std::string small_pack(demo::camera c = demo::camera::sony_slog3) { return camera_pack(c, 5); }

// The state letter of process `pid` ("R", "S", "T" stopped, "Z" ended), or '?'.
char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Waits until `pid` runs as `uid` (its effective user id), as a check
// child does once it has dropped to its user, whose signals it then takes;
// false when it ended first.
bool wait_to_run_as(pid_t pid, uid_t uid) {
    const std::string want = "\t" + std::to_string(uid) + "\t";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
        const std::size_t line = status.find("\nUid:");
        if (line != std::string::npos) {
            const std::size_t real = status.find('\t', line), effective = status.find('\t', real + 1);
            if (status.compare(real, want.size(), want) == 0 && effective != std::string::npos &&
                status.compare(effective, want.size(), want) == 0)
                return true;
        }
        if (process_state(pid) == 'Z' || status.empty() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Stops `pid` (SIGSTOP, as its user may) and waits until it shows stopped;
// false when it had ended before.
bool stop_process(pid_t pid) {
    ::kill(pid, SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_state(pid) != 'T' && process_state(pid) != 'Z' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return process_state(pid) == 'T';
}

class InstalledContent : public moves_fixture {
protected:
    void SetUp() override {
        moves_fixture::SetUp();
        if (IsSkipped()) return;
        make_folder(resources());
        make_folder(profiles());
    }
    void TearDown() override {
        set_check_hook(nullptr);
        stop_checks(false);
        moves_fixture::TearDown();
    }

    std::string staged_file(const std::string& name, const std::string& text) {
        const std::string path = staging() + "/" + name;
        write_file(path, text, 0600);
        ::lchown(path.c_str(), caller_uid, caller_gid);
        return path;
    }
    std::string staged_folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string path = staging() + "/" + name;
        make_folder(path, 0700);
        ::lchown(path.c_str(), caller_uid, caller_gid);
        for (const auto& [file, text] : files) {
            if (file.back() == '/') {
                make_folder(path + "/" + file, 0700);
            } else {
                write_file(path + "/" + file, text, 0600);
            }
            ::lchown((path + "/" + file).c_str(), caller_uid, caller_gid);
        }
        return path;
    }
    std::optional<std::string> request(const std::string& text) {
        return handle_request(text, split_caller);
    }
    std::string logged_refusal(const std::string& source) const {
        const std::string start = "Move refused: " + source + ": ";
        for (const auto& entry : system_log.entries())
            if (entry.line.rfind(start, 0) == 0) return entry.line.substr(start.size());
        for (const auto& entry : system_log.entries())
            if (entry.line.rfind("Profile move refused: " + source + ": ", 0) == 0)
                return entry.line.substr(("Profile move refused: " + source + ": ").size());
        return "";
    }
    std::size_t entries_in(const std::string& folder) const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }
};

TEST_F(InstalledContent, WhatDoesNotReadAsACameraListIsRefusedGivenBackAndTheInstalledListStays) {
    const std::string installed = resources() + "vlCameraList_v12.xml";
    const std::string good = camera_list_naming("Installed");
    write_file(installed, good);
    const ino_t installed_inode = status_of(installed).st_ino;
    const std::string real = camera_list_naming("Real");

    std::string over_bound = real;  // one byte past the reader's bound
    over_bound.insert(over_bound.size() - 1, std::string(VelmoraCore::max_camera_list_bytes + 1 - real.size(), ' '));
    ASSERT_EQ(over_bound.size(), VelmoraCore::max_camera_list_bytes + 1);
    struct junk_case {
        const char* what;
        bool folder;
        std::string text;
        const char* reason;
    };
    const junk_case cases[] = {
        {"18 bytes of text", false, "not a camera list\n", "vlCameraList_v12.xml(1): expected <"},
        {"a folder", true, "", "not a regular file"},
        {"a truncated list", false, real.substr(0, real.size() / 2), "vlCameraList_v12.xml("},
        {"a list naming no profile", false, testdata::camera_list_xml({}), "names no profile"},
        {"one byte past the size bound", false, over_bound, "camera list larger than 4194304 bytes"},
        {"a list whose id is no number", false,
         testdata::camera_list_xml({{"M", {{"Model", {{"7x", "P", "Log", "Full", "L"}}}}}}), "Invalid camera profile id \"7x\""},
    };
    for (const junk_case& c : cases) {
        SCOPED_TRACE(c.what);
        system_log.clear();
        const std::string source = c.folder ? staged_folder("junk", {{"vlCameraList_v12.xml", real}})
                                            : staged_file("junk", c.text);
        EXPECT_EQ(request("MoveResourceVL:" + source + "\nvlCameraList_v12.xml"),
                  "Error moving file: " + source + " from " + resources());
        EXPECT_EQ(read_file(installed), good);
        EXPECT_EQ(status_of(installed).st_ino, installed_inode);
        const std::string why = logged_refusal(source);
        EXPECT_EQ(why.rfind("not a camera list: ", 0), 0u) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Given back as it was, and nothing left beside the installed list.
        ASSERT_TRUE(exists(source));
        EXPECT_EQ(status_of(source).st_uid, caller_uid);
        if (!c.folder) {
            EXPECT_TRUE(read_file(source) == c.text);
        }
        EXPECT_EQ(entries_in(resources()), 1u);
        std::filesystem::remove_all(source);
    }
}

TEST_F(InstalledContent, CameraListsThatReadAreInstalledUpToTheReadersBound) {
    const std::string real = camera_list_naming("Real");
    std::string at_bound = real;
    at_bound.insert(at_bound.size() - 1, std::string(VelmoraCore::max_camera_list_bytes - real.size(), ' '));
    ASSERT_EQ(at_bound.size(), VelmoraCore::max_camera_list_bytes);
    struct good_case {
        const char* what;
        std::string name;
        std::string text;
    };
    const good_case cases[] = {
        {"the demo list", "vlCameraList_v2.xml", demo::camera_list()},
        {"a list at the size bound", "vlCameraList_v3.xml", at_bound},
        {"a name without version", "vlCameraList_v", real},
        {"a name with a later version", "vlCameraList_v999999999.xml", real},
        {"another resource is not read", "notes.txt", "not a camera list\n"},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = staged_file("list", c.text);
        EXPECT_EQ(request("MoveResourceVL:" + source + "\n" + c.name),
                  "File moved successfully: " + source + " from " + resources());
        EXPECT_TRUE(read_file(resources() + c.name) == c.text);
        EXPECT_FALSE(exists(source));
    }
}

TEST_F(InstalledContent, AProfileWithADamagedPackIsRefusedAndTheInstalledProfileStays) {
    const std::string pack = small_pack();
    make_folder(profiles() + "/SonyPack");
    write_file(profiles() + "/SonyPack/SonyPack.pack", pack);
    const ino_t installed_inode = status_of(profiles() + "/SonyPack").st_ino;

    std::string flipped = pack;
    flipped[5] = static_cast<char>(flipped[5] ^ 0x40);  // the stored checksum
    struct junk_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* reason;
    };
    const junk_case cases[] = {
        {"a wrong checksum", {{"SonyPack.pack", flipped}}, "holds a damaged camera pack: "},
        {"a truncated pack", {{"SonyPack.pack", pack.substr(0, pack.size() / 3)}}, "holds a damaged camera pack: "},
        {"text as a pack", {{"SonyPack.pack", "not a camera pack"}}, "holds a damaged camera pack: "},
        {"a good pack beside a damaged one", {{"SonyPack.pack", pack}, {"Other.pack", flipped}},
         "holds a damaged camera pack: "},
        {"a folder named as a pack", {{"SonyPack.tin", "lut"}, {"SonyPack.pack/", ""}},
         "holds a camera pack that is not a readable file: "},
    };
    for (const junk_case& c : cases) {
        SCOPED_TRACE(c.what);
        system_log.clear();
        const std::string source = staged_folder("SonyPack", c.files);
        request("MoveProfile:" + source + "/\n" + profiles() + "/SonyPack");
        EXPECT_TRUE(read_file(profiles() + "/SonyPack/SonyPack.pack") == pack);
        EXPECT_EQ(status_of(profiles() + "/SonyPack").st_ino, installed_inode);
        const std::string why = logged_refusal(source + "/");
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
        ASSERT_TRUE(exists(source));
        EXPECT_EQ(status_of(source).st_uid, caller_uid);
        for (const auto& [file, text] : c.files) {
            if (file.back() != '/') { EXPECT_TRUE(read_file(source + "/" + file) == text) << file; }
        }
        EXPECT_EQ(entries_in(profiles()), 1u);
        std::filesystem::remove_all(source);
    }
}

TEST_F(InstalledContent, ProfilesWhosePacksReadAreInstalled) {
    const std::string sony = small_pack(demo::camera::sony_slog3), arri = small_pack(demo::camera::arri_logc3);
    struct good_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const good_case cases[] = {
        {"one pack", {{"SonyPack.pack", sony}}},
        {"two packs and other files", {{"SonyPack.pack", sony}, {"ArriPack.pack", arri}, {"readme.txt", "read me"}}},
        {"a pack after its end chunk", {{"SonyPack.pack", sony + std::string(5000, '\0')}}},
        {"a view LUT and no pack", {{"SonyViewLut.tin", "lut"}}},
        {"a damaged pack below the top, not read by the plug-in", {{"SonyPack.pack", sony}, {"Old/", ""}, {"Old/Old.pack", "x"}}},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = staged_folder("SonyPack", c.files);
        request("MoveProfile:" + source + "/\n" + profiles() + "/SonyPack");
        EXPECT_FALSE(exists(source));
        for (const auto& [file, text] : c.files) {
            if (file.back() != '/') { EXPECT_TRUE(read_file(profiles() + "/SonyPack/" + file) == text) << file; }
        }
    }
}

TEST_F(InstalledContent, TheCheckReadsWithTheCallersRightsAlone) {
    // The helper's own groups for this test: root's and one the caller is
    // not in (neither its group nor the id of its user). A list only root,
    // or only those groups, may read reads in the helper's own process, and
    // not in the check run as the caller.
    constexpr gid_t helpers_group = 54398;
    static_assert(helpers_group != caller_gid && helpers_group != caller_uid);
    std::vector<gid_t> own_groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    own_groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(static_cast<int>(own_groups.size()), own_groups.data()))));
    const gid_t helpers_groups[] = {0, helpers_group};
    ASSERT_EQ(::setgroups(2, helpers_groups), 0);
    struct secret_case {
        const char* what;
        gid_t group;
        mode_t folder_mode, file_mode;
    };
    const secret_case cases[] = {
        {"root's alone", 0, 0700, 0600},
        {"root's and root's group's", 0, 0750, 0640},
        {"root's and another group's of the helper", helpers_group, 0750, 0640},
    };
    for (const secret_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = root / "/secret";
        make_folder(folder, c.folder_mode);
        write_file(folder + "/vlCameraList_v1.xml", camera_list_naming("Secret"), c.file_mode);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chown((folder + "/vlCameraList_v1.xml").c_str(), 0, c.group), 0);
        ::chmod(folder.c_str(), c.folder_mode);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_as_installed(fd, "vlCameraList_v1.xml", installed_kind::camera_list), std::nullopt);
        EXPECT_EQ(check_as_caller(fd, "vlCameraList_v1.xml", installed_kind::camera_list, split_caller),
                  std::string("not a camera list: cannot be opened: Permission denied"));
        // Readable by all: the same check passes.
        ::chmod(folder.c_str(), 0755);
        ::chmod((folder + "/vlCameraList_v1.xml").c_str(), 0644);
        EXPECT_EQ(check_as_caller(fd, "vlCameraList_v1.xml", installed_kind::camera_list, split_caller), std::nullopt);
        ::close(fd);
        std::filesystem::remove_all(folder);
    }
    ASSERT_EQ(::setgroups(own_groups.size(), own_groups.data()), 0);
}

// A finished check leaves the checks a stop kills: its process id, once
// free, may be any process's. In a process-id namespace of its own, the
// process made next takes the finished check's id; the stop that follows
// leaves it alone, and it ends on the SIGTERM sent to it afterwards.
TEST_F(InstalledContent, AStopLeavesAloneTheProcessThatTookAFinishedChecksId) {
    const std::string folder = root / "/checked";
    make_folder(folder, 0755);
    write_file(folder + "/vlCameraList_v1.xml", camera_list_naming("Maker"), 0644);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    enum outcome { left_alone = 0, killed_by_the_stop, no_namespace, check_failed, id_not_taken, other_end };
    std::fflush(stdout);
    const pid_t rig = ::fork();
    ASSERT_GE(rig, 0);
    if (rig == 0) {
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(no_namespace);
        const pid_t first = ::fork();
        if (first < 0) ::_exit(no_namespace);
        if (first > 0) {
            int status = 0;
            ::waitpid(first, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : other_end);
        }
        // The namespace's first process: no other process takes an id here.
        // SIGTERM ends the process it makes, whatever an earlier test of
        // the service left set.
        ::signal(SIGTERM, SIG_DFL);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
        pid_t check = -1;
        set_check_hook([&](pid_t child) { check = child; });
        if (check_as_caller(fd, "vlCameraList_v1.xml", installed_kind::camera_list, split_caller) || check <= 1)
            ::_exit(check_failed);
        const std::string last = std::to_string(check - 1);
        const int next = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        if (next < 0 || ::write(next, last.data(), last.size()) != static_cast<ssize_t>(last.size())) ::_exit(id_not_taken);
        ::close(next);
        const pid_t taker = ::fork();
        if (taker == 0) {
            for (;;) ::pause();
        }
        if (taker != check) {
            ::kill(taker, SIGKILL);
            ::_exit(id_not_taken);
        }
        stop_checks();
        ::kill(taker, SIGTERM);
        int status = 0;
        ::waitpid(taker, &status, 0);
        ::_exit(!WIFSIGNALED(status) ? other_end
                : WTERMSIG(status) == SIGKILL ? killed_by_the_stop
                : WTERMSIG(status) == SIGTERM ? left_alone
                                              : other_end);
    }
    ::close(fd);
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, rig, 0));
    struct pollfd ended {watch, POLLIN, 0};
    const bool done = watch >= 0 && ::poll(&ended, 1, 30000) == 1;
    if (!done) ::kill(rig, SIGKILL);
    if (watch >= 0) ::close(watch);
    int status = 0;
    ::waitpid(rig, &status, 0);
    ASSERT_TRUE(done) << "the rig still runs after 30 s";
    ASSERT_TRUE(WIFEXITED(status));
    const char* const said[] = {"left alone", "killed by the stop (SIGKILL)", "no process-id namespace could be made",
                                "the check did not read the camera list", "the finished check's id was not taken",
                                "ended otherwise"};
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, left_alone) << "the process on the finished check's id was " << said[std::min(code, 5)];
}

// The helper's other threads open folders and allocate all the while (its
// service loop, other moves, a removal reading the folders it removes): a
// check started while one of them holds a lock of the allocator, or any
// other lock the reading takes, is not held by it. Each check ends with the
// profile's verdict; a check that has not ended after 30 s is stopped and
// reported with the call its child waits in.
TEST_F(InstalledContent, ChecksStartedWhileOtherThreadsReadFoldersAllEnd) {
    make_folder(profiles() + "/Checked");
    write_file(profiles() + "/Checked/Checked.pack", small_pack());
    const int fd = ::open(profiles().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            std::vector<std::string> kept(64);
            for (std::size_t n = 0; !done; ++n) {
                if (DIR* folder = ::opendir(profiles().c_str())) {
                    while (::readdir(folder)) {
                    }
                    ::closedir(folder);
                }
                kept[n % kept.size()].assign(16 + (n * 37 + static_cast<std::size_t>(t) * 101) % 40000, 'x');
            }
        });
    std::atomic<pid_t> child{-1};
    set_check_hook([&](pid_t pid) { child = pid; });
    constexpr int checks = 40;
    int read_right = 0, made = 0;
    std::string hung;
    for (; made < checks && hung.empty(); ++made) {
        auto check = std::async(std::launch::async, [&] {
            return check_as_caller(fd, "Checked", installed_kind::profile, split_caller);
        });
        if (check.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            const std::string pid = std::to_string(child.load());
            hung = "check " + std::to_string(made + 1) + " (process " + pid + ", state " + process_state(child) +
                   ", in system call " + read_file("/proc/" + pid + "/syscall").substr(0, 4) + ") has not ended after 30 s";
            stop_checks();
        }
        if (!check.get()) ++read_right;
    }
    done = true;
    for (auto& thread : readers) thread.join();
    ::close(fd);
    std::printf("%d of %d checks read the profile while 4 threads read folders and allocated.\n", read_right, made);
    EXPECT_EQ(hung, "");
    EXPECT_EQ(read_right, checks);
}

// A profile whose check takes a while (the packs load in about a tenth of
// a second), so the check child is caught while it reads.
class InstalledContentCheckChild : public InstalledContent {
protected:
    void SetUp() override {
        InstalledContent::SetUp();
        if (IsSkipped()) return;
        make_folder(profiles() + "/SonyPack");
        write_file(profiles() + "/SonyPack/SonyPack.pack", small_pack());
        installed_inode = status_of(profiles() + "/SonyPack").st_ino;
        const std::string big = camera_pack(demo::camera::sony_slog3, 65);
        for (int i = 0; i < 4; ++i) packs.push_back({"SonyPack" + std::to_string(i) + ".pack", big});
    }
    std::string request_profile(const std::string& source) {
        return "MoveProfile:" + source + "/\n" + profiles() + "/SonyPack";
    }
    // The move was refused for `why`, its source given back as it was, and
    // the installed profile stays, alone in its folder.
    void expect_refused_and_given_back(const std::string& source, const std::string& why) {
        EXPECT_EQ(logged_refusal(source + "/"), why);
        EXPECT_TRUE(read_file(profiles() + "/SonyPack/SonyPack.pack") == small_pack());
        EXPECT_EQ(status_of(profiles() + "/SonyPack").st_ino, installed_inode);
        EXPECT_EQ(entries_in(profiles() + "/SonyPack"), 1u);
        ASSERT_TRUE(exists(source)) << "given back";
        EXPECT_EQ(status_of(source).st_uid, caller_uid);
        for (const auto& [file, text] : packs) EXPECT_TRUE(read_file(source + "/" + file) == text) << file;
        EXPECT_EQ(entries_in(hold_folder()), 0u);
    }

    ino_t installed_inode = 0;
    std::vector<std::pair<std::string, std::string>> packs;
};

// The check child runs as the caller, who may kill it: a reading that ends
// on a signal is no reading, and the item is refused and given back.
TEST_F(InstalledContentCheckChild, ACheckItsUserKillsRefusesTheItemAndGivesItBack) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        system_log.clear();
        std::atomic<bool> caught{false};
        set_check_hook([&](pid_t child) {
            caught = wait_to_run_as(child, caller_uid) && stop_process(child);
            ::kill(child, signal);
            ::kill(child, SIGCONT);
        });
        const std::string source = staged_folder("SonyPack", packs);
        request(request_profile(source));
        EXPECT_TRUE(caught) << "the check ended before it was caught";
        expect_refused_and_given_back(source, "cannot be read: its reading ended on signal " + std::to_string(signal));
        std::filesystem::remove_all(source);
    }
}

// The helper stopping (SIGTERM) kills a check its user stopped (SIGSTOP)
// rather than wait for the check's bound of 120 s: the stop kills it itself,
// while its waiter is held; the item is refused and given back, and a check
// asked for afterwards is refused without a child.
TEST_F(InstalledContentCheckChild, StoppingTheHelperEndsACheckItsUserStopped) {
    std::promise<pid_t> stopped_child;
    std::atomic<bool> killed_by_the_stop{false};
    set_check_hook([&](pid_t child) {
        const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        stopped_child.set_value(stop_process(child) ? child : -1);
        // The waiter is held here, so only the stop itself can end the check.
        struct pollfd ended {watch, POLLIN, 0};
        killed_by_the_stop = watch >= 0 && ::poll(&ended, 1, 10000) == 1;
        if (watch >= 0) ::close(watch);
    });
    const std::string source = staged_folder("SonyPack", packs);
    auto move = std::async(std::launch::async, [&] { return request(request_profile(source)); });
    auto child = stopped_child.get_future();
    ASSERT_EQ(child.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const pid_t check = child.get();
    ASSERT_GT(check, 0) << "the check ended before it was stopped";
    EXPECT_EQ(move.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << "the stopped check holds the move";
    const auto asked = std::chrono::steady_clock::now();
    stop_checks();
    const bool ended = move.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    std::printf("The move ended %lld ms after the checks were stopped.\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked).count()));
    std::fflush(stdout);  // before the next check's fork
    if (!ended) ::kill(check, SIGKILL);  // ends the move now rather than at the check's bound
    EXPECT_TRUE(ended) << "the move still waits 30 s after the checks were stopped";
    move.get();
    EXPECT_TRUE(killed_by_the_stop) << "the check ran on for 10 s after the stop while its waiter was held";
    expect_refused_and_given_back(source, check_stopped_reason);

    // Later checks are refused at once, no child started; until undone.
    bool started = false;
    set_check_hook([&](pid_t) { started = true; });
    const int fd = ::open(profiles().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(check_as_caller(fd, "SonyPack", installed_kind::profile, split_caller),
              std::string(check_stopped_reason));
    EXPECT_FALSE(started);
    stop_checks(false);
    EXPECT_EQ(check_as_caller(fd, "SonyPack", installed_kind::profile, split_caller), std::nullopt);
    EXPECT_TRUE(started);
    ::close(fd);
}

// The identity process `pid` runs with, as /proc shows it:
// "Uid: r e s fs; Gid: r e s fs; Groups: ...".
std::string identity_of(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string shown;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) != 0 && line.rfind("Gid:", 0) != 0 && line.rfind("Groups:", 0) != 0) continue;
        std::istringstream fields(line);
        std::string joined;
        for (std::string field; fields >> field;) joined += (joined.empty() ? "" : " ") + field;
        shown += (shown.empty() ? "" : "; ") + joined;
    }
    return shown;
}

const std::string split_caller_identity = "Uid: 54331 54331 54331 54331; Gid: 54399 54399 54399 54399; Groups: 54399";

// Waits for the end of a process that need not be the test's child (a
// pidfd), so a reused id is never taken for it.
class process_watch {
public:
    explicit process_watch(pid_t pid)
        : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), gone_(fd_ < 0 && errno == ESRCH) {}
    ~process_watch() {
        if (fd_ >= 0) ::close(fd_);
    }
    process_watch(const process_watch&) = delete;
    process_watch& operator=(const process_watch&) = delete;

    int fd() const { return fd_; }
    // Whether it has ended by `limit` from now (a process that cannot be
    // watched never has).
    bool ended_within(std::chrono::milliseconds limit) const {
        if (fd_ < 0) return gone_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            struct pollfd ended {fd_, POLLIN, 0};
            const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready > 0) return true;
            if (left.count() <= 0) return false;
        }
    }

private:
    int fd_;
    bool gone_;  // before it was watched
};

// Opens of a folder, and of the entries directly in it, held until let go
// (fanotify permission events): a reader caught in its open waits there,
// its identity readable, until the test lets it go or it is killed. The
// test itself must not open what the gate holds while the gate stands;
// ending the gate lets every held open go.
class open_gate {
public:
    explicit open_gate(const std::string& folder)
        : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC | O_LARGEFILE)) {
        if (fd_ < 0) {
            error_ = std::string("fanotify_init: ") + std::strerror(errno);
        } else if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                   folder.c_str()) != 0) {
            error_ = std::string("fanotify_mark: ") + std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~open_gate() {
        let_go();
        if (fd_ >= 0) ::close(fd_);
    }
    open_gate(const open_gate&) = delete;
    open_gate& operator=(const open_gate&) = delete;

    bool ready() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    // Holds the next open and gives the opener's process id; -1 when none
    // came within `limit`, or `opener` ended first.
    pid_t next_open(std::chrono::milliseconds limit, const process_watch& opener) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (held_.size() == handed_out_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            if (wait_for_events(left, opener.fd()) && held_.size() == handed_out_) return -1;
        }
        return held_[handed_out_++].pid;
    }
    // Lets every held open go.
    void let_go() {
        for (const held& open : held_) {
            const struct fanotify_response allow {open.fd, FAN_ALLOW};
            [[maybe_unused]] const ssize_t n = ::write(fd_, &allow, sizeof allow);
            ::close(open.fd);
        }
        held_.clear();
        handed_out_ = 0;
    }
    // Lets every open go as it comes until `opener` ends; false when it has
    // not ended within `limit`. Each open let go is kept as "process <pid>
    // as <its identity>" (see openers()).
    bool let_through_until_end(const process_watch& opener, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const held& open : held_)
                openers_.push_back("process " + std::to_string(open.pid) + " as " + open.identity);
            let_go();
            if (opener.ended_within(std::chrono::milliseconds(0))) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait_for_events(left, opener.fd());
        }
    }
    const std::vector<std::string>& openers() const { return openers_; }

private:
    struct held {
        pid_t pid;
        int fd;
        std::string identity;
    };

    // Waits up to `limit` until events come (read, their opens held) or
    // `opener` (a pidfd) ends; whether it has ended.
    bool wait_for_events(std::chrono::milliseconds limit, int opener) {
        struct pollfd ready[2] = {{fd_, POLLIN, 0}, {opener, POLLIN, 0}};
        if (::poll(ready, opener >= 0 ? 2 : 1, static_cast<int>(limit.count())) <= 0) return false;
        if (ready[0].revents & POLLIN) {
            alignas(struct fanotify_event_metadata) char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left))
                if (event->fd >= 0) held_.push_back({event->pid, event->fd, identity_of(event->pid)});
        }
        return opener >= 0 && (ready[1].revents & POLLIN) != 0;
    }

    int fd_;
    std::string error_;
    std::vector<held> held_;
    std::size_t handed_out_ = 0;
    std::vector<std::string> openers_;
};

// A process of the test's own standing for the helper: forked before any
// gate stands (so neither it nor what it starts holds one), it runs `body`
// with a descriptor to report a process id on and one to wait for the
// test's go on, and ends with the number `body` returns. Killed (SIGKILL)
// and reaped at the latest on destruction; it dies with the test too.
class helper_stand_in {
public:
    explicit helper_stand_in(const std::function<int(int report, int go)>& body) {
        int report[2] = {-1, -1}, go[2] = {-1, -1};
        if (::pipe2(report, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) return;
        std::fflush(stdout);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(report[0]);
            ::close(go[1]);
            ::_exit(body(report[1], go[0]));
        }
        ::close(report[1]);
        ::close(go[0]);
        report_ = report[0];
        go_ = go[1];
        if (pid_ > 0) watch_.emplace(pid_);
    }
    ~helper_stand_in() {
        kill();
        if (report_ >= 0) ::close(report_);
        if (go_ >= 0) ::close(go_);
    }
    helper_stand_in(const helper_stand_in&) = delete;
    helper_stand_in& operator=(const helper_stand_in&) = delete;

    // The process id its body reported; -1 when none came within `limit`.
    pid_t reported(std::chrono::milliseconds limit) {
        pid_t pid = -1;
        struct pollfd readable {report_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(limit.count())) == 1 &&
            ::read(report_, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
            pid = -1;
        return pid;
    }
    // Gives the go its body (or what it started) waits for.
    void go() {
        [[maybe_unused]] const ssize_t n = ::send(go_, "g", 1, MSG_NOSIGNAL);
    }
    // The number its body ended with; none when it has not ended within
    // `limit`, or ended otherwise.
    std::optional<int> exit_code(std::chrono::milliseconds limit) {
        if (pid_ <= 0 || !watch_->ended_within(limit)) return std::nullopt;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    // Kills it and reaps it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1, go_ = -1;
    std::optional<process_watch> watch_;
};

// In a forked child: starts the running program as a check's image with
// `args`, its pipe and the folder it reads on the descriptors the image
// takes them from (3 and 4), as the helper starts it.
[[noreturn]] void exec_check_image(int out, int folder_fd, const char* const* args) {
    const int moved_out = ::fcntl(out, F_DUPFD_CLOEXEC, 5);
    const int moved_folder = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 5);
    if (moved_out < 0 || moved_folder < 0 || ::dup2(moved_out, 3) < 0 || ::dup2(moved_folder, 4) < 0) ::_exit(126);
    ::syscall(SYS_close_range, 5u, ~0u, 0u);
    ::execve("/proc/self/exe", const_cast<char* const*>(args), environ);
    ::_exit(127);
}

// Closes a descriptor at the end of its scope.
struct closing_fd {
    int fd;
    ~closing_fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Everything written on `fd` until its writers have closed it; what came
// when `limit` passes first.
std::string read_until_closed(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd readable {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return text;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Checks with a caller whose user and group ids differ, of a profile folder
// "Pack" in the folder "checked" that the caller's user alone may read.
class InstalledContentSplitCaller : public InstalledContent {
protected:
    void SetUp() override {
        InstalledContent::SetUp();
        if (IsSkipped()) return;
        make_folder(folder, 0755);
        make_folder(profile, 0700);
        write_file(profile + "/Pack.pack", small_pack(), 0600);
        for (const std::string& entry : {profile, profile + "/Pack.pack"})
            ASSERT_EQ(::chown(entry.c_str(), split_caller.uid, stranger_id), 0);
        folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_fd, 0);
    }
    void TearDown() override {
        if (folder_fd >= 0) ::close(folder_fd);
        InstalledContent::TearDown();
    }

    const std::string folder = root / "/checked";
    const std::string profile = folder + "/Pack";
    int folder_fd = -1;
};

// The check runs as its caller's user and its caller's group, each in its
// own place: an item that only the caller's user, or only the caller's
// group, may read reads; one that only the user whose id is the caller's
// group id, or only the group whose id is the caller's user id, may read is
// refused. Camera lists and profiles alike.
TEST_F(InstalledContentSplitCaller, TheCheckRunsAsTheCallersUserAndGroupEachInItsPlace) {
    struct access_case {
        const char* readable_by;
        uid_t owner;
        gid_t group;
        mode_t folder_mode, file_mode;
        bool reads;
    };
    const access_case cases[] = {
        {"the caller's user alone", split_caller.uid, stranger_id, 0700, 0600, true},
        {"the caller's group alone", stranger_id, split_caller.gid, 0050, 0040, true},
        {"the user whose id is the caller's group id", split_caller.gid, stranger_id, 0700, 0600, false},
        {"the group whose id is the caller's user id", stranger_id, split_caller.uid, 0050, 0040, false},
    };
    struct kind_case {
        installed_kind kind;
        const char* name;
        const char* refusal;
    };
    const kind_case kinds[] = {
        {installed_kind::camera_list, "vlCameraList_v1.xml", "not a camera list: cannot be opened: Permission denied"},
        {installed_kind::profile, "SonyPack", "not a profile folder: Permission denied"},
    };
    for (const kind_case& k : kinds) {
        for (const access_case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + " readable by " + c.readable_by);
            const std::string item = folder + "/" + k.name;
            std::vector<std::string> entries = {item};
            if (k.kind == installed_kind::camera_list) {
                write_file(item, camera_list_naming("Own"), c.file_mode);
            } else {
                make_folder(item, c.folder_mode);
                write_file(item + "/SonyPack.pack", small_pack(), c.file_mode);
                entries.push_back(item + "/SonyPack.pack");
            }
            for (const std::string& entry : entries) ASSERT_EQ(::chown(entry.c_str(), c.owner, c.group), 0);
            EXPECT_EQ(check_as_caller(folder_fd, k.name, k.kind, split_caller),
                      c.reads ? std::nullopt : std::optional<std::string>(k.refusal));
            std::filesystem::remove_all(item);
        }
    }
}

// A check caught in its reading (held in an open of the profile, or
// stopped there by its user) ends with its helper: its helper killed, it is
// gone within seconds, no process of the caller's reading on as the
// helper's orphan. The check's helper is a process of the test's own that
// asks for the check as the helper does.
TEST_F(InstalledContentSplitCaller, ACheckCaughtInItsReadingEndsWithItsHelper) {
    const struct {
        const char* caught;
        bool stopped;
    } cases[] = {{"waiting in an open", false}, {"stopped by its user after an open", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caught);
        helper_stand_in helper([&](int report, int go) {
            char byte;
            if (::read(go, &byte, 1) != 1) return 1;
            set_check_hook([report](pid_t check) { [[maybe_unused]] const ssize_t n = ::write(report, &check, sizeof check); });
            return check_as_caller(folder_fd, "Pack", installed_kind::profile, split_caller) ? 1 : 0;
        });
        open_gate gate(profile);
        ASSERT_TRUE(gate.ready()) << gate.error();
        helper.go();
        const pid_t check = helper.reported(std::chrono::seconds(30));
        ASSERT_GT(check, 0) << "the helper reported no check within 30 s";
        const process_watch watch(check);
        ASSERT_EQ(gate.next_open(std::chrono::seconds(30), watch), check)
            << "the check did not open the profile within 30 s; state " << process_state(check);
        EXPECT_EQ(identity_of(check), split_caller_identity) << "the check reads as its caller";
        if (c.stopped) {
            ::kill(check, SIGSTOP);
            gate.let_go();
            ASSERT_TRUE(stop_process(check)) << "the check did not stop within 10 s";
        }
        const char caught_in = process_state(check);
        helper.kill();
        const bool ended = watch.ended_within(std::chrono::seconds(5));
        EXPECT_TRUE(ended) << "the check is still there 5 s after its helper was killed, state " << process_state(check)
                           << " (" << caught_in << " when its helper was killed)";
        if (!ended) {
            ::kill(check, SIGKILL);
            watch.ended_within(std::chrono::seconds(10));
        }
    }
}

// A check's image reads only while the waiter it names is its parent: one
// whose parent is another process (it was started naming another waiter,
// or its helper was killed before it dropped to its caller and it was
// handed to another parent) ends without opening anything. The image is
// started, as the helper starts it, by a process of the test's own, and is
// held before it starts (still root) until the test lets it go.
TEST_F(InstalledContentSplitCaller, ACheckImageWhoseParentIsNotTheWaiterItNamesReadsNothing) {
    const struct {
        const char* what;
        bool names_the_test;  // else its parent, the test's stand-in for the helper
        bool parent_killed;   // before the image drops to its caller
        bool reads;
    } cases[] = {
        {"it names its parent, which waits", false, false, true},
        {"it names the test, not its parent", true, false, false},
        {"its parent, which it names, was killed before it dropped to its caller", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const closing_fd from_image{out[0]};
        helper_stand_in helper([&, out_end = out[1]](int report, int go) {
            const std::string kind = std::to_string(static_cast<int>(installed_kind::profile));
            const std::string uid = std::to_string(split_caller.uid), gid = std::to_string(split_caller.gid);
            const std::string waiter = std::to_string(c.names_the_test ? ::getppid() : ::getpid());
            const char* const args[] = {"HeronTool", check_argument, kind.c_str(), "Pack", uid.c_str(), gid.c_str(),
                                        waiter.c_str(), nullptr};
            const pid_t image = ::fork();
            if (image == 0) {
                char byte;
                if (::read(go, &byte, 1) != 1) ::_exit(125);
                exec_check_image(out_end, folder_fd, args);
            }
            ::close(out_end);
            if (::write(report, &image, sizeof image) != static_cast<ssize_t>(sizeof image) || image < 0) return 124;
            int status = 0;
            while (::waitpid(image, &status, 0) < 0 && errno == EINTR) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        });
        ::close(out[1]);
        const pid_t image = helper.reported(std::chrono::seconds(30));
        ASSERT_GT(image, 0) << "the image's parent reported no image within 30 s";
        const process_watch watch(image);
        std::vector<std::string> openers;
        {
            open_gate gate(profile);
            ASSERT_TRUE(gate.ready()) << gate.error();
            if (c.parent_killed) helper.kill();
            helper.go();
            const bool ended = gate.let_through_until_end(watch, std::chrono::seconds(30));
            EXPECT_TRUE(ended) << "the image still runs 30 s after it was let go, state " << process_state(image);
            if (!ended) {
                ::kill(image, SIGKILL);
                watch.ended_within(std::chrono::seconds(10));
            }
            openers = gate.openers();
        }
        const std::string written = read_until_closed(out[0], std::chrono::seconds(10));
        EXPECT_EQ(written, "") << "what the image wrote to its helper";
        const std::optional<int> code = c.parent_killed ? std::nullopt : helper.exit_code(std::chrono::seconds(10));
        if (c.reads) {
            ASSERT_FALSE(openers.empty()) << "the image opened nothing";
            EXPECT_EQ(openers, std::vector<std::string>(openers.size(), "process " + std::to_string(image) + " as " +
                                                                             split_caller_identity));
            EXPECT_EQ(code, 0) << "the profile reads";
        } else {
            EXPECT_EQ(openers, std::vector<std::string>()) << "the image opened the profile";
            if (!c.parent_killed) {
                EXPECT_EQ(code, 1) << "the image ends at once";
            }
        }
    }
}

TEST(InstalledKind, CameraListNamesAndProfilesAreRead) {
    EXPECT_EQ(kind_of_install("vlCameraList_v12.xml", false), installed_kind::camera_list);
    EXPECT_EQ(kind_of_install("vlCameraList_v", false), installed_kind::camera_list);
    EXPECT_EQ(kind_of_install("vlCameraList_", false), installed_kind::other);
    EXPECT_EQ(kind_of_install("notes.txt", false), installed_kind::other);
    EXPECT_EQ(kind_of_install("SonyPack", true), installed_kind::profile);
}

} // namespace
