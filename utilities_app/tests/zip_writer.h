#pragma once

// Zip archives for tests, written with libarchive: plain files and folders,
// and the entries an unpacker must refuse (links, devices, any name).

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace velmora_test {

struct ZipEntry {
    enum Kind { file, folder, symlink, hardlink, device };
    std::string name;
    std::string data;  // file contents, or the link's target
    Kind kind = file;
};

inline void write_zip(std::filesystem::path const& path, std::vector<ZipEntry> const& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        throw std::runtime_error("cannot write " + path.string());
    }
    for (auto const& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
            case ZipEntry::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case ZipEntry::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case ZipEntry::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, e.data.c_str());
                break;
            case ZipEntry::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_hardlink(entry, e.data.c_str());
                archive_entry_set_size(entry, 0);
                break;
            case ZipEntry::device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        if (archive_write_header(a, entry) < ARCHIVE_WARN) {
            const std::string why = archive_error_string(a) ? archive_error_string(a) : "?";
            archive_entry_free(entry);
            archive_write_free(a);
            throw std::runtime_error("cannot write entry " + e.name + ": " + why);
        }
        if (e.kind == ZipEntry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Sets the Unix mode (file type included) that the central directory of the
// zip at `path` records for `name`, for entries the writer will not make
// (devices, pipes).
inline void set_zip_unix_mode(std::filesystem::path const& path, std::string const& name, std::uint32_t mode) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string signature("PK\x01\x02", 4);
    bool found = false;
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        if (at + 46 > bytes.size()) break;
        auto u16 = [&](std::size_t o) { return std::uint32_t(std::uint8_t(bytes[o])) | std::uint32_t(std::uint8_t(bytes[o + 1])) << 8; };
        const std::size_t length = u16(at + 28);
        if (bytes.compare(at + 46, length, name) != 0 || name.size() != length) continue;
        bytes[at + 5] = 3;  // made by Unix
        bytes[at + 40] = static_cast<char>(mode & 0xff);
        bytes[at + 41] = static_cast<char>((mode >> 8) & 0xff);
        found = true;
    }
    if (!found) throw std::runtime_error("no entry " + name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes the zip at `path` declare `size` as the unpacked size of `name`, in
// its local header and its central directory, whatever its data holds.
inline void set_zip_unpacked_size(std::filesystem::path const& path, std::string const& name, std::uint32_t size) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto u16 = [&](std::size_t o) { return std::uint32_t(std::uint8_t(bytes[o])) | std::uint32_t(std::uint8_t(bytes[o + 1])) << 8; };
    auto put32 = [&](std::size_t o, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[o + i] = static_cast<char>(v >> (8 * i));
    };
    bool found = false;
    // Local headers: the size at 22, the name's length at 26, the name at
    // 30; central directory entries: at 24, 28 and 46.
    for (auto [signature, size_at, length_at, name_at] : {std::tuple{std::string("PK\x03\x04", 4), 22, 26, 30},
                                                          std::tuple{std::string("PK\x01\x02", 4), 24, 28, 46}}) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            if (at + name_at > bytes.size()) break;
            const std::size_t length = u16(at + length_at);
            if (length != name.size() || bytes.compare(at + name_at, length, name) != 0) continue;
            put32(at + size_at, size);
            found = true;
        }
    }
    if (!found) throw std::runtime_error("no entry " + name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace velmora_test
