/*
 * Prepares a panel's drawing surface and offers text measuring and widget drawing on it. The
 * constructor obtains supplier and surface step by step, keeps the first error, then paints the
 * background; the other methods build on what it stored. A panel therefore creates this object
 * before it draws any widget.
 */
#include "ui/adobeui/panel.h"

#include <stdexcept>
#include <vector>

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/text_fit.h"
#include "ui/adobeui/utils.h"

namespace adobeui {

// The handle and the context it points to are both tested before w_type is read.
bool in_control_area(const PF_EventExtra* event) {
    return event && event->contextH && event->contextH->w_type == PF_Window_EFFECT &&
           event->effect_win.area == PF_EA_CONTROL;
}

panel_drawing::panel_drawing(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* event)
    : drawbot_(in_data, out_data), in_data_(in_data),
      custom_ui_(in_data, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion) {
    DRAWBOT_Suites* s = drawbot_.get();
    DRAWBOT_DrawRef draw_ref = nullptr;
    call_chain chain;
    // This has to come first: a failed acquisition stops the chain before the next step
    // dereferences the suite table.
    chain([&] { return custom_ui_.error(); });
    chain([&] {
        return static_cast<const PF_EffectCustomUISuite*>(custom_ui_.table())
            ->GetDrawingReference(event ? event->contextH : nullptr, &draw_ref);
    });
    chain([&] { return s->draw_suiteP->GetSupplier(draw_ref, &supplier_); });
    chain([&] { return s->draw_suiteP->GetSurface(draw_ref, &surface_); });
    chain([&] { return s->surface_suiteP->SetAntiAliasPolicy(surface_, kDRAWBOT_AntiAliasPolicy_High); });
    error_ = chain.err;

    // Read outside the chain, so text_color has a background to lighten even after a failed
    // set-up.
    background_ = utils::aquire_background_color(in_data, out_data);
    if (event) frame_ = event->effect_win.current_frame;
    if (error_ == PF_Err_NONE) {
        float size = 0;
        // A failure here is not recorded in error_; font_size_ just keeps its 11.
        if (s->supplier_suiteP->GetDefaultFontSize(supplier_, &size) == PF_Err_NONE) font_size_ = size;
        const DRAWBOT_RectF32 r{static_cast<float>(frame_.left), static_cast<float>(frame_.top),
                                static_cast<float>(frame_.right - frame_.left),
                                static_cast<float>(frame_.bottom - frame_.top + 1)};
        s->surface_suiteP->PaintRect(surface_, &background_, &r);
    }
}

DRAWBOT_ColorRGBA panel_drawing::text_color(float amount) const { return utils::lighter(background_, amount); }

float panel_drawing::text_width(const std::string& text, float size) {
    if (error_ != PF_Err_NONE || text.empty()) return 0;
    // The optional keeps a failed acquisition too, so later measures return 0 without asking the
    // host again.
    if (!text_) text_.emplace(in_data_, kDRAWBOT_TextSuite, kDRAWBOT_TextSuiteVersion);
    if (text_->error() != PF_Err_NONE) return 0;
    try {
        font f(size, drawbot_.get(), supplier_);
        return measured_width(static_cast<const DRAWBOT_TextSuite*>(text_->table()), supplier_, f, text);
    } catch (const std::runtime_error&) {
        return 0;  // no font
    }
}

void panel_drawing::draw(icomponent& widget, PF_InData* in_data, PF_OutData* out_data) {
    widget.draw(in_data, out_data, drawbot_.get(), surface_, supplier_);
}

}  // namespace adobeui
