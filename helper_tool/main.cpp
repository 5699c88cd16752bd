// HeronTool: the privileged helper. Started by the service manager with its
// listening socket (socket activation); moves downloaded files into the
// system-wide folders for the utility application.
//
//   HeronTool [--root <folder>] [--idle-seconds <n>] [--reserve-mib <n>] [--share-mib <n>]
//             [--share-inodes <n>] [--keep-alive-ms <n>]
// --root places every fixed path under <folder> (an install in a scratch
// tree); without it the real root is used, whatever the environment says.
// --idle-seconds sets how long a silent client is kept (default 60).
// --reserve-mib sets the free space a move must leave on its destination's
// file system (default 5 % of it, at most 1 GiB).
// --share-mib and --share-inodes set each user's share of a file system for
// its installs (default an eighth of what lies above the reserves).
// --keep-alive-ms sets how often a client waiting for its reply is told the
// helper is working (default 2000).
// The helper starts itself with --check-installed to read an item it is
// asked to install, as its caller.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "helper_tool/content_check.h"
#include "helper_tool/file_moves.h"
#include "helper_tool/helper_log.h"
#include "helper_tool/service.h"

int main(int argc, char** argv) {
    // A check of an installed item started by this helper.
    heron::run_check_if_asked(argc, argv);
    ::umask(022);
    ::signal(SIGPIPE, SIG_IGN);
    // Options come only from the service's own command line.
    std::chrono::milliseconds idle_timeout = heron::default_idle_timeout;
    std::chrono::milliseconds keep_alive_interval = heron::default_keep_alive_interval;
    bool rooted = false, usable = true;
    std::optional<std::uint64_t> share_bytes, share_inodes;
    for (int i = 1; i < argc && usable; i += 2) {
        if (i + 1 >= argc) {
            usable = false;
        } else if (std::strcmp(argv[i], "--root") == 0 && argv[i + 1][0] == '/' && !rooted) {
            ::setenv("VELMORA_ROOT", argv[i + 1], 1);
            rooted = true;
        } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[i + 1], &end, 10);
            usable = *argv[i + 1] != '\0' && *end == '\0' && seconds >= 1 && seconds <= 86400;
            idle_timeout = std::chrono::seconds(seconds);
        } else if (std::strcmp(argv[i], "--reserve-mib") == 0) {
            char* end = nullptr;
            const long mib = std::strtol(argv[i + 1], &end, 10);
            usable = *argv[i + 1] != '\0' && *end == '\0' && mib >= 0 && mib <= (1L << 24);
            if (usable) heron::set_free_space_reserve(static_cast<std::uint64_t>(mib) << 20);
        } else if (std::strcmp(argv[i], "--share-mib") == 0 || std::strcmp(argv[i], "--share-inodes") == 0) {
            char* end = nullptr;
            const long long count = std::strtoll(argv[i + 1], &end, 10);
            const bool mib = argv[i][8] == 'm';
            usable = *argv[i + 1] != '\0' && *end == '\0' && count >= 0 && count <= (mib ? (1LL << 24) : (1LL << 40));
            if (usable && mib) share_bytes = static_cast<std::uint64_t>(count) << 20;
            if (usable && !mib) share_inodes = static_cast<std::uint64_t>(count);
        } else if (std::strcmp(argv[i], "--keep-alive-ms") == 0) {
            char* end = nullptr;
            const long ms = std::strtol(argv[i + 1], &end, 10);
            usable = *argv[i + 1] != '\0' && *end == '\0' && ms >= 50 && ms <= 60000;
            keep_alive_interval = std::chrono::milliseconds(ms);
        } else {
            usable = false;
        }
    }
    if (!rooted) ::unsetenv("VELMORA_ROOT");
    if (!usable) {
        // Not logged: the log's folders would be made under a root not chosen.
        std::fprintf(stderr, "Usage: HeronTool [--root <absolute folder>] [--idle-seconds <1 to 86400>] "
                             "[--reserve-mib <0 to 16777216>] [--share-mib <0 to 16777216>] "
                             "[--share-inodes <0 to 1099511627776>] [--keep-alive-ms <50 to 60000>]\n");
        return 2;
    }
    heron::set_user_share(share_bytes, share_inodes);
    heron::helper_log(heron::log_info, "Waking up XPC service...");
    const int listener = heron::activated_listener();
    if (listener < 0) {
        heron::helper_log(heron::log_error, "Failed to create service.");
        return 1;
    }
    heron::prepare_staging_folders();
    // Sources of unfinished moves go back before any move could need them;
    // what earlier runs left of installed items' sources is removed beside
    // serving, so no client waits for it.
    heron::clear_unfinished_moves();
    heron::helper_log(heron::log_info, "Configuring connection handler.");
    return heron::serve(listener, idle_timeout, keep_alive_interval, heron::remove_left_sources) ? 0 : 1;
}
