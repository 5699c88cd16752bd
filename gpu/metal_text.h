#pragma once

// Metal error descriptions as exception text.

#include "platform/metal/metal.h"

#include <string>

namespace VelmoraCore::gpu {

// The description as ASCII: every character outside ASCII (one UTF-8 sequence)
// becomes one '?'; a missing error gives "unknown error".
inline std::string ascii_description(const platform::metal::NSError* error)
{
    if (!error)
        return "unknown error";
    std::string out;
    for (unsigned char c : error->localizedDescription()) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)
            out += '?';
    }
    return out;
}

}  // namespace VelmoraCore::gpu
