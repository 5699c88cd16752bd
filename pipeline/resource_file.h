#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Resource files of the plug-in's resources folder: interface images (".bin")
// and view LUTs (".tin"), some of them scrambled by a byte substitution whose
// table travels in a trailer at the end of the file.
namespace VelmoraCore {

// Length of the trailer that ends every scrambled file. Its first 256 bytes
// are the substitution table; the rest is filler that the reader never looks at.
inline constexpr std::size_t scramble_trailer_size = 512;

// Largest file `load_file` reads and largest output `unzip` produces; resource
// files are a few megabytes, so anything near this is damaged or hostile.
inline constexpr std::size_t max_resource_size = std::size_t{256} << 20;

// The whole file at `path`. Throws std::invalid_argument when it cannot be
// opened and std::runtime_error when it cannot be read (both "path: reason").
std::vector<unsigned char> load_file(const std::string& path);

// Undoes the byte substitution: the payload without its trailer, each byte
// replaced through the trailer's table. Throws std::runtime_error
// "Failed to unscrumble file: incorrect file size" when the trailer is missing.
std::vector<unsigned char> unscrumble_data(const std::vector<unsigned char>& data);

// Gunzips one complete gzip member. A stream that is not valid gzip throws the
// decompressor's exception; output beyond max_resource_size throws
// std::runtime_error.
std::vector<unsigned char> unzip(const std::vector<unsigned char>& data);
// The same with an explicit output limit.
std::vector<unsigned char> unzip(const std::vector<unsigned char>& data, std::size_t max_size);

}  // namespace VelmoraCore
