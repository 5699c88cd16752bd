#pragma once

// What the stand-in host noticed the plug-in doing wrong. The host never
// repairs a fault: it records it here, and tests assert on the record.

#include <mutex>
#include <string>
#include <vector>

namespace velmora::host {

class Findings {
public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(what));
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
};

}  // namespace velmora::host
