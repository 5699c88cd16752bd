#pragma once

// Luma and RGB curves, drawn in custom-interface parameter 204: four tone
// curves on one square graph, four buttons choosing the curve to edit, and
// direct editing of that curve (click on it to add a point, drag a point,
// double-click a point to delete it or empty space to reset the curve). The
// points live in the curve slot parameters only (the shared slot rule); one
// that a file put beyond the graph is shown, and grabbed, at its edge with
// an arrowhead pointing the way it lies.

#include <array>
#include <optional>
#include <vector>

#include "math/spline.h"
#include "pipeline/curves/curve_slots.h"
#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/panel.h"

class RgbCurveControls : public adobeui::panel {
public:
    using Point = curve_slots::Point;

    RgbCurveControls();
    RgbCurveControls(const RgbCurveControls&) = delete;
    RgbCurveControls& operator=(const RgbCurveControls&) = delete;

    void setup_ui(PF_ParamDef** params, PF_EventExtra* event);
    // Every curve back to (0, 0), (1, 1); ends a drag. The current channel stays.
    void reset(PF_ParamDef** params);
    // Curve 0 luma, 1 red, 2 green, 3 blue: (0, 0), (1, 1) and eight unused points.
    void reset_curve(int curve, PF_ParamDef** params) const;

    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                PF_EventExtra* event) override;
    PF_Err click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                       PF_EventExtra* event) override;
    PF_Err cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                        PF_EventExtra* event) override;
    PF_Err drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;

    Point screen_to_curve_position(const Point& p) const;
    Point curve_to_screen_position(const Point& p) const;
    std::optional<int> mouse_knob_hit_test(const std::vector<Point>& points, const Point& mouse) const;
    std::optional<Point> mouse_curve_hit_test(const math::constrained_cubic_spline<float>& spline,
                                              const Point& mouse) const;

    RgbCurveType current_channel() const { return current_; }
    int selected_point() const { return selected_; }
    const adobeui::push_button& channel_button(int i) const { return buttons_[static_cast<std::size_t>(i)]; }

private:
    struct Rect {
        float x = 0, y = 0, width = 0, height = 0;
        bool holds(float h, float v) const { return x <= h && h <= x + width && y <= v && v <= y + height; }
    };

    PF_Err draw_grid(DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const;
    PF_Err draw_curve(RgbCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                      DRAWBOT_SupplierRef supplier) const;
    PF_Err draw_knobs(RgbCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                      DRAWBOT_SupplierRef supplier) const;

    Rect graph_;
    Rect hit_;
    RgbCurveType current_ = RgbCurveType::luma;
    int selected_ = -1;
    std::array<DRAWBOT_ColorRGBA, 4> colors_;
    std::array<adobeui::push_button, 4> buttons_;
};
