/*
 * Draws the header logo and the version text into the event's frame. The singleton holds the logo
 * in two pixel orders, and the host's supplier is asked at each draw whether it takes BGRA; the
 * answer picks both the pixels and the layout they are declared with, which have to agree.
 */
#include "plugin/info_panel.h"

#include <cstdio>
#include <vector>

#include "plugin/velmora.h"
#include "ui/adobeui/drawbot_objects.h"
#include "ui/adobeui/utils.h"

namespace {

// Printed without a dot before the patch, so 1, 4, 1 gives v1.41. entry.cpp has its own copy for
// the about message; change both together.
constexpr int VERSION_MAJOR = 1, VERSION_MINOR = 4, VERSION_PATCH = 1;
constexpr float VERSION_FONT_SIZE = 18;
// Offsets from the frame's top left corner, where the image is also placed, so text and image move
// together.
constexpr float VERSION_LEFT = 260, VERSION_TOP = 41;

// The header image's straight-alpha pixels reordered to A, R, G, B. The
// file keeps RGBA or BGRA; neither is the ARGB layout the host reads.
std::vector<unsigned char> to_argb(const VelmoraCore::Bitmap& image) {
    const std::vector<unsigned char>& in = image.pixels();
    std::vector<unsigned char> out(in.size());
    const bool bgr = image.order() == VelmoraCore::BitmapPixelOrder::bgr;
    // The bound skips an incomplete last pixel, whose bytes stay 0, and does nothing for an empty
    // image.
    for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
        out[i] = in[i + 3];
        // With BGRA input 10, 20, 30, 255 the output is 255, 30, 20, 10.
        out[i + 1] = bgr ? in[i + 2] : in[i];
        out[i + 2] = in[i + 1];
        out[i + 3] = bgr ? in[i] : in[i + 2];
    }
    return out;
}

}  // namespace

PF_Err InfoPanel::draw(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**, PF_LayerDef*, PF_EventExtra* event) {
    Velmora& velmora = Velmora::instance();
    const VelmoraCore::Bitmap& file_order = velmora.bitmap(BitmapResource::header_logo);
    const VelmoraCore::Bitmap& bgra = velmora.bitmap(BitmapResource::header_logo_bgra);
    {
        adobeui::panel_drawing drawing(in_data, out_data, event);
        if (drawing.error() == PF_Err_NONE) {
            DRAWBOT_Suites* s = drawing.suites();
            const PF_Rect& frame = drawing.frame();
            // Starts at 0, so a query that leaves it untouched selects the ARGB path.
            DRAWBOT_Boolean takes_bgra = 0;
            s->supplier_suiteP->SupportsPixelLayoutBGRA(drawing.supplier(), &takes_bgra);
            const VelmoraCore::Bitmap& shown = takes_bgra ? bgra : file_order;
            // Declared before the image object, so the buffer outlives the object created from its
            // data pointer.
            std::vector<unsigned char> argb;
            if (!takes_bgra) argb = to_argb(file_order);
            const int w = static_cast<int>(shown.width()), h = static_cast<int>(shown.height());
            // The row length is w * 4 bytes: four bytes per pixel and no padding.
            adobeui::image header(w, h, w * 4,
                                  takes_bgra ? kDRAWBOT_PixelLayout_32BGRA_Straight : kDRAWBOT_PixelLayout_32ARGB_Straight,
                                  takes_bgra ? bgra.pixels().data() : argb.data(), s, drawing.supplier());
            const DRAWBOT_PointF32 corner{static_cast<float>(frame.left), static_cast<float>(frame.top)};
            s->surface_suiteP->DrawImage(drawing.surface(), header, &corner, 1.0f);

            char text[16];
            std::snprintf(text, sizeof text, "v%d.%d%d", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);
            const std::vector<DRAWBOT_UTF16Char> utf16 = adobeui::utils::to_utf16(text, sizeof text);
            adobeui::brush white({1, 1, 1, 1}, s, drawing.supplier());
            adobeui::font face(VERSION_FONT_SIZE, s, drawing.supplier());
            const DRAWBOT_PointF32 origin{frame.left + VERSION_LEFT, frame.top + VERSION_TOP};
            s->surface_suiteP->DrawString(drawing.surface(), white, face, utf16.data(), &origin,
                                          kDRAWBOT_TextAlignment_Left, kDRAWBOT_TextTruncation_None, 0);
        }
    }
    if (event) event->evt_out_flags |= PF_EO_HANDLED_EVENT;
    return PF_Err_NONE;
}

// Created at the first call. The routing table in entry.cpp hands out its address, so it has to be
// static.
InfoPanel& info_panel() {
    static InfoPanel panel;
    return panel;
}
