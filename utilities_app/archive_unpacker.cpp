/*
 * Turns a zip archive into a folder of plain files and reports their sizes and CRC-32 values.
 * check_entries walks the headers first and sums the stated sizes; only when it returns an empty
 * string do the unpack functions create the target folder and call unpack_into, which opens the
 * archive again, writes through descriptors relative to that folder, flattens it and reads the
 * result back. Refusals travel as text, with an empty string or nullopt meaning accepted. The
 * target must be new, because a failure after its creation deletes it with its contents. The
 * describe and remove functions walk existing trees with the same helpers.
 */
#include "utilities_app/archive_unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/write_all.h"
#include "utilities_app/download_staging.h"

namespace vlutilities {

namespace {

// Counted in bytes, not characters: a name of 128 two-byte UTF-8 letters has 256 bytes and is
// refused.
constexpr std::size_t max_component_length = 255;

// Owns one descriptor and closes it on destruction. A negative value means none is held, so the
// result of a failed open can be passed straight in and tested afterwards. Declaring the moves
// removes the copies, which keeps one descriptor from being closed twice.
class fd_holder {
public:
    explicit fd_holder(int fd = -1) : fd_(fd) {}
    ~fd_holder() {
        if (fd_ >= 0) ::close(fd_);
    }
    fd_holder(fd_holder&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // Swaps instead of closing: the old descriptor goes to the source and is closed when that is
    // destroyed. With a temporary, as in root = fd_holder(), this happens at the end of the
    // statement.
    fd_holder& operator=(fd_holder&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

using archive_ptr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Only the zip format is enabled, so a file of another format is not recognised. On failure the
// pointer is null and `error` is set; the text is copied before reset frees the archive that owns
// it.
archive_ptr open_archive(std::string const& path, std::string& error) {
    archive_ptr a(archive_read_new(), &archive_read_free);
    if (!a) {
        error = "out of memory";
        return a;
    }
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot be opened";
        a.reset();
    }
    return a;
}

// The components of an entry name, or why the name is refused.
std::optional<std::vector<std::string>> components(const char* name, std::string& why) {
    if (!name || !*name) {
        why = "an entry without a name";
        return std::nullopt;
    }
    const std::string text = name;
    // Has to be caught before splitting, which drops empty parts and would turn "/etc/x" into the
    // relative "etc/x".
    if (text.front() == '/') {
        why = "an absolute name";
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Each round moves `start` past the slash it found. For "a/b" it goes 0, 2, 4 and stops above
    // the size of 3; for "a/" the round at 2 yields an empty part, which is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        // Leaves one spelling for equal paths: "./a//b/" becomes a, b.
        if (part.empty() || part == ".") continue;
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..") {
            why = "a name with \"..\"";
            return std::nullopt;
        }
        if (part.size() > max_component_length) {
            why = "a name component longer than 255 bytes";
            return std::nullopt;
        }
        // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
        // signed and count as control characters.
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
                why = "a name with a control character or a backslash";
                return std::nullopt;
            }
        parts.push_back(part);
    }
    // Reached by names such as "./", whose parts were all dropped. unpack_into depends on at least
    // one part, as it uses parts.back() and parts.size() - 1.
    if (parts.empty()) {
        why = "an entry without a name";
        return std::nullopt;
    }
    // The last component counts too, so with a limit of 32 a file can lie below at most 31
    // folders.
    if (parts.size() > max_archive_depth) {
        why = "a name nested too deep";
        return std::nullopt;
    }
    return parts;
}

// Why `entry` may not be unpacked, or nothing.
std::optional<std::string> refuse_entry(archive_entry* entry, std::vector<std::string>* parts) {
    std::string why;
    auto names = components(archive_entry_pathname(entry), why);
    if (!names) return why;
    // Asked separately from the type, because an entry can be a hard link and still carry the type
    // of a regular file.
    if (archive_entry_hardlink(entry)) return "a hard link";
    if (archive_entry_symlink(entry)) return "a symbolic link";
    const auto type = archive_entry_filetype(entry);
    // An entry with no type set matches neither constant and is refused as well.
    if (type != AE_IFREG && type != AE_IFDIR) return type == AE_IFLNK ? "a symbolic link" : "an entry that is neither a file nor a folder";
    // Filled only for an accepted entry; check_entries passes null because it needs the verdict
    // alone.
    if (parts) *parts = std::move(*names);
    return std::nullopt;
}

// Keeps a name from the archive on one line of a message: a newline becomes the four characters
// \x0a. Null gives an empty pair of quotes, and bytes from 0x80 up pass unchanged.
std::string quoted(const char* name) {
    std::string out = "\"";
    for (const char* p = name ? name : ""; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Opens (creating when missing) the folders `parts[0..count)` below `root`.
fd_holder open_folders(int root, std::vector<std::string> const& parts, std::size_t count, std::string& error) {
    // A duplicate, so the caller's `root` stays open when `current` is replaced. With a count of
    // 0, as for a file at the top level, the duplicate itself is returned.
    fd_holder current(::dup(root));
    for (std::size_t i = 0; i < count && current; ++i) {
        // An existing name is no error here, since many entries can share a folder; the openat
        // below decides whether it really is one.
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return fd_holder();
        }
        // Going one component at a time from the folder just opened, with O_NOFOLLOW, makes a link
        // at any level fail instead of leading out of `root`. O_DIRECTORY does the same for a file
        // of that name.
        fd_holder next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            error = std::strerror(errno);
            return fd_holder();
        }
        current = std::move(next);
    }
    return current;
}

// Gathers the names before returning, so callers can remove or rename entries without disturbing a
// running readdir.
std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor given to fdopendir, so the caller's own cannot be handed
    // over. Opening "." also gives a separate read position, which a dup would share with
    // `folder`.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// Empties a folder before removing it, since unlinkat takes only empty ones, and stops at the
// first failure with the rest left in place. A name that is already gone counts as removed.
bool remove_at(int parent, std::string const& name, int depth) {
    struct stat st;
    // Looks at a link itself, so the link is unlinked and its target is left alone.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // Every level of the recursion keeps a descriptor open, and this bounds how many. Unpacked
        // trees stay well below it, at max_archive_depth.
        if (depth > 64) return false;
        fd_holder folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return false;
        for (auto const& child : entry_names(folder.get()))
            if (!remove_at(folder.get(), child, depth + 1)) return false;
    }
    return ::unlinkat(parent, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

// Separates the parent, which callers open, from the name used relative to it. "/a/b/" gives "/a"
// and "b", "b" gives "." and "b", "/b" gives "/" and "b", and "/" gives "/" with an empty name.
std::pair<std::string, std::string> split_path(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Reads from the current position to the end, so it expects a freshly opened file. The size is the
// sum of the bytes read rather than a stat result, so both fields describe the same read.
bool checksum(int fd, UnpackedFile& record) {
    record.size = 0;
    // With a null buffer zlib returns its starting value, which is also the result for an empty
    // file.
    record.crc32 = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        record.crc32 = static_cast<std::uint32_t>(::crc32(record.crc32, buffer.data(), static_cast<uInt>(n)));
        record.size += static_cast<std::uint64_t>(n);
    }
}

// Appends a record for each regular file, with `prefix` as the path walked so far. Folders get no
// record, so an empty one does not show in the list. `files` keeps what was gathered before a
// failure.
bool describe_at(int folder, std::string const& prefix, int depth, std::vector<UnpackedFile>& files,
                 std::string& error) {
    // The top folder has depth 0, so folders down to depth 32 are read, matching the deepest
    // folder entry that components accepts.
    if (depth > static_cast<int>(max_archive_depth)) {
        error = "tree nested too deep";
        return false;
    }
    for (auto const& name : entry_names(folder)) {
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = std::strerror(errno);
            return false;
        }
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            fd_holder child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child || !describe_at(child.get(), relative, depth + 1, files, error)) {
                if (error.empty()) error = std::strerror(errno);
                return false;
            }
        } else if (S_ISREG(st.st_mode)) {
            fd_holder file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            UnpackedFile record{relative, 0, 0};
            if (!file || !checksum(file.get(), record)) {
                error = std::strerror(errno);
                return false;
            }
            files.push_back(std::move(record));
        } else {
            error = relative + " is neither a file nor a folder";
            return false;
        }
    }
    return true;
}

// Makes the result independent of the order readdir gives. Whole paths are compared by byte, so
// "a-b" comes before "a/b".
void sort_files(std::vector<UnpackedFile>& files) {
    std::sort(files.begin(), files.end(),
              [](UnpackedFile const& a, UnpackedFile const& b) { return a.relative_path < b.relative_path; });
}

// Name inside Name: the inner folder's entries move up, then it goes.
void flatten(int outer, std::string const& name) {
    // Acts only on a real folder; a file or link called `name`, or none at all, leaves the tree as
    // it is.
    struct stat st;
    if (::fstatat(outer, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    {
        fd_holder inner(::openat(outer, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) return;
        for (auto const& entry : entry_names(inner.get()))
            ::renameat2(inner.get(), entry.c_str(), outer, entry.c_str(), RENAME_NOREPLACE);  // a taken name stays
    }
    remove_at(outer, name, 0);
}

}  // namespace

namespace {

std::string more_than_unpack_limit(DownloadLimits const& limits) {
    return "it unpacks to more than the limit of " + mebibytes_text(limits.max_unpacked_bytes) +
           " (setting \"unpack_max_megabytes\")";
}

// Why `unpacked` bytes from an archive of `packed` bytes break the limits,
// or nothing.
std::optional<std::string> unpacked_beyond(std::uint64_t unpacked, std::uint64_t packed, DownloadLimits const& limits) {
    if (unpacked > limits.max_unpacked_bytes) return more_than_unpack_limit(limits);
    // The ratio counts only above the floor, so small archives that compress very well pass. With
    // a ratio of 100, 1000000 packed bytes may become 100000000. An empty archive file is treated
    // as one byte, which keeps the allowance above zero.
    if (unpacked > unpack_ratio_floor && unpacked > limits.max_unpack_ratio * std::max<std::uint64_t>(packed, 1))
        return "it unpacks to " + std::to_string(unpacked) + " bytes from " + std::to_string(packed) +
               " bytes, more than the limit of " + std::to_string(limits.max_unpack_ratio) +
               " times its size (setting \"unpack_max_ratio\")";
    return std::nullopt;
}

// The entries' check; `declared` receives the sum of the unpacked sizes the
// archive states and `packed` its own size; `over_limit` tells a refusal by
// the run's limits from a damaged or unsafe archive.
std::string check_entries(std::string const& archive_path, DownloadLimits const& limits, std::uint64_t& declared,
                          std::uint64_t& packed, bool& over_limit) {
    declared = 0;
    over_limit = false;
    struct stat st;
    if (::stat(archive_path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    // Set only after stat succeeds; callers use it only when the returned text is empty.
    packed = static_cast<std::uint64_t>(st.st_size);
    std::string error;
    archive_ptr a = open_archive(archive_path, error);
    if (!a) return "cannot be read: " + error;
    archive_entry* entry = nullptr;
    std::size_t count = 0;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // After a warning the entry is still usable; any other status ends the check.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return std::string("cannot be read: ") +
                   (archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged");
        // Counted before the entry is examined: exactly 10000 entries pass and the next one
        // refuses the archive.
        if (++count > max_archive_entries) return "more than " + std::to_string(max_archive_entries) + " entries";
        if (auto why = refuse_entry(entry, nullptr)) return "entry " + quoted(archive_entry_pathname(entry)) + " is " + *why;
        // An entry may state no size; it adds nothing here, and unpack_into counts its real bytes.
        // Requiring a positive value also keeps a negative one from turning huge in the cast.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            declared += static_cast<std::uint64_t>(archive_entry_size(entry));
            // Tested after each addition, so the walk ends at the entry that crosses the limit:
            // with a limit of 100, sizes 60 and 50 stop it at 110.
            if (auto why = unpacked_beyond(declared, packed, limits)) {
                over_limit = true;
                return *why;
            }
        }
        // Passing over the contents here lets a failure refuse the archive before any folder is
        // created.
        if (archive_read_data_skip(a.get()) != ARCHIVE_OK)
            return std::string("cannot be read: ") +
                   (archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged");
    }
    return {};
}

// Unpacks into the new, empty folder `name` of `parent`; `inner` is the
// name a folder inside it must have to be flattened. On failure the folder
// is removed.
UnpackResult unpack_into(std::string const& archive_path, int parent, std::string const& name,
                         std::string const& shown, std::string const& inner, std::uint64_t declared,
                         std::uint64_t packed, DownloadLimits const& limits) {
    UnpackResult result;
    fd_holder root(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Every failure below leaves through here. `why` is built before the call, so strerror reads
    // errno before the cleanup can change it. The root is closed first, then the folder is removed
    // through `parent`.
    auto fail = [&](std::string why, bool over_limit = false) {
        result.error = std::move(why);
        result.over_limit = over_limit;
        result.files.clear();
        root = fd_holder();
        remove_at(parent, name, 0);
        return result;
    };
    if (!root) return fail("cannot open " + shown + ": " + std::strerror(errno));
    ::fchmod(root.get(), 0755);  // a folder made private at first (mkdtemp) as well
    FreeSpaceGuard space(root.get(), limits.free_space_reserve);
    // A first test with the stated sum, before anything is written; claim repeats it for each
    // block, because stated sizes can be too low or absent.
    if (std::string why = space.room_for(declared); !why.empty()) return fail("archive refused: " + why, true);

    std::string error;
    archive_ptr a = open_archive(archive_path, error);
    if (!a) return fail("cannot be read: " + error);
    archive_entry* entry = nullptr;
    std::vector<char> buffer(256 * 1024);
    std::uint64_t unpacked = 0;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return fail(std::string("cannot be read: ") + (archive_error_string(a.get()) ?: "damaged"));
        std::vector<std::string> parts;
        // Checked again: the file may have changed since the first pass.
        if (auto why = refuse_entry(entry, &parts))
            return fail("archive refused: entry " + quoted(archive_entry_pathname(entry)) + " is " + *why);
        const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
        // For "a/b/c.txt" this opens a and b, leaving c.txt to the exclusive open below; a folder
        // entry has all its parts created.
        fd_holder holder = open_folders(root.get(), parts, is_folder ? parts.size() : parts.size() - 1, error);
        if (!holder) return fail("cannot create " + quoted(archive_entry_pathname(entry)) + ": " + error);
        if (is_folder) continue;
        // O_EXCL makes a second entry with the same path fail the whole archive instead of
        // overwriting the first.
        fd_holder file(::openat(holder.get(), parts.back().c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file) return fail("cannot create " + quoted(archive_entry_pathname(entry)) + ": " + std::strerror(errno));
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n < 0) return fail(std::string("cannot be read: ") + (archive_error_string(a.get()) ?: "damaged"));
            if (n == 0) break;
            // What the archive holds counts, whatever sizes it states.
            unpacked += static_cast<std::uint64_t>(n);
            // Both limits are tested before the write, so the block that crosses one, at most 256
            // KiB, does not reach the file.
            if (auto why = unpacked_beyond(unpacked, packed, limits)) return fail("archive refused: " + *why, true);
            if (std::string why = space.claim(static_cast<std::uint64_t>(n)); !why.empty())
                return fail("archive refused: " + why, true);
            if (!velmora::platform::write_all(file.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                return fail("cannot write " + quoted(archive_entry_pathname(entry)) + ": " + std::strerror(errno));
        }
        // Brings out delayed write errors while the folder can still be removed.
        if (::fsync(file.get()) != 0)
            return fail("cannot write " + quoted(archive_entry_pathname(entry)) + ": " + std::strerror(errno));
    }
    // Comes before the read-back, so the recorded paths are the final ones.
    flatten(root.get(), inner);
    // Sizes and checksums are taken from the files as stored, not from what the archive states.
    if (!describe_at(root.get(), "", 0, result.files, error)) return fail("cannot read back " + shown + ": " + error);
    sort_files(result.files);
    result.folder = shown;
    result.ok = true;
    return result;
}

}  // namespace

std::string check_archive(std::string const& archive_path, DownloadLimits const& limits) {
    std::uint64_t declared = 0, packed = 0;
    bool over_limit = false;
    return check_entries(archive_path, limits, declared, packed, over_limit);
}

UnpackResult unpack_archive(std::string const& archive_path, std::string const& folder, DownloadLimits const& limits) {
    UnpackResult result;
    std::uint64_t declared = 0, packed = 0;
    if (std::string why = check_entries(archive_path, limits, declared, packed, result.over_limit); !why.empty()) {
        result.error = "archive refused: " + why;
        return result;
    }
    const auto [parent_path, name] = split_path(folder);
    fd_holder parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An existing name is an error here, so a folder that was there before is neither filled nor
    // deleted by the cleanup in unpack_into.
    if (!parent || ::mkdirat(parent.get(), name.c_str(), 0755) != 0) {
        result.error = "cannot create " + folder + ": " + std::strerror(errno);
        return result;
    }
    // `name` goes in twice: as the folder to fill and as the inner folder to flatten.
    return unpack_into(archive_path, parent.get(), name, folder, name, declared, packed, limits);
}

UnpackResult unpack_archive_into_new_folder(std::string const& archive_path, std::string const& parent_path,
                                            std::string const& name, DownloadLimits const& limits) {
    UnpackResult result;
    std::uint64_t declared = 0, packed = 0;
    if (std::string why = check_entries(archive_path, limits, declared, packed, result.over_limit); !why.empty()) {
        result.error = "archive refused: " + why;
        return result;
    }
    const std::optional<std::string> folder = create_unique_folder(parent_path, name);
    fd_holder parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || !parent) {
        result.error = "cannot create a folder for " + name + " in " + parent_path + ": " + std::strerror(errno);
        // Nothing has been unpacked yet, so the folder is empty and rmdir is enough.
        if (folder) ::rmdir(folder->c_str());
        return result;
    }
    // The created folder has a suffix, so the plain `name` is passed separately as the inner
    // folder to look for.
    return unpack_into(archive_path, parent.get(), split_path(*folder).second, *folder, name, declared, packed, limits);
}

UnpackResult describe_tree(std::string const& folder) {
    UnpackResult result;
    fd_holder root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        result.error = folder + ": " + std::strerror(errno);
        return result;
    }
    // After a failure `files` can still hold the records gathered so far, so `ok` has to be tested
    // first.
    result.ok = describe_at(root.get(), "", 0, result.files, result.error);
    sort_files(result.files);
    return result;
}

UnpackResult describe_file(std::string const& path) {
    UnpackResult result;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way the open returns and
    // the type test refuses it.
    fd_holder file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    UnpackedFile record{split_path(path).second, 0, 0};
    // The type is read from the open descriptor, so the file tested is the one checksummed.
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !checksum(file.get(), record)) {
        result.error = path + ": not a readable plain file";
        return result;
    }
    result.files.push_back(std::move(record));
    result.ok = true;
    return result;
}

bool remove_own_tree(std::string const& path) {
    const auto [parent_path, name] = split_path(path);
    // "/" splits into an empty name, and "a/.." would reach outside a; neither names a tree of its
    // own.
    if (name.empty() || name == "." || name == "..") return false;
    fd_holder parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With the parent missing the tree is gone too, which counts as removed.
    if (!parent) return errno == ENOENT;
    return remove_at(parent.get(), name, 0);
}

}  // namespace vlutilities
