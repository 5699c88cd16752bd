#pragma once

// The code identity a client program carries: an ELF note (name "Velmora",
// type identity_note_type) whose descriptor is the program's identifier,
// NUL-terminated. The helper serves only programs carrying the utility
// application's identifier.

#include <cstdint>

namespace platform::xpc {

inline constexpr char identity_note_name[] = "Velmora";
inline constexpr std::uint32_t identity_note_type = 0x4449;  // "ID"
inline constexpr char utility_identifier[] = "com.bkw.DORizezidiz";

// The note as it lies in the program's note segment.
template <std::size_t N>
struct identity_note {
    std::uint32_t name_size = sizeof identity_note_name;
    std::uint32_t descriptor_size = N;
    std::uint32_t type = identity_note_type;
    char name[(sizeof identity_note_name + 3) / 4 * 4];
    char descriptor[(N + 3) / 4 * 4];
};

} // namespace platform::xpc
