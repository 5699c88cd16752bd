#pragma once

// One file download over libcurl, streamed into a file the task creates
// itself (opened exclusively and never through a link, so nothing already
// at the path is written to) or into the new file its owner hands it.
// Certificates and host names are always checked, TLS 1.2 or later, HTTPS
// only (redirects too). Only a 200 reply, or a 206 reply that continues the
// same version (its validator the one sent in If-Range) exactly where a
// resumed download stopped, is written; any other 206 makes the file start
// again from zero. The limits of DownloadLimits hold throughout: the file's
// size (declared and written), the free-space reserve, the resumes (starts
// again from zero counted with them), the lowest average rate and the whole
// time of the download.
//
// The transfer runs on a thread of its own; its events are handed to the
// owner's executor. A task that fails or is cancelled removes its file; a
// task that times out keeps it open in its resume data, so a new task can
// continue with a range request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "utilities_app/download_limits.h"

namespace vlutilities {

struct DownloadSettings {
    // PEM file of trusted certificates; empty: libcurl's built-in bundle.
    std::string ca_bundle;
    // The longest wait for more data before the task times out.
    std::chrono::milliseconds stall_timeout{200000};
    std::chrono::milliseconds connect_timeout{60000};
    DownloadLimits limits;
};

// What a timed-out task leaves for the next one: its open file, how much of
// it has arrived and how the download has gone so far. Also the new empty
// file an owner hands a first task (offset 0).
struct ResumeData {
    int fd = -1;
    std::string path;
    std::int64_t offset = 0;
    // The reply's strong ETag, else its Last-Modified, for If-Range; without
    // one a download starts again from zero. A value holding a control
    // character counts as none.
    std::string validator;
    int resumes = 0;             // tasks that continued this download
    int restarts = 0;            // times the file started again from zero after bytes had arrived
    std::chrono::steady_clock::time_point started{};  // the first task's start
    std::int64_t received = 0;   // body bytes over every attempt
    // (time, received) about every 250 ms over the last rate window.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples;
    ResumeData() = default;
    ResumeData(ResumeData&& other) noexcept;
    ResumeData& operator=(ResumeData&& other) noexcept;
    ~ResumeData();
};

struct DownloadError {
    // The platform's URL error codes for the two cases the manager tells apart.
    static constexpr int timed_out = -1001;
    static constexpr int cancelled = -999;
    static constexpr int transfer_failed = -1;  // connection, TLS, cut transfer
    static constexpr int bad_status = -1011;    // a reply other than 200 / 206
    static constexpr int file_failed = -3000;   // the save file cannot be created or written
    static constexpr int too_large = -1103;     // the download limit or the free-space reserve

    int code = transfer_failed;
    std::string description;
    std::shared_ptr<ResumeData> resume;  // time-outs only, when bytes have arrived
    // Stopped by a limit or a transfer rule of the run (https only), which
    // the description names for the user.
    bool over_limit = false;
};

using task_executor = std::function<void(std::function<void()>)>;

class DownloadTask : public std::enable_shared_from_this<DownloadTask> {
public:
    struct Events {
        // Bytes written so far and expected in all (-1 when unknown).
        std::function<void(DownloadTask&, std::int64_t written, std::int64_t expected)> dataWritten;
        // The whole file is at the task's path (closed).
        std::function<void(DownloadTask&)> finished;
        // The task has ended: no error after `finished`, else the error.
        std::function<void(DownloadTask&, std::optional<DownloadError> const&)> completed;
    };

    // A task fetching `url` into a new file at `save_path`, or continuing
    // `resume` when given. Nothing starts before resume().
    DownloadTask(std::string url, std::string save_path, DownloadSettings settings, task_executor events_queue,
                 Events events, std::shared_ptr<ResumeData> resume = nullptr);
    ~DownloadTask();  // cancels and waits for the transfer thread
    DownloadTask(DownloadTask const&) = delete;
    DownloadTask& operator=(DownloadTask const&) = delete;

    void resume();
    // Ends the transfer soon; its file is removed and `completed` reports
    // DownloadError::cancelled.
    void cancel();
    // Waits until the transfer thread has ended (never call it from an event).
    void wait();

    std::string const& url() const { return url_; }
    std::string const& savePath() const { return save_path_; }

private:
    void run();
    void post(std::function<void()> job);

    std::string url_;
    std::string save_path_;
    DownloadSettings settings_;
    task_executor events_queue_;
    Events events_;
    std::shared_ptr<ResumeData> resume_;
    std::atomic<bool> cancelled_{false};
    std::mutex thread_mutex_;
    std::thread thread_;
};

}  // namespace vlutilities
