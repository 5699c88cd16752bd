/*
 * Installs the helper by running the bundled installer through pkexec and turning its exit status
 * into a result, an error and an approval flag. create_authorization only checks that pkexec is
 * executable and prompts nobody; install_helper does the asking and blocks until the child ends.
 */
#include "utilities_app/helper_client/helper_authorizer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

extern char** environ;

namespace vlutilities {

namespace {

constexpr char pkexec[] = "/usr/bin/pkexec";
// pkexec's own exit statuses.
constexpr int pkexec_not_authorized = 126;
constexpr int pkexec_not_found = 127;
// The status of a missing authorization service.
constexpr int authorization_unavailable = -60008;

} // namespace

std::string helper_installer_path() {
    return velmora::platform::product_folder() + "/VLUtilities.app/Contents/Library/LaunchServices/heron_install";
}

int pkexec_authorizer::create_authorization(const std::string&) {
    return ::access(pkexec, X_OK) == 0 ? approval_at_install : authorization_unavailable;
}

bool pkexec_authorizer::install_helper(const std::string& label, helper_error& error) {
    // Cleared first, so an approval from an earlier attempt does not survive a failed start.
    approved_ = false;
    const std::string installer = helper_installer_path();
    char* arguments[] = {const_cast<char*>("pkexec"), const_cast<char*>(installer.c_str()), nullptr};
    pid_t child;
    // posix_spawn returns the error number itself rather than setting errno.
    if (int failed = ::posix_spawn(&child, pkexec, nullptr, nullptr, arguments, environ)) {
        error = {"pkexec", failed, std::strerror(failed), label};
        return false;
    }
    int status = 0;
    // A signal may interrupt the wait, which is then repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal becomes -1 and counts as not approved. An exit status of 3 means approved
    // but failed: approved_ is true and the result false.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // pkexec ran the installer only after the approval.
    approved_ = code != pkexec_not_authorized && code != pkexec_not_found && code != -1;
    if (code == 0) return true;
    const char* what = code == pkexec_not_authorized ? "Authorization was refused or dismissed"
                       : code == pkexec_not_found   ? "The installer could not be run"
                                                    : "The installer failed";
    error = {"pkexec", code, what, installer};
    return false;
}

} // namespace vlutilities
