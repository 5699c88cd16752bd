/*
 * Keeps each handle as a heap record pointing to a separate byte buffer; lock counts and returns
 * the same address until dispose frees both.
 */
#include "platform/handles.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace platform::handles {

struct block {
    std::size_t size;
    int locks;
    unsigned char* bytes;
};

namespace {
std::atomic<std::int64_t> live{0};
}

handle new_handle(std::size_t size) noexcept {
    auto* b = new (std::nothrow) block{size, 0, nullptr};
    if (!b) return nullptr;
    // calloc may return null for zero bytes, which would look like a failed allocation, so an
    // empty block gets one byte while size still reports 0.
    b->bytes = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    if (!b->bytes) {
        delete b;
        return nullptr;
    }
    live.fetch_add(1);
    return b;
}

void* lock(handle h) noexcept {
    if (!h) return nullptr;
    ++h->locks;
    return h->bytes;
}

void unlock(handle h) noexcept {
    if (h && h->locks > 0) --h->locks;
}

void dispose(handle h) noexcept {
    if (!h) return;
    std::free(h->bytes);
    delete h;
    live.fetch_sub(1);
}

std::size_t size(handle h) noexcept { return h ? h->size : 0; }

std::int64_t live_count() noexcept { return live.load(); }

}  // namespace platform::handles
