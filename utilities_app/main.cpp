// The program entry of VLUtilities: the download mode runs the download
// window, on the desktop when a display can be opened, else in its console
// form.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "utilities_app/console_download_controller.h"
#include "utilities_app/gtk/gtk_download_window.h"
#include "utilities_app/settings_refusal.h"
#include "utilities_app/shared_data.h"
#include "utilities_app/utility_log.h"
#include "utilities_app/window/app_delegate.h"
#include "utilities_app/window/recorded_window.h"

namespace {

int programEntry(int argc, char** argv) {
    using namespace vlutilities;
    SharedData& shared = SharedData::sharedInstance();
    if (argc < 3) {
        vl_log("--No command given, nothing to do--");
        return 0;
    }
    const std::string word = argv[1];
    vl_log("--Running as %s--", word.c_str());
    if (word != "DOWNLOAD") return -1;

    shared.setAppMode(SharedData::download_mode);
    const std::vector<std::string> arguments(argv, argv + argc);
    auto& main = velmora::platform::dispatch::main_queue();
    auto& defaults = velmora::platform::user_defaults::standard();

    // Tests follow the window's states without a display.
    const char* record = std::getenv("VLUTILITIES_WINDOW_RECORD");
    const bool recorded = record && *record;
    if (recorded || open_display()) {
        auto delegate = std::make_shared<AppDelegate>(AppDelegate::Environment::standard(defaults), arguments);
        delegate->loadWindows(utility_window_descriptions());
        main.async([delegate] { delegate->applicationDidFinishLaunching(); });
        const int status = recorded ? run_recorded_download_window(delegate, record) : run_gtk_download_window(delegate);
        vl_log("Download window run ended with status %d", status);
        return status;
    }

    auto controller = std::make_shared<ConsoleDownloadController>(InfoSettings::from_user_defaults(defaults),
                                                                  [&defaults] { return settings_refusal(defaults); });
    main.async([controller, arguments] { controller->start(arguments); });
    return main.run_main_loop();
}

}  // namespace

int main(int argc, char** argv) {
    const int status = programEntry(argc, argv);
    // What the camera-list refresh left running ends now, while the objects
    // its callbacks reach still exist, instead of holding the process (and
    // the plug-in's one-run-at-a-time launch) for the request's time-out.
    SharedData::sharedInstance().endCameraListRefresh();
    return status;
}
