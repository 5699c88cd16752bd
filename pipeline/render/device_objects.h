#pragma once

// Immutable device objects that render plans bind (matrix rows, baked tables),
// kept per device and keyed by what they hold, so that a plan made again for
// the same parameters makes none. At most device_object_capacity objects are
// kept, the least recently used going first; plans hold the objects they bind,
// so one that goes stays valid for as long as a plan uses it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VelmoraCore {

inline constexpr std::size_t device_object_capacity = 32;

// A made object and what it keeps alive beside it: its device, so that the
// device (and with it the cache's key) outlives it, and whatever its key names
// by identity.
struct device_object {
    std::shared_ptr<const void> object;
    std::vector<std::shared_ptr<const void>> keep;
};

// The object kept for `device` under `key`, or the one `make` makes (then
// kept). Keys must tell the objects' types apart. Safe from several threads;
// `make` runs outside the cache's lock.
std::shared_ptr<const void> cached_device_object(const void* device, const std::string& key,
                                                 const std::function<device_object()>& make);

// Objects made through the cache so far, and objects kept now.
std::size_t device_objects_made() noexcept;
std::size_t device_objects_kept() noexcept;

// Lets every kept object go (plans keep what they hold).
void release_device_objects();

}  // namespace VelmoraCore
