/*
 * Splits a request text into a command word and an argument, runs the matching move and builds the
 * status text for the reply. Resource commands are looked up as destination folders, while the
 * profile command has its own branch. The service calls handle_request from one worker thread per
 * user, so requests of different users can run at the same time.
 */
#include "helper_tool/request_handler.h"

#include "helper_tool/helper_log.h"
#include "platform/paths.h"

namespace heron {

namespace {

// The destination folder of a resource command word, or "" for another word.
std::string resource_folder(const std::string& word) {
    if (word == "MoveResourceRK:") return velmora::platform::maker_sable_resources_folder();
    if (word == "MoveResourceRKPro:") return velmora::platform::maker_resources_folder();
    if (word == "MoveResourceVL:") return velmora::platform::resources_install_folder();
    return {};
}

} // namespace

std::optional<std::string> handle_request(const std::optional<std::string>& request, const move_caller& caller) {
    if (!request) {
        helper_log(log_info, "Ignoring null command.");
        return std::nullopt;
    }
    helper_log(log_info, "Received request: %s", request->c_str());
    if (request->size() > max_request_length) {
        helper_log(log_error, "Request refused: longer than %zu characters.", max_request_length);
        return std::string(request_too_long_reply);
    }
    std::string status = "No Command";
    const std::size_t colon = request->find(':');
    if (colon != std::string::npos) {
        // The first colon splits the text and stays with the word, so "MoveProfile:/a:b" gives
        // "MoveProfile:" and "/a:b".
        const std::string word = request->substr(0, colon + 1);
        const std::string argument = request->substr(colon + 1);
        status = "Command - " + word + " " + argument;
        if (!argument.empty()) {
            if (const std::string folder = resource_folder(word); !folder.empty()) {
                ensure_folder(folder);
                move_into_folder(argument, folder, status, caller);
            } else if (word == "MoveProfile:") {
                // The status is not passed on here, so the reply stays the "Command - " text.
                move_profile(argument, caller);
            } else {
                helper_log(log_error, "Unknown command.");
            }
        }
    }
    helper_log(log_info, "XPC event handled successfully: %s", status.c_str());
    return status;
}

} // namespace heron
