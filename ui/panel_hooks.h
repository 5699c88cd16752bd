#pragma once

// What panels ask of their owner, handed in as callables so that the panels
// include nothing of the plug-in: the screen colour picker, the help pages,
// the host's colour management, the camera a pick reads.

#include <functional>
#include <string>

#include "math/vector.h"
#include "pipeline/bitmap.h"

namespace panel_hooks {

// Runs the screen colour picker modally; calls `picked` once with the
// colour under the pointer (red, green, blue, 0..1) when the user picks,
// not at all when the user cancels.
using ColorPick = std::function<void(const std::function<void(const math::vector3<float>&)>& picked)>;

// Opens a page of the maker's web site in the browser: `page` is the path
// and fragment, such as "/velmora-workflow#premiere-false-color-guide".
using OpenHelp = std::function<void(const std::string& page)>;

// Whether the host offers the new colour management.
using NewColorManagement = std::function<bool()>;

// The screen colour picker with the picker cursor `cursor` (kept by the
// caller for as long as the hook lives).
ColorPick screen_picker(const VelmoraCore::Bitmap& cursor);

// The maker's help pages through the system's opener, on the help site of
// the product's settings (ui/product_settings.h).
OpenHelp browser_help();

}  // namespace panel_hooks
