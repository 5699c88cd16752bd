/*
 * Runs rotations against scratch folders and compares the files left behind with expected
 * contents. Log names are built from offsets to one fixed UTC time, so the fixture sets TZ to UTC
 * and restores it afterwards. LogRotation::rotate runs a rotation in the calling thread and
 * collects its messages in messages_. Locking, failed writes and simultaneous starts are tested
 * with forked children, which report through exit codes or step in turn with the parent through
 * Pipe. One test starts the detached thread and polls for its result.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log_rotation.h"
#include "platform/tests/brief_text.h"
#include "platform/tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using debuglogging::convert_log_filename_to_time;
using debuglogging::rotate_log_files;
using velmora_test::read_file;

const std::string prefix = "VelmoraPP-NC-log-";
// 2026-03-10 12:00:00 UTC; every test runs with TZ=UTC so names map to known seconds.
constexpr std::time_t base_time = 1773144000;


void write_file(fs::path const& path, std::string const& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Name of the per-start log begun `offset` seconds after base_time.
std::string log_name(long offset, std::string const& p = prefix) {
    // An offset of -100 gives the prefix followed by 2026-03-10-11-58-20.txt. gmtime_r keeps the
    // name independent of the local time zone.
    const std::time_t t = base_time + offset;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s%i-%02i-%02i-%02i-%02i-%02i.txt", p.c_str(), tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string archive_name(int number) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d.txt", number);
    return prefix + buffer;
}

// "<tag> 1\n<tag> 2\n..." with `lines` lines.
std::string numbered_lines(std::string const& tag, int lines) {
    std::string out;
    for (int i = 1; i <= lines; ++i) out += tag + " " + std::to_string(i) + "\n";
    return out;
}

// Maps file names to contents, so a single comparison catches missing, extra and altered files
// alike. A subfolder appears as a fixed marker.
std::map<std::string, std::string> folder_contents(fs::path const& folder) {
    std::map<std::string, std::string> out;
    for (auto const& entry : fs::directory_iterator(folder))
        out[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return out;
}

class LogRotation : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied because setenv may replace the text getenv points to. An empty old_tz_ means the
        // variable was not set and has to be unset again.
        if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        scratch_.emplace("rotation");
        folder_ = scratch_->path();
    }
    void TearDown() override {
        scratch_.reset();
        if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

    fs::path add(std::string const& name, std::string const& content) {
        write_file(folder_ / name, content);
        return folder_ / name;
    }
    // Rotates with the current log begun `current_offset` seconds after base_time.
    void rotate(long current_offset) {
        const fs::path current = folder_ / log_name(current_offset);
        // A current log added by the test keeps its content; otherwise one is made, so that the
        // folder looks as it does after a start.
        if (!fs::exists(current)) write_file(current, "current\n");
        rotate_log_files(folder_, current, prefix,
                         [this](std::string const& message) { messages_.push_back(message); });
    }

    std::optional<velmora_test::ScratchFolder> scratch_;
    fs::path folder_;
    std::vector<std::string> messages_;
    std::optional<std::string> old_tz_;
};

// The refused names cover another prefix, a one-digit month, text after the extension and an
// archive name; the accepted ones include a folder path with non-ASCII bytes.
TEST_F(LogRotation, LogNamesConvertToTheirStartTimeAndOtherNamesThrow) {
    struct Case {
        std::string name;
        std::time_t expected;  // from `date -u -d`; 0 = throws
    };
    const Case cases[] = {
        {"VelmoraPP-NC-log-2026-01-02-03-04-05.txt", 1767323045},
        {"/home/us\xc3\xa9r/Library/Logs/VelmoraPP-NC-log-2026-01-02-03-04-05.txt", 1767323045},
        {"VelmoraPP-NC-log-1999-12-31-23-59-59.txt", 946684799},
        {"VLUtilities-log-2026-01-02-03-04-05.txt", 0},
        {"VelmoraPP-NC-log-2026-1-02-03-04-05.txt", 0},
        {"VelmoraPP-NC-log-2026-01-02-03-04-05.txt.bak", 0},
        {"VelmoraPP-NC-log-01.txt", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected == 0) {
            try {
                convert_log_filename_to_time(c.name, prefix);
                ADD_FAILURE() << "no exception";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Invalid filename format.");
            }
        } else {
            EXPECT_EQ(convert_log_filename_to_time(c.name, prefix), c.expected);
        }
    }
    EXPECT_EQ(convert_log_filename_to_time(log_name(0), prefix), base_time);
}

// The limit is 60 seconds and the newest older log decides, so a start 30 seconds ago also holds
// back the log from 600 seconds ago. The log named 3,600 seconds later makes the difference
// -3,600.
TEST_F(LogRotation, NothingIsRotatedWithoutALogOlderThanTheQuietInterval) {
    struct Case {
        const char* what;
        std::vector<long> older;  // offsets of further logs
    };
    const Case cases[] = {
        {"only the current log", {}},
        {"previous start 30 s earlier", {-600, -30}},
        {"previous start 59 s earlier", {-59}},
        {"clock set back: an older log named later", {-600, 3600}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (long offset : c.older) add(log_name(offset), numbered_lines("old", 2));
        add(log_name(0), "current\n");
        const auto before = folder_contents(folder_);
        rotate(0);
        EXPECT_EQ(folder_contents(folder_), before);
    }
}

TEST_F(LogRotation, OlderLogsAreMergedInTimeOrderIntoTheFirstArchive) {
    add(log_name(-7200), numbered_lines("a", 2));
    add(log_name(-3600), "b 1\nb 2 without line feed");
    // Exactly 60 seconds old, so the rotation goes ahead; being empty, it adds just its name line.
    add(log_name(-60), "");
    rotate(0);
    const std::string expected = log_name(-7200) + "\n" + numbered_lines("a", 2) + log_name(-3600) +
                                 "\nb 1\nb 2 without line feed\n" + log_name(-60) + "\n";
    const std::map<std::string, std::string> want{{archive_name(1), expected}, {log_name(0), "current\n"}};
    EXPECT_EQ(folder_contents(folder_), want);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(LogRotation, NewestArchiveIsReusedBelowTheLineLimitOnly) {
    struct Case {
        std::size_t line_feeds;
        std::string receives;
    };
    const Case cases[] = {{0, archive_name(1)},
                          {499999, archive_name(1)},
                          {500000, archive_name(2)},
                          {700000, archive_name(2)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line_feeds);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Line feeds alone make the size equal to the line count, which the file_size check below
        // relies on.
        const std::string existing(c.line_feeds, '\n');
        add(archive_name(1), existing);
        add(log_name(-100), "x\n");
        rotate(0);
        const std::string merged = log_name(-100) + "\nx\n";
        if (c.receives == archive_name(1)) {
            EXPECT_TRUE(velmora_test::same_text(read_file(folder_ / archive_name(1)), existing + merged));
            EXPECT_FALSE(fs::exists(folder_ / archive_name(2)));
        } else {
            EXPECT_EQ(fs::file_size(folder_ / archive_name(1)), c.line_feeds);
            EXPECT_EQ(read_file(folder_ / archive_name(2)), merged);
        }
        EXPECT_FALSE(fs::exists(folder_ / log_name(-100)));
    }
}

TEST_F(LogRotation, ALogIsAppendedWholeAndTheNextLogStartsAFurtherArchive) {
    // After this log the count is 300,000, below the limit, so the next one goes into the same
    // archive whole. Name lines are not in this count.
    add(log_name(-300), std::string(300000, '\n'));
    add(log_name(-200), std::string(200001, '\n'));  // brings the count to 500,001
    add(log_name(-100), "last\n");
    rotate(0);
    EXPECT_TRUE(velmora_test::same_text(
        read_file(folder_ / archive_name(1)),
        log_name(-300) + "\n" + std::string(300000, '\n') + log_name(-200) + "\n" + std::string(200001, '\n')));
    EXPECT_EQ(read_file(folder_ / archive_name(2)), log_name(-100) + "\nlast\n");
}

TEST_F(LogRotation, OnlyTheNewestFiveArchivesAreKeptAndTheyAreRenumbered) {
    for (int i = 1; i <= 4; ++i) add(archive_name(i), "archive " + std::to_string(i) + "\n");
    // One text line plus 499,999 empty ones is 500,000, so this archive is full and the merge
    // opens 06. Then 01 is deleted and 02 to 06 become 01 to 05.
    add(archive_name(5), "archive 5\n" + std::string(499999, '\n'));
    add(log_name(-100), "x\n");
    rotate(0);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(read_file(folder_ / archive_name(i)), "archive " + std::to_string(i + 1) + "\n");
    EXPECT_EQ(read_file(folder_ / archive_name(4)).substr(0, 10), "archive 5\n");
    EXPECT_EQ(read_file(folder_ / archive_name(5)), log_name(-100) + "\nx\n");
    EXPECT_FALSE(fs::exists(folder_ / archive_name(6)));
    EXPECT_EQ(folder_contents(folder_).size(), 6u);  // five archives and the current log
}

TEST_F(LogRotation, FilesOfOtherNamesAreLeftAlone) {
    // Near misses: another prefix, one or three digits instead of two, a different extension and
    // text after .txt.
    const std::vector<std::string> foreign = {
        "VLUtilities-log-" + log_name(-5000).substr(prefix.size()),
        "VLUtilities-log-01.txt",
        prefix + "1.txt",
        prefix + "001.txt",
        log_name(-5000).substr(0, log_name(-5000).size() - 4) + ".log",
        log_name(-5000) + ".bak",
        "notes.txt",
    };
    for (auto const& name : foreign) add(name, "foreign " + name + "\n");
    add(log_name(-100), "x\n");
    rotate(0);
    for (auto const& name : foreign) EXPECT_EQ(read_file(folder_ / name), "foreign " + name + "\n") << name;
    EXPECT_EQ(read_file(folder_ / archive_name(1)), log_name(-100) + "\nx\n");
}

TEST_F(LogRotation, AnArchiveThatCannotBeOpenedLeavesEveryLogInPlace) {
    // A folder with the archive's name matches the pattern and counts as 0 lines, so it is chosen
    // as the target, and opening it for appending fails.
    fs::create_directory(folder_ / archive_name(1));
    add(log_name(-100), "x\n");
    rotate(0);
    EXPECT_EQ(read_file(folder_ / log_name(-100)), "x\n");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("Error opening file " + (folder_ / archive_name(1)).string() + ": ", 0), 0u)
        << messages_[0];
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child then leaves through _exit, so it does not run the parent's exit handlers or
        // write out copied stream buffers.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_F(LogRotation, ALogWhoseArchiveWriteFailedIsKeptAndTheArchiveCutBack) {
    // The first log takes 41 bytes for its name line and 81 for its text, 122 in all, and fits.
    // The second has more than 20,000 bytes, so its merge fails midway and the archive is cut back
    // to 122.
    const std::string first = numbered_lines("first", 10);
    const std::string second = numbered_lines("second", 2000);  // far beyond the size limit below
    add(log_name(-200), first);
    add(log_name(-100), second);
    add(log_name(0), "current\n");
    const int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit stays with the child. With SIGXFSZ ignored, a write past 4,096 bytes returns
        // an error; by default the signal would kill the process.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        rotate_log_files(folder_, folder_ / log_name(0), prefix, [](std::string const&) {});
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_FALSE(fs::exists(folder_ / log_name(-200)));
    EXPECT_EQ(read_file(folder_ / log_name(-100)), second);
    EXPECT_EQ(read_file(folder_ / archive_name(1)), log_name(-200) + "\n" + first);
}

// A pipe used to step a child process and its parent in turn.
struct Pipe {
    // Index 0 is the reading end and 1 the writing end. -1 marks an end already closed, so closing
    // twice does nothing.
    int fds[2];
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        close_reading();
        close_writing();
    }
    void close_reading() { close_end(0); }
    void close_writing() { close_end(1); }
    void signal() { (void)!::write(fds[1], "x", 1); }
    // False when the other side closed its end without signalling.
    bool wait() {
        char c;
        // read gives 0 once no writing end is open any more. A process that keeps its own copy of
        // the writing end open would go on waiting instead.
        return ::read(fds[0], &c, 1) == 1;
    }

private:
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

// A child process holding one log file until released. It is released and
// reaped however the test ends, so a failed assertion never leaves the run
// waiting for it.
class ForkedWriter {
public:
    explicit ForkedWriter(const fs::path& held) : pid_(::fork()) {
        if (pid_ == 0) {
            claimed_.close_reading();
            release_.close_writing();
            auto claim = debuglogging::claim_log_file(held);
            // Exiting closes the child's writing end without a signal, so claimed() returns false
            // in the parent.
            if (!claim.held()) ::_exit(1);
            claimed_.signal();
            // Returns on a signal or when the parent's writing end is closed. The claim is held
            // until the exit that follows closes its descriptor.
            release_.wait();
            ::_exit(0);
        }
        // Without this the parent's own copy would keep the pipe open, and a child that failed
        // would leave claimed() waiting.
        claimed_.close_writing();
        release_.close_reading();
    }
    ~ForkedWriter() { finish(); }
    ForkedWriter(const ForkedWriter&) = delete;
    ForkedWriter& operator=(const ForkedWriter&) = delete;

    // True once the child holds its file; false when it ended without.
    bool claimed() { return pid_ > 0 && claimed_.wait(); }
    // Releases the child and gives its exit status (-1 when it did not exit).
    int finish() {
        // Makes a second call harmless, such as the destructor's after a test has called finish()
        // itself.
        if (pid_ <= 0) return -1;
        release_.signal();
        release_.close_writing();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Must stay declared before pid_: members are initialised in this order, and both pipes have
    // to exist when the initialiser of pid_ forks.
    Pipe claimed_, release_;
    pid_t pid_;
};

TEST_F(LogRotation, ALogAnotherProcessStillWritesIsLeftInPlaceUntilItEnds) {
    add(log_name(-7200), "a\n");
    const fs::path held = add(log_name(-3600), "b\n");
    add(log_name(-100), "c\n");
    ForkedWriter writer(held);
    ASSERT_TRUE(writer.claimed());
    rotate(0);
    EXPECT_EQ(read_file(held), "b\n");
    // The rotation skips the held log and goes on, so c, the newer one, is archived ahead of b.
    EXPECT_EQ(read_file(folder_ / archive_name(1)), log_name(-7200) + "\na\n" + log_name(-100) + "\nc\n");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Log file still in use, left in place: " + held.string());

    ASSERT_EQ(writer.finish(), 0);
    // The log of offset 0 is now 100 seconds old and no longer current, so it is merged too, after
    // the released one.
    rotate(100);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(read_file(folder_ / archive_name(1)),
              log_name(-7200) + "\na\n" + log_name(-100) + "\nc\n" + log_name(-3600) + "\nb\n" + log_name(0) +
                  "\ncurrent\n");
}

TEST_F(LogRotation, TwoProcessesStartingAtOnceMergeEveryLogExactlyOnce) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        std::string expected;
        for (int i = 0; i < 40; ++i) {
            // Offsets run from -100,000 to -96,100, and 40 * 50 = 2,000 lines stay below the
            // limit, so one archive is expected.
            const long offset = -100000 + i * 100;
            const std::string content = numbered_lines("log" + std::to_string(i), 50);
            add(log_name(offset), content);
            expected += log_name(offset) + "\n" + content;
        }
        // Both processes started in the same second and share the current name.
        add(log_name(0), "current\n");
        Pipe go;
        std::vector<pid_t> children;
        for (int c = 0; c < 2; ++c) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                auto claim = debuglogging::claim_log_file(folder_ / log_name(0));
                if (!claim.held()) ::_exit(3);  // both writers hold the same name at once
                // Blocks until the parent has forked both children; each takes one of the two
                // bytes sent.
                go.wait();
                rotate_log_files(folder_, folder_ / log_name(0), prefix, [](std::string const&) {});
                ::_exit(0);
            }
            children.push_back(pid);
        }
        go.signal();
        go.signal();
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::map<std::string, std::string> want{{archive_name(1), expected}, {log_name(0), "current\n"}};
        // Whichever child gets the folder lock second should find just the current log and return,
        // so a name or line appearing twice would show that the rotations overlapped.
        EXPECT_EQ(folder_contents(folder_), want);
    }
}

TEST_F(LogRotation, StartedRotationRunsOnItsOwnThreadAndReturnsAtOnce) {
    add(log_name(-100), "x\n");
    add(log_name(0), "current\n");
    debuglogging::start_log_rotation(folder_, folder_ / log_name(0), prefix);
    // The detached thread cannot be joined, so this polls for up to 500 * 10 ms = 5 seconds.
    for (int i = 0; i < 500 && fs::exists(folder_ / log_name(-100)); ++i) ::usleep(10000);
    EXPECT_FALSE(fs::exists(folder_ / log_name(-100)));
    for (int i = 0; i < 500 && read_file(folder_ / archive_name(1)).empty(); ++i) ::usleep(10000);
    EXPECT_EQ(read_file(folder_ / archive_name(1)), log_name(-100) + "\nx\n");
}

}  // namespace
