// libFuzzer target: any bytes given to the camera-pack reader give a pack or
// one of its errors, never a crash, an oversized allocation or a read past
// the end of the data.
#include <exception>

#include "pipeline/camerapack/loader.h"
#include "tools/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz_file file;
    static const camerapack::loader loader;
    const std::string& path = file.write(data, size);
    try {
        const camerapack::pack p = loader.load(path);
        // A loaded pack is whole: its LUTs hold what their sizes announce.
        for (const camerapack::lut* l : {&p.forward_lut(), &p.reverse_lut()}) {
            if (l->size != 0 && l->data.size() != std::size_t{4} * l->size * l->size * l->size) __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
