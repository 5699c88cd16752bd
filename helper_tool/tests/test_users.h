#pragma once

// The users the helper's tests act as have ids no account uses, and each a
// group of its own whose id is never its user id: a rig, a move or a check
// that took the one for the other is told apart.

#include <sys/types.h>

namespace heron::testing {

// The group of test user `uid`: its id 1000 above the user's, where no test
// user's id lies; root's is root's.
inline constexpr gid_t group_of(uid_t uid) { return uid == 0 ? 0 : static_cast<gid_t>(uid + 1000); }

} // namespace heron::testing
