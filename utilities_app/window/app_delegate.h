#pragma once

// The download window's controller. It reads the profile identifiers from
// the command line, sets up the window, makes sure the privileged helper is
// available, starts the download-info requests and, as master of the request
// and download objects, turns their callbacks into what the window shows:
// the progress ring, the Done button, the camera-pack offer and the failure
// sheet. Its controls choose the download region, fetch the camera pack,
// open the download guide and end the program (exit status 0).
//
// Callbacks may arrive on any thread; every change to a view is made on the
// main queue. The window runs on the window model; a live window (GTK) draws
// the same views and feeds the same events.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/windows.h"
#include "utilities_app/download_master.h"
#include "utilities_app/window/utility_views.h"

class DownloadManager;
class XMLDownloader;

namespace velmora::platform {
class user_defaults;
}

namespace vlutilities {

// The program's settings for the window, with built-in defaults.
struct DownloadWindowSettings {
    std::string support_address = "support@brackwater.com";
    std::string guide_url = "https://www.brackwater.com/velmora/download-guide";
    // The settings "support_address" and "download_guide_url", where present.
    static DownloadWindowSettings from_user_defaults(velmora::platform::user_defaults const& defaults);
};

// The window descriptions "DownloadWindow" and "FailedWindow".
platform::windows::description_bundle utility_window_descriptions();

// What the window shows, for tests and the recorder.
struct WindowState {
    std::string name;  // waiting, downloading, installing, done, failed
    std::string heading;
    double ring_degrees = 0;
    bool ring_complete = false;
    bool ring_failed = false;
    std::string ring_message;
    std::string done_title;
    bool done_enabled = false;
    bool pack_enabled = false;
    std::string pack_title;
    bool sheet_shown = false;
    std::string sheet_heading;
    std::string sheet_text;
    int server_index = -1;
    // One line: state, ring, Done button, pack button (its title when it is
    // not the offer) and sheet (not the percent).
    std::string describe() const;
};

// The first view of class V in `root`'s tree, depth first, `root` itself first.
template <typename V>
V* findSubviewOfClass(platform::windows::view& root) {
    if (auto* v = dynamic_cast<V*>(&root)) return v;
    for (auto const& s : root.subviews())
        if (V* v = findSubviewOfClass<V>(*s)) return v;
    return nullptr;
}
// Every DynamicTextField of `root`'s tree, `root` included.
std::vector<ui::DynamicTextField*> findAllDynamicTextFieldsInView(platform::windows::view& root);
// For each page: its first HeadingView and every DynamicTextField get the name
// in place of "{AppName}".
void setPluginNameForAllUIElements(std::vector<platform::windows::view*> const& pages, std::string const& name);

class AppDelegate final : public DownloadMaster,
                          public platform::windows::description_owner,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    // What the controller works with; standard() binds it to SharedData,
    // the helper client, curl and xdg-open.
    struct Environment {
        bool sandboxed = false;
        std::function<std::unique_ptr<XMLDownloader>()> make_downloader;
        std::function<std::shared_ptr<DownloadManager>()> make_manager;
        std::function<bool()> start_helper;
        std::function<int()> server_id;
        std::function<void(int)> update_server_id;
        std::function<void(std::string const& url)> open_url;
        // Runs the camera-list refresh (blocking; called on a thread of its own).
        std::function<void()> refresh_camera_lists;
        // Why the settings file was refused, naming it (settings_refusal.h);
        // nothing when it was read.
        std::function<std::optional<std::string>()> settings_refusal;
        DownloadWindowSettings settings;

        static Environment standard(velmora::platform::user_defaults const& defaults);
    };

    AppDelegate(Environment environment, std::vector<std::string> arguments);
    ~AppDelegate() override;

    // Loads both windows from `bundle` (awakeFromNib runs for the download window).
    void loadWindows(platform::windows::description_bundle const& bundle);
    void applicationDidFinishLaunching();

    // Master callbacks (any thread).
    void completedXMLRequest(std::vector<URLGroup> const& groups) override;
    void downloadFailed(std::string const& message) override;
    void completedDownload() override;
    void completedInstall() override;
    void downloadProgress(double percent) override;
    void progressReset() override;

    // Actions.
    void packButtonPressed();
    void helpButtonPressed();
    void doneButtonPressed();
    void serverButtonPressed();
    void FailedButtonPressed();
    // The window's close box: downloads are cancelled and their files
    // removed, then the program ends.
    void windowWillClose();

    // Window-model wiring.
    bool connect_outlet(std::string_view outlet, platform::windows::window& w, platform::windows::view* v) override;
    platform::windows::control::action_type action_for(std::string_view selector) override;
    void awake_from_nib() override;

    platform::windows::window& downloadWindow() { return *download_window_; }
    platform::windows::window& failedWindow() { return *failed_window_; }
    bool sheetShown() const { return sheet_shown_; }
    // Where the sheet sits in the download window (y down).
    platform::windows::point sheetOrigin() const;
    // The download window with the sheet over it, as on screen.
    void render(cairo_t* cr);
    void writePng(std::string const& path);
    // Mouse events in the download window's coordinates (y down); while
    // the sheet is shown only the sheet takes them.
    void mouseDown(platform::windows::point p);
    void mouseUp(platform::windows::point p);
    // The cursor over `p`, if a view shows one there.
    std::optional<platform::windows::cursor> cursorAt(platform::windows::point p);
    // Picks a region from the pop-up (the menu's choice).
    void chooseServer(int index);

    WindowState state() const;
    // Called on the main queue after every change of what the window shows.
    std::function<void()> on_change;
    // Ends the program after `delay` with status 0; the default stops the main loop.
    std::function<void(std::chrono::milliseconds delay)> terminate;
    bool terminating() const { return terminating_; }

    std::vector<int> const& downloadProfileIDs() const { return downloadProfileIDs_; }

private:
    void on_main(std::function<void(AppDelegate&)> work);
    void changed();
    void endRun(std::chrono::milliseconds delay, bool cancel);
    void startRefresh();
    // The failure sheet with `heading` and `text`; `link` (the text's end,
    // may be empty) is the mail link.
    void showSheet(std::string const& heading, std::string const& text, std::string const& link);
    // The download road's failure sheet: the text and the support address.
    void showFailure(std::string const& message);

    Environment env_;
    std::vector<std::string> arguments_;
    std::unique_ptr<platform::windows::window> download_window_;
    std::unique_ptr<platform::windows::window> failed_window_;
    bool loading_failed_window_ = false;
    platform::windows::window* loaded_download_window_ = nullptr;
    bool sheet_shown_ = false;
    // The sheet's laid-out height and its text's; a longer text grows both.
    double sheet_height_ = 0;
    double sheet_text_height_ = 0;
    std::string state_name_ = "waiting";

    ui::HeadingView* downloadHeadingView_ = nullptr;
    ui::ProgressView* progressView_ = nullptr;
    ui::SmallGrayButton* downloadDoneButton_ = nullptr;
    ui::CameraPackButton* cameraPackButton_ = nullptr;
    ui::ServerPopupButton* serverButton_ = nullptr;
    ui::HeadingView* errorHeading_ = nullptr;
    ui::LinkTextView* errorTextView_ = nullptr;

    std::mutex objects_mutex_;
    std::unique_ptr<XMLDownloader> xmlDownloader_;
    std::shared_ptr<DownloadManager> downloadManager_;
    std::vector<int> downloadProfileIDs_;
    std::atomic<bool> packMode_{false};
    // Main queue only: the profiles were installed; the camera pack then failed.
    bool profilesInstalled_ = false;
    bool packFailed_ = false;
    std::atomic<bool> terminating_{false};
    std::thread refresh_;
    std::atomic<bool> refreshing_{false};
};

}  // namespace vlutilities
