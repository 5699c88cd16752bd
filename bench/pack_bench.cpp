// vl_pack_bench: what reading a camera pack costs, hostile files beside real
// ones. Each load runs in a child process of its own, so that its peak memory
// (VmHWM, reset before the load) is its alone; a plain read of the same file
// into memory is the peer every load is compared with.
//
//   vl_pack_bench [--dir folder] [--skip-large] [--no-peer]
//
// The files are made in a scratch folder (sparse where they are mostly a
// hole, so they cost nothing on disk) and removed afterwards.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/camerapack/loader.h"
#include "tools/camera_pack_writer.h"
#include "tools/demo_set.h"
#include "tools/resource_writer.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

struct measurement {
    double seconds = 0;
    double peak_mib = 0;  // peak resident memory above the child's start
    char outcome[160] = {};
};

// Peak resident set of this process in KiB, as /proc reports it.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Runs `work` in a child process and reports its time, its peak memory and
// the text it returns. Files are made in children too, so that this process's
// heap stays small and a child's growth is its own.
measurement in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        measurement m;
        reset_peak();
        const long before = peak_kib();
        const auto start = clock_type::now();
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("refused: ") + e.what();
        }
        m.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        m.peak_mib = double(peak_kib() - before) / 1024.0;
        std::snprintf(m.outcome, sizeof m.outcome, "%s", text.c_str());
        const ssize_t written = ::write(fds[1], &m, sizeof m);
        ::_exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    ::close(fds[1]);
    measurement m;
    const ssize_t got = ::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof m)) std::snprintf(m.outcome, sizeof m.outcome, "child failed");
    return m;
}

std::string load(const std::string& path) {
    const camerapack::loader loader;
    const camerapack::pack p = loader.load(path);
    return "loaded (" + std::to_string(p.forward_lut().size) + "-point LUT)";
}

// The peer: the file's bytes read into memory, as any reader must at least.
std::string plain_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(fs::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return "read " + std::to_string(in.gcount()) + " bytes";
}

std::uint64_t real_size(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

std::string sparse(const fs::path& dir, const char* name, const testdata::bytes& head, std::uint64_t apparent) {
    const std::string path = (dir / name).string();
    testdata::write_file(path, head);
    fs::resize_file(path, apparent);
    return path;
}

// A pack whose forward LUT has `size` points a side, written in a child so
// that the writer's copies never count against this process.
std::string lut_pack(const fs::path& dir, const char* name, std::uint32_t size) {
    const std::string path = (dir / name).string();
    in_child([&] {
        std::vector<float> values(std::size_t{4} * size * size * size);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 4096) / 4096.0f;
        testdata::camera_pack_writer w(0x88001);
        w.model("Large").lut(camerapack::chunk_type::forward_lut, 4, size, values).end();
        testdata::write_file(path, w.file());
        return std::string();
    });
    return path;
}

bool with_peer = true;
bool unexpected = false;

// One row; a real pack must load and a hostile one must be refused.
void report(const char* what, const std::string& path, bool should_load) {
    const measurement ours = in_child([&] { return load(path); });
    const measurement peer = with_peer ? in_child([&] { return plain_read(path); }) : measurement{};
    const double apparent_mib = double(fs::file_size(path)) / (1 << 20);
    const double real_mib = double(real_size(path)) / (1 << 20);
    std::printf("%-28s %10.1f %9.2f | %9.4f %9.1f | %9.4f %9.1f | %8.2f  %s\n", what, apparent_mib, real_mib,
                ours.seconds, ours.peak_mib, peer.seconds, peer.peak_mib,
                peer.peak_mib > 0.5 ? ours.peak_mib / peer.peak_mib : 0.0, ours.outcome);
    if (std::strncmp(ours.outcome, should_load ? "loaded" : "refused", should_load ? 6 : 7) != 0) unexpected = true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = fs::temp_directory_path();
    bool skip_large = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (a == "--skip-large") {
            skip_large = true;
        } else if (a == "--no-peer") {
            with_peer = false;
        } else {
            std::printf("usage: vl_pack_bench [--dir folder] [--skip-large] [--no-peer]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    std::string pattern = (base / "vl-pack-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;

    std::printf("camera-pack reads, each in its own process; peer = the same file read plainly into memory\n");
    std::printf("%-28s %10s %9s | %9s %9s | %9s %9s | %8s  %s\n", "file", "size MiB", "disk MiB", "load s", "peak MiB",
                "peer s", "peak MiB", "peak/peer", "outcome");
    try {
        const std::string demo = (dir / "demo.pack").string();
        in_child([&] {
            testdata::write_file(demo, testdata::demo::pack_file(testdata::demo::camera::sony_slog3));
            return std::string();
        });
        report("demo pack (65-point LUTs)", demo, true);
        report("300 MB of zeros", sparse(dir, "zeros.pack", {}, std::uint64_t{300} << 20), false);
        {
            testdata::bytes head;
            testdata::put_u32(head, 0x88001);
            testdata::put_u32(head, 0);
            testdata::put_u32(head, 1u << 30);
            testdata::put_u32(head, static_cast<std::uint32_t>(camerapack::chunk_type::model));
            head.resize(4096, 'x');
            report("1 GiB text chunk, 4 KB data", sparse(dir, "text.pack", head, 16 + (std::uint64_t{1} << 30)), false);
        }
        if (!skip_large) report("256-point LUT pack", lut_pack(dir, "lut256.pack", 256), true);
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        unexpected = true;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (unexpected) std::printf("a real pack did not load or a hostile one was not refused\n");
    return unexpected ? 1 : 0;
}
