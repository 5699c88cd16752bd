#pragma once

// What a user's installs can leave in the helper's hold folder for a later
// start: installed items' sources as the helper marks them, made directly
// (one move each would take minutes for tens of thousands).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "helper_tool/tests/test_users.h"

namespace heron::testing {

// Makes `count` sources of `owner` and its group (group_of) in `hold`
// (created when missing), each "installed-<prefix><n>/<item>" holding an
// inner folder "d" (mode `inner_mode`) that holds the file "f", as a user
// leaves them who made its inner folder read-only; `files` more files go into
// the item beside "d". Each carries the installer's record of what it took
// (3 + files inodes), as a source the bound of its removal left does. False
// when any could not be made.
inline bool make_left_sources(const std::string& hold, uid_t owner, std::size_t count, const std::string& prefix = "",
                              mode_t inner_mode = 0555, std::size_t files = 0, const std::string& item = "X") {
    ::mkdir(hold.c_str(), 0700);
    const int hold_fd = ::open(hold.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hold_fd < 0) return false;
    bool made = true;
    const gid_t group = group_of(owner);
    const std::string record = std::to_string(owner) + " " + std::to_string((3 + files) * 4096) + " " +
                               std::to_string(3 + files);
    for (std::size_t n = 0; n < count && made; ++n) {
        const std::string move = "installed-" + prefix + std::to_string(n);
        made = ::mkdirat(hold_fd, move.c_str(), 0700) == 0;
        const int move_fd = made ? ::openat(hold_fd, move.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        made = move_fd >= 0 && ::fsetxattr(move_fd, "trusted.HeronTool.owner", record.data(), record.size(), 0) == 0 &&
               ::mkdirat(move_fd, item.c_str(), 0755) == 0 &&
               ::fchownat(move_fd, item.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) == 0;
        const int folder = made ? ::openat(move_fd, item.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        made = folder >= 0 && ::mkdirat(folder, "d", 0755) == 0 &&
               ::fchownat(folder, "d", owner, group, AT_SYMLINK_NOFOLLOW) == 0;
        for (std::size_t i = 0; i < files && made; ++i) {
            const std::string name = "file" + std::to_string(i);
            const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            made = fd >= 0 && ::fchown(fd, owner, group) == 0;
            if (fd >= 0) ::close(fd);
        }
        const int inner = made ? ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        const int file = inner >= 0 ? ::openat(inner, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
        made = file >= 0 && ::fchown(file, owner, group) == 0 && ::fchmod(inner, inner_mode) == 0;
        for (const int fd : {file, inner, folder, move_fd})
            if (fd >= 0) ::close(fd);
    }
    ::close(hold_fd);
    return made;
}

} // namespace heron::testing
