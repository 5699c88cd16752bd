/*
 * Hands out handles that are really addresses of heap records and keeps the set of those still
 * live. Each handle that comes back is looked up in that set before its record is read, so a stale
 * or foreign one is never dereferenced. One mutex guards the set, the lock counts and the totals.
 */
#include "host/handle_table.h"

#include <cstdlib>
#include <new>
#include <sstream>

namespace velmora::host {

struct HandleTable::record {
    std::uint64_t size;
    int locks;
    void* bytes;
};

namespace {
std::string describe(PF_Handle h) {
    std::ostringstream s;
    s << static_cast<const void*>(h);
    return s.str();
}
}  // namespace

HandleTable::~HandleTable() {
    // Handles the plug-in leaked die with the host; the leak itself has been
    // visible through live() all along.
    for (record* r : live_) {
        std::free(r->bytes);
        delete r;
    }
}

PF_Handle HandleTable::make(std::uint64_t size) {
    if (fail_allocation_) return nullptr;
    // Zeroed bytes; a size of 0 still gets one byte, while the record keeps 0. If `new` yields
    // null, calloc is not run.
    auto* r = new (std::nothrow) record{size, 0, std::calloc(size ? size : 1, 1)};
    if (!r) return nullptr;
    if (!r->bytes) {
        delete r;
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    live_.insert(r);
    ++made_;
    return reinterpret_cast<PF_Handle>(r);
}

// Takes no lock itself: the caller must hold mutex_, and keep it while using the record.
HandleTable::record* HandleTable::find(PF_Handle h, const char* what) const {
    auto* r = reinterpret_cast<record*>(h);
    if (!live_.count(r)) {
        findings_.add(std::string(what) + " of a handle the host does not hold: " + describe(h));
        return nullptr;
    }
    return r;
}

void* HandleTable::lock(PF_Handle h) {
    std::lock_guard lock(mutex_);
    record* r = find(h, "lock");
    // The lookup comes first, so an unknown handle is reported even while locks are made to fail.
    if (!r || fail_lock_) return nullptr;
    ++r->locks;
    return r->bytes;
}

void HandleTable::unlock(PF_Handle h) {
    std::lock_guard lock(mutex_);
    record* r = find(h, "unlock");
    if (!r) return;
    if (r->locks == 0) {
        findings_.add("unlock of a handle that is not locked: " + describe(h));
        return;
    }
    --r->locks;
}

void HandleTable::dispose(PF_Handle h) {
    std::lock_guard lock(mutex_);
    record* r = find(h, "dispose");
    if (!r) return;
    // Reported, yet disposed all the same: pointers from lock() end here.
    if (r->locks != 0) findings_.add("dispose of a handle that is still locked: " + describe(h));
    live_.erase(r);
    ++disposed_;
    std::free(r->bytes);
    delete r;
}

std::uint64_t HandleTable::size(PF_Handle h) {
    std::lock_guard lock(mutex_);
    record* r = find(h, "size");
    return r ? r->size : 0;
}

bool HandleTable::is_live(PF_Handle h) const {
    std::lock_guard lock(mutex_);
    return live_.count(reinterpret_cast<record*>(h)) != 0;
}

// Answers -1 for a handle not held, without a finding.
int HandleTable::lock_count(PF_Handle h) const {
    std::lock_guard lock(mutex_);
    auto* r = reinterpret_cast<record*>(h);
    return live_.count(r) ? r->locks : -1;
}

std::size_t HandleTable::live() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

std::size_t HandleTable::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

std::size_t HandleTable::disposed() const {
    std::lock_guard lock(mutex_);
    return disposed_;
}

}  // namespace velmora::host
