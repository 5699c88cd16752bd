// Whole download runs of the installed utility application against the
// maker's server on loopback: the real helper, installed by the fixed
// installer and run as root inside a scratch root, installs what the
// program downloads and unpacks; afterwards the plug-in renders with the
// installed profiles. Failure runs install nothing and delete nothing.

#include <sys/mount.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include <sstream>

#include <gtest/gtest.h>

#include "helper_tool/tests/process_rig.h"
#include "pipeline/camera_list.h"
#include "platform/paths.h"
#include "tools/camera_list_writer.h"
#include "tools/demo_reference.h"
#include "tools/demo_set.h"
#include "platform/tests/small_file_system.h"
#include "utilities_app/tests/loopback_https_server.h"
#include "utilities_app/tests/zip_writer.h"

namespace {

using namespace std::chrono_literals;
using namespace heron::testing;
namespace fs = std::filesystem;
namespace demo = testdata::demo;
using velmora_test::free_bytes;
using velmora_test::free_space_watch;
using velmora_test::LoopbackHttpsServer;
using velmora_test::small_file_system;
using velmora_test::ZipEntry;

const demo::camera_description& sony() { return demo::describe(demo::camera::sony_slog3); }
const demo::camera_description& arri() { return demo::describe(demo::camera::arri_logc3); }

// Small packs: the demo cameras with 9-point LUTs.
std::string small_pack(demo::camera c) {
    const auto bytes = demo::pack_file(c, 9);
    return std::string(bytes.begin(), bytes.end());
}

std::string zip_of(const fs::path& scratch, std::vector<ZipEntry> const& entries) {
    const fs::path file = scratch / "made.zip";
    fs::remove(file);
    velmora_test::write_zip(file, entries);
    return read_file(file);
}

std::string profile_archive(const fs::path& scratch, const demo::camera_description& d, std::string const& pack) {
    return zip_of(scratch, {{d.pack + "/", "", ZipEntry::folder}, {d.pack + "/" + d.pack + ".pack", pack}});
}


class DownloadRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper is installed and run as root inside a scratch root";
    }

    // The installed product with its helper running, and a user's home.
    void install_product() {
        make_product_layout(root);
        install_program(VLUTILITIES_EXECUTABLE, utility_path(root));
        install_program(HERON_TOOL_PATH, root / (bundle + "/Contents/Library/LaunchServices/com.bkw.HeronTool"));
        ASSERT_EQ(run_as(0, {HERON_INSTALL_TEST_PATH}, {{"VELMORA_ROOT", root.path()}}).status, 0);
        helper = std::make_unique<launched_helper>(root, root / "/Library/PrivilegedHelperTools/com.bkw.HeronTool");
        // What the product brings besides profiles and the camera list.
        demo::write_demo_resources(root / "/Library/Application Support/Velmora/Resources");
        for (const char* folder : {"/home/user", "/home/user/.config", "/home/user/.config/Velmora", "/home/user/Library",
                                   "/home/user/Library/Application Support",
                                   "/home/user/Library/Application Support/Velmora",
                                   "/home/user/Library/Application Support/Velmora/Logs"}) {
            make_folder(root / folder, 0755);
            ASSERT_EQ(::chown((root / folder).c_str(), client_uid, client_uid), 0);
        }
    }

    void serve(LoopbackHttpsServer::Handler files) {
        server = std::make_unique<LoopbackHttpsServer>(root / "/server", [this, files](LoopbackHttpsServer::Request const& r) {
            LoopbackHttpsServer::Reply reply;
            if (r.method == "POST" && r.body.rfind("event_name=DOWNLOAD_PS&event_data=", 0) == 0) {
                const std::string id = r.body.substr(r.body.rfind('=') + 1);
                if (!profile_reply.empty()) reply.body = profile_reply;
                else for (auto const* d : {&sony(), &arri()})
                    if (std::to_string(d->profile_id) == id)
                        reply.body = "<Reply><ProfilesVL><url server_id=\"1\" url=\"" + server_url + "/packs/" + d->pack +
                                     ".zip\"/></ProfilesVL></Reply>";
            } else if (r.method == "POST" && r.body == "event_name=XML_DOWNLOAD") {
                reply.body = "<Reply><Server><bucket server_id=\"1\" domain=\"" + server_url +
                             "\"/></Server><xml_path><velmora path=\"/lists/vlCameraList_v2.xml\"/></xml_path></Reply>";
            } else if (r.method == "GET" && r.path == "/lists/vlCameraList_v2.xml") {
                reply.body = demo::camera_list();
            } else {
                reply = files(r);
            }
            return reply;
        }, 32, std::chrono::seconds(120));
        ::chmod((root / "/server").c_str(), 0755);
        ::chmod(server->certificate_file().c_str(), 0644);
        server_url = server->base_url();
        // The user's settings: the server, its certificate, a short stall
        // time, and a helper already installed.
        write_file(root / "/home/user/.config/Velmora/VLUtilities.conf",
                   "info_server=" + server_url + "\nca_bundle=" + server->certificate_file().string() +
                       "\ndownload_stall_seconds=1\nhelper_version=1.0\n" + extra_settings);
        ::chown((root / "/home/user/.config/Velmora/VLUtilities.conf").c_str(), client_uid, client_uid);
    }

    run_result download(std::vector<std::string> ids, std::chrono::seconds limit = 60s) {
        std::vector<std::string> arguments = {utility_path(root), "DOWNLOAD"};
        arguments.insert(arguments.end(), ids.begin(), ids.end());
        arguments.push_back(ids.size() > 1 ? "Mutiple Profiles" : "Model - Profile");
        return run_as(client_uid, arguments, {{"VELMORA_ROOT", root.path()}, {"HOME", "/home/user"}}, limit);
    }

    // The same run through the download window without a display: what the
    // window showed, one line a change, and the program's end.
    struct window_run {
        run_result result;
        std::vector<std::string> shown;
        std::vector<std::string> states;  // consecutive repeats folded
    };
    window_run download_in_window(std::vector<std::string> ids) {
        const std::string folder = root / ("/home/user/window-" + std::to_string(++window_runs));
        make_folder(folder, 0755);
        EXPECT_EQ(::chown(folder.c_str(), client_uid, client_uid), 0);
        std::vector<std::string> arguments = {utility_path(root), "DOWNLOAD"};
        arguments.insert(arguments.end(), ids.begin(), ids.end());
        arguments.push_back(ids.size() > 1 ? "Mutiple Profiles" : "Model - Profile");
        window_run run;
        run.result = run_as(client_uid, arguments,
                            {{"VELMORA_ROOT", root.path()}, {"HOME", "/home/user"}, {"VLUTILITIES_WINDOW_RECORD", folder}}, 60s);
        std::istringstream in(exists(folder + "/states.txt") ? read_file(folder + "/states.txt") : std::string());
        for (std::string l; std::getline(in, l);) {
            const std::string text = l.substr(l.find(' ') + 1);
            run.shown.push_back(text);
            const std::string name = text.substr(0, text.find(' '));
            if (run.states.empty() || run.states.back() != name) run.states.push_back(name);
        }
        fs::create_directories(DOWNLOAD_RUN_OUT);
        for (auto const& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".png")
                fs::copy_file(e.path(), fs::path(DOWNLOAD_RUN_OUT) / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 12) +
                                                                      "-window-" + std::to_string(window_runs) + "-" + e.path().filename().string()),
                              fs::copy_options::overwrite_existing);
        return run;
    }
    int window_runs = 0;

    run_result host(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VELMORA_HOST_EXECUTABLE);
        const char* cache = std::getenv("POCL_CACHE_DIR");
        const char* path = std::getenv("PATH");  // PoCL runs the linker
        return run_as(0, arguments,
                      {{"VELMORA_ROOT", root.path()}, {"HOME", "/demo"},
                       {"POCL_CACHE_DIR", cache ? cache : root / "/pocl-cache"},
                       {"PATH", path ? path : "/usr/bin:/bin"}},
                      300s);
    }

    std::string profile(const demo::camera_description& d) const {
        return root / ("/Library/Application Support/Velmora/VLProfiles/" + d.pack + "/" + d.pack + ".pack");
    }

    // What the user left in the staging folder.
    std::vector<std::string> staged() const {
        std::vector<std::string> names;
        for (auto const& e : fs::directory_iterator(velmora::platform::staging_folder()))
            names.push_back(e.path().filename());
        return names;
    }

    std::string log_text() const {
        std::string text;
        for (auto const& e : fs::directory_iterator(root / "/home/user/Library/Application Support/Velmora/Logs"))
            text += read_file(e.path());
        return text;
    }

    std::string extra_settings;  // further lines of the user's settings file
    std::string profile_reply;   // the reply to every profile request, when not empty
    scratch_root root;
    std::unique_ptr<small_file_system> small_disk;  // unmounted before the root goes
    std::unique_ptr<launched_helper> helper;
    std::unique_ptr<LoopbackHttpsServer> server;
    std::string server_url;
    const std::string bundle = "/Library/Application Support/Velmora/VLUtilities.app";
};

TEST_F(DownloadRun, TheHelperInstallsWhatWasDownloadedAndThePluginRendersWithIt) {
    install_product();
    const std::string sony_pack = small_pack(sony().id), arri_pack = small_pack(arri().id);
    std::map<std::string, std::string> archives = {{"/packs/" + sony().pack + ".zip", profile_archive(root.path(), sony(), sony_pack)},
                                                   {"/packs/" + arri().pack + ".zip", profile_archive(root.path(), arri(), arri_pack)}};
    serve([&](LoopbackHttpsServer::Request const& r) {
        auto it = archives.find(r.path);
        return it == archives.end() ? LoopbackHttpsServer::Reply{404, "no"} : LoopbackHttpsServer::Reply{200, it->second};
    });
    // Seen through the download window: fetched, installed by the helper,
    // done; the user presses Done and the program ends with status 0.
    const window_run run = download_in_window({std::to_string(sony().profile_id), std::to_string(arri().profile_id)});
    ASSERT_EQ(run.result.status, 0) << run.result.output << log_text();
    EXPECT_EQ(run.states, (std::vector<std::string>{"waiting", "downloading", "installing", "done"}));
    ASSERT_FALSE(run.shown.empty());
    EXPECT_EQ(run.shown.back(), "done | ring complete \"Profiles/ready to use\" | Done enabled | pack enabled");

    for (auto [d, pack] : {std::pair{&sony(), &sony_pack}, std::pair{&arri(), &arri_pack}}) {
        EXPECT_EQ(read_file(profile(*d)), *pack);
        EXPECT_EQ(status_of(profile(*d)).st_uid, 0u) << "handed to root";
    }
    EXPECT_EQ(read_file(root / "/Library/Application Support/Velmora/Resources/vlCameraList_v2.xml"), demo::camera_list());
    EXPECT_EQ(staged(), std::vector<std::string>{});

    // The plug-in finds the profiles and renders with them.
    const std::string chart = root / "/chart.png", matched = root / "/matched.png", settings = root / "/match.ini";
    write_file(settings, "source = " + std::to_string(sony().profile_id) + "\ntarget = " + std::to_string(arri().profile_id) + "\n");
    ASSERT_EQ(host({"chart", "--camera", std::to_string(sony().profile_id), "--out", chart, "--patch", "24"}).status, 0);
    const run_result render = host({"render", "--in", chart, "--out", matched, "--settings", settings});
    ASSERT_EQ(render.status, 0) << render.output;
    EXPECT_NE(read_file(matched), read_file(chart));
    fs::create_directories(DOWNLOAD_RUN_OUT);
    fs::copy_file(chart, fs::path(DOWNLOAD_RUN_OUT) / "chart_slog3.png", fs::copy_options::overwrite_existing);
    fs::copy_file(matched, fs::path(DOWNLOAD_RUN_OUT) / "matched_to_logc3_with_downloaded_profiles.png",
                  fs::copy_options::overwrite_existing);
}

// What the plug-in's camera list reader loads when run as `uid` (as the
// plug-in calls it): the newest list's file name, then one line a profile
// ("id pack"), or why it failed.
std::string camera_list_as(uid_t uid) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        std::string text;
        try {
            const auto folders = VelmoraCore::camera_list_folders();
            text = VelmoraCore::get_latest_camera_xml(folders).filename().string() + "\n";
            for (auto const& p : VelmoraCore::parse_camera_xml(folders)) text += std::to_string(p.id) + " " + p.pack + "\n";
        } catch (std::exception const& e) {
            text = std::string("failed: ") + e.what();
        }
        const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child ended with " + std::to_string(status);
}

// A plain run of a user whose files are private (umask 077): the pack it
// downloads and the camera list its refresh stages (private as well, a
// unique-name create) are installed by the helper readable by all. The user
// who asked reads the list and every file of the pack, the plug-in's camera
// list reader run as that user loads the new list (not the older one it
// falls back to), and the utility reports both installs as done.
TEST_F(DownloadRun, WhatTheHelperInstallsIsReadByTheUserWhoAskedAndThePluginLoadsTheNewList) {
    install_product();
    const std::string resources = root / "/Library/Application Support/Velmora/Resources";
    write_file(resources + "/vlCameraList_v1.xml",
               testdata::camera_list_xml({{"Older", {{"List", {{"7", "OlderPack", "Log", "Full", "OlderLog"}}}}}}));
    const std::string pack = small_pack(sony().id);
    const std::string d = sony().pack;
    const std::map<std::string, std::string> files = {
        {d + "/" + d + ".pack", pack}, {d + "/readme.txt", "read me"}, {d + "/Extras/Deeper/notes.txt", "notes"}};
    std::vector<ZipEntry> entries = {{d + "/", "", ZipEntry::folder}, {d + "/Extras/", "", ZipEntry::folder},
                                     {d + "/Extras/Deeper/", "", ZipEntry::folder}};
    for (auto const& [name, text] : files) entries.push_back({name, text});
    const std::string archive = zip_of(root.path(), entries);
    serve([&](LoopbackHttpsServer::Request const& r) {
        return r.path == "/packs/" + d + ".zip" ? LoopbackHttpsServer::Reply{200, archive}
                                                : LoopbackHttpsServer::Reply{404, "no"};
    });
    ASSERT_NE(camera_list_as(client_uid).find("7 OlderPack"), std::string::npos) << "the older list is readable";

    const mode_t umask_before = ::umask(077);
    const run_result run = download({std::to_string(sony().profile_id)});
    ::umask(umask_before);
    EXPECT_EQ(run.status, 0) << run.output << log_text();
    EXPECT_NE(run.output.find("Installed."), std::string::npos) << run.output;
    const std::string log = log_text();
    EXPECT_NE(log.find("Camera profile directory was moved: "), std::string::npos) << log;
    EXPECT_NE(log.find("Camera list XML was moved: "), std::string::npos) << log;
    EXPECT_NE(log.find("New XML(s) installed successfully, or XMLs already up to date"), std::string::npos) << log;
    for (const char* failure : {"was not moved", "Failed to install camera list XML.", "Failed to install camera profile."})
        EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;

    // Read as the user who asked, with the user's own program.
    const std::string list = resources + "/vlCameraList_v2.xml";
    const run_result list_read = run_as(client_uid, {"/bin/cat", list}, {});
    EXPECT_EQ(list_read.status, 0) << list_read.output;
    EXPECT_TRUE(list_read.output == demo::camera_list()) << list_read.output.substr(0, 200);
    EXPECT_EQ(mode_of(list), 0644u);
    EXPECT_EQ(status_of(list).st_uid, 0u);
    const std::string installed = root / ("/Library/Application Support/Velmora/VLProfiles/" + d);
    for (auto const& [name, text] : files) {
        const std::string path = installed + name.substr(d.size());
        const run_result read = run_as(client_uid, {"/bin/cat", path}, {});
        EXPECT_EQ(read.status, 0) << name << ": " << read.output;
        EXPECT_TRUE(read.output == text) << name;
        EXPECT_EQ(status_of(path).st_uid, 0u) << name;
    }
    for (const char* folder : {"", "/Extras", "/Extras/Deeper"}) EXPECT_EQ(mode_of(installed + folder), 0755u) << folder;

    // The plug-in's reader, as the user, loads the new list whole.
    std::string expected = "vlCameraList_v2.xml\n";
    for (auto const& c : demo::cameras()) expected += std::to_string(c.profile_id) + " " + c.pack + "\n";
    EXPECT_EQ(camera_list_as(client_uid), expected);
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

// An installed camera list that does not read (junk another user had
// installed, a folder) counts as missing: the next real refresh installs the
// served list, reports success only once it reads, and the plug-in loads it.
TEST_F(DownloadRun, AnInstalledListThatDoesNotReadIsReplacedByTheNextRefresh) {
    install_product();
    const std::string resources = root / "/Library/Application Support/Velmora/Resources";
    const std::string pack = small_pack(sony().id);
    const std::string archive = profile_archive(root.path(), sony(), pack);
    serve([&](LoopbackHttpsServer::Request const& r) {
        return r.path == "/packs/" + sony().pack + ".zip" ? LoopbackHttpsServer::Reply{200, archive}
                                                         : LoopbackHttpsServer::Reply{404, "no"};
    });
    std::string expected;
    for (auto const& c : demo::cameras()) expected += std::to_string(c.profile_id) + " " + c.pack + "\n";
    struct Case {
        const char* what;
        const char* name;
        bool folder;
    };
    for (const Case c : {Case{"18 bytes under the served list's name", "vlCameraList_v2.xml", false},
                         Case{"18 bytes under a later version", "vlCameraList_v5.xml", false},
                         Case{"a folder under a later version", "vlCameraList_v6.xml", true}}) {
        SCOPED_TRACE(c.what);
        for (auto const& e : fs::directory_iterator(resources))
            if (e.path().filename().string().rfind("vlCameraList_v", 0) == 0) fs::remove_all(e.path());
        for (auto const& e : fs::directory_iterator(root / "/home/user/Library/Application Support/Velmora/Logs"))
            fs::remove(e.path());
        const std::string junk = resources + "/" + c.name;
        if (c.folder) make_folder(junk, 0755);
        else write_file(junk, "not a camera list\n");
        const run_result run = download({std::to_string(sony().profile_id)});
        EXPECT_EQ(run.status, 0) << run.output << log_text();
        EXPECT_NE(run.output.find("Installed."), std::string::npos) << run.output;
        const std::string log = log_text();
        EXPECT_NE(log.find("Installed camera list cannot be read, counted as missing: "), std::string::npos) << log;
        EXPECT_NE(log.find("Camera list XML was moved: "), std::string::npos) << log;
        EXPECT_TRUE(read_file(resources + "/vlCameraList_v2.xml") == demo::camera_list());
        const std::string listed = camera_list_as(client_uid);
        EXPECT_EQ(listed.substr(listed.find('\n') + 1), expected) << listed;
    }
}

TEST_F(DownloadRun, FailedRunsInstallNothingDeleteNothingInstalledAndLeaveNothingBehind) {
    install_product();
    const std::string old_pack = small_pack(sony().id);
    const std::string new_pack = old_pack + std::string(50000, '\0');  // a later version
    const std::string good = profile_archive(root.path(), sony(), new_pack);
    const std::string slip = zip_of(root.path(), {{sony().pack + "/" + sony().pack + ".pack", new_pack},
                                                  {"../../Library/Application Support/Velmora/VLProfiles/Evil/Evil.pack", "x"}});
    const std::string link = zip_of(root.path(), {{sony().pack + "/" + sony().pack + ".pack", new_pack},
                                                  {sony().pack + "/ViewLUTs", "/Library/Application Support/Velmora", ZipEntry::symlink}});
    const std::string hostile = zip_of(root.path(), {{sony().pack + "/" + sony().pack + ".pack", new_pack},
                                                     {sony().pack + "/\x1b]0;owned\x07.pack", "x"}});
    // The helper refuses a folder without a profile file.
    const std::string no_profile = zip_of(root.path(), {{sony().pack + "/readme.txt", "no pack here"}});
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply reply;
        const char* failure;
    };
    const Case cases[] = {
        {"not found", {404, "<html>Not found</html>"}, "Failed to download camera profile."},
        {"cut connection", {200, good, 0ms, {}, {}, false, good.size() / 2}, "Failed to download camera profile."},
        {"zip-slip", {200, slip}, "Failed to unpack camera profile."},
        {"link in archive", {200, link}, "Failed to unpack camera profile."},
        {"hostile names", {200, hostile}, "Failed to unpack camera profile."},
        {"refused by the helper", {200, no_profile}, "Failed to install camera profile."},
    };
    // What an earlier run installed.
    std::map<std::string, std::string> archives = {{"/packs/" + sony().pack + ".zip", profile_archive(root.path(), sony(), old_pack)}};
    serve([&](LoopbackHttpsServer::Request const& r) {
        auto it = archives.find(r.path);
        return it == archives.end() ? LoopbackHttpsServer::Reply{404, "no"} : LoopbackHttpsServer::Reply{200, it->second};
    });
    ASSERT_EQ(download({std::to_string(sony().profile_id)}).status, 0) << log_text();
    ASSERT_EQ(read_file(profile(sony())), old_pack);
    const auto installed = status_of(profile(sony()));

    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        serve([&](LoopbackHttpsServer::Request const&) { return c.reply; });
        const run_result run = download({std::to_string(sony().profile_id)});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("Download failed: ") + c.failure), std::string::npos) << run.output;
        EXPECT_EQ(read_file(profile(sony())), old_pack);
        EXPECT_EQ(status_of(profile(sony())).st_ino, installed.st_ino);
        EXPECT_FALSE(exists(root / "/Library/Application Support/Velmora/VLProfiles/Evil"));
        EXPECT_EQ(staged(), std::vector<std::string>{});

        // The same failure through the download window: the sheet tells it,
        // the program ends with status 0 once the user presses Done, and
        // nothing changes on disk either.
        const window_run shown = download_in_window({std::to_string(sony().profile_id)});
        EXPECT_EQ(shown.result.status, 0) << shown.result.output;
        EXPECT_EQ(shown.states.back(), "failed");
        bool told = false;
        for (auto const& line : shown.shown)
            told |= line.find(std::string("sheet \"Error\": \"") + c.failure + "//Please contact:/") != std::string::npos;
        EXPECT_TRUE(told) << ::testing::PrintToString(shown.shown);
        EXPECT_EQ(read_file(profile(sony())), old_pack);
        EXPECT_EQ(status_of(profile(sony())).st_ino, installed.st_ino);
        EXPECT_EQ(staged(), std::vector<std::string>{});
    }

    // A stall in the middle: the download resumes where it stopped and the
    // new version replaces the installed one.
    std::mutex m;
    int requests = 0;
    serve([&](LoopbackHttpsServer::Request const&) {
        std::lock_guard lock(m);
        LoopbackHttpsServer::Reply reply{200, good, 0ms, {{"ETag", "\"2\""}}, {}, true};
        if (requests++ == 0) {
            reply.cut_after = good.size() / 2;
            reply.stall = 10s;
        }
        return reply;
    });
    const run_result run = download({std::to_string(sony().profile_id)});
    EXPECT_EQ(run.status, 0) << run.output << log_text();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(read_file(profile(sony())), new_pack);
    EXPECT_EQ(staged(), std::vector<std::string>{});
}

TEST_F(DownloadRun, AFullDiskInstallsNothingDeletesNothingAndLeavesNothingBehind) {
    // Room for the installed product (the utility and two copies of the
    // helper, with their debug lines), which the test then fills to 2 MB.
    small_disk = std::make_unique<small_file_system>(root.path(), 64u << 20);
    if (!small_disk->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    install_product();
    // Without a free-space reserve the disk really fills.
    extra_settings = "free_space_reserve_megabytes=0\n";
    const std::string installed_pack = small_pack(sony().id);
    make_folder(root / ("/Library/Application Support/Velmora/VLProfiles/" + sony().pack));
    write_file(profile(sony()), installed_pack, 0755);

    // Incompressible: too large to download; zeros: small to download, too
    // large to unpack.
    std::string noise(3u << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    const std::string too_large = profile_archive(root.path(), sony(), noise);
    const std::string too_large_unpacked = profile_archive(root.path(), sony(), std::string(6u << 20, '\0'));
    ASSERT_LT(too_large_unpacked.size(), 200000u);
    std::string body;
    serve([&](LoopbackHttpsServer::Request const&) { return LoopbackHttpsServer::Reply{200, body}; });

    // Fill the disk up to 2 MB.
    const std::uint64_t free_now = free_bytes(root.path());
    ASSERT_GT(free_now, 3u << 20);
    {
        std::ofstream filler(root / "/filler", std::ios::binary);
        std::string chunk(1 << 20, 'f');
        for (std::uint64_t left = free_now - (2u << 20); left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            filler.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    struct Case {
        const char* what;
        const std::string* archive;
        const char* failure;
    } cases[] = {
        {"download does not fit", &too_large, "Failed to download camera profile."},
        {"unpacked files do not fit", &too_large_unpacked, "Failed to unpack camera profile."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        body = *c.archive;
        const run_result run = download({std::to_string(sony().profile_id)});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("Download failed: ") + c.failure), std::string::npos) << run.output << log_text();
        EXPECT_EQ(read_file(profile(sony())), installed_pack);
        EXPECT_EQ(staged(), std::vector<std::string>{});
    }
    helper.reset();
    server.reset();
}


TEST_F(DownloadRun, AHostileServerCannotFillTheDiskAndEachRefusalNamesItsLimit) {
    small_disk = std::make_unique<small_file_system>(root.path(), 160u << 20);
    if (!small_disk->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    install_product();
    const std::string installed_pack = small_pack(sony().id);
    make_folder(root / ("/Library/Application Support/Velmora/VLProfiles/" + sony().pack));
    write_file(profile(sony()), installed_pack, 0755);
    extra_settings = "free_space_reserve_megabytes=16\n";

    // The attacks of a hostile server, scaled to the small disk: an archive
    // holding one huge entry, an archive of many entries packed tight, and a
    // body that never ends.
    const std::string one_huge = profile_archive(root.path(), sony(), std::string(256u << 20, '\0'));
    std::vector<ZipEntry> entries = {{sony().pack + "/" + sony().pack + ".pack", small_pack(sony().id)}};
    for (int i = 0; i < 2000; ++i) entries.push_back({sony().pack + "/zeros_" + std::to_string(i) + ".bin", std::string(64 << 10, '\0')});
    const std::string many = zip_of(root.path(), entries);
    struct Case {
        const char* what;
        LoopbackHttpsServer::Reply reply;
        const char* failure;
        const char* named;
    } cases[] = {
        {"one huge entry", {200, one_huge}, "Failed to unpack camera profile.", "\"unpack_max_ratio\""},
        {"many entries", {200, many}, "Failed to unpack camera profile.", "\"unpack_max_ratio\""},
        {"endless body", {200, "", 0ms, {}, {}, false, std::nullopt, 0ms, std::nullopt, false, 0ms, std::uint64_t{1} << 30},
         "Failed to download camera profile.", "\"free_space_reserve_megabytes\""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        serve([&](LoopbackHttpsServer::Request const&) { return c.reply; });
        free_space_watch watch(root.path());
        const run_result run = download({std::to_string(sony().profile_id)});
        const std::uint64_t least_free = watch.stop();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("Download failed: ") + c.failure), std::string::npos) << run.output;
        EXPECT_NE(log_text().find(c.named), std::string::npos) << log_text();
        // The disk never came near full: the reserve (16 MiB) held, give or
        // take what was written between two measurements.
        EXPECT_GT(least_free, 8u << 20);
        EXPECT_EQ(read_file(profile(sony())), installed_pack);
        EXPECT_EQ(staged(), std::vector<std::string>{});
        server.reset();
    }
    helper.reset();
}

// The most threads and open descriptors a process running `executable`
// had while it was watched, every few milliseconds.
class process_watch {
public:
    explicit process_watch(std::string executable) : executable_(std::move(executable)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                for (auto const& e : fs::directory_iterator("/proc")) {
                    const std::string pid = e.path().filename();
                    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                    std::error_code error;
                    if (fs::read_symlink(e.path() / "exe", error) != executable_) continue;
                    threads_ = std::max(threads_.load(), entries(e.path() / "task"));
                    files_ = std::max(files_.load(), entries(e.path() / "fd"));
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~process_watch() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t threads() const { return threads_; }
    std::size_t files() const { return files_; }

private:
    static std::size_t entries(fs::path const& folder) {
        std::size_t n = 0;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
        return n;
    }
    std::string executable_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> threads_{0}, files_{0};
    std::thread thread_;
};

// A reply naming `count` packs of the server.
std::string reply_naming_packs(std::string const& server, int count) {
    std::string reply = "<Reply>";
    for (int i = 0; i < count; ++i)
        reply += "<ProfilesVL><url server_id=\"1\" url=\"" + server + "/packs/Pack" + std::to_string(i) + ".zip\"/></ProfilesVL>";
    return reply + "</Reply>";
}

// A reply naming 3,000 packs: by default refused whole before anything
// starts; allowed by the settings, its packs are fetched a few at a time.
// Either way the program's threads and open files stay few and the run ends
// at once, the first with its limit named.
TEST_F(DownloadRun, AReplyNamingThousandsOfPacksIsRefusedOrFetchedAFewAtATime) {
    install_product();
    struct Case {
        const char* what;
        const char* settings;
        const char* failure;
    } cases[] = {
        {"the limit of a reply", "",
         "Download failed: Failed due to invalid data from server. Stopped: the reply names 3000 files, more than the "
         "limit of 100 (setting \"download_max_files\")."},
        {"allowed by the settings", "download_max_files=3000\n", "Download failed: Failed to download camera profile."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        extra_settings = c.settings;
        std::mutex m;
        int running = 0, most = 0, fetched = 0;
        serve([&](LoopbackHttpsServer::Request const& r) {
            if (r.path.rfind("/packs/", 0) != 0) return LoopbackHttpsServer::Reply{404, "no"};
            {
                std::lock_guard lock(m);
                ++fetched;
                most = std::max(most, ++running);
            }
            std::this_thread::sleep_for(500ms);
            std::lock_guard lock(m);
            --running;
            return LoopbackHttpsServer::Reply{404, "gone"};
        });
        profile_reply = reply_naming_packs(server_url, 3000);
        ASSERT_GT(profile_reply.size(), 200000u);
        process_watch watch(utility_path(root));
        const run_result run = download({"4242"}, 30s);
        watch.stop();
        EXPECT_EQ(run.status, 1) << "-1: still running after 30 s";
        EXPECT_NE(run.output.find(c.failure), std::string::npos) << run.output.substr(0, 2000);
        // The program's own few threads and files, and per transfer (at
        // most the default 4) its thread, its file and its connection.
        EXPECT_LE(watch.threads(), 12u + 4u);
        EXPECT_LE(watch.files(), 16u + 4u * 3u);
        std::lock_guard lock(m);
        if (std::string(c.settings).empty()) {
            EXPECT_EQ(fetched, 0);
        } else {
            EXPECT_GE(fetched, 1);
            EXPECT_LE(most, 4);
        }
        std::cout << c.what << ": " << watch.threads() << " threads, " << watch.files() << " open files, " << fetched
                  << " packs asked for, at most " << most << " at once\n";
        EXPECT_EQ(staged(), std::vector<std::string>{});
        server.reset();
    }
    profile_reply.clear();
    helper.reset();
}

// As many downloads at once as a run allows, each a body that never ends, on
// a small staging file system: their claims are made against one account,
// so the free space never falls below the reserve.
TEST_F(DownloadRun, AsManyDownloadsAtOnceAsARunAllowsKeepTheFreeSpaceReserve) {
    install_product();
    const std::string staging = velmora::platform::staging_folder();
    small_disk = std::make_unique<small_file_system>(staging, 160u << 20, "1777");
    if (!small_disk->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::uint64_t reserve = 16u << 20;
    extra_settings = "free_space_reserve_megabytes=16\ndownload_max_parallel=16\n";
    std::atomic<int> fetched{0};
    serve([&](LoopbackHttpsServer::Request const& r) {
        if (r.path.rfind("/packs/", 0) != 0) return LoopbackHttpsServer::Reply{404, "no"};
        ++fetched;
        return LoopbackHttpsServer::Reply{200, "", 0ms, {}, {}, false, std::nullopt, 0ms, std::nullopt, false, 0ms,
                                          std::uint64_t{1} << 30};
    });
    profile_reply = reply_naming_packs(server_url, 16);
    free_space_watch watch(staging);
    const run_result run = download({"4242"});
    const std::uint64_t least_free = watch.stop();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Download failed: Failed to download camera profile. Stopped: not enough free space"),
              std::string::npos)
        << run.output;
    EXPECT_NE(log_text().find("\"free_space_reserve_megabytes\""), std::string::npos) << log_text();
    EXPECT_GE(least_free, reserve) << "the free space fell " << reserve - std::min(reserve, least_free)
                                   << " bytes into the reserve";
    EXPECT_GE(fetched.load(), 2);
    std::cout << fetched.load() << " downloads at once, the least free space " << least_free << " bytes against a reserve of "
              << reserve << "\n";
    EXPECT_EQ(staged(), std::vector<std::string>{});
    server.reset();
    helper.reset();
}

TEST_F(DownloadRun, NamesAnotherUserTookInTheStagingFolderDoNotStopADownload) {
    install_product();
    const std::string pack = small_pack(sony().id);
    const std::string archive = profile_archive(root.path(), sony(), pack);
    serve([&](LoopbackHttpsServer::Request const& r) {
        return r.path == "/packs/" + sony().pack + ".zip" ? LoopbackHttpsServer::Reply{200, archive}
                                                          : LoopbackHttpsServer::Reply{404, "no"};
    });
    // Another local user takes the names a download would have: the
    // archive's (a link) and the unpacked folder's (a folder).
    const std::string staging = velmora::platform::staging_folder();
    const std::string link = staging + "/" + sony().pack + ".zip", folder = staging + "/" + sony().pack;
    ASSERT_EQ(::symlink("/Library/Application Support/Velmora/VLProfiles", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), stranger_uid, stranger_uid), 0);
    make_folder(folder, 0755);
    ASSERT_EQ(::chown(folder.c_str(), stranger_uid, stranger_uid), 0);
    write_file(folder + "/theirs.txt", "theirs");
    // And the name of the camera list the run refreshes afterwards.
    const std::string list = staging + "/vlCameraList_v2.xml";
    ASSERT_EQ(::symlink("/dev/null", list.c_str()), 0);
    ASSERT_EQ(::lchown(list.c_str(), stranger_uid, stranger_uid), 0);

    const run_result run = download({std::to_string(sony().profile_id)});
    EXPECT_EQ(run.status, 0) << run.output << log_text();
    EXPECT_TRUE(exists(profile(sony())) && read_file(profile(sony())) == pack);
    EXPECT_EQ(read_file(root / "/Library/Application Support/Velmora/Resources/vlCameraList_v2.xml"), demo::camera_list())
        << log_text();
    // What the other user made is as it was; nothing of the run is left.
    std::vector<std::string> left = staged();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{sony().pack, sony().pack + ".zip", "vlCameraList_v2.xml"}));
    EXPECT_EQ(fs::read_symlink(list), "/dev/null");
    EXPECT_EQ(fs::read_symlink(link), "/Library/Application Support/Velmora/VLProfiles");
    EXPECT_EQ(read_file(folder + "/theirs.txt"), "theirs");
    EXPECT_EQ(status_of(folder).st_uid, stranger_uid);
}

// A full helper is not a broken one. Sixteen other users each hold four
// idle connections, filling the helper's table: the user's download is
// installed all the same. When the user's own four connections are held by
// another program, the helper turns the utility away as busy: it asks again
// within its bound, then tells the user in words. Neither run marks the
// helper broken or asks to install it; once the connections are let go, the
// next run installs.
TEST_F(DownloadRun, AFullHelperIsWaitedForAndNeverTakenForABrokenOne) {
    install_product();
    const std::string pack = small_pack(sony().id);
    const std::string later_pack = pack + std::string(5000, '\0');  // a later version
    std::string archive = profile_archive(root.path(), sony(), pack);
    serve([&](LoopbackHttpsServer::Request const& r) {
        return r.path == "/packs/" + sony().pack + ".zip" ? LoopbackHttpsServer::Reply{200, archive}
                                                          : LoopbackHttpsServer::Reply{404, "no"};
    });
    // The holders: a program of the product's, installed beside the utility.
    const std::string holder = root / (bundle + "/Contents/MacOS/heron_holder");
    install_program(HERON_TEST_CLIENT_PATH, holder);
    const auto hold = [&](uid_t uid, std::string const& release) {
        return std::thread([this, holder, uid, release] {
            run_as(uid, {holder, "raw", "silent", "4", "await", release}, {{"VELMORA_ROOT", root.path()}}, 120s);
        });
    };
    const std::string admitted = "Configuring message handler for client pid";
    const auto connections = [&] { return times_logged(helper_log_text(root), admitted); };
    const std::string settings = root / "/home/user/.config/Velmora/VLUtilities.conf";
    const auto never_taken_for_broken = [&] {
        EXPECT_EQ(read_file(settings).find("xpc-broken"), std::string::npos) << read_file(settings);
        EXPECT_EQ(log_text().find("Attempting to install XPC service."), std::string::npos) << log_text();
    };
    const std::string id = std::to_string(sony().profile_id);

    const std::string others_go = root / "/others-go";
    std::vector<std::thread> others;
    for (uid_t uid = 54400; uid < 54416; ++uid) others.push_back(hold(uid, others_go));
    ASSERT_TRUE(wait_until([&] { return connections() >= 64; }, 30s)) << connections();
    const run_result crowded = download({id});
    write_file(others_go, "");
    for (std::thread& t : others) t.join();
    EXPECT_EQ(crowded.status, 0) << crowded.output << log_text();
    EXPECT_TRUE(exists(profile(sony())) && read_file(profile(sony())) == pack);
    never_taken_for_broken();

    const std::string own_go = root / "/own-go";
    const std::size_t before = connections();
    std::thread own = hold(client_uid, own_go);
    ASSERT_TRUE(wait_until([&] { return connections() >= before + 4; }, 30s));
    const auto installed = status_of(profile(sony()));
    archive = profile_archive(root.path(), sony(), later_pack);
    const run_result busy = download({id});
    write_file(own_go, "");
    own.join();
    EXPECT_EQ(busy.status, 1) << "the run ended by itself, within its time" << busy.output << log_text();
    EXPECT_NE(busy.output.find("Download failed: The installer is busy with other users' installs. "
                               "Please try again in a few minutes."),
              std::string::npos)
        << busy.output;
    EXPECT_NE(log_text().find("XPC connection refused: the helper is busy."), std::string::npos);
    EXPECT_EQ(status_of(profile(sony())).st_ino, installed.st_ino) << "nothing installed";
    EXPECT_TRUE(read_file(profile(sony())) == pack);
    EXPECT_EQ(staged(), std::vector<std::string>{});
    never_taken_for_broken();

    const run_result after = download({id});
    EXPECT_EQ(after.status, 0) << after.output << log_text();
    EXPECT_TRUE(read_file(profile(sony())) == later_pack) << "installed anew";
    never_taken_for_broken();
}

}  // namespace
