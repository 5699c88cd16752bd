#pragma once

// The settings of the utility's settings file that hold a whole number
// within bounds: each one's bounds and the value used when it is missing or
// holds anything else. A value that is not used is logged once, at start-up,
// naming the setting, the value given and the value used.

#include <string>
#include <vector>

namespace velmora::platform {
class user_defaults;
}

namespace vlutilities {

struct BoundedSetting {
    const char* key;
    long long low;
    long long high;
    long long fallback;
};

// Every bounded setting.
std::vector<BoundedSetting> const& bounded_settings();

// The value of the bounded setting `key` in `defaults`: its own when it
// reads wholly as a decimal number from low to high, else its fallback.
// Throws std::out_of_range for a key that is not a bounded setting.
long long bounded_setting(velmora::platform::user_defaults const& defaults, std::string const& key);

// The log lines for the bounded settings in `defaults` given a value that is
// not used, one each: "Setting "KEY" is "VALUE", not a whole number from LOW
// to HIGH: FALLBACK is used" (the value escaped and cut after 64 bytes).
std::vector<std::string> unused_setting_notes(velmora::platform::user_defaults const& defaults);

}  // namespace vlutilities
