#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/fsuid.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "helper_tool/content_check.h"
#include "helper_tool/destination_lock.h"
#include "helper_tool/file_moves.h"
#include "helper_tool/helper_log.h"
#include "helper_tool/request_handler.h"
#include "helper_tool/service.h"
#include "helper_tool/tests/folder_growers.h"
#include "helper_tool/tests/left_sources.h"
#include "helper_tool/tests/scratch_root.h"
#include "helper_tool/tests/staged_content.h"
#include "helper_tool/tests/test_users.h"
#include "platform/system_log.h"
#include "platform/tests/small_file_system.h"
#include "platform/xpc/helper_service.h"
#include "platform/xpc/packet_socket.h"
#include "tools/camera_list_writer.h"
#include "tools/demo_set.h"

namespace {

using namespace heron;
using namespace heron::testing;
using velmora_test::free_bytes;
using velmora_test::free_inodes;
using velmora_test::free_space_watch;
using velmora_test::small_file_system;

// User ids no account uses: the requesting user of these tests, and
// another; each in its own group (group_of).
constexpr uid_t caller_uid = 54321;
constexpr uid_t other_uid = 54322;
constexpr gid_t caller_gid = group_of(caller_uid);
constexpr gid_t other_gid = group_of(other_uid);

// A request of test user `uid`, as the service sees it: its user id and its
// group's id.
move_caller as_user(uid_t uid) { return move_caller{uid, group_of(uid)}; }

// Becomes test user `uid` in a forked child: its group alone, then its id.
bool become_user(uid_t uid) {
    const gid_t group = group_of(uid);
    return ::setgroups(1, &group) == 0 && ::setresgid(group, group, group) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Whether process `pid` (a child, not yet reaped) ends within `limit`.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return false;
    pollfd ended{watch, POLLIN, 0};
    const bool done = ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
    ::close(watch);
    return done;
}

// Waits until a change made now to `probe` (a file it writes, on the file
// system in question) shows a later change time than `than`, for at most
// 10 s; whether it came.
bool change_times_pass(const std::string& probe, const timespec& than) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        write_file(probe, "");
        const timespec now = status_of(probe).st_ctim;
        ::unlink(probe.c_str());
        if (now.tv_sec > than.tv_sec || (now.tv_sec == than.tv_sec && now.tv_nsec > than.tv_nsec)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool any_line_begins(const platform::system_log::recording_sink& log, const std::string& start) {
    for (const auto& entry : log.entries())
        if (entry.line.rfind(start, 0) == 0) return true;
    return false;
}

class HelperMoves : public moves_fixture {
protected:
    void TearDown() override {
        set_hold_hook(nullptr);
        set_stage_hook(nullptr);
        set_copy_hook(nullptr);
        set_removal_clock(nullptr);
        stop_removals(false);
        stop_checks(false);
        set_free_space_reserve(std::nullopt);
        set_user_share(std::nullopt, std::nullopt);
        // Another test's file system may get this one's device number.
        forget_share_counts();
        moves_fixture::TearDown();
    }

    std::string hold() const { return root / "/Library/Application Support/Velmora/.HeronTool-hold"; }
    std::size_t entries_in(const std::string& folder) const {
        if (!exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    // A file or folder of `owner` and its group in the staging folder.
    std::string staged_file(const std::string& name, const std::string& text, uid_t owner = caller_uid) {
        const std::string path = staging() + "/" + name;
        write_file(path, text);
        ::lchown(path.c_str(), owner, group_of(owner));
        return path;
    }
    std::string staged_folder(const std::string& name, std::initializer_list<std::pair<std::string, std::string>> files,
                              uid_t owner = caller_uid) {
        const std::string path = staging() + "/" + name;
        make_folder(path, 0700);
        ::lchown(path.c_str(), owner, group_of(owner));
        for (const auto& [file, text] : files) {
            write_file(path + "/" + file, text, 0600);
            ::lchown((path + "/" + file).c_str(), owner, group_of(owner));
        }
        return path;
    }
    // A camera list naming one profile of `maker`, as the plug-in reads it.
    static std::string list(const std::string& maker) { return camera_list_naming(maker); }
    // A camera pack that loads, followed by `tag` after its end chunk (which
    // the reader does not read), so packs of different tags differ.
    static std::string pack(const std::string& tag) {
        static const std::string loads = camera_pack(testdata::demo::camera::sony_slog3, 3);
        return loads + tag;
    }
    // A camera list of `maker` padded with spaces to exactly `size` bytes.
    static std::string list_of_size(const std::string& maker, std::size_t size) {
        std::string padded = list(maker);
        if (padded.size() < size) padded.insert(padded.size() - 1, std::string(size - padded.size(), ' '));
        return padded;
    }
    // What a file of `size` bytes takes on disk, as a move counts it.
    static std::uint64_t whole_blocks(std::size_t size) { return (size + 4095) / 4096 * 4096; }
    void install_old_profile(const std::string& name) {
        make_folder(profiles() + "/" + name);
        write_file(profiles() + "/" + name + "/OldCamera.pack", pack("old pack"));
        write_file(profiles() + "/" + name + "/old-only.txt", "old");
    }
    // Tests of the reserves and of one move's limits on small file systems:
    // the users' shares are stated beyond the file system, so that only what
    // the test is about binds.
    static void share_beyond_the_file_system() { set_user_share(std::uint64_t{1} << 50, std::uint64_t{1} << 40); }
    std::optional<std::string> request(const std::string& text) { return handle_request(text, as_user(caller_uid)); }
    // The file as `uid` reads it (through every folder above it), or
    // "unreadable".
    static std::string read_as(uid_t uid, const std::string& path) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            if (!become_user(uid)) ::_exit(2);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) ::_exit(1);
            char buffer[1 << 16];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                if (::write(out[1], buffer, static_cast<std::size_t>(n)) != n) ::_exit(3);
            ::_exit(0);
        }
        ::close(out[1]);
        std::string text;
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "unreadable";
    }
    bool logged(const std::string& line) const {
        for (const auto& entry : system_log.entries())
            if (entry.line == line) return true;
        return false;
    }
};

TEST_F(HelperMoves, ACameraListReplacesTheInstalledFileOfItsNameAndBelongsToRoot) {
    make_folder(resources());
    write_file(resources() + "vlCameraList_v7.xml", list("old"));
    const std::string source = staged_file("vlCameraList_v7.xml", list("new"));
    EXPECT_EQ(request("MoveResourceVL:" + source),
              "File moved successfully: " + source + " from " + resources());
    EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), list("new"));
    EXPECT_EQ(status_of(resources() + "vlCameraList_v7.xml").st_uid, 0u);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(mode_of(resources()), 0775u);
    EXPECT_TRUE(logged("Moving file: " + source + " to " + resources()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(resources()), {}), 1) << "no stage left behind";
}

TEST_F(HelperMoves, AResourceIsInstalledUnderTheNameItsSecondLineGives) {
    make_folder(resources());
    write_file(resources() + "vlCameraList_v7.xml", list("old"));
    const std::string source = staged_file("vlCameraList_v7-Qx81Za.xml", list("new"));
    EXPECT_EQ(request("MoveResourceVL:" + source + "\nvlCameraList_v7.xml"),
              "File moved successfully: " + source + " from " + resources());
    EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), list("new"));
    EXPECT_EQ(status_of(resources() + "vlCameraList_v7.xml").st_uid, 0u);
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(resources() + "vlCameraList_v7-Qx81Za.xml"));

    // A name that is no plain item name is refused and the source stays.
    for (const char* name : {"", ".", "..", "../Resources2/x.xml", "a/b.xml", "x.xml."}) {
        SCOPED_TRACE(name);
        const std::string other = staged_file("vlCameraList_v8-Zt02Pq.xml", list("8"));
        EXPECT_EQ(request("MoveResourceVL:" + other + "\n" + name), "Error moving file: " + other + " from " + resources());
        EXPECT_EQ(read_file(other), list("8"));
        std::filesystem::remove(other);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(resources()), {}), 1);
}

TEST_F(HelperMoves, ResourceCommandsMoveIntoTheirOwnFolders) {
    const struct {
        const char* word;
        const char* folder;
    } cases[] = {
        {"MoveResourceRK:", "/Library/Application Support/Brackwater/ResourcesSABLE/"},
        {"MoveResourceRKPro:", "/Library/Application Support/Brackwater/Resources/"},
        {"MoveResourceVL:", "/Library/Application Support/Velmora/Resources/"},
    };
    for (const auto& c : cases) {
        const std::string source = staged_folder("Pack", {{"a.bin", "data"}});
        EXPECT_EQ(request(c.word + source), "File moved successfully: " + source + " from " + (root / c.folder));
        EXPECT_EQ(read_file((root / c.folder) + "Pack/a.bin"), "data") << c.word;
        EXPECT_EQ(status_of((root / c.folder) + "Pack/a.bin").st_uid, 0u);
    }
}

// The helper decides the modes of what it installs, whatever the staged
// ones: every file readable by all (644), every folder 755, root's. A camera
// list staged private (600, as a unique-name create makes it) is read by
// the user who asked.
TEST_F(HelperMoves, EveryInstalledFileIsReadableByAllAndEveryFolderSearchable) {
    const struct {
        const char* name;
        mode_t staged;
    } lists[] = {{"vlCameraList_v2.xml", 0600}, {"vlCameraList_v3.xml", 0400}, {"vlCameraList_v4.xml", 0777},
                 {"vlCameraList_v5.xml", 04755}, {"vlCameraList_v6.xml", 0000}};
    for (const auto& c : lists) {
        const std::string source = staged_file(std::string("staged-") + c.name, list(c.name));
        ::chmod(source.c_str(), c.staged);
        EXPECT_EQ(request("MoveResourceVL:" + source + "\n" + c.name),
                  "File moved successfully: " + source + " from " + resources());
        const std::string installed = resources() + c.name;
        EXPECT_EQ(mode_of(installed), 0644u) << c.name;
        EXPECT_EQ(status_of(installed).st_uid, 0u) << c.name;
        EXPECT_EQ(status_of(installed).st_gid, 0u) << c.name;
        EXPECT_EQ(read_as(caller_uid, installed), list(c.name)) << c.name;
        EXPECT_EQ(read_as(other_uid, installed), list(c.name)) << c.name;
    }

    // A folder moved as a resource: its folders 755 and files 644 at every depth.
    const std::string pack = staged_folder("Pack", {{"top.bin", "top"}});
    make_folder(pack + "/a/b", 0700);
    ::chmod((pack + "/a").c_str(), 0711);
    write_file(pack + "/a/b/deep.bin", "deep", 0600);
    for (const char* entry : {"/a", "/a/b", "/a/b/deep.bin"}) ::lchown((pack + entry).c_str(), caller_uid, caller_gid);
    ::chmod((pack + "/top.bin").c_str(), 04711);
    EXPECT_EQ(request("MoveResourceVL:" + pack), "File moved successfully: " + pack + " from " + resources());
    const std::string installed = resources() + "Pack";
    for (const char* folder : {"", "/a", "/a/b"}) EXPECT_EQ(mode_of(installed + folder), 0755u) << folder;
    for (const char* file : {"/top.bin", "/a/b/deep.bin"}) {
        EXPECT_EQ(mode_of(installed + file), 0644u) << file;
        EXPECT_EQ(read_as(other_uid, installed + file), read_file(installed + file)) << file;
    }
    EXPECT_EQ(read_file(installed + "/a/b/deep.bin"), "deep");
}

TEST_F(HelperMoves, AResourceMoveWithoutItsParentFolderFailsWithTheErrorText) {
    // Without the product folder there is no staging folder either.
    const std::string source = staging() + "/vlCameraList_v8.xml";
    std::filesystem::remove_all(root / "/Library/Application Support/Velmora");
    EXPECT_EQ(request("MoveResourceVL:" + source), "Error moving file: " + source + " from " + resources());
    EXPECT_TRUE(logged("Error moving file: " + source));
    EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora"));
}

TEST_F(HelperMoves, AProfileFolderReplacesTheInstalledOneWholeWithRootOwnershipAndModes) {
    install_old_profile("CamA");
    const std::string source = staged_folder("CamA", {{"CameraA_Log.pack", pack("pack")}, {"CameraA_view.tin", "lut"},
                                                      {"notes.txt", "n"}, {"long-no-dot-name", "x"}});
    ::chmod((source + "/notes.txt").c_str(), 0664);
    make_folder(source + "/sub", 0700);
    write_file(source + "/sub/Deep_Camera.pack", pack("deep"), 0600);
    for (const char* entry : {"/sub", "/sub/Deep_Camera.pack"}) ::lchown((source + entry).c_str(), caller_uid, caller_gid);
    ::chmod(profiles().c_str(), 0700);
    EXPECT_EQ(request("MoveProfile:" + source + "/\n" + profiles() + "/CamA"),
              "Command - MoveProfile: " + source + "/\n" + profiles() + "/CamA");
    const std::string installed = profiles() + "/CamA";
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(installed + "/OldCamera.pack"));
    EXPECT_FALSE(exists(installed + "/old-only.txt"));
    EXPECT_EQ(read_file(installed + "/CameraA_Log.pack"), pack("pack"));
    EXPECT_EQ(mode_of(profiles()), 0775u) << "the profiles folder is set to 775 on every installation";
    EXPECT_EQ(mode_of(installed), 0755u);
    EXPECT_EQ(mode_of(installed + "/CameraA_Log.pack"), 0755u);
    EXPECT_EQ(mode_of(installed + "/CameraA_view.tin"), 0755u);
    EXPECT_EQ(mode_of(installed + "/notes.txt"), 0644u) << "other files are readable by all";
    EXPECT_EQ(mode_of(installed + "/long-no-dot-name"), 0644u) << "whatever the staged mode";
    EXPECT_EQ(mode_of(installed + "/sub"), 0755u);
    EXPECT_EQ(mode_of(installed + "/sub/Deep_Camera.pack"), 0644u) << "a profile file deeper down is a plain file";
    for (const char* entry : {"/CameraA_Log.pack", "/notes.txt", "/long-no-dot-name", "/sub/Deep_Camera.pack"})
        EXPECT_EQ(read_as(caller_uid, installed + entry), read_file(installed + entry)) << entry;
    for (const char* entry : {"", "/CameraA_Log.pack", "/notes.txt"}) {
        EXPECT_EQ(status_of(installed + entry).st_uid, 0u) << entry;
        EXPECT_EQ(status_of(installed + entry).st_gid, 0u) << entry;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1) << "no stage left behind";
}

TEST_F(HelperMoves, TheProfilesFolderIsCreatedOneLevelWhenMissing) {
    const std::string source = staged_folder("CamB", {{"LongNameWithoutDot", "x"}, {"CameraB_Log.pack", pack("p")}});
    request("MoveProfile:" + source + "\n" + profiles() + "/CamB");
    EXPECT_EQ(mode_of(profiles()), 0775u);
    EXPECT_EQ(read_file(profiles() + "/CamB/CameraB_Log.pack"), pack("p"));
}

TEST_F(HelperMoves, AFolderWithoutAProfileFileIsRefusedAndNothingMoves) {
    install_old_profile("CamC");
    for (const auto& files : {std::initializer_list<std::pair<std::string, std::string>>{{"a.pack", pack("short name")}},
                              {{"LongNameWithoutExtension", "x"}, {"LongName.packs", "x"}}}) {
        const std::string source = staged_folder("CamC", files);
        request("MoveProfile:" + source + "\n" + profiles() + "/CamC");
        EXPECT_TRUE(logged("Failed, profile not found"));
        EXPECT_TRUE(exists(source));
        EXPECT_EQ(read_file(profiles() + "/CamC/OldCamera.pack"), pack("old pack"));
        std::filesystem::remove_all(source);
    }
    system_log.clear();
    request("MoveProfile:" + staging() + "/Missing\n" + profiles() + "/CamC");
    EXPECT_TRUE(logged("Failed, profile not found"));
}

TEST_F(HelperMoves, CommandTextsAndEmptyArgumentsFollowTheProtocol) {
    const struct {
        std::string text;
        std::optional<std::string> reply;
        bool unknown;
    } cases[] = {
        {"no colon here", "No Command", false},
        {"MoveProfile:", "Command - MoveProfile: ", false},
        {"MoveResourceVL:", "Command - MoveResourceVL: ", false},
        {"moveprofile:/x\n/y", "Command - moveprofile: /x\n/y", true},
        {"Nothing:", "Command - Nothing: ", false},
        {"Other:arg:with:colons", "Command - Other: arg:with:colons", true},
        {std::string(1023, 'a'), "No Command", false},
        {std::string(1024, 'a'), std::string(request_too_long_reply), false},
        {"MoveResourceVL:" + std::string(1024, 'a'), std::string(request_too_long_reply), false},
    };
    for (const auto& c : cases) {
        system_log.clear();
        EXPECT_EQ(request(c.text), c.reply) << c.text;
        EXPECT_EQ(logged("Unknown command."), c.unknown) << c.text;
    }
    EXPECT_EQ(handle_request(std::nullopt, as_user(caller_uid)), std::nullopt);
    EXPECT_TRUE(logged("Ignoring null command."));
}

// Hostile or broken requests: each is refused and the installed items, the
// source and everything outside stay as they were.
TEST_F(HelperMoves, HostileResourceRequestsAreRefusedWithTheInstallUntouched) {
    make_folder(resources());
    write_file(resources() + "vlCameraList_v7.xml", list("installed"));
    make_folder(root / "/secret");
    write_file(root / "/secret/file.xml", "secret", 0600);
    staged_file("someone-else.xml", "other", other_uid);
    ::symlink((root / "/secret/file.xml").c_str(), (staging() + "/link.xml").c_str());
    ::lchown((staging() + "/link.xml").c_str(), caller_uid, caller_gid);
    ::link((root / "/secret/file.xml").c_str(), (staging() + "/hardlink.xml").c_str());
    staged_file("vlCameraList_v7.xml", list("new"));
    make_folder(staging() + "/sub");
    staged_file("sub/deep.xml", "deep");
    const std::string sources[] = {
        root / "/secret/file.xml",                   // outside staging
        staging() + "/../secret/file.xml",           // climbs out
        staging() + "/sub/deep.xml",                 // not directly in staging
        staging() + "/link.xml",                     // a link
        staging() + "/hardlink.xml",                 // another name of a foreign file
        staging() + "/someone-else.xml",             // another user's
        staging() + "/",                             // the staging folder itself
        staging() + "/.",
        staging() + "/..",
        staging() + "/vlCameraList_v7.xml/",         // trailing slash on a file
        "vlCameraList_v7.xml",                       // relative
        staging() + "/" + stage_prefix + "x",        // the helper's own stage name
        staging() + "/" + std::string(100, 'n'),     // name too long
    };
    for (const std::string& source : sources) {
        EXPECT_EQ(request("MoveResourceVL:" + source), "Error moving file: " + source + " from " + resources())
            << source;
        EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), list("installed")) << source;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(resources()), {}), 1);
    EXPECT_EQ(read_file(root / "/secret/file.xml"), "secret");
    EXPECT_EQ(mode_of(root / "/secret/file.xml"), 0600u);
    EXPECT_EQ(status_of(staging() + "/link.xml").st_mode & S_IFMT, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(read_file(staging() + "/vlCameraList_v7.xml"), list("new"));
    EXPECT_EQ(status_of(staging() + "/someone-else.xml").st_uid, other_uid);
}

// Another user's item is refused before the helper touches it: it never
// leaves the staging folder, not even for the hold folder, and the refusal
// is logged with its reason.
TEST_F(HelperMoves, AForeignSourceNeverLeavesTheStagingFolder) {
    install_old_profile("CamO");
    make_folder(resources());
    const std::string file = staged_file("vlCameraList_v5.xml", list("another user's"), other_uid);
    const std::string folder = staged_folder("CamO", {{"CameraO_Log.pack", pack("o")}}, other_uid);
    const struct {
        std::string source;
        std::string request;
        std::string refusal;
    } cases[] = {
        {file, "MoveResourceVL:" + file, "Move refused: " + file + ": does not belong to the caller"},
        {folder, "MoveResourceVL:" + folder, "Move refused: " + folder + ": does not belong to the caller"},
        {folder, "MoveProfile:" + folder + "\n" + profiles() + "/CamO",
         "Profile move refused: " + folder + ": does not belong to the caller"},
    };
    for (const auto& c : cases) {
        bool taken = false;
        set_hold_hook([&] { taken = true; });
        system_log.clear();
        const struct stat before = status_of(c.source);
        // A rename would change the item's change time: from here on a
        // change shows a later one.
        ASSERT_TRUE(change_times_pass(root / "/probe", before.st_ctim))
            << "the file system's clock did not pass the item's change time within 10 s";
        request(c.request);
        const struct stat after = status_of(c.source);
        EXPECT_FALSE(taken) << c.request;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.request;
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << c.request << ": never renamed";
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << c.request << ": never renamed";
        EXPECT_EQ(after.st_uid, other_uid);
        EXPECT_TRUE(logged(c.refusal)) << c.request;
        EXPECT_EQ(entries_in(hold()), 0u) << c.request;
    }
    EXPECT_EQ(read_file(file), list("another user's"));
    EXPECT_EQ(read_file(profiles() + "/CamO/OldCamera.pack"), pack("old pack"));
    EXPECT_EQ(entries_in(resources()), 0u);
}

TEST_F(HelperMoves, HostileProfileRequestsAreRefusedWithTheInstallUntouched) {
    install_old_profile("CamD");
    make_folder(root / "/secret");
    write_file(root / "/secret/Secret_Camera.pack", pack("secret"), 0600);
    const std::string good = staged_folder("CamD", {{"CameraD_Log.pack", pack("new")}});
    const std::string foreign_inside = staged_folder("Mixed", {{"CameraM_Log.pack", pack("m")}});
    write_file(foreign_inside + "/root-file.bin", "r");  // owned by root, not by the caller
    const std::string hard = staged_folder("Hard", {{"CameraH_Log.pack", pack("h")}});
    ::link((root / "/secret/Secret_Camera.pack").c_str(), (hard + "/Stolen_Camera.pack").c_str());
    const std::string foreign = staged_folder("Foreign", {{"CameraF_Log.pack", pack("f")}}, other_uid);
    ::symlink(good.c_str(), (staging() + "/LinkDir").c_str());
    ::lchown((staging() + "/LinkDir").c_str(), caller_uid, caller_gid);
    const std::string destination = profiles() + "/CamD";
    const std::pair<std::string, std::string> cases[] = {
        {good, root / "/secret/CamD"},                    // destination outside the profiles folder
        {good, profiles() + "/../Resources"},            // climbs out of it
        {good, profiles() + "/.."},
        {good, profiles() + "/."},
        {good, profiles() + "/sub/CamD"},
        {good, ""},                                      // no destination line
        {root / "/secret", destination},                 // source outside staging
        {staging() + "/LinkDir", destination},           // source is a link
        {foreign, destination},                          // another user's folder
        {foreign_inside, destination},                   // holds an entry of another owner
        {hard, destination},                             // holds a hard link to a foreign file
        {staging() + "/../secret", destination},
    };
    for (const auto& [source, target] : cases) {
        EXPECT_EQ(request("MoveProfile:" + source + "\n" + target), "Command - MoveProfile: " + source + "\n" + target);
        EXPECT_EQ(read_file(destination + "/OldCamera.pack"), pack("old pack")) << source << " -> " << target;
        EXPECT_EQ(read_file(destination + "/old-only.txt"), "old") << source << " -> " << target;
    }
    EXPECT_EQ(read_file(good + "/CameraD_Log.pack"), pack("new"));
    EXPECT_EQ(status_of(good).st_uid, caller_uid);
    EXPECT_EQ(read_file(hard + "/CameraH_Log.pack"), pack("h")) << "a refused folder is put back as it was";
    EXPECT_EQ(status_of(hard + "/CameraH_Log.pack").st_uid, caller_uid);
    EXPECT_EQ(mode_of(root / "/secret/Secret_Camera.pack"), 0600u);
    EXPECT_FALSE(exists(root / "/secret/CamD"));
    EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora/Resources"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1);
}

TEST_F(HelperMoves, LinksInsideAndAtTheDestinationAreNeverFollowed) {
    make_folder(root / "/secret");
    write_file(root / "/secret/Target_Camera.pack", pack("secret"), 0600);
    make_folder(root / "/elsewhere");
    write_file(root / "/elsewhere/keep.txt", "keep");
    make_folder(profiles(), 0775);
    ::symlink((root / "/elsewhere").c_str(), (profiles() + "/CamE").c_str());
    const std::string source = staged_folder("CamE", {{"CameraE_Log.pack", pack("e")}});
    ::symlink((root / "/secret/Target_Camera.pack").c_str(), (source + "/Linked_Camera.pack").c_str());
    ::lchown((source + "/Linked_Camera.pack").c_str(), caller_uid, caller_gid);
    request("MoveProfile:" + source + "\n" + profiles() + "/CamE");
    EXPECT_TRUE(logged("Profile move refused: " + source + ": holds a link: CamE/Linked_Camera.pack"));
    EXPECT_EQ(status_of(profiles() + "/CamE").st_mode & S_IFMT, static_cast<mode_t>(S_IFLNK)) << "left as it was";
    EXPECT_EQ(mode_of(root / "/secret/Target_Camera.pack"), 0600u) << "no chmod through a link";
    EXPECT_EQ(status_of(root / "/secret/Target_Camera.pack").st_uid, 0u);

    // Without the link inside, the installed link is replaced, its target left alone.
    ASSERT_EQ(::unlink((source + "/Linked_Camera.pack").c_str()), 0);
    request("MoveProfile:" + source + "\n" + profiles() + "/CamE");
    EXPECT_EQ(read_file(profiles() + "/CamE/CameraE_Log.pack"), pack("e"));
    EXPECT_EQ(status_of(profiles() + "/CamE").st_mode & S_IFMT, static_cast<mode_t>(S_IFDIR));
    EXPECT_EQ(read_file(root / "/elsewhere/keep.txt"), "keep") << "the replaced link's target is left alone";

    // A resource folder that is a link is not moved into.
    std::filesystem::remove_all(root / "/Library/Application Support/Brackwater");
    make_folder(root / "/Library/Application Support/Brackwater", 0775);
    ::symlink((root / "/elsewhere").c_str(), (root / "/Library/Application Support/Brackwater/Resources").c_str());
    const std::string list = staged_file("list.xml", "l");
    EXPECT_EQ(request("MoveResourceRKPro:" + list).value().rfind("Error moving file: ", 0), 0u);
    EXPECT_FALSE(exists(root / "/elsewhere/list.xml"));
    EXPECT_EQ(mode_of(root / "/elsewhere"), 0755u);
}

// Only folders and regular files are installed: a link (to the caller's
// file or to a device), a device, a FIFO or a socket anywhere in the tree
// refuses the whole move, naming the entry, and the source goes back.
TEST_F(HelperMoves, ATreeHoldingALinkDeviceFifoOrSocketIsRefusedNamingTheEntry) {
    install_old_profile("CamL");
    make_folder(resources());
    const std::string user_file = root / "/user-file.txt";
    write_file(user_file, "the caller's");
    ::chown(user_file.c_str(), caller_uid, caller_gid);
    const auto make_socket = [](const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const int made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        return made;
    };
    const struct {
        std::string entry;
        const char* what;
        std::function<int(const std::string&)> make;
    } cases[] = {
        {"Linked_Camera.pack", "a link", [&](const std::string& p) { return ::symlink(user_file.c_str(), p.c_str()); }},
        {"sub/zero.bin", "a link", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }},
        {"Device_Camera.pack", "a device",
         [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, ::makedev(1, 5)); }},
        {"sub/pipe", "a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644); }},
        {"sub/socket", "a socket", make_socket},
    };
    for (const auto& c : cases) {
        for (const bool profile : {true, false}) {
            system_log.clear();
            const std::string source = staged_folder("CamL", {{"CameraL_Log.pack", pack("l")}});
            make_folder(source + "/sub", 0700);
            ::lchown((source + "/sub").c_str(), caller_uid, caller_gid);
            const std::string entry = source + "/" + c.entry;
            ASSERT_EQ(c.make(entry), 0) << c.entry << ": " << std::strerror(errno);
            ::lchown(entry.c_str(), caller_uid, caller_gid);
            const mode_t type = status_of(entry).st_mode & S_IFMT;
            if (profile) {
                request("MoveProfile:" + source + "\n" + profiles() + "/CamL");
                EXPECT_TRUE(logged("Profile move refused: " + source + ": holds " + c.what + ": CamL/" + c.entry))
                    << c.entry;
            } else {
                EXPECT_EQ(request("MoveResourceVL:" + source), "Error moving file: " + source + " from " + resources());
                EXPECT_TRUE(logged("Move refused: " + source + ": holds " + c.what + ": CamL/" + c.entry)) << c.entry;
            }
            EXPECT_EQ(read_file(profiles() + "/CamL/OldCamera.pack"), pack("old pack")) << c.entry;
            EXPECT_EQ(entries_in(profiles()), 1u) << c.entry;
            EXPECT_EQ(entries_in(resources()), 0u) << c.entry;
            EXPECT_EQ(status_of(entry).st_mode & S_IFMT, type) << c.entry << ": the source is given back as it was";
            EXPECT_EQ(entries_in(hold()), 0u) << c.entry;
            std::filesystem::remove_all(source);
        }
    }
    EXPECT_EQ(read_file(user_file), "the caller's");
}

TEST_F(HelperMoves, AStagingFolderThatIsNotRootsStickyFolderRefusesEveryMove) {
    install_old_profile("CamF");
    make_folder(root / "/elsewhere", 01777);
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link to a sticky folder", [&] { ::symlink((root / "/elsewhere").c_str(), staging().c_str()); }},
        {"the caller's folder", [&] { make_folder(staging(), 01777); ::chown(staging().c_str(), caller_uid, caller_gid); }},
        {"a file", [&] { write_file(staging(), "x"); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(staging());
        c.make();
        system_log.clear();
        const std::string source = staging() + "/CamF";
        request("MoveProfile:" + source + "\n" + profiles() + "/CamF");
        EXPECT_TRUE(logged("Failed, profile not found")) << c.what;
        EXPECT_EQ(read_file(profiles() + "/CamF/OldCamera.pack"), pack("old pack")) << c.what;
        EXPECT_EQ(request("MoveResourceVL:" + source), "Error moving file: " + source + " from " + resources()) << c.what;
        EXPECT_TRUE(logged("Move refused: " + source + ": the staging folder is not root's sticky folder")) << c.what;
    }
    std::filesystem::remove_all(staging());
    EXPECT_TRUE(prepare_staging_folders()) << "a missing staging folder is made";
    EXPECT_EQ(mode_of(staging()), 01777u);
    EXPECT_EQ(status_of(staging()).st_uid, 0u);
    EXPECT_EQ(mode_of(hold()), 0700u);
    ::chmod(staging().c_str(), 0777);
    EXPECT_TRUE(prepare_staging_folders());
    EXPECT_EQ(mode_of(staging()), 01777u) << "root's staging folder is made sticky again";
}

// What a caller opened before the move cannot write into the installed
// item: the install is a new root-owned file, not the staged one.
TEST_F(HelperMoves, DescriptorsAndMappingsOpenedBeforeTheMoveDoNotReachTheInstalledFile) {
    const std::string source = staged_file("vlCameraList_v7.xml", list("new"));
    const int kept = ::open(source.c_str(), O_RDWR);
    ASSERT_GE(kept, 0);
    void* mapped = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, kept, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::string folder = staged_folder("CamK", {{"CameraK_Log.pack", pack("pack")}});
    const int kept_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const int kept_pack = ::open((folder + "/CameraK_Log.pack").c_str(), O_RDWR);
    ASSERT_GE(kept_pack, 0);

    EXPECT_EQ(request("MoveResourceVL:" + source).value().rfind("File moved successfully: ", 0), 0u);
    request("MoveProfile:" + folder + "/\n" + profiles() + "/CamK");
    ASSERT_FALSE(exists(source)) << "the source has left the staging folder";
    ASSERT_FALSE(exists(folder));

    std::memcpy(mapped, "EVILEVIL", 8);
    ::msync(mapped, 8, MS_SYNC);
    ::pwrite(kept, "evil", 4, 0);
    ::pwrite(kept_pack, "evil", 4, 0);
    EXPECT_EQ(::openat(kept_folder, "Planted_Camera.pack", O_WRONLY | O_CREAT | O_EXCL, 0644), -1)
        << "the source folder is gone with the caller's own rights";
    EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), list("new"));
    EXPECT_EQ(read_file(profiles() + "/CamK/CameraK_Log.pack"), pack("pack"));
    EXPECT_FALSE(exists(profiles() + "/CamK/Planted_Camera.pack"));
    struct stat held;
    ASSERT_EQ(::fstat(kept, &held), 0);
    EXPECT_NE(status_of(resources() + "vlCameraList_v7.xml").st_ino, held.st_ino);
    EXPECT_EQ(held.st_uid, caller_uid) << "the caller's file was never handed to root";
    EXPECT_EQ(entries_in(hold()), 0u) << "nothing left in the hold folder";
    ::munmap(mapped, 8);
    ::close(kept);
    ::close(kept_pack);
    ::close(kept_folder);
}

// The caller puts a new item under the source's name while the refused
// item is held: the refused item (holding root's file) is neither deleted
// nor given back over the new one; it stays in the hold folder, logged.
// Each kind of decoy the system would let a plain rename replace is tried:
// a file for a file, an empty and a full folder for a folder.
TEST_F(HelperMoves, ARefusedItemWhoseNameWasTakenIsKeptNotDeleted) {
    install_old_profile("Mixed");
    make_folder(resources());
    make_folder(root / "/elsewhere");
    // The held item in the hold folder.
    const auto held_path = [&](const std::string& name) {
        return std::filesystem::directory_iterator(hold())->path().string() + "/" + name;
    };
    const struct {
        const char* decoy;
        bool folder;
        std::function<void()> plant;
        std::function<void()> check;
    } cases[] = {
        {"a full folder", true, [&] { staged_folder("Mixed", {{"Decoy_Camera.pack", pack("d")}}); },
         [&] { EXPECT_EQ(read_file(staging() + "/Mixed/Decoy_Camera.pack"), pack("d")); }},
        {"an empty folder", true, [&] { staged_folder("Mixed", {}); },
         [&] {
             EXPECT_EQ(status_of(staging() + "/Mixed").st_mode & S_IFMT, static_cast<mode_t>(S_IFDIR));
             EXPECT_EQ(entries_in(staging() + "/Mixed"), 0u);
         }},
        {"a file", false,
         [&] {
             // The held file gets a second name (as a caller holding a
             // descriptor can give it), so its check fails.
             ::link(held_path("list.xml").c_str(), (root / "/elsewhere/list.xml").c_str());
             staged_file("list.xml", "decoy");
         },
         [&] { EXPECT_EQ(read_file(staging() + "/list.xml"), "decoy"); }},
    };
    for (const auto& c : cases) {
        system_log.clear();
        std::string source;
        if (c.folder) {
            source = staged_folder("Mixed", {{"CameraM_Log.pack", pack("m")}});
            write_file(source + "/root-file.bin", "root's");  // owned by root: the check refuses the folder
        } else {
            source = staged_file("list.xml", "the refused list");
        }
        set_hold_hook(c.plant);
        if (c.folder)
            request("MoveProfile:" + source + "\n" + profiles() + "/Mixed");
        else
            EXPECT_EQ(request("MoveResourceVL:" + source), "Error moving file: " + source + " from " + resources());
        set_hold_hook(nullptr);
        EXPECT_EQ(read_file(profiles() + "/Mixed/OldCamera.pack"), pack("old pack")) << c.decoy;
        EXPECT_EQ(entries_in(resources()), 0u) << c.decoy;
        c.check();
        EXPECT_EQ(status_of(source).st_uid, caller_uid) << c.decoy << ": the caller's new item is left alone";
        EXPECT_EQ(entries_in(hold()), 1u) << c.decoy;
        if (entries_in(hold()) != 1) {
            std::filesystem::remove_all(source);
            continue;
        }
        const std::string kept = held_path(c.folder ? "Mixed" : "list.xml");
        if (c.folder) {
            EXPECT_EQ(read_file(kept + "/root-file.bin"), "root's") << "root deleted nothing that failed its check";
            EXPECT_EQ(read_file(kept + "/CameraM_Log.pack"), pack("m"));
        } else {
            EXPECT_EQ(read_file(kept), "the refused list") << c.decoy;
        }
        EXPECT_EQ(mode_of(hold()), 0700u);
        bool noted = false;
        for (const auto& entry : system_log.entries())
            noted = noted || entry.line.rfind("Refused item kept in the hold folder: " + kept + ": ", 0) == 0;
        EXPECT_TRUE(noted) << c.decoy;
        std::filesystem::remove_all(source);
        for (const auto& move : std::filesystem::directory_iterator(hold())) std::filesystem::remove_all(move.path());
    }

    // Without a taken name the refused item goes back as it was.
    const std::string again = staged_folder("Mixed", {{"CameraM_Log.pack", pack("m")}});
    write_file(again + "/root-file.bin", "root's");
    request("MoveProfile:" + again + "\n" + profiles() + "/Mixed");
    EXPECT_EQ(read_file(again + "/root-file.bin"), "root's");
    EXPECT_EQ(status_of(again).st_uid, caller_uid);
    EXPECT_EQ(entries_in(hold()), 0u);
}

// The installed item's source is removed with the caller's own rights,
// whatever modes the caller set inside it: the caller's own folders are made
// writable, as the caller, before they are emptied. What the caller may not
// remove (another user's folder put into the source after its copy) stays,
// in the hold folder, logged; another user's folder that the caller's group
// (not a group of the caller's user id, nor root's) may write goes.
TEST_F(HelperMoves, TheSourceIsRemovedOnlyAsFarAsTheCallerMay) {
    const auto own = [](const std::string& path, mode_t mode) {
        ::lchown(path.c_str(), caller_uid, caller_gid);
        ::chmod(path.c_str(), mode);
    };
    // Another user's folder "theirs" in the source's "locked" that `group`
    // may write.
    const auto theirs_writable_by = [](const std::string& s, gid_t group) {
        make_folder(s + "/locked/theirs", 0770);
        write_file(s + "/locked/theirs/inside.txt", "theirs");
        ::lchown((s + "/locked/theirs").c_str(), other_uid, group);
        ::lchown((s + "/locked/theirs/inside.txt").c_str(), other_uid, other_gid);
    };
    const struct {
        const char* modes;
        std::function<void(const std::string&)> before;  // on the staged source
        std::function<void(const std::string&)> after;   // on the held source, after its copy
        bool removed;
    } cases[] = {
        {"an inner folder made read-only (0555)",
         [&](const std::string& s) { own(s + "/locked", 0555); }, nullptr, true},
        {"the top folder made read-only (0555)", [&](const std::string& s) { own(s, 0555); }, nullptr, true},
        {"an inner folder made unreadable (0000) after its copy", nullptr,
         [&](const std::string& s) { ::chmod((s + "/locked").c_str(), 0); }, true},
        {"an inner folder write-only (0300) and the top folder unreadable (0000) after its copy", nullptr,
         [&](const std::string& s) { ::chmod((s + "/locked").c_str(), 0300); ::chmod(s.c_str(), 0); }, true},
        {"another user's folder put in after its copy", nullptr,
         [&](const std::string& s) {
             make_folder(s + "/locked/theirs", 0755);
             write_file(s + "/locked/theirs/inside.txt", "theirs");
             ::lchown((s + "/locked/theirs").c_str(), other_uid, other_gid);
             ::lchown((s + "/locked/theirs/inside.txt").c_str(), other_uid, other_gid);
         },
         false},
        {"another user's folder that the caller's group may write put in after its copy", nullptr,
         [&](const std::string& s) {
             make_folder(s + "/locked/shared", 0770);
             write_file(s + "/locked/shared/inside.txt", "shared");
             ::lchown((s + "/locked/shared").c_str(), other_uid, caller_gid);
             ::lchown((s + "/locked/shared/inside.txt").c_str(), other_uid, other_gid);
         },
         true},
        {"another user's folder that the group whose id is the caller's user id may write put in after its copy",
         nullptr, [&](const std::string& s) { theirs_writable_by(s, static_cast<gid_t>(caller_uid)); }, false},
        {"another user's folder that root's group may write put in after its copy", nullptr,
         [&](const std::string& s) { theirs_writable_by(s, 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modes);
        system_log.clear();
        const std::string source = staged_folder("CamR", {{"CameraR_Log.pack", pack("r")}});
        make_folder(source + "/locked", 0700);
        write_file(source + "/locked/inside.txt", "i");
        ::lchown((source + "/locked/inside.txt").c_str(), caller_uid, caller_gid);
        own(source + "/locked", 0700);
        if (c.before) c.before(source);
        set_stage_hook([&] {
            if (c.after) c.after(std::filesystem::directory_iterator(hold())->path().string() + "/CamR");
        });
        request("MoveProfile:" + source + "\n" + profiles() + "/CamR");
        set_stage_hook(nullptr);
        EXPECT_EQ(read_file(profiles() + "/CamR/locked/inside.txt"), "i");
        EXPECT_FALSE(exists(source));
        if (c.removed) {
            EXPECT_EQ(entries_in(hold()), 0u) << "removed whole";
            EXPECT_FALSE(any_line_begins(system_log, "Installed item's source kept in the hold folder: "));
            continue;
        }
        ASSERT_EQ(entries_in(hold()), 1u);
        const std::string held = std::filesystem::directory_iterator(hold())->path().string() + "/CamR";
        EXPECT_EQ(read_file(held + "/locked/theirs/inside.txt"), "theirs") << "nothing of another user's is removed";
        EXPECT_TRUE(logged("Installed item's source kept in the hold folder: " + held));
        std::filesystem::remove_all(hold());
    }
}

// One request may not make the helper copy without bound.
TEST_F(HelperMoves, AMoveOverTheEntryOrSizeLimitIsRefusedWithItsLimit) {
    install_old_profile("Many");
    const std::string many = staged_folder("Many", {{"CameraN_Log.pack", pack("n")}});
    for (std::size_t i = 0; i < max_move_entries; ++i) {
        const std::string file = many + "/" + std::to_string(i);
        ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
        ::lchown(file.c_str(), caller_uid, caller_gid);
    }
    request("MoveProfile:" + many + "\n" + profiles() + "/Many");
    EXPECT_TRUE(logged("Profile move refused: " + many + ": more than 10000 entries, the limit of one move"));
    EXPECT_EQ(read_file(profiles() + "/Many/OldCamera.pack"), pack("old pack"));
    EXPECT_EQ(entries_in(many), max_move_entries + 1) << "the source is given back whole";
    EXPECT_EQ(entries_in(profiles()), 1u) << "the partial copy is removed";

    const std::string large = staged_file("large.bin", "");
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(max_move_bytes + 1)), 0);
    EXPECT_EQ(request("MoveResourceVL:" + large), "Error moving file: " + large + " from " + resources());
    EXPECT_TRUE(logged("Move refused: " + large + ": more than 2048 MiB, the limit of one move"));
    EXPECT_EQ(status_of(large).st_size, static_cast<off_t>(max_move_bytes + 1));
}

std::uint64_t allocated_bytes(const std::string& path) { return static_cast<std::uint64_t>(status_of(path).st_blocks) * 512; }

// Sparse sources stay sparse: their holes take no blocks of root's either.
// A copy that would leave less free space than the reserve on the
// destination's file system is refused before anything is copied, naming
// the reserve; one that leaves more goes through.
TEST_F(HelperMoves, SparseSourcesKeepTheirHolesAndNoCopyEatsIntoTheFreeSpaceReserve) {
    share_beyond_the_file_system();
    small_file_system library(root / "/Library", std::uint64_t{64} << 20);
    if (!library.mounted()) GTEST_SKIP() << "a 64 MiB tmpfs cannot be mounted here: " << library.error();
    make_move_folders(root);
    constexpr off_t mib = off_t{1} << 20;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "sparse" + std::to_string(i) + ".bin";
        const std::string source = staged_file(name, "");
        const int fd = ::open(source.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, 12 * mib + 5), 6);
        ASSERT_EQ(::ftruncate(fd, 30 * mib), 0);
        ::close(fd);
        ASSERT_LE(allocated_bytes(source), std::uint64_t{64} << 10);
        EXPECT_EQ(request("MoveResourceVL:" + source), "File moved successfully: " + source + " from " + resources());
        const std::string installed = resources() + name;
        EXPECT_EQ(status_of(installed).st_size, 30 * mib);
        EXPECT_LE(allocated_bytes(installed), std::uint64_t{64} << 10) << name << ": the holes stay holes";
        const std::string text = read_file(installed);
        ASSERT_EQ(text.size(), static_cast<std::size_t>(30 * mib));
        EXPECT_EQ(text.substr(0, 4), "head");
        EXPECT_EQ(text.substr(12 * mib + 5, 6), "middle");
        EXPECT_EQ(text.find_first_not_of('\0', 4), static_cast<std::size_t>(12 * mib + 5));
        EXPECT_EQ(text.find_first_not_of('\0', 12 * mib + 11), std::string::npos);
    }

    // The reserve by default: 5 % of the file system, here 3.2 MiB.
    const std::string volume = root / "/Library";
    EXPECT_EQ(free_space_reserve(std::uint64_t{64} << 20), (std::uint64_t{64} << 20) / 20);
    EXPECT_EQ(free_space_reserve(std::uint64_t{1} << 40), std::uint64_t{1} << 30) << "at most 1 GiB";
    const auto dense_source = [&](const std::string& name, std::uint64_t leaves) {
        // A dense file whose copy would leave `leaves` bytes free.
        const std::uint64_t size = (free_bytes(volume) - leaves) / 2 / 4096 * 4096;
        const std::string source = staged_file(name, std::string(size, 'd'));
        return source;
    };
    const std::string too_large = dense_source("too-large.bin", std::uint64_t{3} << 19);
    // Free space with the blocks of the helper's log counted as free: its
    // lines go to the same file system and may take a block more meanwhile.
    const auto free_but_log = [&] {
        std::uint64_t log_bytes = 0;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 root / "/Library/Application Support/Brackwater/Logs", ignored))
            log_bytes += allocated_bytes(entry.path().string());
        return free_bytes(volume) + log_bytes;
    };
    const std::uint64_t free_before = free_but_log();
    EXPECT_EQ(request("MoveResourceVL:" + too_large), "Error moving file: " + too_large + " from " + resources());
    bool named = false;
    for (const auto& entry : system_log.entries())
        named = named || entry.line.rfind("Move refused: " + too_large + ": the copy would leave less than 3.2 MiB "
                                          "free on the destination's file system, its reserve (--reserve-mib)", 0) == 0;
    EXPECT_TRUE(named) << "the refusal names the reserve";
    EXPECT_EQ(free_but_log(), free_before) << "nothing was copied";
    EXPECT_EQ(status_of(too_large).st_uid, caller_uid) << "the source is given back";
    EXPECT_EQ(entries_in(resources()), 3u) << "no stage left behind";
    EXPECT_EQ(entries_in(hold()), 0u);
    std::filesystem::remove(too_large);

    const std::string fits = dense_source("fits.bin", std::uint64_t{8} << 20);
    EXPECT_EQ(request("MoveResourceVL:" + fits), "File moved successfully: " + fits + " from " + resources());
    EXPECT_GE(free_bytes(volume), free_space_reserve(std::uint64_t{64} << 20));

    // A stated reserve replaces the default.
    set_free_space_reserve(std::uint64_t{40} << 20);
    const std::string small = staged_file("small.bin", std::string(1 << 20, 's'));
    EXPECT_EQ(request("MoveResourceVL:" + small), "Error moving file: " + small + " from " + resources());
    named = false;
    for (const auto& entry : system_log.entries())
        named = named || entry.line.rfind("Move refused: " + small + ": the copy would leave less than 40.0 MiB ", 0) == 0;
    EXPECT_TRUE(named);
    set_free_space_reserve(std::nullopt);
    EXPECT_EQ(request("MoveResourceVL:" + small), "File moved successfully: " + small + " from " + resources());
}

// The product folders on a tmpfs of `size` (and `inodes`, when given) at the
// scratch root's /Library.
std::unique_ptr<small_file_system> small_library(const scratch_root& root, std::uint64_t size,
                                                 std::optional<std::uint64_t> inodes = std::nullopt) {
    auto library = std::make_unique<small_file_system>(root / "/Library", size, "0755", inodes);
    if (!library->mounted()) return library;
    make_move_folders(root);
    return library;
}

std::uint64_t file_system_bytes(const std::string& path) {
    struct statvfs fs {};
    ::statvfs(path.c_str(), &fs);
    return static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
}

// Fills the file system of `path` with a file of root's until `leave` bytes
// are free.
void fill_until_free(const std::string& path, std::uint64_t leave) {
    const std::uint64_t free_now = free_bytes(path);
    ASSERT_GT(free_now, leave);
    const int fd = ::open((path + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>((free_now - leave) / 4096 * 4096)), 0) << std::strerror(errno);
    ::close(fd);
}

// The entry limit at its bound and one past it: a folder of exactly 10,000
// entries (itself included) moves, one of 10,001 is refused with its limit
// and given back whole; so is one of 10,001 without a profile file, while one
// of 10,000 without is "profile not found".
TEST_F(HelperMoves, ExactlyTheEntryLimitMovesAndOneMoreIsRefused) {
    share_beyond_the_file_system();
    const auto library = small_library(root, std::uint64_t{64} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    const struct {
        std::size_t entries;
        bool with_profile;
    } cases[] = {{max_move_entries, true}, {max_move_entries + 1, true}, {max_move_entries, false},
                 {max_move_entries + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + (c.with_profile ? " entries" : " entries without a profile file"));
        system_log.clear();
        install_old_profile("Exact");
        const std::string folder = staged_folder("Exact", {{c.with_profile ? "CameraX_Log.pack" : "CameraX_Log.txt", pack("x")}});
        for (std::size_t i = 2; i < c.entries; ++i) {
            const std::string file = folder + "/" + std::to_string(i);
            ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
            ::lchown(file.c_str(), caller_uid, caller_gid);
        }
        ASSERT_EQ(entries_in(folder) + 1, c.entries);
        request("MoveProfile:" + folder + "\n" + profiles() + "/Exact");
        const bool over = c.entries > max_move_entries;
        const bool moves = c.with_profile && !over;
        EXPECT_EQ(logged("Profile move refused: " + folder + ": more than 10000 entries, the limit of one move"), over);
        EXPECT_EQ(logged("Failed, profile not found"), !c.with_profile && !over);
        EXPECT_EQ(exists(profiles() + "/Exact/OldCamera.pack"), !moves);
        if (moves) {
            EXPECT_FALSE(exists(folder));
            EXPECT_EQ(entries_in(profiles() + "/Exact") + 1, c.entries);
            EXPECT_EQ(read_file(profiles() + "/Exact/CameraX_Log.pack"), pack("x"));
        } else {
            EXPECT_EQ(entries_in(folder) + 1, c.entries) << "given back whole";
        }
        EXPECT_EQ(entries_in(profiles()), 1u) << "no stage left behind";
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(profiles() + "/Exact");
    }
}

// Holes are not counted as space a copy takes: a 100 MiB sparse file
// holding 10 bytes installs on a 64 MiB file system, still sparse.
TEST_F(HelperMoves, ASparseFileLargerThanTheFileSystemInstallsWhenItsDataFits) {
    const auto library = small_library(root, std::uint64_t{64} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    constexpr off_t size = off_t{100} << 20;
    const std::string source = staged_file("sparse.bin", "");
    const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "ten bytes!", 10, size / 2), 10);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    ASSERT_EQ(request("MoveResourceVL:" + source), "File moved successfully: " + source + " from " + resources());
    EXPECT_EQ(status_of(resources() + "sparse.bin").st_size, size);
    EXPECT_LE(allocated_bytes(resources() + "sparse.bin"), std::uint64_t{64} << 10);
    EXPECT_EQ(read_file(resources() + "sparse.bin").substr(size / 2, 10), "ten bytes!");
}

// The free space is read again as a copy goes, at least every 1 MiB
// written: another writer fills the file system during a dense copy, and the
// move is refused naming the reserve before it takes the free space below
// it, at the next step; no stage is left and the source goes back. Whatever
// the refused move had claimed is given back: a later move that fits only
// without it is installed.
TEST_F(HelperMoves, AnotherWriterFillingTheFileSystemDuringACopyRefusesTheMove) {
    share_beyond_the_file_system();
    const auto library = small_library(root, std::uint64_t{128} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    const std::string volume = root / "/Library";
    const std::uint64_t reserve = free_space_reserve(file_system_bytes(volume));
    constexpr std::size_t size = std::size_t{32} << 20;
    const std::string source = staged_file("dense.bin", std::string(size, 'd'));
    make_folder(resources());
    const std::string stage = resources() + stage_prefix + "dense.bin";
    int steps = 0;
    std::uint64_t written = 0, largest_step = 0;
    free_space_watch watch(volume);
    set_copy_hook([&] {
        const std::uint64_t now = allocated_bytes(stage);
        largest_step = std::max(largest_step, now - std::min(now, written));
        written = now;
        // After the first step, room for a quarter of the copy is left.
        if (steps++ == 0) fill_until_free(volume, reserve + size / 4);
        watch.sample();
    });
    EXPECT_EQ(request("MoveResourceVL:" + source), "Error moving file: " + source + " from " + resources());
    set_copy_hook(nullptr);
    const std::uint64_t least = watch.stop();
    EXPECT_GE(steps, 1) << "the other writer wrote while the copy was under way";
    EXPECT_EQ(steps, 1) << "the copy stopped at the step after the other writer filled the file system";
    EXPECT_LE(largest_step, std::uint64_t{1} << 20) << "at most 1 MiB written between readings of the free space";
    EXPECT_TRUE(any_line_begins(system_log, "Move refused: " + source + ": the copy would leave less than 6.4 MiB free on "
                                            "the destination's file system, its reserve (--reserve-mib)"));
    EXPECT_GE(least, reserve) << "the free space never fell below the reserve";
    EXPECT_EQ(entries_in(resources()), 0u) << "no stage left behind";
    EXPECT_EQ(status_of(source).st_size, static_cast<off_t>(size)) << "the source is given back";
    EXPECT_EQ(status_of(source).st_uid, caller_uid);
    EXPECT_EQ(entries_in(hold()), 0u);

    // The other writer's file and the source go; a copy that leaves 8 MiB
    // above the reserve (less than the refused move had claimed) fits.
    ASSERT_EQ(::unlink((volume + "/filler").c_str()), 0);
    ASSERT_EQ(::unlink(source.c_str()), 0);
    const std::size_t later_size = static_cast<std::size_t>((free_bytes(volume) - reserve - (std::uint64_t{8} << 20)) / 2 / 4096 * 4096);
    ASSERT_GT(later_size, size);
    const std::string later = staged_file("later.bin", std::string(later_size, 'l'));
    EXPECT_EQ(request("MoveResourceVL:" + later), "File moved successfully: " + later + " from " + resources())
        << "the refused move's claim was given back whole";
    EXPECT_EQ(read_as(caller_uid, resources() + "later.bin").size(), later_size);
}

// The replies to requests run at once, and whether a wait ran out.
struct moves_at_once {
    std::vector<std::optional<std::string>> replies;
    bool timed_out = false;
};

// Runs each request as its caller on a thread of its own, so that they ask
// at once: every move is held until all have taken their sources, and every
// staged copy until each move has been decided (so no installed source
// frees its space before then). Each wait is bounded.
moves_at_once run_moves_at_once(const std::vector<std::pair<std::string, move_caller>>& requests) {
    const int count = static_cast<int>(requests.size());
    moves_at_once run;
    run.replies.resize(requests.size());
    std::mutex m;
    std::condition_variable changed;
    int held = 0, staged = 0, ended = 0;
    std::atomic<bool> timed_out{false};
    const auto wait_until = [&](const std::function<bool()>& done) {
        std::unique_lock lock(m);
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::seconds(20), done)) timed_out = true;
    };
    set_hold_hook([&] {
        { std::lock_guard lock(m); ++held; }
        wait_until([&] { return held == count; });
    });
    set_stage_hook([&] {
        { std::lock_guard lock(m); ++staged; }
        wait_until([&] { return staged + ended == count; });
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < requests.size(); ++i)
        threads.emplace_back([&, i] {
            std::optional<std::string> reply = handle_request(requests[i].first, requests[i].second);
            std::lock_guard lock(m);
            if (!reply || reply->rfind("File moved successfully: ", 0) != 0) ++ended;
            run.replies[i] = std::move(reply);
            changed.notify_all();
        });
    for (std::thread& t : threads) t.join();
    set_hold_hook(nullptr);
    set_stage_hook(nullptr);
    run.timed_out = timed_out;
    return run;
}

// Moves in progress share one account of the space claimed on their file
// system. Six users ask at the same instant for copies of which two fit:
// two are installed, four refused naming the reserve and given back, and
// the free space, sampled all along, never falls below the reserve.
TEST_F(HelperMoves, SixUsersAtOnceNeverTakeTheFileSystemBelowItsReserve) {
    share_beyond_the_file_system();
    const auto library = small_library(root, std::uint64_t{256} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    const std::string volume = root / "/Library";
    const std::uint64_t reserve = free_space_reserve(file_system_bytes(volume));
    constexpr int users = 6;
    constexpr std::size_t size = std::size_t{24} << 20;
    constexpr uid_t first_uid = 54330;
    std::vector<std::string> sources;
    for (int i = 0; i < users; ++i)
        sources.push_back(staged_file("user" + std::to_string(i) + ".bin", std::string(size, static_cast<char>('a' + i)),
                                      first_uid + static_cast<uid_t>(i)));
    make_folder(resources());
    // Room for two and a half copies above the reserve.
    fill_until_free(volume, reserve + size * 5 / 2);
    const std::size_t fit = (free_bytes(volume) - reserve) / (size + 4096);
    ASSERT_EQ(fit, 2u);

    free_space_watch watch(volume);
    std::vector<std::pair<std::string, move_caller>> requests;
    for (int i = 0; i < users; ++i) {
        const uid_t uid = first_uid + static_cast<uid_t>(i);
        requests.emplace_back("MoveResourceVL:" + sources[i], as_user(uid));
    }
    const moves_at_once run = run_moves_at_once(requests);
    const std::vector<std::optional<std::string>>& replies = run.replies;
    const std::uint64_t least = watch.stop();
    EXPECT_FALSE(run.timed_out) << "a move never reached the hold or the stage while the others waited";

    std::size_t installed = 0;
    for (int i = 0; i < users; ++i) {
        const std::string name = "user" + std::to_string(i) + ".bin";
        if (replies[i] == "File moved successfully: " + sources[i] + " from " + resources()) {
            ++installed;
            EXPECT_EQ(read_file(resources() + name), std::string(size, static_cast<char>('a' + i)));
            EXPECT_FALSE(exists(sources[i]));
            continue;
        }
        EXPECT_EQ(replies[i], "Error moving file: " + sources[i] + " from " + resources());
        EXPECT_TRUE(any_line_begins(system_log, "Move refused: " + sources[i] + ": the copy would leave less than 12.8 MiB "
                                                "free on the destination's file system, its reserve (--reserve-mib)"))
            << name;
        EXPECT_EQ(status_of(sources[i]).st_size, static_cast<off_t>(size)) << name << ": given back";
        EXPECT_FALSE(exists(resources() + name));
    }
    std::printf("%zu of %d moves installed; least free space %llu KiB, the reserve %llu KiB.\n", installed, users,
                static_cast<unsigned long long>(least / 1024), static_cast<unsigned long long>(reserve / 1024));
    EXPECT_EQ(installed, fit) << "as many moves installed as fit";
    EXPECT_GE(least, reserve) << "least free " << least / 1024 << " KiB, reserve " << reserve / 1024 << " KiB";
    EXPECT_EQ(entries_in(resources()), installed) << "no stage left behind";
    EXPECT_EQ(entries_in(hold()), 0u);
}

// How many of `count` empty files named `prefix` and a number user `uid`
// manages to create.
std::size_t files_created_as(uid_t uid, const std::string& prefix, std::size_t count) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!become_user(uid)) ::_exit(255);
        std::size_t created = 0;
        for (; created < count && created < 254; ++created) {
            const int fd = ::open((prefix + std::to_string(created)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) break;
            ::close(fd);
        }
        ::_exit(static_cast<int>(created));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? static_cast<std::size_t>(WEXITSTATUS(status)) : 0;
}

// Entries (files and folders) under `folder`, itself left out.
std::size_t entries_below(const std::string& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    for (std::filesystem::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) ++count;
    return count;
}

// A folder of `entries` entries (itself and empty files) of the caller's
// in the staging folder.
std::string staged_entries(const std::string& staging, const std::string& name, std::size_t entries) {
    const std::string folder = staging + "/" + name;
    make_folder(folder, 0700);
    ::lchown(folder.c_str(), caller_uid, caller_gid);
    for (std::size_t i = 1; i < entries; ++i) {
        const int fd = ::open((folder + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) break;
        if (::fchown(fd, caller_uid, caller_gid) != 0) {}
        ::close(fd);
    }
    return folder;
}

// Inodes are kept in reserve as bytes are: one user installing empty files
// under new names, one move each, on a file system of 4,000 inodes (an empty
// file takes no block, only an inode) is refused once a copy would leave
// fewer free inodes than the reserve (5 %, 200), naming it; the free inodes
// never fall below the reserve, and another user can still create files.
TEST_F(HelperMoves, OneUserInstallingEmptyFilesIsStoppedAtTheInodeReserve) {
    share_beyond_the_file_system();
    constexpr std::uint64_t inodes = 4000;
    constexpr std::uint64_t reserve = inodes / 20;
    const auto library = small_library(root, std::uint64_t{256} << 20, inodes);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    const std::string volume = root / "/Library";
    make_folder(resources());
    // The helper's log goes to the same file system and may start a file
    // meanwhile: its entries are counted as free.
    const std::string logs = root / "/Library/Application Support/Brackwater/Logs";
    std::uint64_t least = free_inodes(volume);
    set_stage_hook([&] { least = std::min<std::uint64_t>(least, free_inodes(volume) + entries_below(logs)); });
    std::size_t installed = 0;
    std::string refused, why;
    for (std::size_t i = 0; i < inodes && refused.empty(); ++i) {
        const std::string source = staging() + "/empty" + std::to_string(i);
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            refused = source;
            why = std::string("the user's own next file cannot be created: ") + std::strerror(errno);
            break;
        }
        ASSERT_EQ(::fchown(fd, caller_uid, caller_gid), 0);
        ::close(fd);
        if (request("MoveResourceVL:" + source) == "File moved successfully: " + source + " from " + resources())
            ++installed;
        else
            refused = source;
    }
    set_stage_hook(nullptr);
    std::printf("%zu empty files installed of %llu inodes; least free inodes during a move %llu, the reserve %llu.\n",
                installed, static_cast<unsigned long long>(inodes), static_cast<unsigned long long>(least),
                static_cast<unsigned long long>(reserve));
    ASSERT_FALSE(refused.empty()) << "no move was refused";
    EXPECT_EQ(why, "") << "the helper's root-owned files took the inodes";
    EXPECT_TRUE(any_line_begins(system_log, "Move refused: " + refused + ": the copy would leave fewer than 200 free "
                                            "inodes on the destination's file system, its inode reserve"));
    EXPECT_GE(least, reserve) << "the free inodes never fell below the reserve";
    EXPECT_EQ(status_of(refused).st_uid, caller_uid) << "the refused source is given back";
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(entries_in(resources()), installed) << "no stage left behind";
    EXPECT_EQ(read_as(caller_uid, resources() + "empty0"), "") << "installed and readable by its user";
    // Another user still creates files, half the reserve of them.
    EXPECT_EQ(files_created_as(other_uid, staging() + "/other", reserve / 2), reserve / 2);
}

// The inode reserve at its bound and one past it, on a destination file
// system of its own (400 inodes, the reserve 20): a folder whose copy (and
// the installer's record, an inode) leaves exactly the reserve free is
// installed, one of an entry more is refused and
// given back; then a single empty file no longer fits. A file system that
// reports no inode count (a tmpfs without nr_inodes) is not bound by inodes.
TEST_F(HelperMoves, AMoveLeavingExactlyTheInodeReserveIsMadeAndOneEntryMoreIsRefused) {
    share_beyond_the_file_system();
    EXPECT_EQ(free_inode_reserve(4000), 200u);
    EXPECT_EQ(free_inode_reserve(std::uint64_t{1} << 30), max_inode_reserve) << "at most a fixed count";
    EXPECT_EQ(free_inode_reserve(0), 0u);
    constexpr std::uint64_t inodes = 400;
    constexpr std::uint64_t reserve = inodes / 20;
    small_file_system destination(resources(), std::uint64_t{16} << 20, "0755", inodes);
    if (!destination.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << destination.error();
    const std::uint64_t free_at_start = free_inodes(resources());
    ASSERT_GT(free_at_start, reserve + 10);
    const struct {
        const char* name;
        std::uint64_t entries;
        bool installed;
    } cases[] = {{"OnePast", free_at_start - reserve, false}, {"AtTheBound", free_at_start - reserve - 1, true}, {"OneMore", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system_log.clear();
        const std::string source = c.entries == 1 ? staged_file(c.name, "") : staged_entries(staging(), c.name, c.entries);
        const std::uint64_t free_before = free_inodes(resources());
        const auto reply = request("MoveResourceVL:" + source);
        if (c.installed) {
            EXPECT_EQ(reply, "File moved successfully: " + source + " from " + resources());
            EXPECT_EQ(entries_below(resources() + c.name) + 1, c.entries);
            // The installer's record (an attribute) takes a part of an inode on
            // a tmpfs: one inode is claimed for it with the entries.
            EXPECT_GE(free_inodes(resources()), reserve) << "the reserve is left";
            EXPECT_LE(free_inodes(resources()), reserve + 1) << "and at most the record's inode more";
            EXPECT_FALSE(exists(source));
        } else {
            EXPECT_EQ(reply, "Error moving file: " + source + " from " + resources());
            EXPECT_TRUE(any_line_begins(system_log, "Move refused: " + source + ": the copy would leave fewer than 20 "
                                                    "free inodes on the destination's file system, its inode reserve"));
            EXPECT_EQ(free_inodes(resources()), free_before) << "nothing was copied";
            EXPECT_EQ(status_of(source).st_uid, caller_uid) << "given back";
            EXPECT_FALSE(exists(resources() + c.name));
        }
        EXPECT_EQ(entries_in(hold()), 0u);
    }

    // No inode count: only the bytes bind.
    const std::string unbound = root / "/Library/Application Support/Brackwater/Resources/";
    small_file_system no_count(unbound, std::uint64_t{16} << 20, "0755", 0);
    if (!no_count.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << no_count.error();
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(unbound.c_str(), &fs), 0);
    ASSERT_EQ(fs.f_files, 0u) << "the file system reports no inode count";
    const std::string source = staged_entries(staging(), "Unbound", 50);
    EXPECT_EQ(request("MoveResourceRKPro:" + source), "File moved successfully: " + source + " from " + unbound);
    EXPECT_EQ(entries_below(unbound + "Unbound"), 49u);
}

// Each file system has its account of claimed space: two users move at
// once onto two file systems, each copy fitting its own; both are installed.
// (One account for both would count each claim against the other's free
// space and refuse one of them.)
TEST_F(HelperMoves, MovesOntoTwoFileSystemsAtOnceClaimFromEachOnesOwnAccount) {
    share_beyond_the_file_system();
    const std::string velmora = resources();
    const std::string brackwater = root / "/Library/Application Support/Brackwater/Resources/";
    small_file_system first(velmora, std::uint64_t{64} << 20);
    small_file_system second(brackwater, std::uint64_t{64} << 20);
    if (!first.mounted() || !second.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << first.error();
    // Each copy takes more than half of what its file system has above the
    // reserve.
    const std::size_t size = static_cast<std::size_t>((free_bytes(velmora) - free_space_reserve(file_system_bytes(velmora))) * 2 / 3) / 4096 * 4096;
    constexpr uid_t uids[] = {54350, 54351};
    const std::string sources[] = {staged_file("first.bin", std::string(size, 'f'), uids[0]),
                                   staged_file("second.bin", std::string(size, 's'), uids[1])};
    const std::string texts[] = {"MoveResourceVL:" + sources[0], "MoveResourceRKPro:" + sources[1]};
    const std::string folders[] = {velmora, brackwater};
    const moves_at_once run = run_moves_at_once({{texts[0], as_user(uids[0])}, {texts[1], as_user(uids[1])}});
    const std::vector<std::optional<std::string>>& replies = run.replies;
    EXPECT_FALSE(run.timed_out) << "a move never reached the hold or the stage while the other waited";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(replies[i], "File moved successfully: " + sources[i] + " from " + folders[i]);
        const std::string installed = folders[i] + (i == 0 ? "first.bin" : "second.bin");
        EXPECT_TRUE(read_as(uids[i], installed) == std::string(size, i == 0 ? 'f' : 's')) << installed << " as its user";
    }
    EXPECT_FALSE(any_line_begins(system_log, "Move refused: "));
}

// A sanitizer's allocator keeps freed memory aside for a while, so the
// resident figures of such a build are the sanitizer's, not the moves'.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizer_allocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizer_allocator = true;
#else
constexpr bool sanitizer_allocator = false;
#endif
#else
constexpr bool sanitizer_allocator = false;
#endif

// The peak resident size of this process, and its current one, in KiB.
std::uint64_t status_kib(const char* field) {
    const std::string status = read_file("/proc/self/status");
    const std::size_t at = status.find(std::string(field) + ":");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + std::strlen(field) + 1));
}

// Entries are counted as they are read: a folder far over the entry limit
// is refused without being read whole. Four users at once, each moving a
// folder of 25,000 files with 250-character names (two as profiles, two as
// resources): the peak memory stays within a few MiB of what it was before.
TEST_F(HelperMoves, HugeFoldersAreRefusedWithoutBeingReadIntoMemory) {
    const auto library = small_library(root, std::uint64_t{256} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    constexpr int users = 4;
    constexpr int files = 25000;
    constexpr uid_t first_uid = 54340;
    std::vector<std::string> folders;
    for (int u = 0; u < users; ++u) {
        const uid_t uid = first_uid + static_cast<uid_t>(u);
        folders.push_back(staged_folder("Huge" + std::to_string(u), {{"CameraH_Log.pack", pack("h")}}, uid));
        for (int i = 0; i < files; ++i) {
            std::string name = std::to_string(i);
            name = std::string(250 - name.size(), 'n') + name;
            const std::string file = folders.back() + "/" + name;
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ASSERT_EQ(::fchown(fd, uid, group_of(uid)), 0);
            ::close(fd);
        }
    }
    std::vector<std::string> texts;
    for (int u = 0; u < users; ++u)
        texts.push_back(u < 2 ? "MoveProfile:" + folders[u] + "\n" + profiles() + "/Huge" + std::to_string(u)
                              : "MoveResourceVL:" + folders[u]);
    std::vector<std::thread> threads;
    threads.reserve(users);
    const std::uint64_t before = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    for (int u = 0; u < users; ++u)
        threads.emplace_back([&, u] {
            const uid_t uid = first_uid + static_cast<uid_t>(u);
            handle_request(texts[u], as_user(uid));
        });
    for (std::thread& t : threads) t.join();
    const std::uint64_t peak = status_kib("VmHWM");
    std::printf("Resident before the moves %llu KiB, peak during them %llu KiB.\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak));
    if (!sanitizer_allocator) {
        EXPECT_LE(peak, before + 4096) << "within 4 MiB of the idle figure";
    }
    for (int u = 0; u < users; ++u) {
        const std::string refusal = (u < 2 ? "Profile move refused: " : "Move refused: ") + folders[u] +
                                    ": more than 10000 entries, the limit of one move";
        EXPECT_TRUE(logged(refusal)) << refusal;
        EXPECT_EQ(entries_in(folders[u]), static_cast<std::size_t>(files) + 1) << "given back whole";
    }
    EXPECT_EQ(entries_in(profiles()), 0u);
    EXPECT_EQ(entries_in(resources()), 0u);
}

// A folder at `path` holding `files` empty files with 200-character names
// and a folder "inner" holding as many, all of `owner`: 2 × files + 2
// entries, the folder itself included.
void make_wide_tree(const std::string& path, int files, uid_t owner) {
    for (const std::string& folder : {path, path + "/inner"}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder << ": " << std::strerror(errno);
        ASSERT_EQ(::lchown(folder.c_str(), owner, group_of(owner)), 0);
        for (int i = 0; i < files; ++i) {
            std::string name = std::to_string(i);
            name = std::string(200 - name.size(), 'w') + name;
            const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ASSERT_EQ(::fchown(fd, owner, group_of(owner)), 0);
            ::close(fd);
        }
    }
}

// The resident size before `work`, and its peak during it, in KiB. Freed
// heap is handed back first, so what `work` takes shows as growth rather
// than reuse of pages an earlier case left resident.
std::pair<std::uint64_t, std::uint64_t> memory_around(const std::function<void()>& work) {
    ::malloc_trim(0);
    const std::uint64_t before = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    work();
    return {before, status_kib("VmHWM")};
}

std::string removal_line(const std::string& path, std::size_t entries) {
    return "Removal of " + path + " met " + std::to_string(entries) + " entries, more than the 10000 of one move";
}

// A user keeps a descriptor of a subfolder the copy has already passed and,
// through it, renames a folder of 100,000 entries into the source before the
// copy is swapped in. The install succeeds and the grown source is removed
// whole, reading one entry at a time: the peak memory stays within a few MiB
// of what it was before, and the removal logs how many entries it met.
TEST_F(HelperMoves, ASourceThatGrewAfterItsCopyIsRemovedWholeInBoundedMemory) {
    const auto library = small_library(root, std::uint64_t{256} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    constexpr int files = 50000;
    const std::string source = staged_folder("Grown", {{"CameraG_Log.pack", pack("g")}});
    make_folder(source + "/sub", 0755);
    ASSERT_EQ(::lchown((source + "/sub").c_str(), caller_uid, caller_gid), 0);
    const int kept_sub = ::open((source + "/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept_sub, 0);
    const std::string big = root / "/Library/Application Support/Velmora/Big";
    make_wide_tree(big, files, caller_uid);
    bool grown = false;
    set_stage_hook([&] { grown = ::renameat(AT_FDCWD, big.c_str(), kept_sub, "Big") == 0; });
    // Only the bound of 160,000 entries applies: the removal's clock stands
    // still, as its five seconds could end it first on a slow machine.
    const auto still = std::chrono::steady_clock::now();
    set_removal_clock([still] { return still; });
    std::optional<std::string> reply;
    const auto [before, peak] = memory_around([&] { reply = request("MoveProfile:" + source + "\n" + profiles() + "/Grown"); });
    set_stage_hook(nullptr);
    ::close(kept_sub);
    std::printf("Resident before the move %llu KiB, peak during it %llu KiB.\n", static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(peak));
    ASSERT_TRUE(grown) << "the source grew after its copy";
    if (!sanitizer_allocator) {
        EXPECT_LE(peak, before + 4096) << "within 4 MiB of the idle figure";
    }
    EXPECT_EQ(read_file(profiles() + "/Grown/CameraG_Log.pack"), pack("g"));
    EXPECT_EQ(entries_in(profiles() + "/Grown/sub"), 0u) << "only what the copy read is installed";
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(big));
    EXPECT_EQ(entries_in(hold()), 0u) << "the grown source is removed whole";
    bool counted = false;
    for (const auto& entry : system_log.entries())
        counted = counted || (entry.line.rfind("Removal of " + hold() + "/installed-", 0) == 0 &&
                              entry.line.find("/Grown met " + std::to_string(2 * files + 5) + " entries, more than the 10000 of one move") != std::string::npos);
    EXPECT_TRUE(counted) << "the removal logs the entries it met";
}

// Every road into removal reads one entry at a time: a tree of 100,002
// entries (100,000 files, half of them one folder down) is removed whole by
// remove_tree, as an unfinished move's stage at the next start, as an
// earlier stage a move clears, and as the installed item a move replaces;
// each time within a few MiB of the resident size before it, logging how
// many entries it met.
TEST_F(HelperMoves, ATreeOf100000EntriesIsRemovedInBoundedMemoryOnEveryRoad) {
    const auto library = small_library(root, std::uint64_t{256} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    constexpr int files = 50000;
    constexpr std::size_t entries = 2 * files + 2;
    make_folder(resources());
    const std::string folder = resources().substr(0, resources().size() - 1);
    const std::string stage = folder + "/" + stage_prefix + "Wide";
    const auto move_over = [&] {
        const std::string source = staged_file("Wide", "new");
        EXPECT_EQ(request("MoveResourceVL:" + source), "File moved successfully: " + source + " from " + resources());
        EXPECT_EQ(read_file(resources() + "Wide"), "new");
        ::unlink((resources() + "Wide").c_str());
    };
    // The replaced item is removed under the stage name it was swapped to.
    const struct {
        const char* road;
        std::string tree;
        std::string removed_as;
        std::function<void()> remove;
    } roads[] = {
        {"remove_tree", root / "/Library/gone", root / "/Library/gone", [&] { EXPECT_TRUE(remove_tree(root / "/Library/gone")); }},
        {"an unfinished stage at the next start", stage, stage, [] { remove_stale_stages(); }},
        {"an earlier stage cleared by a move", stage, stage, move_over},
        {"an installed item replaced by a move", folder + "/Wide", stage, move_over},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        system_log.clear();
        make_wide_tree(r.tree, files, 0);
        const auto [before, peak] = memory_around(r.remove);
        std::printf("%s: resident before %llu KiB, peak %llu KiB.\n", r.road, static_cast<unsigned long long>(before),
                    static_cast<unsigned long long>(peak));
        if (!sanitizer_allocator) {
            EXPECT_LE(peak, before + 4096) << "within 4 MiB of the idle figure";
        }
        EXPECT_FALSE(exists(r.tree));
        EXPECT_EQ(entries_in(resources()), 0u);
        EXPECT_TRUE(logged(removal_line(r.removed_as, entries))) << removal_line(r.removed_as, entries);
    }
}

TEST_F(HelperMoves, AHelperStoppedHalfWayLeavesTheInstallAndIsCleanedUpOnTheNextStart) {
    install_old_profile("CamG");
    const std::string source = staged_folder("CamG", {{"CameraG_Log.pack", pack("g")}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        set_stage_hook([] { ::_exit(9); });
        request("MoveProfile:" + source + "\n" + profiles() + "/CamG");
        ::_exit(0);
    }
    const bool ended = ended_within(child, std::chrono::seconds(30));
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(ended) << "the helper's move did not reach its stage, or end, within 30 s";
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the move was interrupted after staging";
    EXPECT_EQ(read_file(profiles() + "/CamG/OldCamera.pack"), pack("old pack"));
    EXPECT_TRUE(exists(profiles() + "/" + stage_prefix + "CamG"));
    EXPECT_FALSE(exists(source));
    remove_stale_stages();
    EXPECT_FALSE(exists(profiles() + "/" + stage_prefix + "CamG"));
    EXPECT_EQ(read_file(source + "/CameraG_Log.pack"), pack("g")) << "the held source is given back";
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(read_file(profiles() + "/CamG/OldCamera.pack"), pack("old pack"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1);
}

// Users' installs left sources in the hold folder whose inner folders they
// made read-only or unreadable: 2,000 of one user, 20 of another, and one of
// each of 16 more users. The next start removes them all as their users,
// counts them against their users until then, and logs a line per user (at
// most 16, the rest summed up in one), however many it met. On a tmpfs where
// one can be mounted: its 40,000 calls on a disk another writer keeps
// syncing took over ten minutes.
TEST_F(HelperMoves, LeftSourcesWithReadOnlyInnerFoldersAreRemovedAtAStartInALinePerUser) {
    const auto library = small_library(root, std::uint64_t{64} << 20, 50000);
    constexpr std::size_t mine = 2000, theirs = 20, more_users = 16;
    ASSERT_TRUE(make_left_sources(hold(), caller_uid, mine, "a"));
    ASSERT_TRUE(make_left_sources(hold(), other_uid, theirs, "b", 0));
    for (uid_t u = 0; u < more_users; ++u)
        ASSERT_TRUE(make_left_sources(hold(), 54400 + u, 1, "c" + std::to_string(u), 0300));
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 3 * mine) << "counted against their users";
    EXPECT_EQ(installs_held(hold(), other_uid).inodes, 3 * theirs);
    // The start's five seconds do not bind here (RemovalsEndAtTheirTimeBound
    // tests them): the removal's clock stands still.
    const auto still = std::chrono::steady_clock::now();
    set_removal_clock([still] { return still; });
    system_log.clear();
    remove_stale_stages();
    std::printf("The start's clean-up of %zu left sources wrote %zu lines; %zu entries are left in the hold folder.\n",
                mine + theirs + more_users, system_log.entries().size(), entries_in(hold()));
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 0u);
    EXPECT_EQ(installs_held(hold(), other_uid).inodes, 0u);
    EXPECT_EQ(system_log.entries().size(), max_user_counts_written + 1);
    EXPECT_TRUE(logged("Sources of installed items of user 54321 left by earlier runs: 2000 removed, 0 left in the hold folder"));
    EXPECT_TRUE(logged("Sources of installed items of user 54322 left by earlier runs: 20 removed, 0 left in the hold folder"));
    EXPECT_TRUE(logged("Sources of installed items of 2 other users left by earlier runs: 2 removed, 0 left in the hold folder"));
}

// The removals' time bound, read on a clock that moves on a millisecond
// each time it is read, so that it ends a removal at the same entry on any
// machine: a move's source that grew after its copy to 8,000 entries ends
// at its five seconds, the rest held; and at a start, four sources earlier
// runs left, of 3,003 entries each, end at the start's five seconds in all:
// the first removed whole, the second cut short, the rest left untouched.
TEST_F(HelperMoves, RemovalsEndAtTheirTimeBoundAndAStartsAtItsTimeInAll) {
    std::atomic<long> reads{0};
    const auto base = std::chrono::steady_clock::now();
    set_removal_clock([&] { return base + std::chrono::milliseconds(reads++); });

    const std::string source = staged_folder("Slow", {{"CameraS_Log.pack", pack("s")}});
    set_stage_hook([&] {
        const std::string held = std::filesystem::directory_iterator(hold())->path().string() + "/Slow";
        make_folder(held + "/more");
        ::lchown((held + "/more").c_str(), caller_uid, caller_gid);
        for (int i = 0; i < 8000; ++i) {
            const int fd = ::open((held + "/more/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::fchown(fd, caller_uid, caller_gid);
            ::close(fd);
        }
    });
    request("MoveProfile:" + source + "\n" + profiles() + "/Slow");
    set_stage_hook(nullptr);
    EXPECT_EQ(read_file(profiles() + "/Slow/CameraS_Log.pack"), pack("s"));
    ASSERT_EQ(entries_in(hold()), 1u) << "the rest is held";
    const std::string held = std::filesystem::directory_iterator(hold())->path().string() + "/Slow";
    const std::size_t rest = entries_in(held + "/more");
    std::printf("A move's source of 8,002 entries: %zu left after its removal.\n", rest);
    EXPECT_GT(rest, 1000u);
    EXPECT_LT(rest, 7000u);
    EXPECT_TRUE(any_line_begins(system_log, "Removal of " + held + " stopped after "));
    std::filesystem::remove_all(hold());

    ASSERT_TRUE(make_left_sources(hold(), caller_uid, 4, "t", 0555, 3000));
    system_log.clear();
    remove_stale_stages();
    EXPECT_EQ(entries_in(hold()), 3u);
    EXPECT_TRUE(logged("Sources of installed items of user 54321 left by earlier runs: 1 removed, 3 left in the hold folder"));
    EXPECT_TRUE(logged("Removal of the sources earlier runs left stopped at its bound (5 seconds); the rest is removed at the next start"));
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 3u * 3003 + 2) << "what is left counts against its user, "
                                                                          "beside the profile installed";
}

// A helper asked to stop (SIGTERM) while its start removes a source an
// earlier run left ends that removal at its next entry: the service loop
// stops the removals as it stops. The removal's clock stands still, so only
// the stop can end it early.
TEST_F(HelperMoves, SigtermEndsTheStartsRemovalOfLeftSourcesAtItsNextEntry) {
    constexpr std::size_t files = 20000;
    ASSERT_TRUE(make_left_sources(hold(), caller_uid, 1, "s", 0555, files));
    make_folder(root / "/run");
    const platform::xpc::unique_fd listener(
        platform::xpc::listen_packet_socket(platform::xpc::helper_socket_path(), 0666));
    ASSERT_TRUE(listener);
    pthread_t service_thread{};
    std::atomic<int> reads{0};
    std::mutex m;
    std::condition_variable changed;
    bool signalled = false, service_ended = false;
    bool stop_seen = false;
    const std::string probe = root / "/probe";
    const auto still = std::chrono::steady_clock::now();
    set_removal_clock([&] {
        if (++reads == 1000) {
            ::pthread_kill(service_thread, SIGTERM);
            {
                const std::lock_guard lock(m);
                signalled = true;
                changed.notify_all();
            }
            // Until the stop reaches the removals (a removal begun now ends
            // at its first entry), looked at every millisecond, at most 10 s.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                write_file(probe, "");
                stop_seen = !remove_tree(probe);
                if (stop_seen || std::chrono::steady_clock::now() >= give_up) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return still;
    });
    std::thread service([&] {
        service_thread = ::pthread_self();
        serve(listener.get(), default_idle_timeout, default_keep_alive_interval, remove_left_sources);
        const std::lock_guard lock(m);
        service_ended = true;
        changed.notify_all();
    });
    // A removal that never reads its clock is stopped here, failing; so is
    // a service that does not return once stopped.
    bool clock_read = false, returned = false;
    {
        std::unique_lock lock(m);
        clock_read = changed.wait_for(lock, std::chrono::seconds(30), [&] { return signalled; });
    }
    EXPECT_TRUE(clock_read) << "the removal did not read its clock 1000 times within 30 s";
    if (!clock_read) ::pthread_kill(service.native_handle(), SIGTERM);
    {
        std::unique_lock lock(m);
        returned = changed.wait_for(lock, std::chrono::seconds(30), [&] { return service_ended; });
    }
    EXPECT_TRUE(returned) << "the service did not return within 30 s of its SIGTERM";
    if (!returned) {
        stop_removals();
        ::pthread_kill(service.native_handle(), SIGTERM);
    }
    service.join();
    stop_removals(false);
    stop_checks(false);
    set_removal_clock(nullptr);
    EXPECT_TRUE(stop_seen) << "the stop reached the removals";
    ASSERT_EQ(entries_in(hold()), 1u) << "the source is not removed whole";
    const std::string item = std::filesystem::directory_iterator(hold())->path().string() + "/X";
    std::printf("The removal read its clock %d times; %zu of %zu entries are left.\n", reads.load(), entries_in(item),
                files + 1);
    EXPECT_GT(entries_in(item), files - 1000) << "the removal ended at its next entry";
    EXPECT_TRUE(logged("Removal of the sources earlier runs left stopped: the helper is stopping"));
    EXPECT_TRUE(logged("Sources of installed items of user 54321 left by earlier runs: 0 removed, 1 left in the hold folder"));
}

// The file system user id the calling thread acts with: a removal acting as
// a user shows that user's id here.
uid_t acting_user() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

// The first line of `log` that begins with `start`, or "(none)".
std::string line_beginning(const platform::system_log::recording_sink& log, const std::string& start) {
    for (const auto& entry : log.entries())
        if (entry.line.rfind(start, 0) == 0) return entry.line;
    return "(none)";
}

// One source left by an earlier run for each of four users. What ends the
// removal of the first source met decides whether the start goes on: cut by
// its entry bound (its user keeps filling it through a descriptor, one
// entry for each entry removed), the start removes the other users' sources
// after it and takes them off their counts; stopped (SIGTERM), it reads no
// further source. The removal's clock stands still, so no time bound ends it.
TEST_F(HelperMoves, WhatEndsTheFirstLeftSourcesRemovalDecidesWhetherTheStartGoesOn) {
    const auto library = small_library(root, std::uint64_t{256} << 20);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    constexpr uid_t first_uid = 54410;
    constexpr int users = 4;
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut by its entry bound" : "stopped");
        std::vector<platform::xpc::unique_fd> kept;  // each user's descriptor of its source
        for (int u = 0; u < users; ++u) {
            ASSERT_TRUE(make_left_sources(hold(), first_uid + u, 1, "u" + std::to_string(u)));
            kept.emplace_back(::open((hold() + "/installed-u" + std::to_string(u) + "0/X").c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(kept.back());
        }
        std::atomic<uid_t> first{0};
        std::size_t added = 0;
        const auto still = std::chrono::steady_clock::now();
        set_removal_clock([&] {
            uid_t none = 0;
            const uid_t as = acting_user();
            if (as != 0 && (first.compare_exchange_strong(none, as) || as == first)) {
                if (!cut) {
                    stop_removals();
                } else {
                    const std::string name = "g" + std::to_string(added++);
                    const int fd = ::openat(kept[as - first_uid].get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd >= 0) ::close(fd);
                }
            }
            return still;
        });
        system_log.clear();
        remove_stale_stages();
        set_removal_clock(nullptr);
        stop_removals(false);
        ASSERT_NE(first.load(), 0u) << "the removal acted as a user";
        std::printf("The first source met was user %u's; %zu entries were added to it; the start wrote %zu lines.\n",
                    static_cast<unsigned>(first.load()), added, system_log.entries().size());
        if (cut) {
            EXPECT_GE(added, max_removal_entries - 10);
        }
        const auto line = [](uid_t uid) { return "Sources of installed items of user " + std::to_string(uid) + " "; };
        EXPECT_EQ(line_beginning(system_log, line(first)), line(first) + "left by earlier runs: 0 removed, 1 left in the hold folder");
        for (uid_t uid = first_uid; uid < first_uid + users; ++uid) {
            if (uid == first) continue;
            SCOPED_TRACE(uid);
            if (cut) {
                EXPECT_EQ(line_beginning(system_log, line(uid)), line(uid) + "left by earlier runs: 1 removed, 0 left in the hold folder");
                EXPECT_EQ(installs_held(hold(), uid).inodes, 0u) << "off its count";
            } else {
                EXPECT_EQ(line_beginning(system_log, line(uid)), "(none)") << "not read after the stop";
                EXPECT_EQ(installs_held(hold(), uid).inodes, 3u) << "counted until removed";
            }
        }
        EXPECT_EQ(installs_held(hold(), first).inodes, 3u);
        EXPECT_EQ(entries_in(hold()), cut ? 1u : static_cast<std::size_t>(users));
        EXPECT_EQ(logged("Removal of the sources earlier runs left stopped: the helper is stopping"), !cut);
        EXPECT_EQ(system_log.entries().size(), cut ? static_cast<std::size_t>(users) : 2u);
        kept.clear();
        std::filesystem::remove_all(hold());
    }
}

// A move served beside the start's removal of earlier runs' sources marks
// its source as an installed item's and is still disposing of it when the
// removal reads the hold folder: the removal passes it over (it takes only
// the earlier run's source), and the move removes its source itself.
TEST_F(HelperMoves, TheStartsRemovalPassesOverTheSourceOfAMoveOfThisRun) {
    make_folder(resources());
    ASSERT_TRUE(make_left_sources(hold(), other_uid, 1, "earlier"));
    const std::thread::id mover = std::this_thread::get_id();
    bool removal_ran = false, marked_seen = false;
    const auto still = std::chrono::steady_clock::now();
    set_removal_clock([&] {
        // On the move's thread, once its source is marked: the start's
        // removal runs now, the move held until it ends.
        if (std::this_thread::get_id() == mover && !removal_ran && acting_user() == 0) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(hold(), error))
                marked_seen = marked_seen || (entry.path().filename().string().rfind("installed-", 0) == 0 &&
                                              entry.path().filename() != "installed-earlier0");
            if (marked_seen) {
                removal_ran = true;
                std::thread(remove_left_sources).join();
            }
        }
        return still;
    });
    clear_unfinished_moves();  // the start, before it serves
    const std::string source = staged_file("vlCameraList_v3.xml", list("mine"));
    EXPECT_EQ(request("MoveResourceVL:" + source), "File moved successfully: " + source + " from " + resources());
    set_removal_clock(nullptr);
    EXPECT_TRUE(removal_ran) << "the start's removal ran while the move held its marked source";
    EXPECT_EQ(read_file(resources() + "vlCameraList_v3.xml"), list("mine"));
    EXPECT_TRUE(logged("Sources of installed items of user 54322 left by earlier runs: 1 removed, 0 left in the hold folder"));
    EXPECT_EQ(line_beginning(system_log, "Sources of installed items of user 54321 "), "(none)")
        << "this run's source counted as an earlier run's";
    EXPECT_EQ(line_beginning(system_log, "Installed item's source kept in the hold folder"), "(none)");
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 1u) << "the installed list alone";
}

// Sources of earlier runs count against their users while a move served
// beside the start counts them; the start's removal takes what it removed
// off those counts as it ends.
TEST_F(HelperMoves, WhatTheStartsRemovalRemovedLeavesItsUsersCountAsItEnds) {
    ASSERT_TRUE(make_left_sources(hold(), caller_uid, 2, "c"));
    clear_unfinished_moves();
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 6u) << "counted while they wait for the removal";
    remove_left_sources();
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 0u);
}

// Sources of eighteen users in the hold folder. Sixteen users have three of
// each kind, all of which go; two more have two of each kind, one of which
// stays: an unfinished move whose name the staging folder now holds, and an
// installed item's source holding a folder of root's, which its user may
// not remove. The two are summed up in one line of each kind, counting what
// stayed as well as what went.
TEST_F(HelperMoves, TheStartsSummedUpLinesCountWhatStayedAndWhatWent) {
    constexpr uid_t first_uid = 54420;
    constexpr uid_t users = max_user_counts_written + 2;
    for (uid_t uid = first_uid; uid < first_uid + users; ++uid) {
        const bool summed = uid >= first_uid + max_user_counts_written;
        const std::string tag = std::to_string(uid);
        ASSERT_TRUE(make_left_sources(hold(), uid, summed ? 2 : 3, "i" + tag + "-"));
        for (int n = 0; n < (summed ? 2 : 3); ++n) {
            const std::string name = "Item" + tag + "-" + std::to_string(n);
            make_folder(hold() + "/move-" + name, 0700);
            write_file(hold() + "/move-" + name + "/" + name, "staged");
            ::lchown((hold() + "/move-" + name + "/" + name).c_str(), uid, group_of(uid));
        }
        if (!summed) continue;
        staged_file("Item" + tag + "-0", "taken", uid);
        const std::string roots = hold() + "/installed-i" + tag + "-0/X/root";
        make_folder(roots, 0755);
        write_file(roots + "/f", "root's");
    }
    const auto still = std::chrono::steady_clock::now();
    set_removal_clock([still] { return still; });
    system_log.clear();
    remove_stale_stages();
    for (uid_t uid = first_uid; uid < first_uid + max_user_counts_written; ++uid) {
        SCOPED_TRACE(uid);
        EXPECT_TRUE(logged("Sources of unfinished moves of user " + std::to_string(uid) +
                           ": 3 given back, 0 kept in the hold folder (their names are taken)"));
        EXPECT_TRUE(logged("Sources of installed items of user " + std::to_string(uid) +
                           " left by earlier runs: 3 removed, 0 left in the hold folder"));
    }
    EXPECT_EQ(line_beginning(system_log, "Sources of unfinished moves of 2 other users"),
              "Sources of unfinished moves of 2 other users: 2 given back, 2 kept in the hold folder (their names are taken)");
    EXPECT_EQ(line_beginning(system_log, "Sources of installed items of 2 other users"),
              "Sources of installed items of 2 other users left by earlier runs: 2 removed, 2 left in the hold folder");
    EXPECT_EQ(system_log.entries().size(), 2 * (max_user_counts_written + 1));
    EXPECT_EQ(entries_in(hold()), 4u) << "what stayed";
}

// The helper serves users side by side: a second user's move into the same
// profile waits while the first one's copy is staged, so it neither removes
// that stage nor swaps in half of either; the later move is what stays.
// Each wait ends at its event or at a guard of 30 s, naming what it waited
// for: a first move refused before its stage (its check failing, say) ends
// the case as soon as it is refused.
TEST_F(HelperMoves, TwoUsersMovingIntoOneProfileAtOnceAreMadeOneAfterTheOther) {
    install_old_profile("CamS");
    const std::string first = staged_folder("CamS1", {{"CameraS_Log.pack", pack("first")}});
    const std::string second = staged_folder("CamS2", {{"CameraS_Log.pack", pack("second")}}, other_uid);
    constexpr auto guard = std::chrono::seconds(30);
    std::mutex m;
    std::condition_variable changed;
    bool staged = false, first_ended = false, resumed = false, held_past_guard = false;
    std::atomic<int> stages{0};
    set_stage_hook([&] {
        if (stages++ > 0) return;
        std::unique_lock lock(m);
        staged = true;
        changed.notify_all();
        held_past_guard = !changed.wait_for(lock, guard, [&] { return resumed; });
    });
    const auto resume = [&] {
        const std::lock_guard lock(m);
        resumed = true;
        changed.notify_all();
    };
    std::thread first_move([&] {
        handle_request("MoveProfile:" + first + "/\n" + profiles() + "/CamS", as_user(caller_uid));
        const std::lock_guard lock(m);
        first_ended = true;
        changed.notify_all();
    });
    bool first_staged = false, first_refused = false;
    {
        std::unique_lock lock(m);
        changed.wait_for(lock, guard, [&] { return staged || first_ended; });
        first_staged = staged;
        first_refused = first_ended;
    }
    if (!first_staged) {
        // A check that holds the first move is ended, so the move returns.
        stop_checks();
        resume();
        first_move.join();
        set_stage_hook(nullptr);
        std::string refusals;
        for (const auto& entry : system_log.entries())
            if (entry.line.find("refused") != std::string::npos) refusals += "\n" + entry.line;
        FAIL() << (first_refused ? "the first move ended before its stage" : "the first move did not reach its stage within 30 s")
               << refusals;
    }
    std::atomic<bool> second_done{false};
    std::thread second_move([&] {
        handle_request("MoveProfile:" + second + "/\n" + profiles() + "/CamS", as_user(other_uid));
        second_done = true;
    });
    // The second move waits at the destination the first one holds.
    const std::string destination = profiles() + "/CamS";
    const auto give_up = std::chrono::steady_clock::now() + guard;
    while (destination_lock::waiting(destination) == 0 && !second_done && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(destination_lock::waiting(destination), 1u) << "the second move waits at the destination within 30 s";
    EXPECT_FALSE(second_done) << "the second move waits for the first";
    EXPECT_EQ(read_file(profiles() + "/" + stage_prefix + "CamS/CameraS_Log.pack"), pack("first")) << "the first stage is intact";
    resume();
    first_move.join();
    second_move.join();
    set_stage_hook(nullptr);
    EXPECT_FALSE(held_past_guard) << "the first move was held at its stage past 30 s";
    EXPECT_EQ(stages, 2);
    EXPECT_EQ(read_file(profiles() + "/CamS/CameraS_Log.pack"), pack("second"));
    EXPECT_FALSE(exists(profiles() + "/CamS/OldCamera.pack"));
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_EQ(entries_in(profiles()), 1u) << "no stage left behind";
    EXPECT_EQ(entries_in(hold()), 0u);
}

// A folder that gains entries while it is removed (another writer adds
// them behind the reading and after it) is read again until it is empty:
// remove_tree removes it whole once the writer has stopped.
TEST_F(HelperMoves, AFolderGainingEntriesWhileItIsRemovedIsReadAgainAndRemovedWhole) {
    const std::string folder = root / "/gaining";
    make_folder(folder);
    for (int i = 0; i < 5000; ++i) write_file(folder + "/first" + std::to_string(i), "");
    const int kept = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    std::atomic<bool> removing{false}, done{false};
    std::atomic<int> added{0};
    std::thread writer([&] {
        while (!removing) std::this_thread::yield();
        for (int i = 0; i < 20000 && !done; ++i) {
            const int fd = ::openat(kept, ("later" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) break;
            ::close(fd);
            ++added;
        }
    });
    removing = true;
    const auto started = std::chrono::steady_clock::now();
    bool removed = remove_tree(folder);
    const auto took = std::chrono::steady_clock::now() - started;
    done = true;
    writer.join();
    ::close(kept);
    std::printf("remove_tree returned %s after %lld ms, %d entries added meanwhile.\n", removed ? "true" : "false",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), added.load());
    EXPECT_GT(added.load(), 0) << "the writer added entries during the removal";
    EXPECT_TRUE(removed);
    EXPECT_FALSE(exists(folder));
}

// A move whose entries would take the free inodes below the inode reserve
// is refused before its copy writes anything: the inodes are claimed ahead
// of the copy with its bytes, so not one copy step runs.
TEST_F(HelperMoves, AMoveOverTheInodeReserveIsRefusedBeforeAnyCopyStep) {
    share_beyond_the_file_system();
    constexpr std::uint64_t inodes = 400;
    small_file_system destination(resources(), std::uint64_t{16} << 20, "0755", inodes);
    if (!destination.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << destination.error();
    const std::uint64_t above = free_inodes(resources()) - inodes / 20;
    const std::string source = root / "/Library/Application Support/Velmora/Staging/Filled";
    make_folder(source, 0700);
    ::lchown(source.c_str(), caller_uid, caller_gid);
    for (std::uint64_t i = 0; i < above; ++i) {
        const std::string file = source + "/" + std::to_string(i);
        write_file(file, "x");
        ::lchown(file.c_str(), caller_uid, caller_gid);
    }
    std::atomic<int> steps{0};
    set_copy_hook([&] { ++steps; });
    const auto reply = request("MoveResourceVL:" + source);
    set_copy_hook(nullptr);
    std::printf("%d copy steps ran before the refusal.\n", steps.load());
    EXPECT_EQ(reply, "Error moving file: " + source + " from " + resources());
    EXPECT_TRUE(any_line_begins(system_log, "Move refused: " + source + ": the copy would leave fewer than 20 free inodes"));
    EXPECT_EQ(steps.load(), 0) << "no copy step before the refusal";
    EXPECT_EQ(entries_in(source), above) << "given back whole";
}

// A user installs a folder under a name another user installs too, keeps a
// descriptor of its source and, from two processes under its own id,
// creates folders through it as fast as they can while the helper removes
// the source. The other user's move of that name is made while the removal
// still runs, the growth still on; the removal ends at its bound, leaving the
// rest in the hold folder, logged, and the next start removes it.
TEST_F(HelperMoves, AGrowingSourceBeingRemovedHoldsNoOtherUsersMoveOfItsName) {
    const auto library = small_library(root, std::uint64_t{256} << 20, 100000);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    // The growth goes on until the grower's move returns; past this it ends
    // of itself, so a move held by the removal fails the case then (or when
    // the growth has filled the file system) rather than hanging.
    constexpr auto slip_bound = std::chrono::seconds(60);
    const std::string source = staged_folder("Grow", {{"CameraW_Log.pack", pack("w")}});
    const std::string theirs = staged_folder("GrowOther", {{"CameraW_Log.pack", pack("other")}}, other_uid);
    const int kept = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    folder_growers growers(kept, caller_uid, 2, slip_bound);
    ASSERT_EQ(growers.processes(), 2u);
    // Subfolders the growers made so far.
    const auto grown = [&] {
        struct stat st {};
        ::fstat(kept, &st);
        return static_cast<std::size_t>(st.st_nlink) - 2;
    };
    // The removals' clock stands still until the other user's move is done,
    // then reads the time bound of one removal later: the removal ends at
    // its bound then, however fast the machine grows or removes, and the
    // growth never fills the file system (so the record of what is left
    // can be written).
    const auto base = std::chrono::steady_clock::now();
    std::atomic<bool> other_done{false};
    set_removal_clock([&] { return other_done ? base + max_removal_time : base; });
    std::atomic<int> stages{0};
    std::chrono::steady_clock::duration other_took{};
    std::chrono::steady_clock::time_point other_answered{};
    std::thread other;
    bool growing = false;
    set_stage_hook([&] {
        if (stages++ > 0) return;
        growers.start();
        // The growth is under way before the source is removed: 1,000
        // folders made, looked at every 5 ms for at most 30 s.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(growing = grown() >= 1000) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        other = std::thread([&] {
            const auto asked = std::chrono::steady_clock::now();
            handle_request("MoveProfile:" + theirs + "\n" + profiles() + "/Grow", as_user(other_uid));
            other_answered = std::chrono::steady_clock::now();
            other_took = other_answered - asked;
            other_done = true;
        });
    });
    const auto asked = std::chrono::steady_clock::now();
    request("MoveProfile:" + source + "\n" + profiles() + "/Grow");
    const auto answered = std::chrono::steady_clock::now();
    const auto took = answered - asked;
    const bool still_growing = growers.all_growing();
    growers.stop();
    ::close(kept);
    if (other.joinable()) other.join();
    set_stage_hook(nullptr);
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("The other user's move of the name took %lld ms; the grower's own move %lld ms.\n", ms(other_took),
                ms(took));
    EXPECT_TRUE(growing) << "the growers had not made 1000 folders 30 s after they were started";
    ASSERT_TRUE(other_done);
    // Not held by the removal: made before it ended, however slow the machine.
    EXPECT_LT(other_answered, answered) << "made " << ms(other_answered - answered)
                                        << " ms after the grower's move, which ends with its removal";
    EXPECT_TRUE(still_growing) << "the removal ended at its bound, not when the growth stopped";
    EXPECT_TRUE(read_file(profiles() + "/Grow/CameraW_Log.pack") == pack("other")) << "the other user's profile is installed";
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(theirs));
    EXPECT_EQ(entries_in(hold()), 1u) << "what the bound left stays in the hold folder";
    EXPECT_TRUE(any_line_begins(system_log, "Installed item's source kept in the hold folder: " + hold() + "/"));
    bool bounded = false;
    for (const auto& entry : system_log.entries())
        bounded = bounded || (entry.line.rfind("Removal of " + hold() + "/installed-", 0) == 0 &&
                              entry.line.find("/Grow stopped after ") != std::string::npos);
    EXPECT_TRUE(bounded) << "the removal logs that it ended at its bound";
    // The hold folder is on the destination's file system: the other user's
    // profile counts there too, the grower's is replaced.
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 2u) << "what is left counts against its user";
    EXPECT_EQ(installs_held(hold(), other_uid).inodes, 2u);
    // Later starts remove it, now that it no longer grows, each within the
    // bound of one removal: they go on while each removes some, however
    // slow the machine.
    for (std::size_t before = entries_below(hold()) + 1; entries_in(hold()) > 0 && entries_below(hold()) < before;) {
        before = entries_below(hold());
        remove_stale_stages();
    }
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(installs_held(hold(), caller_uid).inodes, 0u);
    EXPECT_FALSE(exists(staging() + "/Grow")) << "an installed item's source is not given back";
}

// Each user's installs have a share of their own: one user installing empty
// files under new names, one move each, on a file system of 4,000 inodes, is
// refused once its installs would pass its share (an eighth of what lies
// above the inode reserve, 475 inodes), naming it; another user's real
// profile is then installed, and the count stays after a restart.
TEST_F(HelperMoves, OneUserInstallingEmptyFilesIsStoppedAtItsShareAndAnotherUsersProfileIsInstalled) {
    constexpr std::uint64_t inodes = 4000;
    const auto library = small_library(root, std::uint64_t{256} << 20, inodes);
    if (!library->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << library->error();
    make_folder(resources());
    const std::uint64_t share = user_share_inodes(inodes);
    EXPECT_EQ(share, 475u);
    std::size_t installed = 0;
    std::string refused;
    for (std::size_t i = 0; i < inodes && refused.empty(); ++i) {
        const std::string source = staged_file("empty" + std::to_string(i), "");
        if (request("MoveResourceVL:" + source) == "File moved successfully: " + source + " from " + resources())
            ++installed;
        else
            refused = source;
    }
    std::printf("%zu empty files installed before a refusal, of %llu inodes; %llu inodes free.\n", installed,
                static_cast<unsigned long long>(inodes), static_cast<unsigned long long>(free_inodes(resources())));
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(installed, share);
    EXPECT_TRUE(logged("Move refused: " + refused + ": the copy would take the user's installs past their share of 475 "
                       "inodes on the destination's file system (--share-inodes)"));
    EXPECT_EQ(status_of(refused).st_uid, caller_uid) << "the refused source is given back";
    EXPECT_EQ(installs_held(resources(), caller_uid).inodes, share);
    EXPECT_EQ(installs_held(resources(), caller_uid).bytes, share * 4096);

    // Another user's real profile.
    const std::string real_pack = pack(std::string(300 << 10, 'p'));
    const std::string theirs = staged_folder("CamReal", {{"CameraReal_Log.pack", real_pack}, {"CameraReal_Log.tin", "tin"}}, other_uid);
    handle_request("MoveProfile:" + theirs + "/\n" + profiles() + "/CamReal", as_user(other_uid));
    EXPECT_TRUE(read_as(other_uid, profiles() + "/CamReal/CameraReal_Log.pack") == real_pack) << "installed, read as its user";
    EXPECT_EQ(installs_held(profiles(), other_uid).inodes, 3u);

    // A restart counts again from the installed items.
    forget_share_counts();
    EXPECT_EQ(installs_held(resources(), caller_uid).inodes, share);
    EXPECT_EQ(installs_held(profiles(), other_uid).inodes, 3u);
    const std::string again = staged_file("again", "");
    EXPECT_EQ(request("MoveResourceVL:" + again), "Error moving file: " + again + " from " + resources());
    // An item removed (by root) leaves the count: the user is served again.
    ASSERT_EQ(::unlink((resources() + "empty0").c_str()), 0);
    forget_share_counts();
    EXPECT_EQ(request("MoveResourceVL:" + again), "File moved successfully: " + again + " from " + resources());
}

// A user's share at its bound and one past it, stated on the helper's
// command line: in inodes (a folder of as many entries as the share is
// installed, one of an entry more is refused and given back) and in bytes
// (a file taking the share on disk, with its entry, is installed; a block
// more is refused). Each case is another user's first install.
TEST_F(HelperMoves, AUsersShareHoldsAtItsBoundAndRefusesOnePast) {
    make_folder(resources());
    constexpr std::uint64_t share_inodes = 40;
    constexpr std::uint64_t share_bytes = std::uint64_t{1} << 20;
    const struct {
        const char* name;
        uid_t uid;
        std::uint64_t entries;  // a folder of as many entries, or
        std::uint64_t bytes;    // a file of as many bytes
        bool installed;
        const char* why;
    } cases[] = {
        {"InodesAtTheBound", 54360, share_inodes, 0, true, ""},
        {"InodesOnePast", 54361, share_inodes + 1, 0, false, "40 inodes on the destination's file system (--share-inodes)"},
        {"BytesAtTheBound", 54362, 0, share_bytes - 4096, true, ""},
        {"BytesOnePast", 54363, 0, share_bytes - 4096 + 1, false, "1.0 MiB on the destination's file system (--share-mib)"},
    };
    set_user_share(share_bytes, share_inodes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system_log.clear();
        std::string source;
        if (c.entries > 0) {
            source = staged_folder(c.name, {}, c.uid);
            for (std::uint64_t i = 1; i < c.entries; ++i) {
                const std::string file = source + "/" + std::to_string(i);
                write_file(file, "");
                ::lchown(file.c_str(), c.uid, group_of(c.uid));
            }
        } else {
            source = staged_file(c.name, std::string(c.bytes, 'b'), c.uid);
        }
        const auto reply = handle_request("MoveResourceVL:" + source, as_user(c.uid));
        if (c.installed) {
            EXPECT_EQ(reply, "File moved successfully: " + source + " from " + resources());
            EXPECT_TRUE(exists(resources() + c.name));
        } else {
            EXPECT_EQ(reply, "Error moving file: " + source + " from " + resources());
            EXPECT_TRUE(logged("Move refused: " + source + ": the copy would take the user's installs past their share of " +
                               c.why));
            EXPECT_EQ(status_of(source).st_uid, c.uid) << "given back";
            EXPECT_FALSE(exists(resources() + c.name));
        }
        EXPECT_EQ(entries_in(hold()), 0u);
    }
}

// The count follows the items: an item another user's install replaces
// leaves its first installer's count for the second's, and the counts after
// a restart are those the items hold.
TEST_F(HelperMoves, AReplacedItemLeavesItsFirstInstallersCountAndCountsSurviveARestart) {
    make_folder(resources());
    const std::string mine = staged_file("vlCameraList_v9.xml", list_of_size("mine", 64 << 10));
    ASSERT_EQ(request("MoveResourceVL:" + mine), "File moved successfully: " + mine + " from " + resources());
    const std::uint64_t pack_space = whole_blocks(pack("c").size());
    const std::string profile = staged_folder("CamC", {{"CameraC_Log.pack", pack("c")}});
    request("MoveProfile:" + profile + "\n" + profiles() + "/CamC");
    ASSERT_TRUE(exists(profiles() + "/CamC/CameraC_Log.pack"));
    const share_use first = installs_held(resources(), caller_uid);
    EXPECT_EQ(first.inodes, 3u) << "the list, the profile folder and its pack";
    EXPECT_EQ(first.bytes, (4096 + (64 << 10)) + 4096 + 4096 + pack_space);
    forget_share_counts();
    EXPECT_EQ(installs_held(resources(), caller_uid).inodes, first.inodes) << "after a restart";
    EXPECT_EQ(installs_held(resources(), caller_uid).bytes, first.bytes) << "after a restart";

    const std::string theirs = staged_file("vlCameraList_v9.xml", list("theirs"), other_uid);
    ASSERT_EQ(handle_request("MoveResourceVL:" + theirs, as_user(other_uid)),
              "File moved successfully: " + theirs + " from " + resources());
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as the helper runs");
        if (restarted) forget_share_counts();
        EXPECT_EQ(installs_held(resources(), caller_uid).inodes, 2u) << "only the profile left";
        EXPECT_EQ(installs_held(resources(), caller_uid).bytes, 2u * 4096 + pack_space);
        EXPECT_EQ(installs_held(resources(), other_uid).inodes, 1u);
        EXPECT_EQ(installs_held(resources(), other_uid).bytes, 2u * 4096);
    }
}

// A source growing during its copy is held to its user's share by what the
// copy took, not by what was measured before: a folder of five entries (two
// folders of a file each) that gains 60 files in the folder not yet copied
// is refused under a share of 40 inodes, and a file that grows by 2 MiB
// while its data is copied under a share of 1 MiB. Each is given back with
// what it gained; nothing is installed and nothing counts against its user.
TEST_F(HelperMoves, ASourceGrowingDuringItsCopyIsHeldToItsShareByWhatTheCopyTook) {
    make_folder(resources());
    set_user_share(std::uint64_t{1} << 20, 40);
    constexpr std::size_t gained_files = 60;
    constexpr std::size_t gained_bytes = std::size_t{2} << 20;
    // The source of `name` while it is held (copied), or "".
    const auto held_source = [&](const std::string& name) {
        for (const auto& move : std::filesystem::directory_iterator(hold()))
            if (exists(move.path().string() + "/" + name)) return move.path().string() + "/" + name;
        return std::string();
    };
    const struct {
        const char* name;
        uid_t uid;
        bool folder;
        const char* why;
    } cases[] = {
        {"GrowsInEntries", 54370, true, "40 inodes on the destination's file system (--share-inodes)"},
        {"GrowsInBytes", 54371, false, "1.0 MiB on the destination's file system (--share-mib)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system_log.clear();
        std::string source;
        if (c.folder) {
            source = staged_folder(c.name, {}, c.uid);
            for (const char* sub : {"a", "b"}) {
                make_folder(source + "/" + sub, 0700);
                write_file(source + "/" + sub + "/data", "data", 0600);
                ::lchown((source + "/" + sub).c_str(), c.uid, group_of(c.uid));
                ::lchown((source + "/" + sub + "/data").c_str(), c.uid, group_of(c.uid));
            }
        } else {
            source = staged_file(c.name, std::string(8192, 'g'), c.uid);
        }
        const std::string stage = resources() + stage_prefix + c.name;
        bool grown = false;
        set_copy_hook([&] {
            if (grown) return;
            grown = true;
            const std::string held = held_source(c.name);
            ASSERT_FALSE(held.empty());
            if (c.folder) {
                // Into the folder whose copy has not begun.
                const std::string later = held + (exists(stage + "/a") ? "/b" : "/a");
                for (std::size_t i = 0; i < gained_files; ++i) {
                    write_file(later + "/gained" + std::to_string(i), "");
                    ::lchown((later + "/gained" + std::to_string(i)).c_str(), c.uid, group_of(c.uid));
                }
            } else {
                std::ofstream(held, std::ios::binary | std::ios::app) << std::string(gained_bytes, 'm');
            }
        });
        const auto reply = handle_request("MoveResourceVL:" + source, as_user(c.uid));
        set_copy_hook(nullptr);
        EXPECT_TRUE(grown) << "the source grew during its copy";
        EXPECT_EQ(reply, "Error moving file: " + source + " from " + resources());
        EXPECT_TRUE(logged("Move refused: " + source + ": the copy would take the user's installs past their share of " +
                           c.why));
        if (exists(resources() + c.name)) {
            ADD_FAILURE() << "installed: " << entries_below(resources() + c.name) + 1 << " entries, "
                          << status_of(resources() + c.name).st_size << " bytes";
            std::filesystem::remove_all(resources() + c.name);
        }
        EXPECT_EQ(entries_in(resources()), 0u) << "no stage left behind";
        EXPECT_EQ(entries_in(hold()), 0u);
        EXPECT_EQ(status_of(source).st_uid, c.uid) << "given back";
        if (c.folder) {
            EXPECT_EQ(entries_below(source), 4 + gained_files) << "given back with what it gained";
        } else {
            EXPECT_EQ(status_of(source).st_size, static_cast<off_t>(8192 + gained_bytes)) << "given back with what it gained";
        }
        EXPECT_EQ(installs_held(resources(), c.uid).inodes, 0u);
        EXPECT_EQ(installs_held(resources(), c.uid).bytes, 0u);
    }
}

// Each file system counts only the items it holds: with the profiles folder
// on a file system of its own, a user whose resources take 38 of its 40
// inodes on the product's file system installs a profile of 5 entries on the
// profiles' one; after a restart, its resources reach exactly 40 and one
// entry more is refused.
TEST_F(HelperMoves, AUsersShareIsCountedOnEachFileSystemApart) {
    small_file_system own(profiles(), std::uint64_t{64} << 20);
    if (!own.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << own.error();
    make_folder(resources());
    ASSERT_NE(status_of(profiles()).st_dev, status_of(resources()).st_dev);
    set_user_share(std::uint64_t{1} << 40, 40);
    const std::string many = staged_entries(staging(), "Many", 38);
    ASSERT_EQ(request("MoveResourceVL:" + many), "File moved successfully: " + many + " from " + resources());
    const std::string profile = staged_folder(
        "CamApart", {{"CameraApart_Log.pack", pack("apart")}, {"one", "1"}, {"two", "2"}, {"three", "3"}});
    request("MoveProfile:" + profile + "\n" + profiles() + "/CamApart");
    EXPECT_FALSE(any_line_begins(system_log, "Profile move refused: "));
    EXPECT_TRUE(read_as(caller_uid, profiles() + "/CamApart/CameraApart_Log.pack") == pack("apart")) << "installed";
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "as the helper runs");
        if (restarted) forget_share_counts();
        EXPECT_EQ(installs_held(resources(), caller_uid).inodes, 38u);
        EXPECT_EQ(installs_held(profiles(), caller_uid).inodes, 5u);
    }
    const std::string two = staged_entries(staging(), "Two", 2);
    EXPECT_EQ(request("MoveResourceVL:" + two), "File moved successfully: " + two + " from " + resources())
        << "at the share of the product's file system";
    const std::string past = staged_file("Past", "");
    EXPECT_EQ(request("MoveResourceVL:" + past), "Error moving file: " + past + " from " + resources());
    EXPECT_TRUE(logged("Move refused: " + past + ": the copy would take the user's installs past their share of 40 "
                       "inodes on the destination's file system (--share-inodes)"));
}

// The counts are made again before a user is refused, at most once a
// second: a user at its share is refused, one of its items is removed, and
// its next move (well past that second) is installed without a restart.
TEST_F(HelperMoves, ARefusedUserIsServedAgainOnceOneOfItsItemsIsRemoved) {
    make_folder(resources());
    set_user_share(std::uint64_t{1} << 40, 3);
    for (const char* name : {"one", "two", "three"}) {
        const std::string source = staged_file(name, name);
        ASSERT_EQ(request("MoveResourceVL:" + source), "File moved successfully: " + source + " from " + resources());
    }
    const std::string four = staged_file("four", "four");
    ASSERT_EQ(request("MoveResourceVL:" + four), "Error moving file: " + four + " from " + resources());
    ASSERT_EQ(::unlink((resources() + "one").c_str()), 0);
    // The product's own pause: refusals count again once a second at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(request("MoveResourceVL:" + four), "File moved successfully: " + four + " from " + resources())
        << "counted again before a refusal";
    EXPECT_EQ(read_as(caller_uid, resources() + "four"), "four");
    EXPECT_EQ(installs_held(resources(), caller_uid).inodes, 3u);
}

// A real user's installs never come near the default share: a camera list
// and fifty profiles, each a folder with a pack of two 65-point LUTs of four
// channels (8.8 MB) and a small profile file, take no more than a tenth of
// the share on file systems of the sizes the product is installed on.
TEST_F(HelperMoves, ARealUsersInstallsStayFarBelowTheDefaultShare) {
    make_folder(resources());
    const std::string staged_list = staged_file("vlCameraList_v9.xml", list_of_size("real", 400 << 10));
    ASSERT_EQ(request("MoveResourceVL:" + staged_list), "File moved successfully: " + staged_list + " from " + resources());
    const share_use with_list = installs_held(resources(), caller_uid);
    const std::size_t pack_bytes = 2 * (8 + 4 * 4 * 65 * 65 * 65);
    const std::string profile = staged_folder("CamReal", {{"CameraReal_Log.pack", pack(std::string(pack_bytes, 'p'))},
                                                          {"CameraReal_Log.tin", std::string(4096, 't')}});
    request("MoveProfile:" + profile + "\n" + profiles() + "/CamReal");
    ASSERT_TRUE(exists(profiles() + "/CamReal/CameraReal_Log.pack"));
    const share_use both = installs_held(resources(), caller_uid);
    const std::uint64_t one_profile_bytes = both.bytes - with_list.bytes;
    const std::uint64_t one_profile_inodes = both.inodes - with_list.inodes;
    const std::uint64_t real_bytes = with_list.bytes + 50 * one_profile_bytes;
    const std::uint64_t real_inodes = with_list.inodes + 50 * one_profile_inodes;
    const struct {
        std::uint64_t bytes;
        std::uint64_t inodes;
    } file_systems[] = {{std::uint64_t{64} << 30, 4u << 20}, {std::uint64_t{128} << 30, 8u << 20},
                        {std::uint64_t{1} << 40, 64u << 20}};
    for (const auto& fs : file_systems) {
        std::printf("A camera list and 50 profiles take %llu MiB and %llu inodes; the share of a %llu GiB file system "
                    "is %llu MiB and %llu inodes.\n",
                    static_cast<unsigned long long>(real_bytes >> 20), static_cast<unsigned long long>(real_inodes),
                    static_cast<unsigned long long>(fs.bytes >> 30),
                    static_cast<unsigned long long>(user_share_bytes(fs.bytes) >> 20),
                    static_cast<unsigned long long>(user_share_inodes(fs.inodes)));
        EXPECT_LE(real_bytes * 10, user_share_bytes(fs.bytes));
        EXPECT_LE(real_inodes * 10, user_share_inodes(fs.inodes));
    }
}

TEST_F(HelperMoves, RemoveTreeRemovesContentsWithoutFollowingLinks) {
    make_folder(root / "/keep");
    write_file(root / "/keep/file", "k");
    make_folder(root / "/gone/a/b");
    write_file(root / "/gone/a/b/f", "x");
    ::symlink((root / "/keep").c_str(), (root / "/gone/a/link").c_str());
    EXPECT_TRUE(remove_tree(root / "/gone"));
    EXPECT_FALSE(exists(root / "/gone"));
    EXPECT_EQ(read_file(root / "/keep/file"), "k");
    EXPECT_TRUE(remove_tree(root / "/not-there"));
    std::string deep = root / "/deep";
    for (int i = 0; i < 70; ++i) deep += "/d";
    std::filesystem::create_directories(deep);
    EXPECT_FALSE(remove_tree(root / "/deep")) << "more than 64 folders deep ends the walk";
}

TEST(HelperNames, ProfileFileAndItemNamesFollowTheirRules) {
    for (const char* name : {"abcdef.pack", "Camera_Log.tin", "CameraLog.bin", "Camera.x.tun"})
        EXPECT_TRUE(is_profile_file_name(name)) << name;
    for (const char* name : {"a.pack", "abcd.pack", "LongNameWithoutDot", "Camera_Log.TIN", "Camera_Log.packs"})
        EXPECT_FALSE(is_profile_file_name(name)) << name;
    for (const char* name : {"CamA", "vlCameraList_v7.xml", ".hidden"})
        EXPECT_TRUE(is_valid_item_name(name)) << name;
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("end."),
                                   std::string("a/b"), std::string(100, 'n'), std::string(stage_prefix) + "x"})
        EXPECT_FALSE(is_valid_item_name(name)) << name;
}

} // namespace
