/*
 * Runs one console download from the argument list to the exit status of the main loop. The start
 * prepares the helper and the download manager and then sends the requests; the reply's addresses
 * are checked and handed to the manager, whose callbacks print progress and lead to either a
 * failure or the camera-list refresh. Both ends meet in finish, which is queued on the main queue
 * so that callbacks already queued run first. The manager pointer is shared under its mutex, and
 * ending_ keeps a second ending or a late reply from starting new work.
 */
#include "utilities_app/console_download_controller.h"

#include <cstdarg>
#include <cstdio>

#include "logging/log_text.h"
#include "platform/dispatch.h"
#include "utilities_app/command_line.h"
#include "utilities_app/helper_client/standard_setup.h"
#include "utilities_app/helper_client/talk_to_xpc.h"
#include "utilities_app/settings_refusal.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/utility_log.h"

namespace vlutilities {

namespace dispatch = velmora::platform::dispatch;
using velmora::logging::escape_log_text;

namespace {

constexpr auto print_interval = std::chrono::seconds(1);

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format. The flush shows each line at once even when the output is a
// pipe.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

DownloadSettings download_settings(InfoSettings const& settings) {
    DownloadSettings transfer;
    transfer.ca_bundle = settings.ca_bundle;
    transfer.stall_timeout = settings.download_stall_timeout;
    return transfer;
}

}  // namespace

ConsoleDownloadController::ConsoleDownloadController(InfoSettings settings,
                                                     std::function<std::optional<std::string>()> settings_refusal)
    : settings_(settings), settings_refusal_(std::move(settings_refusal)), downloader_(std::make_shared<CurlInfoTransport>(settings), settings.info_server) {}

// A joinable std::thread that is destroyed ends the program, so the refresh thread is joined here,
// or detached when the last reference is dropped on that very thread, which cannot join itself.
ConsoleDownloadController::~ConsoleDownloadController() {
    if (!refresh_.joinable()) return;
    if (refresh_.get_id() == std::this_thread::get_id())
        refresh_.detach();  // released by the refresh thread itself, which is ending
    else
        refresh_.join();
}

void ConsoleDownloadController::start(std::vector<std::string> const& arguments) {
    // Asked anew at each use: once for the notice at the start and again if the helper does not
    // start, so that the failure text can take the refusal into account.
    const auto refusal = [this] { return settings_refusal_ ? settings_refusal_() : std::nullopt; };
    if (const auto refused = refusal())
        say("%s", velmora::logging::escape_log_text(settings_refused_notice(*refused)).c_str());
    const DownloadArguments parsed = parseDownloadArguments(arguments);
    // Enough arguments may still name no profile: when entry 2 is not an integer, it becomes the
    // display name and the list of identifiers stays empty.
    if (!parsed.valid || parsed.identifiers.empty()) {
        finish(status_incorrect_arguments);
        return;
    }
    if (parsed.display_name) {
        const std::string name = velmora::logging::escape_log_text(*parsed.display_name);
        vl_log("Download profile: %s", name.c_str());
        say("Download profile: %s", name.c_str());
    }
    SharedData& shared = SharedData::sharedInstance();
    if (!shared.isSandboxed()) {
        TalkToXPC::configure(standard_helper_client_setup([](std::string const& line) { vl_log("%s", line.c_str()); }));
        if (!TalkToXPC::sharedInstance().startAndBlessXPC()) {
            downloadFailed(helper_start_failure(refusal()));
            return;
        }
    }
    {
        // The manager has to be in place before the requests go out, because completedXMLRequest
        // picks it up and does nothing without one.
        std::lock_guard lock(manager_mutex_);
        manager_ = std::make_shared<DownloadManager>(DownloadManager::Environment::standard(download_settings(settings_)));
    }
    downloader_.getProfileXMLs(shared_from_this(), parsed.identifiers);
}

// Looks at each address before deciding, so the log names all the refused ones, and a single
// refused address fails the whole reply. A group without an address for the region passes here and
// is turned down by startProfileDownload.
void ConsoleDownloadController::completedXMLRequest(std::vector<URLGroup> const& groups) {
    const int region = SharedData::sharedInstance().serverID();
    vl_log("Download info received for %zu file(s)", groups.size());
    // Addresses are the server's text: logged escaped, and only https ones
    // are downloaded from.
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
    if (refused) {
        downloadFailed("Failed due to invalid data from server");
        return;
    }
    std::shared_ptr<DownloadManager> manager;
    {
        std::lock_guard lock(manager_mutex_);
        manager = manager_;
    }
    if (manager && !ending_) manager->startProfileDownload(shared_from_this(), groups);
}

void ConsoleDownloadController::downloadFailed(std::string const& message) {
    const std::string text = velmora::logging::escape_log_text(message);
    vl_log("Download failed: %s", text.c_str());
    say("Download failed: %s", text.c_str());
    // The run is over once no reply is outstanding; a completion may send two
    // failures, so the end is queued behind whatever it has queued.
    auto self = shared_from_this();
    // The first job tests for outstanding replies only after the current callback has returned;
    // the second lets whatever was queued in the meantime run before the loop is stopped. With a
    // reply still outstanding, this call does not end the run.
    dispatch::main_queue().async([self] {
        if (self->downloader_.idle())
            dispatch::main_queue().async([self] { self->finish(status_failed); });
    });
}

void ConsoleDownloadController::completedDownload() { vl_log("DownloadProtocol - download"); }

void ConsoleDownloadController::completedInstall() {
    vl_log("DownloadProtocol - install");
    auto self = shared_from_this();
    dispatch::main_queue().async([self] {
        // The exchange lets one caller through: a repeated install report, or one that comes after
        // finish has set the flag, starts no second refresh. Assigning to refresh_ while it holds
        // a joinable thread would end the program.
        if (self->ending_.exchange(true)) return;
        self->printProgress(true);
        say("Installed.");
        // The installed profiles are named by the camera list: it is brought
        // up to date before the run ends, on a thread of its own (the
        // refresh blocks while its callbacks arrive on other threads).
        self->refresh_ = std::thread([self] {
            say("Checking the camera list...");
            const bool reported = SharedData::sharedInstance().updateCameraListXMLs();
            if (!reported) vl_log("Camera-list refresh ended without an outcome");
            // Returns to the main queue to stop the loop there. The exit status is the same
            // whatever the refresh reported, since the profiles are already installed.
            dispatch::main_queue().async([self] { self->finish(status_received); });
        });
    });
}

void ConsoleDownloadController::downloadProgress(double) { printProgress(false); }

void ConsoleDownloadController::progressReset() { vl_log("Downloads started"); }

// Prints when forced, when a file has newly completed or when a second has passed since the last
// print. Both callers reach it on the main queue, so last_print_ and printed_complete_ need no
// lock.
void ConsoleDownloadController::printProgress(bool force) {
    std::shared_ptr<DownloadManager> manager;
    {
        std::lock_guard lock(manager_mutex_);
        manager = manager_;
    }
    if (!manager) return;
    const auto now = std::chrono::steady_clock::now();
    const auto files = manager->fileProgress();
    bool newly_complete = false;
    for (auto const& f : files) newly_complete |= f.complete && !printed_complete_.count(f.name);
    if (!force && !newly_complete && now - last_print_ < print_interval) return;
    last_print_ = now;
    for (auto const& f : files) {
        // A completed file gets one last line and is then left out, so later rounds show just the
        // files still under way.
        if (printed_complete_.count(f.name)) continue;
        if (f.complete) printed_complete_.insert(f.name);
        const std::string name = velmora::logging::escape_log_text(f.name);
        // The manager gives -1 while a size is not known, which also keeps the division from
        // meeting zero. With 5000000 of 20000000 bytes written, the line shows 25%.
        if (f.expected > 0)
            say("%s: %3d%% (%lld of %lld bytes)", name.c_str(),
                static_cast<int>(f.complete ? 100 : f.written * 100 / f.expected), static_cast<long long>(f.written),
                static_cast<long long>(f.expected));
        else
            say("%s: %lld bytes", name.c_str(), static_cast<long long>(f.written));
    }
}

// Setting ending_ first keeps a late reply from starting downloads while the manager is being
// cancelled. The status passed to the main loop is how the run's result leaves this class.
void ConsoleDownloadController::finish(int status) {
    ending_ = true;
    std::shared_ptr<DownloadManager> manager;
    {
        std::lock_guard lock(manager_mutex_);
        manager = manager_;
    }
    // What still runs is cancelled; its partial files go with it.
    if (manager && status != status_received) manager->cancelAll();
    vl_log("Download run ended with status %d", status);
    dispatch::main_queue().stop_main_loop(status);
}

}  // namespace vlutilities
