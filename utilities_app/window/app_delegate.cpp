/*
 * Drives the download window: lays it out with an error sheet, requests the profiles named on the
 * command line, and turns progress callbacks into changes of ring, buttons and sheet. loadWindows
 * must come first, as it fills the view pointers; applicationDidFinishLaunching then starts the
 * run. A reply's groups go to the download manager, and on_main moves view changes onto the main
 * queue. endRun winds the run up, whether Done or closing the window asked for it. The object must
 * be owned by a shared_ptr, because queued work and threads keep it alive with shared_from_this.
 */
#include "utilities_app/window/app_delegate.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>

#include "logging/log_text.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "platform/windows/open_url.h"
#include "utilities_app/command_line.h"
#include "utilities_app/download_manager.h"
#include "utilities_app/helper_client/standard_setup.h"
#include "utilities_app/helper_client/talk_to_xpc.h"
#include "utilities_app/info_transport.h"
#include "utilities_app/settings_refusal.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/utility_log.h"
#include "utilities_app/xml_downloader.h"

namespace vlutilities {

namespace pw = platform::windows;
namespace dispatch = velmora::platform::dispatch;
using namespace std::chrono_literals;

DownloadWindowSettings DownloadWindowSettings::from_user_defaults(velmora::platform::user_defaults const& defaults) {
    DownloadWindowSettings s;
    // Missing and empty values are treated alike: the member keeps its default, so a blank setting
    // cannot remove the support address.
    if (auto v = defaults.string_for_key("support_address"); v && !v->empty()) s.support_address = *v;
    if (auto v = defaults.string_for_key("download_guide_url"); v && !v->empty()) s.guide_url = *v;
    return s;
}

std::string WindowState::describe() const {
    std::ostringstream out;
    out << name << " | ring " << (ring_failed ? "failed" : ring_complete ? "complete" : "loading") << " \""
        << ring_message << "\" | " << done_title
        << (done_enabled ? " enabled" : " disabled") << " | pack " << (pack_enabled ? "enabled" : "disabled");
    if (!pack_title.empty() && pack_title != ui::CameraPackButton::offerTitle) out << " \"" << pack_title << "\"";
    if (sheet_shown) out << " | sheet \"" << sheet_heading << "\": \"" << sheet_text << "\"";
    std::string s = out.str();
    // Line breaks become slashes so the description stays on one line; a blank line between two
    // paragraphs of the sheet shows as two slashes.
    for (char& c : s)
        if (c == '\n') c = '/';
    return s;
}

// The info settings are read once and copied into the factories, so later edits to the defaults do
// not reach them. The settings_refusal function, in contrast, holds a reference to defaults, which
// therefore must outlive the environment.
AppDelegate::Environment AppDelegate::Environment::standard(velmora::platform::user_defaults const& defaults) {
    Environment env;
    SharedData& shared = SharedData::sharedInstance();
    const InfoSettings info = InfoSettings::from_user_defaults(defaults);
    env.sandboxed = shared.isSandboxed();
    env.make_downloader = [info] {
        return std::make_unique<XMLDownloader>(std::make_shared<CurlInfoTransport>(info), info.info_server);
    };
    env.make_manager = [info] {
        DownloadSettings transfer;
        transfer.ca_bundle = info.ca_bundle;
        transfer.stall_timeout = info.download_stall_timeout;
        return std::make_shared<DownloadManager>(DownloadManager::Environment::standard(transfer));
    };
    env.start_helper = [] {
        // Lines from the helper go through a %s format, so a percent sign in them is printed and
        // not interpreted.
        TalkToXPC::configure(standard_helper_client_setup([](std::string const& line) { vl_log("%s", line.c_str()); }));
        return TalkToXPC::sharedInstance().startAndBlessXPC();
    };
    env.server_id = [] { return SharedData::sharedInstance().serverID(); };
    env.update_server_id = [](int id) { SharedData::sharedInstance().updateServerID(id); };
    env.open_url = [](std::string const& url) { platform::open_url(url); };
    env.refresh_camera_lists = [] {
        if (!SharedData::sharedInstance().updateCameraListXMLs()) vl_log("Camera-list refresh ended without an outcome");
    };
    env.settings_refusal = [&defaults] { return vlutilities::settings_refusal(defaults); };
    env.settings = DownloadWindowSettings::from_user_defaults(defaults);
    return env;
}

// Walks the tree depth first, the root included, and lists a matching view ahead of its
// descendants. The pointers are borrowed and last as long as the view tree.
std::vector<ui::DynamicTextField*> findAllDynamicTextFieldsInView(pw::view& root) {
    std::vector<ui::DynamicTextField*> found;
    if (auto* f = dynamic_cast<ui::DynamicTextField*>(&root)) found.push_back(f);
    for (auto const& s : root.subviews()) {
        auto more = findAllDynamicTextFieldsInView(*s);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

void setPluginNameForAllUIElements(std::vector<pw::view*> const& pages, std::string const& name) {
    for (pw::view* page : pages) {
        if (!page) continue;
        if (auto* heading = findSubviewOfClass<ui::HeadingView>(*page)) heading->setPluginName(name);
        for (auto* field : findAllDynamicTextFieldsInView(*page)) field->setPluginName(name);
    }
}

// ---- layout ---------------------------------------------------------------------

pw::description_bundle utility_window_descriptions() {
    // A description is tied together by strings: build gives views their identifiers, outlets pair
    // a name known to connect_outlet with an identifier, and actions pair an identifier with a
    // selector known to action_for. Renaming one side alone breaks the link.
    pw::description_bundle bundle;
    pw::window_description download;
    download.name = "DownloadWindow";
    download.build = [] {
        auto w = std::make_unique<ui::KeyWindow>(pw::rect{0, 0, 420, 560});
        w->set_title("VLUtilities");
        auto content = std::make_unique<ui::BackgroundView>(pw::rect{0, 0, 420, 560});
        auto heading = std::make_unique<ui::HeadingView>(pw::rect{0, 0, 420, 90});
        heading->set_identifier("heading");
        heading->title = "Download profile";
        content->add(std::move(heading));
        // The rectangles are centred by hand in the 420 wide window: the ring starts at (420 -
        // 180) / 2 = 120 and the Done button at (420 - 120) / 2 = 150. A new window width needs
        // new offsets.
        auto progress = std::make_unique<ui::ProgressView>(pw::rect{120, 110, 180, 180});
        progress->set_identifier("progress");
        content->add(std::move(progress));
        auto server = std::make_unique<ui::ServerPopupButton>(pw::rect{110, 310, 200, 50});
        server->set_identifier("server");
        // The order is the region index order used by URLGroup, as serverButtonPressed stores the
        // selected position directly as the server id.
        server->add_items({"USA", "Europe", "Asia", "Australia"});
        content->add(std::move(server));
        auto pack = std::make_unique<ui::CameraPackButton>(pw::rect{110, 372, 200, 82});
        pack->set_identifier("pack");
        content->add(std::move(pack));
        auto help = std::make_unique<ui::HelpButton>(pw::rect{110, 462, 200, 22});
        help->set_identifier("help");
        help->set_title("Download guide");
        content->add(std::move(help));
        auto done = std::make_unique<ui::SmallGrayButton>(pw::rect{150, 502, 120, 30});
        done->set_identifier("done");
        done->set_title("Cancel");
        done->set_key_equivalent("return");
        content->add(std::move(done));
        w->set_content_view(std::move(content));
        return std::unique_ptr<pw::window>(std::move(w));
    };
    download.outlets = {{"downloadWindow", ""},
                        {"downloadHeadingView", "heading"},
                        {"progressView", "progress"},
                        {"downloadDoneButton", "done"},
                        {"cameraPackButton", "pack"},
                        {"serverButton", "server"}};
    download.actions = {{"pack", "packButtonPressed:"},
                        {"help", "helpButtonPressed:"},
                        {"done", "doneButtonPressed:"},
                        {"server", "serverButtonPressed:"}};
    bundle.add(std::move(download));

    pw::window_description failed;
    failed.name = "FailedWindow";
    failed.build = [] {
        auto w = std::make_unique<ui::KeyWindow>(pw::rect{0, 0, 380, 250});
        w->set_title("Error");
        auto content = std::make_unique<ui::BackgroundView>(pw::rect{0, 0, 380, 250});
        content->set_wants_layer(true);
        content->layer().border_width = 2;
        content->layer().border_color = ui::rgb(ui::palette::field_border);
        auto heading = std::make_unique<ui::HeadingView>(pw::rect{0, 0, 380, 56});
        heading->set_identifier("errorHeading");
        heading->title = "Error";
        content->add(std::move(heading));
        auto text = std::make_unique<ui::LinkTextView>(pw::rect{24, 72, 332, 110});
        text->set_identifier("errorText");
        content->add(std::move(text));
        auto ok = std::make_unique<ui::BigOrangeButton>(pw::rect{130, 192, 120, 44});
        // showSheet looks the button up by this identifier to move it when the sheet grows.
        ok->set_identifier("failedButton");
        ok->set_title("OK");
        ok->set_key_equivalent("return");
        content->add(std::move(ok));
        w->set_content_view(std::move(content));
        return std::unique_ptr<pw::window>(std::move(w));
    };
    failed.outlets = {{"failedWindow", ""}, {"errorHeading", "errorHeading"}, {"errorTextView", "errorText"}};
    failed.actions = {{"failedButton", "FailedButtonPressed:"}};
    bundle.add(std::move(failed));
    return bundle;
}

// ---- set-up -----------------------------------------------------------------------

AppDelegate::AppDelegate(Environment environment, std::vector<std::string> arguments)
    : env_(std::move(environment)), arguments_(std::move(arguments)) {
    terminate = [](std::chrono::milliseconds delay) {
        dispatch::main_queue().after(delay, [] { dispatch::main_queue().stop_main_loop(0); });
    };
}

AppDelegate::~AppDelegate() {
    // The refresh thread holds a shared_ptr to this object, so the last reference can be dropped
    // on that thread and the destructor can run there. A thread cannot join itself, and destroying
    // a joinable std::thread terminates the program, hence the detach in that case.
    if (refresh_.joinable()) {
        if (refresh_.get_id() == std::this_thread::get_id())
            refresh_.detach();
        else
            refresh_.join();
    }
}

bool AppDelegate::connect_outlet(std::string_view outlet, pw::window& w, pw::view* v) {
    // The result tells whether the outlet was bound: a null pointer, from a missing view or one of
    // another class, converts to false, and an unknown name gives false too. The failedWindow
    // outlet is accepted without being stored, since loadWindows receives that window from load.
    if (outlet == "downloadWindow") return (loaded_download_window_ = &w);
    if (outlet == "failedWindow") return true;
    if (outlet == "downloadHeadingView") return (downloadHeadingView_ = dynamic_cast<ui::HeadingView*>(v));
    if (outlet == "progressView") return (progressView_ = dynamic_cast<ui::ProgressView*>(v));
    if (outlet == "downloadDoneButton") return (downloadDoneButton_ = dynamic_cast<ui::SmallGrayButton*>(v));
    if (outlet == "cameraPackButton") return (cameraPackButton_ = dynamic_cast<ui::CameraPackButton*>(v));
    if (outlet == "serverButton") return (serverButton_ = dynamic_cast<ui::ServerPopupButton*>(v));
    if (outlet == "errorHeading") return (errorHeading_ = dynamic_cast<ui::HeadingView*>(v));
    if (outlet == "errorTextView") return (errorTextView_ = dynamic_cast<ui::LinkTextView*>(v));
    return false;
}

pw::control::action_type AppDelegate::action_for(std::string_view selector) {
    // The windows are owned by this object, so their actions may hold it plainly.
    if (selector == "packButtonPressed:") return [this](pw::control&) { packButtonPressed(); };
    if (selector == "helpButtonPressed:") return [this](pw::control&) { helpButtonPressed(); };
    if (selector == "doneButtonPressed:") return [this](pw::control&) { doneButtonPressed(); };
    if (selector == "serverButtonPressed:") return [this](pw::control&) { serverButtonPressed(); };
    if (selector == "FailedButtonPressed:") return [this](pw::control&) { FailedButtonPressed(); };
    return {};
}

void AppDelegate::loadWindows(pw::description_bundle const& bundle) {
    // The flag makes awake_from_nib return early while the failed window loads, because the
    // download window's outlets are not bound yet and it would dereference them.
    loading_failed_window_ = true;
    failed_window_ = bundle.load("FailedWindow", *this);
    loading_failed_window_ = false;
    download_window_ = bundle.load("DownloadWindow", *this);
    if (!download_window_ || !failed_window_) throw std::runtime_error("The download window could not be loaded");
    // The laid-out sizes are recorded before the first showSheet changes them. Later sheets are
    // sized from this base, so growth does not add up from one sheet to the next.
    sheet_height_ = failed_window_->frame().height;
    sheet_text_height_ = errorTextView_->frame().height;
    download_window_->should_close = [this](pw::window&) {
        windowWillClose();
        return true;
    };
    errorTextView_->open_link = [this](std::string const& url) {
        try {
            env_.open_url(url);
        } catch (std::exception const& e) {
            vl_log("Could not open %s: %s", velmora::logging::escape_log_text(url).c_str(), e.what());
        }
    };
}

void AppDelegate::awake_from_nib() {
    if (loading_failed_window_) return;
    // The download window (still being loaded: its outlet holds it).
    loaded_download_window_->center();
    loaded_download_window_->make_key_and_order_front();
    packMode_ = false;
    // The pack can be asked for once the profiles are installed; completedInstall enables the
    // button.
    cameraPackButton_->disableButton();
    serverButton_->select_item_at(env_.server_id ? env_.server_id() : 0);
    const DownloadArguments parsed = parseDownloadArguments(arguments_);
    downloadProfileIDs_ = parsed.identifiers;
    if (!parsed.valid)
        downloadHeadingView_->setTitle("Error");
    else if (parsed.display_name)
        downloadHeadingView_->setCameraProfileName(*parsed.display_name);
}

void AppDelegate::applicationDidFinishLaunching() {
    download_window_->make_key_and_order_front();
    vl_log("Awake");
    {
        // The manager is stored under the mutex because completedXMLRequest and endRun copy it
        // under the same mutex, and callbacks can come from other threads.
        std::lock_guard lock(objects_mutex_);
        if (env_.make_manager) downloadManager_ = env_.make_manager();
        if (env_.make_downloader) xmlDownloader_ = env_.make_downloader();
    }
    if (downloadProfileIDs_.empty()) {
        // Nothing to fetch: the command line is wrong. Neither the helper nor
        // the server is asked; the user reads why and closes the window.
        state_name_ = "failed";
        downloadDoneButton_->enableButton();
        progressView_->setFailed(true);
        progressView_->set_needs_display();
        showFailure("Incorrect arguments provided");
        changed();
        return;
    }
    // A refused settings file is named before anything is asked for; the
    // run goes on with the settings' defaults.
    const auto refusal = [this] { return env_.settings_refusal ? env_.settings_refusal() : std::nullopt; };
    if (const auto refused = refusal()) {
        showSheet("Settings", settings_refused_notice(*refused), "");
        changed();
    }
    // Outside a sandbox the helper must start before the profiles are requested. The refusal is
    // asked for again here, so that the failure message can take a refused settings file into
    // account.
    if (!env_.sandboxed && env_.start_helper && !env_.start_helper()) {
        downloadFailed(helper_start_failure(refusal()));
        return;
    }
    if (xmlDownloader_) xmlDownloader_->getProfileXMLs(shared_from_this(), downloadProfileIDs_);
    changed();
}

// ---- master callbacks -----------------------------------------------------------

void AppDelegate::on_main(std::function<void(AppDelegate&)> work) {
    // The queued block owns a reference, so the object outlives work that is still waiting. The
    // call to changed follows the work, so an observer sees the finished state and the callers
    // need not notify it themselves.
    auto self = shared_from_this();
    dispatch::main_queue().async([self, work = std::move(work)] {
        work(*self);
        self->changed();
    });
}

void AppDelegate::changed() {
    if (on_change) on_change();
}

void AppDelegate::completedXMLRequest(std::vector<URLGroup> const& groups) {
    std::shared_ptr<DownloadManager> manager;
    {
        std::lock_guard lock(objects_mutex_);
        manager = downloadManager_;
    }
    // A reply that arrives after the run has begun to end starts no new download.
    if (terminating_) return;
    if (manager) manager->startProfileDownload(shared_from_this(), groups);
    // The mode is taken now and not when the queued block runs, so the ring shows the kind of
    // download that was current when the reply was handled.
    const bool pack = packMode_;
    const bool multiple = downloadProfileIDs_.size() > 1;
    on_main([pack, multiple](AppDelegate& self) { self.progressView_->toggleDownloadType(pack, multiple); });
}

void AppDelegate::progressReset() {
    on_main([](AppDelegate& self) {
        // Once a camera pack has failed, late reports from its remaining files must not undo the
        // finished ring and the message on screen; the progress and completion callbacks below
        // make the same check.
        if (self.packFailed_) return;
        self.state_name_ = "downloading";
        self.downloadDoneButton_->resetButton();
        self.progressView_->setIncomplete();
    });
}

void AppDelegate::downloadProgress(double percent) {
    // Sent on the main queue.
    if (packFailed_) return;
    progressView_->updateProgress(percent);
    changed();
}

void AppDelegate::completedDownload() {
    vl_log("DownloadProtocol - download");
    on_main([](AppDelegate& self) {
        if (self.packFailed_) return;
        self.state_name_ = "installing";
        // Installing cannot be cancelled with the button, which stays disabled until
        // completedInstall or downloadFailed enables it again.
        self.downloadDoneButton_->disableButton();
    });
}

void AppDelegate::completedInstall() {
    vl_log("DownloadProtocol - install");
    on_main([](AppDelegate& self) {
        if (self.packFailed_) return;
        self.state_name_ = "done";
        self.downloadDoneButton_->enableButton();
        self.progressView_->setComplete();
        // Profiles come first: their installation unlocks the camera pack and marks that a later
        // failure in pack mode concerns the pack alone.
        if (!self.packMode_) {
            self.profilesInstalled_ = true;
            self.cameraPackButton_->enableButton();
        }
        self.startRefresh();
    });
}

void AppDelegate::downloadFailed(std::string const& message) {
    vl_log("Download failed: %s", velmora::logging::escape_log_text(message).c_str());
    on_main([message](AppDelegate& self) {
        self.state_name_ = "failed";
        self.downloadDoneButton_->enableButton();
        // With the profiles already installed, the ring goes back to the profile wording at 100
        // percent and complete, so that Done can treat the run as finished. A failure before that
        // point, or outside pack mode, marks the whole run as failed.
        if (self.packMode_ && self.profilesInstalled_) {
            // Only the camera pack failed: the installed profiles stay ready.
            self.packFailed_ = true;
            const bool multiple = self.downloadProfileIDs_.size() > 1;
            self.progressView_->toggleDownloadType(false, multiple);
            self.progressView_->updateProgress(100);
            self.progressView_->setComplete();
            self.cameraPackButton_->showNotInstalled();
            self.showFailure(message + (multiple ? "\nThe camera pack was not installed; the profiles are ready to use."
                                                 : "\nThe camera pack was not installed; the profile is ready to use."));
            return;
        }
        self.progressView_->setFailed(true);
        self.progressView_->set_needs_display();
        self.showFailure(message);
    });
}

void AppDelegate::showFailure(std::string const& message) {
    const std::string& address = env_.settings.support_address;
    showSheet("Error", message + "\n\nPlease contact:\n" + address, address);
}

// ---- actions ------------------------------------------------------------------------

void AppDelegate::packButtonPressed() {
    if (!downloadProfileIDs_.empty() && xmlDownloader_) xmlDownloader_->getPackXMLs(shared_from_this(), downloadProfileIDs_);
    packMode_ = true;
    cameraPackButton_->disableButton();
    changed();
}

void AppDelegate::helpButtonPressed() {
    const std::string& url = env_.settings.guide_url;
    try {
        // A missing opener is thrown as an error so that it ends in the same handler as an opener
        // that throws, and the address is shown in the sheet in both cases.
        if (!env_.open_url) throw std::runtime_error("no program opens web pages");
        env_.open_url(url);
        return;
    } catch (std::exception const& e) {
        vl_log("Could not open the download guide: %s", e.what());
    }
    // The address stays readable, for the user to open elsewhere.
    showSheet("Download guide", "The page could not be opened. It is at:\n" + url, "");
    changed();
}

void AppDelegate::serverButtonPressed() {
    // A negative index means that nothing is selected, and then the stored server is left alone.
    const int index = serverButton_->index_of_selected_item();
    if (index >= 0 && env_.update_server_id) env_.update_server_id(index);
}

void AppDelegate::chooseServer(int index) {
    if (index < 0 || index >= serverButton_->number_of_items()) return;
    serverButton_->choose(serverButton_->item_titles()[static_cast<std::size_t>(index)]);
    changed();
}

void AppDelegate::doneButtonPressed() {
    if (progressView_->complete && !progressView_->failed) {
        // After a failed camera pack, what is left of it is cancelled.
        endRun(200ms, packFailed_);
        return;
    }
    // Any other state counts as a cancel. The ring is marked failed through the main queue, ahead
    // of the block that endRun posts there, so the mark is set before the run is terminated.
    on_main([](AppDelegate& self) {
        self.progressView_->setFailed(true);
        self.progressView_->set_needs_display();
    });
    endRun(400ms, true);
}

void AppDelegate::FailedButtonPressed() {
    // Dismissing the sheet does not end the run; after a failure the user still closes the
    // download window.
    sheet_shown_ = false;
    failed_window_->order_out();
    if (pw::in_modal_session()) pw::stop_modal();
    changed();
}

void AppDelegate::windowWillClose() {
    vl_log("Download window closed");
    endRun(0ms, true);
}

void AppDelegate::showSheet(std::string const& heading, std::string const& text, std::string const& link) {
    errorHeading_->setTitle(heading);
    errorTextView_->setText(text, link);
    sheet_shown_ = true;
    const pw::rect f = download_window_->frame();
    // A text longer than the laid-out view grows the sheet downwards, the
    // button with it, up to the download window's height; a little room
    // stays under the last line.
    const double grown = std::ceil(std::max(0.0, errorTextView_->contentHeight() + 4 - sheet_text_height_));
    // With a sheet 250 high and its text view 110 high, contents of 150 give 150 + 4 - 110 = 44
    // and a sheet of 294. Contents of 90 give a negative number, which becomes 0, so the sheet
    // does not drop below its laid-out height. Under a 560 high window the growth stops at 560 -
    // 250 = 310.
    const double extra = std::min(grown, std::max(0.0, f.height - sheet_height_));
    const double height = sheet_height_ + extra;
    const double before = failed_window_->frame().height;
    pw::rect t = errorTextView_->frame();
    errorTextView_->set_frame({t.x, t.y, t.width, sheet_text_height_ + extra});
    // The button moves by the change against the previous sheet, not against the original: going
    // from a 294 high sheet back to 250 moves it up by 44, to where it began.
    if (pw::view* button = failed_window_->find("failedButton")) {
        const pw::rect r = button->frame();
        button->set_frame({r.x, r.y + (height - before), r.width, r.height});
    }
    const pw::point o = sheetOrigin();
    const pw::rect s = failed_window_->frame();
    // Screen coordinates run upwards here, so f.y + f.height is the window's top edge. Subtracting
    // the new height keeps the sheet's top there and lets it extend downwards.
    failed_window_->set_frame({f.x + o.x, f.y + f.height - o.y - height, s.width, height});
    errorTextView_->invalidate_cursor_rects();
    failed_window_->order_front();
}

void AppDelegate::endRun(std::chrono::milliseconds delay, bool cancel) {
    // The exchange lets one caller through, so Done followed by the window closing ends the run
    // once, with the delay and cancel choice of the first call.
    if (terminating_.exchange(true)) return;
    std::shared_ptr<DownloadManager> manager;
    {
        std::lock_guard lock(objects_mutex_);
        manager = downloadManager_;
    }
    // What still runs is cancelled and its partial files removed; anything
    // already installed stays. The camera-list refresh is let finish.
    auto self = shared_from_this();
    // Cancelling and joining can block, so they run on a thread of their own and the main loop
    // stays free. The thread is detached and holds self, which keeps the object alive until
    // terminate has been called from the main queue. Joining ahead of that call is what lets a
    // camera-list refresh finish.
    std::thread([self, manager, cancel, delay] {
        if (manager && cancel) manager->cancelAll();
        if (self->refresh_.joinable()) self->refresh_.join();
        dispatch::main_queue().async([self, delay] {
            vl_log("Download window ended");
            self->terminate(delay);
        });
    }).detach();
}

void AppDelegate::startRefresh() {
    // The tests run from left to right: without a refresh function the flag is not touched, and a
    // second install during a refresh returns because the exchange finds the flag already set.
    if (!env_.refresh_camera_lists || refreshing_.exchange(true) || terminating_) return;
    // An earlier refresh thread that has cleared the flag is still joinable, and assigning over a
    // joinable std::thread terminates the program.
    if (refresh_.joinable()) refresh_.join();
    auto self = shared_from_this();
    refresh_ = std::thread([self] {
        self->env_.refresh_camera_lists();
        self->refreshing_ = false;
    });
}

// ---- drawing and events -------------------------------------------------------------

pw::point AppDelegate::sheetOrigin() const {
    // Measured from the window's top left corner: centred and rounded to a whole unit, so (420 -
    // 380) / 2 = 20, and flush with the top. Drawing, mouse and cursor code share it, so the sheet
    // is hit where it is drawn.
    return {std::round((download_window_->frame().width - failed_window_->frame().width) / 2), 0};
}

void AppDelegate::render(cairo_t* cr) {
    // The same text rendering on every surface (image files and the screen),
    // whatever the desktop's font settings.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    download_window_->render(cr);
    if (!sheet_shown_) return;
    const pw::point o = sheetOrigin();
    // Save and restore keep the dimming colour and the translation from leaking into the caller's
    // context. The dim layer is painted after the window and before the sheet, so it darkens the
    // first and not the second.
    cairo_save(cr);
    // The window behind a sheet dims a little.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_paint(cr);
    cairo_translate(cr, o.x, o.y);
    failed_window_->render(cr);
    cairo_restore(cr);
}

void AppDelegate::writePng(std::string const& path) {
    const pw::rect f = download_window_->frame();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(f.width), static_cast<int>(f.height));
    cairo_t* cr = cairo_create(s);
    render(cr);
    cairo_destroy(cr);
    // The status is kept so the surface can be released before the throw. If creating the surface
    // failed, cairo hands back an error surface, and writing it reports that failure here.
    const cairo_status_t status = cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("Could not write " + path);
}

void AppDelegate::mouseDown(pw::point p) {
    if (sheet_shown_) {
        const pw::point o = sheetOrigin();
        const pw::point q{p.x - o.x, p.y - o.y};
        // While the sheet is up the window behind receives no presses, and a press beside the
        // sheet is dropped. With the origin at (20, 0), a press at (30, 40) becomes (10, 40) in
        // the sheet.
        if (q.x >= 0 && q.y >= 0 && q.x < failed_window_->frame().width && q.y < failed_window_->frame().height)
            failed_window_->mouse_down(pw::mouse_event{q, failed_window_->to_screen(q)});
    } else {
        download_window_->mouse_down(pw::mouse_event{p, download_window_->to_screen(p)});
    }
    changed();
}

void AppDelegate::mouseUp(pw::point p) {
    if (sheet_shown_) {
        const pw::point o = sheetOrigin();
        const pw::point q{p.x - o.x, p.y - o.y};
        // Unlike a press, a release is passed on even outside the sheet, so a control pressed
        // inside it still learns of the release when the pointer has left.
        failed_window_->mouse_up(pw::mouse_event{q, failed_window_->to_screen(q)});
    } else {
        download_window_->mouse_up(pw::mouse_event{p, download_window_->to_screen(p)});
    }
    changed();
}

std::optional<pw::cursor> AppDelegate::cursorAt(pw::point p) {
    if (sheet_shown_) {
        const pw::point o = sheetOrigin();
        return failed_window_->cursor_at({p.x - o.x, p.y - o.y});
    }
    return download_window_->cursor_at(p);
}

WindowState AppDelegate::state() const {
    // The values are copied out of the views, so the snapshot stays as it was when they change
    // later.
    WindowState s;
    s.name = state_name_;
    s.heading = downloadHeadingView_->title;
    s.ring_degrees = progressView_->progressDegrees;
    s.ring_complete = progressView_->complete;
    s.ring_failed = progressView_->failed;
    s.ring_message = progressView_->message();
    s.done_title = downloadDoneButton_->title();
    s.done_enabled = downloadDoneButton_->enabled();
    s.pack_enabled = cameraPackButton_->enabled();
    s.pack_title = cameraPackButton_->title();
    s.sheet_shown = sheet_shown_;
    s.sheet_heading = errorHeading_->title;
    s.sheet_text = errorTextView_->text();
    s.server_index = serverButton_->index_of_selected_item();
    return s;
}

}  // namespace vlutilities
