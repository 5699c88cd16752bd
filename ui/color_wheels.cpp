/*
 * Lays out three hue wheels with their level sliders and reset buttons, plus one saturation
 * slider, and passes events on to them. draw() recomputes the layout from the event's frame,
 * copies the parameter values into the widgets and paints them, so the click, drag and cursor
 * handlers work on the positions of the last draw. The reset handlers write to the parameter array
 * and ask for a redraw, which brings the new values back through draw(). Index 0, 1 or 2 means the
 * same wheel in the tables and in the widget arrays.
 */
#include "ui/color_wheels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "ui/adobeui/parameters.h"
#include "ui/parameter_positions.h"

namespace {

constexpr float declared_width = 800, declared_height = 280;
// The narrowest frame that holds the wheels at 100 pixels, the midtones
// wheel lowered between the others.
constexpr float narrow_width = 350;
// Room left of the shadows wheel and the saturation slider: a knob at the
// minimum reaches this far left of its track, and a crosshair on the rim
// (6-pixel arms, 2-pixel pen) at most this far beyond a wheel's box.
constexpr float margin = adobeui::slider::knob_radius;
constexpr const char* caption_texts[3] = {"Shadows", "Midtones", "Highlights"};
// Caption offsets from the wheel's centre line.
constexpr float caption_shift[3] = {20, 22, 25};
// A wheel's saturation parameter is the distance from its centre. These tables must keep the order
// of the wheels_ and levels_ initialisers, because one index addresses parameters and widgets
// together.
constexpr UIParamPosition distance_params[3] = {SHADOWS_SATURATION, MIDTONES_SATURATION, HIGHLIGHTS_SATURATION};
constexpr UIParamPosition hue_params[3] = {SHADOWS_HUE, MIDTONES_HUE, HIGHLIGHTS_HUE};
constexpr UIParamPosition level_params[3] = {LIFT, GAMMA, GAIN};

constexpr std::int32_t handled_and_redraw = PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;

float slider_min(PF_ParamDef** params, std::int32_t index) {
    return static_cast<float>(params[index]->u.fs_d.slider_min);
}
float slider_max(PF_ParamDef** params, std::int32_t index) {
    return static_cast<float>(params[index]->u.fs_d.slider_max);
}

}  // namespace

ColorWheels::ColorWheels()
    : wheels_{{SHADOWS_SATURATION, SHADOWS_HUE}, {MIDTONES_SATURATION, MIDTONES_HUE},
              {HIGHLIGHTS_SATURATION, HIGHLIGHTS_HUE}},
      levels_{adobeui::slider(LIFT), adobeui::slider(GAMMA), adobeui::slider(GAIN)},
      saturation_(SATURATION) {
    for (int i = 0; i < 3; ++i) {
        levels_[i].set_gradient_colors({0.3f, 0.3f, 0.3f, 1}, {1, 1, 1, 1});
        captions_[i].set_text(caption_texts[i]);
        // i is captured by value because the handler runs after this loop has ended. It touches
        // this wheel's three parameters and no others, and still writes them when called without
        // an event.
        resets_[i].set_on_click_handler([i](PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                            PF_EventExtra* event) {
            adobeui::params::write_float(params, distance_params[i], 0);
            adobeui::params::write_angle(params, hue_params[i], 0);
            adobeui::params::write_float(params, level_params[i], 0);
            if (event) event->evt_out_flags |= handled_and_redraw;
        });
    }
    saturation_.set_color({0.3f, 0.3f, 0.3f, 1});
    saturation_caption_.set_text("Saturation");
    saturation_reset_.set_on_click_handler([](PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*,
                                              PF_EventExtra* event) {
        adobeui::params::write_float(params, SATURATION, param_defaults::saturation);
        if (event) event->evt_out_flags |= handled_and_redraw;
    });
}

// The writes go one by one, so when a parameter is missing the exception leaves the earlier ones
// already changed.
void ColorWheels::reset(PF_ParamDef** params) {
    namespace p = adobeui::params;
    for (int i = 0; i < 3; ++i) {
        p::write_float(params, distance_params[i], param_defaults::wheel_saturation);
        p::write_angle(params, hue_params[i], param_defaults::wheel_hue);
        p::write_float(params, level_params[i], 0);
    }
    p::write_float(params, SATURATION, param_defaults::saturation);
}

// Without an event there is no frame to measure, and the previous layout stays.
void ColorWheels::setup_ui(PF_ParamDef** params, PF_EventExtra* event) {
    if (!event) return;
    const PF_Rect& f = event->effect_win.current_frame;
    const float L = static_cast<float>(f.left), T = static_cast<float>(f.top);
    const float F = static_cast<float>(f.right - f.left);
    float U = declared_width, V = declared_height;
    if (params && params[COLOR_WHEELS_PANEL] && params[COLOR_WHEELS_PANEL]->ui_width > 0 &&
        params[COLOR_WHEELS_PANEL]->ui_height > 0) {
        U = static_cast<float>(params[COLOR_WHEELS_PANEL]->ui_width);
        V = static_cast<float>(params[COLOR_WHEELS_PANEL]->ui_height);
    }
    // Below the narrow layout's 350 pixels its wheels shrink with the frame.
    const float d = F < narrow_width ? std::max(F, 0.0f) : std::min(F, U);
    // For a declared width of 800, a frame of 800 gives wheels of 200, 600 gives 150, 400 down to
    // 350 gives 100, and 175 gives 50. The formulas meet at half the declared width (200 * 0.5 =
    // 100) and at 350, so the wheels do not jump while the panel is resized.
    const float e = F < narrow_width ? 100 * d / narrow_width : d / U > 0.5f ? 200 * d / U : 100;

    for (auto& w : wheels_) w.set_size(e, e);
    // The left margin holds a slider's knob at its minimum and a crosshair
    // on the rim.
    wheels_[0].set_position(L + margin, T + 20);
    // With d = 800 and e = 200 the highlights wheel starts 560 pixels right of the shadows wheel,
    // and the midtones wheel, centred in the gap, starts at 280.
    wheels_[2].set_position(wheels_[0].x() + (d - e) - 40, wheels_[0].y());
    const float gap_left = wheels_[0].x() + e;
    // The term 200 - e lowers the midtones wheel as the wheels shrink: not at all at e = 200, by
    // 100 at e = 100. In a 350-pixel frame the gap is 110 pixels wide and leaves 5 on each side of
    // it.
    wheels_[1].set_position(gap_left + ((wheels_[2].x() - gap_left) * 0.5f - 0.5f * e), wheels_[0].y() + 200 - e);

    for (int i = 0; i < 3; ++i) {
        const auto& w = wheels_[i];
        captions_[i].set_position(w.x() + 0.5f * e - caption_shift[i], w.y() - 5);
        resets_[i].set_position(w.x() + w.width() - resets_[i].width(), w.y() + 4);
        levels_[i].set_position(w.x(), w.y() + w.height() + 10);
        levels_[i].set_size(w.width(), levels_[i].height());
    }
    saturation_.set_position(L + margin, T + 20 + V - 30);
    // This comes to d - 90, so a frame narrower than 90 pixels would give a negative width without
    // the max.
    saturation_.set_size(std::max(0.0f, wheels_[2].x() - wheels_[0].x() + e - 50), saturation_.height());
    saturation_caption_.set_position(saturation_.x(), saturation_.y() - 10);
    readout_.set_position(saturation_.x() + saturation_.width() + 10, saturation_.y() + 5);
    saturation_reset_.set_position(readout_.x() + 40, saturation_.y() - 5);
}

PF_Err ColorWheels::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef*,
                         PF_EventExtra* event) {
    setup_ui(params, event);
    for (int i = 0; i < 3; ++i) {
        wheels_[i].set_distance(static_cast<float>(params[distance_params[i]]->u.fs_d.value));
        // Whole degrees: the upper 16 bits of the 16.16 value.
        const auto degrees = static_cast<std::int16_t>(static_cast<std::uint32_t>(params[hue_params[i]]->u.ad.value) >> 16);
        // The signed cast keeps negative angles: -90 degrees has 0xFFA6 in its upper half, which
        // reads back as -90 and becomes -pi/2. A fraction is dropped downwards, so 45.75 gives 45
        // and -0.5 gives -1.
        wheels_[i].set_hue(static_cast<float>(degrees * std::numbers::pi / 180.0));
        levels_[i].set_value(static_cast<float>(params[level_params[i]]->u.fs_d.value));
        levels_[i].set_range(slider_min(params, level_params[i]), slider_max(params, level_params[i]));
    }
    saturation_.set_value(static_cast<float>(params[SATURATION]->u.fs_d.value));
    saturation_.set_range(slider_min(params, SATURATION), slider_max(params, SATURATION));
    char text[32];
    // The parameter is a percentage and the readout a factor: 150 shows as 1.50.
    std::snprintf(text, sizeof text, "%.2f", saturation_.value() / 100.0);
    readout_.set_text(text);

    PF_Err err = PF_Err_NONE;
    {
        adobeui::panel_drawing drawing(in_data, out_data, event);
        err = drawing.error();
        const DRAWBOT_ColorRGBA caption = drawing.text_color(0.6f);
        for (auto* l : {&captions_[0], &captions_[1], &captions_[2], &saturation_caption_}) {
            l->set_font_size(drawing.font_size());
            l->set_font_color(caption);
        }
        readout_.set_font_size(drawing.font_size());
        readout_.set_font_color(drawing.text_color(0.71f));
        // Each reset button lies inside the corner of its wheel's box, so the wheels are painted
        // first and the buttons over them.
        for (auto& w : wheels_) drawing.draw(w, in_data, out_data);
        for (auto& r : resets_) drawing.draw(r, in_data, out_data);
        drawing.draw(saturation_reset_, in_data, out_data);
        for (auto& s : levels_) drawing.draw(s, in_data, out_data);
        drawing.draw(saturation_, in_data, out_data);
        for (auto& c : captions_) drawing.draw(c, in_data, out_data);
        drawing.draw(saturation_caption_, in_data, out_data);
        drawing.draw(readout_, in_data, out_data);
    }
    return err;
}

// The event is offered to each widget in turn and nothing stops after a hit, so each has to decide
// by itself whether the pointer is on it. A reset button shares pixels with its wheel's box and
// comes later, so if both react its zeroes are written last.
PF_Err ColorWheels::click_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    for (auto& w : wheels_) w.click_event(in, out, params, output, event);
    for (auto& s : levels_) s.click_event(in, out, params, output, event);
    for (auto& r : resets_) r.click_event(in, out, params, output, event);
    saturation_.click_event(in, out, params, output, event);
    saturation_reset_.click_event(in, out, params, output, event);
    return PF_Err_NONE;
}

// Reset buttons are left out: they act through their click handlers and have nothing to follow
// during a drag.
PF_Err ColorWheels::drag_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                               PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    for (auto& w : wheels_) w.drag_event(in, out, params, output, event);
    for (auto& s : levels_) s.drag_event(in, out, params, output, event);
    saturation_.drag_event(in, out, params, output, event);
    return PF_Err_NONE;
}

PF_Err ColorWheels::cursor_event(PF_InData* in, PF_OutData* out, PF_ParamDef** params, PF_LayerDef* output,
                                 PF_EventExtra* event) {
    if (!adobeui::in_control_area(event)) return PF_Err_NONE;
    for (auto& w : wheels_) w.cursor_event(in, out, params, output, event);
    for (auto& s : levels_) s.cursor_event(in, out, params, output, event);
    for (auto& r : resets_) r.cursor_event(in, out, params, output, event);
    saturation_.cursor_event(in, out, params, output, event);
    saturation_reset_.cursor_event(in, out, params, output, event);
    return PF_Err_NONE;
}
