/*
 * Decides whether a connected client may be served by tying the socket to a process, the process
 * to its running executable, and that file to a root-owned place and an identity note. check_peer
 * takes the steps in that order and stops at the first that fails, leaving the reason for its
 * caller to log. For the note, identity_notes_of_file maps the executable and identity_notes walks
 * its ELF headers, handing note ranges to scan_notes. Offsets and sizes there come from the file
 * itself, so they are checked against the image before use.
 */
#include "helper_tool/peer_check.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/xpc/code_identity.h"
#include "platform/xpc/packet_socket.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace heron {

namespace {

using platform::xpc::unique_fd;

// Bounds the work for one segment or section, however many tiny notes it holds.
constexpr std::size_t max_notes_scanned = 64;

template <typename T>
bool read_at(std::span<const std::uint8_t> image, std::uint64_t offset, T& out) {
    // The offset is tested first so the subtraction cannot wrap below zero.
    if (offset > image.size() || sizeof(T) > image.size() - offset) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

void scan_notes(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint64_t size,
                std::vector<std::string>& found) {
    if (offset > image.size() || size > image.size() - offset) return;
    std::span<const std::uint8_t> notes = image.subspan(offset, size);
    std::uint64_t pos = 0;
    for (std::size_t n = 0; n < max_notes_scanned && pos + 12 <= notes.size(); ++n) {
        std::uint32_t name_size, descriptor_size, type;
        std::memcpy(&name_size, notes.data() + pos, 4);
        std::memcpy(&descriptor_size, notes.data() + pos + 4, 4);
        std::memcpy(&type, notes.data() + pos + 8, 4);
        const std::uint64_t name_at = pos + 12;
        // Name and descriptor are each padded to four bytes: a name of 5 takes 8, so the
        // descriptor starts at pos + 20, and a descriptor of 10 takes 12, so the next note is at
        // pos + 32. The sizes are widened first, as adding 3 to a 32-bit size near its maximum
        // would wrap.
        const std::uint64_t descriptor_at = name_at + (std::uint64_t{name_size} + 3) / 4 * 4;
        const std::uint64_t end = descriptor_at + (std::uint64_t{descriptor_size} + 3) / 4 * 4;
        if (descriptor_at > notes.size() || end > notes.size() || name_at + name_size > notes.size()) return;
        const std::string_view name(reinterpret_cast<const char*>(notes.data() + name_at), name_size);
        if (type == platform::xpc::identity_note_type &&
            name == std::string_view(platform::xpc::identity_note_name, sizeof platform::xpc::identity_note_name) &&
            descriptor_size > 0 && notes[descriptor_at + descriptor_size - 1] == 0)
            found.emplace_back(reinterpret_cast<const char*>(notes.data() + descriptor_at), descriptor_size - 1);
        pos = end;
    }
}

// Mode 0755 passes; 0775 leaves 020 under the mask and fails.
bool owned_by_root_and_closed(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

} // namespace

std::vector<std::string> identity_notes(std::span<const std::uint8_t> image) {
    std::vector<std::string> found;
    Elf64_Ehdr header;
    if (!read_at(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return found;
    if (header.e_phentsize == sizeof(Elf64_Phdr))
        for (std::uint32_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment;
            if (!read_at(image, header.e_phoff + std::uint64_t{i} * sizeof segment, segment)) break;
            if (segment.p_type == PT_NOTE) scan_notes(image, segment.p_offset, segment.p_filesz, found);
        }
    // Sections are read when the segments gave no identity, even if they held other notes.
    if (found.empty() && header.e_shentsize == sizeof(Elf64_Shdr))
        for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
            Elf64_Shdr section;
            if (!read_at(image, header.e_shoff + std::uint64_t{i} * sizeof section, section)) break;
            if (section.sh_type == SHT_NOTE) scan_notes(image, section.sh_offset, section.sh_size, found);
        }
    return found;
}

std::vector<std::string> identity_notes_of_file(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return {};
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return {};
    // The identifiers are copied into strings, so they outlive the mapping.
    std::vector<std::string> found = identity_notes({static_cast<const std::uint8_t*>(mapped), size});
    ::munmap(mapped, size);
    return found;
}

// The fields of `peer` are filled as they are learned, so a refused client can still be logged
// with its pid and uid.
bool check_peer(int fd, peer_identity& peer, std::string& why) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
        why = "no peer credentials";
        return false;
    }
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;

    // A descriptor of the peer process itself, so a process id reused after
    // the peer has gone is noticed at the end.
    int pidfd = -1;
    size = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) != 0) pidfd = -1;
    unique_fd peer_process(pidfd);

    const std::string proc_exe = "/proc/" + std::to_string(peer.pid) + "/exe";
    char link[4096];
    const ssize_t length = ::readlink(proc_exe.c_str(), link, sizeof link - 1);
    if (length <= 0) {
        why = "executable not found";
        return false;
    }
    peer.executable.assign(link, static_cast<std::size_t>(length));
    // Opening the /proc link reaches the image the process is running, even if another file now
    // has its path. The later checks use this descriptor.
    unique_fd image(::open(proc_exe.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat running, named;
    if (!image || ::fstat(image.get(), &running) != 0) {
        why = "executable cannot be opened";
        return false;
    }

    std::string folder = velmora::platform::product_folder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The added slash keeps out sibling folders: with /opt/vl as the folder, /opt/vlx/app does not
    // match.
    if (peer.executable.compare(0, folder.size() + 1, folder + "/") != 0) {
        why = "executable outside the product folder";
        return false;
    }
    // The path must still name the running file, so a client whose executable was replaced since
    // it started is refused.
    if (::lstat(peer.executable.c_str(), &named) != 0 || named.st_dev != running.st_dev ||
        named.st_ino != running.st_ino || !S_ISREG(running.st_mode) || !owned_by_root_and_closed(running)) {
        why = "executable not installed by root";
        return false;
    }
    // Visits the product folder and each folder down to the executable: for /opt/vl/bin/app under
    // /opt/vl, first /opt/vl, then /opt/vl/bin. lstat makes a symbolic link fail the folder test.
    for (std::size_t slash = folder.size(); slash != std::string::npos && slash < peer.executable.size();
         slash = peer.executable.find('/', slash + 1)) {
        struct stat level;
        const std::string path = peer.executable.substr(0, slash);
        if (::lstat(path.c_str(), &level) != 0 || !S_ISDIR(level.st_mode) || !owned_by_root_and_closed(level)) {
            why = "executable's folders not installed by root";
            return false;
        }
    }
    const std::vector<std::string> identities = identity_notes_of_file(image.get());
    if (std::find(identities.begin(), identities.end(), platform::xpc::utility_identifier) == identities.end()) {
        why = "executable does not carry the utility identifier";
        return false;
    }
    // Signal 0 delivers nothing and only tests that the process exists. It comes last because a
    // peer still alive here held its pid throughout, so what was read under /proc was its own.
    if (peer_process && ::syscall(SYS_pidfd_send_signal, peer_process.get(), 0, nullptr, 0) != 0) {
        why = "peer process has gone";
        return false;
    }
    return true;
}

} // namespace heron
