#include "utilities_app/download_task.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_all.h"

namespace vlutilities {

namespace {

using clock_type = std::chrono::steady_clock;

// Removes the file at `path` when it is still the file open at `fd`.
void remove_own_file(int fd, std::string const& path) {
    struct stat opened, named;
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        ::unlink(path.c_str());
}

// A new file at `path`. A plain file of this user's own left there by an
// earlier run is replaced; anything else at the path is left alone and the
// open fails.
int open_exclusive(std::string const& path) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST || attempt > 0) return fd;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            errno = EEXIST;
            return -1;
        }
        ::unlink(path.c_str());
    }
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ') ++begin;
    return text.substr(begin);
}

struct transfer {
    CURL* curl = nullptr;
    int fd = -1;
    std::atomic<bool> const* cancelled = nullptr;
    std::function<void(std::int64_t, std::int64_t)> report;

    std::int64_t offset = 0;  // where this attempt's body begins in the file
    std::int64_t written = 0; // body bytes of this attempt written
    bool checked = false;
    bool bad_status = false;
    long status = 0;
    int write_errno = 0;
    std::string validator;
    std::optional<std::int64_t> range_start;
    clock_type::time_point last_report{};
    // No byte for longer than this ends the attempt as a time-out.
    std::chrono::milliseconds stall_timeout{0};
    curl_off_t last_bytes = -1;
    clock_type::time_point last_change{};
    bool stalled = false;

    // The reply's status and range, checked before its first byte is written.
    bool accept_reply() {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206 && range_start == offset) return true;
        if (status == 200) {
            if (offset > 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) {
                write_errno = errno;
                return false;
            }
            offset = 0;
            return true;
        }
        bad_status = true;
        return false;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<transfer*>(user);
        const std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {  // a new reply (after a redirect or a 100)
            t->validator.clear();
            t->range_start.reset();
            return size * count;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return size * count;
        const std::string name = lower(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "etag" || (name == "last-modified" && t->validator.empty())) {
            t->validator = value;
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
        if (!t->checked) {
            if (!t->accept_reply()) return 0;
            t->checked = true;
        }
        if (!velmora::platform::write_all(t->fd, std::string_view(data, bytes))) {
            t->write_errno = errno;
            return 0;
        }
        t->written += static_cast<std::int64_t>(bytes);
        return bytes;
    }

    static int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        auto* t = static_cast<transfer*>(user);
        if (t->cancelled->load()) return 1;
        const auto at = clock_type::now();
        if (now != t->last_bytes) {
            t->last_bytes = now;
            t->last_change = at;
        } else if (at - t->last_change > t->stall_timeout) {
            t->stalled = true;
            return 1;
        }
        if (t->checked && now > 0 && at - t->last_report >= std::chrono::milliseconds(100)) {
            t->last_report = at;
            t->report(t->offset + now, total > 0 ? t->offset + total : -1);
        }
        return 0;
    }
};

}  // namespace

ResumeData::ResumeData(ResumeData&& other) noexcept { *this = std::move(other); }

ResumeData& ResumeData::operator=(ResumeData&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
        path = std::move(other.path);
        offset = other.offset;
        validator = std::move(other.validator);
    }
    return *this;
}

ResumeData::~ResumeData() {
    // Resume data nobody took up: the partial file goes with it.
    if (fd >= 0) {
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
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (resume_) save_path_ = resume_->path;
}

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

void DownloadTask::resume() {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) return;
    // The thread holds the task until its last event is queued.
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void DownloadTask::cancel() { cancelled_ = true; }

void DownloadTask::wait() {
    std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable() && thread_.get_id() != self) thread_.join();
}

void DownloadTask::post(std::function<void()> job) { events_queue_(std::move(job)); }

void DownloadTask::run() {
    auto self = shared_from_this();
    auto complete = [this, self](std::optional<DownloadError> error) {
        post([this, self, error = std::move(error)] {
            if (events_.completed) events_.completed(*this, error);
        });
    };

    std::shared_ptr<ResumeData> data = resume_ ? std::move(resume_) : std::make_shared<ResumeData>();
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

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        data.reset();
        complete(DownloadError{DownloadError::transfer_failed, "Cannot create a transfer.", nullptr});
        return;
    }
    transfer t;
    t.curl = curl.get();
    t.fd = data->fd;
    t.cancelled = &cancelled_;
    t.stall_timeout = settings_.stall_timeout;
    t.report = [this, self](std::int64_t written, std::int64_t expected) {
        post([this, self, written, expected] {
            if (events_.dataWritten) events_.dataWritten(*this, written, expected);
        });
    };
    t.offset = data->offset;
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_slist* headers = nullptr;
    if (data->offset > 0 && !data->validator.empty())
        headers = curl_slist_append(headers, ("If-Range: " + data->validator).c_str());
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!settings_.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.ca_bundle.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (data->offset > 0) curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(data->offset));
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &transfer::on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    CURLcode code = curl_easy_perform(c);
    curl_slist_free_all(headers);
    // A reply without a body never reached the check of the first byte.
    if (code == CURLE_OK && !t.checked && !t.accept_reply()) code = CURLE_WRITE_ERROR;

    if (cancelled_) {
        data.reset();
        complete(DownloadError{DownloadError::cancelled, "cancelled", nullptr});
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT || t.stalled) {
        data->offset = t.offset + t.written;
        if (!t.validator.empty()) data->validator = t.validator;
        complete(DownloadError{DownloadError::timed_out,
                               t.stalled ? "no data for " + std::to_string(settings_.stall_timeout.count()) + " ms"
                                         : std::string(error[0] ? error : curl_easy_strerror(code)),
                               std::move(data)});
        return;
    }
    if (code != CURLE_OK) {
        DownloadError failure;
        if (t.bad_status) {
            failure = {DownloadError::bad_status, "HTTP status " + std::to_string(t.status), nullptr};
        } else if (t.write_errno != 0) {
            failure = {DownloadError::file_failed, "Cannot write " + save_path_ + ": " + std::strerror(t.write_errno),
                       nullptr};
        } else {
            failure = {DownloadError::transfer_failed, error[0] ? error : curl_easy_strerror(code), nullptr};
        }
        data.reset();
        complete(std::move(failure));
        return;
    }
    // The file is whole once it is on disk; a failing close loses it.
    const int fd = data->fd;
    data->fd = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int failed = errno;
        ::unlink(save_path_.c_str());
        complete(DownloadError{DownloadError::file_failed, "Cannot write " + save_path_ + ": " + std::strerror(failed),
                               nullptr});
        return;
    }
    const std::int64_t total = t.offset + t.written;
    post([this, self, total] {
        if (events_.dataWritten) events_.dataWritten(*this, total, total);
        if (events_.finished) events_.finished(*this);
        if (events_.completed) events_.completed(*this, std::nullopt);
    });
}

}  // namespace vlutilities
