#include "utilities_app/helper_client/utility_identity.h"

#include "platform/xpc/code_identity.h"

namespace {

using note_type = platform::xpc::identity_note<sizeof platform::xpc::utility_identifier>;

// A section named ".note..." becomes an ELF note and lands in a note segment.
__attribute__((section(".note.velmora.identity"), used, aligned(4))) const note_type identity_note = {
    sizeof platform::xpc::identity_note_name, sizeof platform::xpc::utility_identifier,
    platform::xpc::identity_note_type, "Velmora", "com.bkw.DORizezidiz"};

} // namespace

namespace vlutilities {

const void* utility_identity_note() noexcept { return &identity_note; }

} // namespace vlutilities
