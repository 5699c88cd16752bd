/*
 * Tests the debug log by writing lines through it and comparing the exact bytes of the log file
 * with expected text, and often the lines a recording system-log sink received as well. The output
 * file is state of the whole process, so DebugLog tests call set_output_filename on a file in
 * their own scratch folder before logging, and TearDown moves the log off that file again. Files
 * are read back while the log is still open, so a line has to reach its file by the time the
 * logging call returns. One test needs a process without an output file and runs its body in a
 * child.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/debug_log.h"
#include "platform/system_log.h"

namespace {

namespace fs = std::filesystem;
using platform::system_log::log_type;
using platform::system_log::recording_sink;
using platform::system_log::scoped_sink;

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes as they are.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The process id and test name keep parallel runs apart, and remove_all clears what an earlier
// process with the same id left behind. Call it from a running test, as current_test_info() is
// null elsewhere.
fs::path fresh_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::temp_directory_path() / ("velmora-log-" + std::to_string(::getpid()) + "-" +
                                                info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override { dir = fresh_folder(); }
    void TearDown() override {
        // Leave the log on a file of its own so later tests start from a known sink.
        debuglogging::set_output_filename((dir / "closing.log").string());
        // closing.log is still open when its folder goes. POSIX allows that, and the name
        // disappears while the open file lives on.
        fs::remove_all(dir);
    }

    fs::path dir;
    recording_sink sink;
    scoped_sink installed{sink};
};

TEST(StaticStringContainer, HoldsBaseNameOfSourceFile) {
    using debuglogging::static_string_utils::file_base_name;
    static_assert(std::string_view(file_base_name<"/src/gpu/cl_buffer.cpp">::value) == "cl_buffer.cpp");
    static_assert(std::string_view(file_base_name<"relative/dir/a.mm">::value) == "a.mm");
    static_assert(std::string_view(file_base_name<"plain.h">::value) == "plain.h");
    static_assert(std::string_view(file_base_name<"ends/with/">::value).empty());
    // The folder part of __FILE__ varies with the build command; the base name does not.
    EXPECT_STREQ(file_base_name<__FILE__>::value, "debug_log_tests.cpp");
}

TEST_F(DebugLog, WritesPrefixedLineToFileAndSystemLog) {
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    LOG_MESSAGE(ERR, cl_buffer, "Failed to release OpenCL memory! %s", "CL_INVALID_MEM_OBJECT");

    EXPECT_EQ(read_file(file), "[ERR] cl_buffer: Failed to release OpenCL memory! CL_INVALID_MEM_OBJECT\n");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, log_type::error);
    EXPECT_EQ(entries[0].line, "[ERR] cl_buffer: Failed to release OpenCL memory! CL_INVALID_MEM_OBJECT");
}

TEST_F(DebugLog, EscapedNamesStayOnTheirOwnLine) {
    const fs::path file = dir / "escaped.log";
    debuglogging::set_output_filename(file.string());
    // The length 31 is given because the text holds a zero byte after 23 characters, where a plain
    // C string would end. After escaping, that byte is the four characters \x00, so c_str() passes
    // the whole text.
    const std::string hostile("pack\n[ERR] forged: line\0cut\\\x7f\xc3\xa9", 31);
    LOG_MESSAGE(ERR, ResourceManager, "Refused \"%s\"", debuglogging::escaped(hostile).c_str());
    EXPECT_EQ(read_file(file),
              "[ERR] ResourceManager: Refused \"pack\\x0a[ERR] forged: line\\x00cut\\\\\\x7f\\xc3\\xa9\"\n");
    EXPECT_EQ(debuglogging::escaped("Sony FX6 / S-Log3 (x)"), "Sony FX6 / S-Log3 (x)");
    EXPECT_EQ(debuglogging::escaped(std::string_view()), "");
}

TEST_F(DebugLog, TagIsWrittenAsGiven) {
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    LOG_MESSAGE(INF, MercuryRenderer::Render, "%d frames", 3);
    LOG_MESSAGE(WRN, Levels, "%s", "no histogram");
    EXPECT_EQ(read_file(file), "[INF] MercuryRenderer::Render: 3 frames\n[WRN] Levels: no histogram\n");
}

struct LevelCase {
    unsigned level;
    const char* tla;
    log_type type;
};

TEST_F(DebugLog, EachLevelHasItsAbbreviationAndSystemLogType) {
    // The values tried from 4 up to the largest 32-bit one are all written as DBG, and WRN shares
    // the info type with INF.
    const LevelCase cases[] = {
        {0, "FTL", log_type::fault}, {1, "ERR", log_type::error}, {2, "WRN", log_type::info},
        {3, "INF", log_type::info},  {4, "DBG", log_type::debug}, {5, "DBG", log_type::debug},
        {7, "DBG", log_type::debug}, {0xffffffffu, "DBG", log_type::debug},
    };
    const fs::path file = dir / "levels.log";
    debuglogging::set_output_filename(file.string());
    std::string expected_file;
    for (const LevelCase& c : cases) {
        // Called directly since the level comes from a number. The file name and line passed here
        // do not appear in the expected text.
        debuglogging::log_message(static_cast<debuglogging::log_level>(c.level), "levels", "f.cpp", 1, "level %u",
                                  c.level);
        expected_file += std::string("[") + c.tla + "] levels: level " + std::to_string(c.level) + "\n";
    }
    EXPECT_EQ(read_file(file), expected_file);

    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(entries[i].type, cases[i].type) << "level " << cases[i].level;
        EXPECT_EQ(entries[i].line.substr(0, 5), std::string("[") + cases[i].tla + "]");
    }
}

TEST_F(DebugLog, EmptyMessageGivesPrefixAlone) {
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    const char* empty = "";
    LOG_MESSAGE(ERR, global_setup, empty);
    EXPECT_EQ(read_file(file), "[ERR] global_setup: \n");
}

TEST_F(DebugLog, InnerNewlinesAreKeptAndOneIsAppended) {
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    LOG_MESSAGE(INF, logging, "first\nsecond\n");
    // The message's own final line feed is kept, so the added one leaves an empty line at the end.
    EXPECT_EQ(read_file(file), "[INF] logging: first\nsecond\n\n");
}

TEST_F(DebugLog, LongMessageIsWrittenWhole) {
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    std::string text;
    // Runs of different numbers, so a lost or repeated piece changes the text; the closing bar in
    // the message shows that the end arrived.
    for (int i = 0; text.size() < 12000; ++i) text += std::to_string(i) + ",";
    LOG_MESSAGE(WRN, cl_program, "build log: %s|", text.c_str());
    EXPECT_EQ(read_file(file), "[WRN] cl_program: build log: " + text + "|\n");
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].line, "[WRN] cl_program: build log: " + text + "|");
}

TEST_F(DebugLog, DisabledSystemLogTypeStillReachesFile) {
    // Switches the type off in the sink, which leaves one recorded entry of two while the file
    // gets both lines.
    sink.set_enabled(log_type::debug, false);
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    LOG_MESSAGE(DBG, logging, "quiet");
    LOG_MESSAGE(INF, logging, "loud");
    EXPECT_EQ(read_file(file), "[DBG] logging: quiet\n[INF] logging: loud\n");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].line, "[INF] logging: loud");
}

TEST_F(DebugLog, MissingFolderThrowsAndPreviousFileGetsNothingMore) {
    const fs::path first = dir / "first.log";
    debuglogging::set_output_filename(first.string());
    LOG_MESSAGE(INF, logging, "before");

    const fs::path missing = dir / "no-such-folder" / "debug.log";
    // Caught by hand because the message matters too. strerror supplies the wording, which can
    // differ between platforms.
    try {
        debuglogging::set_output_filename(missing.string());
        FAIL() << "opening a file in a missing folder succeeded";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Failed to open debug file: ") + std::strerror(ENOENT));
    }
    LOG_MESSAGE(INF, logging, "after");

    // The failed open has already given up the first file: the later line is recorded by the sink
    // but is not in that file.
    EXPECT_EQ(read_file(first), "[INF] logging: before\n");
    EXPECT_FALSE(fs::exists(missing));
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].line, "[INF] logging: after");
}

TEST_F(DebugLog, ReopeningSamePathTruncates) {
    const fs::path file = dir / "a.log";
    debuglogging::set_output_filename(file.string());
    // Longer than the second line, so a tail of it would remain if the file were overwritten
    // without truncation.
    LOG_MESSAGE(INF, logging, "first run, a long line that must disappear");
    debuglogging::set_output_filename(file.string());
    LOG_MESSAGE(INF, logging, "second");
    EXPECT_EQ(read_file(file), "[INF] logging: second\n");
}

TEST_F(DebugLog, NewFileReplacesPreviousOne) {
    const fs::path a = dir / "a.log";
    const fs::path b = dir / "b.log";
    { std::ofstream(b) << "stale contents\n"; }
    debuglogging::set_output_filename(a.string());
    LOG_MESSAGE(INF, logging, "one");
    debuglogging::set_output_filename(b.string());
    LOG_MESSAGE(INF, logging, "two");
    EXPECT_EQ(read_file(a), "[INF] logging: one\n");
    EXPECT_EQ(read_file(b), "[INF] logging: two\n");
}

TEST_F(DebugLog, ConcurrentWritersNeverInterleaveLines) {
    const fs::path file = dir / "threads.log";
    debuglogging::set_output_filename(file.string());
    constexpr int threads = 8;
    constexpr int lines_per_thread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int n = 0; n < lines_per_thread; ++n) {
                // Lengths vary up to a few kilobytes so that writes cross buffer sizes.
                const std::string payload(static_cast<std::size_t>((n * 37 + t * 101) % 3000), char('a' + t));
                LOG_MESSAGE(INF, worker, "%d %d %s", t, n, payload.c_str());
            }
        });
    }
    // Joined before reading, so the file holds the 8 * 150 = 1,200 lines that the count below
    // expects.
    for (auto& w : workers) w.join();

    std::istringstream in(read_file(file));
    // Next expected n per thread. A missing key starts at 0, which is the first number a thread
    // writes.
    std::map<int, int> next_line_of_thread;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        std::istringstream fields(line);
        std::string prefix, tag, payload;
        // A line that ends before its numbers leaves t at -1, which the range check rejects.
        int t = -1, n = -1;
        fields >> prefix >> tag >> t >> n;
        ASSERT_EQ(prefix, "[INF]") << line.substr(0, 80);
        ASSERT_EQ(tag, "worker:");
        ASSERT_TRUE(t >= 0 && t < threads) << line.substr(0, 80);
        // Each thread's lines appear whole and in its own order.
        ASSERT_EQ(n, next_line_of_thread[t]++);
        // Rebuilt from the numbers in the line: t = 2 and n = 100 give 3902 % 3000 = 902 letters
        // c. For t = 0 and n = 0 the payload is empty and the line ends in a space.
        const std::string expected_payload(static_cast<std::size_t>((n * 37 + t * 101) % 3000), char('a' + t));
        const std::string head = "[INF] worker: " + std::to_string(t) + " " + std::to_string(n) + " ";
        ASSERT_EQ(line, head + expected_payload);
    }
    EXPECT_EQ(count, threads * lines_per_thread);
    EXPECT_EQ(sink.entries().size(), static_cast<std::size_t>(threads * lines_per_thread));
}

// Runs in a fresh process, so that no earlier test has opened a log file.
TEST(DebugLogFreshProcess, WithoutOutputFileOnlySystemLogReceivesLines) {
    // Threadsafe style starts the test binary again for the child instead of just forking, so the
    // child does not inherit a log file opened by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = fresh_folder();
    // The child reports through its exit code: 0 when the one line was recorded and its working
    // folder, where a stray log file with a relative path would appear, stayed empty.
    EXPECT_EXIT(
        {
            recording_sink sink;
            scoped_sink installed(sink);
            fs::current_path(dir);
            LOG_MESSAGE(ERR, logging, "nowhere but the system log");
            const auto entries = sink.entries();
            const bool recorded = entries.size() == 1 && entries[0].line == "[ERR] logging: nowhere but the system log";
            std::exit(recorded && fs::is_empty(dir) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

}  // namespace
