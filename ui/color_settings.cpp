/*
 * Draws a small colour-settings panel and handles its input: two mode buttons that exclude each
 * other, a help link and an info badge. The mode itself lives in two checkbox parameters; a click
 * writes both of them, and each draw reads them back into the buttons. Drawing also lays the
 * controls out for the current frame, and click and cursor events reuse those positions, so layout
 * has to come first. While the panel is locked it is drawn dimmed and its events do nothing.
 */
#include "ui/color_settings.h"

#include <algorithm>

#include "ui/adobeui/parameters.h"
#include "ui/panel_values.h"
#include "ui/parameter_positions.h"

namespace {
constexpr const char* help_page = "/velmora-workflow#premiere-selecting-source-and-target-cameras";
}

// The handlers capture this, so they stay tied to this very object; a copied or moved panel would
// carry handlers that still act on the old one.
ColorSettings::ColorSettings()
    : mode1_(SENSOR_MATCH), mode2_(COLOR_SPACE_TRANSFORM), open_help_(panel_hooks::browser_help()) {
    mode1_.set_text("Sensor Match + Color Space Transform");
    mode2_.set_text("Color Space Transform");
    // Each button turns itself on (it writes its own state after the
    // handler) and the other off.
    mode1_.set_on_toggler_handler([this](bool, PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                         PF_EventExtra*) {
        // The handler ignores the new state it is passed, so clicking the mode that is already on
        // leaves it on instead of clearing both.
        mode1_.set_checked(true, params);
        mode2_.set_checked(false, params);
    });
    mode2_.set_on_toggler_handler([this](bool, PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                         PF_EventExtra*) {
        mode2_.set_checked(true, params);
        mode1_.set_checked(false, params);
    });
    help_.set_text("Color settings");
    help_.set_text_aligment(kDRAWBOT_TextAlignment_Left);
    help_.set_on_click_handler([this](PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        if (open_help_) open_help_(help_page);
    });
    info_.set_text("i");
    info_.set_corner_radius(1);
}

// Writes only the parameters; the buttons pick the values up at the next draw.
void ColorSettings::reset(PF_ParamDef** params) {
    adobeui::params::write_checkbox(params, SENSOR_MATCH, param_defaults::sensor_match);
    adobeui::params::write_checkbox(params, COLOR_SPACE_TRANSFORM, param_defaults::color_space_transform);
}

// Needs both the hook's yes and a ticked COLOR_MANAGEMENT; with no hook installed the panel never
// locks.
bool ColorSettings::locked(PF_ParamDef** params) const {
    return new_cm_ && new_cm_() && panel_values::checkbox(params, COLOR_MANAGEMENT) != 0;
}

void ColorSettings::setup_ui(PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
    mode1_.set_size(14, 14);
    mode1_.set_position(L + 2, T + 5);
    // The click area reaches over the caption, not just the 14-pixel box. It spans T+1 to T+23 and
    // the second one T+26 to T+48, so one click cannot hit both modes.
    mode1_.set_clickbox(mode1_.x() - 5, mode1_.y() - 4, 230, 22);
    mode2_.set_size(14, 14);
    mode2_.set_position(L + 2, mode1_.y() + 25);
    mode2_.set_clickbox(mode2_.x() - 5, mode2_.y() - 4, 230, 22);
    help_.set_size(std::max(90.0f, help_width_), 20);
    help_.set_position(L + 2, mode2_.y() + 30);
    info_.set_size(13, 13);
    info_.set_position(adobeui::right_of_text(help_.x() + 75, help_.x(), help_width_, adobeui::text_gap),
                       help_.y() + 4);
}

PF_Err ColorSettings::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                           PF_EventExtra* event) {
    setup_ui(event);
    const bool enabled = !locked(params);
    mode2_.set_checked(panel_values::checkbox(params, COLOR_SPACE_TRANSFORM) > 0);
    mode1_.set_checked(panel_values::checkbox(params, SENSOR_MATCH) > 0);
    mode1_.set_enabled(enabled);
    mode2_.set_enabled(enabled);

    adobeui::panel_drawing drawing(in_data, out_data, event);
    help_width_ = drawing.text_width(help_.text_label().text(), drawing.font_size());
    // Laid out a second time because the help text's width, just measured, sets the link's size
    // and the badge's place.
    setup_ui(event);
    const DRAWBOT_ColorRGBA text = drawing.text_color(enabled ? 0.6f : 0.2f);
    for (auto* m : {&mode1_, &mode2_}) {
        m->set_font_size(drawing.font_size());
        m->set_font_color(text);
    }
    help_.set_font_size(drawing.font_size());
    help_.set_font_color(text);
    // Filled with the background colour, so the button reads as plain text.
    help_.set_color(drawing.background());
    info_.set_font_size(drawing.font_size());
    info_.set_color(enabled ? DRAWBOT_ColorRGBA{0.75f, 0.75f, 0.75f, 1} : DRAWBOT_ColorRGBA{0.3f, 0.3f, 0.3f, 1});
    info_.set_font_color(drawing.background());
    drawing.draw(mode1_, in_data, out_data);
    drawing.draw(mode2_, in_data, out_data);
    drawing.draw(help_, in_data, out_data);
    drawing.draw(info_, in_data, out_data);
    return drawing.error();
}

PF_Err ColorSettings::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                  PF_EventExtra* event) {
    // The lock also covers the help link, which is not disabled by itself in draw.
    if (locked(params) || !adobeui::in_control_area(event)) return PF_Err_NONE;
    mode1_.click_event(in, out, params, output, event);
    mode2_.click_event(in, out, params, output, event);
    help_.click_event(in, out, params, output, event);
    return PF_Err_NONE;
}

PF_Err ColorSettings::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                   PF_EventExtra* event) {
    if (locked(params) || !adobeui::in_control_area(event)) return PF_Err_NONE;
    mode1_.cursor_event(in, out, params, output, event);
    mode2_.cursor_event(in, out, params, output, event);
    help_.cursor_event(in, out, params, output, event);
    return PF_Err_NONE;
}
