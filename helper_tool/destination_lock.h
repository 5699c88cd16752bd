#pragma once

// Moves into one destination item are made one at a time, in the order
// they asked: the helper's workers serve several users at once, and two
// moves into the same item would share its stage entry beside it.

#include <cstddef>
#include <string>

namespace heron {

class destination_lock {
public:
    // Waits until every move that asked for `destination` (a full path)
    // earlier has released it, then holds it.
    explicit destination_lock(std::string destination);
    ~destination_lock();
    // How many moves wait for `destination` now.
    static std::size_t waiting(const std::string& destination);
    destination_lock(const destination_lock&) = delete;
    destination_lock& operator=(const destination_lock&) = delete;

private:
    std::string destination_;
};

} // namespace heron
