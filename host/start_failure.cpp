/*
 * Words the message for a plug-in that did not start. It looks for a camera list first, since a
 * missing one explains the failure better than an error number, and falls back to the plug-in's
 * own message.
 */
#include "host/start_failure.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "pipeline/camera_list.h"

namespace velmora::host {

std::string camera_list_problem() {
    namespace fs = std::filesystem;
    std::string searched;
    for (const fs::path& folder : VelmoraCore::camera_list_folders()) {
        std::error_code error;
        // A folder that is absent or unreadable sets the error code and ends its loop without
        // throwing, and the next folder is tried.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // One matching name is enough; the file is not opened. Empty text means no problem.
            if (name.rfind(VelmoraCore::camera_list_prefix, 0) == 0 && it->path().extension() == ".xml") return {};
        }
        searched += (searched.empty() ? "" : " or ") + folder.string();
    }
    const char* root = std::getenv("VELMORA_ROOT");
    return "No camera list (" + std::string(VelmoraCore::camera_list_prefix) + "<N>.xml) in " + searched +
           ": the plug-in's fixed folders lie under the root that VELMORA_ROOT names (now " +
           (root && *root ? "\"" + std::string(root) + "\"" : std::string("unset, the real root /")) +
           "); the demo's root is build/demo";
}

std::string start_failure_text(Host& host, const std::string& step, PF_Err err) {
    std::string text = "The plug-in's " + step + " failed (error " + std::to_string(err) + ")";
    if (const std::string problem = camera_list_problem(); !problem.empty()) return text + ": " + problem;
    // Used when a list exists; without a message the step and number stand alone.
    const std::string message = host.last_out().return_msg;
    return message.empty() ? text : text + ": " + message;
}

}  // namespace velmora::host
