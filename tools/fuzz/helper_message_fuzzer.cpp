// libFuzzer target: packets of any content reaching the helper connection's
// decoder are decoded or refused with decode_error; a decoded message encodes
// back to exactly the same packet.
#include <cstdint>
#include <vector>

#include "platform/xpc/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::xpc::message m;
    try {
        m = platform::xpc::decode({data, size});
    } catch (const platform::xpc::decode_error&) {
        return 0;
    }
    const std::vector<std::uint8_t> again = platform::xpc::encode(m);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    (void)m.string("request");
    return 0;
}
