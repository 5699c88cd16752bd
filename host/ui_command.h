#pragma once

// `velmora-host ui`: draws one custom-interface parameter of a real plug-in
// instance into a PNG, and drives it with a script of interface events sent
// through the plug-in's entry point, as a host's effect-controls panel would.
//
//   velmora-host ui --param N --out FILE.png [--events SCRIPT] [--host ae|premiere]
//                   [--settings FILE] [--origin X,Y] [--frames DIR] [--layout bgra|argb]
//                   [--plugin PATH] [--save-settings FILE] [--url-opener PROGRAM]
//
// The effect gets, in order: global setup, parameters setup, sequence setup
// of one instance, the --settings values in its parameters, the
// update-parameters-interface command (as the hosts send it when a project
// opens and its effect controls are shown), then the draws and the script's
// events, and at the end sequence setdown and global setdown.
//
// The panel's frame sits at the origin (default 36,24) inside the host's
// window. The script has one event a line; coordinates are relative to the
// panel's top-left corner; '#' starts a comment:
//
//   click X Y [COUNT]   a click (COUNT 2: a double click)
//   drag X Y            a drag step, sent only while the last click asked for drags
//   release             ends the drag: one more drag event at the last drag point, marked the last
//   move X Y            a pointer move (adjust-cursor event); prints the cursor set
//   key CHAR            a key event with the character's code (one character, or a number)
//   set INDEX VALUE     a value typed into float slider INDEX: stored within
//                       its declared range and reported with the
//                       user-changed-parameter command, then a draw
//   draw                a draw event
//   png FILE            writes the window as it is now
//   window EVENT...     queues one event for the next modal window the plug-in
//                       opens (the camera chooser): click|press TARGET, choose
//                       TARGET TITLE..., key KEY, close, snapshot FILE... (the
//                       window model's script, platform/windows/windows.h).
//                       A click on a chooser's pop-up opens its menu, a modal
//                       window of its own that takes the next events: click
//                       ITEM TITLE picks an item, key escape closes it.
//
// The host follows the plug-in's answers: a redraw-now flag draws the panel
// at once, values written with the changed flag are taken over and printed,
// and a click's send-drag flag lets the following drags through. With
// --frames each draw is also written as DIR/NNN.png. After the script the
// panel is drawn once more and written to --out.
//
// Each modal window that ran is printed with its response, each web page
// or mail link the plug-in opened with its URL; window events left unused
// fail the command. --url-opener runs PROGRAM in place of xdg-open.
// --save-settings writes the instance's parameters after the script as a
// settings file that `velmora-host render --settings` reads (see
// write_render_settings in host/render_command.h).
//
// --layout chooses the pixel layout the host's drawing supplier reports:
// bgra (the default) answers yes to BGRA and no to ARGB, argb the reverse.
//
// Exit status 0 when every command succeeded and the host found no fault,
// 1 otherwise, 2 on a usage error.

#include <iosfwd>
#include <string>
#include <vector>

namespace velmora::host {

int ui_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmora::host
