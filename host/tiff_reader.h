#pragma once

// TIFF files, every kind the host reads, decoded through libtiff straight
// into the memory a decode hands back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::host {

// Set in a decoded layout beside the image library's type: the colours are
// premultiplied by the alpha (associated alpha), to be divided by it.
inline constexpr int premultiplied_layout = 1 << 16;

// What a TIFF decode put in the memory: its layout (an image library type,
// 8- or 16-bit unsigned or float channels, grey, grey and alpha, BGR or BGRA,
// with premultiplied_layout when its alpha is associated), whether its
// samples were deeper than 8 bits, and the bytes its pixels take.
struct tiff_pixels {
    int layout = 0;
    bool deep = false;
    std::size_t bytes = 0;
};

// Decodes the TIFF file at `source` (the open file, as a /proc descriptor
// path), named `path` in words, of `width` x `height` pixels as its header
// said, into `memory` (`bytes` long), rows one after another. Reads grey
// (either way round), RGB, palettes and 8-bit YCbCr of 8- or 16-bit unsigned
// or 32-bit float samples (grey and palettes also of 1, 2 or 4 bits),
// together or in separate planes, in strips or tiles, any compression libtiff
// decodes, old-style JPEG too; YCbCr is turned to RGB as libtiff's RGBA
// reader turns it (in separate planes only when its colour is not
// subsampled). The first sample past the colour ones is alpha, straight
// unless the file says it is associated, and any further ones are left out.
// A picture stored from the bottom or the right is turned to run from the top
// left; one stored on its side (orientations 5 to 8) is refused. A file
// naming no colour model is grey when it holds one colour sample, and refused
// for more. Nothing when the file is no TIFF. Throws std::runtime_error
// naming the file when its kind is not one of these (the words name it), when
// it is damaged (a table whose count does not match its size and layout, or a
// message of libtiff's that leaves the samples a guess: one while they are
// decoded, or about a tag that lays them out in this file; never a tag libtiff
// takes from the file's JPEG stream, one laying out nothing here, or a coding
// variant libtiff decodes), or when libtiff cannot decode it.
std::optional<tiff_pixels> read_tiff(const std::string& source, const std::string& path, std::uint64_t width,
                                     std::uint64_t height, void* memory, std::size_t bytes);

}  // namespace velmora::host
