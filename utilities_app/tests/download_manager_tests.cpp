/*
 * Drives a DownloadManager from the start call to the installed files against a loopback HTTPS
 * server, with a lambda in place of the install helper and scratch folders in place of the real
 * ones. The usual order is serve(), then make_manager(), which needs the server's certificate,
 * then a start call, a wait on the WaitingMaster, and cancelAll() before the folders are looked
 * at. Outcomes are judged from three sides: the events sent to the master, the requests the server
 * recorded, and what lies in the staging, profile and resource folders.
 */
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/scratch_folder.h"
#include "utilities_app/camera_list_check.h"
#include "utilities_app/download_manager.h"
#include "utilities_app/tests/loopback_https_server.h"
#include "utilities_app/tests/zip_writer.h"

namespace {

// An installed camera list that reads as the plug-in reads it (one profile).
constexpr char readable_list[] =
    "<manufacturers><manufacturer name=\"M\"><models><model name=\"X\"><profiles>"
    "<profile id=\"7\" pack=\"P\" name=\"Log\" range=\"Full\" delog=\"L\"/>"
    "</profiles></model></models></manufacturer></manufacturers>";


using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora_test::LoopbackHttpsServer;
using velmora_test::read_file;
using velmora_test::ZipEntry;

// Turns the manager's callbacks into a list of short strings, so that a test can compare their
// order and text at once. The callbacks may come from other threads than the test's, so the list
// is touched under the mutex alone.
class WaitingMaster final : public DownloadMaster {
public:
    void completedXMLRequest(std::vector<URLGroup> const&) override { add("xml"); }
    void downloadFailed(std::string const& message) override { add("failed: " + message); }
    void completedDownload() override { add("download"); }
    void completedInstall() override { add("install"); }
    void progressReset() override { add("reset"); }

    // Waits for the first "install" or failure; the events so far.
    std::vector<std::string> wait_for_end(std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first wait, so an end that was reported earlier is
        // not missed. When the limit passes, the events so far are returned all the same; callers
        // therefore look at the last event rather than trust that the run ended.
        changed_.wait_for(lock, limit, [&] {
            for (auto const& e : events_)
                if (e == "install" || e.rfind("failed: ", 0) == 0) return true;
            return false;
        });
        return events_;
    }
    // A snapshot without waiting, for outcomes that must be there as soon as the start call or
    // cancelAll() has returned.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void add(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Makes an archive in a file and returns its bytes, ready to be a reply body. The same file name
// serves for all archives, so the old file is removed first. It lies beside the staging folder,
// not in it, and so does not disturb the checks that staging is empty.
std::string zip_bytes(fs::path const& scratch, std::vector<ZipEntry> const& entries) {
    const fs::path file = scratch / "made.zip";
    fs::remove(file);
    velmora_test::write_zip(file, entries);
    return read_file(file);
}

// Maps the path of each regular file, relative to the folder, to its content, so one comparison
// finds missing, extra and altered files. Empty folders do not show up, and a folder that does not
// exist gives the same empty map as an empty one.
std::map<std::string, std::string> tree(fs::path const& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (auto const& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = read_file(e.path());
    return files;
}

// The program's log lines (standard error) while `body` runs.
template <typename Body>
std::string logged(Body body) {
    ::testing::internal::CaptureStderr();
    // Lines written after the body has returned are not in the result. Callers that start
    // transfers therefore wait for the end and cancel inside the body.
    body();
    return ::testing::internal::GetCapturedStderr();
}

// Common ground for the tests: a staging folder, an installed profile pack and camera list, a
// server, and a manager wired to them. Call serve() before make_manager() and group(), since both
// read from the running server.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto const& f : {staging, profiles, resources}) fs::create_directories(f);
        // What an earlier run installed.
        fs::create_directories(profiles / "Pack");
        // This file is the witness for expect_nothing_changed(): a failed run must leave it, and
        // it alone, in the folder "Pack".
        std::ofstream(profiles / "Pack" / "Pack_old_profile.pack") << "installed before";
        std::ofstream(resources / "vlCameraList_v3.xml") << readable_list;
    }

    void serve(std::function<LoopbackHttpsServer::Reply(LoopbackHttpsServer::Request const&)> handler) {
        // The new server is built before the assignment destroys an old one, and both would use
        // the same folder. Loops that serve several cases therefore reset the server at the end of
        // each round.
        server = std::make_unique<LoopbackHttpsServer>(scratch.path() / "tls", std::move(handler));
    }

    // One download of "/files/Pack.zip" by a new master, resumed after `stall`
    // without data; the master's events.
    std::vector<std::string> download_resuming_after(std::chrono::milliseconds stall) {
        master = std::make_shared<WaitingMaster>();
        // The manager belongs to this one download and is cancelled before it goes, while the
        // master stays in the fixture for later checks.
        auto manager = make_manager(stall);
        manager->startProfileDownload(master, {group("/files/Pack.zip")});
        auto events = master->wait_for_end(30s);
        manager->cancelAll();
        return events;
    }

    // Builds a manager whose surroundings all lie in the scratch folder. The default stall time of
    // 200 s is longer than any wait in these tests, so a stall plays a part only where a test
    // passes a shorter time.
    std::shared_ptr<DownloadManager> make_manager(std::chrono::milliseconds stall = 200s,
                                                  vlutilities::DownloadLimits limits = {}) {
        DownloadManager::Environment env;
        env.sandboxed = false;
        env.staging_folder = staging.string();
        env.profiles_root = (scratch.path() / "root").string();
        env.resources_folder = resources.string();
        env.server_id = [] { return 0; };
        env.helper_request = [this](std::string const& command, std::optional<std::string> const& args) {
            // Noted before anything is done, so requests that the helper then ignores are counted
            // too.
            helper_requests.push_back(command + args.value_or(""));
            // A helper that does not work still answers true and leaves the files where they are.
            // The failures expected in those cases can therefore come only from the manager
            // looking at the result for itself.
            if (!helper_works) return true;
            if (command == "MoveProfile:") {
                const std::string& a = *args;
                // The argument is the source and the full destination path, parted by a line feed.
                // The destination is removed first because a folder cannot be renamed onto one
                // that has files in it; that is also what makes the installed folder be replaced
                // whole.
                std::string source = a.substr(0, a.find('\n'));
                const std::string dest = a.substr(a.find('\n') + 1);
                fs::remove_all(dest);
                fs::rename(source, dest);
            } else {
                // The source, a line feed and the name to install it as.
                const std::string& a = *args;
                const std::size_t line_feed = a.find('\n');
                EXPECT_NE(line_feed, std::string::npos) << a;
                // Unlike the profile command, the second part here is a bare file name, which is
                // put into the resources folder.
                fs::rename(a.substr(0, line_feed), resources / a.substr(line_feed + 1));
            }
            return true;
        };
        // Treats all lists as wanted, so a list is downloaded whatever is installed already.
        env.camera_list_needed = [](std::string const&) { return true; };
        env.check_camera_list = [](std::string const& path) { return vlutilities::check_camera_list_file(path); };
        env.install_check_delay = 10ms;
        // The server's certificate is self-signed; naming it as the bundle is what lets the
        // transfers accept it.
        env.transfer.ca_bundle = server->certificate_file().string();
        env.transfer.stall_timeout = stall;
        env.transfer.limits = limits;
        return std::make_shared<DownloadManager>(env);
    }

    // Sets the USA address and leaves the European one empty. The base address is known once the
    // server runs, so the group has to be made after serve().
    URLGroup group(std::string const& path) const {
        URLGroup g;
        g.setUsaURL(server->base_url() + path);
        return g;
    }

    void expect_nothing_changed() {
        // The message names a leftover file. It is evaluated only when the check fails, and then
        // the iterator has an entry to point to.
        EXPECT_TRUE(fs::is_empty(staging)) << fs::directory_iterator(staging)->path();
        EXPECT_EQ(tree(profiles / "Pack"), (std::map<std::string, std::string>{{"Pack_old_profile.pack", "installed before"}}));
    }

    // One profile download against `reply` that a limit of `limits` stops:
    // the limit's setting `named` is shown to the user and logged, and
    // nothing changed. Answers how many requests the server saw.
    std::size_t expect_stopped_by_limit(LoopbackHttpsServer::Reply const& reply, vlutilities::DownloadLimits const& limits,
                                        std::chrono::seconds stall, std::chrono::seconds wait, const char* named) {
        serve([&](LoopbackHttpsServer::Request const&) { return reply; });
        master = std::make_shared<WaitingMaster>();
        std::vector<std::string> events;
        const std::string log = logged([&] {
            auto manager = make_manager(stall, limits);
            manager->startProfileDownload(master, {group("/files/Pack.zip")});
            events = master->wait_for_end(wait);
            manager->cancelAll();
        });
        EXPECT_FALSE(events.empty());
        // ASSERT macros return without a value and cannot be used in a function that answers a
        // number, so an empty list is caught here by hand before its last event is read.
        const std::string shown = events.empty() ? std::string() : events.back();
        EXPECT_TRUE(shown.starts_with("failed: Failed to download camera profile. Stopped: ")) << shown;
        EXPECT_NE(shown.find(named), std::string::npos) << shown;
        EXPECT_NE(log.find(named), std::string::npos) << log;
        expect_nothing_changed();
        // The count has to be taken before the server is destroyed on the next line.
        const std::size_t requests = server->requests().size();
        server.reset();
        return requests;
    }

    // The paths below are built from this member, so it must stay declared before them. It is also
    // destroyed after the server, whose files lie inside it.
    velmora_test::ScratchFolder scratch{"downloads"};
    fs::path staging = scratch.path() / "tmp";
    fs::path profiles = scratch.path() / "root" / "VLProfiles";
    fs::path resources = scratch.path() / "root" / "Resources";
    std::unique_ptr<LoopbackHttpsServer> server;
    std::shared_ptr<WaitingMaster> master = std::make_shared<WaitingMaster>();
    // Filled without a lock from the manager's calls; the tests read it after cancelAll().
    std::vector<std::string> helper_requests;
    bool helper_works = true;
};

TEST_F(Downloads, EachArchiveIsUnpackedAndInstalledAndNothingIsLeftInStaging) {
    const std::string sony = zip_bytes(scratch.path(), {{"Sony/Sony_profile.pack", std::string(300000, 's')}});
    // This archive has an entry for its folder and the one above has none; both forms must unpack
    // to the same layout.
    const std::string pack = zip_bytes(scratch.path(), {{"Pack/", "", ZipEntry::folder},
                                                        {"Pack/Pack_new_profile.pack", "new pack"},
                                                        {"Pack/ViewLUTs/lut_file.tin", "lut"}});
    serve([&](LoopbackHttpsServer::Request const& r) {
        if (r.path == "/files/Sony.zip") return LoopbackHttpsServer::Reply{200, sony};
        if (r.path == "/files/Pack.zip") return LoopbackHttpsServer::Reply{200, pack};
        return LoopbackHttpsServer::Reply{404, "no"};
    });
    auto manager = make_manager();
    manager->startProfileDownload(master, {group("/files/Sony.zip"), group("/files/Pack.zip")});
    const auto events = master->wait_for_end();
    manager->cancelAll();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "reset");
    // The end of the downloads is looked for anywhere in the list, since its place among the other
    // events is not fixed; only the first and last events are.
    EXPECT_NE(std::find(events.begin(), events.end(), "download"), events.end());
    EXPECT_EQ(events.back(), "install");
    EXPECT_EQ(tree(profiles / "Sony"), (std::map<std::string, std::string>{{"Sony_profile.pack", std::string(300000, 's')}}));
    // The installed folder is replaced whole.
    EXPECT_EQ(tree(profiles / "Pack"),
              (std::map<std::string, std::string>{{"Pack_new_profile.pack", "new pack"}, {"ViewLUTs/lut_file.tin", "lut"}}));
    EXPECT_TRUE(fs::is_empty(staging));
    EXPECT_DOUBLE_EQ(manager->getTotalProgress(), 100.0);
    EXPECT_TRUE(manager->areDownloadsFinished());
    ASSERT_EQ(helper_requests.size(), 2u);
    // One request was made for each archive, and the source in it lies inside staging: the helper
    // is handed unpacked files there, not the downloaded archive's final place.
    EXPECT_EQ(helper_requests[0].rfind("MoveProfile:" + staging.string() + "/", 0), 0u) << helper_requests[0];
}

TEST_F(Downloads, FailuresInstallNothingDeleteNothingInstalledAndRemoveTheirOwnFiles) {
    // This sound archive serves the rows with the server error, the cut connection and the refused
    // install, so that the status, the cut or the helper alone can be what makes them fail. The
    // rows with a bad entry put a harmless one before it, which shows that one bad entry refuses
    // the whole archive.
    const std::string good = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", std::string(200000, 'n')}});
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply reply;
        bool helper_works;
        const char* failure;
    } cases[] = {
        {"not found", {404, "<html>Not found</html>"}, true, "Failed to download camera profile."},
        {"server error with an archive", {500, good}, true, "Failed to download camera profile."},
        {"cut connection", {200, good, 0ms, {}, {}, false, good.size() / 2, 0ms}, true, "Failed to download camera profile."},
        {"zip-slip", {200, zip_bytes(scratch.path(), {{"Pack/ok_profile.pack", "x"}, {"../../escaped.pack", "x"}})}, true,
         "Failed to unpack camera profile."},
        {"link in archive", {200, zip_bytes(scratch.path(), {{"Pack/ok_profile.pack", "x"}, {"Pack/l.pack", "/etc", ZipEntry::symlink}})},
         true, "Failed to unpack camera profile."},
        {"hostile name", {200, zip_bytes(scratch.path(), {{"Pack/ok_profile.pack", "x"}, {"Pack/\x1b[2J.pack", "x"}})}, true,
         "Failed to unpack camera profile."},
        {"not an archive", {200, "<html>maintenance</html>"}, true, "Failed to unpack camera profile."},
        {"install refused", {200, good}, false, "Failed to install camera profile."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        serve([&](LoopbackHttpsServer::Request const&) { return c.reply; });
        helper_works = c.helper_works;
        master = std::make_shared<WaitingMaster>();
        auto manager = make_manager();
        manager->startProfileDownload(master, {group("/files/Pack.zip")});
        const auto events = master->wait_for_end();
        manager->cancelAll();
        ASSERT_FALSE(events.empty());
        // The whole text is compared, so these failures must not carry the "Stopped:" reason that
        // limits add.
        EXPECT_EQ(events.back(), std::string("failed: ") + c.failure);
        expect_nothing_changed();
        // From a folder directly inside staging, "../../escaped.pack" leads to the scratch folder
        // itself, so this is where an entry that got out would land.
        EXPECT_FALSE(fs::exists(scratch.path() / "escaped.pack"));
        server.reset();
    }
}

// A body of `size` bytes that differs from every other of `seed`.
std::string noise(std::size_t size, unsigned seed) {
    // The generator's sequence is fixed by the C++ standard, so the same size and seed give the
    // same bytes again and a test can rebuild the content it expects. Such bytes hardly compress,
    // which keeps an archive about as large as its body.
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Each stall is resumed with a range from where the download stopped last,
// under the ETag of the first reply.
TEST_F(Downloads, AStalledDownloadResumesEachTimeFromWhereItStoppedLast) {
    std::string letters;
    for (int i = 0; i < 400000; ++i) letters += static_cast<char>('a' + i % 26);
    struct Case {
        const char* what;
        std::string body;
        std::vector<double> cuts;  // where each stalled reply stops, as parts of the archive
    } cases[] = {
        {"one stall", letters, {1.0 / 2}},
        {"two stalls", noise(300000, 1), {1.0 / 3, 1.0 / 4}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", c.body}});
        std::vector<std::size_t> cuts;
        // A cut counts from the start of its own reply, not of the archive. With an archive of
        // 300000 bytes and the parts 1/3 and 1/4, about 100000 bytes arrive, then about 75000
        // more.
        for (double part : c.cuts) cuts.push_back(static_cast<std::size_t>(archive.size() * part));
        std::mutex m;
        std::size_t requests = 0;
        serve([&](LoopbackHttpsServer::Request const&) {
            // The handler may run on several of the server's threads, and the count decides which
            // reply is cut, so both happen under the lock.
            std::lock_guard lock(m);
            LoopbackHttpsServer::Reply reply{200, archive, 0ms, {{"ETag", "\"v1\""}}, {}, true};
            if (requests < cuts.size()) {
                reply.cut_after = cuts[requests];
                // The server holds the connection for 5 s, longer than the 1 s the client waits
                // without data, so it is the client that gives up and resumes.
                reply.stall = 5s;
            }
            ++requests;
            return reply;
        });
        const auto events = download_resuming_after(1s);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "install");
        const auto seen = server->requests();
        ASSERT_EQ(seen.size(), cuts.size() + 1);
        EXPECT_EQ(seen[0].headers.count("range"), 0u);
        std::size_t offset = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            // Offsets add up over the resumes: after 100000 and 75000 bytes the second range must
            // be "bytes=175000-". A client that counted the last reply alone would ask for
            // "bytes=75000-".
            offset += cuts[i];
            EXPECT_EQ(seen[i + 1].headers.at("range"), "bytes=" + std::to_string(offset) + "-") << "resume " << i + 1;
            // If-Range asks for the range only while the ETag still holds; otherwise the server
            // may send the whole file, so parts of two versions are not joined.
            EXPECT_EQ(seen[i + 1].headers.at("if-range"), "\"v1\"");
        }
        EXPECT_EQ(tree(profiles / "Pack"), (std::map<std::string, std::string>{{"Pack_new_profile.pack", c.body}}));
        EXPECT_TRUE(fs::is_empty(staging));
        server.reset();
    }
}

TEST_F(Downloads, ARangeReplyOfAnotherVersionOrFromAnotherStartMakesTheFileStartAgainFromZero) {
    const std::string v1 = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", noise(300000, 1)}});
    const std::string v2 = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", noise(300000, 2)}});
    // With equal sizes the length cannot give the change away, so the ETag is what has to tell the
    // two versions apart.
    ASSERT_EQ(v1.size(), v2.size());
    const std::size_t half = v1.size() / 2;
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply resumed;  // the answer to the range request
        std::string installed;
    } cases[] = {
        // The file changed: the server answers the range anyway, under its new ETag.
        {"new ETag", {200, v2, 0ms, {{"ETag", "\"v2\""}}, {}, true, std::nullopt, 0ms, std::nullopt, true}, noise(300000, 2)},
        // The same version, but not from where the download stopped.
        {"other start", {200, v1, 0ms, {{"ETag", "\"v1\""}}, {}, true, std::nullopt, 0ms, half - 1000}, noise(300000, 1)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex m;
        int requests = 0;
        serve([&](LoopbackHttpsServer::Request const&) {
            std::lock_guard lock(m);
            // The first request gets half the archive and then silence, which leads to the range
            // request that the case is about.
            if (requests++ == 0) {
                LoopbackHttpsServer::Reply first{200, v1, 0ms, {{"ETag", "\"v1\""}}, {}, true, half, 5s};
                return first;
            }
            // Answers both the range request and the request after it. That last one asks for no
            // range, so it must bring the complete archive.
            return c.resumed;
        });
        const auto events = download_resuming_after(1s);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "install");
        const auto seen = server->requests();
        // Three requests: the one that stalled, the resume whose reply is rejected, and the new
        // start.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1].headers.at("range"), "bytes=" + std::to_string(half) + "-");
        EXPECT_EQ(seen[2].headers.count("range"), 0u) << "started again from zero";
        // The content must be that of one version from its first byte; a half of the first reply
        // joined to the second would differ here or fail to unpack.
        EXPECT_EQ(tree(profiles / "Pack"), (std::map<std::string, std::string>{{"Pack_new_profile.pack", c.installed}}));
        EXPECT_TRUE(fs::is_empty(staging));
        server.reset();
    }
}

TEST_F(Downloads, ADownloadThatStallsAfterEveryResumeOrTricklesEndsWithTheLimitNamed) {
    const std::string archive = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", noise(100000, 3)}});
    vlutilities::DownloadLimits few_resumes;
    // Three resumes after the first request make the four requests expected below. At 1000 bytes a
    // reply they bring at most 4000 bytes of an archive of over 100000, so the download cannot
    // finish first.
    few_resumes.max_resumes = 3;
    vlutilities::DownloadLimits fast_enough;
    // One byte every 50 ms is about 20 bytes a second, far below this rate, while the gaps are far
    // below the stall time of 1 s. The rate limit is thus the one that stops the trickle, and it
    // does so without a resume.
    fast_enough.min_bytes_per_second = 2000;
    fast_enough.rate_window = 2s;
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply reply;
        vlutilities::DownloadLimits limits;
        std::size_t requests;
        const char* named;
    } cases[] = {
        // 1000 bytes, then nothing: each resume stalls again.
        {"stalls after every resume", {200, archive, 0ms, {{"ETag", "\"v1\""}}, {}, true, std::size_t{1000}, 10s},
         few_resumes, 4, "\"download_max_resumes\""},
        // A byte every 50 ms never stalls.
        {"trickles", {200, archive, 0ms, {{"ETag", "\"v1\""}}, {}, true, std::nullopt, 0ms, std::nullopt, false, 50ms},
         fast_enough, 1, "\"download_min_bytes_per_second\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expect_stopped_by_limit(c.reply, c.limits, 1s, 25s, c.named), c.requests);
    }
}

TEST_F(Downloads, ADownloadLargerThanItsLimitOrTheFreeSpaceReserveIsRefusedBeforeItIsWritten) {
    vlutilities::DownloadLimits small;
    small.max_download_bytes = 4 * vlutilities::mebibyte;
    vlutilities::DownloadLimits no_room;
    // 2 to the power of 60 bytes is more than any ordinary disk has free, so the refusal does not
    // depend on the machine the test runs on.
    no_room.free_space_reserve = std::uint64_t{1} << 60;
    // 6 MiB of noise stay above the limit of 4 MiB after zipping. The endless body declares no
    // length, so there the limit has to act on the bytes as they arrive.
    const std::string large = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", noise(6 << 20, 4)}});
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply reply;
        vlutilities::DownloadLimits limits;
        const char* named;
    } cases[] = {
        // A chunked body of zeros that never ends.
        {"endless body", {200, "", 0ms, {}, {}, false, std::nullopt, 0ms, std::nullopt, false, 0ms, std::uint64_t{64} << 20},
         small, "\"download_max_megabytes\""},
        {"declared too large", {200, large}, small, "\"download_max_megabytes\""},
        {"no room on the disk", {200, large}, no_room, "\"free_space_reserve_megabytes\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The stall time of 200 s is well past the 20 s waited for an end, so a stall cannot be
        // what stops these downloads.
        expect_stopped_by_limit(c.reply, c.limits, 200s, 20s, c.named);
    }
}

TEST_F(Downloads, AnArchiveUnpackingBeyondItsLimitsIsRefusedBeforeItIsUnpacked) {
    // 40 MiB of zeros in a zip of some 40 KiB.
    const std::string bomb = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", std::string(40 << 20, '\0')}});
    serve([&](LoopbackHttpsServer::Request const&) { return LoopbackHttpsServer::Reply{200, bomb}; });
    std::vector<std::string> events;
    const std::string log = logged([&] {
        // Runs under the default limits. The archive unpacks to about a thousand times its size,
        // so the ratio is the limit to be named although the download itself is small.
        auto manager = make_manager();
        manager->startProfileDownload(master, {group("/files/Pack.zip")});
        events = master->wait_for_end();
        manager->cancelAll();
    });
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().starts_with("failed: Failed to unpack camera profile. Stopped: it unpacks to "))
        << events.back();
    EXPECT_NE(events.back().find("\"unpack_max_ratio\""), std::string::npos) << events.back();
    EXPECT_NE(log.find("\"unpack_max_ratio\""), std::string::npos) << log;
    expect_nothing_changed();
}

TEST_F(Downloads, OnlyHttpsAddressesAreFollowed) {
    serve([&](LoopbackHttpsServer::Request const&) {
        return LoopbackHttpsServer::Reply{302, "", 0ms, {{"Location", "http://127.0.0.1:1/Pack.zip"}}};
    });
    URLGroup plain;
    // Uses the port of the running server, so the scheme is the only thing wrong with the address.
    // It stands second in the request: the https group before it does not save the run.
    plain.setUsaURL("http://127.0.0.1:" + std::to_string(server->port()) + "/files/Pack.zip");
    auto manager = make_manager();
    manager->startProfileDownload(master, {group("/files/Other.zip"), plain});
    auto events = master->wait_for_end();
    EXPECT_EQ(events.back(), "failed: Failed due to invalid data from server");
    manager->cancelAll();
    // A redirect to plain http is not followed.
    master = std::make_shared<WaitingMaster>();
    manager = make_manager();
    manager->startProfileDownload(master, {group("/files/Pack.zip")});
    events = master->wait_for_end();
    manager->cancelAll();
    EXPECT_EQ(events.back(), "failed: Failed to download camera profile. Stopped: the server sent the download on to an "
                             "address that is not https; it was not followed.");
    expect_nothing_changed();
}

TEST_F(Downloads, CancellingRemovesThePartialFileAndReportsNothing) {
    serve([&](LoopbackHttpsServer::Request const&) {
        // Sends 300000 bytes of 1 MiB and then holds the connection for 20 s, which leaves time to
        // cancel in the middle of the file.
        return LoopbackHttpsServer::Reply{200, std::string(1 << 20, 'z'), 0ms, {}, {}, false, std::size_t{300000}, 20s};
    });
    auto manager = make_manager();
    manager->startProfileDownload(master, {group("/files/Pack.zip")});
    // Waits up to 5 s for the first bytes to be written, so that there is a partial file for the
    // cancel to remove.
    for (int i = 0; i < 500; ++i) {
        const auto files = manager->fileProgress();
        if (!files.empty() && files[0].written > 0) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(manager->fileProgress().size(), 1u);
    EXPECT_GT(manager->fileProgress()[0].written, 0);
    // The partial file has a name of its own: Pack-XXXXXX.zip.
    std::vector<std::string> partial;
    for (auto const& e : fs::directory_iterator(staging)) partial.push_back(e.path().filename());
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].size(), std::string("Pack-XXXXXX.zip").size());
    EXPECT_EQ(partial[0].rfind("Pack-", 0), 0u) << partial[0];
    // "Pack-" and the six characters that make the name unique take 5 + 6 = 11 places, so the
    // extension starts at index 11.
    EXPECT_EQ(partial[0].substr(11), ".zip");
    manager->cancelAll();
    // The reset comes from the start of the run. The cancel adds nothing to it, not even a
    // failure.
    EXPECT_EQ(master->events(), (std::vector<std::string>{"reset"}));
    expect_nothing_changed();
}

TEST_F(Downloads, ACameraListIsReadBeforeItIsInstalledAndJudgedAtItsDestination) {
    const std::string list =
        R"(<manufacturers><manufacturer name="Sony"><models><model name="FX6"><profiles>)"
        R"(<profile id="1" pack="Sony" name="S-Log3" range="Full" delog="SLog3"/></profiles></model></models></manufacturer></manufacturers>)";
    // One path gets a readable list and all others get broken XML with status 200, so the second
    // download succeeds as a transfer and fails when the list is read.
    serve([&](LoopbackHttpsServer::Request const& r) {
        if (r.path == "/vlCameraList_v4.xml") return LoopbackHttpsServer::Reply{200, list};
        return LoopbackHttpsServer::Reply{200, "<manufacturers><not closed>"};
    });
    auto manager = make_manager();
    manager->startXMLDownload(master, {group("/vlCameraList_v4.xml")});
    auto events = master->wait_for_end();
    manager->cancelAll();
    EXPECT_EQ(events.back(), "install");
    EXPECT_EQ(read_file(resources / "vlCameraList_v4.xml"), list);

    master = std::make_shared<WaitingMaster>();
    manager = make_manager();
    manager->startXMLDownload(master, {group("/vlCameraList_v5.xml")});
    events = master->wait_for_end();
    manager->cancelAll();
    EXPECT_EQ(events.back(), "failed: Failed to install camera list XML.");
    EXPECT_FALSE(fs::exists(resources / "vlCameraList_v5.xml"));
    EXPECT_TRUE(fs::is_empty(staging));
    EXPECT_EQ(helper_requests.size(), 1u);  // the bad list never reached the helper

    // The helper leaves the list where it is: not installed, and the
    // program's own file is removed.
    helper_works = false;
    master = std::make_shared<WaitingMaster>();
    manager = make_manager();
    manager->startXMLDownload(master, {group("/vlCameraList_v4.xml")});
    // The copy installed in the first part would otherwise still stand at the destination, where
    // the manager looks to see whether the install worked.
    fs::remove(resources / "vlCameraList_v4.xml");
    events = master->wait_for_end();
    manager->cancelAll();
    EXPECT_EQ(events.back(), "failed: Failed to install camera list XML.");
    EXPECT_TRUE(fs::is_empty(staging));
}

TEST_F(Downloads, APackRequestKeepsARecordItNamesAndAGroupWithoutAddressStopsEverything) {
    const std::string sony = zip_bytes(scratch.path(), {{"Sony/Sony_profile.pack", "sony"}});
    const std::string arri = zip_bytes(scratch.path(), {{"Arri/Arri_profile.pack", "arri"}});
    const std::string pack = zip_bytes(scratch.path(), {{"Pack/Pack_new_profile.pack", "pack"}});
    serve([&](LoopbackHttpsServer::Request const& r) {
        if (r.path == "/Sony.zip") return LoopbackHttpsServer::Reply{200, sony};
        if (r.path == "/Arri.zip") return LoopbackHttpsServer::Reply{200, arri};
        return LoopbackHttpsServer::Reply{200, pack};
    });
    auto manager = make_manager();
    manager->startProfileDownload(master, {group("/Sony.zip"), group("/Arri.zip")});
    ASSERT_EQ(master->wait_for_end().back(), "install");
    manager->cancelAll();
    // The pack's groups repeat Sony's address: that record stays and is not
    // fetched again; Arri's record is dropped.
    master = std::make_shared<WaitingMaster>();
    URLGroup repeat;
    // This address is new to the manager, so the kept record can be recognised only by the USA
    // address set on the next line.
    repeat.setEuropeURL(server->base_url() + "/elsewhere/Sony.zip");
    repeat.setUsaURL(server->base_url() + "/Sony.zip");
    // The same manager is started a second time, since the records under test live in it from one
    // start to the next.
    manager->startProfileDownload(master, {repeat, group("/Pack.zip")});
    ASSERT_EQ(master->wait_for_end().back(), "install");
    manager->cancelAll();
    std::vector<std::string> names;
    for (auto const& f : manager->fileProgress()) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Sony.zip", "Pack.zip"}));
    int sony_fetches = 0;
    // The comparison adds 1 for a match and 0 otherwise; the address under "/elsewhere" is not
    // counted.
    for (auto const& r : server->requests()) sony_fetches += r.path == "/Sony.zip";
    EXPECT_EQ(sony_fetches, 1);

    // A group without any address among three: nothing is left running and
    // one failure is sent.
    master = std::make_shared<WaitingMaster>();
    manager = make_manager();
    // The empty group stands in the middle, so the run must be given up as a whole, including the
    // sound group before it.
    manager->startProfileDownload(master, {group("/Sony.zip"), URLGroup{}, group("/Arri.zip")});
    // Read without waiting: the failure is sent before the start call returns, and no reset goes
    // ahead of it.
    EXPECT_EQ(master->events(), (std::vector<std::string>{"failed: Failed due to invalid data from server"}));
    EXPECT_TRUE(manager->fileProgress().empty());
    manager->cancelAll();
    EXPECT_TRUE(fs::is_empty(staging));
}

// The most threads and open descriptors this process had while it was
// watched, every few milliseconds.
class resource_watch {
public:
    // Samples from a thread of its own. A peak between two samples can be missed, so the figures
    // are lower bounds, and they include the sampling thread and the descriptor it opens to list a
    // folder.
    resource_watch() {
        thread_ = std::thread([this] {
            while (!stop_) {
                // Reading, comparing and storing need not be one atomic step, because this thread
                // is the only writer; the atomics are for the readers.
                threads_ = std::max(threads_.load(), entries("/proc/self/task"));
                files_ = std::max(files_.load(), entries("/proc/self/fd"));
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~resource_watch() { stop(); }
    // May be called more than once: a test stops the watch before it reads the figures, and the
    // destructor then finds nothing left to join.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t threads() const { return threads_; }
    std::size_t files() const { return files_; }
    static std::size_t entries(const char* folder) {
        std::size_t n = 0;
        std::error_code error;
        // Threads and descriptors come and go while the folder is listed, so the error-code forms
        // are used and an error ends the count instead of throwing. A folder that cannot be opened
        // counts as 0.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
        return n;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> threads_{0}, files_{0};
    std::thread thread_;
};

// A run has at most its few transfers going at once (the others wait their
// turn and open nothing), and a reply naming more files than its limit is
// refused whole, before anything starts, naming the limit.
TEST_F(Downloads, ARunHasAFewTransfersAtATimeAndAReplyNamingMoreFilesThanItsLimitIsRefusedWhole) {
    vlutilities::DownloadLimits limits;
    limits.max_parallel_downloads = 3;
    limits.max_files = 12;
    std::map<std::string, std::string> archives;
    // Runs to 12 inclusive and so makes 13 archives: twelve for the run at the limit and one more
    // for the request past it.
    for (int i = 0; i <= 12; ++i) {
        const std::string name = "Pack" + std::to_string(i);
        archives["/files/" + name + ".zip"] = zip_bytes(scratch.path(), {{name + "/" + name + "_profile.pack", name}});
    }
    std::mutex m;
    int running = 0, most = 0;
    server = std::make_unique<LoopbackHttpsServer>(
        scratch.path() / "tls",
        [&](LoopbackHttpsServer::Request const& r) {
            {
                std::lock_guard lock(m);
                most = std::max(most, ++running);
            }
            // Sleeps without the lock, so that requests overlap and the highest count shows how
            // many transfers run together. Holding the lock here would let the handlers through
            // one by one.
            std::this_thread::sleep_for(150ms);
            std::lock_guard lock(m);
            --running;
            auto it = archives.find(r.path);
            return it == archives.end() ? LoopbackHttpsServer::Reply{404, "no"} : LoopbackHttpsServer::Reply{200, it->second};
        },
        64);
    std::vector<URLGroup> groups;
    for (int i = 0; i < 12; ++i) groups.push_back(group("/files/Pack" + std::to_string(i) + ".zip"));

    // At the limit: every file, three at a time.
    const std::size_t threads_before = resource_watch::entries("/proc/self/task");
    const std::size_t files_before = resource_watch::entries("/proc/self/fd");
    auto manager = make_manager(200s, limits);
    std::vector<std::string> events;
    {
        // The allowance is 3 * 2 + 4 = 10 threads and 3 * 5 + 8 = 23 descriptors above the start.
        // Twelve transfers at once would take 24 threads and 60 descriptors by the same reckoning,
        // and so would be noticed.
        resource_watch watch;
        manager->startProfileDownload(master, groups);
        events = master->wait_for_end(60s);
        watch.stop();
        // Per transfer its thread and the server's; descriptors: its file,
        // its connection, the server's end of it and libcurl's wake-up pair,
        // and those of the one archive being unpacked.
        EXPECT_LE(watch.threads(), threads_before + 3 * 2 + 4) << "before: " << threads_before;
        EXPECT_LE(watch.files(), files_before + 3 * 5 + 8) << "before: " << files_before;
    }
    manager->cancelAll();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "install");
    EXPECT_LE(most, 3);
    // Guards the other side: a manager that ran the files one after another would also keep within
    // the limit of three.
    EXPECT_GE(most, 2) << "the transfers ran one at a time";
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Pack" + std::to_string(i);
        EXPECT_EQ(tree(profiles / name), (std::map<std::string, std::string>{{name + "_profile.pack", name}})) << name;
    }
    EXPECT_EQ(server->requests().size(), 12u);
    EXPECT_TRUE(fs::is_empty(staging));

    // One past it: nothing starts.
    groups.push_back(group("/files/Pack12.zip"));
    // Both start calls must refuse 13 groups in the same way; they differ in the first sentence of
    // the failure.
    for (bool lists : {false, true}) {
        SCOPED_TRACE(lists ? "camera lists" : "profiles");
        master = std::make_shared<WaitingMaster>();
        manager = make_manager(200s, limits);
        const std::string log = logged([&] {
            if (lists)
                manager->startXMLDownload(master, groups);
            else
                manager->startProfileDownload(master, groups);
        });
        const std::string stopped = " Stopped: the reply names 13 files, more than the limit of 12 (setting \"download_max_files\").";
        // The one failure is there as soon as the start call returns, without a reset before it,
        // so the refusal comes ahead of any other step.
        EXPECT_EQ(master->events(),
                  (std::vector<std::string>{"failed: " +
                                            std::string(lists ? "Failed to download camera list XML." : "Failed due to invalid data from server.") +
                                            stopped}));
        EXPECT_NE(log.find("\"download_max_files\""), std::string::npos) << log;
        EXPECT_TRUE(manager->fileProgress().empty());
        manager->cancelAll();
        // Still the twelve requests of the run above, as the same server is used: the refused
        // starts sent nothing.
        EXPECT_EQ(server->requests().size(), 12u);
        EXPECT_TRUE(fs::is_empty(staging));
    }
}

TEST_F(Downloads, WithoutRecordsProgressIsZeroAndEverythingCountsAsFinished) {
    // No request is expected, but make_manager() reads the certificate of a running server.
    serve([](LoopbackHttpsServer::Request const&) { return LoopbackHttpsServer::Reply{}; });
    auto manager = make_manager();
    // With no records there is no total to divide by; the answer is a plain 0.0, while the
    // finished check below counts an empty set as done.
    EXPECT_EQ(manager->getTotalProgress(), 0.0);
    EXPECT_TRUE(manager->areDownloadsFinished());
    // No list needs downloading: completion at once.
    manager->startXMLDownload(master, {});
    EXPECT_EQ(master->events(), (std::vector<std::string>{"install"}));
}

}  // namespace
