#pragma once

// The utility application's process-wide settings: fixed folders, product
// values, the download region, the sandbox test and the camera-list name
// prefixes. Created once by sharedInstance(); its set-up ends by pointing
// standard error (the program's log) at a per-start log file and starting the
// rotation of the older ones.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "logging/log_rotation.h"
#include "utilities_app/download_limits.h"
#include "utilities_app/download_master.h"

class DownloadManager;
class XMLDownloader;

namespace velmora::platform {
class user_defaults;
}

class SharedData final : public DownloadMaster {
public:
    // The one instance, created on first use (thread-safe) and kept until exit.
    static SharedData& sharedInstance();

    SharedData(SharedData const&) = delete;
    SharedData& operator=(SharedData const&) = delete;
    // Ends what a camera-list refresh left running (endCameraListRefresh).
    ~SharedData() override;

    // Sets `serverID` and writes it through to the user default "serverID".
    void updateServerID(int serverID);
    // Opens the per-start log file, then points standard error at it; when the
    // file cannot be opened standard error stays as it was.
    void redirectNSLogToLogFile();

    bool isSandboxed() const { return isSandboxed_.load(); }
    void setIsSandboxed(bool value) { isSandboxed_ = value; }
    bool downloadComplete() const { return downloadComplete_.load(); }
    void setDownloadComplete(bool value) { downloadComplete_ = value; }
    int appMode() const { return appMode_.load(); }
    void setAppMode(int value) { appMode_ = value; }
    int serverID() const { return serverID_.load(); }
    void setServerID(int value) { serverID_ = value; }

    std::string moveResourceCommand() const;
    void setMoveResourceCommand(std::string value);
    std::string pluginName() const;
    void setPluginName(std::string value);
    std::string globalRootDir() const;
    void setGlobalRootDir(std::string value);
    std::string globalResourceDir() const;
    void setGlobalResourceDir(std::string value);
    std::string homeRegDir() const;
    void setHomeRegDir(std::string value);
    std::string logDir() const;
    void setLogDir(std::string value);
    std::string RkXmlPrefix() const;
    void setRkXmlPrefix(std::string value);
    std::string VlXmlPrefix() const;
    void setVlXmlPrefix(std::string value);

    // The camera-list refresh: asks the maker's server for the current
    // camera lists, downloads each one newer than every installed list of
    // this product, has it installed and waits (at most about 32 seconds)
    // for the outcome. Blocks; never call it on a thread that delivers the
    // refresh's callbacks. Answers downloadComplete().
    bool updateCameraListXMLs();
    // True when the camera list at `url` is newer than every installed list
    // of this product (and is not the sister product's).
    bool checkXMLNeedsUpdating(std::string const& url);
    // The end of the program's work: an unanswered camera-list request is
    // cancelled and the refresh's downloads are cancelled (an installation
    // under way is let finish); returns once they have ended, and no refresh
    // callback arrives after it. Call it while the program's other objects
    // still exist, on a thread that delivers none of the refresh's callbacks.
    void endCameraListRefresh();

    // The refresh's master callbacks.
    void completedXMLRequest(std::vector<URLGroup> const& groups) override;
    void downloadFailed(std::string const& message) override;
    void completedInstall() override;
    void completedDownload() override;

    // The per-start log file opened by redirectNSLogToLogFile, empty when none.
    std::string logFile() const;

    // What one download run may write and how long a download may go on:
    // the settings file's limits (download_limits.h) over the defaults.
    vlutilities::DownloadLimits downloadLimits() const;

    static constexpr int download_mode = 2;
    static constexpr const char* log_prefix = "VLUtilities-log-";

private:
    explicit SharedData(velmora::platform::user_defaults& defaults);
    void init();

    std::atomic<bool> isSandboxed_{false};
    std::atomic<bool> downloadComplete_{false};
    std::atomic<int> appMode_{0};
    mutable std::mutex mutex_;  // the text fields
    std::string moveResourceCommand_;
    std::string pluginName_;
    std::atomic<int> serverID_{0};
    std::string globalRootDir_;
    std::string globalResourceDir_;
    std::string homeRegDir_;
    std::string logDir_;
    std::string RkXmlPrefix_;
    std::string VlXmlPrefix_;

    velmora::platform::user_defaults& defaults_;
    std::mutex refresh_mutex_;  // the refresh's request and download objects
    std::shared_ptr<XMLDownloader> refresh_request_;
    std::shared_ptr<DownloadManager> refresh_manager_;
    std::string logFile_;
    debuglogging::log_file_claim log_claim_;
};
