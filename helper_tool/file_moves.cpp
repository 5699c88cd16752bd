#include "helper_tool/file_moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "helper_tool/helper_log.h"
#include "platform/paths.h"
#include "platform/xpc/packet_socket.h"

namespace heron {

namespace {

using platform::xpc::unique_fd;

constexpr int max_open_folders = 64;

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

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string staging_folder() { return without_trailing_slashes(velmora::platform::temporary_folder()); }

// A trailing "/" would make the system follow a final link, so it is cut.
unique_fd open_folder(const std::string& path) {
    return unique_fd(
        ::open(without_trailing_slashes(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

unique_fd open_folder_at(int dirfd, const std::string& name) {
    return unique_fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in an open folder, "." and ".." left out. The folder's own
// descriptor stays open.
std::vector<std::string> folder_names(int folder_fd) {
    std::vector<std::string> names;
    int copy = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool remove_tree_at(int dirfd, const std::string& name, const std::string& shown_path, int depth) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        std::fprintf(stderr, "%s: %s\n", escape_log_text(shown_path).c_str(), std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth >= max_open_folders) {
            std::fprintf(stderr, "%s: %s\n", escape_log_text(shown_path).c_str(), std::strerror(ELOOP));
            return false;
        }
        unique_fd folder = open_folder_at(dirfd, name);
        if (!folder) {
            std::fprintf(stderr, "%s: %s\n", escape_log_text(shown_path).c_str(), std::strerror(errno));
            return false;
        }
        for (const std::string& child : folder_names(folder.get()))
            if (!remove_tree_at(folder.get(), child, shown_path + "/" + child, depth + 1)) return false;
    }
    if (::unlinkat(dirfd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        std::fprintf(stderr, "%s: %s\n", escape_log_text(shown_path).c_str(), std::strerror(errno));
        return false;
    }
    return true;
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
    item.folder = open_folder(staging_folder());
    if (!item.folder) throw refusal("staging folder cannot be opened", true);
    if (::fstatat(item.folder.get(), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0)
        throw refusal(std::strerror(errno), errno == ENOENT);
    if (S_ISLNK(item.st.st_mode)) throw refusal("a link");
    if (item.st.st_uid != caller.uid) throw refusal("does not belong to the caller");
    if (profile ? !S_ISDIR(item.st.st_mode) : !(S_ISDIR(item.st.st_mode) || S_ISREG(item.st.st_mode)))
        throw refusal("neither a file nor a folder", profile);
    if (S_ISREG(item.st.st_mode) && item.st.st_nlink != 1) throw refusal("a file with other hard links");
    return item;
}

// Read-only check of a staged tree: everything belongs to the caller and is
// a folder, a link or a file without other hard links.
void check_tree(int dirfd, const std::string& name, uid_t uid, int depth) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw refusal("entry vanished");
    if (st.st_uid != uid) throw refusal("holds an entry of another owner");
    if (S_ISLNK(st.st_mode)) return;
    if (S_ISREG(st.st_mode)) {
        if (st.st_nlink != 1) throw refusal("holds a file with other hard links");
        return;
    }
    if (!S_ISDIR(st.st_mode)) throw refusal("holds a special file");
    if (depth >= max_open_folders) throw refusal("nested too deeply");
    unique_fd folder = open_folder_at(dirfd, name);
    if (!folder) throw refusal("a folder cannot be opened");
    for (const std::string& child : folder_names(folder.get())) check_tree(folder.get(), child, uid, depth + 1);
}

// Hands a staged tree to root: owner and group 0, no set-id bits and no
// write access for group and others; a profile folder and its profile files
// (directly inside) get 755. Folders go first, so the caller loses write
// access to each before its entries are handed over. Links are never
// followed.
void take_tree(int dirfd, const std::string& name, uid_t uid, int depth, bool profile) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw refusal("entry vanished");
    if (S_ISLNK(st.st_mode)) {
        if (::fchownat(dirfd, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0) throw refusal("link cannot be handed over");
        return;
    }
    unique_fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        throw refusal("entry changed while it was handed over");
    if (opened.st_uid != uid && opened.st_uid != 0) throw refusal("holds an entry of another owner");
    if (S_ISREG(opened.st_mode) && opened.st_nlink != 1) throw refusal("holds a file with other hard links");
    if (!S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode)) throw refusal("holds a special file");
    mode_t mode = opened.st_mode & 0755;
    if (profile && (depth == 0 || (depth == 1 && is_profile_file_name(name)))) mode = 0755;
    if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), mode) != 0) throw refusal("entry cannot be handed over");
    if (S_ISDIR(opened.st_mode)) {
        if (depth >= max_open_folders) throw refusal("nested too deeply");
        for (const std::string& child : folder_names(fd.get())) take_tree(fd.get(), child, uid, depth + 1, profile);
    }
}

// Moves the source beside its destination under the stage name, checks and
// hands it over, then swaps it in; the replaced item is removed afterwards.
void install_item(source_item& source, int dest_fd, const std::string& dest_folder, const std::string& dest_name,
                  const move_caller& caller, bool profile) {
    const std::string stage = std::string(stage_prefix) + dest_name;
    const std::string stage_path = dest_folder + "/" + stage;
    if (!remove_tree_at(dest_fd, stage, stage_path, 0)) throw refusal("earlier work cannot be removed");
    if (::renameat2(source.folder.get(), source.name.c_str(), dest_fd, stage.c_str(), RENAME_NOREPLACE) != 0)
        throw refusal(errno == EXDEV ? "lies on another file system" : std::strerror(errno));

    auto put_back = [&] {
        if (::renameat2(dest_fd, stage.c_str(), source.folder.get(), source.name.c_str(), RENAME_NOREPLACE) != 0)
            remove_tree_at(dest_fd, stage, stage_path, 0);
    };
    struct stat staged;
    if (::fstatat(dest_fd, stage.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0 || staged.st_dev != source.st.st_dev ||
        staged.st_ino != source.st.st_ino) {
        put_back();
        throw refusal("changed while it was moved");
    }
    try {
        check_tree(dest_fd, stage, caller.uid, 0);
    } catch (const refusal&) {
        put_back();
        throw;
    }
    try {
        take_tree(dest_fd, stage, caller.uid, 0, profile);
    } catch (const refusal&) {
        remove_tree_at(dest_fd, stage, stage_path, 0);
        throw;
    }
    if (stage_hook()) stage_hook()();

    struct stat existing;
    const bool replacing = ::fstatat(dest_fd, dest_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const unsigned flags = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(dest_fd, stage.c_str(), dest_fd, dest_name.c_str(), flags) != 0) {
        const int error = errno;
        remove_tree_at(dest_fd, stage, stage_path, 0);
        throw refusal(std::strerror(error));
    }
    if (replacing) remove_tree_at(dest_fd, stage, stage_path, 0);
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
    return remove_tree_at(folder.get(), name, trimmed, 0);
}

void move_into_folder(const std::string& source, const std::string& folder, std::string& status,
                      const move_caller& caller) {
    helper_log(log_info, "Moving file: %s to %s", source.c_str(), folder.c_str());
    try {
        source_item item = open_source(source, caller, false);
        const std::string dest_folder = without_trailing_slashes(folder);
        unique_fd dest = open_folder(dest_folder);
        if (!dest) throw refusal("destination folder cannot be opened");
        install_item(item, dest.get(), dest_folder, item.name, caller, false);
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
        if (source_folder)
            for (const std::string& entry : folder_names(source_folder.get()))
                if ((found = is_profile_file_name(entry))) break;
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

void remove_stale_stages() {
    const std::string folders[] = {
        velmora::platform::maker_sable_resources_folder(), velmora::platform::maker_resources_folder(),
        velmora::platform::resources_install_folder(), velmora::platform::profiles_folder()};
    for (const std::string& path : folders) {
        const std::string folder_path = without_trailing_slashes(path);
        unique_fd folder = open_folder(folder_path);
        if (!folder) continue;
        for (const std::string& name : folder_names(folder.get()))
            if (name.rfind(stage_prefix, 0) == 0) {
                helper_log(log_info, "Removing unfinished move: %s", name.c_str());
                remove_tree_at(folder.get(), name, folder_path + "/" + name, 0);
            }
    }
}

void set_stage_hook(std::function<void()> hook) { stage_hook() = std::move(hook); }

} // namespace heron
