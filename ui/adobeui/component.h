#pragma once

// The widget library's interfaces and abstract bases. Geometry is in the
// host panel's pixels, x to the right, y down. Widgets write only into the
// parameter array the host passed with the event, and add the changed flag.

#include <functional>

#include "platform/host_sdk/drawbot.h"
#include "platform/host_sdk/effect.h"

namespace adobeui {

using event_handler = std::function<void(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, PF_EventExtra*)>;

class icomponent {
public:
    virtual ~icomponent() = default;
    // Returns the first Drawbot error met, 0 when every call succeeded.
    virtual PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                        DRAWBOT_SupplierRef supplier) = 0;
};

class iclickable_component {
public:
    virtual ~iclickable_component() = default;
    virtual void cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                              PF_EventExtra* event) = 0;
    // True when the widget is enabled and the click hit it.
    virtual bool click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                             PF_EventExtra* event) = 0;
};

class idraggable_component {
public:
    virtual ~idraggable_component() = default;
    virtual void drag_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                            PF_EventExtra* event) = 0;
};

class acomponent : public icomponent {
public:
    acomponent() = default;
    // Bound to the effect parameter at `parameter_index` (below 1: none).
    explicit acomponent(int parameter_index) : parameter_index_(parameter_index) {}

    float x() const { return x_; }
    float y() const { return y_; }
    float width() const { return width_; }
    float height() const { return height_; }
    bool enabled() const { return enabled_; }
    int parameter_index() const { return parameter_index_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    void set_position(float x, float y) {
        x_ = x;
        y_ = y;
    }
    void set_size(float w, float h) {
        width_ = w;
        height_ = h;
    }

protected:
    float x_ = 0, y_ = 0;
    float width_ = 0, height_ = 0;
    int parameter_index_ = -1;
    bool enabled_ = true;
};

class aclickable_component : public iclickable_component, public acomponent {
public:
    struct box {
        float x = 0, y = 0, width = 0, height = 0;
    };

    aclickable_component() = default;
    explicit aclickable_component(int parameter_index) : acomponent(parameter_index) {}

    // Sets the component's corner or size and the clickbox around it,
    // `margin` wider on each side.
    void set_position(float x, float y);
    void set_size(float w, float h);
    void set_clickbox(float x, float y, float w, float h) { clickbox_ = {x, y, w, h}; }
    const box& clickbox() const { return clickbox_; }
    float margin() const { return margin_; }
    void set_on_click_handler(event_handler handler) { on_click_ = std::move(handler); }

    // Sets the cursor to the finger (23) when the pointer is over the widget.
    void cursor_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                      PF_EventExtra* event) override;
    // Runs the on-click handler when the click hits; writes nothing itself.
    bool click_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output,
                     PF_EventExtra* event) override;

    // Whether an enabled widget's clickbox holds the point (edges included).
    bool hits(float h, float v) const;
    // Debugging aid: the clickbox in white at 10 % opacity.
    PF_Err draw_click_box(DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier) const;

protected:
    box clickbox_;
    event_handler on_click_;
    float margin_ = 5.0f;
};

}  // namespace adobeui
