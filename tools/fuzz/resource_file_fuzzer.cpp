// libFuzzer target: resource files (scrambled, gzipped) and interface images
// of any content are decoded or refused with an exception.
#include <exception>

#include "pipeline/bitmap.h"
#include "pipeline/resource_file.h"
#include "tools/fuzz/fuzz_file.h"

// Sends the input down two paths: straight from memory through unscrambling and unzipping, and
// through the file into Bitmap.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_file file;
    const std::string& path = file.write(data, size);
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        VelmoraCore::unzip(VelmoraCore::unscrumble_data(bytes), std::size_t{64} << 20);
    } catch (const std::exception&) {
    }
    // Roads 0 and 1 read the file as plain, 2 and 3 as packed; odd ones ask for bgr order. The try
    // block sits inside the loop so that a refusal on one road does not skip the rest.
    for (int road = 0; road < 4; ++road) {
        try {
            const bool packed = road >= 2;
            const VelmoraCore::Bitmap bmp =
                road % 2 == 0 ? VelmoraCore::Bitmap(path, packed, packed)
                              : VelmoraCore::Bitmap(path, packed, packed, VelmoraCore::BitmapPixelOrder::bgr);
            // The trap is not an exception, so the handler below cannot swallow it.
            if (bmp.pixels().size() != std::size_t{bmp.width()} * bmp.height() * bmp.channels()) __builtin_trap();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
