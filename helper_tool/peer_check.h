#pragma once

// The helper serves only the utility application: a client is accepted when
// its running executable lies in the product folder, belongs to root with no
// write access for group or others (and so do its folders below the product
// folder), and carries the utility application's identity note.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace heron {

struct peer_identity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string executable;
};

// Checks the client on the connected socket `fd`. False with the reason in
// `why` when it is not to be served.
bool check_peer(int fd, peer_identity& peer, std::string& why);

// The identifiers in the identity notes of the ELF image `image` (notes of
// the note segments, else of the note sections). Malformed images give none.
std::vector<std::string> identity_notes(std::span<const std::uint8_t> image);

// identity_notes of the executable open at `fd`.
std::vector<std::string> identity_notes_of_file(int fd);

} // namespace heron
