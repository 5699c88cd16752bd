#pragma once

// What the render and decode tests share: a scratch folder, the program run
// with a given environment under a watch, and long runs of bytes deflated.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/tests/scratch_dir.h"

namespace velmora_test {

// A fresh folder under the temporary directory, removed with the object.
class Scratch : private scratch_dir {
public:
    Scratch() : scratch_dir("velmora-render") {}
    // The path of `name` in the folder; with `text`, the file holds it.
    std::string file(const std::string& name, const std::string& text = {}) const {
        const std::filesystem::path p = dir / name;
        if (!text.empty()) std::ofstream(p) << text;
        return p.string();
    }
    const std::filesystem::path& dir = path();
};

// The environment the tests give the program: its root `root`, a fixed home
// and path, and the OpenCL cache the tests run with.
inline std::vector<std::string> program_environment_in(const std::filesystem::path& root) {
    const char* cache = std::getenv("POCL_CACHE_DIR");
    return {"VELMORA_ROOT=" + root.string(), "HOME=/tester", "PATH=/usr/bin:/bin",
            "POCL_CACHE_DIR=" + std::string(cache ? cache : "/tmp")};
}

// A run of the program: its status, what it wrote to its output and error,
// and the peak resident size of it and every process it waited for (wait4's
// usage of a child takes in its own children's). Killed after its time,
// which `killed` then says.
struct launched {
    int status = -1;
    std::string output;
    long peak_kib = 0;
    bool killed = false;
};

// The program started with `args` and exactly `environment`, its output and
// error into `log`, with its data segment limited to `data_limit` where that
// is not infinite; its process id.
inline pid_t start_program(const std::string& log, const std::vector<std::string>& args,
                           std::vector<std::string> environment, rlim_t data_limit = RLIM_INFINITY) {
    std::vector<std::string> words{VELMORA_HOST_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (data_limit != RLIM_INFINITY) {
            const rlimit limit{data_limit, data_limit};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "execve: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    return child;
}

// The program run with `args` and exactly `environment`, its output and
// error into `log`, killed after `seconds`, with its data segment limited to
// `data_limit` where that is not infinite.
inline launched launch_watched(const std::string& log, const std::vector<std::string>& args,
                               std::vector<std::string> environment, int seconds = 120,
                               rlim_t data_limit = RLIM_INFINITY) {
    const pid_t child = start_program(log, args, std::move(environment), data_limit);
    launched r;
    int status = 0;
    rusage usage{};
    for (int waited = 0;; waited += 10) {
        if (::wait4(child, &status, WNOHANG, &usage) == child) break;
        if (waited >= seconds * 1000) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            r.killed = true;
            break;
        }
        ::usleep(10000);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_kib = usage.ru_maxrss;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    r.output = text.str();
    return r;
}

// `n` bytes, the first `first` and the others `rest`, deflated in zlib's
// format a piece at a time (`n` may be far more than memory holds). Each
// piece ends in a full flush, which leaves the compressor as it began, so
// every whole piece after the first compresses to the same bytes: those are
// copied, not made again, and the check value is made for the whole.
inline std::string deflated(std::uint64_t n, char first, char rest) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2");
    const std::string run(1 << 20, rest);
    std::string out;
    char buffer[1 << 16];
    const auto pump = [&](const char* in, std::size_t size, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in != 0);
    };
    pump(&first, 1, Z_NO_FLUSH);
    uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(&first), 1);
    const uLong run_check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(run.data()), static_cast<uInt>(run.size()));
    std::string whole_piece;  // a whole piece's bytes, compressed after a full flush
    bool flushed = false;
    for (std::uint64_t left = n - 1; left > 0;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, run.size()));
        if (k == run.size() && !whole_piece.empty()) {
            out += whole_piece;
        } else {
            const std::size_t at = out.size();
            pump(run.data(), k, Z_FULL_FLUSH);
            if (k == run.size() && flushed) whole_piece = out.substr(at);
            flushed = true;
        }
        check = k == run.size() ? adler32_combine64(check, run_check, static_cast<z_off64_t>(k))
                                : adler32_combine64(check, adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(run.data()), static_cast<uInt>(k)), static_cast<z_off64_t>(k));
        left -= k;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    // The stream's own check value covers only what was compressed.
    for (int i = 0; i < 4; ++i) out[out.size() - 4 + i] = static_cast<char>((check >> (24 - 8 * i)) & 0xff);
    return out;
}

}  // namespace velmora_test
