#pragma once

// Plain widgets: a line of text and a horizontal rule.

#include <string>

#include "ui/adobeui/component.h"

namespace adobeui {

// Text drawn from its baseline at the label's position. Texts are UTF-8;
// at most 63 UTF-16 units are drawn, cut before the first character that
// does not fit whole. A label given a maximum width holds its text to that
// space, measured through the host's text suite, and to the 63 units; a
// text too long for either then ends in "…" (fit_text), or, for a label cut
// in its middle, loses its middle to "…" (fit_text_middle), also when it has
// no maximum width and only the 63 units hold it.
class label : public acomponent {
public:
    static constexpr std::size_t capacity = 64;  // UTF-16 units, terminator included

    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;

    void set_text(std::string const& text) { text_ = text; }
    const std::string& text() const { return text_; }
    void set_font_size(float size) { font_size_ = size; }
    float font_size() const { return font_size_; }
    void set_font_color(DRAWBOT_ColorRGBA const& colour) { font_color_ = colour; }
    const DRAWBOT_ColorRGBA& font_color() const { return font_color_; }
    // 0 left, 1 centre (the host's text alignment).
    void set_alignement(int alignment) { alignment_ = alignment; }
    int alignement() const { return alignment_; }
    // The width of the label's space from its position (left-aligned); 0, the
    // default, leaves the width unlimited.
    void set_max_width(float width) { max_width_ = width; }
    float max_width() const { return max_width_; }
    // Shortened in the middle instead of at the end, so that its end shows.
    void set_cut_in_middle(bool middle) { cut_in_middle_ = middle; }
    bool cut_in_middle() const { return cut_in_middle_; }

private:
    std::string text_;
    float font_size_ = 11;
    DRAWBOT_ColorRGBA font_color_{0.6f, 0.6f, 0.6f, 1};
    int alignment_ = 0;
    float max_width_ = 0;
    bool cut_in_middle_ = false;
};

class divider : public acomponent {
public:
    PF_Err draw(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suites, DRAWBOT_SurfaceRef surface,
                DRAWBOT_SupplierRef supplier) override;
    void set_color(DRAWBOT_ColorRGBA const& colour) { color_ = colour; }

private:
    DRAWBOT_ColorRGBA color_{0.05f, 0.05f, 0.05f, 1};
};

}  // namespace adobeui
