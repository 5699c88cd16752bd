#pragma once

// Fitting text into its space: one line, the text whole when it fits, else
// cut at its end or in its middle with an ellipsis; or the text wrapped in
// lines.
// Shared by the panels' labels (measured through the host's text suite), the
// camera chooser's pop-ups and the utility's views (measured with Cairo).

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/host_sdk/drawbot.h"

namespace adobeui {

// U+2026, one UTF-16 unit.
inline constexpr const char* ellipsis = "\u2026";

// How wide a UTF-8 text is; 0 when that cannot be told.
using text_measure = std::function<float(const std::string&)>;

// `text` for a space `width` wide (0 or less: no width limit) that holds at
// most `max_units` UTF-16 units: the text itself when both allow it, else its
// longest start of whole characters, blanks at its end dropped, followed by
// "…", that does; empty when not even "…" fits. A text `measure` cannot
// tell the width of is held to the unit limit only.
std::string fit_text(const std::string& text, float width, const text_measure& measure,
                     std::size_t max_units = std::numeric_limits<std::size_t>::max());

// `text` for that space as fit_text gives it, but cut in its middle: as many
// whole characters of its start and of its end as fit around "…" (the start
// keeps the odd one), blanks beside the "…" dropped, so that both its start
// and its end show; empty when not even "…" fits.
std::string fit_text_middle(const std::string& text, float width, const text_measure& measure,
                            std::size_t max_units = std::numeric_limits<std::size_t>::max());

// `text` in lines for a space `width` wide (0 or less: no width limit) of at
// most `max_units` UTF-16 units each: broken at blanks, each line as many
// whole words as fit. A word too long for a line of its own is broken after
// its last '@', '.', '-', '/' or '_' that leaves a start that fits, else
// after its last whole character that does (at least one). Newlines break
// too. Nothing is dropped but the blanks at the breaks. A text `measure`
// cannot tell the width of is held to the unit limit only.
std::vector<std::string> wrap_text(const std::string& text, float width, const text_measure& measure,
                                   std::size_t max_units = std::numeric_limits<std::size_t>::max());

// `text` wrapped as wrap_text wraps it, in at most `max_lines` lines: when it
// needs more, the last line is the rest of the text from where that line
// starts (line breaks and runs of blanks read as one blank), ending in "…"
// (fit_text), so a word broken at a mark reads on without a gap.
std::vector<std::string> wrap_text_lines(const std::string& text, float width, const text_measure& measure,
                                         std::size_t max_lines,
                                         std::size_t max_units = std::numeric_limits<std::size_t>::max());

// The width of `text` in `font` through the host's text suite; 0 when the
// suite answers an error or no width.
float measured_width(const DRAWBOT_TextSuite* suite, DRAWBOT_SupplierRef supplier, DRAWBOT_FontRef font,
                     const std::string& text);

}  // namespace adobeui
