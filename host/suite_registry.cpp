/*
 * Keeps suite tables by exact name and version, hands them out on request and counts what is still
 * held. The acquire function looks a table up, subject to two kinds of refusal, one per suite and
 * one for everything; release only lowers the count. Each method takes the one mutex for itself,
 * and since that mutex is not recursive, no method may call another while holding it.
 */
#include "host/suite_registry.h"

namespace velmora::host {

void SuiteRegistry::add(const std::string& name, std::int32_t version, const void* table) {
    std::lock_guard lock(mutex_);
    tables_[{name, version}] = table;
}

void SuiteRegistry::refuse(const std::string& name, std::int32_t version) {
    std::lock_guard lock(mutex_);
    refused_.insert({name, version});
}

void SuiteRegistry::allow(const std::string& name, std::int32_t version) {
    std::lock_guard lock(mutex_);
    refused_.erase({name, version});
}

void SuiteRegistry::refuse_all() {
    std::lock_guard lock(mutex_);
    refuse_all_ = true;
}

void SuiteRegistry::allow_all() {
    std::lock_guard lock(mutex_);
    refuse_all_ = false;
    // Lifts the single refusals too: after refuse, refuse_all and allow_all, the suite first
    // refused is handed out again.
    refused_.clear();
}

PF_Err SuiteRegistry::acquire(const char* name, std::int32_t version, const void** table) {
    if (!table) {
        findings_.add("AcquireSuite called without a place for the suite");
        return HOST_SUITE_UNAVAILABLE;
    }
    *table = nullptr;
    if (!name) {
        findings_.add("AcquireSuite called without a name");
        return HOST_SUITE_UNAVAILABLE;
    }
    std::lock_guard lock(mutex_);
    key k{name, version};
    // Logged before the outcome is known, so refused attempts count; a call with a null name or
    // null table place has returned earlier and leaves no entry.
    requests_.push_back(k);
    const auto it = tables_.find(k);
    if (refuse_all_ || refused_.count(k) || it == tables_.end()) return HOST_SUITE_UNAVAILABLE;
    *table = it->second;
    ++outstanding_[k];
    return PF_Err_NONE;
}

PF_Err SuiteRegistry::release(const char* name, std::int32_t version) {
    if (!name) {
        findings_.add("ReleaseSuite called without a name");
        return HOST_SUITE_UNAVAILABLE;
    }
    std::lock_guard lock(mutex_);
    key k{name, version};
    auto it = outstanding_.find(k);
    // An entry stays in the map at 0 after its last release, so absent and 0 both mean not held,
    // and the count cannot go negative.
    if (it == outstanding_.end() || it->second == 0) {
        findings_.add("ReleaseSuite of \"" + k.first + "\" " + std::to_string(version) +
                      " that is not acquired");
        return HOST_SUITE_UNAVAILABLE;
    }
    --it->second;
    return PF_Err_NONE;
}

int SuiteRegistry::outstanding(const std::string& name, std::int32_t version) const {
    std::lock_guard lock(mutex_);
    const auto it = outstanding_.find({name, version});
    return it == outstanding_.end() ? 0 : it->second;
}

int SuiteRegistry::outstanding_total() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [k, count] : outstanding_) n += count;
    return n;
}

std::vector<SuiteRegistry::key> SuiteRegistry::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SuiteRegistry::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace velmora::host
