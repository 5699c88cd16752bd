#pragma once

// Downloads of camera profiles, camera packs and camera lists: each file is
// fetched from the region the user chose (with progress, time-outs resumed
// by range, cancel), a profile or pack archive is unpacked, and the result is
// installed through the privileged helper, or by the program itself in a
// sandboxed run. Success is judged at the destination: the installed files
// must be the ones unpacked (or the camera list downloaded). A failed or
// cancelled download, a refused archive or a refused install leaves what was
// installed before untouched and removes the program's own files.
//
// A run has at most a few transfers going at once (the limit
// "download_max_parallel"); the others wait their turn and open nothing.
// A reply naming more files than "download_max_files" is refused whole.
//
// Transfer events, unpacking and installation run on the manager's serial
// delegate queue; progress reaches the master on the main queue. The record
// list is shared between threads and every access to it is serialised.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "utilities_app/archive_unpacker.h"
#include "utilities_app/download_master.h"
#include "utilities_app/download_task.h"
#include "utilities_app/helper_client/talk_to_xpc.h"
#include "utilities_app/url_group.h"

// The record of one file.
class DownloadInfo {
public:
    struct Progress {
        std::int64_t completed = 0;
        std::int64_t total = 100;
    };

    DownloadInfo(std::shared_ptr<vlutilities::DownloadTask> task, Progress progress, std::string url,
                 std::string downloadFilename, std::string installPath, bool isXML);

    // A transfer waits until the run has room for it, runs, and ends (its
    // file arrived, it failed or it was cancelled).
    enum class Transfer { waiting, running, ended };

    bool isXML;
    bool isComplete = false;
    Transfer transfer = Transfer::waiting;
    std::shared_ptr<vlutilities::DownloadTask> task;  // none while it waits
    Progress progress;
    std::string url;
    std::string downloadFilename;  // one safe name component
    std::string installPath;
    std::string savePath;  // where the file is downloaded to
};

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
public:
    // What the manager works with; standard() binds it to SharedData and
    // the helper client.
    struct Environment {
        bool sandboxed = false;
        std::string staging_folder;  // downloads and unpacked folders
        std::string profiles_root;   // profiles go to <root>/VLProfiles/<name>
        std::string resources_folder;
        std::function<int()> server_id;
        // Sends one helper request and waits for its reply or time-out.
        std::function<vlutilities::request_outcome(std::string const& command, std::optional<std::string> const& args)>
            helper_request;
        std::string move_resource_command = "MoveResourceVL:";
        // True when the camera list at the address should be downloaded.
        std::function<bool(std::string const& url)> camera_list_needed;
        // Empty when the downloaded camera list at the path may be installed.
        std::function<std::string(std::string const& path)> check_camera_list;
        // How long after the helper's reply the destination is looked at.
        std::chrono::milliseconds install_check_delay{500};
        vlutilities::DownloadSettings transfer;  // its limits also bound the unpacking

        // The limits of `transfer` are those of the settings file.
        static Environment standard(vlutilities::DownloadSettings transfer);
    };

    // One line a file, for a person following the run.
    struct FileProgress {
        std::string name;
        std::int64_t written = 0;
        std::int64_t expected = -1;  // unknown
        bool complete = false;
    };

    explicit DownloadManager(Environment environment);
    // Cancels what still runs and waits for it. Never destroy the manager
    // from one of its master calls.
    ~DownloadManager();
    DownloadManager(DownloadManager const&) = delete;
    DownloadManager& operator=(DownloadManager const&) = delete;

    void startProfileDownload(std::shared_ptr<DownloadMaster> master, std::vector<URLGroup> const& downloads);
    void startXMLDownload(std::shared_ptr<DownloadMaster> master, std::vector<URLGroup> const& downloads);

    std::shared_ptr<DownloadInfo> getDownloadInfoForTask(vlutilities::DownloadTask const* task) const;
    // Mean over the records of completed / total * 100; 0 without records.
    double getTotalProgress() const;
    // True when every record is complete (also for none).
    bool areDownloadsFinished() const;
    // Sends the total progress to the master on the main queue.
    void updateProgressBar();
    std::vector<FileProgress> fileProgress() const;

    // Cancels every download, waits for the transfers to end and for the
    // delegate queue to finish what it has (unpacking, installing). Not from
    // the delegate queue.
    void cancelAll();

private:
    void dataWritten(vlutilities::DownloadTask& task, std::int64_t written, std::int64_t expected);
    void downloadFinished(vlutilities::DownloadTask& task);
    void taskCompleted(vlutilities::DownloadTask& task, std::optional<vlutilities::DownloadError> const& error);
    std::shared_ptr<vlutilities::DownloadTask> makeTask(std::string const& url, std::string const& save_path,
                                                        std::shared_ptr<vlutilities::ResumeData> resume = nullptr);
    // Refuses a reply naming more files than the limit; true when refused.
    bool refuseTooMany(std::shared_ptr<DownloadMaster> const& master, std::size_t files, const char* what);
    // Creates the file of `info` and starts its transfer. Under mutex_.
    void startTransfer(std::shared_ptr<DownloadInfo> const& info);
    // Starts waiting transfers while fewer than the limit run. Under mutex_.
    void startWaiting();
    // The transfer of `info` ends; one waiting may start.
    void transferEnded(std::shared_ptr<DownloadInfo> const& info);
    // Cancels every transfer of the list; those waiting never start. Under
    // mutex_; answers the tasks to wait for.
    std::vector<std::shared_ptr<vlutilities::DownloadTask>> cancelTransfers();
    void installCameraList(std::shared_ptr<DownloadInfo> const& info);
    void installProfile(std::shared_ptr<DownloadInfo> const& info);
    void failed(std::string const& message);
    void installedOne();
    std::shared_ptr<DownloadMaster> master() const;

    Environment env_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<DownloadMaster> master_;
    std::vector<std::shared_ptr<DownloadInfo>> downloadInfoArray_;
    std::unique_ptr<velmora::platform::dispatch::serial_queue> delegate_queue_;
};
