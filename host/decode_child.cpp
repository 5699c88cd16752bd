#include "host/decode_child.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velmora::host {

namespace {

// What the child tells, in memory shared with it.
struct child_report {
    std::atomic<int> ran_out;  // an allocation failed
    int done;                  // the pixels are written
    std::uint64_t width;
    std::uint64_t height;
    int deep;
    int layout;
    std::uint64_t bytes;
    int words_whole;  // the words are the decode's own, whole
    char words[2048];
};

child_report* report_of_this_child = nullptr;

// The new-handler of the child: the decode wanted more than the bound.
void ran_out() {
    report_of_this_child->ran_out = 1;
    throw std::bad_alloc();
}

// The data this process holds (VmData), in bytes; 0 when unknown.
std::uint64_t data_held() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[8192];
    std::size_t got = 0;
    for (ssize_t n; got + 1 < sizeof text && (n = ::read(fd, text + got, sizeof text - 1 - got)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text[got] = '\0';
    const char* line = std::strstr(text, "\nVmData:");
    if (!line) return 0;
    std::uint64_t kib = 0;
    for (const char* c = line + 8; *c == ' ' || *c == '\t' || (*c >= '0' && *c <= '9'); ++c)
        if (*c >= '0' && *c <= '9') kib = kib * 10 + static_cast<std::uint64_t>(*c - '0');
    return kib * 1024;
}

void put_words(child_report& report, const char* words) {
    std::strncpy(report.words, words, sizeof report.words - 1);
    report.words[sizeof report.words - 1] = '\0';
}

// The child: ends with `parent`, bounds its data, decodes into the shared
// pixels, says what happened and ends without running anything of the
// parent's at exit.
[[noreturn]] void run_child(pid_t parent, child_report& report, int pixels_fd, std::size_t bytes,
                            const std::function<decoded_picture(void* pixels, std::size_t bytes)>& decode) {
    // Killed when the thread that forked it ends (it waits for the child),
    // so with the program; a parent gone before that ends it at once.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        put_words(report, "its decode cannot be tied to the program's life");
        ::_exit(1);
    }
    if (::getppid() != parent) ::_exit(1);
    report_of_this_child = &report;
    const std::uint64_t held = data_held();
    rlimit limit{};
    if (held == 0 || ::getrlimit(RLIMIT_DATA, &limit) != 0) {
        put_words(report, "the memory the program holds is not known (is /proc there?), so its decode cannot be bounded");
        ::_exit(1);
    }
    // Memory the allocator holds free is counted in VmData, yet the decode
    // takes it again: it is no part of what the program holds.
    const std::uint64_t free_held = std::min<std::uint64_t>(::mallinfo2().fordblks, held);
    const rlim_t bound = static_cast<rlim_t>(held - free_held + (image_decode_bound_mib << 20));
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? bound : std::min(bound, limit.rlim_max);
    limit.rlim_max = limit.rlim_cur;
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) {
        put_words(report, "its decode cannot be bounded");
        ::_exit(1);
    }
    std::set_new_handler(ran_out);
    void* pixels = nullptr;
    if (bytes > 0) {
        pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, pixels_fd, 0);
        if (pixels == MAP_FAILED) {
            put_words(report, "no memory to hand its pixels over");
            ::_exit(1);
        }
    }
    try {
        const decoded_picture picture = decode(pixels, bytes);
        report.width = picture.width;
        report.height = picture.height;
        report.deep = picture.deep ? 1 : 0;
        report.layout = picture.layout;
        report.bytes = picture.bytes;
        report.done = 1;
    } catch (const std::bad_alloc&) {
        report.ran_out = 1;
    } catch (const std::exception& e) {
        put_words(report, e.what());
        report.words_whole = 1;
    } catch (...) {
        put_words(report, "its decoder failed");
    }
    ::_exit(0);
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void decode_ran_out() noexcept {
    if (report_of_this_child) report_of_this_child->ran_out = 1;
}

decoded_picture decode_in_child(const std::string& path, std::size_t bytes, std::uint64_t width, std::uint64_t height,
                                const std::function<decoded_picture(void* pixels, std::size_t bytes)>& decode,
                                const std::function<void(const decoded_picture&, const void* pixels)>& receive) {
    const auto cannot = [&](const std::string& why) { return std::runtime_error("Cannot read image " + path + ": " + why); };
    const int pixels_fd = ::memfd_create("velmora-decode", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (pixels_fd < 0) throw cannot(std::string("no memory to decode it in: ") + std::strerror(errno));
    const fd_closer close_pixels{pixels_fd};
    // The child can neither grow nor shrink what it hands back.
    if (::ftruncate(pixels_fd, static_cast<off_t>(bytes)) != 0 ||
        ::fcntl(pixels_fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        throw cannot(std::string("no memory to decode it in: ") + std::strerror(errno));
    void* shared = ::mmap(nullptr, sizeof(child_report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw cannot(std::string("no memory to decode it in: ") + std::strerror(errno));
    auto* report = new (shared) child_report{};
    struct unmap {
        void* p;
        ~unmap() { ::munmap(p, sizeof(child_report)); }
    } unmap_report{shared};

    // A SIGCHLD ignored (as a program may be started) would leave no child to
    // wait for: the default holds while the child runs.
    struct sigaction default_action {}, was {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGCHLD, &default_action, &was);
    struct restore {
        const struct sigaction& was;
        ~restore() { ::sigaction(SIGCHLD, &was, nullptr); }
    } restore_at_end{was};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw cannot(std::string("its decode cannot start: ") + std::strerror(errno));
    if (child == 0) run_child(parent, *report, pixels_fd, bytes, decode);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) throw cannot(std::string("its decode was lost: ") + std::strerror(errno));

    // An allocation that failed refuses the file even when the library went
    // on without what it could not hold.
    if (report->ran_out)
        throw std::runtime_error("Decoding " + path + " needs more than " + std::to_string(image_decode_bound_mib) +
                                 " MiB, the bound of one image decode");
    const bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!(ended_well && report->done)) {
        const std::string words(report->words, ::strnlen(report->words, sizeof report->words));
        if (WIFSIGNALED(status))
            throw cannot("its decoder ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
                         ::strsignal(WTERMSIG(status)) + "), within the bound of one image decode, " +
                         std::to_string(image_decode_bound_mib) + " MiB");
        if (report->words_whole) throw std::runtime_error(words);
        throw cannot(words.empty() ? "its decode failed" : words);
    }
    const decoded_picture picture{report->width, report->height, report->deep != 0, report->layout,
                                  static_cast<std::size_t>(std::min<std::uint64_t>(report->bytes, bytes))};
    if (picture.width != width || picture.height != height)
        throw cannot("its decoder read " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                     " pixels where its header names " + std::to_string(width) + "x" + std::to_string(height));
    if (report->bytes > bytes)
        throw cannot("its decoder gave " + std::to_string(report->bytes) + " bytes of pixels, more than the " +
                     std::to_string(bytes) + " its size takes");
    // The pixels where the child left them; the child has ended, so they
    // stay as they are.
    const void* pixels = nullptr;
    if (picture.bytes > 0) {
        pixels = ::mmap(nullptr, picture.bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, pixels_fd, 0);
        if (pixels == MAP_FAILED) throw cannot(std::string("its pixels cannot be reached: ") + std::strerror(errno));
    }
    struct unmap_pixels {
        const void* p;
        std::size_t n;
        ~unmap_pixels() {
            if (p) ::munmap(const_cast<void*>(p), n);
        }
    } unmap_at_end{pixels, picture.bytes};
    receive(picture, pixels);
    return picture;
}

}  // namespace velmora::host
