#include "ui/panel_hooks.h"

#include "platform/windows/open_url.h"
#include "ui/windows/color_picker.h"

namespace panel_hooks {

namespace {
constexpr const char* help_site = "https://www.velmora.com";
}

ColorPick screen_picker(const VelmoraCore::Bitmap& cursor) {
    return [&cursor](const std::function<void(const math::vector3<float>&)>& picked) {
        VelmoraCore::ColorPicker picker(cursor);
        picker.set_color_picker_handler(picked);
        picker.click_event();
    };
}

OpenHelp browser_help() {
    return [](const std::string& page) { platform::open_url(std::string(help_site) + page); };
}

}  // namespace panel_hooks
