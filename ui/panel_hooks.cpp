/*
 * Wraps the colour picker and the help opener as callables for panels.
 */
#include "ui/panel_hooks.h"

#include "ui/product_settings.h"
#include "ui/windows/color_picker.h"

namespace panel_hooks {

ColorPick screen_picker(const VelmoraCore::Bitmap& cursor) {
    // Holds the cursor by reference; each call builds its own picker, handler set before it
    // starts.
    return [&cursor](const std::function<void(const math::vector3<float>&)>& picked) {
        VelmoraCore::ColorPicker picker(cursor);
        picker.set_color_picker_handler(picked);
        picker.click_event();
    };
}

OpenHelp browser_help() {
    return [](const std::string& page) { product_settings::open_help_page(page); };
}

}  // namespace panel_hooks
