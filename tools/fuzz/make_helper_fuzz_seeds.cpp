// Writes seed inputs for the helper's fuzz targets: request and reply
// packets, and a small ELF image carrying the client identity note.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xpc/code_identity.h"
#include "platform/xpc/message.h"

namespace {

// The folder must already exist, since std::ofstream creates the file but not the folders above
// it.
void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Lays three pieces end to end: the 64-byte ELF header, one 56-byte program header and the note,
// which therefore starts at byte 120.
std::vector<std::uint8_t> elf_with_note() {
    platform::xpc::identity_note<sizeof platform::xpc::utility_identifier> note{};
    std::memcpy(note.name, platform::xpc::identity_note_name, sizeof platform::xpc::identity_note_name);
    std::memcpy(note.descriptor, platform::xpc::utility_identifier, sizeof platform::xpc::utility_identifier);
    // Zero initialisation leaves the section table offset and count at 0, so the note can be found
    // only through the program header.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    // The program header table follows the ELF header directly, at byte 64. This has to agree with
    // where the second memcpy below puts the segment.
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Phdr segment{};
    segment.p_type = PT_NOTE;
    // 64 + 56 = 120, the same offset the last memcpy uses. If a piece is added or moved, this sum,
    // the image size and the copies must change together.
    segment.p_offset = sizeof header + sizeof segment;
    segment.p_filesz = sizeof note;
    std::vector<std::uint8_t> image(sizeof header + sizeof segment + sizeof note);
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, &segment, sizeof segment);
    std::memcpy(image.data() + sizeof header + sizeof segment, &note, sizeof note);
    return image;
}

} // namespace

// Returns 2 unless both folders are given. The first receives the two message packets, the second
// the ELF image.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <message seed folder> <identity seed folder>\n", argv[0]);
        return 2;
    }
    const std::string messages = argv[1], identities = argv[2];
    platform::xpc::message request;
    request.id = 1;
    // The text is a command name, a colon and two paths parted by a newline. The first path ends
    // with a slash and the second does not.
    request.set_string("request", "MoveProfile:/Library/Application Support/Velmora/Staging/CamA/\n/Library/Application Support/Velmora/VLProfiles/CamA");
    write(messages + "/request.bin", platform::xpc::encode(request));
    // The reply is made from the request, so the request has to be filled in first. It carries a
    // string and a 64-bit integer, giving the decoder two kinds of value.
    platform::xpc::message reply = request.reply(2);
    reply.set_string("reply", "No Command");
    reply.entries["code"] = std::int64_t{-1};
    write(messages + "/reply.bin", platform::xpc::encode(reply));
    write(identities + "/note.elf", elf_with_note());
    return 0;
}
