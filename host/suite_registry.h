#pragma once

// The host's suite registry: suite tables keyed by (name, version), with
// refusals on request and a count of acquisitions not yet released.

#include "host/findings.h"
#include "platform/host_sdk/suites.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::host {

// What the host answers for a suite it does not have or refuses: a code of
// its own, so that tests see whether the plug-in passes it on or maps it.
inline constexpr PF_Err HOST_SUITE_UNAVAILABLE = -1;

class SuiteRegistry {
public:
    using key = std::pair<std::string, std::int32_t>;

    explicit SuiteRegistry(Findings& findings) : findings_(findings) {}

    void add(const std::string& name, std::int32_t version, const void* table);
    // Acquisitions of this suite fail from now on (until allowed again).
    void refuse(const std::string& name, std::int32_t version);
    void allow(const std::string& name, std::int32_t version);
    void refuse_all();
    void allow_all();

    PF_Err acquire(const char* name, std::int32_t version, const void** table);
    PF_Err release(const char* name, std::int32_t version);

    // Acquisitions not yet released, per suite and in total.
    int outstanding(const std::string& name, std::int32_t version) const;
    int outstanding_total() const;
    // Every acquisition attempt in order, refused ones included.
    std::vector<key> requests() const;
    void clear_requests();

private:
    Findings& findings_;
    mutable std::mutex mutex_;
    std::map<key, const void*> tables_;
    std::set<key> refused_;
    bool refuse_all_ = false;
    std::map<key, int> outstanding_;
    std::vector<key> requests_;
};

}  // namespace velmora::host
