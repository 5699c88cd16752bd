#pragma once

// Compares long texts (log archives of half a million lines) and, when they
// differ, reports only their sizes and a short escaped excerpt around the
// first difference instead of printing both texts whole.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora_test {

inline std::string brief_excerpt(std::string_view text, std::size_t at) {
    const std::size_t from = at > 24 ? at - 24 : 0;
    std::string out;
    for (char c : text.substr(from, 48)) {
        if (c == '\n') out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        } else out += c;
    }
    return "\"" + out + "\"";
}

inline ::testing::AssertionResult same_text(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(mismatch.first - actual.begin());
    return ::testing::AssertionFailure() << "texts differ at byte " << at << " (sizes " << actual.size() << " and "
                                         << expected.size() << "): actual " << brief_excerpt(actual, at)
                                         << ", expected " << brief_excerpt(expected, at);
}

}  // namespace velmora_test
