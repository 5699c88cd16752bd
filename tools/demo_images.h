#pragma once

#include "tools/resource_writer.h"

// The interface images the plug-in loads at start-up, drawn with Cairo.
namespace testdata::demo {

// "color_picker.bin": eyedropper icon, format 5 (RGBA), read plain and converted to RGB order.
image eyedropper_icon();
// "cpc.bin": picker cursor, format 3 (RGBA), read plain; its hot spot is the bottom-left pixel.
image picker_cursor();
// "wm2.bin": the "camera profile not installed" overlay, format 3 (RGBA), 1000 x 500, stored packed.
image profile_overlay();
// "cml.bin": the Info panel's header image, format 3 (RGBA), stored packed.
image header_logo();

}  // namespace testdata::demo
