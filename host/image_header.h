#pragma once

// The size an image file's header names, read without decoding it.

#include <cstdint>
#include <string>
#include <utility>

namespace velmora::host {

// Width and height from the header of a PNG, TIFF (BigTIFF too) or OpenEXR
// file, without decoding it. Each header field is read as the decoder reads
// it: a field the decoder would read at another length or place than the
// header says, or a size named twice, refuses the file. Throws
// std::runtime_error naming the file when it is none of these types or its
// header is broken or refused.
std::pair<std::uint64_t, std::uint64_t> image_header_size(const std::string& path);

}  // namespace velmora::host
