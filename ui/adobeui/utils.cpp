/*
 * Helpers for colour, pixels and text that widgets call while drawing. The background colour is
 * read through a suite acquired and released within the one call, with failures thrown as
 * exceptions. The gradient writes its bytes in one of two layouts, which preferred_pixel_layout
 * chooses from what the supplier supports. The text conversion decodes UTF-8 strictly and ends its
 * result with a zero. No state is kept between calls.
 */
#include "ui/adobeui/utils.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace adobeui::utils {

namespace {

// A text that fills the limit is copied without a terminator, so one is written after the last
// place; the buffer must hold one more than the limit.
void set_message(PF_OutData* out_data, const char* text) {
    if (!out_data) return;
    std::strncpy(out_data->return_msg, text, PF_MAX_RETURN_MSG_LEN);
    out_data->return_msg[PF_MAX_RETURN_MSG_LEN] = '\0';
}

}  // namespace

DRAWBOT_ColorRGBA aquire_background_color(PF_InData* in_data, PF_OutData* out_data) {
    PF_BasicSuite* basic = in_data ? in_data->basic_suite : nullptr;
    const void* table = nullptr;
    // The order matters: each pointer is tested before it is used, and the table is looked at
    // after the call that fills it.
    if (!basic || !basic->AcquireSuite || basic->AcquireSuite(kPFAEAppSuite, kPFAEAppSuiteVersion, &table) != 0 ||
        !table) {
        // A table handed out along with an error is still given back.
        if (table && basic->ReleaseSuite) basic->ReleaseSuite(kPFAEAppSuite, kPFAEAppSuiteVersion);
        set_message(out_data, PF_MISSING_SUITE_MESSAGE);
        throw std::runtime_error(PF_MISSING_SUITE_MESSAGE);
    }
    PF_AppColor c{};
    const PF_Err err = static_cast<const PF_AEAppSuite*>(table)->GetBackgroundColor(&c);
    // The suite is released before the colour's error is looked at, so a failed query does not
    // leave it acquired.
    const bool released = basic->ReleaseSuite && basic->ReleaseSuite(kPFAEAppSuite, kPFAEAppSuiteVersion) == 0;
    if (err != PF_Err_NONE) throw std::runtime_error("Failed to aquire background color");
    if (!released) {
        set_message(out_data, PF_RELEASE_SUITE_MESSAGE);
        throw std::runtime_error(PF_RELEASE_SUITE_MESSAGE);
    }
    return {c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1.0f};
}

DRAWBOT_ColorRGBA lighter(DRAWBOT_ColorRGBA colour, float amount) {
    return {colour.red + amount, colour.green + amount, colour.blue + amount, 1.0f};
}

int preferred_pixel_layout(DRAWBOT_Suites* suites, DRAWBOT_SupplierRef supplier) {
    // Starting at 0 makes a missing suite or a failed query fall through to BGRA.
    DRAWBOT_Boolean argb = 0;
    if (suites && suites->supplier_suiteP &&
        suites->supplier_suiteP->SupportsPixelLayoutARGB(supplier, &argb) == PF_Err_NONE && argb)
        return kDRAWBOT_PixelLayout_32ARGB_Straight;
    return kDRAWBOT_PixelLayout_32BGRA_Straight;
}

void make_horizontal_gradient(std::vector<unsigned char>& pixels, float width, float height,
                              DRAWBOT_ColorRGBA const& c1, DRAWBOT_ColorRGBA const& c2, int layout) {
    const int w = static_cast<int>(std::floor(width));
    const int h = static_cast<int>(std::floor(height));
    // Less than one whole pixel leaves an empty image, not the previous one.
    if (w <= 0 || h <= 0) {
        pixels.clear();
        return;
    }
    // The cast comes first so that the product is computed as size_t and not as int.
    pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
    for (int j = 0; j < w; ++j) {
        // `m` is the share of c1. At a width of 4 it runs 1, 0.75, 0.5, 0.25, so the last column
        // is still a quarter c1.
        const float m = (width - j) / width, n = 1 - m;
        // Components have to lie in 0 to 1: converting a float beyond the range of a byte is
        // undefined. Fractions are dropped, not rounded.
        const auto r = static_cast<unsigned char>((c1.red * m + c2.red * n) * 255);
        const auto g = static_cast<unsigned char>((c1.green * m + c2.green * n) * 255);
        const auto b = static_cast<unsigned char>((c1.blue * m + c2.blue * n) * 255);
        unsigned char* p = &row[static_cast<std::size_t>(j) * 4];
        if (layout == kDRAWBOT_PixelLayout_32ARGB_Straight) {
            p[0] = 255, p[1] = r, p[2] = g, p[3] = b;
        } else {
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    }
    // The rows are identical, so one is computed and copied h times.
    for (int i = 0; i < h; ++i) std::memcpy(&pixels[static_cast<std::size_t>(i) * w * 4], row.data(), row.size());
}

std::vector<DRAWBOT_UTF16Char> to_utf16(const std::string& text, std::size_t capacity) {
    std::vector<DRAWBOT_UTF16Char> out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Decode one character; anything malformed is one U+FFFD per byte.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        const unsigned char b = s[i];
        // The bound is tested before the byte is read, so a character cut off at the text's end
        // counts as malformed.
        auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b < 0xE0 && cont(1)) {
            cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
            const std::uint32_t v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            // Overlong forms and surrogates keep the replacement character and a length of 1: E0
            // 80 80 decodes to 0, is refused, and becomes three U+FFFD.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) cp = v, len = 3;
        } else if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
            const std::uint32_t v = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                    (s[i + 3] & 0x3Fu);
            if (v >= 0x10000 && v <= 0x10FFFF) cp = v, len = 4;
        }
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // The extra 1 keeps room for the terminator, so a pair needs a capacity of at least 3. A
        // capacity of 0 or 1 still gives the terminator.
        if (out.size() + units + 1 > capacity) break;
        if (units == 2) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give D83D, its lower ten DE00.
            out.push_back(static_cast<DRAWBOT_UTF16Char>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<DRAWBOT_UTF16Char>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<DRAWBOT_UTF16Char>(cp));
        }
        i += len;
    }
    out.push_back(0);
    return out;
}

// An exact comparison without tolerance; it suits colours that were copied, not computed anew.
bool same_color(DRAWBOT_ColorRGBA const& a, DRAWBOT_ColorRGBA const& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

}  // namespace adobeui::utils
