#include "utilities_app/console_download_controller.h"

#include "logging/log_text.h"
#include "platform/dispatch.h"
#include "utilities_app/command_line.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/utility_log.h"

namespace vlutilities {

namespace dispatch = velmora::platform::dispatch;
using velmora::logging::escape_log_text;

ConsoleDownloadController::ConsoleDownloadController(InfoSettings settings)
    : downloader_(std::make_shared<CurlInfoTransport>(settings), settings.info_server) {}

void ConsoleDownloadController::start(std::vector<std::string> const& arguments) {
    const DownloadArguments parsed = parseDownloadArguments(arguments);
    if (!parsed.valid || parsed.identifiers.empty()) {
        finish(status_incorrect_arguments);
        return;
    }
    if (parsed.display_name) vl_log("Download profile: %s", escape_log_text(*parsed.display_name).c_str());
    downloader_.getProfileXMLs(shared_from_this(), parsed.identifiers);
}

void ConsoleDownloadController::completedXMLRequest(std::vector<URLGroup> const& groups) {
    const int region = SharedData::sharedInstance().serverID();
    vl_log("Download info received for %zu file(s)", groups.size());
    // Addresses are the server's text: logged escaped, and only https ones
    // count as received.
    bool refused = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto url = groups[i].getServerURL(region);
        if (url && !isDownloadAddress(*url)) {
            vl_log("File %zu: refused, not an https address: %s", i + 1, escape_log_text(*url).c_str());
            refused = true;
            continue;
        }
        vl_log("File %zu: %s", i + 1, url ? escape_log_text(*url).c_str() : "(no address)");
    }
    auto self = shared_from_this();
    if (refused) {
        vl_log("Download failed: %s", "Failed due to invalid data from server");
        dispatch::main_queue().async([self] { self->finish(status_failed); });
        return;
    }
    dispatch::main_queue().async([self] { self->finish(status_received); });
}

void ConsoleDownloadController::downloadFailed(std::string const& message) {
    vl_log("Download failed: %s", escape_log_text(message).c_str());
    // The run is over once no reply is outstanding; a completion may send two
    // failures, so the end is queued behind whatever it has queued.
    auto self = shared_from_this();
    dispatch::main_queue().async([self] {
        if (self->downloader_.idle())
            dispatch::main_queue().async([self] { self->finish(status_failed); });
    });
}

void ConsoleDownloadController::finish(int status) {
    vl_log("Download-info run ended with status %d", status);
    dispatch::main_queue().stop_main_loop(status);
}

}  // namespace vlutilities
