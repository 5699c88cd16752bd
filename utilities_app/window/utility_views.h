#pragma once

// The utility application's views and controls: a dark interface with grey
// text and one orange accent. Each class draws itself with Cairo on the
// window model, keeps a little state and offers a few messages; none starts
// work of its own. Buttons and pop-up cells draw with y down; HeadingView,
// ProgressView, CompleteView and BackgroundView draw their shapes with y up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/windows.h"

namespace vlutilities::ui {

namespace pw = platform::windows;

// The palette (0xRRGGBB).
namespace palette {
inline constexpr std::uint32_t background = 0x1D1D1D;
inline constexpr std::uint32_t heading = 0x2B2B2B;
inline constexpr std::uint32_t grey_text = 0x9C9C9C;
inline constexpr std::uint32_t orange = 0xD47146;
inline constexpr std::uint32_t ring_track = 0x060606;
inline constexpr std::uint32_t field_border = 0x2E2E2E;
inline constexpr std::uint32_t field_fill = 0x232323;
inline constexpr std::uint32_t icon_pressed = 0xC8C8C8;
inline constexpr std::uint32_t icon_disabled = 0x5D5D5D;
}  // namespace palette

inline pw::color rgb(std::uint32_t value, float alpha = 1.0f) { return pw::color::from_rgb(value, alpha); }

// Height of `text` in `font` laid out `width` wide, unbounded in height.
float heightForStringDrawing(std::string const& text, pw::font const& font, float width);

// `text` with every "{AppName}" replaced by `name`.
std::string replaceAppName(std::string text, std::string const& name);

// `text` with a line feed put into each space-separated word wider than
// `width` (after its last "/" that fits, else where it stops fitting).
std::string breakLongWords(std::string const& text, pw::font const& font, double width);

// `line` cut to `width` with an ellipsis in its middle, so that its start and
// its end both show (never inside a UTF-8 character); as it is when it fits.
std::string fitWithEllipsis(std::string const& line, pw::font const& font, double width);

// `word` broken into lines no wider than `width`, each break after the last
// "@", ".", "-", "/" or "_" that fits, else where the word stops fitting;
// nothing of it is lost.
std::vector<std::string> breakWord(std::string const& word, pw::font const& font, double width);

// The title placement shared by the controls: where a control's title goes.
struct TitlePlacement {
    pw::text_alignment alignment = pw::text_alignment::center;
    enum class From { own_height, title_height } measure = From::own_height;
    double x_offset = 0;
    double y_offset = 0;
};
// Draws `title` as the controls do: L is the title's height at width 10000,
// S its height; y = B.y + (H - L) / 2 + offset where H is B.h or S, 2.5 more
// when L lies strictly between 15.9 and 16.1.
void drawControlTitle(cairo_t* cr, std::string const& title, pw::rect const& b, pw::font const& font,
                      pw::color const& color, TitlePlacement const& placement, bool underline = false);
// The rectangle drawControlTitle draws in.
pw::rect controlTitleRect(std::string const& title, pw::rect const& b, pw::font const& font,
                          TitlePlacement const& placement);

// A button that shows the pointing hand over itself.
class CursorButton : public pw::button {
public:
    explicit CursorButton(pw::rect frame = {});
    std::optional<pw::cursor> cursor;
    void reset_cursor_rects() override;
    void awake_from_nib() override;

protected:
    // Whether the hand shows now (some buttons only while enabled).
    virtual bool shows_cursor() const { return true; }
};

class CameraPackButton : public CursorButton {
public:
    static constexpr const char* offerTitle = "Download the full\nCamera Pack?";
    explicit CameraPackButton(pw::rect frame = {});
    void awake_from_nib() override;
    void enableButton();
    void disableButton();
    // Disabled, titled "Camera Pack\nnot installed": the pack was asked for and failed.
    void showNotInstalled();
    pw::color stateColor() const;

protected:
    bool shows_cursor() const override { return enabled(); }
    void draw_plain(cairo_t* cr) override;
};

class HelpButton : public CursorButton {
public:
    using CursorButton::CursorButton;

protected:
    bool shows_cursor() const override { return enabled(); }
    void draw_plain(cairo_t* cr) override;
};

class OrangeTextButton : public CursorButton {
public:
    using CursorButton::CursorButton;

protected:
    void draw_plain(cairo_t* cr) override;
};

// Layer-backed rounded buttons: orange (radius 22) and grey (radius 15).
// Pressed they fill with their colour; otherwise a dark face with a border;
// disabled, text and border at half alpha.
class FaceButton : public CursorButton {
public:
    FaceButton(pw::rect frame, std::uint32_t accent, double radius, TitlePlacement placement);
    pw::color textColor() const;

protected:
    void draw_plain(cairo_t* cr) override;

private:
    std::uint32_t accent_;
    double radius_;
    TitlePlacement placement_;
};

class BigOrangeButton : public FaceButton {
public:
    explicit BigOrangeButton(pw::rect frame = {});
};

// The window's Cancel/Done button.
class SmallGrayButton : public FaceButton {
public:
    explicit SmallGrayButton(pw::rect frame = {});
    void enableButton();   // "Done", enabled
    void disableButton();  // "Cancel", disabled
    void resetButton();    // "Cancel", enabled
};

class CheckBoxButton : public CursorButton {
public:
    explicit CheckBoxButton(pw::rect frame = {});

protected:
    void draw_plain(cairo_t* cr) override;
};

class ExitButton : public CursorButton {
public:
    using CursorButton::CursorButton;

protected:
    void draw_plain(cairo_t* cr) override;
};

class ServerPopupButtonCell : public pw::cell {
public:
    void draw_with_frame(cairo_t* cr, pw::rect const& frame, pw::control* control_view) override;
    // The chevron near the right edge of `frame`.
    static void DrawButton(cairo_t* cr, pw::rect const& frame);
};

// The region pop-up: item index = region index.
class ServerPopupButton : public pw::popup_button {
public:
    explicit ServerPopupButton(pw::rect frame = {});
    std::optional<pw::cursor> cursor;
    void awake_from_nib() override;
    void reset_cursor_rects() override;
    void draw(cairo_t* cr) override;
};

// A rounded field face under the field's text.
class GrayTextFieldCell : public pw::cell {
public:
    void draw_with_frame(cairo_t* cr, pw::rect const& frame, pw::control* control_view) override;
};

// An editable field with the standard editing shortcuts and line feeds
// removed from any edit that holds a space.
class CustomTextField : public pw::text_field {
public:
    explicit CustomTextField(pw::rect frame = {});
    void awake_from_nib() override;
    bool perform_key_equivalent(pw::key_event const& e) override;
    // Where cut:, copy:, paste: and selectAll: go (the window's first
    // responder); returns whether it was handled.
    std::function<bool(std::string const& selector, pw::control& sender)> send_to_first_responder;
    void controlTextDidChange();
};

class DynamicTextField : public pw::text_field {
public:
    using pw::text_field::text_field;
    void setPluginName(std::string const& name) { set_string_value(replaceAppName(string_value(), name)); }
};

// A menu item whose title names the program.
struct DynamicMenuItem {
    std::string title;
    void awake_from_nib() { title = replaceAppName(title, "VLUtilities"); }
};

class HeadingView : public pw::view {
public:
    explicit HeadingView(pw::rect frame = {});
    std::string title;
    void setTitle(std::string t) { title = std::move(t); }
    void setCameraProfileName(std::string const& name) { title = "Download profile:\n" + name; }
    void setPluginName(std::string const& name) { title = replaceAppName(title, name); }
    // How far below the top the title is drawn.
    double titleOffset() const;
    // The title as drawn: the lines the band holds (any further lines joined
    // to the last one), each cut in its middle with an ellipsis to the band's
    // width less a margin on each side.
    std::string shownTitle() const;
    static constexpr double margin = 12;
    void draw(cairo_t* cr) override;
    void mouse_down(pw::mouse_event const& e) override;
    bool acceptsFirstMouse() const { return true; }
    // Starts a drag of the window (the live window moves; the model records).
    static std::function<void(pw::window&, pw::mouse_event const&)>& windowDragHandler();
};

class ProgressView : public pw::view {
public:
    explicit ProgressView(pw::rect frame = {});
    bool failed = false;
    bool complete = false;
    double progressDegrees = 1.0;
    std::string downloadTypeName = "Profile";

    void awake_from_nib() override;
    void updateProgress(double percent);
    void setComplete();
    void setIncomplete();
    void setFailed(bool value) { failed = value; }
    // Queues its redraw on the main queue.
    void toggleDownloadType(bool pack, bool multiple);
    // The message under the ring now.
    std::string message() const;
    // The track circle made on the first draw: centre and radius.
    std::optional<std::pair<pw::point, float>> backgroundCircle() const { return background_circle_; }
    void draw(cairo_t* cr) override;

private:
    std::optional<std::pair<pw::point, float>> background_circle_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // queued redraws look at it
};

class CompleteView : public pw::view {
public:
    using pw::view::view;
    pw::color color = rgb(palette::orange);
    void setColor(pw::color c) { color = c; set_needs_display(); }
    void draw(cairo_t* cr) override;
};

class BackgroundView : public pw::view {
public:
    using pw::view::view;
    void draw(cairo_t* cr) override;
};

// A titled window with a full-size content view and no title-bar buttons,
// which can become key.
class KeyWindow : public pw::window {
public:
    explicit KeyWindow(pw::rect content_rect);
    bool canBecomeKeyWindow() const { return true; }
    bool titlebarAppearsTransparent() const { return true; }
    bool titleHidden() const { return true; }
};

// A text view whose last line, the address, is a mail link: underlined,
// the pointing hand over it, a click opens a new mail to it. A word wider
// than the view (a long web address) is broken over lines; so is an address
// wider than the view, kept whole.
class LinkTextView : public pw::view {
public:
    explicit LinkTextView(pw::rect frame = {});
    pw::font font{"DejaVu Sans", 13, false};
    pw::color text_color = rgb(palette::grey_text);
    // The whole text and the link at its end (may be empty).
    void setText(std::string text, std::string link_address);
    std::string const& text() const { return text_; }
    std::string const& linkAddress() const { return link_; }
    // Where the link is drawn (view coordinates): its first line, and every
    // line of it.
    std::optional<pw::rect> linkRect() const;
    std::vector<pw::rect> linkRects() const;
    // The link's lines as drawn.
    std::vector<std::string> linkLines() const;
    // The height the whole text takes at the view's width.
    double contentHeight() const;
    // The text before the link as drawn: long words broken to the view's width.
    std::string laidOutHead() const;
    void draw(cairo_t* cr) override;
    void mouse_down(pw::mouse_event const& e) override;
    void reset_cursor_rects() override;
    // Opens the link; the default opens "mailto:" + address.
    std::function<void(std::string const& url)> open_link;

private:
    std::string text_;
    std::string link_;
};

}  // namespace vlutilities::ui
