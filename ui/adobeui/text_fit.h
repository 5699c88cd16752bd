#pragma once

// Fitting one line of text into its space: the text whole when it fits,
// else cut after its last whole character that leaves room for an ellipsis.
// Shared by the panels' labels (measured through the host's text suite) and
// the camera chooser's pop-ups (measured with Cairo).

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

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

// The width of `text` in `font` through the host's text suite; 0 when the
// suite answers an error or no width.
float measured_width(const DRAWBOT_TextSuite* suite, DRAWBOT_SupplierRef supplier, DRAWBOT_FontRef font,
                     const std::string& text);

}  // namespace adobeui
