#pragma once

// Unpacking of downloaded profile archives with libarchive. The archive is
// read twice: first every entry is checked, and only an archive whose
// entries are all regular files and folders with relative names (no ".."
// component, no control characters, bounded length, depth and count) is
// unpacked at all; links, devices, absolute names and anything else refuse
// it before a single file is written. Then the entries are created inside a
// new folder, each file opened exclusively and never through a link.

#include <cstdint>
#include <string>
#include <vector>

#include "utilities_app/download_limits.h"

namespace vlutilities {

struct UnpackedFile {
    std::string relative_path;  // below the unpack folder, "/"-separated
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;  // of the contents
};

struct UnpackResult {
    bool ok = false;
    std::string folder;               // the folder unpacked into, once unpacked
    std::string error;                // why the archive was refused or failed
    std::vector<UnpackedFile> files;  // after any flattening, sorted by path
    bool over_limit = false;          // refused by a limit of the run, which the error names
};

// Limits far above any camera pack.
inline constexpr std::size_t max_archive_entries = 10000;
inline constexpr std::size_t max_archive_depth = 32;

// Checks the archive at `archive_path` (its entries, and the unpacked sizes
// it states against the limits); empty when it may be unpacked, else why
// not. Unpacking counts what the entries really hold against the same
// limits and the free-space reserve.
std::string check_archive(std::string const& archive_path, DownloadLimits const& limits = {});

// Unpacks `archive_path` into the new folder `folder` (which must not exist;
// its parent must). When `folder` then holds a folder of its own name (Name
// inside Name), the inner folder's entries move up (an entry whose name is
// taken stays) and the inner folder is removed. On failure the folder is
// removed again.
UnpackResult unpack_archive(std::string const& archive_path, std::string const& folder, DownloadLimits const& limits = {});

// The same into a new folder of `parent` that no other user can predict or
// take: `name` with a random suffix (create_unique_folder). Name inside Name
// is a folder called `name`.
UnpackResult unpack_archive_into_new_folder(std::string const& archive_path, std::string const& parent,
                                            std::string const& name, DownloadLimits const& limits = {});

// The regular files below `folder` with sizes and checksums, sorted by path;
// `ok` false when the tree holds anything else or cannot be read.
UnpackResult describe_tree(std::string const& folder);

// Size and checksum of the plain file at `path` (not through a link);
// `ok` false otherwise. `relative_path` is the file's name.
UnpackResult describe_file(std::string const& path);

// Removes the tree at `path` without following links. False when something
// could not be removed.
bool remove_own_tree(std::string const& path);

}  // namespace vlutilities
