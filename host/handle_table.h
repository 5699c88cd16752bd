#pragma once

// Host memory handles, malloc-backed. Every handle made is tracked until it is
// disposed; a lock, unlock or dispose of a handle the host did not make (or
// already disposed) is recorded and otherwise ignored.

#include "host/findings.h"
#include "platform/host_sdk/effect.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace velmora::host {

class HandleTable {
public:
    explicit HandleTable(Findings& findings) : findings_(findings) {}
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    PF_Handle make(std::uint64_t size);
    void* lock(PF_Handle h);
    void unlock(PF_Handle h);
    void dispose(PF_Handle h);
    std::uint64_t size(PF_Handle h);

    // Error roads: allocations answer null, or locks answer null.
    void fail_allocation(bool fail) { fail_allocation_ = fail; }
    void fail_lock(bool fail) { fail_lock_ = fail; }

    bool is_live(PF_Handle h) const;
    int lock_count(PF_Handle h) const;
    std::size_t live() const;
    std::size_t made() const;
    std::size_t disposed() const;

private:
    struct record;
    record* find(PF_Handle h, const char* what) const;

    Findings& findings_;
    mutable std::mutex mutex_;
    std::set<record*> live_;
    std::size_t made_ = 0;
    std::size_t disposed_ = 0;
    bool fail_allocation_ = false;
    bool fail_lock_ = false;
};

}  // namespace velmora::host
