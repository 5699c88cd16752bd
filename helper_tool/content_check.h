#pragma once

// What an installed item must read as: a camera list under a camera list's
// name, camera packs in a profile folder. The staged copy (root's, out of the
// caller's reach) is read by a child process that has dropped to the caller's
// user and group before it opens anything, with the readers and bounds the
// plug-in uses, so the privileged process parses nothing itself. The child
// starts the running program afresh to read (run_check_if_asked): a fork of
// a program with other threads may hold a lock one of them held.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper_tool/file_moves.h"

namespace heron {

enum class installed_kind { other, camera_list, profile };

// The kind of item installed under `name`: a camera list for a name that
// begins with "vlCameraList_v" (resource commands), a profile for the
// profile command, anything else otherwise.
installed_kind kind_of_install(std::string_view name, bool profile) noexcept;

// Longest a check may take; the child is killed past it and the move refused.
inline constexpr std::chrono::seconds max_check_time{120};

// Reads the entry `name` of the folder `folder_fd` as an item of `kind`:
// empty when it reads, else why not. Runs in the calling process.
std::optional<std::string> read_as_installed(int folder_fd, const std::string& name, installed_kind kind);

// read_as_installed in a child process run as `caller` (its uid, its gid,
// no other groups), bounded by max_check_time. Empty when the item reads (or
// its kind needs no reading), else why not.
std::optional<std::string> check_as_caller(int folder_fd, const std::string& name, installed_kind kind,
                                           const move_caller& caller);

// The first argument of the program started for a check.
inline constexpr const char* check_argument = "--check-installed";

// Called first in main() of every program that asks for checks (the helper,
// its tests): when started for a check, drops to its caller, reads, reports
// to the waiting helper and ends; else returns at once.
void run_check_if_asked(int argc, char** argv);

// The refusal of a check ended, or not begun, because the helper stops.
inline constexpr const char* check_stopped_reason = "the check was ended: the helper is stopping";

// Kills every check child under way (SIGKILL; its user may have stopped it)
// and refuses every later check: the helper is stopping. Their waits end at
// once with check_stopped_reason. Tests undo it with false.
void stop_checks(bool stopped = true);

// Called in the helper with a check child's process id as soon as it is
// started; tests use it to act on the child as its user could.
void set_check_hook(std::function<void(pid_t)> hook);

} // namespace heron
