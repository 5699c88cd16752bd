#pragma once

// Process-wide state of the window model, shared by its sources.

#include <mutex>
#include <set>

#include "platform/windows/windows.h"

namespace platform::windows::detail {

struct modal_session {
    window* w = nullptr;
    bool stopped = false;
    long response = modal_response_stop;
};

struct world {
    std::recursive_mutex mutex;
    std::vector<screen> screens;
    std::set<std::uint32_t> failing_captures;
    point pointer;
    cursor current_cursor = cursor::arrow();
    std::vector<scripted_event> script;
    std::size_t script_next = 0;
    std::vector<modal_session> sessions;
    std::vector<session_record> records;
    std::vector<window*> on_screen;  // bottom to top
    window* key = nullptr;
};

world& state();

// Takes the window off the screens (it is being closed or destroyed).
void forget_window(window* w);

}  // namespace platform::windows::detail
