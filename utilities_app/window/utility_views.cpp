/*
 * Measures, breaks and draws the text, controls and views of the utility window with cairo. A
 * setter changes a control's state, asks for a redraw and, where the hand cursor depends on it,
 * renews the cursor rects; the draw methods then read the state afresh. Button titles are placed
 * by controlTitleRect, while headings and link text first pass through the helpers that break or
 * shorten lines. ProgressView and CompleteView flip the context to y up between a save and a
 * restore. Hand cursors and some starting values are set in awake_from_nib, so controls need that
 * call before use.
 */
#include "utilities_app/window/utility_views.h"

#include <cmath>
#include <exception>
#include <memory>

#include "platform/dispatch.h"
#include "platform/windows/open_url.h"
#include "ui/adobeui/text_fit.h"

namespace vlutilities::ui {

namespace {

// Cairo takes angles in radians; multiplying by this converts.
constexpr double degrees = M_PI / 180.0;

// Strokes the path the caller has built. cairo_stroke clears that path, so each stroke needs its
// own, and the colour, width, cap and join stay set on the context afterwards.
void stroke_round(cairo_t* cr, pw::color const& c, double width) {
    pw::draw::set_color(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// The size also enters HeadingView::titleOffset, so changing it moves one-line headings.
const pw::font heading_font{"Helvetica Neue", 18, false};
const pw::font message_font{"Helvetica Neue", 15, false};

}  // namespace

// Callers that want the height without wrapping pass a width of 10000, far wider than a title.
float heightForStringDrawing(std::string const& text, pw::font const& font, float width) {
    return static_cast<float>(pw::draw::text_height(text, font, width));
}

std::string replaceAppName(std::string text, std::string const& name) {
    static const std::string token = "{AppName}";
    // The search resumes behind the inserted name, so a name that itself contains the token is not
    // expanded again and the loop ends. In "{AppName} and {AppName}" with a name of 7 letters, the
    // first match is at 0 and the next search starts at 7.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + name.size()))
        text.replace(at, token.size(), name);
    return text;
}

namespace {

// Byte offsets where UTF-8 characters of `text` begin, and its size.
std::vector<std::size_t> character_starts(std::string const& text) {
    std::vector<std::size_t> starts;
    // Bytes of the form 10xxxxxx continue a character and are passed over.
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(at);
    // The closing size gives the last character an end: "ab" yields 0, 1, 2, and an empty text
    // yields just 0.
    starts.push_back(text.size());
    return starts;
}

// Bytes of the longest head of `word` that fits `width`, not cut inside a
// UTF-8 sequence; 0 when not even one character fits.
std::size_t fittingHead(std::string const& word, pw::font const& font, double width) {
    std::size_t fit = 0;
    // The whole word is not tried, since callers come here only when it is too wide. A word of one
    // character therefore gives 0.
    for (std::size_t at = 1; at < word.size(); ++at) {
        if ((static_cast<unsigned char>(word[at]) & 0xC0) == 0x80) continue;
        // The first head that is too wide ends the search, so the last one that fitted is the
        // answer.
        if (pw::draw::text_size(word.substr(0, at), font).x > width) break;
        fit = at;
    }
    return fit;
}

}  // namespace

// Goes through the text word by word, copies spaces and line feeds as they are, and puts a line
// feed into a word only where it is wider than the width. Taking the added line feeds out again
// gives the original text.
std::string breakLongWords(std::string const& text, pw::font const& font, double width) {
    std::string out;
    std::size_t start = 0;
    // start may equal the size: after a trailing separator one empty word is handled and the loop
    // ends below. An empty text takes the same path and comes back empty.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        while (pw::draw::text_size(word, font).x > width) {
            std::size_t fit = fittingHead(word, font, width);
            // Leaving the loop keeps the rest of the word whole; going on would cut off nothing
            // and never end.
            if (fit == 0) break;  // not even one character fits
            const std::size_t slash = word.rfind('/', fit - 1);
            if (slash != std::string::npos && slash > 0 && slash + 1 < fit && word[slash - 1] != '/') fit = slash + 1;
            out += word.substr(0, fit) + "\n";
            word.erase(0, fit);
        }
        out += word;
        if (end == text.size()) break;
        out += text[end];
        start = end + 1;
    }
    return out;
}


// A line that fits comes back unchanged. Otherwise the shortening is left to fit_text_middle,
// which measures with the same font, and the ellipsis alone is returned when there is no width or
// nothing could be kept.
std::string fitWithEllipsis(std::string const& line, pw::font const& font, double width) {
    if (pw::draw::text_size(line, font).x <= width) return line;
    static const std::string ellipsis = adobeui::ellipsis;
    if (width <= 0) return ellipsis;
    const std::string kept = adobeui::fit_text_middle(
        line, static_cast<float>(width), [&font](const std::string& s) { return static_cast<float>(pw::draw::text_size(s, font).x); });
    return kept.empty() ? ellipsis : kept;
}

// Splits one word into lines for drawing them one by one. Unlike breakLongWords it puts at least
// one character on each line, even if that is wider than the width, so every pass shortens the
// rest and the loop ends.
std::vector<std::string> breakWord(std::string const& word, pw::font const& font, double width) {
    std::vector<std::string> lines;
    std::string rest = word;
    while (pw::draw::text_size(rest, font).x > width) {
        std::size_t fit = fittingHead(rest, font, width);
        if (fit == 0) {  // one character at least
            const std::vector<std::size_t> starts = character_starts(rest);
            // With more than two offsets there are at least two characters, and the second one's
            // start is the length of the first. Otherwise the rest is a single character and is
            // taken whole.
            fit = starts.size() > 2 ? starts[1] : rest.size();
        }
        // Prefers to cut behind a mark. For "user.name@host" with 12 bytes fitting, the "@" at 9
        // gives the line "user.name@". A mark at the very start is not used, as it would stand
        // alone on its line.
        const std::size_t mark = rest.find_last_of("@./-_", fit - 1);
        if (mark != std::string::npos && mark > 0 && mark + 1 < fit) fit = mark + 1;
        lines.push_back(rest.substr(0, fit));
        rest.erase(0, fit);
    }
    // An empty word still yields one empty line, while a word used up by the loop gets no blank
    // line after it.
    if (!rest.empty() || lines.empty()) lines.push_back(rest);
    return lines;
}

pw::rect controlTitleRect(std::string const& title, pw::rect const& b, pw::font const& font,
                          TitlePlacement const& placement) {
    const double L = heightForStringDrawing(title, font, 10000);
    const double S = pw::draw::text_size(title, font).y;
    // With own_height the title is centred in the control. Otherwise H is the title's own measured
    // height, so H - L is just the difference between two measures of the text and y_offset sets
    // the place.
    const double H = placement.measure == TitlePlacement::From::own_height ? b.height : S;
    double y = b.y + (H - L) / 2 + placement.y_offset;
    // Titles about 16 high, with some room for rounding, sit 2.5 lower. In a control 30 high
    // without an offset that gives (30 - 16) / 2 + 2.5 = 9.5 from the top.
    if (L > 15.9 && L < 16.1) y += 2.5;
    return {b.x + placement.x_offset, y, b.width, S};
}

void drawControlTitle(cairo_t* cr, std::string const& title, pw::rect const& b, pw::font const& font,
                      pw::color const& color, TitlePlacement const& placement, bool underline) {
    pw::draw::text(cr, title, controlTitleRect(title, b, font, placement), font, color, placement.alignment, underline);
}

// ---- buttons ----------------------------------------------------------------

CursorButton::CursorButton(pw::rect frame) : pw::button(frame) {}

// Until this runs there is no cursor and reset_cursor_rects adds nothing, so overrides must call
// it, as CameraPackButton does.
void CursorButton::awake_from_nib() {
    cursor = pw::cursor::pointing_hand();
    invalidate_cursor_rects();
}

void CursorButton::reset_cursor_rects() {
    if (cursor && shows_cursor()) add_cursor_rect(bounds(), *cursor);
}

CameraPackButton::CameraPackButton(pw::rect frame) : CursorButton(frame) {}

void CameraPackButton::awake_from_nib() {
    CursorButton::awake_from_nib();
    set_title(offerTitle);
}

// The title stays after a later enableButton, which changes the state but not the text.
void CameraPackButton::showNotInstalled() {
    set_title("Camera Pack\nnot installed");
    disableButton();
}

// The enabled state is set before the rects are renewed, because shows_cursor is asked again at
// that point.
void CameraPackButton::enableButton() {
    set_enabled(true);
    set_needs_display();
    invalidate_cursor_rects();
}

void CameraPackButton::disableButton() {
    set_enabled(false);
    set_needs_display();
    discard_cursor_rects();
}

// Disabled goes before pressed. The icon and the title are both drawn in this colour.
pw::color CameraPackButton::stateColor() const {
    if (!enabled()) return rgb(palette::icon_disabled);
    return rgb(highlighted() ? palette::icon_pressed : palette::grey_text);
}

void CameraPackButton::draw_plain(cairo_t* cr) {
    const pw::rect b = bounds();
    const pw::color c = stateColor();
    cairo_save(cr);
    // Puts the icon near the middle: on a button 200 wide the origin is at 93, and the arrow shaft
    // at 6.5 lands on 99.5.
    cairo_translate(cr, b.width / 2 + b.x - 7, 5);
    // Tray with rounded lower corners.
    cairo_move_to(cr, 18.5, 18);
    cairo_line_to(cr, 18.5, 23);
    // With y down, cairo's angles turn clockwise on screen, so 0 to 90 runs from the right side of
    // the corner to its bottom. The arcs join the path with straight lines, which makes the tray
    // one stroke.
    cairo_arc(cr, 16.5, 23, 2, 0, 90 * degrees);
    cairo_line_to(cr, -3.5, 25);
    cairo_arc(cr, -3.5, 23, 2, 90 * degrees, 180 * degrees);
    cairo_line_to(cr, -5.5, 18);
    stroke_round(cr, c, 2.8);
    // Arrow shaft and head.
    cairo_move_to(cr, 6.5, 2.5);
    cairo_line_to(cr, 6.5, 19);
    stroke_round(cr, c, 2.8);
    cairo_move_to(cr, 1.5, 14);
    cairo_line_to(cr, 6.5, 19);
    cairo_line_to(cr, 11.5, 14);
    stroke_round(cr, c, 2.8);
    // The title is placed from the button's own bounds, so the icon's translation has to be undone
    // first.
    cairo_restore(cr);
    // The offset of 17 moves the title down from the middle, below the icon.
    drawControlTitle(cr, title(), b, font(), c, {pw::text_alignment::center, TitlePlacement::From::own_height, 0, 17});
}

void HelpButton::draw_plain(cairo_t* cr) {
    drawControlTitle(cr, title(), bounds(), font(), rgb(palette::grey_text), {}, true);
}

// The colour does not follow the enabled or pressed state.
void OrangeTextButton::draw_plain(cairo_t* cr) {
    drawControlTitle(cr, title(), bounds(), font(), rgb(palette::orange), {});
}

FaceButton::FaceButton(pw::rect frame, std::uint32_t accent, double radius, TitlePlacement placement)
    : CursorButton(frame), accent_(accent), radius_(radius), placement_(placement) {
    // The border is not stroked in draw_plain but set on the layer, so the button needs one.
    set_wants_layer(true);
}

// Used for both title and border. A pressed button swaps colours: the face takes the accent and
// the title the background colour. Disabling halves the alpha in either case and leaves the face
// as it is.
pw::color FaceButton::textColor() const {
    const float a = enabled() ? 1.0f : 0.5f;
    return highlighted() ? rgb(palette::background, a) : rgb(accent_, a);
}

void FaceButton::draw_plain(cairo_t* cr) {
    // The layer's face is set here, as the view's drawing sets it; the face
    // is filled here too so that this drawing already shows the new state.
    pw::layer& l = layer();
    const pw::color face = rgb(highlighted() ? accent_ : palette::background);
    l.corner_radius = radius_;
    // With no background on the layer, the face comes from the fill below alone.
    l.background.reset();
    l.border_width = highlighted() ? 0 : 2;
    l.border_color = textColor();
    pw::draw::set_color(cr, face);
    pw::draw::rounded_rect(cr, bounds(), radius_, radius_);
    cairo_fill(cr);
    drawControlTitle(cr, title(), bounds(), font(), textColor(), placement_);
}

BigOrangeButton::BigOrangeButton(pw::rect frame) : FaceButton(frame, palette::orange, 22, {}) {}

// Measured from the title's own height, the title stays about 6 below the top edge and does not
// move with the button's height.
SmallGrayButton::SmallGrayButton(pw::rect frame)
    : FaceButton(frame, palette::grey_text, 15, {pw::text_alignment::center, TitlePlacement::From::title_height, 0, 6}) {}

// The three methods below set title and enabled state together: Done when enabled, Cancel when
// disabled, and Cancel but enabled after a reset. Each ends by renewing or dropping the hand
// cursor to match.
void SmallGrayButton::enableButton() {
    set_title("Done");
    set_enabled(true);
    set_needs_display();
    invalidate_cursor_rects();
}

void SmallGrayButton::disableButton() {
    set_title("Cancel");
    set_enabled(false);
    set_needs_display();
    discard_cursor_rects();
}

void SmallGrayButton::resetButton() {
    set_title("Cancel");
    set_enabled(true);
    set_needs_display();
    invalidate_cursor_rects();
}

// Makes each click flip state(), which draw_plain reads to choose between the two boxes.
CheckBoxButton::CheckBoxButton(pw::rect frame) : CursorButton(frame) { set_toggles(true); }

void CheckBoxButton::draw_plain(cairo_t* cr) {
    const pw::rect b = bounds();
    // The box is set in by 1 so that its 2 wide border, centred on the edge, runs from 0 to 18 and
    // is not cut off by the frame.
    const pw::rect box{b.x + 1, b.y + 1, 16, 16};
    if (state()) {
        pw::draw::rounded_rect(cr, box, 2, 2);
        pw::draw::set_color(cr, rgb(palette::orange));
        cairo_fill(cr);
        cairo_move_to(cr, b.x + 3.8, b.y + 9.5);
        cairo_line_to(cr, b.x + 7.8, b.y + 13.5);
        cairo_line_to(cr, b.x + 13.8, b.y + 4.5);
        stroke_round(cr, rgb(palette::background), 2);
    } else {
        pw::draw::rounded_rect(cr, box, 2, 2);
        pw::draw::set_color(cr, rgb(palette::field_fill));
        // Preserve keeps the path for the border; a plain fill would clear it and the stroke would
        // draw nothing.
        cairo_fill_preserve(cr);
        pw::draw::set_color(cr, rgb(palette::field_border));
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
    }
    // The title starts at 22, clear of the box, whose border ends at 18.
    drawControlTitle(cr, title(), b, font(), rgb(palette::grey_text),
                     {pw::text_alignment::left, TitlePlacement::From::own_height, 22, -6});
}

void ExitButton::draw_plain(cairo_t* cr) {
    const pw::rect b = bounds();
    // The corners at 1 and 14 are fixed, so the cross suits a frame of 15 by 15 and does not grow
    // with a larger one. The two moves make two separate lines in one stroke.
    cairo_move_to(cr, b.x + 1, b.y + 1);
    cairo_line_to(cr, b.x + 14, b.y + 14);
    cairo_move_to(cr, b.x + 14, b.y + 1);
    cairo_line_to(cr, b.x + 1, b.y + 14);
    stroke_round(cr, rgb(palette::grey_text), 2);
}

// ---- pop-up -----------------------------------------------------------------

void ServerPopupButtonCell::DrawButton(cairo_t* cr, pw::rect const& frame) {
    // The arrow keeps its distance from the right edge: in a frame 200 wide it runs from 171
    // through 176.5 to 182. The heights 23 and 28 are fixed, and the frame's origin is not added,
    // so it is expected to be zero.
    cairo_move_to(cr, frame.width - 29, 23);
    cairo_line_to(cr, frame.width - 23.5, 28);
    cairo_line_to(cr, frame.width - 18, 23);
    stroke_round(cr, rgb(palette::grey_text), 2);
}

void ServerPopupButtonCell::draw_with_frame(cairo_t* cr, pw::rect const& frame, pw::control* control_view) {
    if (control_view) DrawButton(cr, frame);
    std::string title;
    pw::font f;
    // A control that is not a pop-up, or none at all, leaves the title empty and the font at its
    // default.
    if (auto* popup = dynamic_cast<pw::popup_button*>(control_view)) {
        title = popup->title_of_selected_item();
        f = popup->font();
    }
    const double L = heightForStringDrawing(title, f, 10000);
    // The same centring and the same 2.5 step as in controlTitleRect, which keeps this title in
    // line with those of the buttons.
    double y = frame.y + (frame.height - L) / 2;
    if (L > 15.9 && L < 16.1) y += 2.5;
    pw::draw::text(cr, title, {frame.x + 8, y, frame.width, pw::draw::text_size(title, f).y}, f,
                   rgb(palette::grey_text), pw::text_alignment::left);
}

ServerPopupButton::ServerPopupButton(pw::rect frame) : pw::popup_button(frame) {
    set_cell(std::make_unique<ServerPopupButtonCell>());
    pw::layer& l = layer();
    l.background = rgb(palette::ring_track);
    l.corner_radius = 8;
    l.border_color = rgb(palette::field_border);
    l.border_width = 2;
}

void ServerPopupButton::awake_from_nib() {
    cursor = pw::cursor::pointing_hand();
    invalidate_cursor_rects();
}

// The hand does not depend on the enabled state here, unlike in CursorButton.
void ServerPopupButton::reset_cursor_rects() {
    if (cursor) add_cursor_rect(bounds(), *cursor);
}

void ServerPopupButton::draw(cairo_t* cr) {
    pw::popup_button::draw(cr);
    // The layer's look is written again after each draw, so a change made elsewhere lasts only
    // until the next one. Values changed here must be changed in the constructor too.
    pw::layer& l = layer();
    l.background = rgb(palette::ring_track);
    l.corner_radius = 8;
    l.border_color = rgb(palette::field_border);
    l.border_width = 2;
}

// ---- text fields ------------------------------------------------------------

void GrayTextFieldCell::draw_with_frame(cairo_t* cr, pw::rect const& frame, pw::control* control_view) {
    // Set in by 1 on each side, so that the 2 wide border stays inside the frame.
    pw::draw::rounded_rect(cr, {frame.x + 1, frame.y + 1, frame.width - 2, frame.height - 2}, 7, 7);
    pw::draw::set_color(cr, rgb(palette::field_fill));
    cairo_fill_preserve(cr);
    pw::draw::set_color(cr, rgb(palette::field_border));
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    // Other controls get just the empty box. The text has 6 points free on each side and is
    // centred by its height when wrapped to that width: 16 high in a frame of 28, it starts 6 from
    // the top.
    if (auto* field = dynamic_cast<pw::text_field*>(control_view))
        pw::draw::text(cr, field->string_value(), {frame.x + 6, frame.y + (frame.height - pw::draw::text_height(field->string_value(), field->font(), frame.width - 12)) / 2,
                                                   frame.width - 12, frame.height},
                       field->font(), field->text_color, field->alignment);
}

CustomTextField::CustomTextField(pw::rect frame) : pw::text_field(frame) { set_editable(true); }

// Connects typing to the line feed filter; without this call the text stays as typed.
void CustomTextField::awake_from_nib() {
    text_did_change = [this](pw::text_field&) { controlTextDidChange(); };
}

bool CustomTextField::perform_key_equivalent(pw::key_event const& e) {
    // Exactly Command, or Command with Caps Lock.
    if (!e.command || e.shift) return pw::text_field::perform_key_equivalent(e);
    std::string key = e.key;
    // Caps Lock can deliver "C" for "c", so the letter is compared in lower case.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* selector = key == "x" ? "cut:" : key == "c" ? "copy:" : key == "v" ? "paste:" : key == "a" ? "selectAll:" : nullptr;
    if (!selector) return pw::text_field::perform_key_equivalent(e);
    // Without a handler the key counts as not taken. With one, its answer decides.
    return send_to_first_responder ? send_to_first_responder(selector, *this) : false;
}

void CustomTextField::controlTextDidChange() {
    std::string text = string_value();
    // Line feeds are removed only from text that holds a space: "two\nwords here" becomes
    // "twowords here", while "no\nspace" stays.
    if (text.find(' ') == std::string::npos) return;
    std::string out;
    for (char c : text)
        if (c != '\n') out += c;
    set_string_value(out);
}

// ---- views ------------------------------------------------------------------

HeadingView::HeadingView(pw::rect frame) : pw::view(frame) {}

// Distance from the top of the view to the title. With a line feed it is fixed, since two lines
// need the room; a single line in a view 60 high gets 0.47 * 60 - 9 = 19.2.
double HeadingView::titleOffset() const {
    if (title.find('\n') != std::string::npos) return 12;
    return 0.47 * frame().height - 0.5 * heading_font.size;
}

std::string HeadingView::shownTitle() const {
    const pw::rect b = bounds();
    const double width = std::max(1.0, b.width - 2 * margin);
    const double line_height = pw::draw::text_height("X", heading_font, 0);
    // Whole lines that fit below the offset, and at least 1 even when there is no room. In a view
    // 40 high with lines of 20, (40 - 12) / 20 gives 1.
    const std::size_t most =
        static_cast<std::size_t>(std::max(1.0, std::floor((b.height - titleOffset()) / line_height)));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = title.find('\n', start);
        lines.push_back(title.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Joins the last two lines with a space until the count fits, so no words are dropped at this
    // point. As most is at least 1, there are two lines or more on each pass and back() stays
    // valid after the pop.
    while (lines.size() > most) {
        const std::string last = lines.back();
        lines.pop_back();
        lines.back() += " " + last;
    }
    std::string shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) shown += "\n";
        // Shortening comes after the joining, when each line has its final text.
        shown += fitWithEllipsis(lines[i], heading_font, width);
    }
    return shown;
}

void HeadingView::draw(cairo_t* cr) {
    const pw::rect b = bounds();
    pw::draw::set_color(cr, rgb(palette::heading));
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    cairo_fill(cr);
    // The offset comes from the full title, so a two-line title joined into one line still starts
    // at 12. The text box is the whole width; the margins come from shownTitle, which fits the
    // lines to less.
    pw::draw::text(cr, shownTitle(), {b.x, b.y + titleOffset(), b.width, b.height}, heading_font,
                   rgb(palette::grey_text), pw::text_alignment::center);
}

// One handler shared by all heading views, made on first use and returned by reference so that it
// can be assigned. Until then it is empty and mouse_down does nothing.
std::function<void(pw::window&, pw::mouse_event const&)>& HeadingView::windowDragHandler() {
    static std::function<void(pw::window&, pw::mouse_event const&)> handler;
    return handler;
}

void HeadingView::mouse_down(pw::mouse_event const& e) {
    if (auto* w = owner_window(); w && windowDragHandler()) windowDragHandler()(*w, e);
}

ProgressView::ProgressView(pw::rect frame) : pw::view(frame) {}

void ProgressView::awake_from_nib() {
    // 1 degree means no arc, as draw needs more than 1.
    progressDegrees = 1.0;
    complete = false;
    downloadTypeName = "Profile";
    set_wants_layer(true);
}

void ProgressView::updateProgress(double percent) {
    // Written as a negated comparison so that NaN is turned away too. The value is not compared
    // with the last one, so 20 after 50 moves the arc back.
    if (!(percent > 1) || failed) return;
    // 50 percent becomes 180 degrees, less a tiny error from the float factor.
    progressDegrees = percent * static_cast<double>(3.6f);
    set_needs_display();
}

// Does not clear a failure, which goes first in both the message and the mark.
void ProgressView::setComplete() {
    complete = true;
    set_needs_display();
}

void ProgressView::setIncomplete() {
    complete = false;
    set_needs_display();
}

void ProgressView::toggleDownloadType(bool pack, bool multiple) {
    downloadTypeName = pack ? "Camera Pack" : "Profile";
    if (multiple) downloadTypeName += "s";
    // The name changes at once, the redraw waits for the main queue. The view may be gone by then:
    // alive_ goes with it, so the weak pointer has expired and this is not touched.
    velmora::platform::dispatch::main_queue().async([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) set_needs_display();
    });
}

std::string ProgressView::message() const {
    if (failed) return downloadTypeName + "\nnot ready to use";
    if (complete) return downloadTypeName + "\nready to use";
    return "Loading\n   " + downloadTypeName + "...";
}

void ProgressView::draw(cairo_t* cr) {
    const pw::rect b = bounds();
    const pw::point c{b.x + b.width / 2, b.y + b.height / 2};
    const float r = static_cast<float>(b.width / 2 - 3);
    // Stored on the first draw and kept, so a later resize moves the arc but not the track. A view
    // first drawn at 100 wide keeps centre 50 and radius 47.
    if (!background_circle_) background_circle_ = std::make_pair(c, r);

    cairo_save(cr);
    // From here to the restore y points up, so adding to y moves a point up the screen.
    pw::draw::flip(cr, b.height);
    const auto& [track_centre, track_radius] = *background_circle_;
    cairo_new_sub_path(cr);
    cairo_arc(cr, track_centre.x, track_centre.y, track_radius, 0, 2 * M_PI);
    pw::draw::set_color(cr, rgb(palette::ring_track));
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);
    if (progressDegrees > 1) {
        // From the top, growing clockwise on screen (y up: angles turn anticlockwise).
        cairo_new_sub_path(cr);
        // cairo_arc runs towards larger angles, so the moving end comes first and the top, 90,
        // last. At 25 percent it goes from 0 to 90, the upper right quarter; at 50 percent from
        // -90 to 90, the right half.
        cairo_arc(cr, c.x, c.y, r, (90 - progressDegrees) * degrees, 90 * degrees);
        stroke_round(cr, rgb(palette::orange), 5);
    }
    const pw::point m = c;
    // Cross and tick both lie above the centre, leaving the lower part for the message, and the
    // cross wins when both states are set.
    if (failed) {
        cairo_move_to(cr, m.x - 10, m.y + 10);
        cairo_line_to(cr, m.x + 10, m.y + 30);
        cairo_move_to(cr, m.x + 10, m.y + 10);
        cairo_line_to(cr, m.x - 10, m.y + 30);
        stroke_round(cr, rgb(palette::orange), 3);
    } else if (complete) {
        cairo_move_to(cr, m.x - 10, m.y + 22);
        cairo_line_to(cr, m.x - 2, m.y + 14);
        cairo_line_to(cr, m.x + 12, m.y + 34);
        stroke_round(cr, rgb(palette::orange), 3);
    }
    cairo_restore(cr);

    // Measured from the top with y down again, since the restore has undone the flip; drawn before
    // it, the text would be mirrored.
    const double down = failed ? 78 : complete ? 82 : 62;
    pw::draw::text(cr, message(), {b.x, b.y + down, b.width, b.height}, message_font, rgb(palette::orange),
                   pw::text_alignment::center);
}

void CompleteView::draw(cairo_t* cr) {
    const pw::rect b = bounds();
    const double w = b.width;
    // The stroke grows with the logarithm of the width: 2 at 20 wide, about 2.5 at 40, 4 at 400.
    // The width has to be above 1 for the result to be positive.
    const float lw = 2.0f * std::log10(static_cast<float>(w)) / std::log10(20.0f);
    cairo_save(cr);
    pw::draw::flip(cr, b.height);
    cairo_new_sub_path(cr);
    // Half the stroke is taken off the radius so that the outer edge just touches the sides of the
    // frame.
    cairo_arc(cr, b.x + w / 2, b.y + b.height / 2, w / 2 - lw / 2, 0, 2 * M_PI);
    pw::draw::set_color(cr, color);
    cairo_set_line_width(cr, lw);
    cairo_stroke(cr);
    // The low point of the tick; all its parts scale with the width. At 38.5 wide it is 1 left of
    // and 5 below the centre, the short arm goes 4 left and 4 up, the long arm 7 right and 10 up.
    const pw::point v{b.x + w / 2 - w / 38.5, b.y + b.height / 2 - w / 7.7};
    cairo_move_to(cr, v.x - w / 9.625, v.y + w / 9.625);
    cairo_line_to(cr, v.x, v.y);
    cairo_line_to(cr, v.x + w / 5.5, v.y + w / 3.85);
    stroke_round(cr, color, lw);
    cairo_restore(cr);
}

void BackgroundView::draw(cairo_t* cr) {
    const pw::rect b = bounds();
    pw::draw::set_color(cr, rgb(palette::background));
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    cairo_fill(cr);
}

// The title bar's buttons are hidden, but the desktop can still close it.
KeyWindow::KeyWindow(pw::rect content_rect) : pw::window(content_rect, pw::style_titled | pw::style_closable) {
    background_color = rgb(palette::background);
}

// ---- link text ----------------------------------------------------------------

LinkTextView::LinkTextView(pw::rect frame) : pw::view(frame) {
    open_link = [](std::string const& url) {
        // Catching here keeps a failed open from throwing out of mouse_down.
        try {
            platform::open_url(url);
        } catch (std::exception const&) {
            // Nothing opens; the address stays readable in the sheet.
        }
    };
}

void LinkTextView::setText(std::string text, std::string link_address) {
    text_ = std::move(text);
    link_ = std::move(link_address);
    // The link must be the very end of the text, because laidOutHead cuts it off by length.
    // Otherwise it is cleared and the whole text is drawn plain. The size test comes first so that
    // the subtraction cannot wrap around.
    if (link_.empty() || text_.size() < link_.size() || text_.compare(text_.size() - link_.size(), link_.size(), link_) != 0)
        link_.clear();
    set_needs_display();
    invalidate_cursor_rects();
}

std::string LinkTextView::laidOutHead() const {
    std::string head = text_.substr(0, text_.size() - link_.size());
    // The link starts on a line of its own below the head, so one line feed before it is dropped;
    // kept, it would add an empty line to the measured height. Without a link the text keeps its
    // last line feed.
    if (!link_.empty() && !head.empty() && head.back() == '\n') head.pop_back();
    return breakLongWords(head, font, frame().width);
}

std::vector<std::string> LinkTextView::linkLines() const {
    if (link_.empty()) return {};
    return breakWord(link_, font, frame().width);
}

// Stacks one rect per link line under the head, in the view's own coordinates. The layout is
// worked out anew on each call from the present text, font and width, and drawing, clicks and
// cursors all use it.
std::vector<pw::rect> LinkTextView::linkRects() const {
    std::vector<pw::rect> rects;
    const std::string head = laidOutHead();
    double y = head.empty() ? 0 : pw::draw::text_height(head, font, frame().width);
    for (auto const& line : linkLines()) {
        const pw::point size = pw::draw::text_size(line, font);
        // breakWord can leave a single character wider than the view, so the width is capped.
        rects.push_back({0, y, std::min(size.x, frame().width), size.y});
        y += size.y;
    }
    return rects;
}

// Gives the first line's rect; a link broken over several lines has more, which linkRects returns.
std::optional<pw::rect> LinkTextView::linkRect() const {
    const std::vector<pw::rect> rects = linkRects();
    if (rects.empty()) return std::nullopt;
    return rects.front();
}

double LinkTextView::contentHeight() const {
    const std::string head = laidOutHead();
    double height = head.empty() ? 0 : pw::draw::text_height(head, font, frame().width);
    // The link lines lie below the head, so the last one sets the height: a head of 32 and two
    // lines of 16 give 64. Without a link the head's height stands.
    for (auto const& r : linkRects()) height = std::max(height, r.y + r.height);
    return height;
}

void LinkTextView::draw(cairo_t* cr) {
    const pw::rect b = bounds();
    pw::draw::text(cr, laidOutHead(), b, font, text_color, pw::text_alignment::left);
    const std::vector<std::string> lines = linkLines();
    const std::vector<pw::rect> rects = linkRects();
    // Lines and rects come from the same split, so one index serves both. The full width is passed
    // for drawing, as the rect is only as wide as the text.
    for (std::size_t i = 0; i < lines.size(); ++i)
        pw::draw::text(cr, lines[i], {rects[i].x, rects[i].y, b.width, rects[i].height}, font, text_color,
                       pw::text_alignment::left, true);
}

void LinkTextView::mouse_down(pw::mouse_event const& e) {
    const pw::point p = convert_from_window(e.location);
    // A click on any line of a broken link opens the whole address. The mailto: prefix is added
    // here, so link_ has to be a bare mail address.
    for (auto const& r : linkRects())
        if (r.contains(p) && open_link) return open_link("mailto:" + link_);
}

void LinkTextView::reset_cursor_rects() {
    // One rect per line keeps the hand off the empty space beside shorter lines.
    for (auto const& r : linkRects()) add_cursor_rect(r, pw::cursor::pointing_hand());
}

}  // namespace vlutilities::ui
