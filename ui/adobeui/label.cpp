/*
 * Draws a line of text and a horizontal rule through Drawbot. The label shortens its text first if
 * asked to, then converts it to UTF-16 and hands it to the host; the divider strokes a one-segment
 * path. The drawing objects are locals, released when draw ends, and a refused creation leaves
 * draw as an exception instead of an error code.
 */
#include "ui/adobeui/label.h"

#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/suites.h"
#include "ui/adobeui/text_fit.h"
#include "ui/adobeui/utils.h"

namespace adobeui {

PF_Err label::draw(PF_InData* in_data, PF_OutData*, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                   DRAWBOT_SupplierRef supplier) {
    brush colour(font_color_, suites, supplier);
    // Made before the fitting because the text is measured in the very font it is drawn in.
    font face(font_size_, suites, supplier);
    std::string shown = text_;
    if (max_width_ > 0 || cut_in_middle_) {
        const optional_suite text_suite(in_data, kDRAWBOT_TextSuite, kDRAWBOT_TextSuiteVersion);
        // A failed acquisition gives a null measurer rather than an error, so the label is still
        // drawn. The suite is held only for this block, so all measuring has to end inside it.
        const auto* measurer = text_suite.error() == PF_Err_NONE
                                   ? static_cast<const DRAWBOT_TextSuite*>(text_suite.table())
                                   : nullptr;
        const text_measure measure = [&](const std::string& s) { return measured_width(measurer, supplier, face, s); };
        // One unit of the 64 is kept for the terminator, leaving 63 for text.
        shown = cut_in_middle_ ? fit_text_middle(text_, max_width_, measure, capacity - 1)
                               : fit_text(text_, max_width_, measure, capacity - 1);
    }
    const std::vector<DRAWBOT_UTF16Char> text = utils::to_utf16(shown, capacity);
    const DRAWBOT_PointF32 origin{x_, y_};
    return suites->surface_suiteP->DrawString(surface, colour, face, text.data(), &origin, alignment_,
                                              kDRAWBOT_TextTruncation_None, 0);
}

PF_Err divider::draw(PF_InData*, PF_OutData*, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                     DRAWBOT_SupplierRef supplier) {
    pen line(color_, 1.0f, suites, supplier);
    path rule(suites, supplier);
    call_chain chain;
    chain([&] { return suites->path_suiteP->MoveTo(rule, x_, y_); });
    chain([&] { return suites->path_suiteP->LineTo(rule, x_ + width_, y_); });
    // Smoothing is switched off for this stroke alone and set back to high, the policy
    // panel_drawing chose for the whole panel.
    chain([&] { return suites->surface_suiteP->SetAntiAliasPolicy(surface, kDRAWBOT_AntiAliasPolicy_None); });
    chain([&] { return suites->surface_suiteP->StrokePath(surface, line, rule); });
    chain([&] { return suites->surface_suiteP->SetAntiAliasPolicy(surface, kDRAWBOT_AntiAliasPolicy_High); });
    return chain.err;
}

}  // namespace adobeui
