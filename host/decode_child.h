#pragma once

// Image decodes run in a child process of the program, each under one bound
// of the memory it may take, whatever the file holds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora::host {

// What one image decode may take past what the program held as it began.
// The largest frames read take about 680 MiB: 8192x4320 RGBA and a float
// channel more in DWAB chunks, whose decoder holds the most.
inline constexpr std::uint64_t image_decode_bound_mib = 1024;

// What a decode says it read: its size, whether its channels were deeper
// than 8 bits, the layout of its pixels, as the decode names it, and the
// bytes they take from the start of the shared memory.
struct decoded_picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool deep = false;
    int layout = 0;
    std::size_t bytes = 0;
};

// Runs `decode` in a child process forked from this one, not started again,
// so it has this program's environment and the image library as it was
// loaded here, with its limits and settings. The child's data may grow by
// image_decode_bound_mib at most, and it is killed when the calling thread
// ends, which waits for it: it ends with this program. `decode` puts the pixels in the `bytes` of
// memory it is given, shared with this process and never larger, and says
// what it read; the words of a std::runtime_error it throws are passed on.
// Once the child has ended and has read `width` x `height` in no more than
// `bytes`, `receive` is given what it said and the shared memory. Throws std::runtime_error naming
// `path`: "Decoding <path> needs more than 1024 MiB, the bound of one image
// decode" when an allocation failed, the child's words when it gave some,
// else what ended it.
decoded_picture decode_in_child(const std::string& path, std::size_t bytes, std::uint64_t width, std::uint64_t height,
                                const std::function<decoded_picture(void* pixels, std::size_t bytes)>& decode,
                                const std::function<void(const decoded_picture&, const void* pixels)>& receive);

// In the decode's child: tells that an allocation of a library that goes on
// without what it could not hold failed, so the decode needed more than the
// bound. Nothing elsewhere.
void decode_ran_out() noexcept;

}  // namespace velmora::host
