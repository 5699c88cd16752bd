#pragma once

// Moves into one destination item are made one at a time: the helper's
// workers serve several users at once, and two moves into the same item
// would share its stage entry beside it.

#include <string>

namespace heron {

class destination_lock {
public:
    // Waits while another move holds `destination` (a full path), then holds it.
    explicit destination_lock(std::string destination);
    ~destination_lock();
    destination_lock(const destination_lock&) = delete;
    destination_lock& operator=(const destination_lock&) = delete;

private:
    std::string destination_;
};

} // namespace heron
