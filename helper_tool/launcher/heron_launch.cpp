// heron_launch: a small socket-activation launcher for tests and for machines
// without systemd. It owns the listening socket and starts the service on
// the first waiting connection with the socket as descriptor 3 (systemd's
// LISTEN_FDS protocol); when the service ends it waits for the next one.
//
//   heron_launch <socket path> <program> [arguments...]
// SIGTERM or SIGINT stops the launcher and the running service.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/xpc/packet_socket.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

pid_t start_service(int listener, char** command) {
    pid_t child = ::fork();
    if (child != 0) return child;
    if (listener != 3) {
        if (::dup2(listener, 3) < 0) ::_exit(127);
    } else {
        ::fcntl(3, F_SETFD, 0);
    }
    for (int fd = 4; fd < 1024; ++fd) ::close(fd);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::unsetenv("LISTEN_FDNAMES");
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(command[0], command);
    ::_exit(127);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: heron_launch <socket path> <program> [arguments...]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    platform::xpc::unique_fd listener(platform::xpc::listen_packet_socket(argv[1], 0666));
    if (!listener) {
        std::fprintf(stderr, "heron_launch: cannot listen on %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    int status = 0;
    while (!stop_requested) {
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 200) <= 0) continue;
        const pid_t service = start_service(listener.get(), argv + 2);
        if (service < 0) {
            std::perror("heron_launch: fork");
            return 1;
        }
        // Polled, so a stop request arriving at any moment is passed on. It
        // is repeated: one sent while the service is still starting can be
        // lost; after five seconds the service is killed.
        for (int stopping = 0;; ) {
            if (stop_requested) {
                if (stopping % 25 == 0) ::kill(service, stopping >= 250 ? SIGKILL : SIGTERM);
                ++stopping;
            }
            const pid_t ended = ::waitpid(service, &status, WNOHANG);
            if (ended == service || (ended < 0 && errno != EINTR)) break;
            ::usleep(20000);
        }
        // A service that cannot start would be restarted for ever.
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "heron_launch: service ended with status %d\n", WEXITSTATUS(status));
            break;
        }
    }
    ::unlink(argv[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}
