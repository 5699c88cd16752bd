#pragma once

// The download mode while the program has no download window: it reads the
// command line, makes sure the privileged helper is available (unless the
// run is sandboxed), asks the maker's server for the download addresses of
// the named camera profiles, downloads, unpacks and installs them, then
// refreshes the camera lists. A refused settings file is named on standard
// output at the start. A person following the run sees each file's
// percent and bytes on standard output (once a second at most, and when a file completes); the
// log has the details. The main loop ends with an exit status:
//   0  the profiles were installed,
//   1  the run failed (the failure texts are in the log and on the output),
//   2  the arguments named no camera profile.
// The download window's controller takes its place once windows exist; both
// are masters of the same XMLDownloader and DownloadManager.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utilities_app/download_manager.h"
#include "utilities_app/download_master.h"
#include "utilities_app/info_transport.h"
#include "utilities_app/xml_downloader.h"

namespace vlutilities {

class ConsoleDownloadController final : public DownloadMaster,
                                        public std::enable_shared_from_this<ConsoleDownloadController> {
public:
    static constexpr int status_received = 0;
    static constexpr int status_failed = 1;
    static constexpr int status_incorrect_arguments = 2;

    // `settings_refusal` tells why the settings file was refused, naming it
    // (settings_refusal.h); nothing when it was read.
    explicit ConsoleDownloadController(InfoSettings settings,
                                       std::function<std::optional<std::string>()> settings_refusal = {});
    ~ConsoleDownloadController() override;

    // Runs on the main queue: parses `arguments` (program path first), sets
    // up the helper and sends the requests.
    void start(std::vector<std::string> const& arguments);

    void completedXMLRequest(std::vector<URLGroup> const& groups) override;
    void downloadFailed(std::string const& message) override;
    void completedDownload() override;
    void completedInstall() override;
    void downloadProgress(double percent) override;
    void progressReset() override;

private:
    void finish(int status);
    void printProgress(bool force);

    InfoSettings settings_;
    std::function<std::optional<std::string>()> settings_refusal_;
    XMLDownloader downloader_;
    std::shared_ptr<DownloadManager> manager_;  // set on the main queue
    std::mutex manager_mutex_;
    std::atomic<bool> ending_{false};
    std::thread refresh_;
    std::chrono::steady_clock::time_point last_print_{};
    std::set<std::string> printed_complete_;
};

}  // namespace vlutilities
