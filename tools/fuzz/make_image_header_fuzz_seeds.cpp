// Writes seed inputs for image_header_fuzzer: small images as the image
// library writes them (PNG, TIFF at three depths, OpenEXR), and headers of
// the forms the reader walks (BigTIFF, LONG8 sizes, OpenEXR attributes of
// fixed, listed and measured lengths).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

// Inserting a std::string writes its full length, so the zero bytes inside these headers are kept.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Gives the low bytes of v, lowest first: le(256, 2) is 00 01. Higher bytes are dropped, so v must
// fit, and bytes may be at most 8 because the shift has to stay below 64.
std::string le(std::uint64_t v, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// A little-endian TIFF (BigTIFF) whose width and length are of `type`.
std::string tiff(bool big, int type) {
    // Width in bytes of the count, value and offset fields, the main difference between the two
    // layouts.
    const int word = big ? 8 : 4;
    // The first directory's offset equals the header's length, 16 or 8 bytes, so the directory
    // must follow at once.
    std::string t = big ? "II" + le(43, 2) + le(8, 2) + le(0, 2) + le(16, 8) : "II" + le(42, 2) + le(8, 4);
    t += le(2, big ? 8 : 2);
    // Each entry is tag, type, a count of 1 and the value 16. Little-endian order lets a two-byte
    // type read 16 from the front of the wider field.
    for (int tag : {256, 257}) t += le(tag, 2) + le(type, 2) + le(1, word) + le(16, word);
    // The zero offset says that no further directory follows; one spare byte comes after it.
    return t + le(0, word) + '\0';
}

// The zeros are added as characters because appending the literal "\0" would add nothing. The
// length is taken from the value, so the two always agree.
std::string attribute(const std::string& name, const std::string& type, const std::string& value) {
    return name + '\0' + type + '\0' + le(value.size(), 4) + value;
}

std::string exr() {
    std::string e = std::string("\x76\x2f\x31\x01", 4) + le(2, 4);
    // One channel takes 18 bytes: name, pixel type, flags and two sampling steps. The zero added
    // below ends the channel list.
    const std::string channel = std::string("R\0", 2) + le(2, 4) + le(0, 4) + le(1, 4) + le(1, 4);
    e += attribute("channels", "chlist", channel + '\0');
    e += attribute("m", "m44d", std::string(128, '\0'));
    // A preview of 1 by 2 pixels at four bytes each, hence the 8 bytes of content.
    e += attribute("preview", "preview", le(1, 4) + le(2, 4) + std::string(8, 'p'));
    e += attribute("s", "stringvector", le(2, 4) + "ab" + le(0, 4));
    e += attribute("f", "floatvector", std::string(8, '\0'));
    // The window's corners are inclusive, so 0..15 by 0..11 means 16 by 12. It comes last, so a
    // reader must step over every attribute before it.
    e += attribute("dataWindow", "box2i", le(0, 4) + le(0, 4) + le(15, 4) + le(11, 4));
    return e + '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);
    const struct {
        const char* name;
        int type;
    } images[] = {{"a.png", CV_8UC3}, {"b.tif", CV_8UC4}, {"c.tif", CV_16UC3}, {"d.tif", CV_32FC3}, {"e.exr", CV_32FC3}};
    // OpenCV refuses OpenEXR unless the variable set above is on, so that must happen before the
    // first encode.
    for (const auto& i : images) {
        std::vector<unsigned char> bytes;
        // Cuts off one character to leave the extension, "a.png" giving ".png", so the names need
        // one-letter stems.
        const std::string ext = std::string(i.name).substr(1);
        if (!cv::imencode(ext, cv::Mat(5, 7, i.type, cv::Scalar::all(0)), bytes)) return 1;
        write(folder + "/" + i.name, std::string(bytes.begin(), bytes.end()));
    }
    write(folder + "/short.tif", tiff(false, 3));
    write(folder + "/long.tif", tiff(false, 4));
    // Type 16 takes eight bytes and the classic value field holds four, so by TIFF's rule the
    // stored 16 is an offset, not the size.
    write(folder + "/long8_classic.tif", tiff(false, 16));
    write(folder + "/long8_big.tif", tiff(true, 16));
    write(folder + "/attributes.exr", exr());
    return 0;
}
