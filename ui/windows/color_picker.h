#pragma once

// The screen colour picker: an eyedropper over the screen under the pointer.
// A transparent borderless window covers that screen, shows the picker's
// cursor and a swatch beside the pointer with the average colour under it,
// and on a left click hands that colour to the caller's handler. A right
// click, leaving the screen or a failed capture end the pick without one.

#include <functional>
#include <optional>

#include "math/vector.h"
#include "pipeline/bitmap.h"
#include "platform/windows/windows.h"

namespace VelmoraCore {

class ColorPicker {
public:
    using handler_type = std::function<void(const math::vector3<float>&)>;

    // The picker's cursor from an 8-bit image with four (or three) channels
    // in the image's channel order; its hot spot is the bottom-left pixel.
    // Throws std::invalid_argument for any other image.
    explicit ColorPicker(const Bitmap& cursor_image);
    ~ColorPicker();
    ColorPicker(const ColorPicker&) = delete;
    ColorPicker& operator=(const ColorPicker&) = delete;

    void set_color_picker_handler(handler_type handler) { handler_ = std::move(handler); }

    // Runs one pick and returns when it has ended. The handler is called at
    // most once, after the overlay has left the screen, and only for a pick
    // ended by a left click, with red, green and blue 0 to 1 as the display
    // reports them.
    void click_event();

    const platform::windows::cursor& cursor() const { return cursor_; }

private:
    handler_type handler_;
    platform::windows::cursor cursor_;
};

// State shared by the overlay and the driver, one set per process.
// Set by a left click, cleared at the start of every pick.
bool color_picker_pick_confirmed();
// The last sampled average; black until the first sampling; kept from pick to pick.
math::vector3<float> color_picker_sampled_color();

}  // namespace VelmoraCore

// The overlay's content view: keeps one tracking area over its frame that
// reports to the window.
class ColorPickerView : public platform::windows::view {
public:
    using view::view;
    void update_tracking_areas() override;
    int currentTrackingArea = 0;
};

class ColorPickerWindow : public platform::windows::window {
public:
    // Borderless and clear; moves itself over the screen under the pointer
    // (keeps `content_rect` when no screen holds the pointer).
    explicit ColorPickerWindow(const platform::windows::rect& content_rect);

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }
    bool acceptsFirstResponder() const { return true; }
    bool acceptsFirstMouse() const { return true; }

    // The picker cursor, not owned.
    void setCursor(const platform::windows::cursor* c);

    void cursor_update(const platform::windows::mouse_event& e) override;
    void mouse_entered(const platform::windows::mouse_event& e) override;
    void mouse_exited(const platform::windows::mouse_event& e) override;
    void mouse_moved(const platform::windows::mouse_event& e) override;
    void mouse_down(const platform::windows::mouse_event& e) override;
    void right_mouse_down(const platform::windows::mouse_event& e) override;

    // The covered screen's display and frame; none when no screen held the
    // pointer at creation.
    std::optional<std::uint32_t> current_display() const { return current_display_; }
    platform::windows::view& swatch() { return *swatch_; }

private:
    // Samples the screen around `global` and moves the swatch beside it;
    // false (and the session stopped) when the capture fails.
    bool sample(platform::windows::point global);

    std::optional<std::uint32_t> current_display_;
    platform::windows::rect screen_frame_;
    const platform::windows::cursor* cursor_ = nullptr;
    platform::windows::view* swatch_ = nullptr;
};
