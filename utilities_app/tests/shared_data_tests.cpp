/*
 * Checks when SharedData wants an offered camera list, how a refresh behaves when no answer comes,
 * and how download settings fall back to their defaults. The SharedData cases prepare folders and
 * environment, ask for the instance inside a forked child, and gather failures as text that the
 * parent compares with an empty string. The settings cases run in the test process itself, each
 * under a defaults name of its own, and read the limits again after every change. Most cases walk
 * a table whose rows pair an input with the expected result.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/scratch_folder.h"
#include "platform/user_defaults.h"
#include "utilities_app/bounded_settings.h"
#include "utilities_app/camera_list_check.h"
#include "utilities_app/download_limits.h"
#include "utilities_app/download_staging.h"
#include "utilities_app/info_transport.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/tests/loopback_https_server.h"

namespace {

// An installed camera list that reads as the plug-in reads it (one profile).
constexpr char readable_list[] =
    "<manufacturers><manufacturer name=\"M\"><models><model name=\"X\"><profiles>"
    "<profile id=\"7\" pack=\"P\" name=\"Log\" range=\"Full\" delog=\"L\"/>"
    "</profiles></model></models></manufacturer></manufacturers>";


namespace fs = std::filesystem;
using namespace std::chrono_literals;

using velmora_test::read_file;

// SharedData is one per process and redirects standard error, so each case
// runs in a child process and reports its failed checks through a file.
template <typename Body>
std::string in_child(fs::path const& report, Body body) {
    // The child works on a copy of the parent's memory, so environment changes and the instance it
    // makes vanish with it. The body can read what the test captured, but what it writes there
    // never reaches the parent, which is why the report goes through a file.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> failures;
        body(failures);
        std::ofstream out(report);
        for (auto const& f : failures) out << f << "\n";
        // Closed by hand because _exit runs no destructors and flushes no streams: text still in
        // the buffer would be lost, and a failed case would look like a passed one.
        out.close();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashes, is killed or exits with a nonzero status yields this fixed text, which
    // is not empty. Without it, a child that died before writing its report could pass for one
    // without failures.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally";
    return read_file(report);
}

// Notes the text of the failed condition and carries on, so one run can report several failures.
// It needs a vector named failures in scope. An EXPECT would not do in the child, since gtest
// would record the failure in the child's memory only.
#define CHILD_CHECK(cond) \
    if (!(cond)) failures.push_back(#cond)

// In a child: the product's root at `root`, a home no one has, and the
// instance's global resources at `resources`.
SharedData& shared_data_in(fs::path const& root, fs::path const& resources) {
    ::setenv("VELMORA_ROOT", root.c_str(), 1);
    ::setenv("HOME", "/nobody", 1);
    // The environment is set before the instance is first asked for, because the folders it
    // reports are built from VELMORA_ROOT and HOME. The resources folder is then replaced by the
    // test's own.
    SharedData& s = SharedData::sharedInstance();
    s.setGlobalResourceDir(resources.string());
    return s;
}

// `folder` made afresh, empty.
void fresh_folder(fs::path const& folder) {
    // remove_all does nothing when the folder does not exist, so the first case needs no special
    // treatment.
    fs::remove_all(folder);
    fs::create_directories(folder);
}

TEST(SharedData, IsCreatedOnceForAllThreadsWithTheFixedValuesAndWritesTheRegionThrough) {
    velmora_test::ScratchFolder scratch("shared");
    const fs::path root = scratch.path();
    // The child gets /home/u as its HOME, yet the folders expected below lie under the scratch
    // root: VELMORA_ROOT is put in front of the home path as well.
    const fs::path logs = root / "home/u/Library/Application Support/Velmora/Logs";
    fs::create_directories(logs);
    const std::string failures = in_child(root / "report.txt", [&](std::vector<std::string>& failures) {
        ::setenv("VELMORA_ROOT", root.c_str(), 1);
        ::setenv("HOME", "/home/u", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
        // One slot for each thread. No two threads write the same element, so the vectors need no
        // lock, and the joins make the writes visible before the comparison.
        std::vector<SharedData*> seen(8, nullptr);
        std::vector<std::string> log_files(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                seen[i] = &SharedData::sharedInstance();
                log_files[i] = seen[i]->logFile();
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < 8; ++i) {
            // Equal addresses show that the racing first calls made one instance. Equal log file
            // names show that no thread saw a half-made one or a second log.
            CHILD_CHECK(seen[i] == seen[0]);
            CHILD_CHECK(!log_files[i].empty() && log_files[i] == log_files[0]);
        }
        SharedData& s = SharedData::sharedInstance();
        const std::string product = root.string() + "/Library/Application Support/Velmora";
        CHILD_CHECK(s.pluginName() == "Velmora");
        CHILD_CHECK(s.globalRootDir() == product);
        CHILD_CHECK(s.globalResourceDir() == product + "/Resources");
        CHILD_CHECK(s.homeRegDir() == root.string() + "/home/u/Library/Application Support/Velmora");
        CHILD_CHECK(s.logDir() == logs.string());
        CHILD_CHECK(s.RkXmlPrefix() == "rkCamList_v");
        CHILD_CHECK(s.VlXmlPrefix() == "vlCameraList_v");
        CHILD_CHECK(s.moveResourceCommand() == "MoveResourceVL:");
        // The variable was set to an empty text above, so it is its presence that counts as
        // sandboxed, not its value.
        CHILD_CHECK(s.isSandboxed());
        CHILD_CHECK(!s.downloadComplete());
        CHILD_CHECK(s.appMode() == 0);
        CHILD_CHECK(s.serverID() == 0);
        CHILD_CHECK(fs::path(s.logFile()).parent_path() == logs);
        s.updateServerID(3);
        CHILD_CHECK(s.serverID() == 3);
        // Read back through a separate user_defaults object, which shows that updateServerID
        // stores the number and does not just keep it in the instance.
        CHILD_CHECK(velmora::platform::user_defaults("VLUtilities").integer_for_key("serverID") == 3);
        // The caller's string is changed after the call, and the name must stay "Other": the
        // instance has to keep a copy, not a reference to the argument.
        std::string copied = "Other";
        s.setPluginName(copied);
        copied[0] = 'X';
        CHILD_CHECK(s.pluginName() == "Other");
    });
    EXPECT_EQ(failures, "");
}

TEST(SharedData, ACameraListIsWantedOnlyWhenItsVersionIsAboveEveryInstalledListOfThisProduct) {
    velmora_test::ScratchFolder scratch("lists");
    const fs::path root = scratch.path();
    const fs::path resources = root / "resources";
    const fs::path home = root / "home";
    struct Case {
        const char* what;
        std::vector<std::string> installed;       // in the resources folder
        std::vector<std::string> installed_home;  // in the home product folder
        bool sandboxed;
        std::string url;
        bool wanted;
    };
    const std::string server = "https://cdn.example/lists/";
    // Versions compare as numbers: with 9 installed, 10 is wanted, although "10" sorts before "9"
    // as text. A name without digits counts as 0, so an installed vX gives way to version 1, while
    // an offered vX is refused even with nothing installed, since 0 is not above 0.
    const Case cases[] = {
        {"nothing installed", {}, {}, false, server + "vlCameraList_v1.xml", true},
        {"same version", {"vlCameraList_v12.xml"}, {}, false, server + "vlCameraList_v12.xml", false},
        {"integers, not texts", {"vlCameraList_v9.xml"}, {}, false, server + "vlCameraList_v10.xml", true},
        {"older offered", {"vlCameraList_v9.xml", "vlCameraList_v3.xml"}, {}, false, server + "vlCameraList_v4.xml", false},
        {"no digits count as 0", {"vlCameraList_vX.xml"}, {}, false, server + "vlCameraList_v1.xml", true},
        {"hidden entries are skipped", {".vlCameraList_v99.xml"}, {}, false, server + "vlCameraList_v2.xml", true},
        {"the sister product's lists", {}, {}, false, server + "rkCamList_v7.xml", false},
        {"not a camera list", {}, {}, false, server + "profiles_v7.xml", false},
        {"the file name's version, not a folder's", {"vlCameraList_v5.xml"}, {}, false,
         "https://cdn.example/set_v3/vlCameraList_v12.xml", true},
        {"sandboxed: the home lists count", {}, {"vlCameraList_v8.xml"}, true, server + "vlCameraList_v8.xml", false},
        {"not sandboxed: they do not", {}, {"vlCameraList_v8.xml"}, false, server + "vlCameraList_v8.xml", true},
        {"no version in the address", {}, {}, false, server + "vlCameraList_vX.xml", false},
        // Versions have at most nine digits; a longer run is not a camera list.
        {"nine digits", {"vlCameraList_v12.xml"}, {}, false, server + "vlCameraList_v999999999.xml", true},
        {"50,000 digits in the address", {}, {}, false, server + "vlCameraList_v" + std::string(50000, '7') + ".xml",
         false},
        {"a version past 64 bits", {}, {}, false, server + "vlCameraList_v99999999999999999999999.xml", false},
        {"ten digits", {}, {}, false, server + "vlCameraList_v1000000000.xml", false},
        {"an installed list past the range does not pin", {"vlCameraList_v99999999999999999999999.xml", "vlCameraList_v12.xml"},
         {}, false, server + "vlCameraList_v13.xml", true},
    };
    const std::string failures = in_child(root / "report.txt", [&](std::vector<std::string>& failures) {
        // One instance serves the whole table, so whatever a case depends on is set again for each
        // row: both folders are emptied and the sandbox flag is written before the check.
        SharedData& s = shared_data_in(root, resources);
        s.setHomeRegDir(home.string());
        for (Case const& c : cases) {
            fresh_folder(resources);
            fresh_folder(home);
            // The stream is a temporary that closes at the end of the statement, so the text is on
            // disk before the check reads it. The content has to be a readable list, as otherwise
            // the file would not count as installed.
            for (auto const& name : c.installed) std::ofstream(resources / name) << readable_list;
            for (auto const& name : c.installed_home) std::ofstream(home / name) << readable_list;
            s.setIsSandboxed(c.sandboxed);
            if (s.checkXMLNeedsUpdating(c.url) != c.wanted) failures.push_back(c.what);
        }
    });
    EXPECT_EQ(failures, "");
}

// An installed list that does not read as the plug-in reads it counts as
// missing: the served list of the same or an older version is still wanted,
// and a readable list of its version or later is not.
TEST(SharedData, AnInstalledListThatDoesNotReadCountsAsMissing) {
    velmora_test::ScratchFolder scratch("unreadable");
    const fs::path root = scratch.path();
    const fs::path resources = root / "resources";
    const std::string text = readable_list;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> installed;  // name, text ("/": a folder)
        std::string offered;
        bool wanted;
    };
    // Junk or a folder named version 99 would block version 12 if names alone decided. With junk
    // at 99 beside a readable 12, the highest list that counts is 12, so the offered 12 is not
    // wanted; neither the junk nor its higher number hides the good list.
    const Case cases[] = {
        {"18 bytes of junk, same version", {{"vlCameraList_v12.xml", "not a camera list\n"}}, "vlCameraList_v12.xml", true},
        {"junk of a later version", {{"vlCameraList_v99.xml", "not a camera list\n"}}, "vlCameraList_v12.xml", true},
        {"a folder", {{"vlCameraList_v99.xml", "/"}}, "vlCameraList_v12.xml", true},
        {"a truncated list", {{"vlCameraList_v12.xml", text.substr(0, text.size() / 2)}}, "vlCameraList_v12.xml", true},
        {"a list naming no profile", {{"vlCameraList_v12.xml", "<manufacturers/>"}}, "vlCameraList_v12.xml", true},
        {"a readable list below the junk", {{"vlCameraList_v99.xml", "junk"}, {"vlCameraList_v12.xml", text}},
         "vlCameraList_v12.xml", false},
        {"a readable list of the same version", {{"vlCameraList_v12.xml", text}}, "vlCameraList_v12.xml", false},
        {"a readable later list", {{"vlCameraList_v13.xml", text}}, "vlCameraList_v12.xml", false},
    };
    const std::string failures = in_child(root / "report.txt", [&](std::vector<std::string>& failures) {
        SharedData& s = shared_data_in(root, resources);
        s.setIsSandboxed(false);
        for (Case const& c : cases) {
            fresh_folder(resources);
            for (auto const& [name, content] : c.installed) {
                // No case uses a lone slash as file text, so it can mark an entry that is made as
                // a directory under a list's name.
                if (content == "/") fs::create_directories(resources / name);
                else std::ofstream(resources / name) << content;
            }
            if (s.checkXMLNeedsUpdating("https://cdn.example/lists/" + c.offered) != c.wanted) failures.push_back(c.what);
        }
    });
    EXPECT_EQ(failures, "");
}

// A list's version is read from the last path component alone, the same
// way for the address offered and for the name it is installed under: once
// a list is installed it is up to date, and a later list is still wanted.
TEST(SharedData, AnOfferedListIsReadAsTheFileItIsInstalledAs) {
    velmora_test::ScratchFolder scratch("versions");
    const fs::path root = scratch.path();
    const fs::path resources = root / "resources";
    struct Case {
        const char* what;
        std::string url;
        std::optional<std::uint64_t> version;  // none: not a camera list
    };
    // The UTF-8 bytes of a single character that is a digit in Unicode but not in ASCII. A version
    // made of it reads as 0, just like an empty one; the escaped case spells the same bytes as
    // %D9%A5.
    const std::string arabic_indic_five = "\xd9\xa5";
    // Version 0 and no version are different results: 0 is a camera list without a usable number,
    // none is not a camera list at all. The %35 case expects 5, so escapes are undone before the
    // digits are read. In the query case the part from the question mark on is left out, which
    // leaves an empty version and so 0.
    const Case cases[] = {
        {"a version in a folder too", "https://cdn.example/lists/x_v1/vlCameraList_v999999999.xml", 999999999},
        {"an earlier version in a folder", "https://cdn.example/lists/x_v1/vlCameraList_v40.xml", 40},
        {"a later version in a folder", "https://cdn.example/x_v9/vlCameraList_v3.xml", 3},
        {"a plus sign", "https://cdn.example/lists/vlCameraList_v+5.xml", 0},
        {"a plus sign, a version in a folder", "https://cdn.example/x_v7/vlCameraList_v+5.xml", 0},
        {"Arabic-Indic digits", "https://cdn.example/x_v7/vlCameraList_v" + arabic_indic_five + ".xml", 0},
        {"Arabic-Indic digits, escaped", "https://cdn.example/x_v7/vlCameraList_v%D9%A5.xml", 0},
        {"an empty version", "https://cdn.example/x_v7/vlCameraList_v.xml", 0},
        {"an escaped digit", "https://cdn.example/vlCameraList_v%35.xml", 5},
        {"a version in the query only", "https://cdn.example/vlCameraList_v.xml?v=_v8", 0},
        {"the prefix in a folder only", "https://cdn.example/vlCameraList_v6/list.xml", std::nullopt},
        {"ten digits, a version in a folder", "https://cdn.example/x_v2/vlCameraList_v1000000000.xml", std::nullopt},
    };
    const std::string failures = in_child(root / "report.txt", [&](std::vector<std::string>& failures) {
        SharedData& s = shared_data_in(root, resources);
        s.setIsSandboxed(false);
        for (Case const& c : cases) {
            const std::string what = c.what;
            const auto offered = vlutilities::camera_list_address_version(c.url);
            // Two empty optionals compare equal, so a row that expects none passes when the
            // address reads as none, while 0 against none fails.
            if (offered != c.version) failures.push_back(what + ": the address reads " + (offered ? std::to_string(*offered) : "none"));
            // The name the list is installed under reads the same.
            const auto name = vlutilities::safe_download_name(c.url);
            // An address may yield no file name at all. The installed version is then none too,
            // and that agrees with the address only if it also read as none.
            const auto installed_as = name ? vlutilities::camera_list_file_version(*name) : std::nullopt;
            if (installed_as != offered) failures.push_back(what + ": installed as " + name.value_or("(none)") + ", which reads " +
                                                            (installed_as ? std::to_string(*installed_as) : "none"));
            // Before and after its installation.
            fresh_folder(resources);
            const bool wanted = s.checkXMLNeedsUpdating(c.url);
            // The folder is empty here, so the offer is judged by its number alone: 40 is wanted,
            // while 0 and none are not.
            if (wanted != (c.version && *c.version > 0)) failures.push_back(what + ": wanted " + std::to_string(wanted));
            // An offer that is not wanted is never installed, so the checks after installation do
            // not apply to it.
            if (!wanted || !name) continue;
            std::ofstream(resources / *name) << readable_list;
            // The same address is asked about again with the list in place. If the address and the
            // file name were read differently, the list could be fetched again at every refresh.
            if (s.checkXMLNeedsUpdating(c.url)) failures.push_back(what + ": still wanted once installed");
            if (*c.version == 999999999) continue;  // the last version there is
            // One above the installed version, so for 40 the next offer is 41. This shows that
            // installing a list does not shut out its successors.
            const std::string later = "https://cdn.example/lists/vlCameraList_v" + std::to_string(*c.version + 1) + ".xml";
            if (!s.checkXMLNeedsUpdating(later)) failures.push_back(what + ": a later list is not wanted");
        }
        // Installed under an odd version, a list counts as version 0: the
        // first real list is still wanted.
        for (std::string const& odd : {std::string("vlCameraList_v+5.xml"), "vlCameraList_v" + arabic_indic_five + ".xml",
                                       std::string("vlCameraList_v.xml")}) {
            fresh_folder(resources);
            std::ofstream(resources / odd) << readable_list;
            // Comparing the optional with 0u fails for none as well as for another number, so the
            // name has to be recognised as a camera list of version 0.
            if (vlutilities::camera_list_file_version(odd) != 0u) failures.push_back(odd + ": not version 0");
            if (!s.checkXMLNeedsUpdating("https://cdn.example/lists/vlCameraList_v1.xml"))
                failures.push_back(odd + " installed: version 1 is not wanted");
        }
    });
    EXPECT_EQ(failures, "");
}

// A server that never answers the camera-list request: each refresh returns
// at its bound (here 1 second) without an outcome, a new refresh gives up the
// earlier one's request instead of waiting for it, and the end of the
// program's work ends the last one soon (not at the request's 60 s time-out).
TEST(SharedData, UnansweredCameraListRequestsAreGivenUpByTheNextRefreshAndAtTheEnd) {
    velmora_test::ScratchFolder scratch("refresh");
    const fs::path root = scratch.path();
    fs::create_directories(root / "home/u/Library/Application Support/Velmora/Logs");
    const std::string failures = in_child(root / "report.txt", [&](std::vector<std::string>& failures) {
        // The server's threads start in the child: a process forked while
        // other threads run may inherit a lock one of them held.
        velmora_test::LoopbackHttpsServer server(root / "server", [](auto const&) {
            // The 600 s delay is ten times the request's own time-out, so no answer can arrive
            // while the checks run and every return seen below comes from the client's side.
            return velmora_test::LoopbackHttpsServer::Reply{200, "<Reply/>", 600s};  // ends when the server does
        });
        ::setenv("VELMORA_ROOT", root.c_str(), 1);
        ::setenv("HOME", "/home/u", 1);
        ::unsetenv("XDG_CONFIG_HOME");
        auto& defaults = velmora::platform::user_defaults::standard();
        // These settings are stored before the instance is made and the first refresh starts. They
        // send the request to the loopback server, give that server's certificate file as the CA
        // bundle, and cut the wait to 1 second.
        defaults.set_string("info_server", server.base_url());
        defaults.set_string("ca_bundle", server.certificate_file().string());
        defaults.set_integer("camera_list_wait_seconds", 1);
        SharedData& s = SharedData::sharedInstance();
        const auto seconds = [](auto from) { return std::chrono::steady_clock::now() - from; };
        auto start = std::chrono::steady_clock::now();
        CHILD_CHECK(!s.updateCameraListXMLs());
        // Ten seconds leaves a slow machine ample room beyond the 1 second bound, yet stays well
        // under the 60 s time-out, so a refresh that sat out the whole request would fail here.
        CHILD_CHECK(seconds(start) < 10s);
        start = std::chrono::steady_clock::now();
        // The first request is still unanswered at this point. If this call waited for it to
        // finish before sending its own, the time check that follows would fail.
        CHILD_CHECK(!s.updateCameraListXMLs());
        CHILD_CHECK(seconds(start) < 10s);
        start = std::chrono::steady_clock::now();
        // Called with the second request still pending, so the time measured is what it takes to
        // give that request up.
        s.endCameraListRefresh();
        CHILD_CHECK(seconds(start) < 10s);
        CHILD_CHECK(!s.downloadComplete());
        // Two refreshes, two requests: the second refresh sent its own and did not join the one
        // already under way.
        CHILD_CHECK(server.requests().size() == 2u);
    });
    EXPECT_EQ(failures, "");
}

}  // namespace

namespace {

// Settings are given in megabytes of this size and limits are kept in bytes, so the tests divide
// by it to get back to the setting's unit.
constexpr std::uint64_t mebibyte_bytes = std::uint64_t{1} << 20;

// One download's whole time: 6 hours unless set, from 1 s to a week.
TEST(DownloadLimitSettings, TheWholeTimeOfOneDownloadIsASettingInSeconds) {
    velmora::platform::user_defaults defaults("VLUtilitiesTimeLimitTest");
    // Read while nothing is stored under this name, so it shows the default itself.
    EXPECT_EQ(vlutilities::DownloadLimits::from_user_defaults(defaults).max_download_time, std::chrono::hours(6));
    struct Case {
        long long value;
        // A value out of range is not pulled to the nearest bound: 604800, which is 7 x 24 x 3600,
        // is kept, but 604801 gives 6 hours and not a week.
        std::chrono::seconds read;
    } cases[] = {{1, std::chrono::seconds(1)}, {604800, std::chrono::seconds(604800)}, {0, std::chrono::hours(6)},
                 {604801, std::chrono::hours(6)}, {-5, std::chrono::hours(6)}};
    for (auto const& c : cases) {
        defaults.set_integer("download_max_seconds", c.value);
        EXPECT_EQ(vlutilities::DownloadLimits::from_user_defaults(defaults).max_download_time, c.read) << c.value;
    }
    defaults.set_string("download_max_seconds", "long");
    EXPECT_EQ(vlutilities::DownloadLimits::from_user_defaults(defaults).max_download_time, std::chrono::hours(6));
}

TEST(DownloadLimitSettings, AreReadBesideTheOtherSettingsAndAValueOutOfRangeKeepsItsDefault) {
    velmora::platform::user_defaults defaults("VLUtilitiesLimitsTest");
    // Made without any settings, so it holds the built-in defaults that the checks below compare
    // with.
    const vlutilities::DownloadLimits standard;
    auto limits = vlutilities::DownloadLimits::from_user_defaults(defaults);
    EXPECT_EQ(limits.max_download_bytes, 512u << 20);
    EXPECT_EQ(limits.free_space_reserve, 256u << 20);
    EXPECT_EQ(limits.max_resumes, standard.max_resumes);

    defaults.set_integer("download_max_megabytes", 64);
    defaults.set_integer("unpack_max_megabytes", 128);
    defaults.set_integer("unpack_max_ratio", 20);
    // Zero lies within the range of the reserve and of the lowest rate, so it must be taken as a
    // real 0 and not as a setting left unset.
    defaults.set_integer("free_space_reserve_megabytes", 0);
    defaults.set_integer("download_max_resumes", 3);
    defaults.set_integer("download_min_bytes_per_second", 0);
    defaults.set_integer("download_rate_window_seconds", 30);
    limits = vlutilities::DownloadLimits::from_user_defaults(defaults);
    EXPECT_EQ(limits.max_download_bytes, 64u << 20);
    EXPECT_EQ(limits.max_unpacked_bytes, 128u << 20);
    EXPECT_EQ(limits.max_unpack_ratio, 20u);
    EXPECT_EQ(limits.free_space_reserve, 0u);
    EXPECT_EQ(limits.max_resumes, 3);
    EXPECT_EQ(limits.min_bytes_per_second, 0u);
    EXPECT_EQ(limits.rate_window, std::chrono::seconds(30));

    // Beyond what the helper takes, negative, or not a number.
    defaults.set_integer("download_max_megabytes", 4096);
    // Zero is one below this setting's lower bound, so here it falls back to the default, unlike
    // the zero stored for the reserve above.
    defaults.set_integer("unpack_max_ratio", 0);
    defaults.set_integer("download_max_resumes", -1);
    defaults.set_string("download_rate_window_seconds", "soon");
    limits = vlutilities::DownloadLimits::from_user_defaults(defaults);
    EXPECT_EQ(limits.max_download_bytes, standard.max_download_bytes);
    EXPECT_EQ(limits.max_unpack_ratio, standard.max_unpack_ratio);
    EXPECT_EQ(limits.max_resumes, standard.max_resumes);
    EXPECT_EQ(limits.rate_window, standard.rate_window);

    // How many transfers at once and files a reply may name: at each bound
    // and one past it.
    EXPECT_EQ(standard.max_parallel_downloads, 4);
    EXPECT_EQ(standard.max_files, 100u);
    // Each tuple holds the two stored values, then the two expected ones: 16 and 10000 are kept,
    // while 17 and 10001 give 4 and 100. The last element is spelled as size_t in every tuple
    // because a braced list needs elements of one type.
    for (auto [parallel, files, want_parallel, want_files] :
         {std::tuple{1, 1, 1, std::size_t{1}}, std::tuple{16, 10000, 16, std::size_t{10000}},
          std::tuple{0, 0, 4, std::size_t{100}}, std::tuple{17, 10001, 4, std::size_t{100}}}) {
        defaults.set_integer("download_max_parallel", parallel);
        defaults.set_integer("download_max_files", files);
        limits = vlutilities::DownloadLimits::from_user_defaults(defaults);
        EXPECT_EQ(limits.max_parallel_downloads, want_parallel) << parallel;
        EXPECT_EQ(limits.max_files, want_files) << files;
    }
}

// Each bounded setting (as the README gives them) at its bounds is used
// without a word; one past a bound, or not a plain decimal number, its
// default serves and one log line names the setting, the value given and the
// value used.
TEST(DownloadLimitSettings, ABadValueOfEachBoundedSettingIsLoggedWithTheValueUsed) {
    velmora::platform::user_defaults defaults("VLUtilitiesBoundedSettingsTest");
    using vlutilities::DownloadLimits;
    using seconds = std::chrono::seconds;
    // Reads the settings anew at each call, so the functions in the table see the value stored
    // just before. A limits object kept from earlier would still show the old one.
    const auto limits = [&] { return DownloadLimits::from_user_defaults(defaults); };
    const auto mib = [](std::uint64_t bytes) { return static_cast<long long>(bytes / mebibyte_bytes); };
    struct Case {
        const char* key;
        long long low, high, fallback;
        // Fetches the value in force and converts it to the unit of the key, so that it can be
        // compared directly with low, high and fallback.
        std::function<long long()> used;
    } cases[] = {
        {"download_max_megabytes", 1, 2048, 512, [&] { return mib(limits().max_download_bytes); }},
        {"unpack_max_megabytes", 1, 2048, 1024, [&] { return mib(limits().max_unpacked_bytes); }},
        {"unpack_max_ratio", 1, 10000, 100, [&] { return static_cast<long long>(limits().max_unpack_ratio); }},
        {"free_space_reserve_megabytes", 0, 1048576, 256, [&] { return mib(limits().free_space_reserve); }},
        {"download_max_resumes", 0, 1000, 20, [&] { return static_cast<long long>(limits().max_resumes); }},
        {"download_max_seconds", 1, 604800, 21600, [&] { return static_cast<long long>(limits().max_download_time.count()); }},
        {"download_min_bytes_per_second", 0, 1073741824, 1024,
         [&] { return static_cast<long long>(limits().min_bytes_per_second); }},
        {"download_rate_window_seconds", 1, 86400, 300, [&] { return static_cast<long long>(limits().rate_window.count()); }},
        {"download_max_parallel", 1, 16, 4, [&] { return static_cast<long long>(limits().max_parallel_downloads); }},
        {"download_max_files", 1, 10000, 100, [&] { return static_cast<long long>(limits().max_files); }},
        {"download_stall_seconds", 1, 3600, 200, [&] {
             // This setting is read through InfoSettings and not DownloadLimits. The cast brings
             // the time-out to whole seconds, the unit of the key.
             const auto stall = vlutilities::InfoSettings::from_user_defaults(defaults).download_stall_timeout;
             return static_cast<long long>(std::chrono::duration_cast<seconds>(stall).count());
         }},
        {"camera_list_wait_seconds", 1, 32, 32,
         [&] { return vlutilities::bounded_setting(defaults, "camera_list_wait_seconds"); }},
    };
    // Keeps the table in step with the program's own list: a bounded setting added there without a
    // row here stops the test. Only the counts are compared, so a renamed key shows up in the
    // checks below instead.
    ASSERT_EQ(std::size(cases), vlutilities::bounded_settings().size());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.used(), c.fallback) << "not set";
        const std::string low = std::to_string(c.low), high = std::to_string(c.high);
        for (std::string const& good : {low, high}) {
            // Stored as text, like the bad values below, so a good and a bad value differ in
            // content only. Both bounds belong to the range.
            defaults.set_string(c.key, good);
            EXPECT_EQ(std::to_string(c.used()), good);
            // The notes cover all the bounded settings, so an empty list also means that no value
            // is left over from an earlier row.
            EXPECT_EQ(vlutilities::unused_setting_notes(defaults), std::vector<std::string>{}) << good;
        }
        // For download_max_megabytes the first two are 0 and 2049, one past each bound. The others
        // are a word, a space on either side, an empty text, a number too large for 64 bits, and a
        // long text with control characters. The empty text counts as a bad value and is logged,
        // unlike a key that is not set.
        for (std::string const& bad : std::vector<std::string>{std::to_string(c.low - 1), std::to_string(c.high + 1),
                                                               "eight", " 8", "8 ", "", "99999999999999999999",
                                                               "a\nb\x01" + std::string(70, 'z')}) {
            defaults.set_string(c.key, bad);
            EXPECT_EQ(c.used(), c.fallback) << bad;
            // The long value has 74 bytes: four at the front and 70 z. The log shows the first 64,
            // so 60 z remain, followed by dots. The cut is made before escaping, since the escaped
            // form is itself longer than 64. Escaping the newline keeps the note on one line.
            const std::string shown = bad.size() > 64 ? "a\\nb\\x01" + std::string(60, 'z') + "..." : bad;
            EXPECT_EQ(vlutilities::unused_setting_notes(defaults),
                      std::vector<std::string>{"Setting \"" + std::string(c.key) + "\" is \"" + shown +
                                               "\", not a whole number from " + low + " to " + high + ": " +
                                               std::to_string(c.fallback) + " is used"});
        }
        // Without this the bad value would stay stored, and the next row would find a second note
        // beside its own.
        defaults.remove(c.key);
    }
}

}  // namespace
