#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "helper_tool/helper_log.h"
#include "helper_tool/tests/scratch_root.h"
#include "platform/system_log.h"
#include "platform/tests/brief_text.h"

namespace {

using namespace heron;
using namespace heron::testing;

std::time_t local_time(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class HelperLog : public ::testing::Test {
protected:
    void SetUp() override {
        make_folder(root / "/Library/Application Support");
        set_helper_log_clock([this] { return now; });
        platform::system_log::install_sink(&system_log);
    }
    void TearDown() override {
        set_helper_log_clock({});
        platform::system_log::install_sink(nullptr);
    }

    std::string logs() const { return root / "/Library/Application Support/Brackwater/Logs/"; }
    std::string minute_file(const char* stamp) const { return logs() + "HeronTool-" + stamp + ".txt"; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(logs())) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    scratch_root root;
    std::time_t now = local_time(2024, 3, 5, 10, 3, 7);
    platform::system_log::recording_sink system_log;
};

TEST_F(HelperLog, LinesGoToTheFileOfTheirMinuteWithTimeAndLevelName) {
    now = local_time(2024, 3, 5, 14, 7, 9);
    helper_log(log_info, "first %d", 1);
    helper_log(log_error, "second");
    now = local_time(2024, 3, 5, 14, 8, 0);
    helper_log(9, "third");
    helper_log(log_warning, "w");
    helper_log(log_notice, "n");
    helper_log(log_debug, "d");
    EXPECT_EQ(read_file(minute_file("2024-03-05-14-07")), "[14:07:09] [INFO] first 1\n[14:07:09] [ERROR] second\n");
    EXPECT_EQ(read_file(minute_file("2024-03-05-14-08")),
              "[14:08:00] [UNKNOWN] third\n[14:08:00] [WARNING] w\n[14:08:00] [NOTICE] n\n[14:08:00] [DEBUG] d\n");
    EXPECT_EQ(mode_of(root / "/Library/Application Support/Brackwater"), 0775u);
    EXPECT_EQ(mode_of(logs()), 0775u);
    const auto lines = system_log.entries();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].type, platform::system_log::log_type::info);
    EXPECT_EQ(lines[1].type, platform::system_log::log_type::error);
    EXPECT_EQ(lines[1].line, "second");
    EXPECT_EQ(lines[5].type, platform::system_log::log_type::debug);
}

TEST_F(HelperLog, OutsideTextIsWrittenAsEscapedDataOnOneLineAndCutAt1023Characters) {
    helper_log(log_info, "%s", "a\nb%n%s\x1b[2J\\ \xff");
    helper_log(log_info, "%s", std::string(1500, 'x').c_str());
    helper_log(log_info, "%s", (std::string(1022, 'y') + "\n").c_str());
    const std::string text = read_file(minute_file("2024-03-05-10-03"));
    const std::string expected = "[10:03:07] [INFO] a\\nb%n%s\\x1b[2J\\\\ \\xff\n"
                                 "[10:03:07] [INFO] " + std::string(1023, 'x') + "\n"
                                 "[10:03:07] [INFO] " + std::string(1022, 'y') + "\\\n";
    EXPECT_EQ(text, expected);
}

TEST_F(HelperLog, FileNamesGiveTheirLocalMinute) {
    struct named {
        const char* name;
        std::time_t expected;
    } cases[] = {
        {"HeronTool-2024-03-05-14-07.txt", local_time(2024, 3, 5, 14, 7)},
        {"/some/folder/HeronTool-1999-12-31-23-59.txt", local_time(1999, 12, 31, 23, 59)},
        {"HeronTool-2024-3-05-14-07.txt", -1},
        {"HeronTool-03.txt", -1},
        {"Other-2024-03-05-14-07.txt", -1},
    };
    for (const named& c : cases) {
        // Daylight saving is taken as off, as the name carries no zone.
        std::time_t expected = c.expected;
        if (expected != -1) {
            std::tm t{};
            ::localtime_r(&expected, &t);
            if (t.tm_isdst > 0) expected += 3600;
        }
        EXPECT_EQ(log_file_time(c.name), expected) << c.name;
    }
    EXPECT_NE(read_file(minute_file("2024-03-05-10-03")).find("[ERROR] Filename to time: Invalid filename format."),
              std::string::npos);
}

TEST_F(HelperLog, RotationCombinesEarlierMinutesAndLeavesTheCurrentOne) {
    make_folder(logs(), 0775);
    write_file(minute_file("2024-03-05-10-01"), "[10:01:00] [INFO] one\n");
    write_file(minute_file("2024-03-05-10-02"), "[10:02:00] [INFO] two\n[10:02:30] [INFO] two more\n");
    rotate_helper_logs(logs());
    EXPECT_EQ(names(), (std::vector<std::string>{"HeronTool-01.txt", "HeronTool-2024-03-05-10-03.txt"}));
    EXPECT_EQ(read_file(logs() + "HeronTool-01.txt"),
              "HeronTool-2024-03-05-10-01.txt\n[10:01:00] [INFO] one\n"
              "HeronTool-2024-03-05-10-02.txt\n[10:02:00] [INFO] two\n[10:02:30] [INFO] two more\n");
    const std::string current = read_file(minute_file("2024-03-05-10-03"));
    EXPECT_NE(current.find("Log Rotation: Starting log rotation for " + logs()), std::string::npos);
    EXPECT_NE(current.find("found 3 individual and 0 sorted"), std::string::npos);
}

TEST_F(HelperLog, RotationWithOnlyTheCurrentMinuteCombinesItAndTheNextLineStartsAFreshFile) {
    rotate_helper_logs(logs());
    EXPECT_EQ(names(), std::vector<std::string>{"HeronTool-01.txt"});
    EXPECT_NE(read_file(logs() + "HeronTool-01.txt").find("HeronTool-2024-03-05-10-03.txt\n[10:03:07] [INFO] Log"),
              std::string::npos);
    helper_log(log_info, "after");
    EXPECT_EQ(read_file(minute_file("2024-03-05-10-03")), "[10:03:07] [INFO] after\n");
}

TEST_F(HelperLog, AFullArchiveMakesRotationStartTheNextNumber) {
    make_folder(logs(), 0775);
    write_file(logs() + "HeronTool-01.txt", std::string(500000, '\n'));
    write_file(minute_file("2024-03-05-09-00"), "old\n");
    rotate_helper_logs(logs());
    EXPECT_EQ(read_file(logs() + "HeronTool-02.txt"), "HeronTool-2024-03-05-09-00.txt\nold\n");
    EXPECT_EQ(read_file(logs() + "HeronTool-01.txt").size(), 500000u);
}

TEST_F(HelperLog, AnArchiveFilledDuringThePassRollsOverToTheNextNumber) {
    make_folder(logs(), 0775);
    write_file(logs() + "HeronTool-01.txt", std::string(499999, '\n'));
    write_file(minute_file("2024-03-05-09-00"), "a\nb\n");
    write_file(minute_file("2024-03-05-09-01"), "c\n");
    rotate_helper_logs(logs());
    EXPECT_TRUE(velmora_test::same_text(read_file(logs() + "HeronTool-01.txt"),
                                        std::string(499999, '\n') + "HeronTool-2024-03-05-09-00.txt\na\nb\n"));
    EXPECT_EQ(read_file(logs() + "HeronTool-02.txt"), "HeronTool-2024-03-05-09-01.txt\nc\n");
}

TEST_F(HelperLog, RotationKeepsFiveArchivesAndRenumbersThemFromOne) {
    make_folder(logs(), 0775);
    for (int i = 1; i <= 7; ++i) write_file(logs() + "HeronTool-0" + std::to_string(i) + ".txt", "archive " + std::to_string(i) + "\n");
    write_file(minute_file("2024-03-05-09-00"), "old\n");
    rotate_helper_logs(logs());
    EXPECT_EQ(names(), (std::vector<std::string>{"HeronTool-01.txt", "HeronTool-02.txt", "HeronTool-03.txt",
                                                 "HeronTool-04.txt", "HeronTool-05.txt",
                                                 "HeronTool-2024-03-05-10-03.txt"}));
    EXPECT_EQ(read_file(logs() + "HeronTool-01.txt"), "archive 3\n");
    EXPECT_EQ(read_file(logs() + "HeronTool-04.txt"), "archive 6\n");
    EXPECT_EQ(read_file(logs() + "HeronTool-05.txt"), "archive 7\nHeronTool-2024-03-05-09-00.txt\nold\n");
}

TEST_F(HelperLog, GapsInArchiveNumbersCloseWithTheirContentKept) {
    make_folder(logs(), 0775);
    write_file(logs() + "HeronTool-01.txt", "a1\n");
    write_file(logs() + "HeronTool-02.txt", "a2\n");
    write_file(logs() + "HeronTool-05.txt", "a5\n");
    write_file(minute_file("2024-03-05-09-00"), "old\n");
    rotate_helper_logs(logs());
    EXPECT_EQ(read_file(logs() + "HeronTool-01.txt"), "a1\n");
    EXPECT_EQ(read_file(logs() + "HeronTool-02.txt"), "a2\n");
    EXPECT_EQ(read_file(logs() + "HeronTool-03.txt"), "a5\nHeronTool-2024-03-05-09-00.txt\nold\n");
    EXPECT_FALSE(exists(logs() + "HeronTool-05.txt"));
}

TEST_F(HelperLog, RotationOfAMissingFolderIsLoggedAndChangesNothing) {
    rotate_helper_logs(root / "/nowhere/");
    EXPECT_NE(read_file(minute_file("2024-03-05-10-03")).find("[ERROR] Failed to open directory: " + root.path() + "/nowhere/"),
              std::string::npos);
}

TEST_F(HelperLog, RotationLeavesLinksAndForeignNamesAlone) {
    make_folder(logs(), 0775);
    make_folder(root / "/elsewhere");
    write_file(root / "/elsewhere/secret", "secret\n", 0600);
    ASSERT_EQ(::symlink((root / "/elsewhere/secret").c_str(), minute_file("2024-03-05-09-00").c_str()), 0);
    write_file(logs() + "Other-2024-03-05-09-01.txt", "other\n");
    rotate_helper_logs(logs());
    EXPECT_EQ(read_file(root / "/elsewhere/secret"), "secret\n");
    EXPECT_EQ(read_file(logs() + "Other-2024-03-05-09-01.txt"), "other\n");
    EXPECT_EQ(read_file(logs() + "HeronTool-01.txt").find("secret"), std::string::npos);
}

// The size of every log file in the folder, by name.
std::map<std::string, std::uintmax_t> log_sizes(const std::string& folder) {
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        sizes[entry.path().filename()] = entry.file_size();
    return sizes;
}

// A flood of long lines that differ (folding cannot help) keeps every file
// and the folder in all under their caps, rotating by size within the
// minute and across minutes without a client connecting; the newest lines
// are kept.
TEST_F(HelperLog, AFloodOfDistinctLongLinesKeepsEachFileAndTheFolderUnderTheirCaps) {
    const std::string filler(1000, 'f');
    constexpr int lines_per_minute = 12000;
    std::uintmax_t largest_total = 0;
    for (int minute = 0; minute < 3; ++minute) {
        now = local_time(2024, 3, 5, 11, minute, 30);
        for (int i = 0; i < lines_per_minute; ++i) {
            helper_log(log_info, "Received request: %d:%d:%s", minute, i, filler.c_str());
            if (i % 1000 == 0) {
                std::uintmax_t total = 0;
                for (const auto& [name, size] : log_sizes(logs())) total += size;
                largest_total = std::max(largest_total, total);
            }
        }
    }
    std::uintmax_t total = 0;
    for (const auto& [name, size] : log_sizes(logs())) {
        const bool archive = name.size() == std::string("HeronTool-01.txt").size();
        EXPECT_LE(size, (archive ? max_archive_bytes : max_log_file_bytes) + 2 * max_log_message) << name;
        total += size;
    }
    EXPECT_LE(std::max(total, largest_total), max_log_total_bytes);
    EXPECT_LE(log_sizes(logs()).size(), archives_kept + 2);
    EXPECT_GE(total, max_log_total_bytes / 2) << "the caps keep a useful amount";
    EXPECT_NE(read_file(minute_file("2024-03-05-11-02")).find("Received request: 2:11999:"), std::string::npos)
        << "the newest line is kept";
}

// Repeated identical lines of one client are written once and then counted;
// the count is written when the line falls out of the client's recent
// lines or the minute ends. Other clients' lines are their own.
TEST_F(HelperLog, RepeatedLinesOfOneClientAreFoldedIntoACount) {
    now = local_time(2024, 3, 5, 12, 0, 1);
    {
        const helper_log_client flooding(101);
        for (int i = 0; i < 1000; ++i) {
            helper_log(log_info, "Received request: %s", "Unknown:x");
            helper_log(log_error, "Unknown command.");
            if (i == 500) {
                const helper_log_client other(202);
                helper_log(log_error, "Unknown command.");
            }
            if (i == 998) now = local_time(2024, 3, 5, 12, 0, 40);
        }
    }
    helper_log(log_error, "Unknown command.");
    now = local_time(2024, 3, 5, 12, 1, 0);
    helper_log(log_info, "next minute");
    EXPECT_EQ(read_file(minute_file("2024-03-05-12-00")),
              "[12:00:01] [INFO] Received request: Unknown:x\n"
              "[12:00:01] [ERROR] Unknown command.\n"
              "[12:00:01] [ERROR] Unknown command.\n"   // client 202
              "[12:00:40] [ERROR] Unknown command.\n"   // the service itself
              "[12:00:40] [INFO] Repeated 999 more times: Received request: Unknown:x\n"
              "[12:00:40] [ERROR] Repeated 999 more times: Unknown command.\n");
    EXPECT_EQ(read_file(minute_file("2024-03-05-12-01")), "[12:01:00] [INFO] next minute\n");
    EXPECT_EQ(system_log.entries().size(), 2003u) << "the system log, which bounds itself, gets every line";
}

// A line is folded only into one of the same text at the same level: an
// error that repeats an earlier line's text at another level is written.
TEST_F(HelperLog, TheSameTextAtAnotherLevelIsWrittenAgain) {
    now = local_time(2024, 3, 5, 12, 5, 1);
    {
        const helper_log_client client(303);
        helper_log(log_info, "Move of CamA");
        helper_log(log_error, "Move of CamA");
        helper_log(log_info, "Move of CamA");
    }
    now = local_time(2024, 3, 5, 12, 6, 0);
    helper_log(log_info, "next minute");
    EXPECT_EQ(read_file(minute_file("2024-03-05-12-05")),
              "[12:05:01] [INFO] Move of CamA\n"
              "[12:05:01] [ERROR] Move of CamA\n"
              "[12:05:01] [INFO] Repeated 1 more times: Move of CamA\n");
}

// Archives larger than the whole log folder's cap (left by an earlier
// version, or grown by hand) are trimmed by one rotation pass: the oldest go
// until the folder is within the cap, and the newest archive stays.
TEST_F(HelperLog, OneRotationTrimsLargerArchivesToTheFolderCapKeepingTheNewest) {
    make_folder(logs(), 0775);
    constexpr std::uintmax_t archive_size = 9u << 20;  // five of them: 45 MiB
    for (int i = 1; i <= 5; ++i) {
        const std::string path = logs() + "HeronTool-0" + std::to_string(i) + ".txt";
        write_file(path, "archive " + std::to_string(i) + "\n");
        std::filesystem::resize_file(path, archive_size);
    }
    write_file(minute_file("2024-03-05-09-00"), "old\n");
    rotate_helper_logs(logs());
    std::uintmax_t total = 0;
    for (const auto& [name, size] : log_sizes(logs())) total += size;
    EXPECT_LE(total, max_log_total_bytes);
    const std::vector<std::string> kept = names();
    ASSERT_GE(kept.size(), 2u);
    const std::string newest = logs() + kept[kept.size() - 2];  // the last archive, before the current minute's file
    EXPECT_EQ(read_file(newest), "HeronTool-2024-03-05-09-00.txt\nold\n");
    EXPECT_EQ(read_file(logs() + kept[kept.size() - 3]).substr(0, 10), "archive 5\n") << "the newest earlier archive stays";
}

// Each user has a share of the log: past its bytes of a minute, the user's
// lines are counted, not written, and the count is written when the minute
// ends. Another user's lines and the service's own are written all along,
// and the next minute gives the user a share again.
TEST_F(HelperLog, AUserPastItsShareOfAMinuteIsCountedNotWritten) {
    now = local_time(2024, 3, 5, 12, 10, 5);
    const std::string filler(1000, 'f');
    constexpr int flood = 200;
    {
        const helper_log_client user_a(11, 54321);
        helper_log(log_error, "Move refused: mine");
        for (int i = 0; i < flood; ++i) {
            helper_log(log_info, "Received request: %03d %s", i, filler.c_str());
            if (i == flood / 2) {
                const helper_log_client user_b(22, 54322);
                helper_log(log_info, "the other user's line");
            }
        }
    }
    helper_log(log_info, "the service's own line");
    now = local_time(2024, 3, 5, 12, 11, 0);
    {
        const helper_log_client user_a(11, 54321);
        helper_log(log_info, "a new minute's line");
    }

    std::istringstream text(read_file(minute_file("2024-03-05-12-10")));
    std::size_t a_bytes = 0;
    int a_requests = 0;
    std::vector<std::string> others;
    for (std::string line; std::getline(text, line);) {
        if (line.find("Received request: ") != std::string::npos) {
            EXPECT_EQ(line, "[12:10:05] [INFO] Received request: " + (std::string(a_requests < 10 ? "00" : a_requests < 100 ? "0" : "") +
                                                                    std::to_string(a_requests)) + " " + filler)
                << "the first lines are written, in order";
            ++a_requests;
            a_bytes += line.size() + 1;
        } else if (line == "[12:10:05] [ERROR] Move refused: mine") {
            a_bytes += line.size() + 1;
        } else {
            others.push_back(line);
        }
    }
    const std::size_t request_line = std::string("[12:10:05] [INFO] Received request: 000 ").size() + filler.size() + 1;
    EXPECT_LE(a_bytes, log_bytes_per_user_minute) << "the share at its bound";
    EXPECT_GT(a_bytes + request_line, log_bytes_per_user_minute) << "and one line past it is not written";
    EXPECT_EQ(others, (std::vector<std::string>{
                          "[12:10:05] [INFO] the other user's line",
                          "[12:10:05] [INFO] the service's own line",
                          "[12:10:05] [ERROR] ... " + std::to_string(flood - a_requests) + " more lines from user 54321 not written",
                      }));
    EXPECT_EQ(read_file(minute_file("2024-03-05-12-11")), "[12:11:00] [INFO] a new minute's line\n");
    EXPECT_EQ(system_log.entries().size(), static_cast<std::size_t>(flood + 4)) << "the system log gets every line";
}

// Logging from several threads at once loses no line and mixes none.
TEST_F(HelperLog, LinesFromSeveralThreadsAreWrittenWholeAndOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const helper_log_client client(t + 1);
            for (int i = 0; i < 500; ++i) helper_log(log_info, "thread %d line %d %s", t, i, std::string(200, 'a' + t).c_str());
        });
    for (std::thread& thread : threads) thread.join();
    std::istringstream text(read_file(minute_file("2024-03-05-10-03")));
    std::set<std::string> seen;
    for (std::string line; std::getline(text, line);) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[10:03:07] [INFO] thread %d line %d ", &t, &i), 2) << line;
        EXPECT_EQ(line, "[10:03:07] [INFO] thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(200, static_cast<char>('a' + t)));
        EXPECT_TRUE(seen.insert(line).second) << line;
    }
    EXPECT_EQ(seen.size(), 2000u);
}

// The bytes a line of `message` takes in its file.
std::size_t line_bytes(const std::string& message) { return std::string("[10:03:07] [INFO] \n").size() + message.size(); }

// Logs distinct lines for `user` (client `key`) that take exactly `bytes`.
void log_exactly(long key, unsigned user, std::size_t bytes) {
    const helper_log_client client(key, user);
    for (int i = 0; bytes > 0; ++i) {
        const std::string head = "user " + std::to_string(user) + " line " + std::to_string(i) + " ";
        const std::size_t whole = line_bytes(head + std::string(max_log_message - head.size(), 'x'));
        // The last two lines split what is left, so none is too short.
        const std::size_t take = bytes <= whole ? bytes : bytes < 2 * whole ? bytes / 2 : whole;
        helper_log(log_info, "%s%s", head.c_str(), std::string(take - line_bytes(head), 'x').c_str());
        bytes -= take;
    }
}

// Each share holds at its bound: a user's lines filling exactly its share,
// and the lines of users filling exactly the users' share together, are all
// written and counted nowhere; one line past either is counted, not
// written. Root's lines and the helper's own stand outside the users' share.
TEST_F(HelperLog, TheUserSharesHoldAtTheirBoundAndCountTheLinePast) {
    const struct {
        const char* name;
        std::vector<unsigned> filling;  // users filling their whole share, in turn
        unsigned past;                  // the user whose next line is one past
    } cases[] = {
        {"one user at its own share", {54321}, 54321},
        {"users together at theirs", {54321, 54322}, 54323},
    };
    ASSERT_EQ(log_bytes_all_users_minute, 2 * log_bytes_per_user_minute);
    int minute = 20;
    for (const auto& c : cases) {
        now = local_time(2024, 3, 5, 12, minute, 1);
        for (unsigned user : c.filling) log_exactly(user, user, log_bytes_per_user_minute);
        now = local_time(2024, 3, 5, 12, minute, 30);
        helper_log(log_info, "the helper's own line");
        {
            const helper_log_client root_client(1, 0);
            helper_log(log_info, "root's line");
        }
        const std::string at_bound = read_file(minute_file(("2024-03-05-12-" + std::to_string(minute)).c_str()));
        EXPECT_EQ(at_bound.size(), c.filling.size() * log_bytes_per_user_minute + line_bytes("the helper's own line") +
                                       line_bytes("root's line"))
            << c.name << ": every line at the bound is written";
        {
            const helper_log_client past(c.past, c.past);
            helper_log(log_info, "one line past");
        }
        now = local_time(2024, 3, 5, 12, minute + 1, 0);
        helper_log(log_info, "next minute");
        const std::string text = read_file(minute_file(("2024-03-05-12-" + std::to_string(minute)).c_str()));
        EXPECT_EQ(text.substr(0, at_bound.size()), at_bound) << c.name;
        EXPECT_EQ(text.substr(at_bound.size()),
                  "[12:" + std::to_string(minute) + ":30] [ERROR] ... 1 more lines from user " + std::to_string(c.past) +
                      " not written\n")
            << c.name << ": the line past the bound is counted";
        minute += 2;
    }
}

// The counts of lines not written are written for sixteen users a minute,
// those with the most first; past sixteen, the rest are summed up in one
// line, so no number of users adds more than seventeen lines of counts; the
// summed line counts every user past the sixteen and all their lines.
TEST_F(HelperLog, CountsOfSixteenUsersAreWrittenEachAndTheRestSummedUp) {
    int minute = 30;
    for (const std::size_t users : {max_user_counts_written, max_user_counts_written + 1, max_user_counts_written + 3}) {
        now = local_time(2024, 3, 5, 12, minute, 1);
        log_exactly(1, 54321, log_bytes_per_user_minute);
        log_exactly(2, 54322, log_bytes_per_user_minute);
        // User i has i + 1 lines past the users' share.
        for (std::size_t i = 0; i < users; ++i) {
            const unsigned user = 56000 + static_cast<unsigned>(i);
            const helper_log_client client(static_cast<long>(user), user);
            for (std::size_t n = 0; n <= i; ++n) helper_log(log_info, "line %zu", n);
        }
        now = local_time(2024, 3, 5, 12, minute + 1, 0);
        helper_log(log_info, "next minute");
        std::istringstream text(read_file(minute_file(("2024-03-05-12-" + std::to_string(minute)).c_str())));
        std::vector<std::string> counts;
        for (std::string line; std::getline(text, line);)
            if (line.find("] ... ") != std::string::npos) counts.push_back(line.substr(line.find("] ... ") + 2));
        std::vector<std::string> expected;
        for (std::size_t i = users; i-- > users - max_user_counts_written;)
            expected.push_back("... " + std::to_string(i + 1) + " more lines from user " + std::to_string(56000 + i) +
                               " not written");
        // The rest: users 0 to users - 17, with 1 to users - 16 lines each.
        const std::size_t rest = users - max_user_counts_written;
        if (rest != 0)
            expected.push_back("... " + std::to_string(rest * (rest + 1) / 2) + " more lines from " + std::to_string(rest) +
                               " other users not written");
        EXPECT_EQ(counts, expected) << users << " users past the share";
        // No rotation (its lines count against a user's share) in the next round.
        for (const int written : {minute, minute + 1})
            std::filesystem::remove(minute_file(("2024-03-05-12-" + std::to_string(written)).c_str()));
        minute += 2;
    }
}

// Counts the system log's lines and keeps none, for floods.
class counting_sink final : public platform::system_log::sink {
public:
    bool enabled(platform::system_log::log_type) const noexcept override { return true; }
    void write(platform::system_log::log_type, const char*) noexcept override { ++lines; }
    std::atomic<std::uint64_t> lines{0};
};

// However many users flood the log at once, its lines grow by at most the
// users' share together a minute, and a line of another user and of the
// helper itself, written before the flood, are still in the log more than
// four hours of flooding later. Judged by the bytes each minute adds, on the
// log's own clock.
TEST_F(HelperLog, ManyUsersFloodingAtOnceCannotPushAnotherUsersOrTheHelpersLineOutForHours) {
    counting_sink counted;
    platform::system_log::install_sink(&counted);
    constexpr unsigned first_flooder = 55000;
    constexpr int threads = 8, users_per_thread = 4, lines_per_user = 12;  // 32 users, 12 KB each a minute
    constexpr int minutes = 4 * 60 + 1;
    const std::string filler(1000, 'f');
    const auto stamp = [](int minute) {
        char text[32];
        std::snprintf(text, sizeof text, "2024-03-06-%02d-%02d", minute / 60, minute % 60);
        return std::string(text);
    };
    now = local_time(2024, 3, 6, 0, 0, 1);
    helper_log(log_info, "the helper's own marker");
    {
        const helper_log_client other(77, 60000);
        helper_log(log_error, "Move refused: the other user's marker");
    }
    // Both markers are in the oldest log file there is.
    const auto markers_kept = [&] {
        const std::string oldest = exists(logs() + "HeronTool-01.txt") ? logs() + "HeronTool-01.txt" : minute_file(stamp(0).c_str());
        const std::string text = read_file(oldest);
        return text.find("[INFO] the helper's own marker\n") != std::string::npos &&
               text.find("[ERROR] Move refused: the other user's marker\n") != std::string::npos;
    };
    std::uintmax_t largest_minute = 0, all_minutes = 0;
    int pushed_out_at = -1, flooded = 0;
    for (int minute = 0; minute < minutes && pushed_out_at < 0; ++minute, ++flooded) {
        now = local_time(2024, 3, 6, minute / 60, minute % 60, 2);
        std::vector<std::thread> flooding;
        for (int t = 0; t < threads; ++t)
            flooding.emplace_back([&, t] {
                for (int i = 0; i < lines_per_user; ++i)
                    for (int u = 0; u < users_per_thread; ++u) {
                        const unsigned user = first_flooder + static_cast<unsigned>(t * users_per_thread + u);
                        const helper_log_client client(static_cast<long>(user), user);
                        helper_log(log_info, "Received request: Unknown:%d:%d %s", minute, i, filler.c_str());
                    }
            });
        for (std::thread& t : flooding) t.join();
        // The next minute's first line writes this minute's counts, then a
        // client connects, which rotates.
        now = local_time(2024, 3, 6, (minute + 1) / 60, (minute + 1) % 60, 0);
        helper_log(log_info, "minute %d", minute + 1);
        const std::uintmax_t added = std::filesystem::file_size(minute_file(stamp(minute).c_str()));
        largest_minute = std::max(largest_minute, added);
        all_minutes += added;
        rotate_helper_logs(logs());
        if ((minute + 1) % 10 == 0 || minute + 1 == minutes) {
            if (!markers_kept()) pushed_out_at = minute + 1;
        }
    }
    platform::system_log::install_sink(&system_log);
    std::printf("%d users flooding: the log grew by %ju bytes a minute at most, %ju in all; the markers were %s.\n",
                threads * users_per_thread, largest_minute, all_minutes,
                pushed_out_at < 0 ? "kept throughout" : ("pushed out within " + std::to_string(pushed_out_at) + " minutes").c_str());
    EXPECT_EQ(pushed_out_at, -1) << "the markers were pushed out within " << pushed_out_at << " minutes of flooding";
    // The users' share, the helper's own lines of a minute (a rotation's) and
    // at most max_user_counts_written + 1 counts.
    EXPECT_LE(largest_minute, log_bytes_all_users_minute + 4096);
    EXPECT_GE(counted.lines.load(), static_cast<std::uint64_t>(flooded) * threads * users_per_thread * lines_per_user)
        << "the system log gets every line";
}

} // namespace
