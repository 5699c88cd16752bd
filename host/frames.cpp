#include "host/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

}  // namespace

Image read_image(const std::string& path, bool* deep) {
    allow_exr();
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
    cv::Mat f;
    m.convertTo(f, CV_32F, scale);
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

void write_image(const std::string& path, const Image& image, bool as_float) {
    allow_exr();
    const std::string ext = extension(path);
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
        if (!cv::imwrite(path, m)) throw std::runtime_error("Cannot write image " + path);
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
    if (as_float && ext == "exr") {
        // OpenEXR holds RGB(A) halves or floats; keep floats.
        std::vector<int> params{cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT};
        if (!cv::imwrite(path, m, params)) throw std::runtime_error("Cannot write image " + path);
        return;
    }
    bool ok = false;
    try {
        ok = cv::imwrite(path, m);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("Cannot write image " + path + ": " + e.what());
    }
    if (!ok) throw std::runtime_error("Cannot write image " + path);
}

Frame::Frame(int width, int height, bool is_float, ChannelOrder order, int padding, bool bottom_up)
    : is_float_(is_float), order_(order), padding_(padding) {
    if (width < 0 || height < 0 || padding < 0) throw std::invalid_argument("Frame size must not be negative");
    const std::size_t pixel = is_float ? 16 : 4;
    stride_ = static_cast<std::size_t>(width) * pixel + static_cast<std::size_t>(padding);
    memory_.assign(stride_ * static_cast<std::size_t>(height), std::byte{0});
    layer_.width = width;
    layer_.height = height;
    layer_.world_flags = is_float ? PF_WorldFlag_FLOAT : 0;
    const auto stride = static_cast<std::int32_t>(stride_);
    if (bottom_up && height > 0) {
        // The first row in the record is the top row, stored last.
        layer_.data = memory_.data() + stride_ * static_cast<std::size_t>(height - 1);
        layer_.row_bytes = -stride;
    } else {
        layer_.data = memory_.data();
        layer_.row_bytes = stride;
    }
}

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
    for (int y = 0; y < height(); ++y) std::memset(memory_.data() + stride_ * y + used, value, padding_);
}

bool Frame::padding_holds(std::uint8_t value) const {
    const std::size_t used = stride_ - static_cast<std::size_t>(padding_);
    for (int y = 0; y < height(); ++y)
        for (int i = 0; i < padding_; ++i)
            if (std::to_integer<std::uint8_t>(memory_[stride_ * y + used + i]) != value) return false;
    return true;
}

}  // namespace velmora::host
