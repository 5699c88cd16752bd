#include "ui/adobeui/text_fit.h"

#include <vector>

#include "ui/adobeui/utils.h"

namespace adobeui {

namespace {

std::size_t utf16_units(const std::string& text) {
    return utils::to_utf16(text, std::numeric_limits<std::size_t>::max()).size() - 1;
}

}  // namespace

std::string fit_text(const std::string& text, float width, const text_measure& measure, std::size_t max_units) {
    const auto fits = [&](const std::string& s) {
        if (utf16_units(s) > max_units) return false;
        if (width <= 0 || !measure) return true;
        const float w = measure(s);
        return w <= 0 || w <= width;
    };
    if (fits(text)) return text;

    // Where a cut may fall: before a byte that does not continue a character.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    const auto shortened = [&](std::size_t cut) {
        std::string s = text.substr(0, cut);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s + ellipsis;
    };
    // cuts[0] is 0: the ellipsis alone. Widths grow with the cut.
    std::size_t lo = 0, hi = cuts.size();
    if (cuts.empty() || !fits(shortened(0))) return {};
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(shortened(cuts[mid]))) lo = mid;
        else hi = mid;
    }
    return shortened(cuts[lo]);
}

float measured_width(const DRAWBOT_TextSuite* suite, DRAWBOT_SupplierRef supplier, DRAWBOT_FontRef font,
                     const std::string& text) {
    if (!suite || text.empty()) return 0;
    const std::vector<DRAWBOT_UTF16Char> units = utils::to_utf16(text, std::numeric_limits<std::size_t>::max());
    float width = 0;
    if (suite->MeasureString(supplier, font, units.data(), &width) != PF_Err_NONE || !(width > 0)) return 0;
    return width;
}

}  // namespace adobeui
