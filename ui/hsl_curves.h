#pragma once

// HSL curves ("Step 3: Match Refinements"), drawn in custom-interface
// parameter 201: hue, saturation and luminance curves against hue on one
// wide graph, toggles choosing the curve to edit, direct editing as on the
// RGB curves, and two eyedroppers that match a source colour to a target.
// The points live in the HSL slot parameters only (the shared slot rule;
// one beyond the graph is shown, and grabbed, at its edge with an arrowhead
// pointing the way it lies);
// the picks' colours and the suggested luminance belong to the effect
// instance they were made on.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "math/spline.h"
#include "math/vector.h"
#include "pipeline/bitmap.h"
#include "pipeline/curves/curve_slots.h"
#include "platform/host_sdk/effect.h"
#include "ui/adobeui/buttons.h"
#include "ui/adobeui/label.h"
#include "ui/adobeui/panel.h"
#include "ui/panel_hooks.h"

class HslCurveControls : public adobeui::panel {
public:
    using Point = curve_slots::Point;

    // Takes the eyedropper icon, and keeps the picker cursor for the screen
    // colour picker the eyedropper runs unless the owner hands in another.
    HslCurveControls(const VelmoraCore::Bitmap& icon, const VelmoraCore::Bitmap& cursor);
    HslCurveControls(const HslCurveControls&) = delete;
    HslCurveControls& operator=(const HslCurveControls&) = delete;

    // The effect instance an event is for, as a key that stays the same for
    // the instance's life; none when the host names no instance. Installed
    // by the owner.
    using InstanceOf = std::function<std::optional<std::uintptr_t>(PF_InData*)>;
    void set_instance_of(InstanceOf instance_of) { instance_of_ = std::move(instance_of); }
    void set_color_pick(panel_hooks::ColorPick pick) { pick_ = std::move(pick); }

    void setup_ui(PF_EventExtra* event);
    // Every HSL point parameter back to unused; ends a drag, and forgets
    // the picks of the instance `in_data` names. The current curve stays.
    void reset(PF_ParamDef** params, PF_InData* in_data = nullptr);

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
    std::optional<Point> mouse_curve_hit_test(const math::pchip_spline<float>& spline, const Point& mouse) const;
    math::vector3<float> color_from_curve_value(HslCurveType curve, const Point& p) const;

    // The two picks, for the instance `in_data` names.
    void src_color_picked(const math::vector3<float>& rgb, PF_InData* in_data, PF_ParamDef** params,
                          PF_EventExtra* event);
    void tgt_color_picked(const math::vector3<float>& rgb, PF_InData* in_data, PF_ParamDef** params,
                          PF_EventExtra* event);

    // What the picks left on one effect instance.
    struct Picks {
        bool source_picked = false;
        bool target_picked = false;
        math::vector3<float> source{0, 0, 0};
        math::vector3<float> target{0, 0, 0};
        Point target_mark{0, 0};
    };
    Picks picks_of(PF_InData* in_data) const;
    // Forgets the picks of the instance `in_data` names, which is going
    // away (its sequence set-down): a new instance at its address starts clean.
    void instance_gone(PF_InData* in_data);
    // How many instances have picks kept.
    std::size_t instances_with_picks() const { return picks_.size(); }

    HslCurveType current_curve() const { return current_; }
    int selected_point() const { return selected_; }
    const adobeui::push_button& source_pick_button() const { return source_pick_; }
    const adobeui::push_button& target_pick_button() const { return target_pick_; }

private:
    struct Rect {
        float x = 0, y = 0, width = 0, height = 0;
        bool holds(float h, float v) const { return x <= h && h <= x + width && y <= v && v <= y + height; }
    };

    Picks& picks_for(PF_InData* in_data);
    void select_curve(int curve, PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* event);
    PF_Err draw_curve(HslCurveType curve, const Picks& picks, PF_ParamDef** params, DRAWBOT_Suites* s,
                      DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const;
    PF_Err draw_knobs(HslCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                      DRAWBOT_SupplierRef supplier) const;
    PF_Err draw_helper(HslCurveType curve, PF_ParamDef** params, DRAWBOT_Suites* s, DRAWBOT_SurfaceRef surface,
                       DRAWBOT_SupplierRef supplier) const;

    adobeui::toggle_button badge_;
    adobeui::label versus_, source_label_, target_label_;
    // Measured widths of the pick labels in the last draw (0: unmeasured).
    float source_label_width_ = 0, target_label_width_ = 0;
    adobeui::push_button source_pick_, target_pick_;
    std::array<adobeui::toggle_button, 3> toggles_;
    Rect graph_;
    HslCurveType current_ = HslCurveType::hue;
    int selected_ = -1;
    // Picks by instance identifier; events without an instance share the
    // entry of no identifier.
    std::map<std::optional<std::uintptr_t>, Picks> picks_;
    VelmoraCore::Bitmap cursor_;
    InstanceOf instance_of_;
    panel_hooks::ColorPick pick_;
};
