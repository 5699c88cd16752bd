/*
 * Resolves the helper's socket path through rooted() at each call, caching nothing.
 */
#include "platform/xpc/helper_service.h"

#include "platform/paths.h"

namespace platform::xpc {

std::string helper_socket_path() { return velmora::platform::rooted("/run/com.bkw.HeronTool.socket"); }

} // namespace platform::xpc
