#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/environment_file.h"
#include "platform/tests/scoped_env.h"
#include "platform/tests/scratch_folder.h"
#include "platform/user_defaults.h"

namespace {

namespace fs = std::filesystem;
using velmora::platform::user_defaults;
using velmora_test::read_file;
using velmora_test::ScopedEnv;
using namespace std::chrono_literals;

extern "C" char** environ;

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(std::string(name) + ":", 0) == 0) return std::strtol(line.c_str() + std::strlen(name) + 1, nullptr, 10);
    return -1;
}

// What `body` returned in a child process of its own, whether it ended
// within `wait`, and how far the child's resident memory rose above what it
// had at the fork while `body` ran (the parent's memory, which a sanitizer's
// allocator may keep resident, is not counted). A child still running at the
// end of the wait is killed.
struct ChildRun {
    bool ended = false;
    std::string said;
    long growth_kib = -1;
    double seconds = 0;
};

ChildRun run_in_child(std::function<std::string()> const& body, std::chrono::seconds wait = 5s) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const auto begun = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long before = status_kib("VmRSS");
        std::string said;
        try {
            said = body();
        } catch (std::exception const& e) {
            said = std::string("exception: ") + e.what();
        }
        said = std::to_string(status_kib("VmHWM") - before) + "\n" + said;
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    ChildRun run;
    const auto deadline = begun + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            run.ended = true;
            break;
        }
        run.said.append(buffer, static_cast<std::size_t>(n));
    }
    if (!run.ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (const std::size_t end = run.said.find('\n'); run.ended && end != std::string::npos) {
        run.growth_kib = std::stol(run.said.substr(0, end));
        run.said.erase(0, end + 1);
    }
    return run;
}

// `count` KiB of settings: "serverID=5", then lines of 1 KiB with keys of their own.
std::string kib_lines(std::size_t count) {
    std::string text = "serverID=5\n#";
    text.reserve(count * 1024);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += "k" + std::to_string(100000000 + i) + "=";
        text.resize((i + 1) * 1024 - 1, 'x');
        text += "\n";
    }
    return text;
}


class UserDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace("defaults");
        root_ = scratch_->path();
        root_env_.emplace("VELMORA_ROOT", root_.string());
        home_env_.emplace("HOME", std::string("/home/tester"));
        xdg_env_.emplace("XDG_CONFIG_HOME", std::nullopt);
    }

    fs::path settings_file() const { return root_ / "home/tester/.config/Velmora/VLUtilities.conf"; }

    std::optional<velmora_test::ScratchFolder> scratch_;
    fs::path root_;
    std::optional<ScopedEnv> root_env_, home_env_, xdg_env_;
};

TEST_F(UserDefaults, ValuesAreWrittenThroughOnSynchronizeAndReadBackByAnotherProcess) {
    user_defaults writer("VLUtilities");
    EXPECT_EQ(writer.file(), settings_file());
    writer.set_integer("serverID", 2);
    writer.set_string("helper_version", "1.0.3");
    writer.set_string("odd", "a=b\\c\nsecond line");
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(writer.integer_for_key("serverID"), 2);
    ASSERT_TRUE(writer.synchronize());
    EXPECT_EQ(read_file(settings_file()),
              "# VLUtilities settings\nhelper_version=1.0.3\nodd=a=b\\\\c\\nsecond line\nserverID=2\n");

    user_defaults reader("VLUtilities");
    EXPECT_EQ(reader.integer_for_key("serverID"), 2);
    EXPECT_EQ(reader.string_for_key("helper_version"), "1.0.3");
    EXPECT_EQ(reader.string_for_key("odd"), "a=b\\c\nsecond line");
    EXPECT_EQ(reader.string_for_key("missing"), std::nullopt);
    for (auto const& entry : fs::directory_iterator(settings_file().parent_path()))
        EXPECT_EQ(entry.path(), settings_file()) << "left-over temporary file";
}

TEST_F(UserDefaults, SynchronizeKeepsKeysOthersWroteMeanwhile) {
    user_defaults first("VLUtilities");
    user_defaults second("VLUtilities");
    EXPECT_EQ(first.string_for_key("serverID"), std::nullopt);  // loaded before the other write
    second.set_string("helper_version", "7");
    ASSERT_TRUE(second.synchronize());
    first.set_integer("serverID", 3);
    first.remove("gone");
    ASSERT_TRUE(first.synchronize());
    user_defaults reader("VLUtilities");
    EXPECT_EQ(reader.string_for_key("helper_version"), "7");
    EXPECT_EQ(reader.integer_for_key("serverID"), 3);
}

TEST_F(UserDefaults, IntegersMustReadWhollyAsDecimal) {
    user_defaults d("VLUtilities");
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"-3", -3}, {"0", 0}, {"12x", std::nullopt}, {"", std::nullopt}, {" 4", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (auto const& [text, expected] : cases) {
        d.set_string("k", text);
        EXPECT_EQ(d.integer_for_key("k"), expected) << text;
    }
}

TEST_F(UserDefaults, BadKeysAndDomainsAreRefused) {
    user_defaults d("VLUtilities");
    for (const char* key : {"", "a=b", "a\nb", "a\rb"}) EXPECT_THROW(d.set_string(key, "x"), std::invalid_argument);
    for (const char* domain : {"", ".", "..", "a/b"}) EXPECT_THROW(user_defaults{domain}, std::invalid_argument);
}

TEST_F(UserDefaults, AFailedWriteReportsFalseAndLeavesNothingBehind) {
    fs::create_directories(settings_file().parent_path().parent_path());
    std::ofstream(settings_file().parent_path()) << "a file where the folder should be";
    user_defaults d("VLUtilities");
    d.set_integer("serverID", 1);
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(read_file(settings_file().parent_path()), "a file where the folder should be");
}

// The settings file is read only when it is a regular file of at most
// 1 MiB: anything else is refused at once, in bounded time and memory, and
// its values read as none. Each case runs in a child process of its own,
// whose memory while reading is held against a child reading a small file.
TEST_F(UserDefaults, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    fs::create_directories(settings_file().parent_path());
    const fs::path file = settings_file();
    // The value read, and why the file was refused.
    const auto read_server_id = [] {
        user_defaults defaults("VLUtilities");
        const auto value = defaults.integer_for_key("serverID");
        const auto refusal = defaults.refusal();
        return (value ? std::to_string(*value) : std::string("none")) + (refusal ? "|" + *refusal : "");
    };
    std::ofstream(file) << "serverID=5\n";
    const ChildRun small = run_in_child(read_server_id);
    ASSERT_TRUE(small.ended);
    ASSERT_EQ(small.said, "5");
    fs::remove(file);

    // A file whose size reads 0 and that holds 1.2 MB.
    const velmora_test::environment_file environment(10, 120000);
    ASSERT_TRUE(environment.shown()) << "the child's environment never showed whole";
    const auto refused = [&](std::string const& why) { return "Settings file " + file.string() + ": " + why; };
    const std::string too_large = ", more than the 1 MiB (1048576 bytes) a settings file may hold";

    struct Case {
        const char* what;
        std::function<void()> make;
        std::string read;  // what the file gives, and why it was refused
    } cases[] = {
        {"a sparse file of 1 GiB", [&] {
             std::ofstream(file) << "serverID=5\n";
             fs::resize_file(file, std::uintmax_t{1} << 30);
         }, "none|" + refused("1073741824 bytes" + too_large)},
        {"64 MiB of 1 KiB lines", [&] { std::ofstream(file, std::ios::binary) << kib_lines(65536); },
         "none|" + refused("67108864 bytes" + too_large)},
        {"1 MiB of 1 KiB lines", [&] { std::ofstream(file, std::ios::binary) << kib_lines(1024); }, "5"},
        {"1 MiB of 1 KiB lines and a byte", [&] { std::ofstream(file, std::ios::binary) << kib_lines(1024) << "\n"; },
         "none|" + refused("1048577 bytes" + too_large)},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "none|" + refused("not a regular file")},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "none|" + refused("not a regular file")},
        {"a folder", [&] { fs::create_directory(file); }, "none|" + refused("not a regular file")},
        // Refused once more than 1 MiB has been read: the count is of whole
        // reads, "N" here.
        {"a file whose size reads 0 and that holds 1.2 MB", [&] { fs::create_symlink(environment.path(), file); },
         "none|" + refused("N bytes" + too_large)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.make();
        const ChildRun run = run_in_child(read_server_id);
        EXPECT_TRUE(run.ended) << "no answer within 5 s";
        const std::size_t n = c.read.find("N bytes");
        if (n == std::string::npos) {
            EXPECT_EQ(run.said, c.read);
        } else {
            const std::size_t digits = run.said.find_first_not_of("0123456789", n);
            EXPECT_TRUE(run.said.compare(0, n, c.read, 0, n) == 0 && digits != std::string::npos && digits > n &&
                        std::stoull(run.said.substr(n, digits - n)) > (1u << 20) &&
                        run.said.substr(digits) == c.read.substr(n + 1))
                << run.said;
        }
        EXPECT_LE(run.growth_kib, small.growth_kib + 16 * 1024)
            << "rose " << run.growth_kib << " KiB, " << small.growth_kib << " KiB reading a small file";
        std::printf("%s: %.2f s, resident memory rose %ld KiB (a small file: %ld KiB)\n", c.what, run.seconds,
                    run.growth_kib, small.growth_kib);
    }
    fs::remove_all(file);
}

// A change is never written over a file that was refused, nor makes one
// that would be refused: synchronize says false, the file stays as it was
// and refusal() says why. Each case runs in a child process, so a wait on a
// FIFO fails in seconds.
TEST_F(UserDefaults, AChangeIsNeverWrittenOverARefusedFileNorMakesOneTooLarge) {
    const fs::path file = settings_file();
    fs::create_directories(file.parent_path());
    const std::string header = "# VLUtilities settings\n";
    const std::string kept = "serverID=3\n";
    // A value that makes the written file, header, "big=" and `kept`
    // included, `size` bytes long.
    const auto big_value = [&](std::size_t size) { return std::string(size - header.size() - 5 - kept.size(), 'v'); };
    const std::string too_large = ", more than the 1 MiB (1048576 bytes) a settings file may hold";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void(user_defaults&)> change;
        std::string said;  // synchronize's result, and why the file was refused
        std::function<bool()> file_as_it_was;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         [](user_defaults& d) { d.set_integer("serverID", 2); },
         "false|Settings file " + file.string() + ": not a regular file", [&] { return fs::is_fifo(file); }},
        {"a sparse file of 1 GiB", [&] { fs::resize_file((std::ofstream(file), file), std::uintmax_t{1} << 30); },
         [](user_defaults& d) { d.remove("serverID"); },
         "false|Settings file " + file.string() + ": 1073741824 bytes" + too_large,
         [&] { return fs::file_size(file) == std::uintmax_t{1} << 30; }},
        {"settings one byte past 1 MiB", [&] { std::ofstream(file) << kept; },
         [&](user_defaults& d) { d.set_string("big", big_value((1 << 20) + 1)); },
         "false|Settings file " + file.string() + ": the settings to be written are 1048577 bytes" + too_large,
         [&] { return read_file(file) == kept; }},
        {"settings of 1 MiB", [&] { std::ofstream(file) << kept; },
         [&](user_defaults& d) { d.set_string("big", big_value(1 << 20)); }, "true",
         [&] { return user_defaults("VLUtilities").string_for_key("big") == big_value(1 << 20); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.make();
        const ChildRun run = run_in_child([&] {
            user_defaults d("VLUtilities");
            c.change(d);
            const bool written = d.synchronize();
            const auto refusal = d.refusal();
            return std::string(written ? "true" : "false") + (refusal ? "|" + *refusal : "");
        });
        EXPECT_TRUE(run.ended) << "synchronize did not end within 5 s";
        EXPECT_EQ(run.said, c.said);
        EXPECT_TRUE(c.file_as_it_was());
        for (auto const& entry : fs::directory_iterator(file.parent_path()))
            EXPECT_EQ(entry.path(), file) << "left-over temporary file";
    }
    fs::remove_all(file);
}

// A refused file is read again once it is mended, by the next look-up or
// synchronize, without a new object (a new run of the program): its values
// are used, the refusal is gone, and a change made while it was refused is
// written over the mended file's values. Each case runs in a child process,
// so a wait on a FIFO fails in seconds.
TEST_F(UserDefaults, ARefusedFileIsReadAgainOnceMended) {
    const fs::path file = settings_file();
    fs::create_directories(file.parent_path());
    const std::string mended = "helper_version=1.0\nserverID=3\n";
    const std::string too_large = ", more than the 1 MiB (1048576 bytes) a settings file may hold";
    struct Kind {
        const char* what;
        std::function<void()> make;
        std::string why;  // the refusal without the file's name
    } kinds[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
        {"a sparse file of 1 GiB", [&] { fs::resize_file((std::ofstream(file), file), std::uintmax_t{1} << 30); },
         "1073741824 bytes" + too_large},
        {"1 MiB and a byte", [&] { std::ofstream(file, std::ios::binary) << std::string((1 << 20) + 1, '#'); },
         "1048577 bytes" + too_large},
    };
    // What comes first after the mending.
    const char* firsts[] = {"synchronize", "look-up"};
    for (auto const& kind : kinds) {
        for (const char* first : firsts) {
            SCOPED_TRACE(std::string(kind.what) + ", then " + first);
            fs::remove_all(file);
            kind.make();
            const ChildRun run = run_in_child([&] {
                std::string said;
                user_defaults d("VLUtilities");
                // The version looked up, and whether the file was refused then.
                const auto version = [&] {
                    const std::string value = d.string_for_key("helper_version").value_or("none");
                    return value + (d.refusal() ? " refused" : " read");
                };
                said += version();
                const auto why = d.read_refusal();
                if (!why || d.refusal() != "Settings file " + file.string() + ": " + *why) said += " (unlike refusal())";
                said += " (" + why.value_or("") + ")";
                d.set_string("odd", "x");
                said += d.synchronize() ? " written" : " not written";
                fs::remove_all(file);
                std::ofstream(file) << mended;
                if (first == std::string("look-up")) {
                    said += " | " + version();
                    if (d.read_refusal()) said += " (still refused)";
                }
                said += d.synchronize() ? " | written" : " | not written";
                said += d.refusal() ? " refused" : " read";
                said += " | " + d.string_for_key("helper_version").value_or("none") + " " +
                        std::to_string(d.integer_for_key("serverID").value_or(-1)) + " " +
                        d.string_for_key("odd").value_or("none");
                return said;
            });
            EXPECT_TRUE(run.ended) << "no answer within 5 s";
            const std::string refused = "none refused (" + kind.why + ") not written";
            EXPECT_EQ(run.said, first == std::string("look-up") ? refused + " | 1.0 read | written read | 1.0 3 x"
                                                                : refused + " | written read | 1.0 3 x");
            EXPECT_EQ(read_file(file), "# VLUtilities settings\nhelper_version=1.0\nodd=x\nserverID=3\n");
        }
    }
    fs::remove_all(file);
}

// The changes made while the file is refused stay on top of the file's
// values once it reads again: a look-up of the mended file (before any
// synchronize) gives the value set and not the file's, none for the key
// removed, and the file's own for a key left alone; synchronize then writes
// the same.
TEST_F(UserDefaults, ChangesMadeWhileTheFileIsRefusedStayOnTopOnceItReadsAgain) {
    const fs::path file = settings_file();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string((1 << 20) + 1, '#');
    user_defaults d("VLUtilities");
    EXPECT_EQ(d.integer_for_key("serverID"), std::nullopt);
    ASSERT_TRUE(d.read_refusal());
    d.set_integer("serverID", 7);
    d.remove("helper_version");
    d.set_string("odd", "x");
    EXPECT_FALSE(d.synchronize()) << "not written over the refused file";
    EXPECT_EQ(d.integer_for_key("serverID"), 7) << "while the file is refused";

    fs::remove(file);
    std::ofstream(file) << "helper_version=1.0\nkept=k\nserverID=3\n";
    EXPECT_EQ(d.integer_for_key("serverID"), 7);
    EXPECT_EQ(d.read_refusal(), std::nullopt) << "the mended file was read";
    EXPECT_EQ(d.string_for_key("helper_version"), std::nullopt);
    EXPECT_EQ(d.string_for_key("odd"), "x");
    EXPECT_EQ(d.string_for_key("kept"), "k");
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(read_file(file), "# VLUtilities settings\nkept=k\nodd=x\nserverID=7\n");
    EXPECT_EQ(d.integer_for_key("serverID"), 7);
}

}  // namespace
