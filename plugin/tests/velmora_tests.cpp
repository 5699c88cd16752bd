/*
 * Checks construction, profile look-ups, panels, GPU caches, the version test and log handling of
 * Velmora against an installation written to a scratch folder. Installation lays out the resource
 * files and sets the environment variables that lead there, so it has to be made before the
 * Velmora object that reads them. Cases that need the whole object build a Velmora of their own,
 * while LazyInstance is tried with small local types. The last case alone goes through
 * Velmora::instance(), because a failure remembered there stays for the rest of the process.
 */
#include "plugin/velmora.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_rotation.h"
#include "pipeline/tests/scratch_dir.h"
#include "platform/system_log.h"
#include "platform/tests/scoped_env.h"
#include "platform/tests/scratch_folder.h"
#include "tools/resource_writer.h"

namespace fs = std::filesystem;

namespace {

// Name and delog are the same for each element, so tests tell entries apart by id, pack and range.
std::string profile_element(int id, const std::string& pack, const std::string& range = "Full") {
    return "<profile id=\"" + std::to_string(id) + "\" pack=\"" + pack + "\" name=\"Log\" range=\"" + range +
           "\" delog=\"D\"/>";
}

// A fixed-path root with a home folder, the four interface image files and
// (unless told otherwise) a camera list of the given profile elements.
class Installation {
public:
    // The default list holds id 10 twice, with different packs and ranges, so a look-up that took
    // the last match or merged the two would show. An empty profiles string still writes a valid
    // list without entries; with_list = false writes no list at all, which makes construction
    // fail.
    explicit Installation(const std::string& profiles = profile_element(10, "Ten") + profile_element(11, "Eleven") +
                                                        profile_element(10, "TenAgain", "Limited"),
                          bool with_list = true) {
        // The members below are initialised before this body runs, so the folder exists and the
        // environment is set by the time files are written.
        const fs::path res = resources();
        if (with_list)
            testdata::write_file((res / "vlCameraList_v3.xml").string(),
                                 "<manufacturers><manufacturer name=\"Arca\"><models><model name=\"A1\"><profiles>" +
                                     profiles + "</profiles></model></models></manufacturer></manufacturers>");
        // The second and third numbers are width and height, and the bytes come at four per pixel:
        // this 2 by 1 icon needs 8, the 3 by 1 logo 12. Width and height differ between the
        // images, so a mixed-up file shows in the size checks.
        testdata::image icon{3, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
        testdata::image cursor{3, 1, 1, {9, 10, 11, 12}};
        testdata::image logo{3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
        testdata::image watermark{3, 1, 2, {20, 21, 22, 23, 24, 25, 26, 27}};
        testdata::write_file((res / "color_picker.bin").string(), testdata::image_file(icon));
        testdata::write_file((res / "cpc.bin").string(), testdata::image_file(cursor));
        // The logo and the watermark are written in packed form and the two picker images plain,
        // matching the flags with which the Velmora constructor opens each file.
        testdata::write_file((res / "cml.bin").string(), testdata::packed_image_file(logo));
        testdata::write_file((res / "wm2.bin").string(), testdata::packed_image_file(watermark));
    }

    fs::path product() const { return dir_.path() / "Library/Application Support/Velmora"; }
    fs::path resources() const { return product() / "Resources"; }
    fs::path profiles() const { return product() / "VLProfiles"; }
    // Lies below the scratch folder although HOME is plain /home/tester: paths in the home folder
    // are also taken relative to VELMORA_ROOT.
    fs::path home_profiles() const {
        return dir_.path() / "home/tester/Library/Application Support/Velmora/VLProfiles";
    }
    fs::path logs() const { return dir_.path() / "home/tester/Library/Application Support/Velmora/Logs"; }

private:
    // Has to stay the first member: members are initialised in the order they are declared, and
    // root_ takes its value from this folder's path.
    scratch_dir dir_{"velmora-singleton"};
    velmora_test::ScopedEnv root_{"VELMORA_ROOT", dir_.path().string()};
    velmora_test::ScopedEnv home_{"HOME", "/home/tester"};
    // Keeps a container id in the caller's environment from changing which profile folders are
    // searched; a test that wants the sandbox sets the variable itself.
    velmora_test::ScopedEnv sandbox_{"APP_SANDBOX_CONTAINER_ID", std::nullopt};
};

}  // namespace

TEST(VelmoraConstruction, BuildsPathsProfilesImagesPanelsAndTheLogFile) {
    Installation install;
    Velmora app;

    EXPECT_EQ(app.profiles_path(), install.profiles().string());
    EXPECT_EQ(app.resources_path(), install.resources().string());
    EXPECT_EQ(app.utility_executable_path(),
              (install.product() / "VLUtilities.app/Contents/MacOS/VLUtilities").string());

    // The order of the list is kept, and the second entry with id 10 stays an entry of its own.
    ASSERT_EQ(app.profiles().size(), 3u);
    EXPECT_EQ(app.profiles()[0].pack, "Ten");
    EXPECT_EQ(app.profiles()[1].pack, "Eleven");
    EXPECT_EQ(app.profiles()[2].pack, "TenAgain");

    // Each image as its table row says: plain or scrambled, order converted or kept.
    EXPECT_EQ(app.bitmap(BitmapResource::color_picker_icon).width(), 2u);
    EXPECT_EQ(app.bitmap(BitmapResource::color_picker_icon).order(), VelmoraCore::BitmapPixelOrder::rgb);
    EXPECT_EQ(app.bitmap(BitmapResource::color_picker_cursor).width(), 1u);
    EXPECT_EQ(app.bitmap(BitmapResource::profile_watermark).height(), 2u);
    EXPECT_EQ(app.bitmap(BitmapResource::header_logo).width(), 3u);
    EXPECT_EQ(app.bitmap(BitmapResource::header_logo_bgra).order(), VelmoraCore::BitmapPixelOrder::bgr);
    // Four files give five images, since the header logo is loaded once for each of two pixel
    // orders.
    EXPECT_EQ(app.images.size(), 5u);
    EXPECT_NE(app.bitmap(BitmapResource::header_logo).pixels(), app.bitmap(BitmapResource::header_logo_bgra).pixels());
    try {
        // The value 3 is cast because no image is stored under it; the look-up has to throw and
        // not return some default image.
        app.bitmap(static_cast<BitmapResource>(3));
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }

    ASSERT_NE(app.primary_controls, nullptr);
    ASSERT_NE(app.hsl_curves, nullptr);
    EXPECT_EQ(app.host_utils, nullptr);
    EXPECT_FALSE(app.busy.load());
    EXPECT_TRUE(app.needs_histogram_refresh());

    // This start's log file is the debug log's output.
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(install.logs())) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(),
                                 std::regex(R"(VelmoraPP-NC-log-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.txt)")));
    // Written through the normal logging macro and read back from the file, which shows that the
    // constructor redirected the log and that the line is on disk at once.
    LOG_MESSAGE(INF, velmora_test, "marker %d", 4711);
    EXPECT_NE(velmora_test::read_file(logs[0]).find("[INF] velmora_test: marker 4711"), std::string::npos);
}

TEST(VelmoraConstruction, FailsWithoutACameraListOrAnImage) {
    {
        Installation install("", false);
        try {
            Velmora app;
            FAIL() << "built without a camera list";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Could not find camera xml");
        }
    }
    {
        Installation install;
        // The camera list is in place here, so construction gets past it and fails at the cursor
        // image. The exact exception type is left open.
        fs::remove(install.resources() / "cpc.bin");
        EXPECT_THROW(Velmora app, std::exception);
    }
}

TEST(VelmoraInstance, AFailedConstructionIsRememberedAndThrownAgainWithoutANewAttempt) {
    // Static because a local class cannot use the automatic variables of the function around it;
    // set to 0 below so that a repeated run in one process counts afresh.
    static std::atomic<int> attempts;
    struct Failing {
        Failing() {
            ++attempts;
            throw std::invalid_argument("Could not find camera xml");
        }
    };
    attempts = 0;
    LazyInstance<Failing> failing;
    // Three calls have to give three exceptions but one constructor run: the first failure is
    // stored and thrown again.
    for (int i = 0; i < 3; ++i) {
        try {
            failing.get();
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Could not find camera xml");
        }
    }
    EXPECT_EQ(attempts.load(), 1);

    static std::atomic<int> built;
    struct Slow {
        Slow() {
            // Holds the constructor open long enough for the other threads to arrive while it is
            // still running, which is the case that could build twice.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++built;
        }
    };
    built = 0;
    LazyInstance<Slow> slow;
    std::vector<std::thread> threads;
    std::vector<Slow*> seen(8);
    // Each thread writes to its own element of seen, so no lock is needed; the vector has its full
    // size beforehand and is read after the joins.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &slow.get(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(built.load(), 1);
    for (Slow* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(VelmoraProfiles, LookUpFallsBackToTheFirstProfileAndAnEmptyListThrows) {
    {
        Installation install;
        Velmora app;
        EXPECT_EQ(app.profile(11).pack, "Eleven");
        EXPECT_EQ(app.profile(10).pack, "Ten");  // the first of two with that id
        EXPECT_EQ(app.profile(99).pack, "Ten");
        EXPECT_EQ(app.profile(-1).pack, "Ten");
    }
    // The list file exists but names no profile, so construction succeeds and the failure comes at
    // the look-up, where there is no first profile to fall back to.
    Installation empty("");
    Velmora app;
    EXPECT_TRUE(app.profiles().empty());
    EXPECT_THROW(app.profile(10), std::out_of_range);
}

TEST(VelmoraProfiles, FileSystemTestLooksForThePackInBothProfileFolders) {
    platform::system_log::recording_sink sink;
    // Declared after the sink it refers to, so it is destroyed first and the sink outlives its
    // use.
    platform::system_log::scoped_sink installed(sink);
    Installation install(profile_element(10, "Ten") + profile_element(11, "Eleven") + profile_element(12, "Twelve"));
    fs::create_directories(install.profiles() / "Ten" / "Ten.pack");  // a folder counts
    testdata::write_file((install.home_profiles() / "Eleven/Eleven.pack").string(), std::string("pack"));
    Velmora app;

    EXPECT_TRUE(app.profile_in_filesystem(0));
    // Ids 0 and 1 hold whatever is on disk: the check on the empty list further down gives true
    // for 1 as well.
    EXPECT_TRUE(app.profile_in_filesystem(1));
    EXPECT_TRUE(app.profile_in_filesystem(10));
    EXPECT_TRUE(app.profile_in_filesystem(-1));  // not below 2 unsigned: tests the first profile
    EXPECT_TRUE(app.profile_in_filesystem(77));  // unlisted: the first profile
    EXPECT_FALSE(app.profile_in_filesystem(12));
    EXPECT_FALSE(app.profile_in_filesystem(11));  // only in the home folder, and not sandboxed
    {
        // Set after app was built, and yet it counts: the sandbox variable is looked at on each
        // call, not kept from construction. Id 12 stays false because its pack is in neither
        // folder.
        velmora_test::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "c");
        EXPECT_TRUE(app.profile_in_filesystem(11));
        EXPECT_FALSE(app.profile_in_filesystem(12));
    }

    // Made while the first installation is still alive; its environment values replace the earlier
    // ones, so the object built next reads the empty list.
    Installation empty("");
    Velmora none;
    // Drops the lines logged so far, so that the error searched for below can come just from the
    // two calls that follow.
    sink.clear();
    EXPECT_TRUE(none.profile_in_filesystem(1));
    // With no first profile to fall back to, the answer is false with an error line, where
    // profile() would throw.
    EXPECT_FALSE(none.profile_in_filesystem(7));
    bool logged = false;
    for (const auto& e : sink.entries()) logged |= e.line.find("[ERR] profile_in_filesystem:") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(VelmoraProfiles, InstallStatesStartTrueForListedIdsOnly) {
    Installation install;
    Velmora app;
    EXPECT_TRUE(app.is_profile_installed(10));  // whatever is on disk
    EXPECT_TRUE(app.is_profile_installed(11));
    EXPECT_TRUE(app.is_profile_installed(0));
    EXPECT_TRUE(app.is_profile_installed(1));
    EXPECT_FALSE(app.is_profile_installed(12));
    // As unsigned this is 4294967295, an unlisted id. There is no fall-back to the first profile
    // here, unlike in profile_in_filesystem(-1).
    EXPECT_FALSE(app.is_profile_installed(static_cast<unsigned>(-1)));

    // Setting an unlisted id has no effect; it does not add an entry.
    app.set_is_profile_installed(12, true);
    EXPECT_FALSE(app.is_profile_installed(12));
    app.set_is_profile_installed(11, false);
    EXPECT_FALSE(app.is_profile_installed(11));
    // The state does not follow the disk by itself: the caller passes in the result of the file
    // test. No pack has been written yet, so it stays false, and the same call after the write
    // below turns it true.
    app.set_is_profile_installed(11, app.profile_in_filesystem(11));
    EXPECT_FALSE(app.is_profile_installed(11));
    fs::create_directories(install.profiles() / "Eleven");
    testdata::write_file((install.profiles() / "Eleven/Eleven.pack").string(), std::string("pack"));
    app.set_is_profile_installed(11, app.profile_in_filesystem(11));
    EXPECT_TRUE(app.is_profile_installed(11));
}

TEST(VelmoraProfiles, AnUnreadableListOnALaterReadKeepsTheProfilesReadBefore) {
    Installation install;
    Velmora app;
    // The element is never closed, so the file can be opened but not parsed. The update must
    // neither throw nor empty the list and install states already held.
    testdata::write_file((install.resources() / "vlCameraList_v3.xml").string(), std::string("<manufacturers>"));
    app.update_camera_list();
    ASSERT_EQ(app.profiles().size(), 3u);
    EXPECT_TRUE(app.is_profile_installed(11));
}

TEST(VelmoraPanels, DataRangeResetReadsTheCameraListThroughTheSingleton) {
    Installation install(profile_element(10, "Ten", "Limited") + profile_element(11, "Eleven", "Full") +
                         profile_element(12, "Twelve", "none"));
    Velmora app;
    // Params holds pointers into defs, so defs must not grow once they are taken.
    std::vector<PF_ParamDef> defs(237);
    std::vector<PF_ParamDef*> params;
    for (auto& d : defs) params.push_back(&d);
    // Slots 7 and 9 hold profile ids, and reset writes the matching range to the slot after each.
    // Id 11 is Full and gives 1; id 99 is unlisted, falls back to id 10, which is Limited, and
    // gives 0.
    defs[7].u.fs_d.value = 11;
    defs[9].u.fs_d.value = 12;
    app.data_range.reset(params.data());
    EXPECT_EQ(defs[8].u.bd.value, 1);
    EXPECT_EQ(defs[10].u.bd.value, 1);  // no range named: full, as a check box holds it
    defs[9].u.fs_d.value = 99;  // unlisted: the first profile's range
    app.data_range.reset(params.data());
    EXPECT_EQ(defs[10].u.bd.value, 0);
}

TEST(VelmoraGpuRoad, ProgramCacheKeepsTheFirstProgramAndHistogramsTheLast) {
    Installation install;
    Velmora app;
    EXPECT_FALSE(app.has_mercury_program(3));
    try {
        app.mercury_program(3);
        FAIL();
    } catch (const std::out_of_range& e) {
        // The text is compared exactly, including the two spaces after the second pair of colons.
        EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
    app.add_mercury_program(3, VelmoraCore::gpu::mtl_program{});
    // A second program for the same device is dropped: index 1 below is still the mtl_program
    // added first.
    app.add_mercury_program(3, VelmoraCore::gpu::program_holder{});
    EXPECT_TRUE(app.has_mercury_program(3));
    EXPECT_EQ(app.mercury_program(3).index(), 1u);
    const VelmoraCore::gpu::program_holder* first = &app.mercury_program(3);
    app.add_mercury_program(4, VelmoraCore::gpu::program_holder{});
    EXPECT_EQ(&app.mercury_program(3), first);  // entries never move

    EXPECT_THROW(app.histogram(5), std::out_of_range);
    // The first picture has one pixel and no 9 in it, the second three pixels of 9. A bins[9] of 3
    // and a width of 3 therefore mean that the second replaced the first.
    const std::vector<VelmoraCore::gpu::uchar4> one{{1, 2, 3, 4}}, two{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}};
    app.add_histogram(5, Histogram(one, 5, 1, 1));
    app.add_histogram(5, Histogram(two, 5, 3, 1));
    EXPECT_EQ(app.histogram(5).reference_width(), 3u);
    EXPECT_EQ(app.histogram(5).bins[9], 3u);
    app.set_histogram_refresh(false);
    EXPECT_FALSE(app.needs_histogram_refresh());
}

TEST(VelmoraHostVersion, NewColourManagementFromVersion25Point2On) {
    Installation install;
    Velmora app;
    // Major decides before minor, so 26.0 passes although its minor is below 2. Minors compare as
    // numbers, so 25.12 is later than 25.2. Patch plays no part: 25.1.9 fails.
    const struct {
        VersionInfo version;
        bool expected;
    } cases[] = {
        {{25, 2, 0}, true}, {{25, 12, 0}, true}, {{26, 0, 0}, true},  {{26, 1, 0}, true},
        {{26, 3, 0}, true}, {{25, 1, 9}, false}, {{24, 9, 0}, false}, {{0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        app.set_version_info(c.version);
        EXPECT_EQ(app.has_new_colormanagement(), c.expected) << c.version.major << "." << c.version.minor;
        EXPECT_EQ(app.version_info().patch, c.version.patch);
    }
}

TEST(VelmoraLogFile, OlderLogsAreRotatedAndThisStartsLogIsLeftToItsWriter) {
    Installation install;
    fs::create_directories(install.logs());
    const std::string prefix = Velmora::LOG_PREFIX;
    testdata::write_file((install.logs() / (prefix + "2020-01-01-10-00-00.txt")).string(), std::string("first\n"));
    testdata::write_file((install.logs() / (prefix + "2020-01-02-10-00-00.txt")).string(), std::string("second\n"));
    // Has another prefix, so the rotation must leave it where it is.
    testdata::write_file((install.logs() / "VLUtilities-log-2020-01-01-10-00-00.txt").string(), std::string("x\n"));
    Velmora app;

    // The rotation runs on its own thread: wait (bounded) for the archive.
    const fs::path archive = install.logs() / (prefix + "01.txt");
    // Waits at most 500 times 10 ms, about five seconds, for the newer of the two old logs to
    // disappear.
    for (int i = 0; i < 500 && fs::exists(install.logs() / (prefix + "2020-01-02-10-00-00.txt")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(archive));
    // The archive holds each log's file name on a line of its own, then its contents, oldest
    // first.
    EXPECT_EQ(velmora_test::read_file(archive),
              prefix + "2020-01-01-10-00-00.txt\nfirst\n" + prefix + "2020-01-02-10-00-00.txt\nsecond\n");
    EXPECT_TRUE(fs::exists(install.logs() / "VLUtilities-log-2020-01-01-10-00-00.txt"));

    // A later start's rotation leaves this start's log alone while it is written.
    fs::path current;
    // The four digits and the dash pick the dated log and pass over the archive, whose name ends
    // in 01.txt.
    for (const auto& entry : fs::directory_iterator(install.logs()))
        if (std::regex_match(entry.path().filename().string(), std::regex(prefix + R"(\d{4}-.*\.txt)")))
            current = entry.path();
    ASSERT_FALSE(current.empty());
    // Named as the current log of a later start, so that this start's log counts as an older one
    // and just the claim on it keeps it from being rotated.
    const fs::path later = install.logs() / (prefix + "2999-01-01-00-00-00.txt");
    testdata::write_file(later.string(), std::string());
    debuglogging::rotate_log_files(install.logs(), later, prefix);
    EXPECT_TRUE(fs::exists(current));
}

TEST(VelmoraInstance, TheProcessSingletonKeepsItsFailedStartAndOpensNoFurtherLog) {
    // Each test case runs in a process of its own under CTest; this one is
    // the only case that asks for the process's object.
    Installation install("", false);
    auto count_logs = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(install.logs())) ++n;
        return n;
    };
    EXPECT_THROW(Velmora::instance(), std::invalid_argument);
    // One log in spite of the failure, because the log file is opened before the camera list is
    // read.
    EXPECT_EQ(count_logs(), 1u);
    testdata::write_file((install.resources() / "vlCameraList_v1.xml").string(),
                         std::string("<manufacturers></manufacturers>"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new start would name a new log
    try {
        Velmora::instance();
        FAIL() << "started after a failed start";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Could not find camera xml");
    }
    // Log names go down to the second, so after the 1.1 second pause a second construction would
    // have made this count 2.
    EXPECT_EQ(count_logs(), 1u);
}
