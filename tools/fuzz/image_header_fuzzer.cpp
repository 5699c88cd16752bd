// libFuzzer target: the stand-in host's image header reader. Any content
// gives a size or is refused with std::runtime_error, reading nothing outside
// the file or what it filled; a TIFF or OpenEXR size is never empty.
#include <stdexcept>

#include "host/image_header.h"
#include "tools/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_file file;
    const std::string& path = file.write(data, size);
    try {
        const auto [width, height] = velmora::host::image_header_size(path);
        if (size > 0 && data[0] != 0x89 && (width == 0 || height == 0)) __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
