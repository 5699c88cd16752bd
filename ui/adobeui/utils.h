#pragma once

// What several widgets share: the host's panel colour, the pixel-layout
// choice, the horizontal gradient image and the text conversion.

#include <string>
#include <vector>

#include "platform/host_sdk/drawbot.h"
#include "platform/host_sdk/effect.h"

namespace adobeui::utils {

// The host's panel background colour (channels / 65535, alpha 1), from
// "PF AE App Suite" 6. Throws std::runtime_error "Failed to aquire
// background color" when the host answers an error, and the suite message
// ("Not able to acquire AEFX Suite.", also left in the out data's return
// message) when the suite cannot be acquired.
DRAWBOT_ColorRGBA aquire_background_color(PF_InData* in_data, PF_OutData* out_data);

// The colour with `amount` added to red, green and blue, alpha 1, unclamped.
DRAWBOT_ColorRGBA lighter(DRAWBOT_ColorRGBA colour, float amount);

// The layout a widget draws its pixels in: 4 (ARGB) when the supplier says
// it supports ARGB, else 6 (BGRA).
int preferred_pixel_layout(DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier);

// The horizontal gradient from c1 at column 0 towards c2 one column beyond
// the right edge, floor(width) x floor(height) pixels, opaque, in `layout`.
void make_horizontal_gradient(std::vector<unsigned char>& pixels, float width, float height,
                              DRAWBOT_ColorRGBA const& c1, DRAWBOT_ColorRGBA const& c2, int layout);

// UTF-8 text as zero-terminated UTF-16 of at most `capacity` units with the
// terminator: bytes that are not UTF-8 become U+FFFD, and a text too long
// is cut before the first character that does not fit whole.
std::vector<DRAWBOT_UTF16Char> to_utf16(const std::string& text, std::size_t capacity);

// Whether two colours are equal in all four components.
bool same_color(DRAWBOT_ColorRGBA const& a, DRAWBOT_ColorRGBA const& b);

}  // namespace adobeui::utils
