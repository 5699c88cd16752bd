#pragma once

// Why the plug-in cannot start or render, in words rather than only an error
// number: the camera list it needs under the fixed-path root, and the
// message the plug-in itself gave.

#include <string>

#include "host/host.h"

namespace velmora::host {

// "" when a camera list lies in one of the plug-in's camera-list folders;
// otherwise which folders were searched and how VELMORA_ROOT places them.
std::string camera_list_problem();

// `step` (for example "global setup") answered `err`: the sentence to show,
// with the camera-list problem or the plug-in's return message when there is
// one.
std::string start_failure_text(Host& host, const std::string& step, PF_Err err);

}  // namespace velmora::host
