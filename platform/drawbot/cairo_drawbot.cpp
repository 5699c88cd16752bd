/*
 * Implements a set of drawing function tables on a Cairo image surface and logs how they are used.
 * A drawing call finds its canvas from the handle it is given, checks what it was passed, records
 * itself with its arguments, returns an error set by fail_call() if there is one, and only then
 * draws. Objects belong to their canvas and their records outlive the release for a while, so late
 * use and double release can be reported through fault(). begin_draw() starts a new log and
 * retires released records. A mutex guards the process-wide registry of canvases and object
 * records; the rest of a canvas is not locked.
 */
#include "platform/drawbot/cairo_drawbot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <charconv>
#include <set>
#include <stdexcept>
#include <unordered_set>

using platform::drawbot::Call;
using platform::drawbot::Canvas;
using platform::drawbot::ObjectKind;

struct DRAWBOT_DrawRecord {
    Canvas* canvas;
};
struct DRAWBOT_SupplierRecord {
    Canvas* canvas;
};
struct DRAWBOT_SurfaceRecord {
    Canvas* canvas;
};

// One path segment as the plug-in added it.
struct PathOp {
    char op;  // M L C R A Z
    // How many are used depends on op: M and L take a point, C two control points and the end, R
    // left, top, width and height, A centre, radius, start and sweep in degrees, Z none.
    float v[6];
};

// One record serves all kinds of object, and kind decides which of the later fields mean
// something: a pen uses colour and size, a path ops, an image the last five.
struct DRAWBOT_ObjectRecord {
    Canvas* canvas = nullptr;
    ObjectKind kind = ObjectKind::brush;
    int id = 0;
    bool released = false;
    bool leak_reported = false;
    DRAWBOT_ColorRGBA colour{};
    float size = 0;  // pen width or font size
    std::vector<PathOp> ops;
    int width = 0, height = 0, row_bytes = 0;
    DRAWBOT_PixelLayout layout = 0;
    // The caller's buffer, not a copy: it is read when the image is drawn, so it has to stay valid
    // until then.
    const void* pixels = nullptr;
};

struct Canvas::Object : DRAWBOT_ObjectRecord {};

namespace platform::drawbot {

namespace {

// Every object record of every live canvas, so a release of a pointer the
// suites never handed out is recognised instead of followed. A canvas keeps
// its records, reusing those of objects released two draws ago, so a late
// use of a released object finds it marked released until it is reused.
std::mutex registry_mutex;
// Addresses are looked up by value and never followed from here, which is why a stray pointer can
// be tested against the set.
std::unordered_set<const void*> known_objects;
std::set<const Canvas*> live_canvases;

bool known_object(const void* p) {
    std::lock_guard lock(registry_mutex);
    return known_objects.count(p) != 0;
}

bool live_canvas(const Canvas* c) {
    std::lock_guard lock(registry_mutex);
    return live_canvases.count(c) != 0;
}

Canvas* canvas_of(DRAWBOT_SupplierRef s) { return s && live_canvas(s->canvas) ? s->canvas : nullptr; }
Canvas* canvas_of(DRAWBOT_SurfaceRef s) { return s && live_canvas(s->canvas) ? s->canvas : nullptr; }
Canvas* canvas_of(DRAWBOT_DrawRef d) { return d && live_canvas(d->canvas) ? d->canvas : nullptr; }
// Looks the pointer up before following it. The canvas needs no check of its own, since a canvas
// takes its records out of the registry when it is destroyed.
Canvas* canvas_of(DRAWBOT_ObjectRef o) { return o && known_object(o) ? o->canvas : nullptr; }

// A number as a stream prints it by default (six significant digits).
void append(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

std::string fmt(double v) {
    std::string s;
    append(s, v);
    return s;
}

std::string describe(const std::vector<PathOp>& ops) {
    std::string out;
    out.reserve(ops.size() * 16);
    // In step with the letters in the find() below: C is at index 2 and takes 6 numbers. A new
    // letter needs an entry in both and a case in trace(), as a letter not found would index past
    // the table.
    static constexpr int counts[] = {2, 2, 6, 4, 5, 0};
    for (const PathOp& op : ops) {
        if (!out.empty()) out += ' ';
        out += op.op;
        const int n = counts[std::string_view("MLCRAZ").find(op.op)];
        for (int i = 0; i < n; ++i) {
            out += ' ';
            append(out, op.v[i]);
        }
    }
    return out;
}

double deg(float d) { return d * std::numbers::pi / 180.0; }

void set_colour(cairo_t* cr, const DRAWBOT_ColorRGBA& c) {
    auto clamp = [](float v) { return std::clamp(static_cast<double>(v), 0.0, 1.0); };
    cairo_set_source_rgba(cr, clamp(c.red), clamp(c.green), clamp(c.blue), clamp(c.alpha));
}

void apply_anti_alias(Canvas& c) {
    const auto p = c.anti_alias();
    cairo_set_antialias(c.cr(), p == kDRAWBOT_AntiAliasPolicy_None     ? CAIRO_ANTIALIAS_NONE
                                : p == kDRAWBOT_AntiAliasPolicy_Medium ? CAIRO_ANTIALIAS_FAST
                                                                        : CAIRO_ANTIALIAS_GOOD);
}

// Replays the stored segments as Cairo's current path, dropping any path left from an earlier
// call. Fill and stroke share it, so both see the same outline.
void trace(cairo_t* cr, const std::vector<PathOp>& ops) {
    cairo_new_path(cr);
    for (const PathOp& op : ops) {
        const float* v = op.v;
        switch (op.op) {
        case 'M': cairo_move_to(cr, v[0], v[1]); break;
        case 'L':
            // Without a current point a line becomes a plain move, so L 5 5 first in a path only
            // sets the start.
            if (cairo_has_current_point(cr)) cairo_line_to(cr, v[0], v[1]);
            else cairo_move_to(cr, v[0], v[1]);
            break;
        case 'C':
            if (!cairo_has_current_point(cr)) cairo_move_to(cr, v[0], v[1]);
            cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case 'R': cairo_rectangle(cr, v[0], v[1], v[2], v[3]); break;
        // Cairo joins the current point, if there is one, to the arc's start with a straight line.
        // cairo_arc only runs towards larger angles, so a negative sweep needs the other function:
        // start 90, sweep -90 goes from 90 back to 0, where cairo_arc would go on to 360.
        case 'A':
            // Angles from the right; with y down a positive sweep turns clockwise.
            if (v[4] >= 0) cairo_arc(cr, v[0], v[1], v[2], deg(v[3]), deg(v[3] + v[4]));
            else cairo_arc_negative(cr, v[0], v[1], v[2], deg(v[3]), deg(v[3] + v[4]));
            break;
        case 'Z': cairo_close_path(cr); break;
        }
    }
}

}  // namespace

// ---- the canvas

Canvas::Canvas(int width, int height, DRAWBOT_ColorRGBA backdrop)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1))),
      cr_(cairo_create(surface_)), draw_record_(new DRAWBOT_DrawRecord{this}),
      supplier_record_(new DRAWBOT_SupplierRecord{this}), surface_record_(new DRAWBOT_SurfaceRecord{this}) {
    // A context made on a failed surface carries that surface's error, so this one status covers
    // both. The surface is at least 1 by 1, while pixel() goes by the sizes as given.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("Cannot make a drawing window");
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    clear(backdrop);
    // Registered last, so a canvas whose constructor throws is never listed as live.
    std::lock_guard lock(registry_mutex);
    live_canvases.insert(this);
}

Canvas::~Canvas() {
    {
        // The three lists together hold every record this canvas made; their addresses must leave
        // the registry before the memory is freed and can be used for something else.
        std::lock_guard lock(registry_mutex);
        live_canvases.erase(this);
        for (const auto& o : objects_) known_objects.erase(o.get());
        for (const auto& o : quarantine_) known_objects.erase(o.get());
        for (const auto& o : spare_) known_objects.erase(o.get());
    }
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

DRAWBOT_DrawRef Canvas::draw_ref() { return draw_record_.get(); }
DRAWBOT_SupplierRef Canvas::supplier_ref() { return supplier_record_.get(); }
DRAWBOT_SurfaceRef Canvas::surface_ref() { return surface_record_.get(); }

// The error stays in force for later calls of that name until it is set to zero.
void Canvas::fail_call(const std::string& name, PF_Err code) {
    if (code) failing_[name] = code;
    else failing_.erase(name);
}

PF_Err Canvas::injected(const char* call) const {
    auto it = failing_.find(call);
    return it == failing_.end() ? PF_Err_NONE : it->second;
}

std::vector<Call> Canvas::calls_named(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

// Moves released records on by one stage. One released in draw 1 goes to quarantine_ at the start
// of draw 2 and to spare_ at the start of draw 3, when new_object() may reuse it. Objects not
// released stay in objects_.
void Canvas::begin_draw() {
    calls_.clear();
    created_ = released_ = 0;
    // Records of objects released in the draw before last become spare; those
    // of the last draw wait one draw more, so the next draw cannot have been
    // handed them again when it uses a released object by mistake.
    for (auto& o : quarantine_) spare_.push_back(std::move(o));
    quarantine_.clear();
    if (retiring_ == 0) return;
    for (auto& o : objects_)
        if (o->released) quarantine_.push_back(std::move(o));
    // The move above leaves null pointers behind; they go before anything reads through objects_
    // again.
    std::erase_if(objects_, [](const std::unique_ptr<Object>& o) { return !o; });
    retiring_ = 0;
}

// The record stays registered and in objects_ so that later misuse is recognised. clear() keeps
// the memory of ops for the next object built on this record.
void Canvas::mark_released(Object& o) {
    o.released = true;
    o.ops.clear();
    ++released_;
    ++retiring_;
}

// Counts every object still unreleased, but reports each one once: a brush leaked before two calls
// gives 1 both times and a single fault.
int Canvas::account_leaks() {
    int n = 0;
    for (auto& o : objects_) {
        if (o->released) continue;
        ++n;
        if (!o->leak_reported) {
            o->leak_reported = true;
            fault(std::string(kind_name(o->kind)) + " #" + std::to_string(o->id) + " never released");
        }
    }
    return n;
}

// Hands out a spare record when there is one, otherwise allocates. The returned pointer stays
// valid as objects_ grows, because the vector holds pointers to the records.
Canvas::Object* Canvas::new_object(ObjectKind kind) {
    std::unique_ptr<Object> o;
    if (!spare_.empty()) {
        o = std::move(spare_.back());
        spare_.pop_back();
        std::vector<PathOp> ops = std::move(o->ops);  // keeps its room
        *o = Object{};
        o->ops = std::move(ops);
    } else {
        o = std::make_unique<Object>();
        // Needed for a new allocation only; a spare record has kept its address in the registry.
        std::lock_guard lock(registry_mutex);
        known_objects.insert(o.get());
    }
    o->canvas = this;
    o->kind = kind;
    // Ids go on counting when a record is reused, so the log tells the old object from the new.
    o->id = next_id_++;
    ++created_;
    objects_.push_back(std::move(o));
    return objects_.back().get();
}

// Turns a handle into a usable object or reports why not. The order matters: the registry lookup
// comes before the first read through ref, and release is tested before kind, so a released font
// passed as a brush is reported as used after release.
Canvas::Object* Canvas::object(DRAWBOT_ObjectRef ref, ObjectKind kind, const char* call) {
    if (!ref || !known_object(ref) || ref->canvas != this) {
        fault(std::string(call) + " with an object the suites did not hand out");
        return nullptr;
    }
    auto* o = static_cast<Object*>(ref);
    if (o->released) {
        fault(std::string(call) + " with " + kind_name(o->kind) + " #" + std::to_string(o->id) + " after its release");
        return nullptr;
    }
    if (o->kind != kind) {
        fault(std::string(call) + " with " + kind_name(o->kind) + " #" + std::to_string(o->id) + " where a " +
              kind_name(kind) + " belongs");
        return nullptr;
    }
    return o;
}

void Canvas::clear(DRAWBOT_ColorRGBA colour) {
    cairo_save(cr_);
    // SOURCE replaces the pixels, alpha included; the default operator would blend a translucent
    // colour with what was there.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    set_colour(cr_, colour);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

std::array<std::uint8_t, 4> Canvas::pixel(int x, int y) {
    // Cairo requires pending drawing to be flushed before the pixels are read directly.
    cairo_surface_flush(surface_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the window");
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t v;
    // Cairo stores each ARGB32 pixel as a 32-bit word in native byte order, so the word is copied
    // whole and taken apart with shifts.
    std::memcpy(&v, row + 4 * x, 4);
    const unsigned a = v >> 24;
    // Undoes premultiplication with rounding: alpha 128 and stored value 64 give (16320 + 64) /
    // 128 = 128. Zero alpha gives 0 and avoids the division.
    auto un = [a](unsigned c) { return static_cast<std::uint8_t>(a ? std::min(255u, (c * 255 + a / 2) / a) : 0); };
    return {un((v >> 16) & 255), un((v >> 8) & 255), un(v & 255), static_cast<std::uint8_t>(a)};
}

void Canvas::write_png(const std::string& path) {
    cairo_surface_flush(surface_);
    if (cairo_surface_write_to_png(surface_, path.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("Cannot write " + path);
}

const char* kind_name(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::brush: return "brush";
    case ObjectKind::pen: return "pen";
    case ObjectKind::font: return "font";
    case ObjectKind::path: return "path";
    case ObjectKind::image: return "image";
    }
    return "object";
}

std::string Call::to_string() const {
    std::string s = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + fmt(args[i]);
    s += ")";
    if (!text.empty()) s += " \"" + text + "\"";
    return s;
}

std::string utf16_to_utf8(const DRAWBOT_UTF16Char* text, bool* bad) {
    std::string out;
    if (bad) *bad = false;
    if (!text) return out;
    // The length grows with the code point, from one byte to four: U+20AC takes three, E2 82 AC.
    auto put = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (const DRAWBOT_UTF16Char* p = text; *p; ++p) {
        const std::uint32_t u = *p;
        // Looking at p[1] stays within the text, because *p is not the terminator; at worst p[1]
        // is. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00));
            ++p;
        } else if (u >= 0xD800 && u < 0xE000) {
            // Only the unpaired unit is replaced by U+FFFD; the unit after it is read normally.
            put(0xFFFD);
            if (bad) *bad = true;
        } else {
            put(u);
        }
    }
    return out;
}

namespace {

// ---- supplier suite

Canvas* supplier_canvas(DRAWBOT_SupplierRef s, const char*) { return canvas_of(s); }

// Common path of the New... functions. *out is null until the object exists, so a caller that
// ignores the error holds no stale handle. fill sets the fields of the new record, and the new id
// is added as the last argument of the logged call.
template <typename Fill>
PF_Err new_object(DRAWBOT_SupplierRef s, const char* call, ObjectKind kind, std::vector<double> args,
                  DRAWBOT_ObjectRef* out, Fill fill) {
    Canvas* c = supplier_canvas(s, call);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    if (!out) {
        c->fault(std::string(call) + " without a result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *out = nullptr;
    if (PF_Err e = c->injected(call)) {
        // A failed call is logged without an id: NewPen has 5 arguments here and 6 on success.
        c->record({call, std::move(args), {}});
        return e;
    }
    Canvas::Object* o = c->new_object(kind);
    fill(*o);
    args.push_back(o->id);
    c->record({call, std::move(args), {}});
    *out = o;
    return PF_Err_NONE;
}

PF_Err new_brush(DRAWBOT_SupplierRef s, const DRAWBOT_ColorRGBA* colour, DRAWBOT_BrushRef* out) {
    if (!colour) return PF_Err_BAD_CALLBACK_PARAM;
    const DRAWBOT_ColorRGBA c = *colour;
    return new_object(s, "NewBrush", ObjectKind::brush, {c.red, c.green, c.blue, c.alpha}, out,
                      [&](Canvas::Object& o) { o.colour = c; });
}

PF_Err new_pen(DRAWBOT_SupplierRef s, const DRAWBOT_ColorRGBA* colour, float width, DRAWBOT_PenRef* out) {
    if (!colour) return PF_Err_BAD_CALLBACK_PARAM;
    const DRAWBOT_ColorRGBA c = *colour;
    return new_object(s, "NewPen", ObjectKind::pen, {c.red, c.green, c.blue, c.alpha, width}, out,
                      [&](Canvas::Object& o) {
                          o.colour = c;
                          o.size = width;
                      });
}

PF_Err new_font(DRAWBOT_SupplierRef s, float size, DRAWBOT_FontRef* out) {
    return new_object(s, "NewDefaultFont", ObjectKind::font, {size}, out, [&](Canvas::Object& o) { o.size = size; });
}

PF_Err new_path(DRAWBOT_SupplierRef s, DRAWBOT_PathRef* out) {
    return new_object(s, "NewPath", ObjectKind::path, {}, out, [](Canvas::Object&) {});
}

PF_Err new_image(DRAWBOT_SupplierRef s, int width, int height, int row_bytes, DRAWBOT_PixelLayout layout,
                 const void* pixels, DRAWBOT_ImageRef* out) {
    Canvas* c = supplier_canvas(s, "NewImageFromBuffer");
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    const bool layout_ok = layout == kDRAWBOT_PixelLayout_32ARGB_Straight || layout == kDRAWBOT_PixelLayout_32BGRA_Straight;
    // Rows may be padded but not short: a width of 10 needs at least 40 row bytes.
    if (!layout_ok || width <= 0 || height <= 0 || row_bytes < 4 * width || !pixels) {
        c->record({"NewImageFromBuffer", {double(width), double(height), double(row_bytes), double(layout)}, {}});
        c->fault("NewImageFromBuffer refused: " + std::to_string(width) + "x" + std::to_string(height) +
                 ", row bytes " + std::to_string(row_bytes) + ", layout " + std::to_string(layout) +
                 (pixels ? "" : ", no pixels"));
        if (out) *out = nullptr;
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return new_object(s, "NewImageFromBuffer", ObjectKind::image,
                      {double(width), double(height), double(row_bytes), double(layout)}, out,
                      [&](Canvas::Object& o) {
                          o.width = width;
                          o.height = height;
                          o.row_bytes = row_bytes;
                          o.layout = layout;
                          o.pixels = pixels;
                      });
}

PF_Err release_object(DRAWBOT_ObjectRef ref) {
    Canvas* c = canvas_of(ref);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;  // no canvas to record on: a stray pointer
    auto* o = static_cast<Canvas::Object*>(ref);
    c->record({"ReleaseObject", {double(o->id)}, {}});
    // Possible to tell because the record stays registered after its first release.
    if (o->released) {
        c->fault(std::string(kind_name(o->kind)) + " #" + std::to_string(o->id) + " released twice");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    c->mark_released(*o);
    return PF_Err_NONE;
}

PF_Err default_font_size(DRAWBOT_SupplierRef s, float* size) {
    Canvas* c = supplier_canvas(s, "GetDefaultFontSize");
    if (!c || !size) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"GetDefaultFontSize", {}, {}});
    // The call is already logged, and on an injected error *size keeps what it held.
    if (PF_Err e = c->injected("GetDefaultFontSize")) return e;
    *size = c->options().default_font_size;
    return PF_Err_NONE;
}

PF_Err supports_bgra(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* out) {
    Canvas* c = supplier_canvas(s, "SupportsPixelLayoutBGRA");
    if (!c || !out) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"SupportsPixelLayoutBGRA", {}, {}});
    if (PF_Err e = c->injected("SupportsPixelLayoutBGRA")) return e;
    *out = c->options().supports_bgra ? 1 : 0;
    return PF_Err_NONE;
}

PF_Err supports_argb(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* out) {
    Canvas* c = supplier_canvas(s, "SupportsPixelLayoutARGB");
    if (!c || !out) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"SupportsPixelLayoutARGB", {}, {}});
    if (PF_Err e = c->injected("SupportsPixelLayoutARGB")) return e;
    *out = c->options().supports_argb ? 1 : 0;
    return PF_Err_NONE;
}


// ---- draw suite

PF_Err get_supplier(DRAWBOT_DrawRef d, DRAWBOT_SupplierRef* out) {
    Canvas* c = canvas_of(d);
    if (!c || !out) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"GetSupplier", {}, {}});
    if (PF_Err e = c->injected("GetSupplier")) return e;
    *out = c->supplier_ref();
    return PF_Err_NONE;
}

PF_Err get_surface(DRAWBOT_DrawRef d, DRAWBOT_SurfaceRef* out) {
    Canvas* c = canvas_of(d);
    if (!c || !out) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"GetSurface", {}, {}});
    if (PF_Err e = c->injected("GetSurface")) return e;
    *out = c->surface_ref();
    return PF_Err_NONE;
}

// ---- surface suite

PF_Err paint_rect(DRAWBOT_SurfaceRef s, const DRAWBOT_ColorRGBA* colour, const DRAWBOT_RectF32* rect) {
    Canvas* c = canvas_of(s);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    if (!colour || !rect) {
        c->fault("PaintRect without a colour or rectangle");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    c->record({"PaintRect",
               {colour->red, colour->green, colour->blue, colour->alpha, rect->left, rect->top, rect->width,
                rect->height},
               {}});
    // Placed after the log entry and before any drawing, so a failed call is visible in the log
    // but leaves the pixels alone.
    if (PF_Err e = c->injected("PaintRect")) return e;
    cairo_t* cr = c->cr();
    cairo_save(cr);
    apply_anti_alias(*c);
    set_colour(cr, *colour);
    cairo_rectangle(cr, rect->left, rect->top, rect->width, rect->height);
    // Filling also clears the path, which save and restore do not cover, so nothing is carried
    // into the next call.
    cairo_fill(cr);
    cairo_restore(cr);
    return PF_Err_NONE;
}

PF_Err fill_path(DRAWBOT_SurfaceRef s, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path, DRAWBOT_FillType fill) {
    Canvas* c = canvas_of(s);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    auto* b = c->object(brush, ObjectKind::brush, "FillPath");
    // Both objects are looked up before either result is tested, so two bad handles give two
    // faults.
    auto* p = c->object(path, ObjectKind::path, "FillPath");
    if (!b || !p) return PF_Err_BAD_CALLBACK_PARAM;
    const DRAWBOT_ColorRGBA& k = b->colour;
    // Colour and outline are written out by value, so the entry stays readable after brush and
    // path are released.
    c->record({"FillPath", {k.red, k.green, k.blue, k.alpha, double(fill)}, describe(p->ops)});
    if (PF_Err e = c->injected("FillPath")) return e;
    cairo_t* cr = c->cr();
    cairo_save(cr);
    apply_anti_alias(*c);
    set_colour(cr, k);
    trace(cr, p->ops);
    // For two nested rectangles drawn the same way round, even-odd leaves the inner one empty and
    // winding fills it.
    cairo_set_fill_rule(cr, fill == kDRAWBOT_FillType_EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_restore(cr);
    return PF_Err_NONE;
}

PF_Err stroke_path(DRAWBOT_SurfaceRef s, DRAWBOT_PenRef pen, DRAWBOT_PathRef path) {
    Canvas* c = canvas_of(s);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    auto* n = c->object(pen, ObjectKind::pen, "StrokePath");
    auto* p = c->object(path, ObjectKind::path, "StrokePath");
    if (!n || !p) return PF_Err_BAD_CALLBACK_PARAM;
    const DRAWBOT_ColorRGBA& k = n->colour;
    c->record({"StrokePath", {k.red, k.green, k.blue, k.alpha, n->size}, describe(p->ops)});
    if (PF_Err e = c->injected("StrokePath")) return e;
    cairo_t* cr = c->cr();
    cairo_save(cr);
    apply_anti_alias(*c);
    set_colour(cr, k);
    cairo_set_line_width(cr, n->size);
    trace(cr, p->ops);
    cairo_stroke(cr);
    cairo_restore(cr);
    return PF_Err_NONE;
}

// Straight-alpha bytes in the image's layout to Cairo's premultiplied words.
cairo_surface_t* to_cairo(const Canvas::Object& img) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
    cairo_surface_flush(out);
    unsigned char* dst = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    const auto* src = static_cast<const unsigned char*>(img.pixels);
    const bool argb = img.layout == kDRAWBOT_PixelLayout_32ARGB_Straight;
    for (int y = 0; y < img.height; ++y) {
        // Source and target rows have their own lengths, so each is found from its own row size.
        // The cast keeps the product from overflowing int.
        const unsigned char* s = src + static_cast<std::ptrdiff_t>(y) * img.row_bytes;
        auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < img.width; ++x, s += 4) {
            const unsigned a = argb ? s[0] : s[3];
            const unsigned r = argb ? s[1] : s[2];
            const unsigned g = argb ? s[2] : s[1];
            const unsigned b = argb ? s[3] : s[0];
            // Rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            auto pm = [a](unsigned v) { return (v * a + 127) / 255; };
            d[x] = (a << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
        }
    }
    cairo_surface_mark_dirty(out);
    return out;
}

PF_Err draw_image(DRAWBOT_SurfaceRef s, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin, float alpha) {
    Canvas* c = canvas_of(s);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    auto* i = c->object(image, ObjectKind::image, "DrawImage");
    if (!i || !origin) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"DrawImage",
               {double(i->width), double(i->height), double(i->row_bytes), double(i->layout), origin->x, origin->y,
                alpha},
               {}});
    if (PF_Err e = c->injected("DrawImage")) return e;
    // Converted anew for each call, so it shows the buffer as it is now.
    cairo_surface_t* pic = to_cairo(*i);
    cairo_t* cr = c->cr();
    cairo_save(cr);
    cairo_set_source_surface(cr, pic, origin->x, origin->y);
    // alpha scales the image's own alpha; outside 0 to 1 it is clamped here, while the log has the
    // value passed.
    cairo_paint_with_alpha(cr, std::clamp(static_cast<double>(alpha), 0.0, 1.0));
    cairo_restore(cr);
    cairo_surface_destroy(pic);
    return PF_Err_NONE;
}

// Drops whole characters from the end until the text and an ellipsis fit.
std::string truncate_to(cairo_t* cr, std::string text, double width) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    if (e.x_advance <= width) return text;
    while (!text.empty()) {
        do text.pop_back();
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
        if (!text.empty()) text.pop_back();
        const std::string candidate = text + "\xE2\x80\xA6";
        cairo_text_extents(cr, candidate.c_str(), &e);
        if (e.x_advance <= width) return candidate;
    }
    // Reached with an empty text when not even the ellipsis alone fits.
    return text;
}

// Sets the font size, truncates `text` as asked and returns the x it starts
// at; `ink` receives the text's ink extents.
double place_text(cairo_t* cr, std::string& text, double size, double x, DRAWBOT_TextAlignment align,
                  DRAWBOT_TextTruncation trunc, double trunc_width, cairo_text_extents_t* ink) {
    // Measuring depends on the font size, so it is set first. It stays set on the context, and
    // callers wrap this function in save and restore.
    cairo_set_font_size(cr, size);
    if (trunc == kDRAWBOT_TextTruncation_End && trunc_width > 0) text = truncate_to(cr, text, trunc_width);
    cairo_text_extents_t e;
    // Measured again after truncation, so the alignment goes by the text that will be drawn.
    cairo_text_extents(cr, text.c_str(), &e);
    if (ink) *ink = e;
    // With x = 100 and an advance of 40, centred text starts at 80 and right-aligned text at 60.
    if (align == kDRAWBOT_TextAlignment_Center) return x - e.x_advance / 2;
    if (align == kDRAWBOT_TextAlignment_Right) return x - e.x_advance;
    return x;
}

PF_Err draw_string(DRAWBOT_SurfaceRef s, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font, const DRAWBOT_UTF16Char* text,
                   const DRAWBOT_PointF32* origin, DRAWBOT_TextAlignment align, DRAWBOT_TextTruncation trunc,
                   float trunc_width) {
    Canvas* c = canvas_of(s);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    auto* b = c->object(brush, ObjectKind::brush, "DrawString");
    auto* f = c->object(font, ObjectKind::font, "DrawString");
    if (!b || !f || !text || !origin) {
        // object() has already reported a bad brush or font, so only the other two are reported
        // here.
        if (!text || !origin) c->fault("DrawString without a text or origin");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    bool bad = false;
    std::string utf8 = utf16_to_utf8(text, &bad);
    if (bad) c->fault("DrawString with an unpaired surrogate in \"" + utf8 + "\"");
    const DRAWBOT_ColorRGBA& k = b->colour;
    // The entry has the whole text, before place_text() shortens it. text_box() reads these
    // arguments by position, size at 4 to truncation width at 9, so the order must match there.
    c->record({"DrawString",
               {k.red, k.green, k.blue, k.alpha, f->size, origin->x, origin->y, double(align), double(trunc),
                trunc_width},
               utf8});
    if (PF_Err e = c->injected("DrawString")) return e;
    cairo_t* cr = c->cr();
    cairo_save(cr);
    set_colour(cr, k);
    const double x = place_text(cr, utf8, f->size, origin->x, align, trunc, trunc_width, nullptr);
    cairo_move_to(cr, x, origin->y);
    cairo_show_text(cr, utf8.c_str());
    cairo_restore(cr);
    return PF_Err_NONE;
}

PF_Err measure_string(DRAWBOT_SupplierRef s, DRAWBOT_FontRef font, const DRAWBOT_UTF16Char* text, float* width) {
    Canvas* c = supplier_canvas(s, "MeasureString");
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    auto* f = c->object(font, ObjectKind::font, "MeasureString");
    if (!f || !text || !width) {
        if (!text || !width) c->fault("MeasureString without a text or result");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    bool bad = false;
    const std::string utf8 = utf16_to_utf8(text, &bad);
    if (bad) c->fault("MeasureString with an unpaired surrogate in \"" + utf8 + "\"");
    c->record({"MeasureString", {f->size}, utf8});
    if (PF_Err e = c->injected("MeasureString")) return e;
    cairo_t* cr = c->cr();
    cairo_save(cr);
    cairo_set_font_size(cr, f->size);
    // The result is the advance, which is also what place_text() aligns by; unlike the ink width
    // it counts trailing spaces.
    cairo_text_extents_t e;
    cairo_text_extents(cr, utf8.c_str(), &e);
    cairo_restore(cr);
    *width = static_cast<float>(e.x_advance);
    return PF_Err_NONE;
}

PF_Err set_anti_alias(DRAWBOT_SurfaceRef s, DRAWBOT_AntiAliasPolicy policy) {
    Canvas* c = canvas_of(s);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    c->record({"SetAntiAliasPolicy", {double(policy)}, {}});
    if (PF_Err e = c->injected("SetAntiAliasPolicy")) return e;
    // Stays in force until the next change; rectangles, fills and strokes apply it, text and
    // images do not.
    c->anti_alias() = policy;
    return PF_Err_NONE;
}

// ---- path suite

PF_Err add_op(DRAWBOT_PathRef path, const char* call, PathOp op, int n) {
    Canvas* c = canvas_of(path);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    auto* p = c->object(path, ObjectKind::path, call);
    if (!p) return PF_Err_BAD_CALLBACK_PARAM;
    std::vector<double> args{double(p->id)};
    for (int i = 0; i < n; ++i) args.push_back(op.v[i]);
    c->record({call, std::move(args), {}});
    // On an injected error the segment is not added, and the path stays as it was.
    if (PF_Err e = c->injected(call)) return e;
    p->ops.push_back(op);
    return PF_Err_NONE;
}

// Slots of v not named in the braces are zero; the final count says how many are logged.
PF_Err move_to(DRAWBOT_PathRef p, float x, float y) { return add_op(p, "MoveTo", {'M', {x, y}}, 2); }
PF_Err line_to(DRAWBOT_PathRef p, float x, float y) { return add_op(p, "LineTo", {'L', {x, y}}, 2); }

PF_Err bezier_to(DRAWBOT_PathRef p, const DRAWBOT_PointF32* c1, const DRAWBOT_PointF32* c2,
                 const DRAWBOT_PointF32* end) {
    if (!c1 || !c2 || !end) return PF_Err_BAD_CALLBACK_PARAM;
    return add_op(p, "BezierTo", {'C', {c1->x, c1->y, c2->x, c2->y, end->x, end->y}}, 6);
}

PF_Err add_rect(DRAWBOT_PathRef p, const DRAWBOT_RectF32* r) {
    if (!r) return PF_Err_BAD_CALLBACK_PARAM;
    return add_op(p, "AddRect", {'R', {r->left, r->top, r->width, r->height}}, 4);
}

PF_Err add_arc(DRAWBOT_PathRef p, const DRAWBOT_PointF32* centre, float radius, float start, float sweep) {
    if (!centre) return PF_Err_BAD_CALLBACK_PARAM;
    return add_op(p, "AddArc", {'A', {centre->x, centre->y, radius, start, sweep}}, 5);
}

PF_Err close_path(DRAWBOT_PathRef p) { return add_op(p, "Close", {'Z', {}}, 0); }

// These tables are filled by position, so the functions have to stay in the order of the suite's
// members.
const DRAWBOT_DrawSuite the_draw_suite{&get_supplier, &get_surface};
const DRAWBOT_SupplierSuite the_supplier_suite{&new_brush,       &new_pen,           &new_font,
                                               &new_path,        &new_image,         &release_object,
                                               &default_font_size, &supports_bgra, &supports_argb};
const DRAWBOT_SurfaceSuite the_surface_suite{&paint_rect,  &fill_path,   &stroke_path,
                                             &draw_image,  &draw_string, &set_anti_alias};
const DRAWBOT_PathSuite the_path_suite{&move_to, &line_to, &bezier_to, &add_rect, &add_arc, &close_path};
const DRAWBOT_TextSuite the_text_suite{&measure_string};

}  // namespace

const DRAWBOT_DrawSuite* draw_suite() { return &the_draw_suite; }
const DRAWBOT_SupplierSuite* supplier_suite() { return &the_supplier_suite; }
const DRAWBOT_SurfaceSuite* surface_suite() { return &the_surface_suite; }
const DRAWBOT_PathSuite* path_suite() { return &the_path_suite; }
const DRAWBOT_TextSuite* text_suite() { return &the_text_suite; }

DRAWBOT_RectF32 Canvas::text_box(const Call& c) {
    // Index 9 is read below, hence the minimum of ten; anything but a drawn text gives an empty
    // box.
    if (c.name != "DrawString" || c.args.size() < 10 || c.text.empty()) return {0, 0, 0, 0};
    std::string text = c.text;
    cairo_text_extents_t e;
    cairo_save(cr_);
    // Repeats the placement from the logged values, so truncation and start come out as in
    // draw_string().
    const double x = place_text(cr_, text, c.args[4], c.args[5], static_cast<DRAWBOT_TextAlignment>(c.args[7]),
                                static_cast<DRAWBOT_TextTruncation>(c.args[8]), c.args[9], &e);
    cairo_restore(cr_);
    // Bearings lead from the start point to the ink: with the baseline at 50 and a y bearing of
    // -9, the top is 41.
    return {static_cast<float>(x + e.x_bearing), static_cast<float>(c.args[6] + e.y_bearing),
            static_cast<float>(e.width), static_cast<float>(e.height)};
}

}  // namespace platform::drawbot
