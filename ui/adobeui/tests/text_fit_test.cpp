// Fitting and wrapping texts against a measure of fixed advance: 6 pixels a
// character (a UTF-8 sequence counts once), so every width is known here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/adobeui/text_fit.h"

using adobeui::ellipsis;

namespace {

std::size_t characters(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

const adobeui::text_measure six = [](const std::string& s) { return 6.0f * static_cast<float>(characters(s)); };

// The text as one line: line breaks and runs of blanks read as one blank.
std::string one_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    return out;
}

}  // namespace

// Lines break at blanks, after a mark inside a word too long for a line, or
// after its last character that fits; newlines break too, and a blank line
// is kept as an empty one.
TEST(TextFit, WrapTextKeepsEveryWordAndEveryBlankLine) {
    const struct {
        const char* name;
        std::string text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"one line", "short text", 120, {"short text"}},
        {"at blanks", "one two three four", 60, {"one two", "three four"}},
        {"blanks at the break dropped", "one   two", 24, {"one", "two"}},
        {"after a mark", "velmora-international support", 60, {"velmora-", "internatio", "nal", "support"}},
        {"after a character", "abcdefghijkl", 30, {"abcde", "fghij", "kl"}},
        {"newline", "first\nsecond", 120, {"first", "second"}},
        {"blank line between", "first\n\nsecond", 120, {"first", "", "second"}},
        {"blank line of blanks", "first\n   \nsecond", 120, {"first", "", "second"}},
        {"newline at the end", "first\n", 120, {"first", ""}},
        {"newline alone", "\n", 120, {"", ""}},
        {"empty text", "", 120, {""}},
        {"no width limit", "a long line that never breaks", 0, {"a long line that never breaks"}},
        {"one character when none fits", "\u00e9t\u00e9", 3, {"\u00e9", "t", "\u00e9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adobeui::wrap_text(c.text, c.width, six), c.lines);
    }
}

// In fewer lines than the text needs, the last one reads on from where it
// starts in the text, a word broken at a mark without a blank put into it,
// and ends in "…" inside the width.
TEST(TextFit, WrapTextInFewerLinesEndsTheLastOneWithTheRestOfTheText) {
    const std::string text = "Failed to start.\nPlease contact velmora-international-holdings-support@example.org";
    for (float width : {60.0f, 90.0f, 150.0f}) {
        const std::vector<std::string> all = adobeui::wrap_text(text, width, six);
        for (std::size_t most = 1; most < all.size(); ++most) {
            SCOPED_TRACE(std::to_string(width) + " px, " + std::to_string(most) + " lines");
            const std::vector<std::string> lines = adobeui::wrap_text_lines(text, width, six, most);
            ASSERT_EQ(lines.size(), most);
            for (std::size_t i = 0; i + 1 < most; ++i) EXPECT_EQ(lines[i], all[i]);
            const std::string& last = lines.back();
            ASSERT_GE(last.size(), 3u);
            EXPECT_EQ(last.substr(last.size() - 3), ellipsis) << last;
            EXPECT_LE(six(last), width);
            // Where the last line starts in the text, the text read on as one line.
            std::size_t start = 0;
            for (std::size_t i = 0; i + 1 < most; ++i) start = text.find(all[i], start) + all[i].size();
            start = text.find(all[most - 1], start);
            const std::string rest = one_line(text.substr(start));
            const std::string kept = last.substr(0, last.size() - 3);
            EXPECT_EQ(rest.rfind(kept, 0), 0u) << '"' << last << "\" does not read on in \"" << rest << '"';
            // The most of the rest that fits.
            EXPECT_GT(six(last) + 6 + (kept.size() < rest.size() && rest[kept.size()] == ' ' ? 6 : 0), width) << last;
        }
        // Lines enough: the same as wrap_text.
        EXPECT_EQ(adobeui::wrap_text_lines(text, width, six, all.size()), all);
        EXPECT_TRUE(adobeui::wrap_text_lines(text, width, six, 0).empty());
    }
}

// Cut in the middle: a start and an end of the text around "…", as many
// characters as fit (the start keeping the odd one), so names that differ
// only at their end stay apart; the unit limit holds without a width too.
TEST(TextFit, FitTextMiddleKeepsTheStartAndTheEnd) {
    const std::string stem = "Wide Gamut Cine - Extended Latitude Reference Profile (Experimental Build) Asia";
    for (float width : {60.0f, 150.0f, 300.0f, 450.0f}) {
        SCOPED_TRACE(width);
        std::vector<std::string> shown;
        for (const std::string& name : {stem, stem + " HDR"}) {
            const std::string s = adobeui::fit_text_middle(name, width, six);
            shown.push_back(s);
            if (six(name) <= width) {
                EXPECT_EQ(s, name);
                continue;
            }
            EXPECT_LE(six(s), width) << s;
            const std::size_t cut = s.find(ellipsis);
            ASSERT_NE(cut, std::string::npos) << s;
            const std::string head = s.substr(0, cut), tail = s.substr(cut + 3);
            EXPECT_EQ(name.rfind(head, 0), 0u) << s;
            EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << s;
            EXPECT_NE(head.back(), ' ');
            EXPECT_NE(tail.front(), ' ');
            // As many as fit: within a character of the width, and a blank
            // dropped beside the "…".
            EXPECT_GT(six(s) + 12, width) << s;
            const std::size_t h = characters(head), t = characters(tail);
            // Even halves, but for the odd one and a blank dropped beside the "…".
            EXPECT_LE(h > t ? h - t : t - h, 2u) << s;
        }
        EXPECT_NE(shown[0], shown[1]);
    }
    // Held to 63 units, no width limit: 62 characters and "…".
    const std::string long_name = std::string(40, 'a') + std::string(40, 'b');
    const std::string s = adobeui::fit_text_middle(long_name, 0, six, 63);
    EXPECT_EQ(s, std::string(31, 'a') + ellipsis + std::string(31, 'b'));
    EXPECT_EQ(adobeui::fit_text_middle("short", 0, six, 63), "short");
    // Not even "…" fits: nothing.
    EXPECT_EQ(adobeui::fit_text_middle(stem, 5, six), "");
    EXPECT_EQ(adobeui::fit_text_middle(stem, 6, six), ellipsis);
}
