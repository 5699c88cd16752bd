/*
 * Gives clickable widgets their hit area and default answers to pointer events. Position and size
 * feed a clickbox that is tested by hits, on which both the cursor and the click answer depend, so
 * a widget must be laid out before events reach it. A hit passes the host's records unchanged to
 * the stored handler.
 */
#include "ui/adobeui/component.h"

#include "ui/adobeui/drawbot_objects.h"

namespace adobeui {

void aclickable_component::set_position(float x, float y) {
    // The qualified call reaches the base setter, which this one hides; unqualified, it would call
    // itself.
    acomponent::set_position(x, y);
    clickbox_.x = x - margin_;
    clickbox_.y = y - margin_;
}

void aclickable_component::set_size(float w, float h) {
    acomponent::set_size(w, h);
    // Twice the margin, since the corner already moved out by one: at x 100, width 50 and margin 5
    // the box runs from 95 to 155.
    clickbox_.width = w + 2 * margin_;
    clickbox_.height = h + 2 * margin_;
}

bool aclickable_component::hits(float h, float v) const {
    return enabled_ && clickbox_.x <= h && h <= clickbox_.x + clickbox_.width && clickbox_.y <= v &&
           v <= clickbox_.y + clickbox_.height;
}

void aclickable_component::cursor_event(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra* event) {
    if (!event) return;
    const PF_Point p = event->u.adjust_cursor.screen_point;
    // On a miss set_cursor stays untouched, so another widget's choice survives.
    if (hits(static_cast<float>(p.h), static_cast<float>(p.v))) event->u.adjust_cursor.set_cursor = PF_Cursor_FINGER;
}

bool aclickable_component::click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                                       PF_LayerDef* output, PF_EventExtra* event) {
    if (!event) return false;
    const PF_Point p = event->u.do_click.screen_point;
    if (!hits(static_cast<float>(p.h), static_cast<float>(p.v))) return false;
    // Calling an empty std::function would throw; without a handler the hit still counts and true
    // is returned.
    if (on_click_) on_click_(in_data, out_data, params, output, event);
    return true;
}

PF_Err aclickable_component::draw_click_box(DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                                            DRAWBOT_SupplierRef supplier) const {
    if (!enabled_) return PF_Err_NONE;
    brush white({1, 1, 1, 0.1f}, suites, supplier);
    path box(suites, supplier);
    const DRAWBOT_RectF32 r{clickbox_.x, clickbox_.y, clickbox_.width, clickbox_.height};
    call_chain chain;
    chain([&] { return suites->path_suiteP->AddRect(box, &r); });
    chain([&] { return suites->surface_suiteP->FillPath(surface, white, box, kDRAWBOT_FillType_Winding); });
    return chain.err;
}

}  // namespace adobeui
