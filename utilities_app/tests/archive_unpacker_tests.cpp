/*
 * Checks how downloaded archives and camera lists are vetted before use: names taken from
 * addresses, staging names, unpacking with its limits, and the reading of list files. The
 * unpacking tests share a fixture with a scratch folder, write an archive with write_zip(),
 * sometimes patch its headers, and pass it to unpack_archive() or to check_archive(), which
 * examines without unpacking. A refusal must name its reason and leave no target folder behind.
 * Where a test unpacks more than once, it removes the folder after a success, because the next run
 * expects none.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/tests/scratch_folder.h"
#include "utilities_app/archive_unpacker.h"
#include "utilities_app/camera_list_check.h"
#include "utilities_app/download_staging.h"
#include "utilities_app/tests/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using velmora_test::write_zip;
using velmora_test::ZipEntry;
using vlutilities::unpack_archive;

// The name is the last segment of the address, without query or fragment, and is percent-decoded
// after the split. A decoded slash therefore becomes an underscore instead of a separator:
// "a%2F..%2F..%2Fb.zip" gives "a_.._.._b.zip". Control characters are replaced in the same way,
// and a plus sign stays a plus sign. Names that begin with a dot once decoded, empty names and a
// name of 100 bytes give no name at all.
TEST(DownloadNames, AddressesBecomeOneSafeNameComponentAndOnlyAFinalZipIsStripped) {
    using vlutilities::safe_download_name;
    struct Case {
        std::string url;
        std::optional<std::string> name;
    } cases[] = {
        {"https://cdn.example/packs/SonyFX6_SLog3.zip", "SonyFX6_SLog3.zip"},
        {"https://cdn.example/packs/My+Pack.zip?sig=a/b#x", "My+Pack.zip"},
        {"https://cdn.example/packs/A%20B.zip", "A B.zip"},
        {"https://cdn.example/packs/..%2F..%2Fetc%2Fcron.d%2Fx.zip", std::nullopt},
        {"https://cdn.example/packs/a%2F..%2F..%2Fb.zip", "a_.._.._b.zip"},
        {"https://cdn.example/packs/..", std::nullopt},
        {"https://cdn.example/packs/%2e%2e", std::nullopt},
        {"https://cdn.example/packs/.hidden.zip", std::nullopt},
        {"https://cdn.example/packs/", std::nullopt},
        {"https://cdn.example", std::nullopt},
        {"https://cdn.example/a%0Ab%00c.zip", "a_b_c.zip"},
        {"https://cdn.example/" + std::string(100, 'x'), std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(safe_download_name(c.url), c.name) << c.url;

    using vlutilities::name_without_zip;
    // One final ".zip" is removed, not a run of them and not a ".zip" inside the name, so
    // "Pack.zip.zip" keeps its first. A name ending in a bare dot is refused.
    EXPECT_EQ(name_without_zip("Pack.zip"), "Pack");
    EXPECT_EQ(name_without_zip("Pack.zip.zip"), "Pack.zip");
    EXPECT_EQ(name_without_zip("My.zipper.zip"), "My.zipper");
    EXPECT_EQ(name_without_zip("Pack"), "Pack");
    EXPECT_EQ(name_without_zip("Pack."), std::nullopt);
    // This one drops just the last extension, so the dot in "Pack.v2" survives.
    EXPECT_EQ(vlutilities::name_without_extension("Pack.v2.zip"), "Pack.v2");
}

// Staging names stay within 99 bytes: the stem is cut, the random part and
// the suffix stay whole.
TEST(DownloadNames, StagingNamesKeepTheBoundWithTheRandomPartAndSuffixWhole) {
    velmora_test::ScratchFolder scratch{"staging-names"};
    // The room for the stem is 99 bytes less 7 for the dash and the random part, less the suffix:
    // 88 with ".zip" and 92 without. The cases lie on, just below and above these bounds.
    struct Case {
        std::size_t stem;
        const char* suffix;
        std::size_t kept;  // bytes of the stem in the name
    } cases[] = {
        {99, ".zip", 88}, {89, ".zip", 88}, {88, ".zip", 88}, {87, ".zip", 87}, {99, "", 92}, {92, "", 92}, {93, "", 92},
    };
    for (auto const& c : cases) {
        const std::string stem(c.stem, 's');
        SCOPED_TRACE(std::to_string(c.stem) + " + \"" + c.suffix + "\"");
        std::vector<std::string> names;
        // Files are made with a suffix and folders without one, so the suffix also selects which
        // of the two functions is tested.
        if (*c.suffix) {
            const auto file = vlutilities::create_unique_file(scratch.path().string(), stem, c.suffix);
            ASSERT_TRUE(file) << std::strerror(errno);
            ::close(file->fd);
            names.push_back(fs::path(file->path).filename());
        } else {
            const auto folder = vlutilities::create_unique_folder(scratch.path().string(), stem);
            ASSERT_TRUE(folder) << std::strerror(errno);
            names.push_back(fs::path(*folder).filename());
        }
        for (auto const& name : names) {
            EXPECT_LE(name.size(), 99u) << name;
            // For a stem of 89 and ".zip" this is 88 + 7 + 4 = 99, the full length; a stem of 87
            // is not cut and gives 98.
            EXPECT_EQ(name.size(), c.kept + 7 + std::strlen(c.suffix)) << name;
            EXPECT_EQ(name.substr(0, c.kept), stem.substr(0, c.kept));
            // "-", six random letters and digits, the suffix.
            const std::string tail = name.substr(c.kept);
            ASSERT_EQ(tail.size(), 7 + std::strlen(c.suffix)) << name;
            EXPECT_EQ(tail[0], '-') << name;
            // The cast is needed because isalnum() is undefined for negative char values.
            for (char ch : tail.substr(1, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << name;
            EXPECT_EQ(tail.substr(7), c.suffix);
        }
    }
}

// The target folder has the name of the archives' top folder, "Pack", which is what triggers the
// flattening. SetUp() creates just its parent: the target must not exist before unpacking, and its
// absence afterwards shows that a refusal left nothing.
class Unpacking : public ::testing::Test {
protected:
    // Declared first, because the two paths below are initialised from it.
    velmora_test::ScratchFolder scratch{"unpack"};
    fs::path archive = scratch.path() / "Pack.zip";
    fs::path folder = scratch.path() / "stage" / "Pack";
    void SetUp() override { fs::create_directories(scratch.path() / "stage"); }
};

TEST_F(Unpacking, PlainFilesAndFoldersAreUnpackedAndNameInsideNameIsFlattened) {
    write_zip(archive, {{"Pack/", "", ZipEntry::folder},
                        {"Pack/Pack_profile.pack", "pack bytes"},
                        {"Pack/sub/notes.txt", "notes"},
                        {"readme.txt", "top"}});
    const auto result = unpack_archive(archive, folder);
    ASSERT_TRUE(result.ok) << result.error;
    // Four entries give three files, as the folder entry is not reported. The files come sorted by
    // path, not in archive order: "readme.txt" was stored last but precedes "sub/notes.txt".
    ASSERT_EQ(result.files.size(), 3u);
    EXPECT_EQ(result.files[0].relative_path, "Pack_profile.pack");
    EXPECT_EQ(result.files[0].size, 10u);
    EXPECT_EQ(result.files[1].relative_path, "readme.txt");
    EXPECT_EQ(result.files[2].relative_path, "sub/notes.txt");
    // The leading "Pack/" is dropped because the target already carries that name; otherwise the
    // files would lie in Pack/Pack.
    EXPECT_FALSE(fs::exists(folder / "Pack"));
    std::ifstream in(folder / "sub/notes.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "notes");
    // The description of the tree on disk is what the unpacking reported.
    const auto again = vlutilities::describe_tree(folder);
    ASSERT_TRUE(again.ok);
    ASSERT_EQ(again.files.size(), 3u);
    EXPECT_EQ(again.files[2].crc32, result.files[2].crc32);
}

TEST_F(Unpacking, AnythingButRelativePlainFilesAndFoldersRefusesTheWholeArchiveBeforeAnythingIsWritten) {
    // `reason` is a fragment that the refusal must contain, so a case cannot pass by being refused
    // for another cause.
    struct Case {
        const char* what;
        ZipEntry hostile;
        const char* reason;
    } cases[] = {
        {"zip-slip", {"../escaped.txt", "x"}, "\"..\""},
        {"deep zip-slip", {"Pack/a/../../../escaped.txt", "x"}, "\"..\""},
        {"absolute name", {"/tmp/velmora-escaped.txt", "x"}, "absolute"},
        {"symbolic link", {"Pack/link", "/etc/passwd", ZipEntry::symlink}, "link"},
        {"control character", {"Pack/a\nb.pack", "x"}, "control"},
        // The zip reader takes backslashes for separators.
        {"backslashes", {"Pack\\..\\..\\x", "x"}, "\"..\""},
        {"long component", {"Pack/" + std::string(300, 'a'), "x"}, "longer"},
        {"deep nesting", {[] { std::string n; for (int i = 0; i < 40; ++i) n += "d/"; return n + "f"; }(), "x"}, "deep"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive);
        // The plain file comes first: it must not be written either.
        write_zip(archive, {{"Pack/first_profile.pack", "first"}, c.hostile});
        const auto result = unpack_archive(archive, folder);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        // The first entry is harmless and would have created the folder, so its absence shows that
        // the names are checked before writing starts.
        EXPECT_FALSE(fs::exists(folder));
        // From stage/Pack, "../escaped.txt" would land in stage. The deep name climbs one level
        // further, into the scratch folder, once its leading "Pack/" is stripped:
        // "a/../../../escaped.txt" leaves a, Pack and stage. Both places are therefore looked at.
        EXPECT_FALSE(fs::exists(scratch.path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(scratch.path() / "stage" / "escaped.txt"));
        EXPECT_FALSE(fs::exists("/tmp/velmora-escaped.txt"));
    }
}

TEST_F(Unpacking, HardLinksDevicesDamagedArchivesAndDuplicatesAreRefused) {
    // A hard link is stored as an empty plain file, which is what unpacks.
    write_zip(archive, {{"Pack/first_profile.pack", "first"}, {"Pack/odd", "Pack/first_profile.pack", ZipEntry::hardlink}});
    auto result = unpack_archive(archive, folder);
    ASSERT_TRUE(result.ok) << result.error;
    struct stat st;
    // lstat() does not follow links, so a symbolic link would show up as one here instead of as
    // the file it points to.
    ASSERT_EQ(::lstat((folder / "odd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A count of one shows that "odd" shares no data with the first file.
    EXPECT_EQ(st.st_nlink, 1u);
    fs::remove_all(folder);
    // Devices and sockets, recorded in the central directory's Unix mode.
    // (The zip reader itself turns a pipe into a plain file.)
    for (std::uint32_t mode : {020644u, 060644u, 0140644u}) {
        SCOPED_TRACE(mode);
        fs::remove(archive);
        write_zip(archive, {{"Pack/first_profile.pack", "first"}, {"Pack/odd", "x"}});
        velmora_test::set_zip_unix_mode(archive, "Pack/odd", mode);
        result = unpack_archive(archive, folder);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("neither a file nor a folder"), std::string::npos) << result.error;
        EXPECT_FALSE(fs::exists(folder));
        fs::remove_all(folder);
    }
    // Damaged: the archive cut in half.
    fs::remove(archive);
    write_zip(archive, {{"Pack/first_profile.pack", std::string(5000, 'p')}, {"Pack/second.pack", std::string(5000, 'q')}});
    // A zip's directory is found through a record at its end, which this cut removes.
    fs::resize_file(archive, fs::file_size(archive) / 2);
    result = unpack_archive(archive, folder);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(fs::exists(folder));
    // Not an archive at all.
    std::ofstream(archive, std::ios::trunc) << "<html>Not found</html>";
    // Stands for a server's error page saved under the archive's name.
    result = unpack_archive(archive, folder);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(fs::exists(folder));
    // The same file twice would overwrite what was unpacked first.
    fs::remove(archive);
    write_zip(archive, {{"Pack/a_profile.pack", "one"}, {"Pack/a_profile.pack", "two"}});
    // Both entries lead to the same path, so the whole archive is refused instead of one content
    // being chosen.
    result = unpack_archive(archive, folder);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Unpacking, TheEntryCountAndDepthLimitsHoldExactlyAtTheirBounds) {
    for (std::size_t count : {vlutilities::max_archive_entries, vlutilities::max_archive_entries + 1}) {
        SCOPED_TRACE(count);
        std::vector<ZipEntry> entries;
        for (std::size_t i = 0; i < count; ++i) entries.push_back({"Pack/f" + std::to_string(i), ""});
        fs::remove(archive);
        write_zip(archive, entries);
        // Just the check runs here, which spares the test writing ten thousand files; an empty
        // answer means accepted.
        const std::string why = vlutilities::check_archive(archive);
        if (count == vlutilities::max_archive_entries)
            EXPECT_EQ(why, "");
        else
            EXPECT_EQ(why, "more than 10000 entries");
    }
    for (std::size_t depth : {vlutilities::max_archive_depth, vlutilities::max_archive_depth + 1}) {
        SCOPED_TRACE(depth);
        std::string name;
        // The file name counts as a level, hence the start at 1: a depth of 3 gives
        // "d/d/deepest_profile.pack".
        for (std::size_t i = 1; i < depth; ++i) name += "d/";
        name += "deepest_profile.pack";
        fs::remove(archive);
        write_zip(archive, {{name, "deep"}});
        const auto result = unpack_archive(archive, folder);
        if (depth == vlutilities::max_archive_depth) {
            ASSERT_TRUE(result.ok) << result.error;
            ASSERT_EQ(result.files.size(), 1u);
            // The path comes back whole, since "d" is not the target's name and nothing is
            // flattened.
            EXPECT_EQ(result.files[0].relative_path, name);
            EXPECT_EQ(velmora_test::read_file(folder / name), "deep");
            fs::remove_all(folder);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.error.find("nested too deep"), std::string::npos) << result.error;
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

TEST_F(Unpacking, AnArchiveUnpackingBeyondItsLimitsIsRefusedBeforeOrWhileItIsWritten) {
    vlutilities::DownloadLimits small;
    small.max_unpacked_bytes = 32 * vlutilities::mebibyte;
    // With the ratio limit lifted, the size limit alone must stop the entry that understates its
    // size.
    vlutilities::DownloadLimits small_any_ratio = small;
    small_any_ratio.max_unpack_ratio = 10000;
    vlutilities::DownloadLimits no_room;
    // 2^60 bytes is 1 EiB, far beyond the free space of an ordinary disk, so even a four-byte file
    // finds no room.
    no_room.free_space_reserve = std::uint64_t{1} << 60;
    std::vector<ZipEntry> many;  // 300 entries of 128 KiB: 37.5 MiB of zeros
    for (int i = 0; i < 300; ++i) many.push_back({"Pack/zeros_" + std::to_string(i) + ".pack", std::string(128 << 10, '\0')});
    // `named` is the setting that the refusal must mention, which tells the user what to raise and
    // shows which limit acted. The case with many entries runs under the default limits, where the
    // ratio is what gives way.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        vlutilities::DownloadLimits limits;
        std::optional<std::uint32_t> declared;  // the first entry's unpacked size, as the archive states it
        const char* named;
    } cases[] = {
        {"one large entry", {{"Pack/zeros.pack", std::string(40 << 20, '\0')}}, small, std::nullopt, "\"unpack_max_megabytes\""},
        {"an entry larger than it says", {{"Pack/zeros.pack", std::string(40 << 20, '\0')}}, small_any_ratio, 1024u,
         "\"unpack_max_megabytes\""},
        {"many entries packed too tight", many, {}, std::nullopt, "\"unpack_max_ratio\""},
        {"no room on the disk", {{"Pack/Pack_profile.pack", "pack"}}, no_room, std::nullopt, "\"free_space_reserve_megabytes\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive);
        write_zip(archive, c.entries);
        // Patched after writing: the entry holds 40 MiB but states 1024 bytes. The stated size
        // passes the first check, so the refusal has to come from counting the bytes while they
        // are written.
        if (c.declared) velmora_test::set_zip_unpacked_size(archive, c.entries.front().name, *c.declared);
        const auto result = unpack_archive(archive, folder, c.limits);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.named), std::string::npos) << result.error;
        // This holds for a refusal in the middle of writing too: what was already unpacked is
        // removed again.
        EXPECT_FALSE(fs::exists(folder));
    }
    // Within the limits (and small archives of any ratio) unpack.
    fs::remove(archive);
    // Zeros pack far tighter than 100 to 1, yet 8 MiB of them pass, because the ratio does not
    // count for small archives.
    write_zip(archive, {{"Pack/zeros.pack", std::string(8 << 20, '\0')}});
    const auto result = unpack_archive(archive, folder, small);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files.at(0).size, 8u << 20);
}

// The unpacked sizes the entries state are added up and checked before
// anything is written: exactly at the limit passes, one byte more does not.
TEST_F(Unpacking, StatedSizesAreSummedAndCheckedBeforeAnythingIsWritten) {
    vlutilities::DownloadLimits limits;
    limits.max_unpacked_bytes = 32 * vlutilities::mebibyte;
    limits.max_unpack_ratio = 10000;  // only the size limit
    // Builds `count` entries of 1 MiB of zeros and, when `extra` is not empty, one more entry
    // holding it. mebibytes(32, "x") is thus one byte over the limit of 32 MiB.
    auto mebibytes = [](int count, std::string extra = {}) {
        std::vector<ZipEntry> entries;
        for (int i = 0; i < count; ++i) entries.push_back({"Pack/part_" + std::to_string(i) + ".pack", std::string(1 << 20, '\0')});
        if (!extra.empty()) entries.push_back({"Pack/extra.pack", extra});
        return entries;
    };
    // No single entry comes near the limit, so the refusals can come only from the sum.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        bool refused;
    } cases[] = {
        {"40 entries of 1 MiB", mebibytes(40), true},
        {"32 MiB and one byte", mebibytes(32, "x"), true},
        {"32 MiB", mebibytes(32), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(archive);
        write_zip(archive, c.entries);
        const std::string why = vlutilities::check_archive(archive, limits);
        if (c.refused) {
            EXPECT_NE(why.find("more than the limit of 32 MiB (setting \"unpack_max_megabytes\")"), std::string::npos)
                << why;
        } else {
            EXPECT_EQ(why, "");
        }
    }
}

// A refusal by ratio states what it measured: the unpacked and the packed
// bytes.
TEST_F(Unpacking, ARatioRefusalSaysWhatWasMeasured) {
    vlutilities::DownloadLimits limits;
    const std::vector<ZipEntry> entries = {{"Pack/zeros.pack", std::string(20 << 20, '\0')}};  // in some 20 KiB
    write_zip(archive, entries);
    // The ratio is taken against the size of the whole archive file, headers included, and the
    // message must quote this same number.
    const std::uint64_t packed = fs::file_size(archive);
    // The first pass leaves the true size in the archive, so the refusal can come from the stated
    // sizes. The second states 1024 bytes, so it must come from counting while writing.
    for (bool stated : {true, false}) {
        SCOPED_TRACE(stated ? "as stated" : "as written");
        if (!stated) velmora_test::set_zip_unpacked_size(archive, entries.front().name, 1024);
        const auto result = unpack_archive(archive, folder, limits);
        ASSERT_FALSE(result.ok);
        EXPECT_FALSE(fs::exists(folder));
        const std::string& why = result.error;
        const std::string from = " bytes from " + std::to_string(packed) + " bytes, more than the limit of 100 times its size";
        const std::size_t at = why.find(from);
        ASSERT_NE(at, std::string::npos) << why;
        // Steps back from the space before "bytes" to the one before the number. In "x 2048 bytes
        // from" `at` is 6 and the earlier space is at 1, so the number starts at 2 and is 4
        // characters long. Without an earlier space, npos + 1 gives 0, the start of the text.
        const std::size_t number = why.rfind(' ', at - 1) + 1;
        const std::uint64_t unpacked = std::stoull(why.substr(number, at - number));
        EXPECT_GT(unpacked, 100 * packed) << why;
        // Below this floor the ratio is not applied, so a refusal by ratio must report more than
        // it.
        EXPECT_GT(unpacked, vlutilities::unpack_ratio_floor) << why;
        // An upper bound, not an equality: counting while writing may stop well before the full 20
        // MiB.
        EXPECT_LE(unpacked, 20u << 20) << why;
        EXPECT_NE(why.find("(setting \"unpack_max_ratio\")"), std::string::npos) << why;
    }
}

TEST_F(Unpacking, AnExistingFolderOrALinkInItsPlaceIsNeverUnpackedInto) {
    write_zip(archive, {{"Pack/first_profile.pack", "first"}});
    fs::create_directories(scratch.path() / "elsewhere");
    // The link leads to an existing empty folder, so code that followed it would unpack there
    // without an error. Both the refusal and the empty folder are checked.
    fs::create_directory_symlink(scratch.path() / "elsewhere", folder);
    EXPECT_FALSE(unpack_archive(archive, folder).ok);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

}  // namespace

namespace {

TEST(DownloadedCameraLists, AreReadAsThePluginReadsThemBeforeTheyAreInstalled) {
    velmora_test::ScratchFolder scratch("lists");
    // Wraps one profile in an otherwise valid list, so that a case differs from the accepted one
    // just in what it passes here.
    const auto list = [](std::string const& profile) {
        return R"(<manufacturers><manufacturer name="Sony"><models><model name="FX6"><profiles>)" + profile +
               "</profiles></model></models></manufacturer></manufacturers>";
    };
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"a list", list(R"(<profile id="10" pack="SonyFX6_SLog3" name="S-Log3" range="Full" delog="SLog3"/>)"), true},
        {"not closed", "<manufacturers><manufacturer name=\"Sony\">", false},
        {"a missing attribute", list(R"(<profile id="10" pack="SonyFX6_SLog3" name="S-Log3" range="Full"/>)"), false},
        {"a signed id", list(R"(<profile id="-1" pack="SonyFX6_SLog3" name="S-Log3" range="Full" delog="SLog3"/>)"), false},
        {"its only pack name a path", list(R"(<profile id="10" pack="../../x" name="S-Log3" range="Full" delog="SLog3"/>)"), false},
        {"no profile", list(""), false},
        {"too large", list(std::string(5u << 20, ' ')), false},
        {"an error page", "<html><body>Service unavailable</body></html>", false},
    };
    for (auto const& c : cases) {
        const fs::path file = scratch.path() / "vlCameraList_v3.xml";
        std::ofstream(file, std::ios::trunc) << c.text;
        // The check answers with a reason, or with an empty text when the list is accepted. The
        // file name is the same valid one in each case, so the content decides.
        EXPECT_EQ(vlutilities::check_camera_list_file(file.string()).empty(), c.accepted) << c.what;
    }
    // Zero and no value differ: a list name without a readable number counts as version 0, while
    // another prefix or a number beyond 64 bits gives no version.
    EXPECT_EQ(vlutilities::camera_list_file_version("vlCameraList_v12.xml"), 12u);
    EXPECT_EQ(vlutilities::camera_list_file_version("vlCameraList_vX.xml"), 0u);
    EXPECT_EQ(vlutilities::camera_list_file_version("rkCamList_v7.xml"), std::nullopt);
    EXPECT_EQ(vlutilities::camera_list_file_version("vlCameraList_v99999999999999999999999.xml"), std::nullopt);
    // The version comes from the file name at the end of the address, so the "_v3" of the folder
    // is passed over and the answer is 12. A folder such as "a_vb", with no number after its "_v",
    // does not end the search either.
    EXPECT_EQ(vlutilities::camera_list_address_version("https://h/set_v3/vlCameraList_v12.xml"), 12u);
    EXPECT_EQ(vlutilities::camera_list_address_version("https://h/a_vb/vlCameraList_v12.xml"), 12u);
    EXPECT_EQ(vlutilities::camera_list_address_version("https://h/vlCameraList_v.xml"), 0u);
    // Fifty thousand digits must give no version, neither a wrapped number nor a failure caused by
    // the length.
    EXPECT_EQ(vlutilities::camera_list_address_version("https://h/vlCameraList_v" + std::string(50000, '1')),
              std::nullopt);
}

}  // namespace
