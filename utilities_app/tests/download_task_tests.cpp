#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "platform/tests/scratch_folder.h"
#include "utilities_app/download_task.h"
#include "utilities_app/tests/loopback_https_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora_test::LoopbackHttpsServer;
using vlutilities::DownloadError;
using vlutilities::DownloadTask;
using vlutilities::ResumeData;

using Reply = LoopbackHttpsServer::Reply;
using Request = LoopbackHttpsServer::Request;

std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string header(Request const& r, std::string const& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("(none)") : it->second;
}

// How one download ended.
struct Outcome {
    bool ended = false;                 // within the wait
    std::optional<DownloadError> error; // none: the file arrived
    std::string contents;               // the file, when it arrived
    bool file_left = false;             // anything at the save path afterwards
    double seconds = 0;                 // from the first task's start to the end
    std::string log;
};

// One download run as the manager runs it: a time-out continues in a new
// task from the resume data it carries. Events are served on the test's
// thread.
class OneDownload : public ::testing::Test {
protected:
    void serve(std::function<Reply(Request const&)> handler, std::size_t max_requests = 64) {
        server = std::make_unique<LoopbackHttpsServer>(scratch.path() / "tls", std::move(handler), max_requests);
    }

    // Every request answered by `replies` in turn, the last one repeated.
    void serve_in_turn(std::vector<Reply> replies) {
        auto next = std::make_shared<std::size_t>(0);
        auto lock = std::make_shared<std::mutex>();
        serve([replies, next, lock](Request const&) {
            std::lock_guard guard(*lock);
            return replies[std::min((*next)++, replies.size() - 1)];
        });
    }

    Outcome download(vlutilities::DownloadSettings settings, std::chrono::seconds wait = 20s) {
        settings.ca_bundle = server->certificate_file().string();
        const std::string path = (scratch.path() / "Pack.zip").string();
        fs::remove(path);
        Outcome out;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        auto executor = [&](std::function<void()> job) {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
            changed.notify_all();
        };
        std::vector<std::shared_ptr<DownloadTask>> tasks;
        std::function<void(std::shared_ptr<ResumeData>)> start = [&](std::shared_ptr<ResumeData> resume) {
            DownloadTask::Events events;
            events.finished = [&](DownloadTask& task) { out.contents = velmora_test::read_file(task.savePath()); };
            events.completed = [&](DownloadTask&, std::optional<DownloadError> const& error) {
                if (error && error->code == DownloadError::timed_out) return start(error->resume);
                out.error = error;
                out.ended = true;
            };
            tasks.push_back(std::make_shared<DownloadTask>(server->base_url() + "/files/Pack.zip", path, settings,
                                                           executor, events, std::move(resume)));
            tasks.back()->resume();
        };
        const auto begun = std::chrono::steady_clock::now();
        const auto deadline = begun + wait;
        ::testing::internal::CaptureStderr();
        start(nullptr);
        while (!out.ended && std::chrono::steady_clock::now() < deadline) {
            std::unique_lock lock(mutex);
            changed.wait_until(lock, deadline, [&] { return !jobs.empty(); });
            while (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
        }
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        for (auto& t : tasks) t->cancel();
        tasks.clear();  // waits for every transfer thread
        jobs.clear();
        out.log = ::testing::internal::GetCapturedStderr();
        out.file_left = fs::exists(path);
        EXPECT_TRUE(out.ended) << "still going after " << wait.count() << " s";
        return out;
    }

    static vlutilities::DownloadSettings with_stall(std::chrono::milliseconds stall,
                                                    vlutilities::DownloadLimits limits = {}) {
        vlutilities::DownloadSettings settings;
        settings.stall_timeout = stall;
        settings.limits = limits;
        return settings;
    }

    velmora_test::ScratchFolder scratch{"download-task"};
    std::unique_ptr<LoopbackHttpsServer> server;
};

// A strong ETag of `size` bytes, quotes included.
std::string etag_of(std::size_t size) { return "\"" + std::string(size - 2, 'e') + "\""; }

// A stall is resumed with a range only under a validator that names one
// version of the file and goes back to the server as it came.
TEST_F(OneDownload, AResumeSendsBackOnlyAValidatorThatNamesOneVersion) {
    const std::string body = noise(200000, 1);
    const std::size_t half = body.size() / 2;
    const std::string date = "Sun, 15 Nov 2026 08:12:31 GMT";
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;  // of every reply
        std::string if_range;                        // sent with the resume; empty: no range asked
    } cases[] = {
        {"strong ETag", {{"ETag", "\"v1\""}}, "\"v1\""},
        {"weak ETag", {{"ETag", "W/\"v1\""}}, ""},
        {"weak ETag and a date", {{"ETag", "W/\"v1\""}, {"Last-Modified", date}}, date},
        {"ETag holding a CR", {{"ETag", "\"a\rX-Injected: 1\""}}, ""},
        {"ETag holding a CR, and a date", {{"ETag", "\"a\rX-Injected: 1\""}, {"Last-Modified", date}}, date},
        {"ETag holding a tab", {{"ETag", "\"a\tb\""}}, ""},
        {"date holding a control character", {{"Last-Modified", "Sun, 15 Nov 2026\x01 08:12:31 GMT"}}, ""},
        // Longer than a request's header line can carry back: none.
        {"ETag of 8 KiB", {{"ETag", etag_of(8192)}}, etag_of(8192)},
        {"ETag one byte past 8 KiB", {{"ETag", etag_of(8193)}}, ""},
        {"ETag one byte past 8 KiB, and a date", {{"ETag", etag_of(8193)}, {"Last-Modified", date}}, date},
        {"date one byte past 8 KiB", {{"Last-Modified", date + std::string(8192 - date.size(), ' ') + "x"}}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Reply first{200, body, 0ms, c.headers, {}, true, half, 10s};
        Reply rest{200, body, 0ms, c.headers, {}, true};
        serve_in_turn({first, rest});
        const Outcome out = download(with_stall(500ms));
        EXPECT_FALSE(out.error) << out.error->description;
        EXPECT_TRUE(out.contents == body) << out.contents.size() << " bytes of " << body.size();
        const auto seen = server->requests();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(header(seen[0], "range"), "(none)");
        EXPECT_EQ(header(seen[1], "range"), c.if_range.empty() ? "(none)" : "bytes=" + std::to_string(half) + "-");
        EXPECT_EQ(header(seen[1], "if-range"), c.if_range.empty() ? "(none)" : c.if_range);
        for (auto const& r : seen) EXPECT_EQ(r.headers.count("x-injected"), 0u);
        server.reset();
    }
}

// What came before a stall counts towards the rate after the resume: a
// download that streamed longer than the rate window, stalled and resumed
// goes on.
TEST_F(OneDownload, TheRateCountsTheBytesOfEveryAttempt) {
    const std::string body = noise(40000, 2);
    // 40 bytes every 10 ms (at most 4000 B/s) for 600 steps: 24000 bytes in 6 s or more.
    Reply first{200, body, 0ms, {{"ETag", "\"v1\""}}, {}, true, std::size_t{24000}, 10s};
    first.drip = 10ms;
    first.drip_bytes = 40;
    serve_in_turn({first, Reply{200, body, 0ms, {{"ETag", "\"v1\""}}, {}, true}});
    vlutilities::DownloadLimits limits;
    limits.rate_window = 5s;
    limits.min_bytes_per_second = 1000;
    const Outcome out = download(with_stall(1s, limits), 30s);
    EXPECT_FALSE(out.error) << out.error->description;
    EXPECT_TRUE(out.contents == body) << out.contents.size() << " bytes of " << body.size();
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header(seen[1], "range"), "bytes=24000-");
}

// However it goes, one download ends at its whole-time bound, waits between
// resumes included; within the bound it arrives.
TEST_F(OneDownload, ADownloadEndsAtItsWholeTimeBoundResumesIncluded) {
    vlutilities::DownloadLimits limits;
    limits.max_download_time = 3s;
    limits.min_bytes_per_second = 100;
    limits.rate_window = 2s;
    vlutilities::DownloadLimits no_rate = limits;
    no_rate.min_bytes_per_second = 0;
    no_rate.max_resumes = 100;
    // A byte every 5 ms (at most 200 B/s): just above the lowest rate.
    Reply drip{200, noise(4000, 3), 0ms, {{"ETag", "\"v1\""}}, {}, true};
    drip.drip = 5ms;
    Reply short_drip = drip;
    short_drip.body = noise(150, 4);
    // 1000 bytes, then nothing, on every request.
    const Reply stalls{200, noise(1 << 20, 5), 0ms, {{"ETag", "\"v1\""}}, {}, true, std::size_t{1000}, 10s};
    struct Case {
        const char* what;
        Reply reply;
        vlutilities::DownloadLimits limits;
        bool arrives;
        std::size_t least_requests;
    } cases[] = {
        {"a drip just above the lowest rate", drip, limits, false, 1},
        {"stalls and resumes", stalls, no_rate, false, 3},
        {"a drip within the bound", short_drip, limits, true, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        serve_in_turn({c.reply});
        const Outcome out = download(with_stall(500ms, c.limits), 12s);
        EXPECT_GE(server->requests().size(), c.least_requests);
        if (c.arrives) {
            EXPECT_FALSE(out.error) << out.error->description;
            EXPECT_TRUE(out.contents == c.reply.body) << out.contents.size() << " bytes of " << c.reply.body.size();
        } else if (!out.error) {
            ADD_FAILURE() << "no refusal after " << out.seconds << " s";
        } else {
            EXPECT_TRUE(out.error->over_limit);
            EXPECT_NE(out.error->description.find("(setting \"download_max_seconds\")"), std::string::npos)
                << out.error->description;
            EXPECT_GE(out.seconds, 3.0);  // never before the bound
            EXPECT_FALSE(out.file_left);
        }
        server.reset();
    }
}

// A reply that makes the file start again from zero costs a resume, so a
// server answering every resume with the whole file again runs out of them.
TEST_F(OneDownload, StartsFromZeroCountAsResumes) {
    vlutilities::DownloadLimits limits;
    limits.max_resumes = 4;
    const std::string body = noise(100000, 6);
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        std::size_t requests;
    } cases[] = {
        // Each resume asks for a range and gets 200 with the whole file, which
        // then stalls again: stall, resume, start from zero, stall, resume,
        // start from zero, stall.
        {"the range answered with the whole file", {{"ETag", "\"v1\""}}, 5},
        // Without a validator each resume asks for the whole file.
        {"no validator", {}, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        serve_in_turn({Reply{200, body, 0ms, c.headers, {}, false, std::size_t{1000}, 10s}});
        const Outcome out = download(with_stall(500ms, limits));
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->over_limit);
        EXPECT_NE(out.error->description.find("(setting \"download_max_resumes\")"), std::string::npos)
            << out.error->description;
        EXPECT_EQ(server->requests().size(), c.requests);
        EXPECT_FALSE(out.file_left);
        // The log names what the refused range reply was.
        if (!c.headers.empty()) {
            EXPECT_NE(out.log.find("Range reply refused (status 200, no range, asked from 1000)"), std::string::npos)
                << out.log;
        }
        server.reset();
    }
}

// A redirect the transfer rules refuse is named for the user.
TEST_F(OneDownload, ARefusedRedirectSaysWhy) {
    struct Case {
        const char* what;
        std::function<std::string(int port)> location;
        const char* why;
    } cases[] = {
        {"to plain http", [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/Pack.zip"; },
         "the server sent the download on to an address that is not https; it was not followed"},
        {"in a loop", [](int port) { return "https://127.0.0.1:" + std::to_string(port) + "/files/Pack.zip"; },
         "the server sent the download on more than 5 times; it was not followed further"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto port = std::make_shared<int>(0);
        serve([&c, port](Request const&) { return Reply{302, "", 0ms, {{"Location", c.location(*port)}}}; });
        *port = server->port();
        const Outcome out = download(with_stall(200s));
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->over_limit);
        EXPECT_EQ(out.error->description, c.why);
        EXPECT_FALSE(out.file_left);
        server.reset();
    }
}

// A reply header line longer than the transfer reads (100 KiB) fails the
// download in words, not as the transfer's "Out of memory".
TEST_F(OneDownload, AReplyHeaderLineTooLongToReadIsNamed) {
    serve_in_turn({Reply{200, noise(1000, 7), 0ms, {{"ETag", etag_of(200 * 1000)}}}});
    const Outcome out = download(with_stall(10s));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, DownloadError::transfer_failed);
    EXPECT_EQ(out.error->description, "the server's reply holds a header line longer than 100 KiB, which is not read");
    EXPECT_FALSE(out.file_left);
}

}  // namespace
