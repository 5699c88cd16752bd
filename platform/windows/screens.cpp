/*
 * Keeps in-memory displays with float RGB pixels, plus the pointer position and current cursor,
 * and reads them back as captures or PNG files. Screens are built from one colour or an image file
 * and then handed to the shared state, where a mutex guards them. Getters return copies, so a
 * changed screen takes effect only once it is added again. Captures hold the stored pixels alone,
 * while the PNG writer also paints the on-screen windows and the cursor over them.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/windows/state.h"

namespace platform::windows {

using detail::state;

namespace {

// Clamping first keeps the rounded value within a byte; 0.5 gives 127.5, which rounds to 128.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

screen screen::filled(std::uint32_t display_id, const rect& frame, double scale, const color& c) {
    // The form !(scale > 0) also refuses NaN, which scale <= 0 would let through.
    if (!(scale > 0) || frame.width < 0 || frame.height < 0) throw std::invalid_argument("Screen size or scale out of range");
    screen s;
    s.display_id = display_id;
    s.frame = frame;
    s.scale = scale;
    // The frame is in points and the buffer in pixels: a width of 100.25 at scale 2 gives 200.5,
    // rounded to 201.
    s.pixel_width = static_cast<int>(std::lround(frame.width * scale));
    s.pixel_height = static_cast<int>(std::lround(frame.height * scale));
    s.rgb.resize(static_cast<std::size_t>(s.pixel_width) * s.pixel_height * 3);
    for (std::size_t i = 0; i < s.rgb.size(); i += 3) {
        s.rgb[i] = c.red;
        s.rgb[i + 1] = c.green;
        s.rgb[i + 2] = c.blue;
    }
    return s;
}

screen screen::from_image_file(std::uint32_t display_id, const std::string& path, point origin, double scale) {
    if (!(scale > 0)) throw std::invalid_argument("Screen scale must be positive");
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    cv::Mat m;
    try {
        // Keeps the file's own depth and channels; the default mode would reduce them to 8-bit
        // colour.
        m = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("Cannot read screen image " + path + ": " + e.what());
    }
    // imread reports a missing or undecodable file by an empty matrix, not by an exception.
    if (m.empty()) throw std::runtime_error("Cannot read screen image " + path);
    const int channels = m.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::runtime_error("Screen image " + path + " has " + std::to_string(channels) + " channels");
    // Factor that brings the depth's full range to 0..1, so a 16-bit 65535 becomes 1. Float
    // samples keep their value until the clamp below.
    double unit;
    switch (m.depth()) {
        case CV_8U: unit = 1.0 / 255.0; break;
        case CV_16U: unit = 1.0 / 65535.0; break;
        case CV_32F: unit = 1.0; break;
        default: throw std::runtime_error("Screen image " + path + " has an unsupported channel depth");
    }
    cv::Mat f;
    m.convertTo(f, CV_32F, unit);
    screen s;
    s.display_id = display_id;
    s.scale = scale;
    s.pixel_width = f.cols;
    s.pixel_height = f.rows;
    // The frame follows from the image: 2000 x 1000 pixels at scale 2 cover 1000 x 500 points.
    s.frame = {origin.x, origin.y, f.cols / scale, f.rows / scale};
    s.rgb.resize(static_cast<std::size_t>(f.cols) * f.rows * 3);
    for (int y = 0; y < f.rows; ++y) {
        const float* row = f.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) {
            // A single channel serves as red, green and blue alike; a fourth channel is skipped
            // over and dropped.
            const float* p = row + static_cast<std::size_t>(x) * channels;
            // OpenCV keeps blue first; a display shows nothing outside 0..1.
            const float r = channels == 1 ? p[0] : p[2], g = channels == 1 ? p[0] : p[1], b = p[0];
            float* o = &s.rgb[(static_cast<std::size_t>(y) * f.cols + x) * 3];
            // NaN is replaced first because std::clamp would pass it through unchanged.
            o[0] = std::clamp(std::isnan(r) ? 0.0f : r, 0.0f, 1.0f);
            o[1] = std::clamp(std::isnan(g) ? 0.0f : g, 0.0f, 1.0f);
            o[2] = std::clamp(std::isnan(b) ? 0.0f : b, 0.0f, 1.0f);
        }
    }
    return s;
}

// x and y count pixels from the top left corner, not points, and the alpha returned is always 1.
color screen::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixel_width || y >= pixel_height) throw std::out_of_range("Screen pixel outside the screen");
    const float* p = &rgb[(static_cast<std::size_t>(y) * pixel_width + x) * 3];
    return {p[0], p[1], p[2], 1};
}

void screen::set_pixel(int x, int y, const color& c) {
    if (x < 0 || y < 0 || x >= pixel_width || y >= pixel_height) throw std::out_of_range("Screen pixel outside the screen");
    float* p = &rgb[(static_cast<std::size_t>(y) * pixel_width + x) * 3];
    p[0] = c.red;
    p[1] = c.green;
    p[2] = c.blue;
}

color captured_image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("Pixel outside the captured image");
    const float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2], 1};
}

void set_screens(std::vector<screen> screens) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.screens = std::move(screens);
}

void add_screen(screen sc) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Adding a screen replaces the one with the same id, and the new one goes to the end of the
    // list. set_screens makes no such check.
    std::erase_if(s.screens, [&](const screen& o) { return o.display_id == sc.display_id; });
    s.screens.push_back(std::move(sc));
}

void remove_screen(std::uint32_t display_id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.screens, [&](const screen& o) { return o.display_id == display_id; });
}

std::vector<screen> screens() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.screens;
}

// Copies the whole screen with its pixels, so the result stays valid once the lock is gone.
std::optional<screen> find_screen(std::uint32_t display_id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& sc : s.screens)
        if (sc.display_id == display_id) return sc;
    return std::nullopt;
}

// The rectangle is in points from the display's own top left corner with y downward, unlike the
// frame, which is global with y upward. An unknown display, an empty rectangle or one wholly
// outside gives nullopt.
std::optional<captured_image> capture_display_rect(std::uint32_t display_id, const rect& r) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failing_captures.count(display_id)) return std::nullopt;
    const screen* sc = nullptr;
    for (const auto& o : s.screens)
        if (o.display_id == display_id) sc = &o;
    if (!sc || !(r.width > 0) || !(r.height > 0)) return std::nullopt;
    // Rounds outward so that partly covered pixels are included, then cuts to the display. At
    // scale 2, x = 10.3 and width 5 span 20.6 to 30.6, so columns 20 to 30 are taken, 11 in all.
    const double x0 = std::max(0.0, std::floor(r.x * sc->scale));
    const double y0 = std::max(0.0, std::floor(r.y * sc->scale));
    const double x1 = std::min<double>(sc->pixel_width, std::ceil((r.x + r.width) * sc->scale));
    const double y1 = std::min<double>(sc->pixel_height, std::ceil((r.y + r.height) * sc->scale));
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    captured_image image;
    image.width = static_cast<int>(x1 - x0);
    image.height = static_cast<int>(y1 - y0);
    image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        // Screen rows lie end to end without padding, so each captured row is one contiguous copy.
        const float* row = &sc->rgb[((static_cast<std::size_t>(y0) + y) * sc->pixel_width + static_cast<std::size_t>(x0)) * 3];
        image.rgb.insert(image.rgb.end(), row, row + static_cast<std::size_t>(image.width) * 3);
    }
    return image;
}

void set_capture_fails(std::uint32_t display_id, bool fails) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (fails)
        s.failing_captures.insert(display_id);
    else
        s.failing_captures.erase(display_id);
}

point mouse_location() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.pointer;
}

void set_mouse_location(point p) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.pointer = p;
}

void set_current_cursor(const cursor& c) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.current_cursor = c;
}

cursor current_cursor() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.current_cursor;
}

void write_screen_png(std::uint32_t display_id, const std::string& path) {
    // Works on a copy, so no lock is held while windows render; the getters used below take the
    // lock themselves.
    const std::optional<screen> found = find_screen(display_id);
    if (!found) throw std::runtime_error("No display " + std::to_string(display_id));
    const screen& sc = *found;
    // At least one pixel each way, so an empty screen still gives a PNG that can be written.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, sc.pixel_width),
                                                          std::max(1, sc.pixel_height));
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < sc.pixel_height; ++y)
        for (int x = 0; x < sc.pixel_width; ++x) {
            const float* p = &sc.rgb[(static_cast<std::size_t>(y) * sc.pixel_width + x) * 3];
            // Full alpha makes premultiplied and plain colours the same, so the bytes need no
            // further scaling.
            const std::uint32_t px = 0xFF000000u | (std::uint32_t{to_byte(p[0])} << 16) |
                                     (std::uint32_t{to_byte(p[1])} << 8) | to_byte(p[2]);
            std::memcpy(data + y * stride + x * 4, &px, 4);
        }
    // Tells cairo that the pixels were changed behind its back; it must come before any further
    // drawing.
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    // From here on drawing is in points, so windows and cursor grow with the display's scale.
    cairo_scale(cr, sc.scale, sc.scale);
    const double top = sc.frame.y + sc.frame.height;
    // Later windows paint over earlier ones, so the list runs from back to front.
    for (window* w : ordered_windows()) {
        const rect& f = w->frame();
        if (f.x >= sc.frame.x + sc.frame.width || f.x + f.width <= sc.frame.x || f.y >= top ||
            f.y + f.height <= sc.frame.y)
            continue;
        cairo_save(cr);
        // Turns the upward global y into the image's downward one: with the display's top at 900,
        // a window at y 100 and 200 high starts at 900 - 300 = 600.
        cairo_translate(cr, f.x - sc.frame.x, top - (f.y + f.height));
        cairo_rectangle(cr, 0, 0, f.width, f.height);
        // Keeps the window's drawing inside its frame; the restore below lifts the clip before the
        // next window.
        cairo_clip(cr);
        w->render(cr);
        cairo_restore(cr);
    }
    const point p = mouse_location();
    const cursor c = current_cursor();
    if (mouse_in_rect(p, sc.frame, false) && c.width > 0 && c.height > 0) {
        std::vector<std::uint32_t> premultiplied(static_cast<std::size_t>(c.width) * c.height);
        for (std::size_t i = 0; i < premultiplied.size(); ++i) {
            const std::uint8_t* q = &c.rgba[i * 4];
            const std::uint32_t a = q[3];
            // cairo wants premultiplied colours: 200 at alpha 128 becomes 100.
            premultiplied[i] = (a << 24) | ((q[0] * a / 255) << 16) | ((q[1] * a / 255) << 8) | (q[2] * a / 255);
        }
        // The surface borrows the vector's memory, so the vector must outlive it.
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(premultiplied.data()), CAIRO_FORMAT_ARGB32, c.width, c.height, c.width * 4);
        // Subtracting the hot spot, counted from the image's top left, puts that spot and not the
        // corner on the pointer.
        cairo_set_source_surface(cr, image, p.x - sc.frame.x - c.hot_spot.x, top - p.y - c.hot_spot.y);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    }
    cairo_destroy(cr);
    // The status is kept until the surface is freed, so the throw below leaks nothing.
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("Cannot write screen image " + path + ": " + cairo_status_to_string(status));
}

}  // namespace platform::windows
