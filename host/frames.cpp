#include "host/frames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>

#include <boost/crc.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "host/decode_child.h"
#include "host/tiff_reader.h"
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

// The limits above as the library reads them, each entry whole.
struct limit_entry {
    const char* name;
    std::uint64_t value;
    char text[48];
};
limit_entry limit_entries[] = {{"OPENCV_IO_MAX_IMAGE_WIDTH", max_image_side, {}},
                               {"OPENCV_IO_MAX_IMAGE_HEIGHT", max_image_side, {}},
                               {"OPENCV_IO_MAX_IMAGE_PIXELS", max_image_pixels, {}}};

// The library's other settings that it reads with a parser that throws on a
// value it cannot read, ending the program (most of them as it is loaded):
// truth values and numbers.
enum class setting_kind { truth, number };
struct library_setting {
    const char* name;
    setting_kind kind;
};
constexpr library_setting library_settings[] = {
    {"OPENCV_BUFFER_AREA_ALWAYS_SAFE", setting_kind::truth},
    {"OPENCV_DUMP_ERRORS", setting_kind::truth},
    {"OPENCV_ENABLE_MEMALIGN", setting_kind::truth},
    {"OPENCV_IO_ENABLE_OPENEXR", setting_kind::truth},
    {"OPENCV_OPENCL_CACHE_CLEANUP", setting_kind::truth},
    {"OPENCV_OPENCL_CACHE_ENABLE", setting_kind::truth},
    {"OPENCV_OPENCL_CACHE_LOCK_ENABLE", setting_kind::truth},
    {"OPENCV_OPENCL_CACHE_WRITE", setting_kind::truth},
    {"OPENCV_OPENCL_DISABLE_BUFFER_RECT_OPERATIONS", setting_kind::truth},
    {"OPENCV_OPENCL_ENABLE_MEM_USE_HOST_PTR", setting_kind::truth},
    {"OPENCV_OPENCL_VALIDATE_BINARY_PROGRAMS", setting_kind::truth},
    {"OPENCV_TRACE", setting_kind::truth},
    {"OPENCV_TRACE_SYNC_OPENCL", setting_kind::truth},
    {"OPENCV_IMGCODECS_WEBP_MAX_FILE_SIZE", setting_kind::number},
    {"OPENCV_IO_MAX_IMAGE_PARAMS", setting_kind::number},
    {"OPENCV_KMEANS_PARALLEL_GRANULARITY", setting_kind::number},
    {"OPENCV_OPENCL_ALIGNMENT_MEM_USE_HOST_PTR", setting_kind::number},
    {"OPENCV_THREAD_POOL_ACTIVE_WAIT_MAIN", setting_kind::number},
    {"OPENCV_THREAD_POOL_ACTIVE_WAIT_PAUSE_LIMIT", setting_kind::number},
    {"OPENCV_THREAD_POOL_ACTIVE_WAIT_THREADS_LIMIT", setting_kind::number},
    {"OPENCV_THREAD_POOL_ACTIVE_WAIT_WORKER", setting_kind::number},
    {"OPENCV_TRACE_DEPTH_OPENCV", setting_kind::number},
    {"OPENCV_TRACE_MAX_CHILDREN", setting_kind::number},
    {"OPENCV_TRACE_MAX_CHILDREN_OPENCV", setting_kind::number},
};

// What the library's parsers read: 1, True, true, TRUE, 0, False, false or
// FALSE; digits of at most 2^64 - 1, then nothing or a KB or MB suffix in
// any of three cases.
bool readable_truth(const char* v) {
    for (const char* t : {"1", "True", "true", "TRUE", "0", "False", "false", "FALSE"})
        if (std::strcmp(v, t) == 0) return true;
    return false;
}
bool readable_number(const char* v) {
    const std::size_t digits = std::strspn(v, "0123456789");
    if (digits == 0) return false;
    bool suffix = v[digits] == '\0';
    for (const char* s : {"KB", "Kb", "kb", "MB", "Mb", "mb"}) suffix = suffix || std::strcmp(v + digits, s) == 0;
    if (!suffix) return false;
    std::size_t first = 0;
    while (first + 1 < digits && v[first] == '0') ++first;
    constexpr char most[] = "18446744073709551615";
    const std::size_t length = digits - first;
    return length < sizeof most - 1 || (length == sizeof most - 1 && std::strncmp(v + first, most, length) <= 0);
}

// `name` and `value` as "NAME=VALUE" in `out` (large enough), without the
// C++ library, which is not yet set up when this runs.
void entry_text(char* out, const char* name, std::uint64_t value) {
    const std::size_t n = std::strlen(name);
    std::memcpy(out, name, n);
    out[n] = '=';
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    for (int i = 0; i < count; ++i) out[n + 1 + i] = digits[count - 1 - i];
    out[n + 1 + count] = '\0';
}

// The value of entry `e` when it is variable `name`, else nullptr.
const char* value_of(const char* e, const char* name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(e, name, n) == 0 && e[n] == '=' ? e + n + 1 : nullptr;
}

void say(const char* text, std::size_t left) {
    while (left > 0) {
        const ssize_t put = ::write(STDERR_FILENO, text, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        left -= static_cast<std::size_t>(put);
    }
}
void say(const char* text) { say(text, std::strlen(text)); }

// A value from the environment on one line: bytes outside printable ASCII
// as \xNN, and no more than 64 of them.
void say_value(const char* v) {
    static const char hex[] = "0123456789abcdef";
    std::size_t shown = 0;
    for (; *v && shown < 64; ++v, ++shown) {
        const auto c = static_cast<unsigned char>(*v);
        if (c >= 0x20 && c < 0x7f) {
            say(v, 1);
        } else {
            const char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            say(escaped, 4);
        }
    }
    if (*v) say("...");
}

}  // namespace

void put_image_library_limits_in_place(char** environment) noexcept {
    for (auto& limit : limit_entries) entry_text(limit.text, limit.name, limit.value);
    char** kept = environment;
    for (char** e = environment; *e; ++e) {
        for (auto& limit : limit_entries)
            if (value_of(*e, limit.name)) *e = limit.text;
        bool readable = true;
        for (const auto& setting : library_settings) {
            const char* value = value_of(*e, setting.name);
            if (!value) continue;
            const bool truth = setting.kind == setting_kind::truth;
            readable = truth ? readable_truth(value) : readable_number(value);
            if (readable) break;
            say("velmora-host: ");
            say(setting.name);
            say(" (\"");
            say_value(value);
            say(truth ? "\") is not a truth value the image library reads; its default holds\n"
                      : "\") is not a number the image library reads; its default holds\n");
            break;
        }
        if (readable) *kept++ = *e;
    }
    *kept = nullptr;
}

char* environment_with_image_library_limits(const char* name) noexcept {
    for (auto& limit : limit_entries)
        if (std::strcmp(name, limit.name) == 0) {
            if (limit.text[0] == '\0') entry_text(limit.text, limit.name, limit.value);
            return limit.text + std::strlen(limit.name) + 1;
        }
    if (name[0] == '\0' || std::strchr(name, '=') || !environ) return nullptr;
    for (char** e = environ; *e; ++e)
        if (const char* value = value_of(*e, name)) return const_cast<char*>(value);
    return nullptr;
}

std::vector<unsigned char> png_header(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(v >> (8 * i)));
    for (const unsigned char b : {8, 0, 0, 0, 0}) png.push_back(b);  // 8-bit grey
    boost::crc_32_type checksum;  // of the chunk's type and data
    checksum.process_block(png.data() + 12, png.data() + png.size());
    const std::uint32_t crc = checksum.checksum();
    for (int i = 3; i >= 0; --i) png.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e});  // empty: where the header ends
    return png;
}

namespace {

int quiet_error(int, const char*, const char*, const char*, int, void*) { return 0; }

// The picture of fewest pixels past max_image_pixels whose sides are within
// max_image_side: a larger pixel limit of the library's takes it.
constexpr std::pair<std::uint32_t, std::uint32_t> fewest_pixels_past() {
    std::pair<std::uint64_t, std::uint64_t> best{max_image_side, max_image_side};
    for (std::uint64_t width = max_image_pixels / max_image_side; width <= max_image_side; ++width) {
        const std::uint64_t height = max_image_pixels / width + 1;
        if (height <= max_image_side && width * height < best.first * best.second) best = {width, height};
    }
    return {static_cast<std::uint32_t>(best.first), static_cast<std::uint32_t>(best.second)};
}

}  // namespace

bool image_library_limits_hold() {
    // Each limit taken one step past: the library refuses the size itself.
    const std::pair<std::uint32_t, std::uint32_t> past[] = {
        {static_cast<std::uint32_t>(max_image_side) + 1, 1},
        {1, static_cast<std::uint32_t>(max_image_side) + 1},
        fewest_pixels_past()};
    void* data = nullptr;
    const cv::ErrorCallback was = cv::redirectError(quiet_error, nullptr, &data);
    bool hold = true;
    for (const auto& [width, height] : past) {
        try {
            cv::imdecode(png_header(width, height), cv::IMREAD_UNCHANGED);
            hold = false;
        } catch (const cv::Exception& e) {
            hold = hold && e.err.find("CV_IO_MAX_IMAGE") != std::string::npos;
        }
    }
    cv::redirectError(was, data);
    return hold;
}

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

namespace {

// The image library's allocator in the decode's child: the picture it
// decodes, `width` x `height` of any type that fits, goes to the shared
// memory, once; all else is allocated as the library does.
class shared_picture_allocator : public cv::MatAllocator {
public:
    shared_picture_allocator(void* memory, std::size_t bytes, std::uint64_t width, std::uint64_t height)
        : memory_(static_cast<uchar*>(memory)), bytes_(bytes), width_(width), height_(height) {}
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        const std::size_t total = CV_ELEM_SIZE(type) * width_ * height_;
        if (used_ || data || dims != 2 || static_cast<std::uint64_t>(sizes[0]) != height_ ||
            static_cast<std::uint64_t>(sizes[1]) != width_ || total > bytes_)
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        used_ = true;
        // Its pages made at once, faster than one fault at a time.
        ::madvise(memory_, total, MADV_POPULATE_WRITE);
        if (step) {
            step[1] = CV_ELEM_SIZE(type);
            step[0] = step[1] * width_;
        }
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = memory_;
        u->size = total;
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
    void deallocate(cv::UMatData* u) const override { delete u; }

private:
    uchar* memory_;
    std::size_t bytes_;
    std::uint64_t width_, height_;
    mutable bool used_ = false;
};

// The layouts a decoded picture may have: 1 to 4 channels (grey, grey and
// alpha, BGR, BGRA) of 8 or 16 bits or floats, OpenCV's types, and whether
// its colours are premultiplied by its alpha.
bool readable_layout(int layout) {
    const int type = layout & ~premultiplied_layout;
    if ((type & ~CV_MAT_TYPE_MASK) != 0) return false;
    const int depth = CV_MAT_DEPTH(type), channels = CV_MAT_CN(type);
    const bool premultiplied = (layout & premultiplied_layout) != 0;
    return (depth == CV_8U || depth == CV_16U || depth == CV_32F) && channels >= 1 && channels <= 4 &&
           (!premultiplied || channels == 2 || channels == 4);
}

// Decodes the file the library opens at `source` (the one named `path` in
// words) into `memory`: `width` x `height` pixels as the library decodes
// them, row after row. Runs in the decode's child; a failed allocation of
// the library's own is told as one.
decoded_picture decode_pixels(const std::string& source, const std::string& path, std::uint64_t width,
                              std::uint64_t height, void* memory, std::size_t bytes) {
    // Every TIFF through libtiff, straight into the shared memory.
    if (const auto tiff = read_tiff(source, path, width, height, memory, bytes))
        return {width, height, tiff->deep, tiff->layout, tiff->bytes};
    static shared_picture_allocator* allocator = nullptr;  // the child's, for as long as it runs
    allocator = new shared_picture_allocator(memory, bytes, width, height);
    cv::Mat::setDefaultAllocator(allocator);
    cv::Mat m;
    try {
        m = cv::imread(source, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
        // The library's own size limits are the host's, above.
        if (e.err.find("CV_IO_MAX_IMAGE") != std::string::npos)
            throw std::runtime_error("Cannot read image " + path +
                                     ": the image is larger than the image library takes (at most " +
                                     std::to_string(max_image_pixels) + " pixels (8192x4320), at most " +
                                     std::to_string(max_image_side) + " a side)");
        throw std::runtime_error("Cannot read image " + path + ": the image library cannot decode it (" + e.err + ")");
    }
    // What the header check let through and the library still does not
    // read: a damaged picture.
    if (m.empty())
        throw std::runtime_error("Cannot read image " + path + ": the image library read no picture from it (damaged data)");
    // Two channels are OpenEXR's Y and A.
    const int channels = m.channels();
    if (channels < 1 || channels > 4)
        throw std::runtime_error("Image " + path + " has " + std::to_string(channels) + " channels");
    if (!readable_layout(m.type())) throw std::runtime_error("Image " + path + " has an unsupported channel depth");
    if (static_cast<std::uint64_t>(m.cols) != width || static_cast<std::uint64_t>(m.rows) != height)
        return {static_cast<std::uint64_t>(m.cols), static_cast<std::uint64_t>(m.rows), false, m.type(), 0};
    // A picture the library made elsewhere is put where the host reads it.
    if (m.data != memory) {
        const std::size_t row = m.elemSize() * m.cols;
        if (row * m.rows > bytes) throw std::bad_alloc();
        for (int y = 0; y < m.rows; ++y) std::memcpy(static_cast<uchar*>(memory) + row * y, m.ptr(y), row);
    }
    return {width, height, m.depth() != CV_8U, m.type(), m.elemSize() * m.cols * m.rows};
}

// Straight RGBA floats from a decoded picture of `layout`, rows one after
// another: integer channels scaled to 0..1, a missing alpha 1, premultiplied
// colours divided by their alpha (where it is not 0).
Image image_from(const void* pixels, int width, int height, int layout) {
    const int type = layout & ~premultiplied_layout;
    const bool premultiplied = (layout & premultiplied_layout) != 0;
    const int channels = CV_MAT_CN(type);
    double scale;
    switch (CV_MAT_DEPTH(type)) {
        case CV_8U: scale = 1.0 / 255.0; break;
        case CV_16U: scale = 1.0 / 65535.0; break;
        default: scale = 1.0;
    }
    // The decoded picture as the library's, without a copy.
    const cv::Mat m(height, width, type, const_cast<void*>(pixels));
    Image image(width, height);
    std::vector<float> converted(static_cast<std::size_t>(width) * channels);
    cv::Mat row(1, width, CV_MAKETYPE(CV_32F, channels), converted.data());
    for (int y = 0; y < height; ++y) {
        const float* src;
        if (CV_MAT_DEPTH(type) == CV_32F) {
            src = m.ptr<float>(y);
        } else {
            m.row(y).convertTo(row, CV_32F, scale);
            src = converted.data();
        }
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, y);
            const float* s = src + static_cast<std::size_t>(x) * channels;
            if (channels <= 2) {
                p[0] = p[1] = p[2] = s[0];
                p[3] = channels == 2 ? s[1] : 1.0f;
            } else {  // OpenCV keeps BGR(A)
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
                p[3] = channels == 4 ? s[3] : 1.0f;
            }
            if (premultiplied && p[3] != 0.0f)
                for (int c = 0; c < 3; ++c) p[c] /= p[3];
        }
    }
    return image;
}

}  // namespace

Image read_image(const std::string& path, bool* deep) {
    allow_exr();
    // One open file for the header check and the decode.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("Cannot read image " + path + ": " + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_at_end{fd};
    const auto [width, height] = image_header_size(fd, path);
    if (width > max_image_side || height > max_image_side || width * height > max_image_pixels)
        throw std::runtime_error("Image " + path + " is " + std::to_string(width) + "x" + std::to_string(height) +
                                 " pixels, more than the largest taken: " + std::to_string(max_image_pixels) +
                                 " pixels (8192x4320), at most " + std::to_string(max_image_side) + " a side");
    // The library opens the same file again through the descriptor's link.
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    Image image;
    const decoded_picture picture = decode_in_child(
        path, static_cast<std::size_t>(width * height * 4 * sizeof(float)), width, height,
        [&](void* memory, std::size_t bytes) { return decode_pixels(source, path, width, height, memory, bytes); },
        [&](const decoded_picture& p, const void* pixels) {
            if (!readable_layout(p.layout) ||
                p.bytes != CV_ELEM_SIZE(p.layout & ~premultiplied_layout) * p.width * p.height)
                throw std::runtime_error("Cannot read image " + path + ": its decoder gave pixels of an unknown layout");
            image = image_from(pixels, static_cast<int>(p.width), static_cast<int>(p.height), p.layout);
        });
    if (deep) *deep = picture.deep;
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
