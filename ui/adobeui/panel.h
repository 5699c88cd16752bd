#pragma once

// The panel contract: every effect-controls panel answers the host's events
// of its custom-interface parameter through this one interface, and the
// entry routes events to panels by parameter index through a table of them.
//
// Each operation takes the host's five records unchanged and returns 0; a
// panel sets the event's out flags itself. Clicks, drags and cursor events
// act only in the control area (2) of the effect-controls window (2), and
// use the widget positions of the last draw.
//
// ui/adobeui/tests/widget_gallery.cpp is a whole panel over this interface
// (layout, state copied from the parameters, drawing, event hand-out), and
// ui/adobeui/tests/widget_bench.h a host bench to test panels without a plug-in.

#include <optional>
#include <string>

#include "platform/host_sdk/drawbot.h"
#include "platform/host_sdk/effect.h"
#include "ui/adobeui/component.h"
#include "ui/adobeui/suites.h"

namespace adobeui {

class panel {
public:
    virtual ~panel() = default;
    // Lays the widgets out in the event's current frame, copies their state
    // from the parameters and draws them. A missing Drawbot suite raises 516
    // (PF_Err) with the missing-suite message; other Drawbot failures are
    // returned.
    virtual PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) = 0;
    virtual PF_Err click_event(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        return PF_Err_NONE;
    }
    virtual PF_Err cursor_event(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        return PF_Err_NONE;
    }
    virtual PF_Err drag_event(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*) {
        return PF_Err_NONE;
    }
};

// Placing beside texts measured with panel_drawing::text_width (a width of
// 0, unmeasured, keeps the fixed place). The x of a widget laid out at `x`
// to the right of a text that starts at `text_x`, so that `gap` stays free:
inline float right_of_text(float x, float text_x, float text_width, float gap) {
    return text_width > 0 && text_x + text_width + gap > x ? text_x + text_width + gap : x;
}
// The x of a left-aligned text laid out at `x`, so that it ends `gap` before
// the widget starting at `edge`:
inline float left_of_widget(float x, float text_width, float edge, float gap) {
    return text_width > 0 && x + text_width + gap > edge ? edge - gap - text_width : x;
}
// The free space kept between a text and its widget.
inline constexpr float text_gap = 4;

// Whether the event is for the control area of the effect-controls window.
bool in_control_area(const PF_EventExtra* event);

// What every panel draw starts with, in this order: the four Drawbot suites
// (their absence raises 516), the custom-interface suite, the drawing
// reference, supplier and surface, anti-aliasing high, the host's panel
// colour, the font size (the supplier's default, 11 when the set-up failed)
// and the background painted over the current frame. The first failure of
// the custom-interface steps is kept in error(); the steps after it are
// skipped. The suites are released when the object ends, the
// custom-interface suite first, on every path.
class panel_drawing {
public:
    panel_drawing(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* event);
    panel_drawing(const panel_drawing&) = delete;
    panel_drawing& operator=(const panel_drawing&) = delete;

    DRAWBOT_Suites* suites() { return drawbot_.get(); }
    DRAWBOT_SupplierRef supplier() const { return supplier_; }
    DRAWBOT_SurfaceRef surface() const { return surface_; }
    PF_Err error() const { return error_; }
    const DRAWBOT_ColorRGBA& background() const { return background_; }
    float font_size() const { return font_size_; }
    // The background lightened by `amount` on red, green and blue, alpha 1.
    DRAWBOT_ColorRGBA text_color(float amount = 0.6f) const;
    const PF_Rect& frame() const { return frame_; }

    // How wide `text` (UTF-8, as labels take it) is in the default font of
    // `size`, through the host's text suite; 0 when the host cannot tell
    // (no such suite, no drawing reference, a failed call), so that callers
    // keep their fixed layout.
    float text_width(const std::string& text, float size);
    // Draws one widget; its result is not combined into the panel's.
    void draw(icomponent& widget, PF_InData* in_data, PF_OutData* out_data);

private:
    drawbot_suites drawbot_;
    PF_InData* in_data_;
    std::optional<optional_suite> text_;  // acquired on the first measure
    optional_suite custom_ui_;
    DRAWBOT_SupplierRef supplier_ = nullptr;
    DRAWBOT_SurfaceRef surface_ = nullptr;
    PF_Err error_ = PF_Err_NONE;
    DRAWBOT_ColorRGBA background_{};
    float font_size_ = 11;
    PF_Rect frame_{};
};

}  // namespace adobeui
