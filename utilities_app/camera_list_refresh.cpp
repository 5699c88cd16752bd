// SharedData's camera-list refresh.

#include <dirent.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "logging/log_text.h"
#include "platform/user_defaults.h"
#include "utilities_app/bounded_settings.h"
#include "utilities_app/camera_list_check.h"
#include "utilities_app/download_manager.h"
#include "utilities_app/info_transport.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/utility_log.h"
#include "utilities_app/xml_downloader.h"

using vlutilities::vl_log;

namespace {

// At most 32 seconds (less when the setting "camera_list_wait_seconds" says
// so), looked at ten times a second.
constexpr auto poll = std::chrono::milliseconds(100);

std::chrono::milliseconds refresh_wait(velmora::platform::user_defaults const& defaults) {
    return std::chrono::seconds(vlutilities::bounded_setting(defaults, "camera_list_wait_seconds"));
}

// The names in `folder` that do not begin with "."; none when it cannot be
// listed.
std::vector<std::string> visible_entries(std::string const& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// This object is the master of its own refresh; the shares given out own nothing.
std::shared_ptr<DownloadMaster> unowned(SharedData& shared) {
    return std::shared_ptr<DownloadMaster>(std::shared_ptr<DownloadMaster>(), &shared);
}

}  // namespace

bool SharedData::updateCameraListXMLs() {
    auto& defaults = velmora::platform::user_defaults::standard();
    const vlutilities::InfoSettings settings = vlutilities::InfoSettings::from_user_defaults(defaults);
    const auto max_wait = refresh_wait(defaults);
    auto request =
        std::make_shared<XMLDownloader>(std::make_shared<vlutilities::CurlInfoTransport>(settings), settings.info_server);
    std::shared_ptr<XMLDownloader> earlier;
    {
        std::lock_guard lock(refresh_mutex_);
        earlier = std::exchange(refresh_request_, request);
    }
    // An earlier refresh's request still unanswered is given up: its late
    // reply would speak for this refresh. Ended outside the lock, which its
    // completion takes, and before the flag is cleared, which it may set.
    if (earlier) {
        earlier->cancel();
        earlier.reset();
    }
    setDownloadComplete(false);
    request->getXMLXML(unowned(*this));
    for (auto waited = std::chrono::milliseconds(0); !downloadComplete() && waited < max_wait; waited += poll)
        std::this_thread::sleep_for(poll);
    return downloadComplete();
}

void SharedData::completedXMLRequest(std::vector<URLGroup> const& groups) {
    const vlutilities::InfoSettings settings =
        vlutilities::InfoSettings::from_user_defaults(velmora::platform::user_defaults::standard());
    vlutilities::DownloadSettings transfer;
    transfer.ca_bundle = settings.ca_bundle;
    transfer.stall_timeout = settings.download_stall_timeout;
    auto manager = std::make_shared<DownloadManager>(DownloadManager::Environment::standard(transfer));
    std::shared_ptr<DownloadManager> previous;
    {
        // Kept until the next refresh: its downloads and installs go on
        // after this call.
        std::lock_guard lock(refresh_mutex_);
        previous = std::exchange(refresh_manager_, manager);
    }
    manager->startXMLDownload(unowned(*this), groups);
    // A refresh started while an earlier one still ran: this call is on
    // neither manager's queue, so the earlier one may end here.
    previous.reset();
}

void SharedData::endCameraListRefresh() {
    std::shared_ptr<XMLDownloader> request;
    {
        std::lock_guard lock(refresh_mutex_);
        request = std::move(refresh_request_);
    }
    if (request) {
        // Waits for a completion under way, which may still hand over a
        // manager; the requests then end within about a second.
        request->cancel();
        request.reset();
    }
    std::shared_ptr<DownloadManager> manager;
    {
        std::lock_guard lock(refresh_mutex_);
        manager = std::move(refresh_manager_);
    }
    if (manager) manager->cancelAll();
}

void SharedData::downloadFailed(std::string const& message) {
    vl_log("XML(s) failed to download %s", message.c_str());
    setDownloadComplete(true);
}

void SharedData::completedInstall() {
    vl_log("New XML(s) installed successfully, or XMLs already up to date");
    setDownloadComplete(true);
}

void SharedData::completedDownload() {}

bool SharedData::checkXMLNeedsUpdating(std::string const& url) {
    const std::string rk = RkXmlPrefix();
    const std::string vl = VlXmlPrefix();
    if (url.find(rk) != std::string::npos) return false;
    if (url.find(vl) == std::string::npos) {
        vl_log("Unable to determine xml type from url %s", velmora::logging::escape_log_text(url).c_str());
        return false;
    }
    std::vector<std::pair<std::uint64_t, std::string>> lists;  // version, path
    auto add_lists = [&lists](std::string const& folder) {
        for (auto const& name : visible_entries(folder))
            if (const auto version = vlutilities::camera_list_file_version(name)) lists.emplace_back(*version, folder + "/" + name);
    };
    add_lists(globalResourceDir());
    if (isSandboxed()) add_lists(homeRegDir());
    std::sort(lists.begin(), lists.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    // Read from the name the list would be installed under, as the installed
    // names are read: a folder's "_v" counts for nothing, and an address
    // whose file name is no camera-list name offers none.
    const std::optional<std::uint64_t> offered = vlutilities::camera_list_address_version(url);
    // The newest installed list that reads, as the plug-in reads it; one that
    // does not read counts as missing, so the served list is installed.
    // Lists older than the offered one are not read: it is wanted anyway.
    std::uint64_t installed = 0;
    for (auto const& [version, path] : lists) {
        if (offered && version < *offered) {
            installed = version;
            break;
        }
        if (const std::string why = vlutilities::check_camera_list_file(path); !why.empty()) {
            vl_log("Installed camera list cannot be read, counted as missing: %s: %s",
                   velmora::logging::escape_log_text(path).c_str(), velmora::logging::escape_log_text(why).c_str());
            continue;
        }
        installed = version;
        break;
    }
    vl_log("%s - XML Version: %llu", vl.c_str(), static_cast<unsigned long long>(installed));
    return offered && installed < *offered;
}
