#pragma once

// What the download-info requests and the downloads report to the object that
// started them (the download window's controller, or `SharedData` for the
// camera-list refresh). Every call may arrive on a background thread.

#include <string>
#include <vector>

#include "utilities_app/url_group.h"

class DownloadMaster {
public:
    virtual ~DownloadMaster() = default;

    // Every download-info reply is in; one group per file to fetch.
    virtual void completedXMLRequest(std::vector<URLGroup> const& groups) = 0;
    // A one-sentence failure message for the user.
    virtual void downloadFailed(std::string const& message) = 0;

    // Sent by the download manager once files are fetched and installed.
    virtual void completedDownload() {}
    virtual void completedInstall() {}
    virtual void downloadProgress(double /*percent*/) {}
    virtual void progressReset() {}
};
