#pragma once

// Text from outside (a server, a client, a file) made safe for a log line:
// line feeds, tabs and carriage returns become "\n", "\t" and "\r", a
// backslash is doubled, and every other control or non-ASCII byte becomes
// "\xNN", so such text can never start a line of its own or forge one.
// Header only: the helper links nothing else of the logging folder.

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora::logging {

inline std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c > 0x7e) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

}  // namespace velmora::logging
