// What the helper installs must read as what its name says: a camera list
// under a camera list's name, camera packs in a profile folder. Anything else
// is refused, given back, and what was installed stays.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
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

constexpr uid_t caller_uid = 54331;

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
        ::lchown(path.c_str(), caller_uid, caller_uid);
        return path;
    }
    std::string staged_folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string path = staging() + "/" + name;
        make_folder(path, 0700);
        ::lchown(path.c_str(), caller_uid, caller_uid);
        for (const auto& [file, text] : files) {
            if (file.back() == '/') {
                make_folder(path + "/" + file, 0700);
            } else {
                write_file(path + "/" + file, text, 0600);
            }
            ::lchown((path + "/" + file).c_str(), caller_uid, caller_uid);
        }
        return path;
    }
    std::optional<std::string> request(const std::string& text) {
        return handle_request(text, move_caller{caller_uid, caller_uid});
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
    // not in. A list only root, or only those groups, may read reads in the
    // helper's own process, and not in the check run as the caller.
    constexpr gid_t helpers_group = 54399;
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
        EXPECT_EQ(check_as_caller(fd, "vlCameraList_v1.xml", installed_kind::camera_list,
                                  move_caller{caller_uid, caller_uid}),
                  std::string("not a camera list: cannot be opened: Permission denied"));
        // Readable by all: the same check passes.
        ::chmod(folder.c_str(), 0755);
        ::chmod((folder + "/vlCameraList_v1.xml").c_str(), 0644);
        EXPECT_EQ(check_as_caller(fd, "vlCameraList_v1.xml", installed_kind::camera_list,
                                  move_caller{caller_uid, caller_uid}),
                  std::nullopt);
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
        if (check_as_caller(fd, "vlCameraList_v1.xml", installed_kind::camera_list, move_caller{caller_uid, caller_uid}) ||
            check <= 1)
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
            return check_as_caller(fd, "Checked", installed_kind::profile, move_caller{caller_uid, caller_uid});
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
    EXPECT_EQ(check_as_caller(fd, "SonyPack", installed_kind::profile, move_caller{caller_uid, caller_uid}),
              std::string(check_stopped_reason));
    EXPECT_FALSE(started);
    stop_checks(false);
    EXPECT_EQ(check_as_caller(fd, "SonyPack", installed_kind::profile, move_caller{caller_uid, caller_uid}),
              std::nullopt);
    EXPECT_TRUE(started);
    ::close(fd);
}

TEST(InstalledKind, CameraListNamesAndProfilesAreRead) {
    EXPECT_EQ(kind_of_install("vlCameraList_v12.xml", false), installed_kind::camera_list);
    EXPECT_EQ(kind_of_install("vlCameraList_v", false), installed_kind::camera_list);
    EXPECT_EQ(kind_of_install("vlCameraList_", false), installed_kind::other);
    EXPECT_EQ(kind_of_install("notes.txt", false), installed_kind::other);
    EXPECT_EQ(kind_of_install("SonyPack", true), installed_kind::profile);
}

} // namespace
