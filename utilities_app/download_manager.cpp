/*
 * Downloads camera profile archives and camera-list XMLs and installs each file once its transfer
 * has finished. A start turns the server's address groups into records that wait for a transfer
 * slot; the tasks report through one serial queue, where a finished file is checked or unpacked
 * and then put in place, by a rename when sandboxed and through the helper otherwise. Records and
 * the current master are shared under mutex_, which some paths lock again on the same thread, so
 * it has to be recursive. The master is called without that lock, and progress reaches it on the
 * main queue.
 */
#include "utilities_app/download_manager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "logging/log_text.h"
#include "platform/paths.h"
#include "utilities_app/camera_list_check.h"
#include "utilities_app/download_staging.h"
#include "utilities_app/helper_client/talk_to_xpc.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/utility_log.h"

using vlutilities::DownloadError;
using vlutilities::DownloadTask;
using vlutilities::vl_log;
namespace dispatch = velmora::platform::dispatch;

namespace {

constexpr char invalid_data[] = "Failed due to invalid data from server";
constexpr char download_failed[] = "Failed to download camera profile.";
constexpr char unpack_failed[] = "Failed to unpack camera profile.";
constexpr char install_failed[] = "Failed to install camera profile.";
constexpr char list_install_failed[] = "Failed to install camera list XML.";
constexpr char list_download_failed[] = "Failed to download camera list XML.";
constexpr char too_many_files[] = "Failed due to invalid data from server.";
// The helper turned every try away within the client's bound: it is serving
// as many other users as it can.
constexpr char installer_busy[] = "The installer is busy with other users' installs. Please try again in a few minutes.";

bool helper_was_busy(vlutilities::request_outcome const& outcome) {
    return outcome.result == vlutilities::request_result::helper_busy;
}

// A failure text, with the limit that stopped the run named for the user.
std::string failure_text(const char* what, bool over_limit, std::string_view why) {
    if (!over_limit) return what;
    // Both prefixes are tried in turn, and the longer one must come first. A limit text "refused:
    // too large" after unpack_failed gives "Failed to unpack camera profile. Stopped: too large."
    for (std::string_view prefix : {"archive refused: ", "refused: "})
        if (why.starts_with(prefix)) why.remove_prefix(prefix.size());
    return std::string(what) + " Stopped: " + std::string(why) + ".";
}


// True when `path` is a folder or plain file of this user's own (something
// an earlier run of the program left behind).
bool own_leftover(std::string const& path) {
    // lstat looks at the entry itself, so a symbolic link is not taken for the file or folder it
    // points to and does not count as a leftover.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// A file of a name of its own in the shared staging folder, which no other
// user can take first: "<stem>-XXXXXX<suffix>", created open. When it cannot
// be made, the descriptor is -1 and the path the template (logged).
std::shared_ptr<vlutilities::ResumeData> staged_file(std::string const& staging, std::string_view stem,
                                                     std::string_view suffix) {
    // Descriptor and path travel together in a ResumeData, the same type a timed-out task hands
    // on, so a first transfer and a resumed one are started in the same way.
    auto file = std::make_shared<vlutilities::ResumeData>();
    if (auto made = vlutilities::create_unique_file(staging, stem, suffix)) {
        file->fd = made->fd;
        file->path = made->path;
    } else {
        vl_log("Cannot create a file in %s: %s", staging.c_str(), std::strerror(errno));
        file->path = staging + "/" + std::string(stem) + "-XXXXXX" + std::string(suffix);
    }
    return file;
}

// True for a dangling symbolic link too, since lstat does not follow it.
bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Compares position by position, so both lists must come in the same order; a missing, extra or
// changed file makes the result false.
bool same_files(std::vector<vlutilities::UnpackedFile> const& a, std::vector<vlutilities::UnpackedFile> const& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].relative_path != b[i].relative_path || a[i].size != b[i].size || a[i].crc32 != b[i].crc32)
            return false;
    return true;
}

// Size and checksum of one plain file (not through a link).
std::optional<vlutilities::UnpackedFile> describe_file(std::string const& path) {
    vlutilities::UnpackResult file = vlutilities::describe_file(path);
    if (!file.ok) return std::nullopt;
    return file.files.front();
}

}  // namespace

// New records are created without a task; startTransfer supplies it when a slot is free.
DownloadInfo::DownloadInfo(std::shared_ptr<DownloadTask> task, Progress progress, std::string url,
                           std::string downloadFilename, std::string installPath, bool isXML)
    : isXML(isXML),
      task(std::move(task)),
      progress(progress),
      url(std::move(url)),
      downloadFilename(std::move(downloadFilename)),
      installPath(std::move(installPath)) {}

// Binds the manager to the running program: the shared data's folders, the helper connection and
// the list checks. Sandboxed runs install below the user's own folder, others below the global
// ones. The server region is a function rather than a value, so each start reads the current one.
DownloadManager::Environment DownloadManager::Environment::standard(vlutilities::DownloadSettings transfer) {
    SharedData& shared = SharedData::sharedInstance();
    Environment env;
    env.sandboxed = shared.isSandboxed();
    env.staging_folder = vlutilities::download_staging_folder(env.sandboxed);
    env.profiles_root = env.sandboxed ? shared.homeRegDir() : shared.globalRootDir();
    env.resources_folder = env.sandboxed ? shared.homeRegDir() : shared.globalResourceDir();
    env.server_id = [] { return SharedData::sharedInstance().serverID(); };
    env.helper_request = [](std::string const& command, std::optional<std::string> const& args) {
        return vlutilities::request_outcome(vlutilities::TalkToXPC::sharedInstance().send_request(command, args));
    };
    env.move_resource_command = shared.moveResourceCommand();
    env.camera_list_needed = [](std::string const& url) {
        return SharedData::sharedInstance().checkXMLNeedsUpdating(url);
    };
    env.check_camera_list = [](std::string const& path) { return vlutilities::check_camera_list_file(path); };
    env.transfer = std::move(transfer);
    // Has to follow the move above, which replaces the whole transfer structure including its
    // limits.
    env.transfer.limits = shared.downloadLimits();
    return env;
}

// One serial queue takes the jobs of all tasks, so two files are not installed at the same time
// and their callbacks do not overlap.
DownloadManager::DownloadManager(Environment environment)
    : env_(std::move(environment)),
      delegate_queue_(std::make_unique<dispatch::serial_queue>("com.bkw.DownloadManager")) {}

DownloadManager::~DownloadManager() {
    std::vector<std::shared_ptr<DownloadTask>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = cancelTransfers();
    }
    if (delegate_queue_->is_current()) {
        // Released from one of its own jobs: the queue ends on another thread.
        std::thread([queue = std::move(delegate_queue_)] {}).detach();
        return;
    }
    // The tasks post their jobs through a bare pointer to the queue, so they are waited for before
    // the members are destroyed. The wait is outside the lock taken above.
    for (auto& task : tasks) task->wait();
}

// Hands out a counted copy, so the master stays alive during a call that is made after the lock is
// released.
std::shared_ptr<DownloadMaster> DownloadManager::master() const {
    std::lock_guard lock(mutex_);
    return master_;
}

std::shared_ptr<DownloadTask> DownloadManager::makeTask(std::string const& url, std::string const& save_path,
                                                        std::shared_ptr<vlutilities::ResumeData> resume) {
    // The events hold the manager weakly: a running task does not keep it alive, and an event that
    // arrives after its release does nothing.
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    DownloadTask::Events events;
    events.dataWritten = [weak](DownloadTask& task, std::int64_t written, std::int64_t expected) {
        if (auto self = weak.lock()) self->dataWritten(task, written, expected);
    };
    events.finished = [weak](DownloadTask& task) {
        if (auto self = weak.lock()) self->downloadFinished(task);
    };
    events.completed = [weak](DownloadTask& task, std::optional<DownloadError> const& error) {
        if (auto self = weak.lock()) self->taskCompleted(task, error);
    };
    auto* queue = delegate_queue_.get();
    return std::make_shared<DownloadTask>(url, save_path, env_.transfer,
                                          [queue](std::function<void()> job) { queue->async(std::move(job)); },
                                          std::move(events), std::move(resume));
}

// Checked before any record is touched, so a refused reply leaves earlier downloads as they were.
// With a limit of 100, a reply of 100 files passes and one of 101 is refused whole.
bool DownloadManager::refuseTooMany(std::shared_ptr<DownloadMaster> const& master, std::size_t files,
                                    const char* what) {
    const std::size_t most = env_.transfer.limits.max_files;
    if (files <= most) return false;
    const std::string why = "the reply names " + std::to_string(files) + " files, more than the limit of " +
                            std::to_string(most) + " (setting \"download_max_files\")";
    vl_log("Download reply refused: %s", why.c_str());
    if (master) master->downloadFailed(failure_text(what, true, why));
    return true;
}

// Called with mutex_ held. Until it is released, an early event of the new task waits in
// getDownloadInfoForTask and so finds the record with its task already set.
void DownloadManager::startTransfer(std::shared_ptr<DownloadInfo> const& info) {
    // A sandboxed run saves a camera list beside its install path under a
    // hidden name and renames it once it has been read; every other file
    // gets a name of its own in the shared staging folder (the helper
    // installs a camera list under its real name).
    std::shared_ptr<vlutilities::ResumeData> file;
    if (info->isXML && env_.sandboxed) {
        info->savePath = env_.staging_folder + "/.download-" + info->downloadFilename;
    } else {
        // The name without ".zip" can be dereferenced because startProfileDownload admits a
        // profile only when that name exists.
        file = info->isXML
                   ? staged_file(env_.staging_folder, vlutilities::name_without_extension(info->downloadFilename), ".xml")
                   : staged_file(env_.staging_folder, *vlutilities::name_without_zip(info->downloadFilename), ".zip");
        info->savePath = file->path;
        if (file->fd < 0) file.reset();  // the task fails to create it and reports the failure
    }
    info->task = makeTask(info->url, info->savePath, std::move(file));
    // Marked as running before the task is resumed, as transferEnded ignores a record in another
    // state and its slot would then not be freed.
    info->transfer = DownloadInfo::Transfer::running;
    info->task->resume();
    if (info->isXML) vl_log("XML Download Started");
}

// Fills the free slots in the order of the records. With a limit of 4, three running and five
// waiting, one is started; a limit below 1 counts as 1, so the queue cannot stand still.
void DownloadManager::startWaiting() {
    std::lock_guard lock(mutex_);
    const int most = std::max(1, env_.transfer.limits.max_parallel_downloads);
    int running = 0;
    for (auto const& info : downloadInfoArray_) running += info->transfer == DownloadInfo::Transfer::running;
    for (auto const& info : downloadInfoArray_) {
        if (running >= most) break;
        if (info->transfer != DownloadInfo::Transfer::waiting) continue;
        startTransfer(info);
        ++running;
    }
}

// Gives the slot back once per record: finish, failure and cancellation all come through here, and
// a second call finds the record no longer running and returns. State change and restart share one
// lock, so the free slot is counted correctly.
void DownloadManager::transferEnded(std::shared_ptr<DownloadInfo> const& info) {
    std::lock_guard lock(mutex_);
    if (info->transfer != DownloadInfo::Transfer::running) return;
    info->transfer = DownloadInfo::Transfer::ended;
    startWaiting();
}

// Called with mutex_ held. Waiting records are ended first, since a cancelled transfer frees its
// slot and startWaiting would otherwise begin the next one. The tasks are returned so that the
// caller can wait for them after releasing the lock, which their callbacks need.
std::vector<std::shared_ptr<DownloadTask>> DownloadManager::cancelTransfers() {
    std::vector<std::shared_ptr<DownloadTask>> tasks;
    for (auto& info : downloadInfoArray_) {
        if (info->transfer == DownloadInfo::Transfer::waiting) info->transfer = DownloadInfo::Transfer::ended;
        if (info->task) tasks.push_back(info->task);
    }
    for (auto& task : tasks) task->cancel();
    return tasks;
}

// Replaces the set of wanted profiles. Records the new groups still name go on undisturbed, the
// others are cancelled, and groups without a record are queued. A single unusable address gives up
// the whole start, unlike startXMLDownload, which skips just that entry.
void DownloadManager::startProfileDownload(std::shared_ptr<DownloadMaster> master,
                                           std::vector<URLGroup> const& downloads) {
    if (refuseTooMany(master, downloads.size(), too_many_files)) return;
    std::vector<URLGroup> fresh;
    bool finished;
    {
        std::unique_lock lock(mutex_);
        master_ = master;
        // Records of an earlier start that a new group names are kept; the
        // others are cancelled and dropped.
        std::vector<std::shared_ptr<DownloadInfo>> kept;
        std::vector<bool> matched(downloads.size(), false);
        for (auto& info : downloadInfoArray_) {
            bool named = false;
            // Goes through all the groups without stopping at the first match, so each group that
            // names this record is marked and none of them is queued again below.
            for (std::size_t i = 0; i < downloads.size(); ++i)
                if (downloads[i].urlInGroup(info->url)) named = matched[i] = true;
            if (named)
                kept.push_back(info);
            else if (info->task)
                info->task->cancel();
        }
        downloadInfoArray_ = std::move(kept);
        for (std::size_t i = 0; i < downloads.size(); ++i)
            if (!matched[i]) fresh.push_back(downloads[i]);

        const int region = env_.server_id ? env_.server_id() : 0;
        for (URLGroup const& group : fresh) {
            const std::optional<std::string> url = group.getServerURL(region);
            // Each step depends on the one before: a folder name exists only when there is an
            // address, its file name is acceptable and it ends as a zip name. Testing the folder
            // below therefore covers the name as well.
            const std::optional<std::string> name = url ? vlutilities::safe_download_name(*url) : std::nullopt;
            const std::optional<std::string> folder = name ? vlutilities::name_without_zip(*name) : std::nullopt;
            if (!url || !isDownloadAddress(*url) || !folder) {
                if (url) vl_log("Refused download address: %s", velmora::logging::escape_log_text(*url).c_str());
                // Kept records from an earlier start are cancelled and dropped too, so their late
                // events find no record and report nothing to a master.
                for (auto& info : downloadInfoArray_)
                    if (info->task) info->task->cancel();
                downloadInfoArray_.clear();
                master_ = nullptr;
                // Released before the master is told, since its answer may call back into this
                // manager or take locks of its own.
                lock.unlock();
                if (master) master->downloadFailed(invalid_data);
                return;
            }
            bool duplicate = false;
            // Compared by file name because the install folder is derived from it: two addresses
            // ending in the same name would be installed over each other.
            for (auto& info : downloadInfoArray_) duplicate |= info->downloadFilename == *name;
            if (duplicate) {
                vl_log("Skipping duplicate download: %s", name->c_str());
                continue;
            }
            downloadInfoArray_.push_back(std::make_shared<DownloadInfo>(
                nullptr, DownloadInfo::Progress{}, *url, *name,
                env_.profiles_root + "/VLProfiles/" + vlutilities::name_without_extension(*name), false));
        }
        startWaiting();
        // Also true when there is nothing to do: no groups at all, or just groups whose kept
        // records are complete. The master then hears of a completed install at once instead of a
        // reset.
        finished = areDownloadsFinished();
    }
    updateProgressBar();
    if (finished)
        master->completedInstall();
    else
        master->progressReset();
}

// Adds to the existing records instead of replacing them. Each address is first put to
// camera_list_needed, so a list that is already up to date is passed over before its name is even
// examined.
void DownloadManager::startXMLDownload(std::shared_ptr<DownloadMaster> master, std::vector<URLGroup> const& downloads) {
    if (refuseTooMany(master, downloads.size(), list_download_failed)) return;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        master_ = master;
        const int region = env_.server_id ? env_.server_id() : 0;
        for (URLGroup const& group : downloads) {
            const std::optional<std::string> url = group.getServerURL(region);
            if (!url || !env_.camera_list_needed || !env_.camera_list_needed(*url)) continue;
            const std::optional<std::string> name = vlutilities::safe_download_name(*url);
            if (!isDownloadAddress(*url) || !name) {
                vl_log("Refused camera list address: %s", velmora::logging::escape_log_text(*url).c_str());
                continue;
            }
            bool duplicate = false;
            for (auto& info : downloadInfoArray_) duplicate |= info->downloadFilename == *name;
            if (duplicate) continue;
            downloadInfoArray_.push_back(std::make_shared<DownloadInfo>(nullptr, DownloadInfo::Progress{}, *url, *name,
                                                                        env_.resources_folder + "/" + *name, true));
            started = true;
        }
        startWaiting();
    }
    // With nothing newly queued, no task event would follow to report an outcome, so the master is
    // told here. Otherwise a caller polling for completion, such as the camera-list refresh, would
    // wait out its full time.
    if (!started) master->completedInstall();
}

// Matches by identity, so a task whose record was dropped, or whose place a resumed task has
// taken, gives null. Callers treat that as an event nobody waits for.
std::shared_ptr<DownloadInfo> DownloadManager::getDownloadInfoForTask(DownloadTask const* task) const {
    std::lock_guard lock(mutex_);
    for (auto const& info : downloadInfoArray_)
        if (info->task.get() == task) return info;
    return nullptr;
}

// Each file has the same weight whatever its size: one at 50%, one at 100% and one not begun give
// 50. A total of zero counts as no progress, which avoids a division by zero.
double DownloadManager::getTotalProgress() const {
    std::lock_guard lock(mutex_);
    if (downloadInfoArray_.empty()) return 0.0;
    double sum = 0.0;
    for (auto const& info : downloadInfoArray_)
        sum += info->progress.total > 0
                   ? static_cast<double>(info->progress.completed) / static_cast<double>(info->progress.total) * 100.0
                   : 0.0;
    return sum / static_cast<double>(downloadInfoArray_.size());
}

// True for an empty list. isComplete means downloaded, not installed; it is set in the same job
// that goes on to install the file.
bool DownloadManager::areDownloadsFinished() const {
    std::lock_guard lock(mutex_);
    for (auto const& info : downloadInfoArray_)
        if (!info->isComplete) return false;
    return true;
}

std::vector<DownloadManager::FileProgress> DownloadManager::fileProgress() const {
    std::lock_guard lock(mutex_);
    std::vector<FileProgress> out;
    // A total of 100 with nothing completed is taken as a size not yet known and reported as -1,
    // which the console shows as a plain byte count.
    for (auto const& info : downloadInfoArray_)
        out.push_back({info->downloadFilename, info->progress.completed,
                       info->progress.total == 100 && info->progress.completed == 0 ? -1 : info->progress.total,
                       info->isComplete});
    return out;
}

// The percentage is worked out when the queued job runs, not when it is queued, so a delayed job
// shows the current state. The weak reference lets the manager go while such jobs are pending.
void DownloadManager::updateProgressBar() {
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    dispatch::main_queue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto m = self->master()) m->downloadProgress(self->getTotalProgress());
    });
}

void DownloadManager::cancelAll() {
    std::vector<std::shared_ptr<DownloadTask>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = cancelTransfers();
    }
    // Waits without the lock, because callbacks still running need it to end. The empty job then
    // returns only after those queued before it, an install under way included, so this must not
    // be called from the delegate queue itself.
    for (auto& task : tasks) task->wait();
    delegate_queue_->sync([] {});
}

void DownloadManager::dataWritten(DownloadTask& task, std::int64_t written, std::int64_t expected) {
    auto info = getDownloadInfoForTask(&task);
    if (!info) return;
    {
        std::lock_guard lock(mutex_);
        info->progress.completed = written;
        // Without a known size the bytes so far stand as the total: 5000 bytes written show as
        // 5000 of 5000. The lower bound of 1 keeps the total above zero before the first byte.
        info->progress.total = expected > 0 ? expected : std::max<std::int64_t>(written, 1);
    }
    updateProgressBar();
}

void DownloadManager::failed(std::string const& message) {
    if (auto m = master()) m->downloadFailed(message);
}

// Reports just when no record is still downloading. Downloads are marked and installed within one
// job of the serial queue, so a file that is downloaded but still waiting for its own job does not
// count as complete yet.
void DownloadManager::installedOne() {
    if (!areDownloadsFinished()) return;
    if (auto m = master()) m->completedInstall();
}

// Runs as the task's finished event and carries the install through before it returns. Later
// events on the queue wait meanwhile, though transfers themselves go on.
void DownloadManager::downloadFinished(DownloadTask& task) {
    auto info = getDownloadInfoForTask(&task);
    if (!info) {
        ::unlink(task.savePath().c_str());  // a dropped record's file
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the slot is freed and before the completeness test below, so the last file
        // makes completedDownload go out ahead of its own install.
        info->isComplete = true;
    }
    transferEnded(info);  // the next one downloads while this one installs
    vl_log("Saving to: %s", info->savePath.c_str());
    if (areDownloadsFinished())
        if (auto m = master()) m->completedDownload();
    if (info->isXML)
        installCameraList(info);
    else
        installProfile(info);
}

// Puts a downloaded list in place only after it has been read successfully; the checks end with a
// failure report and the staged file removed. Sandboxed, a rename suffices; otherwise the helper
// does the move and the file found at the install path decides the result.
void DownloadManager::installCameraList(std::shared_ptr<DownloadInfo> const& info) {
    const std::string save = info->savePath;
    if (const std::string why = env_.check_camera_list ? env_.check_camera_list(save) : std::string(); !why.empty()) {
        vl_log("Camera list XML refused: %s: %s", info->downloadFilename.c_str(), why.c_str());
        ::unlink(save.c_str());
        failed(list_install_failed);
        return;
    }
    // Size and checksum are taken before the move, since afterwards the staged file may be gone
    // and there would be nothing to compare the installed one with.
    const std::optional<vlutilities::UnpackedFile> downloaded = describe_file(save);
    if (env_.sandboxed) {
        // The hidden name lies in the staging folder beside the install path, so the rename
        // replaces an existing list in one step and a reader sees either the old list or the new
        // one.
        if (!downloaded || ::rename(save.c_str(), info->installPath.c_str()) != 0) {
            vl_log("Camera list XML was not moved: %s", save.c_str());
            ::unlink(save.c_str());
            failed(list_install_failed);
            return;
        }
        vl_log("Camera list XML was moved: %s", save.c_str());
        installedOne();
        return;
    }
    // The helper receives two lines, the staged path and the real file name, because the staged
    // name carries a unique part. Without a helper function, the request counts as made and the
    // comparison below decides.
    const vlutilities::request_outcome asked =
        env_.helper_request ? env_.helper_request(env_.move_resource_command, save + "\n" + info->downloadFilename)
                            : vlutilities::request_outcome(true);
    // Gives the install time to show up on disk before it is compared.
    std::this_thread::sleep_for(env_.install_check_delay);
    const std::optional<vlutilities::UnpackedFile> installed = describe_file(info->installPath);
    // The outcome rests on what is on disk, not on the helper's answer, which serves below just to
    // choose the failure text.
    const bool ok = downloaded && installed && installed->size == downloaded->size && installed->crc32 == downloaded->crc32;
    if (own_leftover(save)) ::unlink(save.c_str());
    if (!ok) {
        vl_log("Camera list XML was not moved: %s", save.c_str());
        failed(helper_was_busy(asked) ? installer_busy : list_install_failed);
        return;
    }
    vl_log("Camera list XML was moved: %s", save.c_str());
    installedOne();
}

// Unpacks the archive into a new folder in the staging area, deletes the archive and moves the
// folder to its install path. The list of files made while unpacking is kept, so that an install
// done by the helper can be checked against it. Each failure path removes what was staged before
// it reports.
void DownloadManager::installProfile(std::shared_ptr<DownloadInfo> const& info) {
    const std::string save = info->savePath;
    // Unpacked into a folder of its own beside the archive, named after it.
    const vlutilities::UnpackResult unpacked = vlutilities::unpack_archive_into_new_folder(
        save, env_.staging_folder, *vlutilities::name_without_zip(info->downloadFilename), env_.transfer.limits);
    if (!unpacked.ok) {
        vl_log("Failed to unpack profile: %s: %s", save.c_str(), unpacked.error.c_str());
        ::unlink(save.c_str());
        failed(failure_text(unpack_failed, unpacked.over_limit, unpacked.error));
        return;
    }
    const std::string& folder = unpacked.folder;
    vl_log("Command executed successfully");
    // A failed deletion is only logged: the unpacked folder no longer depends on the archive, so
    // the install goes on.
    if (::unlink(save.c_str()) != 0) vl_log("Could not delete file: %s ", save.c_str());

    const std::string& dest = info->installPath;
    if (env_.sandboxed) {
        std::error_code error;
        // A rename does not create missing folders, so the parent has to exist first; on a first
        // install it may not.
        std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), error);
        if (error) {
            vl_log("Camera profile directory was not moved: %s. No parent directory.", folder.c_str());
            vlutilities::remove_own_tree(folder);
            failed(install_failed);
            return;
        }
        // An installed folder is swapped out whole and removed afterwards.
        bool moved = ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0;
        // RENAME_NOREPLACE fails with EEXIST when the profile is already installed. The exchange
        // then swaps the two folders in one step, so the install path is not empty at any moment
        // and the staging path holds the old profile, which is what gets removed.
        if (!moved && errno == EEXIST && ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
            moved = true;
            vlutilities::remove_own_tree(folder);
        }
        if (!moved) {
            vl_log("Camera profile directory was not moved: %s", folder.c_str());
            vlutilities::remove_own_tree(folder);
            failed(install_failed);
            return;
        }
        vl_log("Profile directory moved successfully.");
        installedOne();
        return;
    }

    // The two paths are separated by a newline, and the slash after the source marks it as a
    // folder. As with a camera list, the answer alone does not decide the result.
    const vlutilities::request_outcome asked = env_.helper_request
                                                   ? env_.helper_request("MoveProfile:", folder + "/\n" + dest)
                                                   : vlutilities::request_outcome(true);
    std::this_thread::sleep_for(env_.install_check_delay);
    // Describes the installed tree anew and compares paths, sizes and checksums with those noted
    // while unpacking, so a partial copy or an older profile left in place counts as a failure.
    const vlutilities::UnpackResult installed = vlutilities::describe_tree(dest);
    const bool ok = installed.ok && same_files(installed.files, unpacked.files);
    // Whatever the helper left in the staging area is cleared on success and failure alike,
    // provided it still belongs to this user.
    if (exists(folder) && own_leftover(folder)) vlutilities::remove_own_tree(folder);
    if (!ok) {
        vl_log("Camera profile directory was not moved: %s", folder.c_str());
        failed(helper_was_busy(asked) ? installer_busy : install_failed);
        return;
    }
    vl_log("Camera profile directory was moved: %s", folder.c_str());
    installedOne();
}

// Deals with transfers that ended in an error; a successful one has been handled by
// downloadFinished. A timeout is continued, a cancellation ends quietly, and other errors are
// reported to the master.
void DownloadManager::taskCompleted(DownloadTask& task, std::optional<DownloadError> const& error) {
    if (!error) return;
    vl_log("Task failed with error: %s (%d)", velmora::logging::escape_log_text(error->description).c_str(), error->code);
    auto info = getDownloadInfoForTask(&task);
    if (error->code == DownloadError::cancelled) {
        // Frees the slot without telling the master, as a cancellation is not a failure. Other
        // waiting records may start now, unless cancelTransfers has already ended them.
        if (info) transferEnded(info);
        return;
    }
    if (error->code == DownloadError::timed_out && info) {
        // Continues where it stopped; the new task takes the old one's place.
        auto next = makeTask(task.url(), task.savePath(), error->resume);
        {
            std::lock_guard lock(mutex_);
            // The record must point to the new task before that task is resumed, or its first
            // events would find no record. The record stays marked as running, so the resumed
            // transfer keeps its slot and no other file is started in its place.
            info->task = next;
        }
        next->resume();
        return;
    }
    // The record was dropped by a later start, so its error no longer concerns the current master.
    if (!info) return;
    // The slot is freed before the report, so one file's failure does not hold up the others
    // unless the master decides to cancel them.
    transferEnded(info);
    failed(failure_text(info->isXML ? list_download_failed : download_failed, error->over_limit, error->description));
}
