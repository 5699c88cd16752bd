#include "host/frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/replace_file.h"

namespace velmora::host {

namespace {

// OpenCV reads and writes OpenEXR only when asked to in the environment.
void allow_exr() { ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0); }

std::string extension(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Reads `n` bytes at `offset`; false when the file is shorter.
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t n) {
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t unsigned_at(const unsigned char* p, int bytes, bool big_endian) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[big_endian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
    return v;
}

// A header naming its size twice: the decoder may take the other one.
std::runtime_error size_twice(const std::string& path) {
    return std::runtime_error("Cannot read image " + path + ": its header names its size twice");
}

// Width and length tags of the first image directory of a TIFF file.
std::pair<std::uint64_t, std::uint64_t> tiff_size(int fd, bool big_endian, bool big_tiff, const std::string& path) {
    const auto broken = [&] { return std::runtime_error("Cannot read image " + path + ": broken TIFF header"); };
    unsigned char head[16];
    if (!read_at(fd, 0, head, big_tiff ? 16 : 8)) throw broken();
    const std::uint64_t directory = big_tiff ? unsigned_at(head + 8, 8, big_endian) : unsigned_at(head + 4, 4, big_endian);
    unsigned char count_bytes[8];
    if (!read_at(fd, directory, count_bytes, big_tiff ? 8 : 2)) throw broken();
    const std::uint64_t count = unsigned_at(count_bytes, big_tiff ? 8 : 2, big_endian);
    const std::size_t entry = big_tiff ? 20 : 12;
    std::uint64_t width = 0, height = 0;
    int width_tags = 0, height_tags = 0;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, 4096); ++i) {
        unsigned char e[20];
        if (!read_at(fd, directory + (big_tiff ? 8 : 2) + i * entry, e, entry)) throw broken();
        const std::uint64_t tag = unsigned_at(e, 2, big_endian), type = unsigned_at(e + 2, 2, big_endian);
        const unsigned char* value = e + (big_tiff ? 12 : 8);
        const std::uint64_t v = type == 3 ? unsigned_at(value, 2, big_endian)
                                : type == 4 ? unsigned_at(value, 4, big_endian)
                                : type == 16 ? unsigned_at(value, 8, big_endian)
                                             : 0;
        if (tag == 256) width = v, ++width_tags;
        if (tag == 257) height = v, ++height_tags;
    }
    if (width_tags > 1 || height_tags > 1) throw size_twice(path);
    if (width == 0 || height == 0) throw broken();
    return {width, height};
}

// The data window of an OpenEXR file's (first) header, which must name it
// once. The whole header is walked, large attributes (a preview) skipped.
std::pair<std::uint64_t, std::uint64_t> exr_size(int fd, const std::string& path) {
    const auto broken = [&] { return std::runtime_error("Cannot read image " + path + ": broken OpenEXR header"); };
    // The file through a window of at least 64 KiB, moved as needed.
    std::vector<unsigned char> window;
    std::uint64_t base = 0;
    const auto bytes = [&](std::uint64_t offset, std::size_t n) -> const unsigned char* {
        if (offset < base || offset - base + n > window.size()) {
            window.resize(std::max<std::size_t>(n, 1 << 16));
            const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(offset));
            window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            base = offset;
            if (window.size() < n) throw broken();
        }
        return &window[offset - base];
    };
    std::uint64_t at = 8;
    // A name or type: at most 255 bytes and a NUL.
    const auto text = [&]() {
        std::string t;
        for (char c; (c = static_cast<char>(*bytes(at++, 1))) != 0;) {
            if (t.size() == 255) throw broken();
            t += c;
        }
        return t;
    };
    std::optional<std::pair<std::uint64_t, std::uint64_t>> data_window;
    for (;;) {
        const std::string name = text();
        if (name.empty()) break;
        const std::string type = text();
        const std::uint64_t size = unsigned_at(bytes(at, 4), 4, false);
        at += 4;
        if (name == "dataWindow") {
            if (data_window) throw size_twice(path);
            if (type != "box2i" || size != 16) throw broken();
            const unsigned char* box = bytes(at, 16);
            const auto coordinate = [&](int i) {
                return static_cast<std::int64_t>(static_cast<std::int32_t>(unsigned_at(box + 4 * i, 4, false)));
            };
            const std::int64_t w = coordinate(2) - coordinate(0) + 1, h = coordinate(3) - coordinate(1) + 1;
            if (w <= 0 || h <= 0) throw broken();
            data_window.emplace(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
        }
        at += size;
    }
    if (!data_window) throw broken();
    return *data_window;
}

// Puts `bytes` at `path` through a temporary file beside it.
void replace_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto failure = velmora::platform::replace_file(path, data))
        throw std::runtime_error("Cannot write image " + path + ": " + std::strerror(failure.error));
}

// Encodes `m` as the file type of `path`'s extension and puts it there.
void encode_to(const std::string& path, const cv::Mat& m, const std::vector<int>& params = {}) {
    std::vector<unsigned char> bytes;
    bool ok = false;
    try {
        ok = cv::imencode("." + extension(path), m, bytes, params);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("Cannot write image " + path + ": " + e.what());
    }
    if (!ok) throw std::runtime_error("Cannot write image " + path);
    replace_file(path, bytes);
}

}  // namespace

bool put_image_library_limits_in_environment() {
    const std::pair<const char*, std::uint64_t> limits[] = {{"OPENCV_IO_MAX_IMAGE_WIDTH", max_image_side},
                                                            {"OPENCV_IO_MAX_IMAGE_HEIGHT", max_image_side},
                                                            {"OPENCV_IO_MAX_IMAGE_PIXELS", max_image_pixels}};
    bool there = true;
    for (const auto& [name, value] : limits) {
        const std::string text = std::to_string(value);
        const char* now = std::getenv(name);
        if (now && text == now) continue;
        there = false;
        ::setenv(name, text.c_str(), 1);
    }
    return there;
}

std::pair<std::uint64_t, std::uint64_t> image_header_size(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("Cannot read image " + path + ": " + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_at_end{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error("Cannot read image " + path + ": not a regular file");
    unsigned char head[24] = {};
    const bool full = read_at(fd, 0, head, sizeof head);
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (full && std::memcmp(head, png, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0)
        return {unsigned_at(head + 16, 4, true), unsigned_at(head + 20, 4, true)};
    if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)
        return tiff_size(fd, head[0] == 'M', false, path);
    if (std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)
        return tiff_size(fd, head[0] == 'M', true, path);
    if (head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01) return exr_size(fd, path);
    throw std::runtime_error("Cannot read image " + path + ": not a PNG, TIFF or OpenEXR file");
}

Image read_image(const std::string& path, bool* deep) {
    allow_exr();
    const auto [width, height] = image_header_size(path);
    if (width > max_image_side || height > max_image_side || width * height > max_image_pixels)
        throw std::runtime_error("Image " + path + " is " + std::to_string(width) + "x" + std::to_string(height) +
                                 " pixels, more than the largest taken: " + std::to_string(max_image_pixels) +
                                 " pixels (8192x4320), at most " + std::to_string(max_image_side) + " a side");
    cv::Mat m;
    try {
        m = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("Cannot read image " + path + ": " + e.what());
    }
    if (m.empty()) throw std::runtime_error("Cannot read image " + path);
    const int channels = m.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::runtime_error("Image " + path + " has " + std::to_string(channels) + " channels");
    double scale;
    switch (m.depth()) {
        case CV_8U: scale = 1.0 / 255.0; break;
        case CV_16U: scale = 1.0 / 65535.0; break;
        case CV_32F: scale = 1.0; break;
        default: throw std::runtime_error("Image " + path + " has an unsupported channel depth");
    }
    if (deep) *deep = m.depth() != CV_8U;
    // Float pixels are read where they are; others are converted first and
    // the decoded pixels let go, so no more than two pictures are held.
    cv::Mat f = m;
    if (m.depth() != CV_32F) {
        m.convertTo(f, CV_32F, scale);
        m.release();
    }
    Image image(f.cols, f.rows);
    for (int y = 0; y < f.rows; ++y) {
        const float* src = f.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) {
            float* p = image.pixel(x, y);
            const float* s = src + static_cast<std::size_t>(x) * channels;
            if (channels == 1) {
                p[0] = p[1] = p[2] = s[0];
                p[3] = 1.0f;
            } else {  // OpenCV keeps BGR(A)
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
                p[3] = channels == 4 ? s[3] : 1.0f;
            }
        }
    }
    return image;
}

namespace {

// Writes `image`; `done`, when given, is `image` itself, let go of once its
// pixels are in the encoder's picture.
void write_image_from(const std::string& path, const Image& image, bool as_float, Image* done) {
    allow_exr();
    const std::string ext = extension(path);
    // OpenEXR holds no 8-bit channels: an 8-bit picture is written as floats.
    if (ext == "exr") as_float = true;
    if (as_float && ext == "png") {
        cv::Mat m(image.height, image.width, CV_16UC4);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const float* p = image.pixel(x, y);
                const float bgra[4] = {p[2], p[1], p[0], p[3]};
                for (int c = 0; c < 4; ++c)
                    m.ptr<std::uint16_t>(y)[x * 4 + c] =
                        static_cast<std::uint16_t>(std::lround(std::clamp(bgra[c], 0.0f, 1.0f) * 65535.0f));
            }
        if (done) *done = Image();
        encode_to(path, m);
        return;
    }
    cv::Mat m(image.height, image.width, as_float ? CV_32FC4 : CV_8UC4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float* p = image.pixel(x, y);
            const float bgra[4] = {p[2], p[1], p[0], p[3]};
            for (int c = 0; c < 4; ++c) {
                if (as_float)
                    m.ptr<float>(y)[x * 4 + c] = bgra[c];
                else
                    m.ptr<std::uint8_t>(y)[x * 4 + c] =
                        static_cast<std::uint8_t>(std::lround(std::clamp(bgra[c], 0.0f, 1.0f) * 255.0f));
            }
        }
    if (done) *done = Image();
    if (as_float && ext == "exr") {
        // OpenEXR holds RGB(A) halves or floats; keep floats.
        encode_to(path, m, {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT});
        return;
    }
    encode_to(path, m);
}

}  // namespace

void write_image(const std::string& path, const Image& image, bool as_float) {
    write_image_from(path, image, as_float, nullptr);
}

void write_image(const std::string& path, Image&& image, bool as_float) {
    write_image_from(path, image, as_float, &image);
}


Frame::Frame(int width, int height, bool is_float, ChannelOrder order, int padding, bool bottom_up)
    : is_float_(is_float), order_(order), padding_(padding) {
    if (width < 0 || height < 0 || padding < 0) throw std::invalid_argument("Frame size must not be negative");
    const std::size_t pixel = is_float ? 16 : 4;
    stride_ = static_cast<std::size_t>(width) * pixel + static_cast<std::size_t>(padding);
    const std::size_t page = static_cast<std::size_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)));
    const std::size_t offset = frame_placement() == FramePlacement::page ? 0 : 16;
    const std::size_t bytes =
        std::max<std::size_t>(1, (offset + stride_ * static_cast<std::size_t>(height) + page - 1) / page) * page;
    memory_.reset(static_cast<std::byte*>(std::aligned_alloc(page, bytes)));
    if (!memory_) throw std::bad_alloc();
    std::memset(memory_.get(), 0, bytes);
    std::byte* const first = memory_.get() + offset;
    layer_.width = width;
    layer_.height = height;
    layer_.world_flags = is_float ? PF_WorldFlag_FLOAT : 0;
    const auto stride = static_cast<std::int32_t>(stride_);
    if (bottom_up && height > 0) {
        // The first row in the record is the top row, stored last.
        layer_.data = first + stride_ * static_cast<std::size_t>(height - 1);
        layer_.row_bytes = -stride;
    } else {
        layer_.data = first;
        layer_.row_bytes = stride;
    }
}

namespace {
std::atomic<FramePlacement> placement{FramePlacement::page};
}  // namespace

void set_frame_placement(FramePlacement p) noexcept { placement = p; }
FramePlacement frame_placement() noexcept { return placement; }

void Frame::page_free::operator()(std::byte* p) const noexcept { std::free(p); }

std::byte* Frame::row(int y) const {
    return static_cast<std::byte*>(layer_.data) + static_cast<std::ptrdiff_t>(y) * layer_.row_bytes;
}

int Frame::channel_of(int rgba_index) const {
    // ARGB: R 1, G 2, B 3, A 0. BGRA: R 2, G 1, B 0, A 3.
    static constexpr int argb[4] = {1, 2, 3, 0};
    static constexpr int bgra[4] = {2, 1, 0, 3};
    return order_ == ChannelOrder::argb ? argb[rgba_index] : bgra[rgba_index];
}

void Frame::set(const Image& image) {
    if (image.width != width() || image.height != height()) throw std::invalid_argument("Image and frame sizes differ");
    for (int y = 0; y < height(); ++y) {
        std::byte* r = row(y);
        for (int x = 0; x < width(); ++x) {
            const float* p = image.pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                const int at = channel_of(c);
                if (is_float_) {
                    std::memcpy(r + (static_cast<std::size_t>(x) * 4 + at) * 4, &p[c], 4);
                } else {
                    r[static_cast<std::size_t>(x) * 4 + at] =
                        static_cast<std::byte>(std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f));
                }
            }
        }
    }
}

Image Frame::get() const {
    Image image(width(), height());
    for (int y = 0; y < height(); ++y) {
        const std::byte* r = row(y);
        for (int x = 0; x < width(); ++x) {
            float* p = image.pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                const int at = channel_of(c);
                if (is_float_)
                    std::memcpy(&p[c], r + (static_cast<std::size_t>(x) * 4 + at) * 4, 4);
                else
                    p[c] = static_cast<float>(std::to_integer<int>(r[static_cast<std::size_t>(x) * 4 + at])) / 255.0f;
            }
        }
    }
    return image;
}

void Frame::fill_padding(std::uint8_t value) {
    const std::size_t used = stride_ - static_cast<std::size_t>(padding_);
    const std::byte* first = height() > 0 ? row(layer_.row_bytes < 0 ? height() - 1 : 0) : nullptr;
    for (int y = 0; y < height(); ++y)
        std::memset(const_cast<std::byte*>(first) + stride_ * y + used, value, padding_);
}

bool Frame::padding_holds(std::uint8_t value) const {
    const std::size_t used = stride_ - static_cast<std::size_t>(padding_);
    const std::byte* first = height() > 0 ? row(layer_.row_bytes < 0 ? height() - 1 : 0) : nullptr;
    for (int y = 0; y < height(); ++y)
        for (int i = 0; i < padding_; ++i)
            if (std::to_integer<std::uint8_t>(first[stride_ * y + used + i]) != value) return false;
    return true;
}

}  // namespace velmora::host
