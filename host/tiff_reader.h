#pragma once

// TIFF files whose samples lie in separate planes past 8 bits, which the
// image library reads as if they lay together.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace velmora::host {

// The picture of a TIFF file of separate planes (planar configuration 2) of
// 16-bit unsigned integers or 32-bit floats, as the image library gives a
// picture: one channel for each sample, grey, BGR or BGRA. It reads `source`
// (the open file, as a /proc descriptor path) and names `path` in words.
// Nothing when the file is no TIFF of separate planes past 8 bits a sample. Throws
// std::runtime_error naming the file and its layout when its samples are of
// another kind, or when a plane cannot be read.
std::optional<cv::Mat> read_tiff_planes(const std::string& source, const std::string& path);

}  // namespace velmora::host
