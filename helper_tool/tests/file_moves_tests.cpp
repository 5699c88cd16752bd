#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "helper_tool/file_moves.h"
#include "helper_tool/helper_log.h"
#include "helper_tool/request_handler.h"
#include "helper_tool/tests/scratch_root.h"
#include "platform/system_log.h"

namespace {

using namespace heron;
using namespace heron::testing;

// A user id no account uses: the requesting user of these tests.
constexpr uid_t caller_uid = 54321;
constexpr uid_t other_uid = 54322;

class HelperMoves : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "moves hand files to root and need to run as root";
        make_folder(root / "/Library/Application Support/Velmora");
        make_folder(root / "/Library/Application Support/Brackwater", 0775);
        make_folder(staging(), 01777);
        platform::system_log::install_sink(&system_log);
    }
    void TearDown() override {
        set_hold_hook(nullptr);
        platform::system_log::install_sink(nullptr);
    }

    std::string staging() const { return root / "/Library/Application Support/Velmora/Staging"; }
    std::string hold() const { return root / "/Library/Application Support/Velmora/.HeronTool-hold"; }
    std::size_t entries_in(const std::string& folder) const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }
    std::string profiles() const { return root / "/Library/Application Support/Velmora/VLProfiles"; }
    std::string resources() const { return root / "/Library/Application Support/Velmora/Resources/"; }

    // A file or folder of the caller in the staging folder.
    std::string staged_file(const std::string& name, const std::string& text, uid_t owner = caller_uid) {
        const std::string path = staging() + "/" + name;
        write_file(path, text);
        ::lchown(path.c_str(), owner, owner);
        return path;
    }
    std::string staged_folder(const std::string& name, std::initializer_list<std::pair<std::string, std::string>> files,
                              uid_t owner = caller_uid) {
        const std::string path = staging() + "/" + name;
        make_folder(path, 0700);
        ::lchown(path.c_str(), owner, owner);
        for (const auto& [file, text] : files) {
            write_file(path + "/" + file, text, 0600);
            ::lchown((path + "/" + file).c_str(), owner, owner);
        }
        return path;
    }
    void install_old_profile(const std::string& name) {
        make_folder(profiles() + "/" + name);
        write_file(profiles() + "/" + name + "/OldCamera.pack", "old pack");
        write_file(profiles() + "/" + name + "/old-only.txt", "old");
    }
    std::optional<std::string> request(const std::string& text) { return handle_request(text, move_caller{caller_uid}); }
    bool logged(const std::string& line) const {
        for (const auto& entry : system_log.entries())
            if (entry.line == line) return true;
        return false;
    }

    scratch_root root;
    platform::system_log::recording_sink system_log;
};

TEST_F(HelperMoves, ACameraListReplacesTheInstalledFileOfItsNameAndBelongsToRoot) {
    make_folder(resources());
    write_file(resources() + "vlCameraList_v7.xml", "old list");
    const std::string source = staged_file("vlCameraList_v7.xml", "new list");
    EXPECT_EQ(request("MoveResourceVL:" + source),
              "File moved successfully: " + source + " from " + resources());
    EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), "new list");
    EXPECT_EQ(status_of(resources() + "vlCameraList_v7.xml").st_uid, 0u);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(mode_of(resources()), 0775u);
    EXPECT_TRUE(logged("Moving file: " + source + " to " + resources()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(resources()), {}), 1) << "no stage left behind";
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
    const std::string source = staged_folder("CamA", {{"CameraA_Log.pack", "pack"}, {"CameraA_view.tin", "lut"},
                                                      {"notes.txt", "n"}, {"long-no-dot-name", "x"}});
    ::chmod((source + "/notes.txt").c_str(), 0664);
    ::chmod(profiles().c_str(), 0700);
    EXPECT_EQ(request("MoveProfile:" + source + "/\n" + profiles() + "/CamA"),
              "Command - MoveProfile: " + source + "/\n" + profiles() + "/CamA");
    const std::string installed = profiles() + "/CamA";
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(installed + "/OldCamera.pack"));
    EXPECT_FALSE(exists(installed + "/old-only.txt"));
    EXPECT_EQ(read_file(installed + "/CameraA_Log.pack"), "pack");
    EXPECT_EQ(mode_of(profiles()), 0775u) << "the profiles folder is set to 775 on every installation";
    EXPECT_EQ(mode_of(installed), 0755u);
    EXPECT_EQ(mode_of(installed + "/CameraA_Log.pack"), 0755u);
    EXPECT_EQ(mode_of(installed + "/CameraA_view.tin"), 0755u);
    EXPECT_EQ(mode_of(installed + "/notes.txt"), 0644u) << "other files keep their mode, without group write";
    EXPECT_EQ(mode_of(installed + "/long-no-dot-name"), 0600u);
    for (const char* entry : {"", "/CameraA_Log.pack", "/notes.txt"}) {
        EXPECT_EQ(status_of(installed + entry).st_uid, 0u) << entry;
        EXPECT_EQ(status_of(installed + entry).st_gid, 0u) << entry;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1) << "no stage left behind";
}

TEST_F(HelperMoves, TheProfilesFolderIsCreatedOneLevelWhenMissing) {
    const std::string source = staged_folder("CamB", {{"LongNameWithoutDot", "x"}, {"CameraB_Log.pack", "p"}});
    request("MoveProfile:" + source + "\n" + profiles() + "/CamB");
    EXPECT_EQ(mode_of(profiles()), 0775u);
    EXPECT_EQ(read_file(profiles() + "/CamB/CameraB_Log.pack"), "p");
}

TEST_F(HelperMoves, AFolderWithoutAProfileFileIsRefusedAndNothingMoves) {
    install_old_profile("CamC");
    for (const auto& files : {std::initializer_list<std::pair<std::string, std::string>>{{"a.pack", "short name"}},
                              {{"LongNameWithoutExtension", "x"}, {"LongName.packs", "x"}}}) {
        const std::string source = staged_folder("CamC", files);
        request("MoveProfile:" + source + "\n" + profiles() + "/CamC");
        EXPECT_TRUE(logged("Failed, profile not found"));
        EXPECT_TRUE(exists(source));
        EXPECT_EQ(read_file(profiles() + "/CamC/OldCamera.pack"), "old pack");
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
    EXPECT_EQ(handle_request(std::nullopt, move_caller{caller_uid}), std::nullopt);
    EXPECT_TRUE(logged("Ignoring null command."));
}

// Hostile or broken requests: each is refused and the installed items, the
// source and everything outside stay as they were.
TEST_F(HelperMoves, HostileResourceRequestsAreRefusedWithTheInstallUntouched) {
    make_folder(resources());
    write_file(resources() + "vlCameraList_v7.xml", "installed");
    make_folder(root / "/secret");
    write_file(root / "/secret/file.xml", "secret", 0600);
    staged_file("someone-else.xml", "other", other_uid);
    ::symlink((root / "/secret/file.xml").c_str(), (staging() + "/link.xml").c_str());
    ::lchown((staging() + "/link.xml").c_str(), caller_uid, caller_uid);
    ::link((root / "/secret/file.xml").c_str(), (staging() + "/hardlink.xml").c_str());
    staged_file("vlCameraList_v7.xml", "new");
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
        EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), "installed") << source;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(resources()), {}), 1);
    EXPECT_EQ(read_file(root / "/secret/file.xml"), "secret");
    EXPECT_EQ(mode_of(root / "/secret/file.xml"), 0600u);
    EXPECT_EQ(status_of(staging() + "/link.xml").st_mode & S_IFMT, static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(read_file(staging() + "/vlCameraList_v7.xml"), "new");
    EXPECT_EQ(status_of(staging() + "/someone-else.xml").st_uid, other_uid);
}

TEST_F(HelperMoves, HostileProfileRequestsAreRefusedWithTheInstallUntouched) {
    install_old_profile("CamD");
    make_folder(root / "/secret");
    write_file(root / "/secret/Secret_Camera.pack", "secret", 0600);
    const std::string good = staged_folder("CamD", {{"CameraD_Log.pack", "new"}});
    const std::string foreign_inside = staged_folder("Mixed", {{"CameraM_Log.pack", "m"}});
    write_file(foreign_inside + "/root-file.bin", "r");  // owned by root, not by the caller
    const std::string hard = staged_folder("Hard", {{"CameraH_Log.pack", "h"}});
    ::link((root / "/secret/Secret_Camera.pack").c_str(), (hard + "/Stolen_Camera.pack").c_str());
    const std::string foreign = staged_folder("Foreign", {{"CameraF_Log.pack", "f"}}, other_uid);
    ::symlink(good.c_str(), (staging() + "/LinkDir").c_str());
    ::lchown((staging() + "/LinkDir").c_str(), caller_uid, caller_uid);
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
        EXPECT_EQ(read_file(destination + "/OldCamera.pack"), "old pack") << source << " -> " << target;
        EXPECT_EQ(read_file(destination + "/old-only.txt"), "old") << source << " -> " << target;
    }
    EXPECT_EQ(read_file(good + "/CameraD_Log.pack"), "new");
    EXPECT_EQ(status_of(good).st_uid, caller_uid);
    EXPECT_EQ(read_file(hard + "/CameraH_Log.pack"), "h") << "a refused folder is put back as it was";
    EXPECT_EQ(status_of(hard + "/CameraH_Log.pack").st_uid, caller_uid);
    EXPECT_EQ(mode_of(root / "/secret/Secret_Camera.pack"), 0600u);
    EXPECT_FALSE(exists(root / "/secret/CamD"));
    EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora/Resources"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1);
}

TEST_F(HelperMoves, LinksInsideAndAtTheDestinationAreNeverFollowed) {
    make_folder(root / "/secret");
    write_file(root / "/secret/Target_Camera.pack", "secret", 0600);
    make_folder(root / "/elsewhere");
    write_file(root / "/elsewhere/keep.txt", "keep");
    make_folder(profiles(), 0775);
    ::symlink((root / "/elsewhere").c_str(), (profiles() + "/CamE").c_str());
    const std::string source = staged_folder("CamE", {{"CameraE_Log.pack", "e"}});
    ::symlink((root / "/secret/Target_Camera.pack").c_str(), (source + "/Linked_Camera.pack").c_str());
    ::lchown((source + "/Linked_Camera.pack").c_str(), caller_uid, caller_uid);
    request("MoveProfile:" + source + "\n" + profiles() + "/CamE");
    EXPECT_EQ(read_file(profiles() + "/CamE/CameraE_Log.pack"), "e");
    EXPECT_EQ(status_of(profiles() + "/CamE").st_mode & S_IFMT, static_cast<mode_t>(S_IFDIR));
    EXPECT_EQ(mode_of(root / "/secret/Target_Camera.pack"), 0600u) << "no chmod through a link";
    EXPECT_EQ(status_of(root / "/secret/Target_Camera.pack").st_uid, 0u);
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

TEST_F(HelperMoves, AStagingFolderThatIsNotRootsStickyFolderRefusesEveryMove) {
    install_old_profile("CamF");
    make_folder(root / "/elsewhere", 01777);
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link to a sticky folder", [&] { ::symlink((root / "/elsewhere").c_str(), staging().c_str()); }},
        {"the caller's folder", [&] { make_folder(staging(), 01777); ::chown(staging().c_str(), caller_uid, caller_uid); }},
        {"a file", [&] { write_file(staging(), "x"); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(staging());
        c.make();
        system_log.clear();
        const std::string source = staging() + "/CamF";
        request("MoveProfile:" + source + "\n" + profiles() + "/CamF");
        EXPECT_TRUE(logged("Failed, profile not found")) << c.what;
        EXPECT_EQ(read_file(profiles() + "/CamF/OldCamera.pack"), "old pack") << c.what;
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
    const std::string source = staged_file("vlCameraList_v7.xml", "new list");
    const int kept = ::open(source.c_str(), O_RDWR);
    ASSERT_GE(kept, 0);
    void* mapped = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, kept, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::string folder = staged_folder("CamK", {{"CameraK_Log.pack", "pack"}});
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
    EXPECT_EQ(read_file(resources() + "vlCameraList_v7.xml"), "new list");
    EXPECT_EQ(read_file(profiles() + "/CamK/CameraK_Log.pack"), "pack");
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
TEST_F(HelperMoves, ARefusedItemWhoseNameWasTakenIsKeptNotDeleted) {
    install_old_profile("Mixed");
    const std::string source = staged_folder("Mixed", {{"CameraM_Log.pack", "m"}});
    write_file(source + "/root-file.bin", "root's");  // owned by root: the check refuses the folder
    set_hold_hook([&] { staged_folder("Mixed", {{"Decoy_Camera.pack", "d"}}); });
    request("MoveProfile:" + source + "\n" + profiles() + "/Mixed");
    set_hold_hook(nullptr);
    EXPECT_EQ(read_file(profiles() + "/Mixed/OldCamera.pack"), "old pack");
    EXPECT_EQ(read_file(source + "/Decoy_Camera.pack"), "d") << "the caller's new item is left alone";
    ASSERT_EQ(entries_in(hold()), 1u);
    const std::string kept = std::filesystem::directory_iterator(hold())->path().string() + "/Mixed";
    EXPECT_EQ(read_file(kept + "/root-file.bin"), "root's") << "root deleted nothing that failed its check";
    EXPECT_EQ(read_file(kept + "/CameraM_Log.pack"), "m");
    EXPECT_EQ(mode_of(hold()), 0700u);
    bool noted = false;
    for (const auto& entry : system_log.entries())
        noted = noted || entry.line.rfind("Refused item kept in the hold folder: " + kept + ": ", 0) == 0;
    EXPECT_TRUE(noted);

    // Without a taken name the refused item goes back as it was.
    std::filesystem::remove_all(source);
    const std::string again = staged_folder("Mixed", {{"CameraM_Log.pack", "m"}});
    write_file(again + "/root-file.bin", "root's");
    request("MoveProfile:" + again + "\n" + profiles() + "/Mixed");
    EXPECT_EQ(read_file(again + "/root-file.bin"), "root's");
    EXPECT_EQ(status_of(again).st_uid, caller_uid);
    EXPECT_EQ(entries_in(hold()), 1u);
}

// The installed item's source is removed with the caller's own rights:
// what the caller may not remove stays, in the hold folder.
TEST_F(HelperMoves, TheSourceIsRemovedOnlyAsFarAsTheCallerMay) {
    const std::string source = staged_folder("CamR", {{"CameraR_Log.pack", "r"}});
    make_folder(source + "/locked", 0700);
    write_file(source + "/locked/inside.txt", "i");
    ::lchown((source + "/locked").c_str(), caller_uid, caller_uid);
    ::lchown((source + "/locked/inside.txt").c_str(), caller_uid, caller_uid);
    ::chmod((source + "/locked").c_str(), 0500);  // the caller cannot remove its entries
    request("MoveProfile:" + source + "\n" + profiles() + "/CamR");
    EXPECT_EQ(read_file(profiles() + "/CamR/locked/inside.txt"), "i");
    EXPECT_FALSE(exists(source));
    ASSERT_EQ(entries_in(hold()), 1u);
    const std::string kept = std::filesystem::directory_iterator(hold())->path().string() + "/CamR";
    EXPECT_EQ(read_file(kept + "/locked/inside.txt"), "i");
    EXPECT_TRUE(logged("Installed item's source kept in the hold folder: " + kept));
}

// One request may not make the helper copy without bound.
TEST_F(HelperMoves, AMoveOverTheEntryOrSizeLimitIsRefusedWithItsLimit) {
    install_old_profile("Many");
    const std::string many = staged_folder("Many", {{"CameraN_Log.pack", "n"}});
    for (std::size_t i = 0; i < max_move_entries; ++i) {
        const std::string file = many + "/" + std::to_string(i);
        ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
        ::lchown(file.c_str(), caller_uid, caller_uid);
    }
    request("MoveProfile:" + many + "\n" + profiles() + "/Many");
    EXPECT_TRUE(logged("Profile move refused: " + many + ": more than 10000 entries, the limit of one move"));
    EXPECT_EQ(read_file(profiles() + "/Many/OldCamera.pack"), "old pack");
    EXPECT_EQ(entries_in(many), max_move_entries + 1) << "the source is given back whole";
    EXPECT_EQ(entries_in(profiles()), 1u) << "the partial copy is removed";

    const std::string large = staged_file("large.bin", "");
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(max_move_bytes + 1)), 0);
    EXPECT_EQ(request("MoveResourceVL:" + large), "Error moving file: " + large + " from " + resources());
    EXPECT_TRUE(logged("Move refused: " + large + ": more than 2048 MiB, the limit of one move"));
    EXPECT_EQ(status_of(large).st_size, static_cast<off_t>(max_move_bytes + 1));
}

TEST_F(HelperMoves, AHelperStoppedHalfWayLeavesTheInstallAndIsCleanedUpOnTheNextStart) {
    install_old_profile("CamG");
    const std::string source = staged_folder("CamG", {{"CameraG_Log.pack", "g"}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        set_stage_hook([] { ::_exit(9); });
        request("MoveProfile:" + source + "\n" + profiles() + "/CamG");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the move was interrupted after staging";
    EXPECT_EQ(read_file(profiles() + "/CamG/OldCamera.pack"), "old pack");
    EXPECT_TRUE(exists(profiles() + "/" + stage_prefix + "CamG"));
    EXPECT_FALSE(exists(source));
    remove_stale_stages();
    EXPECT_FALSE(exists(profiles() + "/" + stage_prefix + "CamG"));
    EXPECT_EQ(read_file(source + "/CameraG_Log.pack"), "g") << "the held source is given back";
    EXPECT_EQ(entries_in(hold()), 0u);
    EXPECT_EQ(read_file(profiles() + "/CamG/OldCamera.pack"), "old pack");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles()), {}), 1);
}

// The helper serves users side by side: a second user's move into the same
// profile waits while the first one's copy is staged, so it neither removes
// that stage nor swaps in half of either; the later move is what stays.
TEST_F(HelperMoves, TwoUsersMovingIntoOneProfileAtOnceAreMadeOneAfterTheOther) {
    install_old_profile("CamS");
    const std::string first = staged_folder("CamS1", {{"CameraS_Log.pack", "first"}});
    const std::string second = staged_folder("CamS2", {{"CameraS_Log.pack", "second"}}, other_uid);
    std::promise<void> staged, resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::atomic<int> stages{0};
    set_stage_hook([&] {
        if (stages++ > 0) return;
        staged.set_value();
        resumed.wait();
    });
    std::thread first_move([&] { handle_request("MoveProfile:" + first + "/\n" + profiles() + "/CamS", move_caller{caller_uid}); });
    staged.get_future().wait();
    std::atomic<bool> second_done{false};
    std::thread second_move([&] {
        handle_request("MoveProfile:" + second + "/\n" + profiles() + "/CamS", move_caller{other_uid});
        second_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_done) << "the second move waits for the first";
    EXPECT_EQ(read_file(profiles() + "/" + stage_prefix + "CamS/CameraS_Log.pack"), "first") << "the first stage is intact";
    resume.set_value();
    first_move.join();
    second_move.join();
    set_stage_hook(nullptr);
    EXPECT_EQ(stages, 2);
    EXPECT_EQ(read_file(profiles() + "/CamS/CameraS_Log.pack"), "second");
    EXPECT_FALSE(exists(profiles() + "/CamS/OldCamera.pack"));
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_EQ(entries_in(profiles()), 1u) << "no stage left behind";
    EXPECT_EQ(entries_in(hold()), 0u);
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
