#pragma once

// The platform's relocatable memory handles, used where a host offers no
// handle callbacks. A handle is a block of bytes reached by locking it.

#include <cstddef>
#include <cstdint>

namespace platform::handles {

struct block;
using handle = block*;

// A zero-filled block of `size` bytes, or null when memory is short.
handle new_handle(std::size_t size) noexcept;

// The block's bytes; null for a null handle. Locks nest.
void* lock(handle h) noexcept;
void unlock(handle h) noexcept;

// Frees the block; a null handle is ignored.
void dispose(handle h) noexcept;

std::size_t size(handle h) noexcept;

// Handles made and not yet disposed in this process.
std::int64_t live_count() noexcept;

}  // namespace platform::handles
