#pragma once

namespace vlutilities {

// The identity note this program carries ("com.bkw.DORizezidiz"); the helper
// serves only programs that carry it. Calling this keeps the note linked in.
const void* utility_identity_note() noexcept;

} // namespace vlutilities
