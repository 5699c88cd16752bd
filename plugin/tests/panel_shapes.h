#pragma once

// What the panel tests read from the recorded Drawbot calls of the last
// draw: the box of each shape and text drawn, the texts that cut into their
// neighbours, where a text was drawn.

#include "host/host.h"
#include "platform/drawbot/cairo_drawbot.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panel_test {

struct Box {
    double left, top, right, bottom;
    bool overlaps(const Box& o) const {
        return std::min(right, o.right) > std::max(left, o.left) && std::min(bottom, o.bottom) > std::max(top, o.top);
    }
    bool contains(const Box& o) const {
        return left <= o.left && top <= o.top && right >= o.right && bottom >= o.bottom;
    }
};

// The bounds of a recorded path ("M x y L x y C ... R l t w h A cx cy r s w Z"),
// grown by `pad` on every side; an arc counts only the part it sweeps.
Box path_box(const std::string& text, double pad);

// The box a drawing call covers (a stroke grown by half its pen's width, a
// text by its ink); nothing for calls that draw nothing.
std::optional<Box> drawn_box(platform::drawbot::Canvas& window, const platform::drawbot::Call& call);

// Every text of the last draw against every other thing it drew: a text
// may lie inside a shape (the panel's background) or inside the face its
// own widget drew just before it (the shapes since the text before, taken
// together), but may not cut into anything else that can be seen, nor into
// another text.
std::vector<std::string> texts_cutting_into_neighbours(velmora::host::Host& host);

// The calls of the last draw whose box reaches outside `frame`, as text.
std::vector<std::string> drawn_outside(platform::drawbot::Canvas& window, const Box& frame);

// The centres of the wheels' crosshairs in the last draw, in drawing order
// (shadows, midtones, highlights).
std::vector<std::pair<double, double>> wheel_crosshairs(velmora::host::Host& host);

// The origin x of the first DrawString of `text` in the last draw.
double text_x(velmora::host::Host& host, const std::string& text);

}  // namespace panel_test
