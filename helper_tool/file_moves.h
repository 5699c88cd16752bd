#pragma once

// The helper's file moves: a downloaded file or folder into a fixed
// resources folder, and an unpacked camera-profile folder in place of the
// installed one.
//
// Every destination is formed here from a fixed folder and one checked name.
// A source must lie directly in the staging folder (the temporary folder),
// belong to the requesting user and not be a link; it is renamed (never
// copied) beside its destination, checked again, handed to root, and then
// swapped in atomically, so a failed or interrupted move leaves the
// installed item as it was.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace heron {

inline constexpr std::size_t max_path_length = 1023;
inline constexpr std::size_t max_name_length = 99;
// Entries of this prefix in a destination folder are the helper's own
// half-finished work; they are removed on the next start or move.
inline constexpr const char* stage_prefix = ".HeronTool-stage-";

// Limits of one move, so one user cannot stall the helper or fill the
// system folders in one request.
inline constexpr std::size_t max_move_entries = 10000;
inline constexpr std::uint64_t max_move_bytes = std::uint64_t{2048} << 20;

// Free space a move must leave on its destination's file system: unless
// stated (the helper's --reserve-mib), 5 % of the file system, at most 1 GiB.
// A move whose copy would leave less is refused, naming the reserve.
inline constexpr std::uint64_t max_default_reserve = std::uint64_t{1} << 30;
// The reserve in effect on a file system of `file_system_bytes`.
std::uint64_t free_space_reserve(std::uint64_t file_system_bytes);
// States the reserve in bytes; none restores the default.
void set_free_space_reserve(std::optional<std::uint64_t> bytes);

// Free inodes a move must leave on its destination's file system: 5 % of its
// inodes, at most 65,536; a file system that reports no inode count is not
// bound by inodes. A move whose copy would leave fewer is refused, naming the
// inode reserve.
inline constexpr std::uint64_t max_inode_reserve = 65536;
// The inode reserve in effect on a file system of `file_system_inodes`.
std::uint64_t free_inode_reserve(std::uint64_t file_system_inodes);

// Each user's installs on a file system have a share of their own, in bytes
// (on disk) and in inodes: unless stated (the helper's --share-mib and
// --share-inodes), an eighth of what the file system holds above its reserve
// and above its inode reserve (no inode share on a file system that reports
// no inode count). A move that would take its user's installs past either
// is refused, naming the share. The count is what the user's installed items
// hold, as each recorded at its install (an item replaced by another user's
// install leaves its first installer's count), and what the bound of a
// removal left of the user's sources in the hold folder; it is made again
// from the records after a start.
inline constexpr std::uint64_t share_part = 8;
std::uint64_t user_share_bytes(std::uint64_t file_system_bytes);
std::uint64_t user_share_inodes(std::uint64_t file_system_inodes);
// States the shares; none restores a default.
void set_user_share(std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> inodes);

struct share_use {
    std::uint64_t bytes = 0;
    std::uint64_t inodes = 0;
};
// What the installs of `uid` hold on the file system of `folder`, counted.
share_use installs_held(const std::string& folder, uid_t uid);
// Forgets the counts, as a restart does: the next move counts them afresh
// from the installed items' records.
void forget_share_counts();

// Who asked for a move.
struct move_caller {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The helper's hold folder (root only, mode 700) beside the staging folder:
// sources are taken out of the staging folder into it before they are read.
std::string hold_folder();

// Creates the staging folder when missing and makes sure it is root's sticky
// folder (root-owned, mode 1777, not a link); creates the hold folder
// likewise (mode 700). False, logged, when either is not safe to use.
bool prepare_staging_folders();

// A folder name the helper may form a destination from: not empty, at most
// max_name_length characters, no "/", not ending in "." and not the helper's
// stage prefix.
bool is_valid_item_name(std::string_view name) noexcept;

// A folder holds a camera profile when it has an entry of at least 10
// characters ending in ".tin", ".bin", ".tun" or ".pack".
bool is_profile_file_name(std::string_view name) noexcept;

// One removal of what a user controls (an installed item's source, which
// its user may keep filling through a descriptor) ends after this many
// entries or this long, whichever comes first; what is left stays in the
// hold folder and is removed at a later start, within the same bound.
inline constexpr std::size_t max_removal_entries = 16 * max_move_entries;
inline constexpr std::chrono::seconds max_removal_time{5};

// Ends every removal under way, and every later one, at its next entry: the
// helper is stopping. Tests undo it with false.
void stop_removals(bool stopped = true);
// The clock the removals' time bound is read on; tests replace it. An empty
// function restores the steady clock.
void set_removal_clock(std::function<std::chrono::steady_clock::time_point()> clock);

// Creates the folder (one level, mode 775) when missing and sets its mode to
// 775; a link is never followed. Failures are ignored.
void ensure_folder(const std::string& path);
// ensure_folder on the folder holding `path`.
void ensure_parent_folder(const std::string& path);
// Removes whatever is at `path` without following links, depth first with at
// most 64 folders open, reading each folder one entry at a time (no folder's
// names are held whole); a folder its owner may not read or write is opened
// to its owner first. A failed removal prints the path and the system's
// error text on standard error and ends the walk. False when it ended so.
// A removal that meets more entries than one move may hold logs how many.
bool remove_tree(const std::string& path);

// The resource commands: moves the source named by `argument` into `folder`
// (ending in "/") and sets `status` to the result text. `argument` is the
// source, optionally followed by a line feed and the name to install it as.
void move_into_folder(const std::string& argument, const std::string& folder, std::string& status,
                      const move_caller& caller);

// The profile command: `argument` is the unpacked folder, a line feed and
// the installed folder.
void move_profile(std::string_view argument, const move_caller& caller);

// The start's clean-up, before serving: removes half-finished work left in
// the destination folders by an interrupted helper and gives sources of
// unfinished moves in the hold folder back to the staging folder (a move of
// their name may need them), logging a line per user.
void clear_unfinished_moves();
// The start's clean-up beside serving: removes what earlier runs left in the
// hold folder of installed items' sources, as their users (their own
// folders made writable first, as the user), each within the bound of one
// removal and all within its time, and passes over what this run's moves
// left there. What it leaves counts against its user until removed; the
// counts are made afresh afterwards. Logs a line per user (one for all past
// max_user_counts_written users) and, when it ended early, why.
void remove_left_sources();
// Both, one after the other: a whole start's clean-up.
void remove_stale_stages();

// Called after an item has been staged beside its destination and before
// it is swapped in; tests use it to interrupt a move.
void set_stage_hook(std::function<void()> hook);
// Called right after a source was taken into the hold folder; tests use it
// to act as the caller in that gap.
void set_hold_hook(std::function<void()> hook);
// Called after each step of a file's data has been copied; tests use it to
// write beside a copy under way.
void set_copy_hook(std::function<void()> hook);

} // namespace heron
