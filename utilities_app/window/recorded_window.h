#pragma once

// The download window without a display, for whole-program tests: each
// change of what the window shows is written as a line of
// <folder>/states.txt and a PNG <folder>/NN-<state>.png; a scripted user
// closes the failure sheet and presses Done once the window has rested in
// its done or failed state for `rest`.

#include <chrono>
#include <memory>
#include <string>

namespace vlutilities {

class AppDelegate;

int run_recorded_download_window(std::shared_ptr<AppDelegate> const& delegate, std::string const& folder,
                                 std::chrono::milliseconds rest = std::chrono::milliseconds(1000));

}  // namespace vlutilities
