/*
 * Fetches one URL into one file on a separate thread and reports the outcome as jobs handed to the
 * owner's executor. The run sets up a libcurl handle per attempt; header, data and progress
 * callbacks share one state object, where they note why a transfer was ended, and the run turns
 * those notes into an error code afterwards. The partial file and its history travel in the resume
 * data: its destructor deletes the file, so the run either lets it go, passes it on inside a
 * time-out error, or takes the descriptor out of it on success.
 */
#include "utilities_app/download_task.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_all.h"
#include "utilities_app/https_only.h"
#include "utilities_app/utility_log.h"

namespace vlutilities {

namespace {

using clock_type = std::chrono::steady_clock;

// The longest validator sent back in If-Range: servers take request header
// lines of about 8 KiB.
constexpr std::size_t max_validator_bytes = 8192;

// Removes the file at `path` when it is still the file open at `fd`.
void remove_own_file(int fd, std::string const& path) {
    // Device and inode together identify a file, so one that has since been put at the same path
    // stays. lstat looks at a link itself, not at its target. The descriptor must still be open
    // here.
    struct stat opened, named;
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        ::unlink(path.c_str());
}

// A new file at `path`. A plain file of this user's own left there by an
// earlier run is replaced; anything else at the path is left alone and the
// open fails.
int open_exclusive(std::string const& path) {
    // At most two opens: when the first finds an old file, that file is removed and the second
    // open decides. A file that vanished between open and lstat also leads to the second try.
    for (int attempt = 0;; ++attempt) {
        // With O_CREAT, O_EXCL makes an existing path fail with EEXIST, a dangling link included.
        // O_CLOEXEC keeps the descriptor out of programs this process starts.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST || attempt > 0) return fd;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        // A link count other than 1 means that the file is also reachable under another name, so
        // it is not treated as a leftover. errno is set again because the caller puts it in its
        // message.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            errno = EEXIST;
            return -1;
        }
        ::unlink(path.c_str());
    }
}

// Changes ASCII letters only, whatever the locale. HTTP header names are compared without regard
// to case, so "ETag" and "etag" have to match.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True when `text` holds a control character (a CR or LF among them).
bool holds_control(std::string const& text) {
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and count
    // as below 0x20. A tab counts as a control character.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

std::string seconds_text(clock_type::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

// Why starting `data` again from zero once more breaks the resume limit, or
// nothing; the start is counted.
std::string count_restart(ResumeData& data, DownloadLimits const& limits) {
    // Resumes and restarts share one limit. With a limit of 3 and 2 resumes, the first restart
    // makes 3 and passes; the second makes 4 and is refused. The text then says 1 start from zero,
    // because the refused one is counted but does not take place.
    ++data.restarts;
    if (data.resumes + data.restarts <= limits.max_resumes) return {};
    return "started again from zero after " + std::to_string(data.resumes) + " resumes and " +
           std::to_string(data.restarts - 1) + " starts from zero, more than the limit of " +
           std::to_string(limits.max_resumes) + " (setting \"download_max_resumes\")";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ') ++begin;
    return text.substr(begin);
}

// The state of one attempt, read and changed by the callbacks while curl_easy_perform runs and by
// run() after it. All of that happens on the transfer thread, so only the cancel flag, which other
// threads set, is atomic. The pointers are borrowed from run().
struct transfer {
    CURL* curl = nullptr;
    int fd = -1;
    std::atomic<bool> const* cancelled = nullptr;
    std::function<void(std::int64_t, std::int64_t)> report;
    DownloadLimits const* limits = nullptr;
    FreeSpaceGuard* space = nullptr;
    ResumeData* data = nullptr;  // the download's history

    std::int64_t offset = 0;  // where this attempt's body begins in the file
    std::int64_t written = 0; // body bytes of this attempt written
    // The range asked for and the validator sent with it in If-Range.
    std::optional<std::int64_t> asked_from;
    std::string asked_validator;
    // Set once a reply has been accepted and its body may go into the file. It stays false for a
    // reply without a body, which run() checks itself.
    bool checked = false;
    bool bad_status = false;
    bool restart = false;  // a 206 of another version or range: start again from zero
    long status = 0;
    int write_errno = 0;
    std::string refused;  // a limit the reply would break
    std::string stopped;  // the rate, time or resume limit, when it ended the attempt
    // Lets run() tell an over-long header line from a real lack of memory, as libcurl reports both
    // with the same code.
    bool in_headers = false;  // a reply's status line read, its end not yet
    std::string etag;     // strong ETags only
    std::string last_modified;
    std::optional<std::int64_t> range_start;
    clock_type::time_point last_report{};
    // No byte for longer than this ends the attempt as a time-out.
    std::chrono::milliseconds stall_timeout{0};
    // Starts at -1 so that the first progress call, with 0 bytes, counts as a change and sets
    // last_change. Otherwise the stall time would be measured from the clock's epoch.
    curl_off_t last_bytes = -1;
    clock_type::time_point last_change{};
    bool stalled = false;

    std::string validator() const { return etag.empty() ? last_modified : etag; }

    std::string too_large_text() const {
        return "larger than the download limit of " + mebibytes_text(limits->max_download_bytes) +
               " (setting \"download_max_megabytes\")";
    }

    // The reply's status, range, version and length, checked before its
    // first byte is written.
    bool accept_reply() {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206) {
            // Asked from 1000 with ETag "a", a reply with "bytes 1000-1499/1500" and ETag "a" is
            // accepted; a start at 900 or an ETag "b" is not. Either header may match, since the
            // validator sent may have been an ETag or a date. A 206 that was never asked for fails
            // at the first test.
            if (!asked_from || range_start != asked_from ||
                (etag != asked_validator && last_modified != asked_validator)) {
                restart = true;
                return false;
            }
        } else if (status == 200) {
            if (offset > 0) {
                // The whole file again: what had arrived is lost.
                stopped = count_restart(*data, *limits);
                if (!stopped.empty()) return false;
                // ftruncate leaves the file position where it was. Without the lseek, a file that
                // had reached 1000 bytes would begin with 1000 zero bytes before the new body.
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
                    write_errno = errno;
                    return false;
                }
            }
            // From here on, offset plus written is the file's true length, on which the size
            // check, the progress figures and the final total rely.
            offset = 0;
        } else {
            bad_status = true;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The length covers only this reply's body, so what the file already holds is added:
        // offset 600 and length 500 break a limit of 1000. A length of -1 means that the server
        // gave none; the size is then checked as the data arrives.
        if (length >= 0 && static_cast<std::uint64_t>(offset + length) > limits->max_download_bytes) {
            refused = too_large_text();
            return false;
        }
        refused = space->room_for(length > 0 ? static_cast<std::uint64_t>(length) : 0);
        return refused.empty();
    }

    // True when the download, resumes and waits included, has been slower
    // than the lowest average rate over the last rate window.
    bool slower_than_allowed(clock_type::time_point at) {
        auto& samples = data->samples;
        // data->received is brought up to date only after an attempt ends, so the bytes of the
        // running attempt are added here.
        const std::int64_t received = data->received + written;
        if (samples.empty() || at - samples.back().first >= std::chrono::milliseconds(250))
            samples.emplace_back(at, received);
        // Samples are dropped while the next one is also old enough, which leaves the newest
        // sample at or before the window's start. With a 60 s window at second 100 and samples at
        // 39.9 and 40.2, the one at 39.9 stays and the rate is taken over 60.1 s; at 1000 bytes a
        // second that calls for 60100 bytes.
        const auto window_start = at - limits->rate_window;
        while (samples.size() > 1 && samples[1].first <= window_start) samples.pop_front();
        // A minimum of 0 turns the rule off. A download younger than the window is not judged yet,
        // so a slow start does not end it.
        if (limits->min_bytes_per_second == 0 || samples.front().first > window_start) return false;
        const double seconds = std::chrono::duration<double>(at - samples.front().first).count();
        return static_cast<double>(received - samples.front().second) <
               static_cast<double>(limits->min_bytes_per_second) * seconds;
    }

    // libcurl hands over one header line per call and ends the transfer when the returned count
    // differs from the size given, so lines of no interest return it in full too.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<transfer*>(user);
        const std::string line(data, size * count);
        // Clearing these keeps a redirect's ETag or range from being taken for that of the final
        // reply.
        if (line.rfind("HTTP/", 0) == 0) {  // a new reply (after a redirect or a 100)
            t->etag.clear();
            t->last_modified.clear();
            t->range_start.reset();
            t->in_headers = true;
            return size * count;
        }
        if (line == "\r\n" || line == "\n") t->in_headers = false;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return size * count;
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        // A validator holding a control character, or longer than a
        // request's header line can carry, is never sent back.
        const bool returnable = value.size() <= max_validator_bytes && !holds_control(value);
        if (name == "etag") {
            // A weak ETag does not name one version's bytes.
            if (value.rfind("W/", 0) != 0 && returnable) t->etag = value;
        } else if (name == "last-modified") {
            if (returnable) t->last_modified = value;
        } else if (name == "content-range" && value.rfind("bytes ", 0) == 0) {
            char* end = nullptr;
            const long long start = std::strtoll(value.c_str() + 6, &end, 10);
            if (end && *end == '-' && start >= 0) t->range_start = start;
        }
        return size * count;
    }

    static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<transfer*>(user);
        const std::size_t bytes = size * count;
        // Waiting for the first body byte means that the headers of the final reply are in.
        // Returning 0 makes libcurl stop with a write error; the reason is in the fields
        // accept_reply() has set.
        if (!t->checked) {
            if (!t->accept_reply()) return 0;
            t->checked = true;
        }
        // Needed besides the check of the declared length, which may be missing. Both this and the
        // space claim come before the write, so the file does not grow past the limit.
        if (static_cast<std::uint64_t>(t->offset + t->written) + bytes > t->limits->max_download_bytes) {
            t->refused = t->too_large_text();
            return 0;
        }
        if (std::string why = t->space->claim(bytes); !why.empty()) {
            t->refused = std::move(why);
            return 0;
        }
        if (!velmora::platform::write_all(t->fd, std::string_view(data, bytes))) {
            t->write_errno = errno;
            return 0;
        }
        t->written += static_cast<std::int64_t>(bytes);
        return bytes;
    }

    // A return other than 0 makes libcurl abort the transfer. Cancelling, the time limit, the rate
    // limit and the stall check all depend on these calls, which libcurl also makes while no data
    // arrives.
    static int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        auto* t = static_cast<transfer*>(user);
        if (t->cancelled->load()) return 1;
        const auto at = clock_type::now();
        if (at - t->data->started > t->limits->max_download_time) {
            t->stopped = "not whole after " + seconds_text(at - t->data->started) + ", longer than the limit of " +
                         std::to_string(t->limits->max_download_time.count()) +
                         " s for one download, resumes included (setting \"download_max_seconds\")";
            return 1;
        }
        if (t->slower_than_allowed(at)) {
            t->stopped = "slower than " + std::to_string(t->limits->min_bytes_per_second) +
                          " bytes a second on average over " + std::to_string(t->limits->rate_window.count()) +
                          " s (settings \"download_min_bytes_per_second\", \"download_rate_window_seconds\")";
            return 1;
        }
        // The count covers body bytes only, so waiting for a connection or for headers uses up the
        // stall time as well.
        if (now != t->last_bytes) {
            t->last_bytes = now;
            t->last_change = at;
        } else if (at - t->last_change > t->stall_timeout) {
            t->stalled = true;
            return 1;
        }
        // Reports are at least 100 ms apart. libcurl counts this reply alone: with offset 1000,
        // 200 bytes now and 500 in total, the owner sees 1200 of 1500. A total of 0 means unknown
        // and becomes -1.
        if (t->checked && now > 0 && at - t->last_report >= std::chrono::milliseconds(100)) {
            t->last_report = at;
            t->report(t->offset + now, total > 0 ? t->offset + total : -1);
        }
        return 0;
    }
};

}  // namespace

// The assignment finds fd at its default of -1, so it closes nothing.
ResumeData::ResumeData(ResumeData&& other) noexcept { *this = std::move(other); }

ResumeData& ResumeData::operator=(ResumeData&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        // Without this the source's destructor would delete and close the file that has just
        // changed hands.
        other.fd = -1;
        path = std::move(other.path);
        offset = other.offset;
        validator = std::move(other.validator);
        resumes = other.resumes;
        restarts = other.restarts;
        started = other.started;
        received = other.received;
        samples = std::move(other.samples);
    }
    return *this;
}

ResumeData::~ResumeData() {
    // Resume data nobody took up: the partial file goes with it.
    if (fd >= 0) {
        // Must come before the close, since the file is recognised through its open descriptor.
        remove_own_file(fd, path);
        ::close(fd);
    }
}

DownloadTask::DownloadTask(std::string url, std::string save_path, DownloadSettings settings,
                           task_executor events_queue, Events events, std::shared_ptr<ResumeData> resume)
    : url_(std::move(url)),
      save_path_(std::move(save_path)),
      settings_(std::move(settings)),
      events_queue_(std::move(events_queue)),
      events_(std::move(events)),
      resume_(std::move(resume)) {
    // libcurl's global set-up has to be done before its other functions are used; call_once covers
    // tasks constructed on several threads at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The path in the resume data wins over the argument, so messages and removal name the file
    // really being written.
    if (resume_) save_path_ = resume_->path;
}

// The transfer thread and the queued events hold references to the task, so the last one may be
// dropped on the transfer thread itself. A thread cannot join itself, so it is detached in that
// case.
DownloadTask::~DownloadTask() {
    cancel();
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

// The task must be owned by a shared_ptr, or shared_from_this() throws. A further call does
// nothing while the thread has not been joined, even if the transfer is over.
void DownloadTask::resume() {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) return;
    // The thread holds the task until its last event is queued.
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

// Only sets a flag. run() looks at it before the first attempt and after each transfer, and
// on_progress() in between.
void DownloadTask::cancel() { cancelled_ = true; }

void DownloadTask::wait() {
    std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable() && thread_.get_id() != self) thread_.join();
}

void DownloadTask::post(std::function<void()> job) { events_queue_(std::move(job)); }

void DownloadTask::run() {
    // The jobs capture this pointer so that the task still exists when the executor gets to them.
    auto self = shared_from_this();
    auto complete = [this, self](std::optional<DownloadError> error) {
        post([this, self, error = std::move(error)] {
            if (events_.completed) events_.completed(*this, error);
        });
    };

    std::shared_ptr<ResumeData> data = resume_ ? std::move(resume_) : std::make_shared<ResumeData>();
    // A file handed over open is used as it is, with its position at the end of the bytes that
    // have arrived, so a continued download appends without seeking. When creating the file fails,
    // fd stays -1 and the destructor leaves whatever is at the path alone.
    if (data->fd < 0) {
        data->path = save_path_;
        data->offset = 0;
        data->fd = open_exclusive(save_path_);
        if (data->fd < 0) {
            complete(DownloadError{DownloadError::file_failed,
                                   "Cannot create " + save_path_ + ": " + std::strerror(errno), nullptr});
            return;
        }
    }
    if (cancelled_) {
        data.reset();  // removes the file
        complete(DownloadError{DownloadError::cancelled, "cancelled", nullptr});
        return;
    }

    DownloadLimits const& limits = settings_.limits;
    FreeSpaceGuard space(data->fd, limits.free_space_reserve);
    // Set by the first task only; later ones keep it, so the time limit spans the whole chain of
    // resumes. The first sample likewise gives the rate check a starting point.
    if (data->started == clock_type::time_point{}) data->started = clock_type::now();
    if (data->samples.empty()) data->samples.emplace_back(clock_type::now(), data->received);
    transfer t;
    // A second pass happens only after a range reply was refused. It asks for no range, and a task
    // makes no third attempt.
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) {
            data.reset();
            complete(DownloadError{DownloadError::transfer_failed, "Cannot create a transfer.", nullptr});
            return;
        }
        // A fresh state for the attempt; a restart flag or byte count left from the first would
        // spoil the second. The variable lives outside the loop because the final total is read
        // from it.
        t = transfer{};
        t.curl = curl.get();
        t.fd = data->fd;
        t.cancelled = &cancelled_;
        t.limits = &limits;
        t.space = &space;
        t.data = data.get();
        t.stall_timeout = settings_.stall_timeout;
        t.report = [this, self](std::int64_t written, std::int64_t expected) {
            post([this, self, written, expected] {
                if (events_.dataWritten) events_.dataWritten(*this, written, expected);
            });
        };
        t.offset = data->offset;
        // Without a validator the server could not tell a changed file: the
        // download starts again from zero.
        const bool ranged = data->offset > 0 && !data->validator.empty();
        if (ranged) {
            t.asked_from = data->offset;
            t.asked_validator = data->validator;
        }
        char error[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        curl_slist* headers = nullptr;
        // If-Range asks for the range only if the file is still the version named; otherwise the
        // server should send the whole file with a 200.
        if (ranged) headers = curl_slist_append(headers, ("If-Range: " + data->validator).c_str());
        curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
        restrict_to_https(c, settings_.ca_bundle);
        // Keeps libcurl from using signals for its time-outs, which is not suitable in a program
        // with several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
        if (ranged) curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(data->offset));
        if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &transfer::on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &transfer::on_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        // libcurl leaves progress calls off by default.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &transfer::on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

        CURLcode code = curl_easy_perform(c);
        curl_slist_free_all(headers);
        // A reply without a body never reached the check of the first byte.
        if (code == CURLE_OK && !t.checked && !t.accept_reply()) code = CURLE_WRITE_ERROR;
        data->received += t.written;
        // Also a reply libcurl refused before its body.
        if (t.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);

        // Comes first, so a cancel wins even over a transfer that has just succeeded. After this
        // point a cancel no longer changes the outcome.
        if (cancelled_) {
            data.reset();
            complete(DownloadError{DownloadError::cancelled, "cancelled", nullptr});
            return;
        }
        // libcurl itself refuses a reply to a range request without the
        // range asked for.
        if (ranged && code == CURLE_RANGE_ERROR) t.restart = true;
        if (t.restart && attempt == 0) {
            // Another version, or not the range asked for: nothing of it is
            // kept and the file starts again from zero.
            const std::string range =
                t.range_start ? "range from " + std::to_string(*t.range_start) : std::string("no range");
            vl_log("Range reply refused (status %ld, %s, asked from %lld): starting %s again from zero", t.status,
                   range.c_str(), static_cast<long long>(t.asked_from.value_or(-1)), save_path_.c_str());
            // With offset 0 nothing that had arrived is lost, so the new start is not counted.
            if (std::string why = data->offset > 0 ? count_restart(*data, limits) : std::string(); !why.empty()) {
                data.reset();
                complete(DownloadError{DownloadError::transfer_failed, why, nullptr, true});
                return;
            }
            if (::ftruncate(data->fd, 0) != 0 || ::lseek(data->fd, 0, SEEK_SET) != 0) {
                // Kept because data.reset() closes and removes the file, which may change errno.
                const int failed = errno;
                data.reset();
                complete(DownloadError{DownloadError::file_failed,
                                       "Cannot write " + save_path_ + ": " + std::strerror(failed), nullptr});
                return;
            }
            data->offset = 0;
            data->validator.clear();
            continue;
        }
        // Looked at before the libcurl code, which for these endings only says that a callback
        // stopped the transfer.
        if (!t.refused.empty() || !t.stopped.empty()) {
            const bool large = !t.refused.empty();
            data.reset();
            complete(DownloadError{large ? DownloadError::too_large : DownloadError::transfer_failed,
                                   large ? "refused: " + t.refused : t.stopped, nullptr, true});
            return;
        }
        if (code == CURLE_OPERATION_TIMEDOUT || t.stalled) {
            // Only an accepted reply has changed the file: offset 1000 plus 500 written gives 1500
            // for the next task. If the time-out came earlier, the old offset and validator still
            // describe the file and are kept.
            if (t.checked) {
                data->offset = t.offset + t.written;
                data->validator = t.validator();
            }
            if (data->resumes + data->restarts >= limits.max_resumes) {
                std::string why = "stalled again after " + std::to_string(data->resumes) + " resumes";
                if (data->restarts > 0)
                    why += " and " + std::to_string(data->restarts) + " starts from zero, " +
                           std::to_string(data->resumes + data->restarts) + " in all";
                why += ", the limit (setting \"download_max_resumes\")";
                data.reset();
                complete(DownloadError{DownloadError::transfer_failed, std::move(why), nullptr, true});
                return;
            }
            // Counts the coming resume in advance. The data then moves into the error, so the file
            // stays open for whoever continues.
            ++data->resumes;
            complete(DownloadError{DownloadError::timed_out,
                                   t.stalled ? "no data for " + std::to_string(settings_.stall_timeout.count()) + " ms"
                                             : std::string(error[0] ? error : curl_easy_strerror(code)),
                                   std::move(data)});
            return;
        }
        if (code != CURLE_OK) {
            DownloadError failure;
            // The specific causes are tested before libcurl's own text. A restart flag still set
            // here belongs to a second attempt: a 206 although no range was asked for.
            if (t.bad_status || t.restart) {
                failure = {DownloadError::bad_status, "HTTP status " + std::to_string(t.status), nullptr};
            } else if (code == CURLE_TOO_MANY_REDIRECTS) {
                failure = {DownloadError::transfer_failed,
                           "the server sent the download on more than " + std::to_string(max_redirects) +
                               " times; it was not followed further",
                           nullptr, true};
            } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
                // A redirect already followed, or an https start address, shows that the refused
                // address came from the server and not from the caller.
                long redirects = 0;
                curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
                failure = {DownloadError::transfer_failed,
                           redirects > 0 || url_.rfind("https://", 0) == 0
                               ? "the server sent the download on to an address that is not https; it was not followed"
                               : "the address is not https",
                           nullptr, true};
            } else if (code == CURLE_OUT_OF_MEMORY && t.in_headers) {
                // libcurl refuses a header line past its own bound.
                failure = {DownloadError::transfer_failed,
                           "the server's reply holds a header line longer than 100 KiB, which is not read", nullptr};
            } else if (t.write_errno != 0) {
                failure = {DownloadError::file_failed,
                           "Cannot write " + save_path_ + ": " + std::strerror(t.write_errno), nullptr};
            } else {
                failure = {DownloadError::transfer_failed, error[0] ? error : curl_easy_strerror(code), nullptr};
            }
            data.reset();
            complete(std::move(failure));
            return;
        }
        break;
    }
    // The file is whole once it is on disk; a failing close loses it.
    const int fd = data->fd;
    // Takes the file out of the resume data, whose destructor would otherwise delete the finished
    // download.
    data->fd = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int failed = errno;
        ::unlink(save_path_.c_str());
        complete(DownloadError{DownloadError::file_failed, "Cannot write " + save_path_ + ": " + std::strerror(failed),
                               nullptr});
        return;
    }
    // The progress reports are spaced out and may have missed the end, so a last one gives the
    // full size. The three events share one job, which keeps them in order with no other job of
    // this task between them.
    const std::int64_t total = t.offset + t.written;
    post([this, self, total] {
        if (events_.dataWritten) events_.dataWritten(*this, total, total);
        if (events_.finished) events_.finished(*this);
        if (events_.completed) events_.completed(*this, std::nullopt);
    });
}

}  // namespace vlutilities
