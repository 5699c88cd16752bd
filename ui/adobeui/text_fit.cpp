/*
 * Cuts or wraps UTF-8 text to a width and a count of UTF-16 units, with the width told by a
 * function the caller passes in. The cutting functions and the wrapper share one test of fit; the
 * cutters search by halving for the longest result that passes it, and the wrapper adds words
 * while they pass. Wrapping first finds byte ranges in the text, which lets the line-limited form
 * go back to where its last line starts and cut the rest. Cuts fall between characters, not inside
 * their bytes. A width of 0 from a measure means unknown, and then the unit limit alone decides.
 */
#include "ui/adobeui/text_fit.h"

#include <string_view>
#include <vector>

#include "ui/adobeui/utils.h"

namespace adobeui {

namespace {

// The conversion ends its result with a zero, so the size is at least 1 and the subtraction cannot
// wrap. A character beyond U+FFFF counts as two units.
std::size_t utf16_units(const std::string& text) {
    return utils::to_utf16(text, std::numeric_limits<std::size_t>::max()).size() - 1;
}

// Whether `s` fits a space `width` wide of at most `max_units` UTF-16 units.
bool fits_in(const std::string& s, float width, const text_measure& measure, std::size_t max_units) {
    // The unit limit comes first because it holds even where no width can be measured.
    if (utf16_units(s) > max_units) return false;
    if (width <= 0 || !measure) return true;
    const float w = measure(s);
    return w <= 0 || w <= width;
}

}  // namespace

std::string fit_text(const std::string& text, float width, const text_measure& measure, std::size_t max_units) {
    const auto fits = [&](const std::string& s) { return fits_in(s, width, measure, max_units); };
    if (fits(text)) return text;

    // Where a cut may fall: before a byte that does not continue a character.
    std::vector<std::size_t> cuts;
    // Continuation bytes have the form 10xxxxxx. In a two-byte character such as C3 A9 only the
    // index of C3 is kept.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    // Blanks before the cut go: "Hello world" cut at 6 gives "Hello…", not "Hello …".
    const auto shortened = [&](std::size_t cut) {
        std::string s = text.substr(0, cut);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s + ellipsis;
    };
    // cuts[0] is 0: the ellipsis alone. Widths grow with the cut.
    std::size_t lo = 0, hi = cuts.size();
    // This also establishes what the search relies on: the cut at `lo` fits.
    if (cuts.empty() || !fits(shortened(0))) return {};
    // The cut at `lo` fits, and the one at `hi` does not or lies past the last. With five
    // characters of which two fit, `mid` is 2 (fits), then 3 (does not), and the loop ends with
    // `lo` at 2.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(shortened(cuts[mid]))) lo = mid;
        else hi = mid;
    }
    return shortened(cuts[lo]);
}

std::string fit_text_middle(const std::string& text, float width, const text_measure& measure,
                            std::size_t max_units) {
    const auto fits = [&](const std::string& s) { return fits_in(s, width, measure, max_units); };
    if (fits(text)) return text;
    // Where each character starts, and the text's end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    const std::size_t characters = starts.size();
    // With the end added, a count of 0 or 1 finds a valid entry for its empty tail.
    starts.push_back(text.size());
    // `count` characters around the ellipsis, the start keeping the odd one.
    const auto kept = [&](std::size_t count) {
        // Five characters of "abcdefghij" give "abc…ij": three from the start, two from the end.
        std::string head = text.substr(0, starts[(count + 1) / 2]);
        while (!head.empty() && head.back() == ' ') head.pop_back();
        std::size_t tail = starts[characters - count / 2];
        while (tail < text.size() && text[tail] == ' ') ++tail;
        return head + ellipsis + text.substr(tail);
    };
    if (!fits(kept(0))) return {};
    // Widths grow with the count.
    std::size_t lo = 0, hi = characters;
    // `hi` starts at the full count without a test, since the whole text has already failed to
    // fit.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(kept(mid))) lo = mid;
        else hi = mid;
    }
    return kept(lo);
}

namespace {

// A half-open byte range; equal ends make an empty line.
struct span {
    std::size_t begin, end;
};

// Where wrap_text's lines lie in `text`.
std::vector<span> wrap_spans(const std::string& text, float width, const text_measure& measure,
                             std::size_t max_units) {
    const auto fits = [&](const std::string& s) { return fits_in(s, width, measure, max_units); };
    const auto starts_character = [&](std::size_t i) {
        return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    };
    std::vector<span> lines;
    std::size_t paragraph = 0;
    // The comparison includes the text's end, so an empty text gives one empty line and "a\n"
    // gives "a" and an empty one.
    while (paragraph <= text.size()) {
        std::size_t paragraph_end = text.find('\n', paragraph);
        if (paragraph_end == std::string::npos) paragraph_end = text.size();
        std::size_t at = paragraph;
        bool any = false;
        while (true) {
            while (at < paragraph_end && text[at] == ' ') ++at;
            if (at >= paragraph_end) break;
            any = true;
            // The most whole words from `at` that fit.
            std::size_t end = 0;
            // `end` moves only after a longer run of words has fitted, so it stays 0 when the
            // first word is too long. Blanks after a word are skipped so that the next search
            // finds the end of the next word.
            for (std::size_t word_end = at; word_end < paragraph_end;) {
                word_end = text.find(' ', word_end + 1);
                if (word_end == std::string::npos || word_end > paragraph_end) word_end = paragraph_end;
                if (!fits(text.substr(at, word_end - at))) break;
                end = word_end;
                while (word_end < paragraph_end && text[word_end] == ' ') ++word_end;
            }
            if (end == 0) {
                // The first word alone is too long: a start of it.
                std::size_t word_end = text.find(' ', at);
                if (word_end == std::string::npos || word_end > paragraph_end) word_end = paragraph_end;
                std::size_t by_mark = 0, by_character = 0;
                // Both candidates are tracked in one pass. If nine characters of "clip_01.mov"
                // fit, the last character cut is 9 and the last mark cut 8, so the line is
                // "clip_01." and "mov" follows.
                for (std::size_t cut = at + 1; cut < word_end; ++cut) {
                    if (!starts_character(cut)) continue;
                    if (!fits(text.substr(at, cut - at))) break;  // longer starts are no narrower
                    by_character = cut;
                    if (std::string_view("@.-/_").find(text[cut - 1]) != std::string_view::npos) by_mark = cut;
                }
                end = by_mark ? by_mark : by_character;
                // Taking one character regardless moves `at` forward; otherwise the loop would not
                // end in a space narrower than a character.
                if (end == 0) {  // not even one character fits: one anyway
                    end = at + 1;
                    while (!starts_character(end)) ++end;
                }
            }
            std::size_t line_end = end;
            while (line_end > at && text[line_end - 1] == ' ') --line_end;
            lines.push_back({at, line_end});
            at = end;
        }
        // A paragraph of nothing but blanks keeps its place as an empty line.
        if (!any) lines.push_back({paragraph, paragraph});
        paragraph = paragraph_end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> wrap_text(const std::string& text, float width, const text_measure& measure,
                                   std::size_t max_units) {
    std::vector<std::string> lines;
    for (const span& s : wrap_spans(text, width, measure, max_units)) lines.push_back(text.substr(s.begin, s.end - s.begin));
    return lines;
}

std::vector<std::string> wrap_text_lines(const std::string& text, float width, const text_measure& measure,
                                         std::size_t max_lines, std::size_t max_units) {
    const std::vector<span> spans = wrap_spans(text, width, measure, max_units);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < spans.size() && i < max_lines; ++i)
        lines.push_back(text.substr(spans[i].begin, spans[i].end - spans[i].begin));
    if (spans.size() > max_lines && max_lines > 0) {
        std::string rest;
        // The rest is read from the whole text, not from the spans, so that words broken over
        // lines join up again.
        for (std::size_t i = spans[max_lines - 1].begin; i < text.size(); ++i) {
            const char c = text[i] == '\n' ? ' ' : text[i];
            if (c == ' ' && (rest.empty() || rest.back() == ' ')) continue;
            rest += c;
        }
        // The ellipsis is added before the fit so that it shows even if the rest fits: "a\nb" in
        // one line becomes "a b…". If it does not fit, fit_text cuts it and adds its own.
        lines.back() = fit_text(rest + ellipsis, width, measure, max_units);
    }
    return lines;
}

float measured_width(const DRAWBOT_TextSuite* suite, DRAWBOT_SupplierRef supplier, DRAWBOT_FontRef font,
                     const std::string& text) {
    if (!suite || text.empty()) return 0;
    const std::vector<DRAWBOT_UTF16Char> units = utils::to_utf16(text, std::numeric_limits<std::size_t>::max());
    float width = 0;
    // Written so that a width that is not a number counts as unknown too.
    if (suite->MeasureString(supplier, font, units.data(), &width) != PF_Err_NONE || !(width > 0)) return 0;
    return width;
}

}  // namespace adobeui
