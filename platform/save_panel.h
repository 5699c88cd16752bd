#pragma once

// The system's save panel, run modally. There is no window system here: each
// panel is answered by a scripted driver, and every panel asked for is
// recorded so tests and the stand-in host can see what the user was shown.
// Part of the shared platform library, so a driver the host installs answers
// the plug-in's panels.

#include <functional>
#include <string>
#include <vector>

namespace platform::appkit {

// What a save panel shows.
struct save_panel_request {
    std::vector<std::string> allowed_file_types;
    bool extension_hidden = true;
    bool can_create_directories = false;
    std::string title;
    std::string name_field_label;
    std::string name_field_string_value;  // the proposed file name
};

inline constexpr long modal_response_cancel = 0;
inline constexpr long modal_response_ok = 1;

struct save_panel_answer {
    long response = modal_response_cancel;
    std::string path;  // the chosen file in its file-system representation
};

using save_panel_driver = std::function<save_panel_answer(const save_panel_request&)>;

// Runs the panel: records the request and returns the driver's answer.
// Throws std::runtime_error "No answer scripted for the save panel" when no
// driver is installed, as a modal session left without events would hang.
save_panel_answer run_save_panel(const save_panel_request& request);

// Installs the driver answering every later panel (an empty one removes it).
void set_save_panel_driver(save_panel_driver driver);
// The panels run so far, oldest first, and their removal.
std::vector<save_panel_request> save_panel_requests();
void clear_save_panel_requests();

}  // namespace platform::appkit
