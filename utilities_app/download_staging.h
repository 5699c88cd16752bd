#pragma once

// Where downloads are written before they are installed, and the names they
// get there.

#include <optional>
#include <string>
#include <string_view>

namespace vlutilities {

// The folder downloads are saved and unpacked in (no trailing "/"): the
// helper's staging folder, or the user's product folder in a sandboxed run,
// where the program installs by itself.
std::string download_staging_folder(bool sandboxed);

// The last path component of `url` (query and fragment cut) made one safe
// name component: percent escapes decoded, then every byte outside
// [A-Za-z0-9._+ -] replaced by "_"; a name that is empty, begins with "." or
// is longer than 99 bytes is refused (none).
std::optional<std::string> safe_download_name(std::string_view url);

// Names in the shared staging folder that no other user can predict or
// take: `stem` (cut to keep the name within 99 bytes), "-", six random
// letters and digits, then `suffix`; made with O_EXCL (mkostemps, mode 600)
// or mkdir (mkdtemp, mode 700), never through a link. None, errno set, when
// nothing could be made.
struct UniqueFile {
    int fd = -1;
    std::string path;
};
std::optional<UniqueFile> create_unique_file(std::string const& folder, std::string_view stem, std::string_view suffix);
std::optional<std::string> create_unique_folder(std::string const& folder, std::string_view stem);

// The name without one final ".zip"; none when nothing is left.
std::optional<std::string> name_without_zip(std::string_view name);

// The name without its extension (the text from the last "." on).
std::string name_without_extension(std::string_view name);

}  // namespace vlutilities
