#pragma once

// The download window as a real window on the desktop: GTK 3, drawing the
// same Cairo views in its draw callback and feeding its mouse events to the
// window model; the main queue is served from the GLib main loop meanwhile.

#include <memory>

namespace vlutilities {

class AppDelegate;

// True when DISPLAY or WAYLAND_DISPLAY is set and the toolkit can open it.
// Initialises the toolkit; call once, on the main thread.
bool open_display();

// Shows the delegate's download window and runs the GLib main loop until
// the main queue is stopped; returns the status it was stopped with.
int run_gtk_download_window(std::shared_ptr<AppDelegate> const& delegate);

}  // namespace vlutilities
