#pragma once

// The download mode while the program has no download window: it reads the
// command line, asks the maker's server for the download addresses of the
// named camera profiles, logs what arrived or what failed, and ends the main
// loop with an exit status that says which:
//   0  the download addresses arrived (one group per file),
//   1  the download-info requests failed (the failure texts are in the log),
//   2  the arguments named no camera profile.
// The download window's controller takes its place once windows exist; both
// are masters of the same XMLDownloader.

#include <memory>
#include <string>
#include <vector>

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

    explicit ConsoleDownloadController(InfoSettings settings);

    // Runs on the main queue: parses `arguments` (program path first) and
    // sends the requests.
    void start(std::vector<std::string> const& arguments);

    void completedXMLRequest(std::vector<URLGroup> const& groups) override;
    void downloadFailed(std::string const& message) override;

private:
    void finish(int status);

    XMLDownloader downloader_;
};

}  // namespace vlutilities
