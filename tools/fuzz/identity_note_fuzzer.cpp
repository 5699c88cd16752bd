// libFuzzer target: executables of any content are searched for the client
// identity note without reading outside the image.
#include <cstdint>

#include "helper_tool/peer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const std::string& identifier : heron::identity_notes({data, size}))
        if (identifier.size() >= size) __builtin_trap();
    return 0;
}
