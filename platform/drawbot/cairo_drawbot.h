#pragma once

// The hosts' Drawbot drawing suites over Cairo. A Canvas is one window the
// host draws custom interfaces into: it hands out the drawing reference of
// the suites, paints into a Cairo image, records the calls of the present
// draw, and keeps the account of the objects the plug-in creates and
// releases. Whatever the
// plug-in does wrong (an object released twice or never, a released object
// used, a pixel layout the suites do not know) is kept as a fault and never
// repaired.
//
// Coordinates are the window's pixels, origin top left, y down. Colours are
// straight-alpha floats, clamped only when painted. Text is DejaVu Sans.

#include "platform/host_sdk/drawbot.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform::drawbot {

// The four suite tables, one set for every canvas.
const DRAWBOT_DrawSuite* draw_suite();
const DRAWBOT_SupplierSuite* supplier_suite();
const DRAWBOT_SurfaceSuite* surface_suite();
const DRAWBOT_PathSuite* path_suite();
const DRAWBOT_TextSuite* text_suite();

// One call through the suites as the plug-in made it. `args` holds the
// call's numbers; objects appear by their number (1, 2, ... in creation
// order), and the drawing calls also carry what they draw with: the colour
// (r, g, b, a) of the brush or pen first, then the pen width or font size.
// `text` is the UTF-8 text of DrawString, or the path's segments for
// FillPath and StrokePath ("M x y", "L x y", "C x1 y1 x2 y2 x y",
// "R l t w h", "A cx cy r start sweep", "Z").
struct Call {
    std::string name;
    std::vector<double> args;
    std::string text;
    std::string to_string() const;
};

enum class ObjectKind { brush, pen, font, path, image };
const char* kind_name(ObjectKind kind);

struct Options {
    // The answers to SupportsPixelLayoutBGRA and SupportsPixelLayoutARGB.
    bool supports_bgra = true;
    bool supports_argb = false;
    float default_font_size = 11.0f;
};

class Canvas {
public:
    // A window of `width` x `height` pixels filled with `backdrop`.
    Canvas(int width, int height, DRAWBOT_ColorRGBA backdrop = {0.11f, 0.11f, 0.11f, 1.0f});
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    DRAWBOT_DrawRef draw_ref();
    DRAWBOT_SupplierRef supplier_ref();
    DRAWBOT_SurfaceRef surface_ref();
    Options& options() { return options_; }

    // Makes the next calls of the named suite function (e.g. "StrokePath",
    // "NewBrush") answer `code` without acting; 0 lifts it.
    void fail_call(const std::string& name, PF_Err code);

    // Starts the recording of a new draw: the calls and the objects released
    // so far are let go. Objects still alive are kept (and stay leaks); an
    // object of an earlier draw used or released again is still a fault.
    void begin_draw();

    const std::vector<Call>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    // Calls of one name, in order.
    std::vector<Call> calls_named(const std::string& name) const;

    const std::vector<std::string>& faults() const { return faults_; }
    void clear_faults() { faults_.clear(); }

    // Objects made and released since the recording began.
    int created() const { return created_; }
    int released() const { return released_; }
    // Objects alive now, whenever they were made.
    int live() const { return static_cast<int>(objects_.size()) - retiring_; }
    // Records every object still alive as a leak (once per object) and
    // returns how many there were. Hosts call it after each draw event.
    int account_leaks();

    // The ink box of a recorded DrawString call's text as it was drawn
    // (alignment and truncation applied); empty text gives an empty box.
    DRAWBOT_RectF32 text_box(const Call& draw_string);

    // Fills the window with a colour again (the calls stay recorded).
    void clear(DRAWBOT_ColorRGBA colour);
    // The pixel at (x, y) as straight-alpha bytes R, G, B, A.
    std::array<std::uint8_t, 4> pixel(int x, int y);
    // Writes the window as a PNG; throws std::runtime_error when it cannot.
    void write_png(const std::string& path);

    // For the suite functions.
    struct Object;
    Object* new_object(ObjectKind kind);
    Object* object(DRAWBOT_ObjectRef ref, ObjectKind kind, const char* call);
    void mark_released(Object& o);
    void record(Call call) { calls_.push_back(std::move(call)); }
    void fault(std::string what) { faults_.push_back(std::move(what)); }
    PF_Err injected(const char* call) const;
    cairo_t* cr() { return cr_; }
    DRAWBOT_AntiAliasPolicy& anti_alias() { return anti_alias_; }

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    Options options_;
    DRAWBOT_AntiAliasPolicy anti_alias_ = kDRAWBOT_AntiAliasPolicy_High;
    std::vector<Call> calls_;
    std::vector<std::string> faults_;
    std::vector<std::unique_ptr<Object>> objects_;  // alive, or released in this recording
    int next_id_ = 1;
    int created_ = 0, released_ = 0;
    int retiring_ = 0;  // released entries of objects_
    std::vector<std::unique_ptr<Object>> quarantine_;  // released in the draw before
    std::vector<std::unique_ptr<Object>> spare_;       // released earlier, to be reused
    std::map<std::string, PF_Err> failing_;
    std::unique_ptr<DRAWBOT_DrawRecord> draw_record_;
    std::unique_ptr<DRAWBOT_SupplierRecord> supplier_record_;
    std::unique_ptr<DRAWBOT_SurfaceRecord> surface_record_;
};

// UTF-16 text up to its zero unit as UTF-8; an unpaired surrogate becomes
// U+FFFD and `bad` is set.
std::string utf16_to_utf8(const DRAWBOT_UTF16Char* text, bool* bad = nullptr);

}  // namespace platform::drawbot
