#include "helper_tool/file_moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "helper_tool/content_check.h"
#include "helper_tool/destination_lock.h"
#include "helper_tool/helper_log.h"
#include "platform/paths.h"
#include "platform/write_all.h"
#include "platform/xpc/packet_socket.h"

namespace heron {

namespace {

using platform::xpc::unique_fd;

constexpr int max_open_folders = 64;
// What one entry (its folder block) is counted as on disk; its inode is
// claimed apart.
constexpr std::uint64_t entry_space = 4096;
// A copy claims space, and reads the free space afresh, in steps of at most
// this many bytes.
constexpr std::uint64_t claim_step = std::uint64_t{1} << 20;
constexpr std::uint64_t no_stated_reserve = ~std::uint64_t{0};

std::atomic<std::uint64_t> stated_reserve{no_stated_reserve};
std::atomic<bool> removals_stopped{false};
std::atomic<std::uint64_t> stated_share_bytes{no_stated_reserve};
std::atomic<std::uint64_t> stated_share_inodes{no_stated_reserve};

// Hold folder entries: a move's source while it is checked and copied, and
// an installed item's source waiting for its removal.
constexpr const char* move_prefix = "move-";
constexpr const char* installed_prefix = "installed-";

// Why a move was refused; `missing` marks a source that is not there.
class refusal : public std::runtime_error {
public:
    explicit refusal(const std::string& why, bool missing = false) : std::runtime_error(why), missing_(missing) {}
    bool missing() const noexcept { return missing_; }

private:
    bool missing_;
};

std::function<void()>& stage_hook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& hold_hook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& copy_hook() {
    static std::function<void()> hook;
    return hook;
}

std::function<std::chrono::steady_clock::time_point()>& removal_clock() {
    static std::function<std::chrono::steady_clock::time_point()> clock;
    return clock;
}

// The time the removals' bound is read on.
std::chrono::steady_clock::time_point removal_now() {
    return removal_clock() ? removal_clock()() : std::chrono::steady_clock::now();
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A trailing "/" would make the system follow a final link, so it is cut.
unique_fd open_folder(const std::string& path) {
    return unique_fd(
        ::open(without_trailing_slashes(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

unique_fd open_folder_at(int dirfd, const std::string& name) {
    return unique_fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names of an open folder one at a time, "." and ".." left out, so a
// folder is never held in memory whole.
class folder_reader {
public:
    // Reads the folder through a descriptor of its own, opened (with the
    // calling thread's file access) beside `folder_fd`, which stays open.
    explicit folder_reader(int folder_fd) : folder_reader(unique_fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {}
    // Reads the folder through `folder` itself.
    explicit folder_reader(unique_fd folder) {
        if (!folder) return;
        const int fd = folder.release();
        if (!(dir_ = ::fdopendir(fd))) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    ~folder_reader() {
        if (dir_) ::closedir(dir_);
    }
    folder_reader(const folder_reader&) = delete;
    folder_reader& operator=(const folder_reader&) = delete;

    // False when the folder could not be opened for reading; errno tells why.
    bool opened() const noexcept { return dir_ != nullptr; }
    // The folder's descriptor, for calls relative to it.
    int fd() const noexcept { return dir_ ? ::dirfd(dir_) : -1; }
    // Reads again from the folder's start.
    void rewind() noexcept {
        if (dir_) ::rewinddir(dir_);
    }
    // The next name, or none at the end.
    std::optional<std::string> next() {
        while (dir_)
            if (const dirent* entry = ::readdir(dir_)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry->d_name;
            } else {
                break;
            }
        return std::nullopt;
    }

private:
    DIR* dir_ = nullptr;
};

// Where a removal ends before it is done: after `entries` entries met, at
// `deadline`, or as soon as the helper stops. A quiet removal prints no
// failure: its caller counts what it leaves.
struct removal_bound {
    std::size_t entries = std::numeric_limits<std::size_t>::max();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool quiet = false;
    bool reached = false;

    // Whether the removal may go on to its next entry, having met `met`.
    bool allows(std::size_t met) {
        if (!reached)
            reached = removals_stopped.load(std::memory_order_relaxed) || met >= entries ||
                      (deadline && removal_now() >= *deadline);
        return !reached;
    }
    // Prints the path and the system's error text on standard error.
    void failed(const std::string& shown_path, int error) const {
        if (!quiet) std::fprintf(stderr, "%s: %s\n", escape_log_text(shown_path).c_str(), std::strerror(error));
    }
};

// The bound of one removal of what a user controls (an installed item's
// source), from now.
removal_bound one_removal_bound() {
    removal_bound bound;
    bound.entries = max_removal_entries;
    bound.deadline = removal_now() + max_removal_time;
    return bound;
}

// Gives the owner of the open folder `folder_fd` the right to read, search
// and write it, so that its entries can be removed. Acting as a user, only
// the user's own folders change, as the user could change them itself.
void open_to_owner(int folder_fd) {
    struct stat st;
    if (::fstat(folder_fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder_fd, (st.st_mode & 07777) | S_IRWXU);
}

// Opens the folder `name` of `dirfd` to empty it, never through a link: one
// its owner may not read is first opened to its owner (see open_to_owner).
unique_fd open_folder_to_empty(int dirfd, const std::string& name) {
    unique_fd folder = open_folder_at(dirfd, name);
    if (!folder && errno == EACCES && ::fchmodat(dirfd, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
        folder = open_folder_at(dirfd, name);
    if (folder) open_to_owner(folder.get());
    return folder;
}

bool remove_at(int dirfd, const std::string& name, const std::string& shown_path, int depth, std::size_t& met,
               removal_bound& bound);

// Removes the entries that `entries` (a folder at `depth`) reads from here
// on, as they are read, so no folder's names are ever held whole; `met`
// counts them. `removed_any` tells whether the reading met an entry at all.
bool clear_folder(folder_reader& entries, const std::string& shown_path, int depth, std::size_t& met,
                  bool& removed_any, removal_bound& bound) {
    if (!entries.opened()) {
        bound.failed(shown_path, errno);
        return false;
    }
    while (const std::optional<std::string> child = entries.next()) {
        if (!remove_at(entries.fd(), *child, shown_path + "/" + *child, depth + 1, met, bound)) return false;
        removed_any = true;
    }
    return true;
}

// Removes whatever `name` of `dirfd` is, never through a link, with at most
// max_open_folders folders open (one descriptor each) below the first. A
// folder's stream need not return every other entry on every file system
// while entries are removed from it, and the folder may gain entries
// meanwhile, so a folder still not empty is read again from its start, for
// as long as each reading removes something, within `bound`.
bool remove_at(int dirfd, const std::string& name, const std::string& shown_path, int depth, std::size_t& met,
               removal_bound& bound) {
    if (!bound.allows(met)) return false;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        bound.failed(shown_path, errno);
        return false;
    }
    ++met;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
        bound.failed(shown_path, errno);
        return false;
    }
    if (depth >= max_open_folders) {
        bound.failed(shown_path, ELOOP);
        return false;
    }
    folder_reader entries(open_folder_to_empty(dirfd, name));
    for (;;) {
        bool removed_any = false;
        if (!clear_folder(entries, shown_path, depth, met, removed_any, bound)) return false;
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0) return true;
        const int error = errno;
        if ((error != ENOTEMPTY && error != EEXIST) || !removed_any) {
            bound.failed(shown_path, error);
            return false;
        }
        entries.rewind();
    }
}

// A removal that met more entries than one move may hold says how many.
void note_removal(const std::string& shown_path, std::size_t met) {
    if (met > max_move_entries)
        helper_log(log_info, "Removal of %s met %zu entries, more than the %zu of one move", shown_path.c_str(), met,
                   max_move_entries);
}

// A removal that ended at its bound says so.
void note_bound(const std::string& shown_path, std::size_t met, const removal_bound& bound) {
    if (!bound.reached) return;
    if (removals_stopped.load())
        helper_log(log_info, "Removal of %s stopped after %zu entries: the helper is stopping", shown_path.c_str(), met);
    else
        helper_log(log_info, "Removal of %s stopped after %zu entries, at the bound of one removal (%zu entries or %lld seconds)",
                   shown_path.c_str(), met, max_removal_entries, static_cast<long long>(max_removal_time.count()));
}

// Removes whatever `name` of `dirfd` is; see remove_tree. It ends early
// only when the helper stops.
bool remove_tree_at(int dirfd, const std::string& name, const std::string& shown_path) {
    std::size_t met = 0;
    removal_bound bound;
    const bool removed = remove_at(dirfd, name, shown_path, 0, met, bound);
    note_removal(shown_path, met);
    note_bound(shown_path, met, bound);
    return removed;
}

// Acts with the file access of `caller` (file system user and group ids)
// for the life of the object; these ids belong to the calling thread alone,
// so the other workers keep root's. Without the right to switch (not root)
// it refuses rather than act as root.
class caller_access {
public:
    explicit caller_access(const move_caller& caller) {
        ::setfsgid(caller.gid);
        ::setfsuid(caller.uid);
        if (static_cast<uid_t>(::setfsuid(caller.uid)) != caller.uid) {
            restore();
            throw refusal("cannot act with the caller's file access");
        }
    }
    ~caller_access() { restore(); }
    caller_access(const caller_access&) = delete;
    caller_access& operator=(const caller_access&) = delete;

private:
    static void restore() {
        ::setfsuid(::geteuid());
        ::setfsgid(::getegid());
    }
};

std::string staging_folder() { return without_trailing_slashes(velmora::platform::staging_folder()); }

// Opens `path` as a folder of root's with exactly `mode`: created when
// missing; an existing root-owned folder gets `mode`; anything else (a link,
// a file, another owner's folder) gives none.
unique_fd open_root_folder(const std::string& path, mode_t mode) {
    ::mkdir(path.c_str(), mode);
    unique_fd folder = open_folder(path);
    struct stat st;
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != 0) return {};
    if ((st.st_mode & 07777) != mode && ::fchmod(folder.get(), mode) != 0) return {};
    return folder;
}

unique_fd open_staging() {
    unique_fd folder = open_root_folder(staging_folder(), 01777);
    if (!folder) throw refusal("the staging folder is not root's sticky folder", true);
    return folder;
}

unique_fd open_hold() {
    unique_fd folder = open_root_folder(hold_folder(), 0700);
    if (!folder) throw refusal("the hold folder is not root's own");
    return folder;
}

struct source_item {
    unique_fd folder;
    std::string name;
    struct stat st {};
};

// Checks `path` as a source: directly in the staging folder, a valid name,
// not a link, the caller's own, a folder (profiles) or a file or folder.
source_item open_source(std::string path, const move_caller& caller, bool profile) {
    if (path.size() > max_path_length) throw refusal("path too long");
    // The unpacked profile folder is sent with its trailing "/".
    if (profile && path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path.back() == '/') throw refusal("path ends in \"/\"");
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) throw refusal("not an absolute path");
    source_item item;
    item.name = path.substr(slash + 1);
    if (path.substr(0, slash) != staging_folder()) throw refusal("not directly in the staging folder");
    if (!is_valid_item_name(item.name)) throw refusal("name not allowed");
    item.folder = open_staging();
    if (::fstatat(item.folder.get(), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0)
        throw refusal(std::strerror(errno), errno == ENOENT);
    if (S_ISLNK(item.st.st_mode)) throw refusal("a link");
    if (item.st.st_uid != caller.uid) throw refusal("does not belong to the caller");
    if (profile ? !S_ISDIR(item.st.st_mode) : !(S_ISDIR(item.st.st_mode) || S_ISREG(item.st.st_mode)))
        throw refusal("neither a file nor a folder", profile);
    if (S_ISREG(item.st.st_mode) && item.st.st_nlink != 1) throw refusal("a file with other hard links");
    return item;
}

// A source taken out of the staging folder: the item `name` inside its own
// folder `move` of the hold folder.
struct held_item {
    unique_fd hold;
    std::string move;
    unique_fd move_folder;
    std::string name;
    std::string shown_path() const { return hold_folder() + "/" + move + "/" + name; }
};

// Renames the source into a new folder of the hold folder.
held_item take_source(source_item& source) {
    held_item held;
    held.hold = open_hold();
    std::string pattern = hold_folder() + "/" + move_prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) throw refusal("the hold folder cannot be used");
    held.move = pattern.substr(pattern.rfind('/') + 1);
    held.move_folder = open_folder_at(held.hold.get(), held.move);
    held.name = source.name;
    if (!held.move_folder ||
        ::renameat2(source.folder.get(), source.name.c_str(), held.move_folder.get(), held.name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlinkat(held.hold.get(), held.move.c_str(), AT_REMOVEDIR);
        throw refusal(error == EXDEV ? "lies on another file system" : std::strerror(error));
    }
    return held;
}

// Gives a held item back to the staging folder under its name; when the
// name was taken meanwhile it stays in the hold folder, untouched. False
// (errno telling why) when it stays.
bool return_to_staging(held_item& held, int staging) {
    if (::renameat2(held.move_folder.get(), held.name.c_str(), staging, held.name.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    ::unlinkat(held.hold.get(), held.move.c_str(), AT_REMOVEDIR);
    return true;
}

// Gives a refused item back (see return_to_staging); one that stays is logged.
void give_back(held_item& held, int staging) {
    if (!return_to_staging(held, staging))
        helper_log(log_error, "Refused item kept in the hold folder: %s: %s", held.shown_path().c_str(),
                   std::strerror(errno));
}

// The hold folder entries this run's moves marked as installed items'
// sources while the removal of earlier runs' sources runs beside them
// (from the start's first clean-up to the end of remove_left_sources),
// so that the removal passes them over.
struct marked_this_run {
    std::mutex mutex;
    bool noting = false;
    std::set<std::string> names;
};
marked_this_run& marked_sources() {
    static marked_this_run marked;
    return marked;
}

// Marks a held source as an installed item's (its move folder is renamed
// "installed-..."), so a later start removes what is left of it rather than
// give it back.
void mark_installed(held_item& held) {
    // Marked and noted at once, so the removal of earlier runs' sources
    // never meets the mark before the note.
    marked_this_run& noted = marked_sources();
    const std::lock_guard lock(noted.mutex);
    const std::string marked = installed_prefix + held.move.substr(std::strlen(move_prefix));
    if (::renameat2(held.hold.get(), held.move.c_str(), held.hold.get(), marked.c_str(), RENAME_NOREPLACE) == 0) {
        held.move = marked;
        if (noted.noting) noted.names.insert(marked);
        return;
    }
    // The name is taken by an earlier one: the item goes into a new folder.
    std::string pattern = hold_folder() + "/" + installed_prefix + "XXXXXX";
    if (::mkdtemp(pattern.data())) {
        const std::string fresh = pattern.substr(pattern.rfind('/') + 1);
        if (noted.noting) noted.names.insert(fresh);
        unique_fd folder = open_folder_at(held.hold.get(), fresh);
        if (folder && ::renameat2(held.move_folder.get(), held.name.c_str(), folder.get(), held.name.c_str(),
                                  RENAME_NOREPLACE) == 0) {
            ::unlinkat(held.hold.get(), held.move.c_str(), AT_REMOVEDIR);
            held.move = fresh;
            held.move_folder = std::move(folder);
            return;
        }
        ::unlinkat(held.hold.get(), fresh.c_str(), AT_REMOVEDIR);
    }
    helper_log(log_error, "Installed item's source not marked in the hold folder: %s", held.shown_path().c_str());
}

// Removes an installed item's source with the caller's own rights, within
// `bound`: its contents as the caller (the caller's own folders made
// writable first, as the caller), then its name in the hold folder. Whatever
// the caller may not remove, and whatever the bound leaves, stays in the hold
// folder. True when it was removed whole; `met` counts the entries met.
bool remove_source(held_item& held, const move_caller& caller, removal_bound& bound, std::size_t& met) {
    bool removed = false;
    struct stat st;
    if (::fstatat(held.move_folder.get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ++met;
        if (!S_ISDIR(st.st_mode)) {
            removed = ::unlinkat(held.move_folder.get(), held.name.c_str(), 0) == 0;
        } else if (const unique_fd folder = open_folder_at(held.move_folder.get(), held.name)) {
            // The contents as the caller, then the folder itself as root (the
            // hold folder is root's alone); read again while it is not empty.
            for (bool cleared = true, removed_any = true; cleared && removed_any && !removed;) {
                removed_any = false;
                {
                    caller_access as_caller(caller);
                    open_to_owner(folder.get());
                    folder_reader entries(folder.get());
                    cleared = clear_folder(entries, held.shown_path(), 0, met, removed_any, bound);
                }
                removed = cleared && ::unlinkat(held.move_folder.get(), held.name.c_str(), AT_REMOVEDIR) == 0;
            }
        }
    }
    return removed && ::unlinkat(held.hold.get(), held.move.c_str(), AT_REMOVEDIR) == 0;
}

// Removes the source of a move's installed item (see remove_source); what
// stays in the hold folder is logged.
bool dispose_of(held_item& held, const move_caller& caller, removal_bound bound) {
    std::size_t met = 0;
    const bool removed = remove_source(held, caller, bound, met);
    note_removal(held.shown_path(), met);
    note_bound(held.shown_path(), met, bound);
    if (!removed) helper_log(log_error, "Installed item's source kept in the hold folder: %s", held.shown_path().c_str());
    return removed;
}

struct copy_budget {
    std::size_t entries = 0;
    std::uint64_t bytes = 0;  // file sizes, holes included
    std::uint64_t space = 0;  // what the copy takes on disk, holes left out
};

std::string entry_kind(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Only folders and regular files are installed; anything else in the tree
// refuses the move, named by its path inside the item.
void require_file_or_folder(const struct stat& st, const std::string& shown) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw refusal("holds " + entry_kind(st.st_mode) + ": " + shown);
}

std::string too_many_entries() {
    return "more than " + std::to_string(max_move_entries) + " entries, the limit of one move";
}
std::string too_many_bytes() {
    return "more than " + std::to_string(max_move_bytes >> 20) + " MiB, the limit of one move";
}

std::string below_reserve(std::uint64_t reserve) {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f MiB", static_cast<double>(reserve) / (1 << 20));
    return std::string("the copy would leave less than ") + amount +
           " free on the destination's file system, its reserve (--reserve-mib)";
}

std::string below_inode_reserve(std::uint64_t reserve) {
    return "the copy would leave fewer than " + std::to_string(reserve) +
           " free inodes on the destination's file system, its inode reserve";
}

// Bytes and inodes (one an entry) a copy takes on a file system.
struct space_amount {
    std::uint64_t bytes = 0;
    std::uint64_t inodes = 0;

    bool none() const noexcept { return bytes == 0 && inodes == 0; }
    space_amount& operator+=(const space_amount& other) noexcept {
        bytes += other.bytes;
        inodes += other.inodes;
        return *this;
    }
    // Less `other`, never below none.
    space_amount& operator-=(const space_amount& other) noexcept {
        bytes -= std::min(bytes, other.bytes);
        inodes -= std::min(inodes, other.inodes);
        return *this;
    }
};

// Whether `wanted` more fits in `available` less `reserve` and what is
// `claimed` already.
bool fits(std::uint64_t available, std::uint64_t reserve, std::uint64_t claimed, std::uint64_t wanted) {
    return available >= reserve && available - reserve >= claimed && available - reserve - claimed >= wanted;
}

// The space that the moves in progress have claimed and not yet written,
// one account per file system (by device), across all moves.
std::mutex& claims_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<dev_t, space_amount>& claims() {
    static std::map<dev_t, space_amount> by_device;
    return by_device;
}

// What one move has claimed on its destination's file system, in bytes and
// in inodes. A move claims what its copy will take before it copies (refused
// when that does not fit), and claims each step before writing it, reading
// the free space and free inodes afresh; the claim of a written step is
// given back (the file system counts it now), and so is whatever the move
// did not use when it ends.
class space_claim {
public:
    explicit space_claim(int destination_fd) : fd_(destination_fd) {
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            throw refusal(std::string("the destination's free space cannot be read: ") + std::strerror(errno));
        device_ = st.st_dev;
    }
    ~space_claim() {
        const std::lock_guard lock(claims_mutex());
        give_back(ahead_);
        give_back(step_);
    }
    space_claim(const space_claim&) = delete;
    space_claim& operator=(const space_claim&) = delete;

    // Claims `amount` for the writes to come.
    void claim_ahead(const space_amount& amount) {
        const std::lock_guard lock(claims_mutex());
        take(amount);
        ahead_ += amount;
    }
    // Before writing up to `amount`: it comes out of what was claimed ahead,
    // and what that lacks is claimed now.
    void begin_step(const space_amount& amount) {
        const std::lock_guard lock(claims_mutex());
        const space_amount from_ahead{std::min(amount.bytes, ahead_.bytes), std::min(amount.inodes, ahead_.inodes)};
        space_amount lacking = amount;
        lacking -= from_ahead;
        take(lacking);
        ahead_ -= from_ahead;
        step_ += amount;
    }
    // After the step's writes.
    void end_step() {
        const std::lock_guard lock(claims_mutex());
        give_back(step_);
        step_ = {};
    }

private:
    // Adds `amount` to the file system's claims. Refused, naming the reserve,
    // when the free space (as unprivileged users see it) less the reserve no
    // longer covers every claim, and likewise for the free inodes on a file
    // system that counts them; both are read every time, as other writers
    // may have taken some.
    void take(const space_amount& amount) {
        struct statvfs fs {};
        if (::fstatvfs(fd_, &fs) != 0)
            throw refusal(std::string("the destination's free space cannot be read: ") + std::strerror(errno));
        const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        const std::uint64_t reserve = free_space_reserve(static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
        const std::uint64_t inode_reserve = free_inode_reserve(static_cast<std::uint64_t>(fs.f_files));
        space_amount& claimed = claims()[device_];
        std::optional<std::string> why;
        if (!fits(available, reserve, claimed.bytes, amount.bytes))
            why = below_reserve(reserve);
        else if (fs.f_files != 0 && !fits(fs.f_favail, inode_reserve, claimed.inodes, amount.inodes))
            why = below_inode_reserve(inode_reserve);
        if (why) {
            if (claimed.none()) claims().erase(device_);
            throw refusal(*why);
        }
        claimed += amount;
    }
    void give_back(const space_amount& amount) {
        const auto it = claims().find(device_);
        if (it == claims().end()) return;
        it->second -= amount;
        if (it->second.none()) claims().erase(it);
    }

    int fd_;
    dev_t device_ = 0;
    space_amount ahead_;  // claimed for the copy, not yet taken by a step
    space_amount step_;   // claimed for the step being written
};

// Each user's installs on a file system have a share of their own. Every
// installed item records its installer and what it took (bytes on disk and
// inodes) in an attribute only root may write, set on the stage before it is
// swapped in, so the record comes and goes with the item; a source the
// bound of its removal left in the hold folder records its user likewise.
// The counts are made from these records, per file system, at a file
// system's first move after a start, and again before a user is refused; in
// between every swap moves them (an install adds to its user and takes the
// item it replaces off its installer's count).
constexpr const char* owner_attribute = "trusted.HeronTool.owner";

struct owner_record {
    uid_t uid = 0;
    space_amount amount;
};

std::string owner_text(const owner_record& record) {
    return std::to_string(record.uid) + " " + std::to_string(record.amount.bytes) + " " +
           std::to_string(record.amount.inodes);
}

std::optional<owner_record> parse_owner(const char* text, ssize_t size) {
    if (size <= 0 || size >= 64) return std::nullopt;
    const std::string value(text, static_cast<std::size_t>(size));
    unsigned long long numbers[3];
    const char* at = value.c_str();
    for (unsigned long long& number : numbers) {
        if (*at < '0' || *at > '9') return std::nullopt;
        char* end = nullptr;
        errno = 0;
        number = std::strtoull(at, &end, 10);
        if (errno != 0) return std::nullopt;
        at = end;
        if (&number != &numbers[2] && *at++ != ' ') return std::nullopt;
    }
    if (*at != '\0' || numbers[0] > std::numeric_limits<uid_t>::max()) return std::nullopt;
    return owner_record{static_cast<uid_t>(numbers[0]), {numbers[1], numbers[2]}};
}

std::optional<owner_record> read_owner(const std::string& path) {
    char value[64];
    return parse_owner(value, ::lgetxattr(path.c_str(), owner_attribute, value, sizeof value));
}

void write_owner(int fd, const owner_record& record, const std::string& shown_path) {
    const std::string value = owner_text(record);
    if (::fsetxattr(fd, owner_attribute, value.data(), value.size(), 0) != 0)
        helper_log(log_error, "The installer of %s is not recorded: %s", shown_path.c_str(), std::strerror(errno));
}

// The counts of one file system: what each user's installs hold, and what
// moves under way have claimed.
struct device_shares {
    bool counted = false;
    std::chrono::steady_clock::time_point counted_at;
    std::map<uid_t, space_amount> held;
    std::map<uid_t, space_amount> claimed;
};

std::mutex& shares_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<dev_t, device_shares>& shares() {
    static std::map<dev_t, device_shares> by_device;
    return by_device;
}

// Counts the records of the items on `device` afresh: the destination
// folders' items (stages left out) and the hold folder's installed items'
// sources. Called with shares_mutex held.
void count_shares(dev_t device, device_shares& counts) {
    counts.held.clear();
    const std::string folders[] = {
        velmora::platform::maker_sable_resources_folder(), velmora::platform::maker_resources_folder(),
        velmora::platform::resources_install_folder(), velmora::platform::profiles_folder(), hold_folder()};
    for (const std::string& path : folders) {
        const std::string folder_path = without_trailing_slashes(path);
        unique_fd folder = open_folder(folder_path);
        struct stat st;
        if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_dev != device) continue;
        const bool hold = folder_path == hold_folder();
        folder_reader names(folder.get());
        while (const std::optional<std::string> name = names.next()) {
            if (hold ? name->rfind(installed_prefix, 0) != 0 : name->rfind(stage_prefix, 0) == 0) continue;
            if (const std::optional<owner_record> record = read_owner(folder_path + "/" + *name))
                counts.held[record->uid] += record->amount;
        }
    }
    counts.counted = true;
    counts.counted_at = std::chrono::steady_clock::now();
}

device_shares& counted_shares(dev_t device) {
    device_shares& counts = shares()[device];
    if (!counts.counted) count_shares(device, counts);
    return counts;
}

std::string share_refused(const std::string& share, const char* option) {
    return "the copy would take the user's installs past their share of " + share +
           " on the destination's file system (" + option + ")";
}

// The share of each user's installs on a file system, and the claim of one
// move against its user's: the move claims what its copy will take before
// it copies, settles on what the copy took before the swap, and the swap
// turns the claim into the user's count.
class share_claim {
public:
    share_claim(int destination_fd, uid_t uid, const space_amount& amount) : uid_(uid) {
        struct stat st;
        struct statvfs fs {};
        if (::fstat(destination_fd, &st) != 0 || ::fstatvfs(destination_fd, &fs) != 0)
            throw refusal(std::string("the destination's free space cannot be read: ") + std::strerror(errno));
        device_ = st.st_dev;
        const std::uint64_t bytes = stated_share_bytes.load();
        const std::uint64_t inodes = stated_share_inodes.load();
        share_.bytes =
            bytes != no_stated_reserve ? bytes : user_share_bytes(static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
        share_.inodes = inodes != no_stated_reserve ? inodes
                        : fs.f_files != 0          ? user_share_inodes(static_cast<std::uint64_t>(fs.f_files))
                                                   : no_stated_reserve;
        const std::lock_guard lock(shares_mutex());
        claim(amount);
    }
    ~share_claim() {
        const std::lock_guard lock(shares_mutex());
        give_back();
    }
    share_claim(const share_claim&) = delete;
    share_claim& operator=(const share_claim&) = delete;

    // The copy took `taken`: it must fit as well, in place of the claim.
    void settle(const space_amount& taken) {
        const std::lock_guard lock(shares_mutex());
        give_back();
        claim(taken);
    }
    // Swaps the copy in (`swap` says whether it did) and moves the counts:
    // the claim to this user's, `replaced` (the item swapped out) off its
    // installer's.
    template <class Swap>
    bool swap_in(Swap swap, const std::optional<owner_record>& replaced) {
        const std::lock_guard lock(shares_mutex());
        if (!swap()) return false;
        // Counts not made yet are made later from the records as they are now.
        device_shares& counts = shares()[device_];
        if (counts.counted) {
            counts.held[uid_] += claimed_;
            if (replaced) counts.held[replaced->uid] -= replaced->amount;
        }
        give_back();
        return true;
    }
    const space_amount& claimed() const { return claimed_; }

private:
    // Called with shares_mutex held.
    void claim(const space_amount& amount) {
        device_shares* counts = &counted_shares(device_);
        std::optional<std::string> why = over_share(*counts, amount);
        // Items may have been removed since the count: count again before
        // refusing, at most once a second.
        if (why && std::chrono::steady_clock::now() - counts->counted_at >= std::chrono::seconds(1)) {
            count_shares(device_, *counts);
            why = over_share(*counts, amount);
        }
        if (why) throw refusal(*why);
        counts->claimed[uid_] += amount;
        claimed_ = amount;
    }
    void give_back() {
        const auto found = shares().find(device_);
        if (found != shares().end()) found->second.claimed[uid_] -= claimed_;
        claimed_ = {};
    }
    std::optional<std::string> over_share(device_shares& counts, const space_amount& amount) const {
        space_amount used = counts.held[uid_];
        used += counts.claimed[uid_];
        if (!fits(share_.bytes, 0, used.bytes, amount.bytes)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(share_.bytes) / (1 << 20));
            return share_refused(text, "--share-mib");
        }
        if (share_.inodes != no_stated_reserve && !fits(share_.inodes, 0, used.inodes, amount.inodes))
            return share_refused(std::to_string(share_.inodes) + " inodes", "--share-inodes");
        return std::nullopt;
    }

    uid_t uid_;
    dev_t device_ = 0;
    space_amount share_;
    space_amount claimed_;
};

// A source the bound of its removal left in the hold folder: counted
// against its user on the hold folder's file system until a later start
// removes it.
void count_left_source(const held_item& held, const owner_record& record) {
    struct stat st;
    if (::fstat(held.move_folder.get(), &st) != 0) return;
    // Recorded under the lock, so a count made meanwhile takes it once.
    const std::lock_guard lock(shares_mutex());
    write_owner(held.move_folder.get(), record, held.shown_path());
    const auto found = shares().find(st.st_dev);
    if (found != shares().end() && found->second.counted) found->second.held[record.uid] += record.amount;
}

std::uint64_t whole_blocks(std::uint64_t bytes) { return (bytes + entry_space - 1) / entry_space * entry_space; }

// Copies the regular file `in` into `out` extent by extent: holes are
// skipped (SEEK_DATA/SEEK_HOLE) and stay holes, so a sparse source takes no
// more room installed than it took staged. Each step of at most claim_step
// bytes is claimed before it is written; the size is checked as the copy
// goes, as the source may still grow.
void copy_file_data(int in, int out, copy_budget& budget, space_claim& claim) {
    const std::uint64_t start = budget.bytes;
    std::vector<char> buffer(1 << 16);
    off_t position = 0;
    for (;;) {
        const off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole, or nothing, is left
            throw refusal(std::string("a file cannot be read: ") + std::strerror(errno));
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) throw refusal(std::string("a file cannot be read: ") + std::strerror(errno));
        position = data;
        while (position < hole) {
            const off_t step_end = std::min<off_t>(hole, position + static_cast<off_t>(claim_step));
            const std::uint64_t step_space = whole_blocks(static_cast<std::uint64_t>(position) % entry_space +
                                                          static_cast<std::uint64_t>(step_end - position));
            claim.begin_step({step_space, 0});
            budget.space += step_space;
            while (position < step_end) {
                const auto want =
                    static_cast<std::size_t>(std::min<off_t>(step_end - position, static_cast<off_t>(buffer.size())));
                const ssize_t n = ::pread(in, buffer.data(), want, position);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw refusal("a file cannot be read");
                if (n == 0) {
                    hole = position;  // the file was cut short meanwhile
                    break;
                }
                if (start + static_cast<std::uint64_t>(position) + static_cast<std::uint64_t>(n) > max_move_bytes)
                    throw refusal(too_many_bytes());
                if (::lseek(out, position, SEEK_SET) != position ||
                    !velmora::platform::write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                    throw refusal(std::string("a file cannot be written: ") + std::strerror(errno));
                position += n;
            }
            claim.end_step();
            if (copy_hook()) copy_hook()();
        }
        position = hole;
    }
    // A hole at the end is kept as the file's length.
    struct stat st {};
    if (::fstat(in, &st) != 0) throw refusal("a file cannot be read");
    const off_t size = std::max(st.st_size, position);
    if (start + static_cast<std::uint64_t>(size) > max_move_bytes) throw refusal(too_many_bytes());
    if (::ftruncate(out, size) != 0) throw refusal(std::string("a file cannot be written: ") + std::strerror(errno));
    budget.bytes = start + static_cast<std::uint64_t>(size);
}

// Copies the held entry `name` of `src_dir` as the new root-owned entry
// `dst_name` of `dst_dir`; `shown` is its path inside the item. Everything
// must belong to the caller and be a folder or a file without other hard
// links; entries below the top are opened with the caller's file access and
// never through a link. Whatever the staged modes, every folder gets 755 and
// every file 644, except a profile folder's profile files (directly inside),
// which get 755.
void copy_entry(int src_dir, const std::string& name, const std::string& shown, int dst_dir,
                const std::string& dst_name, const move_caller& caller, int depth, bool profile, copy_budget& budget,
                space_claim& claim) {
    std::optional<caller_access> as_caller;
    if (depth > 0) as_caller.emplace(caller);
    struct stat st;
    if (::fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw refusal("entry vanished");
    if (st.st_uid != caller.uid) throw refusal("holds an entry of another owner");
    if (++budget.entries > max_move_entries) throw refusal(too_many_entries());
    budget.space += entry_space;
    require_file_or_folder(st, shown);
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) throw refusal("holds a file with other hard links");
    unique_fd in(::openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!in || ::fstat(in.get(), &opened) != 0) throw refusal("an entry cannot be read");
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || opened.st_uid != caller.uid ||
        (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
        throw refusal("entry changed while it was copied");
    // The staged modes count for nothing: what is installed is readable by all.
    mode_t mode = S_ISDIR(opened.st_mode) ? 0755 : 0644;
    if (profile && depth == 1 && is_profile_file_name(name)) mode = 0755;

    if (S_ISREG(opened.st_mode)) {
        if (opened.st_nlink != 1) throw refusal("holds a file with other hard links");
        if (budget.bytes + static_cast<std::uint64_t>(opened.st_size) > max_move_bytes) throw refusal(too_many_bytes());
        ::fcntl(in.get(), F_SETFL, 0);
        as_caller.reset();
        claim.begin_step({entry_space, 1});
        unique_fd out(::openat(dst_dir, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) throw refusal(std::string("a file cannot be created: ") + std::strerror(errno));
        claim.end_step();
        copy_file_data(in.get(), out.get(), budget, claim);
        if (::fchown(out.get(), 0, 0) != 0 || ::fchmod(out.get(), mode) != 0)
            throw refusal("a file cannot be completed");
        return;
    }
    if (depth >= max_open_folders) throw refusal("nested too deeply");
    // Each child is counted against the limits as it is read.
    folder_reader children(in.get());
    as_caller.reset();
    claim.begin_step({entry_space, 1});
    if (::mkdirat(dst_dir, dst_name.c_str(), 0700) != 0)
        throw refusal(std::string("a folder cannot be created: ") + std::strerror(errno));
    claim.end_step();
    unique_fd out = open_folder_at(dst_dir, dst_name);
    if (!out) throw refusal("a folder cannot be created");
    while (const std::optional<std::string> child = children.next())
        copy_entry(in.get(), *child, shown + "/" + *child, out.get(), *child, caller, depth + 1, profile, budget, claim);
    if (::fchown(out.get(), 0, 0) != 0 || ::fchmod(out.get(), mode) != 0) throw refusal("a folder cannot be completed");
}

// Counts the held tree against the limits of one move as its entries are
// read (a folder over the entry limit is not read further), refuses any
// entry that is neither a file nor a folder, and sums what its copy would
// take on disk, before anything is copied (the copy checks again, as the tree may
// still change). Entries below the top are looked at with the caller's file
// access.
void measure(int dirfd, const std::string& name, const std::string& shown, const move_caller& caller, int depth,
             copy_budget& budget) {
    std::optional<caller_access> as_caller;
    if (depth > 0) as_caller.emplace(caller);
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw refusal("entry vanished");
    if (++budget.entries > max_move_entries) throw refusal(too_many_entries());
    require_file_or_folder(st, shown);
    budget.space += entry_space;
    if (S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        budget.bytes += size;
        // Blocks allocated past the end are not copied.
        budget.space += std::min(static_cast<std::uint64_t>(st.st_blocks) * 512,
                                 (size + entry_space - 1) / entry_space * entry_space);
    }
    if (budget.bytes > max_move_bytes) throw refusal(too_many_bytes());
    if (!S_ISDIR(st.st_mode) || depth >= max_open_folders) return;
    unique_fd folder = open_folder_at(dirfd, name);
    if (!folder) return;
    folder_reader children(folder.get());
    while (const std::optional<std::string> child = children.next())
        measure(folder.get(), *child, shown + "/" + *child, caller, depth + 1, budget);
}

// Takes the source out of the staging folder, copies it beside its
// destination under the stage name and swaps the copy in; the replaced item
// and the source are removed afterwards.
void install_item(source_item& source, int dest_fd, const std::string& dest_folder, const std::string& dest_name,
                  const move_caller& caller, bool profile) {
    const std::string stage = std::string(stage_prefix) + dest_name;
    const std::string stage_path = dest_folder + "/" + stage;
    held_item held;
    owner_record installed{caller.uid, {}};
    {
        // The source is removed after the destination is released: a source
        // that its user keeps filling holds no other user's move.
        const destination_lock one_move_at_a_time(dest_folder + "/" + dest_name);
        if (!remove_tree_at(dest_fd, stage, stage_path)) throw refusal("earlier work cannot be removed");
        held = take_source(source);
        if (hold_hook()) hold_hook()();
        try {
            struct stat st;
            if (::fstatat(held.move_folder.get(), held.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                st.st_dev != source.st.st_dev || st.st_ino != source.st.st_ino)
                throw refusal("changed while it was moved");
            copy_budget measured;
            measure(held.move_folder.get(), held.name, held.name, caller, 0, measured);
            space_claim claim(dest_fd);
            // An inode more for the installer's record (on some file systems,
            // tmpfs among them, an attribute takes a part of one).
            claim.claim_ahead({measured.space, measured.entries + 1});
            share_claim share(dest_fd, caller.uid, {measured.space, measured.entries});
            copy_budget budget;
            try {
                copy_entry(held.move_folder.get(), held.name, held.name, dest_fd, stage, caller, 0, profile, budget, claim);
                if (const auto why = check_as_caller(dest_fd, stage, kind_of_install(dest_name, profile), caller))
                    throw refusal(*why);
                share.settle({budget.space, budget.entries});
                installed.amount = share.claimed();
                const unique_fd staged(::openat(dest_fd, stage.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!staged) throw refusal("the copy cannot be opened");
                claim.begin_step({0, 1});
                write_owner(staged.get(), installed, stage_path);
                claim.end_step();
            } catch (const refusal&) {
                remove_tree_at(dest_fd, stage, stage_path);
                throw;
            }
            if (stage_hook()) stage_hook()();
            struct stat existing;
            const bool replacing = ::fstatat(dest_fd, dest_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
            const std::optional<owner_record> replaced =
                replacing ? read_owner(dest_folder + "/" + dest_name) : std::nullopt;
            int error = 0;
            const auto swap = [&] {
                if (::renameat2(dest_fd, stage.c_str(), dest_fd, dest_name.c_str(),
                                replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
                    return true;
                error = errno;
                return false;
            };
            if (!share.swap_in(swap, replaced)) {
                remove_tree_at(dest_fd, stage, stage_path);
                throw refusal(std::strerror(error));
            }
            if (replacing) remove_tree_at(dest_fd, stage, stage_path);
        } catch (const refusal&) {
            give_back(held, source.folder.get());
            throw;
        }
        mark_installed(held);
    }
    if (!dispose_of(held, caller, one_removal_bound())) count_left_source(held, installed);
}

} // namespace

bool is_valid_item_name(std::string_view name) noexcept {
    return !name.empty() && name.size() <= max_name_length && name.find('/') == std::string_view::npos &&
           name.back() != '.' && name.rfind(stage_prefix, 0) != 0;
}

bool is_profile_file_name(std::string_view name) noexcept {
    if (name.size() < 10) return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot);
    return extension == ".tin" || extension == ".bin" || extension == ".tun" || extension == ".pack";
}

void ensure_folder(const std::string& path) {
    ::mkdir(without_trailing_slashes(path).c_str(), 0775);
    unique_fd folder = open_folder(path);
    if (folder) ::fchmod(folder.get(), 0775);
}

void ensure_parent_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    ensure_folder(slash == std::string::npos ? path : path.substr(0, slash));
}

bool remove_tree(const std::string& path) {
    const std::string trimmed = without_trailing_slashes(path);
    const std::size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    unique_fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno == ENOENT;
    return remove_tree_at(folder.get(), name, trimmed);
}

void move_into_folder(const std::string& argument, const std::string& folder, std::string& status,
                      const move_caller& caller) {
    // "source" alone installs under the source's own name; "source\nname"
    // under `name`, so a source can carry a name no other user can take first.
    const std::size_t line_feed = argument.find('\n');
    const std::string source = argument.substr(0, line_feed);
    const std::optional<std::string> installed_name =
        line_feed == std::string::npos ? std::nullopt : std::optional(argument.substr(line_feed + 1));
    helper_log(log_info, "Moving file: %s to %s", source.c_str(), folder.c_str());
    try {
        if (installed_name && !is_valid_item_name(*installed_name)) throw refusal("not a valid installed name");
        source_item item = open_source(source, caller, false);
        const std::string dest_folder = without_trailing_slashes(folder);
        unique_fd dest = open_folder(dest_folder);
        if (!dest) throw refusal("destination folder cannot be opened");
        install_item(item, dest.get(), dest_folder, installed_name ? *installed_name : item.name, caller, false);
        status = "File moved successfully: " + source + " from " + folder;
        helper_log(log_info, "%s", status.c_str());
    } catch (const refusal& r) {
        helper_log(log_error, "Move refused: %s: %s", source.c_str(), r.what());
        status = "Error moving file: " + source + " from " + folder;
        helper_log(log_error, "Error moving file: %s", source.c_str());
    }
}

void move_profile(std::string_view argument, const move_caller& caller) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= argument.size() && lines.size() < 2;) {
        std::size_t end = argument.find('\n', start);
        if (end == std::string_view::npos) end = argument.size();
        if (end > start) lines.emplace_back(argument.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() < 2) {
        helper_log(log_error, "Profile move refused: no destination folder given");
        return;
    }
    const std::string profiles = velmora::platform::profiles_folder();
    std::string destination = lines[1];
    if (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    const std::size_t slash = destination.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : destination.substr(slash + 1);
    if (destination.size() > max_path_length || slash == std::string::npos ||
        destination.substr(0, slash) != profiles || !is_valid_item_name(name)) {
        helper_log(log_error, "Profile move refused: %s is not a profile folder", destination.c_str());
        return;
    }
    try {
        source_item item = open_source(lines[0], caller, true);
        ensure_parent_folder(profiles + "/" + name);
        unique_fd source_folder = open_folder_at(item.folder.get(), item.name);
        bool found = false;
        if (source_folder) {
            // The folder itself is one entry of the move.
            folder_reader entries(source_folder.get());
            for (std::size_t read = 1; !found;) {
                const std::optional<std::string> entry = entries.next();
                if (!entry) break;
                if (++read > max_move_entries) throw refusal(too_many_entries());
                found = is_profile_file_name(*entry);
            }
        }
        if (!found) {
            helper_log(log_error, "Failed, profile not found");
            return;
        }
        unique_fd dest = open_folder(profiles);
        if (!dest) throw refusal("profiles folder cannot be opened");
        install_item(item, dest.get(), profiles, name, caller, true);
    } catch (const refusal& r) {
        if (r.missing())
            helper_log(log_error, "Failed, profile not found");
        else
            helper_log(log_error, "Profile move refused: %s: %s", lines[0].c_str(), r.what());
    }
}

std::uint64_t free_space_reserve(std::uint64_t file_system_bytes) {
    const std::uint64_t stated = stated_reserve.load();
    return stated != no_stated_reserve ? stated : std::min(file_system_bytes / 20, max_default_reserve);
}

void set_free_space_reserve(std::optional<std::uint64_t> bytes) {
    stated_reserve.store(bytes ? std::min(*bytes, no_stated_reserve - 1) : no_stated_reserve);
}

std::uint64_t user_share_bytes(std::uint64_t file_system_bytes) {
    return (file_system_bytes - std::min(file_system_bytes, free_space_reserve(file_system_bytes))) / share_part;
}

std::uint64_t user_share_inodes(std::uint64_t file_system_inodes) {
    return (file_system_inodes - free_inode_reserve(file_system_inodes)) / share_part;
}

void set_user_share(std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> inodes) {
    stated_share_bytes.store(bytes ? std::min(*bytes, no_stated_reserve - 1) : no_stated_reserve);
    stated_share_inodes.store(inodes ? std::min(*inodes, no_stated_reserve - 1) : no_stated_reserve);
}

share_use installs_held(const std::string& folder, uid_t uid) {
    struct stat st;
    if (::stat(without_trailing_slashes(folder).c_str(), &st) != 0) return {};
    const std::lock_guard lock(shares_mutex());
    const space_amount held = counted_shares(st.st_dev).held[uid];
    return {held.bytes, held.inodes};
}

void forget_share_counts() {
    const std::lock_guard lock(shares_mutex());
    for (auto& [device, counts] : shares()) counts.counted = false;
}

std::uint64_t free_inode_reserve(std::uint64_t file_system_inodes) {
    return std::min(file_system_inodes / 20, max_inode_reserve);
}

std::string hold_folder() { return velmora::platform::product_folder() + "/.HeronTool-hold"; }

bool prepare_staging_folders() {
    try {
        open_staging();
        open_hold();
        return true;
    } catch (const refusal& r) {
        helper_log(log_error, "Moves refused: %s", r.what());
        return false;
    }
}

namespace {

// Opens the hold folder's entry `move` as `held`, naming the one item it
// holds, whose status goes in `st`; an empty entry is removed. False when
// there is no item to act on.
bool open_hold_entry(held_item& held, const std::string& move, struct stat& st) {
    held.move = move;
    held.move_folder = open_folder_at(held.hold.get(), move);
    if (!held.move_folder) return false;
    folder_reader names(held.move_folder.get());
    const std::optional<std::string> name = names.next();
    if (!name) {
        ::unlinkat(held.hold.get(), move.c_str(), AT_REMOVEDIR);
        return false;
    }
    if (::fstatat(held.move_folder.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    held.name = *name;
    return true;
}

// What a start's clean-up did with one user's held sources.
struct user_tally {
    std::size_t done = 0;  // given back, or removed
    std::size_t left = 0;  // kept in the hold folder
};

// One line per user, those with the most sources first, up to
// max_user_counts_written users, the rest summed up in one line, however
// many sources the clean-up met: "<what> of user <uid><whose>: <n> <done>,
// <m> <left>".
void log_tallies(const std::map<uid_t, user_tally>& tallies, const char* what, const char* whose, const char* done,
                 const char* left) {
    std::vector<std::pair<uid_t, user_tally>> users(tallies.begin(), tallies.end());
    std::stable_sort(users.begin(), users.end(), [](const auto& a, const auto& b) {
        return a.second.done + a.second.left > b.second.done + b.second.left;
    });
    user_tally rest;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& [uid, tally] = users[i];
        if (i < max_user_counts_written) {
            helper_log(log_info, "%s of user %u%s: %zu %s, %zu %s", what, static_cast<unsigned>(uid), whose, tally.done,
                       done, tally.left, left);
        } else {
            rest.done += tally.done;
            rest.left += tally.left;
        }
    }
    if (users.size() > max_user_counts_written)
        helper_log(log_info, "%s of %zu other users%s: %zu %s, %zu %s", what, users.size() - max_user_counts_written,
                   whose, rest.done, done, rest.left, left);
}

} // namespace

void clear_unfinished_moves() {
    // From here on, until the removal of earlier runs' sources ends, the
    // moves note the sources they mark.
    {
        marked_this_run& noted = marked_sources();
        const std::lock_guard lock(noted.mutex);
        noted.noting = true;
    }
    const std::string folders[] = {
        velmora::platform::maker_sable_resources_folder(), velmora::platform::maker_resources_folder(),
        velmora::platform::resources_install_folder(), velmora::platform::profiles_folder()};
    for (const std::string& path : folders) {
        const std::string folder_path = without_trailing_slashes(path);
        unique_fd folder = open_folder(folder_path);
        if (!folder) continue;
        // Read one name at a time, as the folders may hold many installed
        // items; an entry a stream passes over as others go is met at the
        // next start.
        folder_reader names(folder.get());
        while (const std::optional<std::string> name = names.next())
            if (name->rfind(stage_prefix, 0) == 0) {
                helper_log(log_info, "Removing unfinished move: %s", name->c_str());
                remove_tree_at(folder.get(), *name, folder_path + "/" + *name);
            }
    }
    // Sources of moves that were interrupted go back to the staging folder
    // (a move of their name may need them); what is left of installed items'
    // sources is remove_left_sources' to remove.
    std::map<uid_t, user_tally> tallies;
    try {
        unique_fd staging = open_staging();
        held_item held;
        held.hold = open_hold();
        folder_reader moves(held.hold.get());
        while (const std::optional<std::string> move = moves.next()) {
            struct stat st;
            if (move->rfind(move_prefix, 0) != 0 || !open_hold_entry(held, *move, st)) continue;
            user_tally& tally = tallies[st.st_uid];
            ++(return_to_staging(held, staging.get()) ? tally.done : tally.left);
        }
    } catch (const refusal& r) {
        helper_log(log_error, "Moves refused: %s", r.what());
    }
    log_tallies(tallies, "Sources of unfinished moves", "", "given back", "kept in the hold folder (their names are taken)");
    // What the users' installs hold is counted afresh.
    forget_share_counts();
}

void remove_left_sources() {
    // Each source within the bound of one removal, all within its time;
    // after that, or once the helper stops, the rest is only counted.
    std::map<uid_t, user_tally> tallies;
    bool ended = false;
    try {
        held_item held;
        held.hold = open_hold();
        folder_reader moves(held.hold.get());
        const auto deadline = removal_now() + max_removal_time;
        while (const std::optional<std::string> move = moves.next()) {
            if (removals_stopped.load()) break;
            if (move->rfind(installed_prefix, 0) != 0) continue;
            {
                marked_this_run& noted = marked_sources();
                const std::lock_guard lock(noted.mutex);
                if (noted.names.count(*move) != 0) continue;
            }
            struct stat st;
            if (!open_hold_entry(held, *move, st)) continue;
            user_tally& tally = tallies[st.st_uid];
            if (ended) {
                ++tally.left;
                continue;
            }
            removal_bound bound = one_removal_bound();
            bound.deadline = std::min(*bound.deadline, deadline);
            bound.quiet = true;
            std::size_t met = 0;
            ++(remove_source(held, move_caller{st.st_uid, st.st_gid}, bound, met) ? tally.done : tally.left);
            ended = bound.reached && (removals_stopped.load() || removal_now() >= deadline);
        }
    } catch (const refusal& r) {
        helper_log(log_error, "Moves refused: %s", r.what());
    }
    {
        marked_this_run& noted = marked_sources();
        const std::lock_guard lock(noted.mutex);
        noted.noting = false;
        noted.names.clear();
    }
    // The removed sources leave their users' counts.
    forget_share_counts();
    log_tallies(tallies, "Sources of installed items", " left by earlier runs", "removed", "left in the hold folder");
    if (removals_stopped.load())
        helper_log(log_info, "Removal of the sources earlier runs left stopped: the helper is stopping");
    else if (ended)
        helper_log(log_info, "Removal of the sources earlier runs left stopped at its bound (%lld seconds); the rest "
                             "is removed at the next start",
                   static_cast<long long>(max_removal_time.count()));
}

void remove_stale_stages() {
    clear_unfinished_moves();
    remove_left_sources();
}

void set_stage_hook(std::function<void()> hook) { stage_hook() = std::move(hook); }
void set_hold_hook(std::function<void()> hook) { hold_hook() = std::move(hook); }
void set_copy_hook(std::function<void()> hook) { copy_hook() = std::move(hook); }
void stop_removals(bool stopped) { removals_stopped.store(stopped); }
void set_removal_clock(std::function<std::chrono::steady_clock::time_point()> clock) { removal_clock() = std::move(clock); }

} // namespace heron
