// heron_install: the fixed installer of the privileged helper, run as root by
// the utility application's authorizer. It takes no arguments and no paths:
// it copies the helper carried in the utility application's bundle, after
// checking its SHA-256 against the digest pinned at build time, to the
// helper's fixed place (root:root, 755) and checks the placed file against
// the same digest, writes the job file and the systemd units, makes the
// staging folder (root's, 1777), and has systemd reload them.
//
// The production build always installs under the real root; the test build
// (HERON_INSTALL_FOLLOWS_ROOT) follows VELMORA_ROOT so tests install into a
// scratch tree.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "helper_tool/heron_install_data.h"
#include "platform/paths.h"

extern char** environ;

namespace {

constexpr std::size_t max_helper_size = std::size_t{64} << 20;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "heron_install: %s\n", what.c_str());
    std::exit(1);
}

std::string error_text() { return std::strerror(errno); }

std::vector<unsigned char> read_helper(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path + ": " + error_text());
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::size_t>(st.st_size) > max_helper_size)
        fail(path + " is not the helper");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail("cannot read " + path);
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return bytes;
}

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
    std::string hex;
    CryptoPP::SHA256 hash;
    CryptoPP::StringSource(bytes.data(), bytes.size(), true,
                           new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
    return hex;
}

// The staging folder: root's, sticky and open to all (1777).
void make_staging_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (::mkdir(path.c_str(), 01777) != 0 && errno != EEXIST) fail("cannot create " + path + ": " + error_text());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || ::chmod(path.c_str(), 01777) != 0)
        fail(path + " is not a folder of root's");
}

void make_root_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create " + path + ": " + error_text());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        fail(path + " is not a folder of root's");
}

// Writes `bytes` to `path` through a temporary file beside it, owned by root
// with `mode`, synced, and renamed into place.
void write_atomically(const std::string& path, const void* bytes, std::size_t size, mode_t mode) {
    const std::string temporary = path + ".heron-install";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + temporary + ": " + error_text());
    const auto* data = static_cast<const unsigned char*>(bytes);
    for (std::size_t done = 0; done < size;) {
        ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("cannot write " + temporary + ": " + error_text());
        done += static_cast<std::size_t>(put);
    }
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0)
        fail("cannot finish " + temporary + ": " + error_text());
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot place " + path + ": " + error_text());
}

void write_text(const std::string& path, const char* text) { write_atomically(path, text, std::strlen(text), 0644); }

// Runs systemctl with `arguments`, without a shell.
bool systemctl(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "systemctl");
    arguments.push_back(nullptr);
    pid_t child;
    if (::posix_spawn(&child, "/usr/bin/systemctl", nullptr, nullptr, const_cast<char**>(arguments.data()), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char**) {
    if (argc != 1) fail("takes no arguments");
    if (::geteuid() != 0) fail("must run as root");
    ::umask(022);
#ifndef HERON_INSTALL_FOLLOWS_ROOT
    ::unsetenv("VELMORA_ROOT");
#endif
    namespace paths = velmora::platform;
    const std::string source = paths::product_folder() + "/VLUtilities.app/Contents/Library/LaunchServices/com.bkw.HeronTool";
    const std::vector<unsigned char> helper = read_helper(source);
    if (sha256_hex(helper) != heron::install_data::helper_sha256) fail(source + " is not the helper this installer carries");

    make_root_folder(paths::rooted("/Library"));
    make_root_folder(paths::rooted("/Library/PrivilegedHelperTools"));
    write_atomically(paths::helper_tool_executable(), helper.data(), helper.size(), 0755);
    // The pinned digest covers what was placed, not only what was read.
    if (sha256_hex(read_helper(paths::helper_tool_executable())) != heron::install_data::helper_sha256)
        fail(paths::helper_tool_executable() + " does not hold the helper this installer carries");
    make_root_folder(paths::rooted("/Library/LaunchDaemons"));
    write_text(paths::helper_job_file(), heron::install_data::job_file);
    make_root_folder(paths::rooted("/etc"));
    make_root_folder(paths::rooted("/etc/systemd"));
    make_root_folder(paths::rooted("/etc/systemd/system"));
    write_text(paths::rooted("/etc/systemd/system/com.bkw.HeronTool.socket"), heron::install_data::socket_unit);
    write_text(paths::rooted("/etc/systemd/system/com.bkw.HeronTool.service"), heron::install_data::service_unit);
    make_root_folder(paths::product_folder());
    make_staging_folder(paths::staging_folder());

    // Only a real install is handed to systemd; the running helper (an older
    // one) is stopped so the next connection starts the new one.
    if (paths::root_prefix().empty()) {
        if (!systemctl({"daemon-reload"})) fail("systemctl daemon-reload failed");
        systemctl({"stop", "com.bkw.HeronTool.service"});
        if (!systemctl({"enable", "--now", "com.bkw.HeronTool.socket"})) fail("cannot enable com.bkw.HeronTool.socket");
    }
    std::printf("heron_install: helper installed at %s\n", paths::helper_tool_executable().c_str());
    return 0;
}
