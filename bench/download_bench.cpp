// vl_download_bench: the download of one large archive over loopback HTTPS
// by the utility application's transfer (DownloadTask, with the default
// download limits: size, free-space reserve, resumes, lowest rate), against
// the curl program fetching the same file from the same server in the same
// run. Each download runs in a process of its own; its wall time and peak
// resident memory are reported. The downloaded file is checked against the
// original.
//
//   vl_download_bench [--megabytes N] [--iterations N] [--folder DIR]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "utilities_app/download_task.h"
#include "utilities_app/tests/loopback_https_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// A default one means failure: status stays -1 when the process could not be started, and the
// comparison with 0 in main() rejects that like a nonzero exit code.
struct measured {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// zlib's CRC-32 is carried from piece to piece, so a 1 MiB buffer is enough for a file of whatever
// length. The byte count goes back through `size`, which is reset first. A file that can't be
// opened gives 0 for both.
std::uint32_t crc_of(const fs::path& file, std::uint64_t& size) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    size = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read comes up short and ends the loop, yet gcount() still tells its bytes: a
        // file of 2.5 MiB is taken as 1, 1 and 0.5 MiB. After an exact multiple of the buffer, one
        // more read brings 0 bytes, which leaves the CRC as it was.
        const auto n = in.gcount();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
        size += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::uint32_t>(crc);
}

// wait4 blocks until this one child has ended and hands over that child's own usage, so the peak
// of an earlier run can't show up in a later one.
measured wait_for(pid_t pid, clock_type::time_point started) {
    measured m;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    m.peak_kib = usage.ru_maxrss;
    // A child ended by a signal has no exit code; -1 keeps it from counting as a success.
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// Our transfer, in a forked child that does nothing else.
measured ours(const std::string& url, const std::string& certificate, const fs::path& out) {
    // Removed before the clock starts: a leftover from the previous iteration could otherwise be
    // checked in place of a new file, and the deletion isn't timed.
    fs::remove(out);
    const auto started = clock_type::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        vlutilities::DownloadSettings settings;
        settings.ca_bundle = certificate;
        std::promise<int> done;
        vlutilities::DownloadTask::Events events;
        // Hands the outcome to the waiting thread as the later exit code. A promise takes one
        // value and throws on a second, so this relies on one completion per task.
        events.completed = [&](vlutilities::DownloadTask&, std::optional<vlutilities::DownloadError> const& error) {
            if (error) std::fprintf(stderr, "download failed: %s\n", error->description.c_str());
            done.set_value(error ? 1 : 0);
        };
        // The executor runs a job at once on the thread that posts it, so no event loop is needed
        // while the child's main thread blocks on the future.
        auto task = std::make_shared<vlutilities::DownloadTask>(
            url, out.string(), settings, [](std::function<void()> job) { job(); }, events);
        task->resume();
        // The child leaves through _exit, which skips exit handlers and stdio flushing. Text still
        // buffered in the parent's stdout was copied by fork, and a normal exit would print it a
        // second time.
        const int status = done.get_future().get();
        task->wait();
        ::_exit(status);
    }
    return wait_for(pid, started);
}

measured curl(const std::string& url, const std::string& certificate, const fs::path& out) {
    fs::remove(out);
    std::vector<std::string> args = {"curl", "-sS", "--fail", "--cacert", certificate, "-o", out.string(), url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto started = clock_type::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return {};
    return wait_for(pid, started);
}

// Takes a copy, so the caller's run order stays. An even count gives the upper of the two middle
// values: with 4 times, index 2, the third smallest. The list must not be empty, which main()
// ensures with at least one iteration.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t megabytes = 100;
    int iterations = 3;
    fs::path folder = fs::temp_directory_path() / ("vl-download-bench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--megabytes") megabytes = std::stoull(argv[i + 1]);
        else if (key == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--folder") folder = argv[i + 1];
    }
    fs::create_directories(folder);
    const fs::path archive = folder / "Large.zip";
    {
        // Incompressible bytes, written in pieces (the bench holds none of
        // it in memory either).
        std::ofstream out(archive, std::ios::binary);
        std::mt19937_64 random(1);
        std::vector<std::uint64_t> chunk(1 << 17);
        // A chunk is 131072 values of 8 bytes, exactly 1 MiB, so the default of 100 takes 100
        // rounds and the file gets the requested size to the byte.
        for (std::uint64_t written = 0; written < (megabytes << 20); written += chunk.size() * 8) {
            for (auto& v : chunk) v = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    std::uint64_t size = 0;
    const std::uint32_t crc = crc_of(archive, size);

    velmora_test::LoopbackHttpsServer server(
        folder / "tls",
        [&](velmora_test::LoopbackHttpsServer::Request const&) {
            velmora_test::LoopbackHttpsServer::Reply reply;
            reply.body_file = archive;
            reply.headers["Content-Type"] = "application/zip";
            return reply;
        },
        static_cast<std::size_t>(iterations) * 2 + 2, std::chrono::seconds(3600));
    const std::string url = server.base_url() + "/packs/Large.zip";
    const std::string certificate = server.certificate_file().string();

    std::printf("vl_download_bench: %llu MB archive over loopback HTTPS, %d iteration(s), each in its own process\n",
                static_cast<unsigned long long>(megabytes), iterations);
    const vlutilities::DownloadLimits limits;
    std::printf("limits: download %s, free-space reserve %s, %d resumes, at least %llu bytes/s over %lld s\n",
                vlutilities::mebibytes_text(limits.max_download_bytes).c_str(),
                vlutilities::mebibytes_text(limits.free_space_reserve).c_str(), limits.max_resumes,
                static_cast<unsigned long long>(limits.min_bytes_per_second),
                static_cast<long long>(limits.rate_window.count()));
    std::vector<double> our_times, curl_times;
    long our_peak = 0, curl_peak = 0;
    bool ok = true;
    for (int i = 0; i < iterations; ++i) {
        const measured a = ours(url, certificate, folder / "ours.zip");
        std::uint64_t got = 0;
        // The && order matters: crc_of fills `got` before it is compared with the size, and the
        // file of a failed run isn't read. One bad run leaves `ok` false to the end and makes the
        // exit code 1.
        ok &= a.status == 0 && crc_of(folder / "ours.zip", got) == crc && got == size;
        const measured b = curl(url, certificate, folder / "curl.zip");
        ok &= b.status == 0 && crc_of(folder / "curl.zip", got) == crc && got == size;
        our_times.push_back(a.seconds);
        curl_times.push_back(b.seconds);
        our_peak = std::max(our_peak, a.peak_kib);
        curl_peak = std::max(curl_peak, b.peak_kib);
        std::printf("  run %d: DownloadTask %.3f s (peak %ld KiB)   curl %.3f s (peak %ld KiB)\n", i + 1, a.seconds,
                    a.peak_kib, b.seconds, b.peak_kib);
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("median: DownloadTask %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s); time ratio %.2f\n", median(our_times),
                mb / median(our_times), median(curl_times), mb / median(curl_times),
                median(our_times) / median(curl_times));
    std::printf("peak resident memory: DownloadTask %ld KiB, curl %ld KiB (file %.0f MB)\n", our_peak, curl_peak, mb);
    std::printf("files %s\n", ok ? "identical to the original" : "DIFFER FROM THE ORIGINAL");
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
