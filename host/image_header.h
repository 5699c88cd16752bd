#pragma once

// The size an image file's header names, read without decoding it.

#include <cstdint>
#include <string>
#include <utility>

namespace velmora::host {

// What the largest frame read takes decoded: 8192 x 4320 pixels of four
// float channels.
inline constexpr std::uint64_t max_decoded_bytes = 8192ull * 4320ull * 4 * 4;

// Width and height from the header of a PNG, TIFF (BigTIFF too) or OpenEXR
// file, without decoding it. Each header field is read as the decoder reads
// it: a field the decoder would read at another length or place than the
// header says, or a size named twice, refuses the file. So does a file whose
// decoder would hold more than max_decoded_bytes, at once or for the whole
// frame: at once, an OpenEXR file by all its channels, bytes a sample, width
// and lines a chunk (a row of its tiles when tiled), a TIFF by its tiles
// (whatever the image's size) or its rows per strip and its samples; for the
// whole frame, an OpenEXR file by the channels its decoder keeps (R, G, B
// and A, or Y), as floats, a TIFF by all its samples. An OpenEXR file none
// of whose channels is an R, G, B or Y of its own (not in a layer such as
// diffuse.R) is refused too: its decoder reads no picture of it. Throws
// std::runtime_error naming the file when it is none of these types or its
// header is broken or refused.
std::pair<std::uint64_t, std::uint64_t> image_header_size(const std::string& path);
// The same for the file open at `fd`, named `path` in words.
std::pair<std::uint64_t, std::uint64_t> image_header_size(int fd, const std::string& path);

}  // namespace velmora::host
