#pragma once

// Opening a web page or a mail link in the user's default application.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Runs the opener ("/usr/bin/xdg-open") with the URL as its one argument,
// started directly (no shell) and waited for. Every URL asked for is recorded
// first. Throws std::runtime_error "Failed to open url" when the URL is empty,
// holds a NUL or control character, or begins with '-' (the opener would read
// it as an option), when the opener cannot be started, or when it ends with
// anything but status 0.
void open_url(std::string_view url);

// The program run in place of xdg-open (tests); empty restores the default.
void set_url_opener(std::string program);
// The URLs asked for so far, oldest first, and their removal.
std::vector<std::string> opened_urls();
void clear_opened_urls();

}  // namespace platform
