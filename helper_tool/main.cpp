// HeronTool: the privileged helper. Started by the service manager with its
// listening socket (socket activation); moves downloaded files into the
// system-wide folders for the utility application.
//
//   HeronTool [--root <folder>]
// --root places every fixed path under <folder> (an install in a scratch
// tree); without it the real root is used, whatever the environment says.

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "helper_tool/file_moves.h"
#include "helper_tool/helper_log.h"
#include "helper_tool/service.h"

int main(int argc, char** argv) {
    ::umask(022);
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::strcmp(argv[1], "--root") == 0 && argv[2][0] == '/') {
        ::setenv("VELMORA_ROOT", argv[2], 1);
    } else if (argc == 1) {
        ::unsetenv("VELMORA_ROOT");
    } else {
        heron::helper_log(heron::log_error, "Usage: HeronTool [--root <absolute folder>]");
        return 2;
    }
    heron::helper_log(heron::log_info, "Waking up XPC service...");
    const int listener = heron::activated_listener();
    if (listener < 0) {
        heron::helper_log(heron::log_error, "Failed to create service.");
        return 1;
    }
    heron::prepare_staging_folders();
    heron::remove_stale_stages();
    heron::helper_log(heron::log_info, "Configuring connection handler.");
    return heron::serve(listener) ? 0 : 1;
}
