/*
 * Answers save panels from one process-wide state behind a mutex: running a panel records the
 * request and then asks the installed driver, while the other functions swap the driver or copy
 * and empty the record.
 */
#include "platform/save_panel.h"

#include <mutex>
#include <stdexcept>

namespace platform::appkit {

namespace {

struct PanelState {
    std::mutex mutex;
    save_panel_driver driver;
    std::vector<save_panel_request> requests;
};

// Never deleted, so calls made during static destruction still find it.
PanelState& state() {
    static PanelState* s = new PanelState;
    return *s;
}

}  // namespace

save_panel_answer run_save_panel(const save_panel_request& request) {
    // Copied under the lock but called after its release, so a driver may call these functions
    // without deadlocking.
    save_panel_driver driver;
    {
        PanelState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.requests.push_back(request);
        driver = s.driver;
    }
    if (!driver) throw std::runtime_error("No answer scripted for the save panel");
    return driver(request);
}

void set_save_panel_driver(save_panel_driver driver) {
    PanelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driver = std::move(driver);
}

std::vector<save_panel_request> save_panel_requests() {
    PanelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.requests;
}

void clear_save_panel_requests() {
    PanelState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.requests.clear();
}

}  // namespace platform::appkit
