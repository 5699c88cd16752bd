// velmora-host's image decodes: each bounded whatever the file holds, and the
// header check and the decode reading one open file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "host/decode_child.h"
#include "host/frames.h"
#include "host/tests/render_rig.h"

namespace {

using namespace velmora::host;
namespace fs = std::filesystem;
using velmora_test::launched;
using velmora_test::Scratch;

std::string le(std::uint64_t v, int bytes) {
    std::string out(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// `head`, then `hole` bytes of zeros left as a hole in the file, then `tail`.
void write_sparse(const std::string& path, const std::string& head, std::uint64_t hole, const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    out.seekp(static_cast<std::streamoff>(head.size() + hole));
    out << tail;
    if (tail.empty()) {
        out.close();
        fs::resize_file(path, head.size() + hole);
    }
}

// --- OpenEXR files written byte by byte ---

std::string attribute(const std::string& name, const std::string& type, std::uint64_t size, const std::string& value = {}) {
    return name + '\0' + type + '\0' + le(size, 4) + value;
}
std::string box(std::int32_t width, std::int32_t height) {
    return le(0, 4) + le(0, 4) + le(static_cast<std::uint32_t>(width - 1), 4) + le(static_cast<std::uint32_t>(height - 1), 4);
}
// A channel list: `names` (sorted), each of pixel type `type` (1 HALF, 2 FLOAT).
std::string channel_list(const std::vector<std::string>& names, int type) {
    std::string list;
    for (const auto& n : names) list += n + '\0' + le(static_cast<std::uint32_t>(type), 4) + std::string(4, '\0') + le(1, 4) + le(1, 4);
    return attribute("channels", "chlist", list.size() + 1, list + '\0');
}
// The attributes every header needs but its channels, for `width` x `height`
// pixels and `compression`.
std::string required(std::int32_t width, std::int32_t height, int compression) {
    return attribute("compression", "compression", 1, std::string(1, static_cast<char>(compression))) +
           attribute("dataWindow", "box2i", 16, box(width, height)) +
           attribute("displayWindow", "box2i", 16, box(width, height)) +
           attribute("lineOrder", "lineOrder", 1, std::string(1, '\0')) +
           attribute("pixelAspectRatio", "float", 4, le(0x3f800000, 4)) +
           attribute("screenWindowCenter", "v2f", 8, std::string(8, '\0')) +
           attribute("screenWindowWidth", "float", 4, le(0x3f800000, 4));
}
const std::string exr_magic("\x76\x2f\x31\x01", 4);

// The offsets of the 16 lines of a 16 x 16 picture of one float channel Y,
// uncompressed, from `at` in the file on, and the lines, each of 16 floats
// of 0.5; `part` numbers each line's part in a multi-part file.
std::string offsets_and_lines(std::uint64_t at, bool part) {
    std::string lines, offsets;
    const std::uint64_t first = at + 16 * 8;
    for (int y = 0; y < 16; ++y) {
        offsets += le(first + lines.size(), 8);
        if (part) lines += le(0, 4);
        lines += le(static_cast<std::uint32_t>(y), 4) + le(64, 4);
        for (int x = 0; x < 16; ++x) lines += le(0x3f000000, 4);
    }
    return offsets + lines;
}
std::string lines_after(const std::string& header, bool part) { return header + offsets_and_lines(header.size(), part); }
std::string plain_exr() { return lines_after(exr_magic + le(2, 4) + channel_list({"Y"}, 2) + required(16, 16, 0) + '\0', false); }

// A multi-part file of two 16 x 16 parts (Y, uncompressed): a picture and
// one of `type` whose chunk count is `chunks`, `first` or second. Its table
// of chunk offsets is a hole in the file; the picture's lines follow it.
void multi_part(const std::string& path, const std::string& type, std::uint32_t chunks, bool first) {
    const std::string picture = channel_list({"Y"}, 2) + required(16, 16, 0) + attribute("name", "string", 7, "picture") +
                                attribute("type", "string", 13, "scanlineimage") + attribute("chunkCount", "int", 4, le(16, 4)) + '\0';
    const std::string other = channel_list({"Y"}, 2) + required(16, 16, 0) + attribute("name", "string", 5, "other") +
                              attribute("type", "string", type.size(), type) + attribute("chunkCount", "int", 4, le(chunks, 4)) + '\0';
    const std::string headers = exr_magic + le(2 | 0x1000, 4) + (first ? other + picture : picture + other) + '\0';
    const std::uint64_t hole = std::uint64_t{chunks} * 8;
    // The picture's table, before or after the hole.
    const std::uint64_t lines_at = headers.size() + 16 * 8 + hole;
    std::string table, lines;
    for (int y = 0; y < 16; ++y) {
        table += le(lines_at + lines.size(), 8);
        lines += le(first ? 1 : 0, 4) + le(static_cast<std::uint32_t>(y), 4) + le(64, 4);
        for (int x = 0; x < 16; ++x) lines += le(0x3f000000, 4);
    }
    if (first) write_sparse(path, headers, hole, table + lines);
    else write_sparse(path, headers + table, hole, lines);
}

// A 16 x 16 picture (Y, uncompressed) with one attribute of `type` holding
// `size` bytes of zeros, written as a hole, before the others.
void exr_with_zeros(const std::string& path, const std::string& type, std::uint64_t size) {
    const std::string head = exr_magic + le(2, 4) + "big" + '\0' + type + '\0' + le(size, 4);
    const std::string rest = channel_list({"Y"}, 2) + required(16, 16, 0) + '\0';
    write_sparse(path, head, size, rest + offsets_and_lines(head.size() + size + rest.size(), false));
}

// `count` half channels on 16 x 1, uncompressed: a Y and others.
std::string many_channels(std::uint32_t count) {
    std::vector<std::string> names{"Y"};
    names.reserve(count);
    for (std::uint32_t i = 1; i < count; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "c%07u", i);
        names.emplace_back(n);
    }
    return exr_magic + le(2, 4) + channel_list(names, 1) + required(16, 1, 0) + '\0' + le(0, 8);
}

// ZIP's transform of one chunk: bytes split into even and odd halves, then
// each the difference from the one before, plus 128, then deflated.
std::string zip_chunk(const std::string& raw) {
    std::string split(raw.size(), '\0');
    const std::size_t half = (raw.size() + 1) / 2;
    for (std::size_t i = 0; i < raw.size(); ++i) split[i % 2 == 0 ? i / 2 : half + i / 2] = raw[i];
    std::string predicted(split.size(), '\0');
    for (std::size_t i = 0; i < split.size(); ++i)
        predicted[i] = static_cast<char>(i == 0 ? split[0] : static_cast<unsigned char>(split[i]) -
                                                                  static_cast<unsigned char>(split[i - 1]) + 128);
    uLongf size = compressBound(predicted.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(predicted.data()),
                  predicted.size(), 9) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

// ZIP's transform of `n` zero bytes, made as it is deflated: a 0, then 128s.
std::string zip_zeros(std::uint64_t n) { return velmora_test::deflated(n, '\0', '\x80'); }

// A `width` x `height` ZIP OpenEXR of float channels R, G, B, A (0.125,
// 0.25, 0.5, 1) and `extra` more (2 each), every pixel alike.
void exr_passes(const std::string& path, std::int32_t width, std::int32_t height, int extra) {
    std::vector<std::pair<std::string, float>> channels{{"A", 1.0f}, {"B", 0.5f}, {"G", 0.25f}, {"R", 0.125f}};
    for (int i = 0; i < extra; ++i) {
        char n[24];
        std::snprintf(n, sizeof n, "pass%02d.X", i);
        channels.emplace_back(n, 2.0f);
    }
    std::sort(channels.begin(), channels.end());
    std::vector<std::string> names;
    for (const auto& c : channels) names.push_back(c.first);
    const std::string header = exr_magic + le(2, 4) + channel_list(names, 2) + required(width, height, 3) + '\0';
    const int chunks = (height + 15) / 16;
    const auto raw = [&](int lines) {
        std::string r;
        for (int y = 0; y < lines; ++y)
            for (const auto& c : channels) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &c.second, 4);
                const std::string sample = le(bits, 4);
                for (std::int32_t x = 0; x < width; ++x) r += sample;
            }
        return r;
    };
    const std::string full = zip_chunk(raw(16)), last = height % 16 ? zip_chunk(raw(height % 16)) : full;
    std::ofstream out(path, std::ios::binary);
    out << header;
    std::uint64_t at = header.size() + 8 * static_cast<std::uint64_t>(chunks);
    for (int c = 0; c < chunks; ++c) {
        out << le(at, 8);
        at += 8 + (c + 1 == chunks ? last : full).size();
    }
    for (int c = 0; c < chunks; ++c) {
        const std::string& data = c + 1 == chunks ? last : full;
        out << le(static_cast<std::uint32_t>(c * 16), 4) << le(data.size(), 4) << data;
    }
}

// --- TIFF ---

// A 16 x 16 8-bit grey TIFF, one uncompressed strip of 64s, and one more
// field: `tag`, UNDEFINED, of `size` zeros in a hole at the end of the file.
void tiff_with_field(const std::string& path, int tag, std::uint64_t size) {
    std::vector<std::pair<int, std::string>> entries;
    const auto short_entry = [](int v) { return le(3, 2) + le(1, 4) + le(static_cast<std::uint32_t>(v), 2) + le(0, 2); };
    const std::uint32_t entry_count = 10;
    const std::uint32_t strip = 8 + 2 + 12 * entry_count + 4;
    const std::uint32_t field = strip + 256;
    entries.push_back({256, short_entry(16)});
    entries.push_back({257, short_entry(16)});
    entries.push_back({258, short_entry(8)});
    entries.push_back({259, short_entry(1)});
    entries.push_back({262, short_entry(1)});
    entries.push_back({273, le(4, 2) + le(1, 4) + le(strip, 4)});
    entries.push_back({277, short_entry(1)});
    entries.push_back({278, short_entry(16)});
    entries.push_back({279, le(4, 2) + le(1, 4) + le(256, 4)});
    entries.push_back({tag, le(7, 2) + le(size, 4) + le(field, 4)});
    std::sort(entries.begin(), entries.end());
    std::string t = "II" + le(42, 2) + le(8, 4) + le(entry_count, 2);
    for (const auto& [number, rest] : entries) t += le(static_cast<std::uint32_t>(number), 2) + rest;
    t += le(0, 4) + std::string(256, '\x40');
    write_sparse(path, t, size, {});
}

// The program run with the environment the render tests give it, killed
// after `seconds`, its data segment limited to `data_limit`.
launched launch(const Scratch& scratch, const std::vector<std::string>& args, int seconds = 120,
                rlim_t data_limit = RLIM_INFINITY) {
    return velmora_test::launch_watched(scratch.file("launch.log"), args,
                                        velmora_test::program_environment_in(scratch.dir / "root"), seconds, data_limit);
}

// --- Processes, as /proc shows them ---

// A process: its id and when it started (in clock ticks after boot), which
// tells it from a later one given the same id.
struct process {
    pid_t pid = 0;
    unsigned long long started = 0;
};

// The fields of /proc/<pid>/stat after the command's name: the state first,
// then the parent's id, ...; none when there is no such process, or it ended
// while read (the read then fails).
std::vector<std::string> stat_fields(pid_t pid, const fs::path& proc = "/proc") {
    const int fd = ::open((proc / std::to_string(pid) / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream rest(text.substr(name_end + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

// A child of `parent`, when it has one, from the processes under `proc`.
std::optional<process> child_of(pid_t parent, const fs::path& proc = "/proc") {
    for (const auto& entry : fs::directory_iterator(proc)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const auto fields = stat_fields(pid, proc);
        if (fields.size() > 19 && std::stol(fields[1]) == parent) return process{pid, std::stoull(fields[19])};
    }
    return std::nullopt;
}

// Whether `p` has ended: gone, another process by its id, or a zombie.
bool ended(const process& p) {
    const auto fields = stat_fields(p.pid);
    return fields.size() <= 19 || std::stoull(fields[19]) != p.started || fields[0] == "Z" || fields[0] == "X";
}

// Waits up to `seconds` for `p` to end; how long it took, or -1.
double seconds_to_end(const process& p, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (ended(p)) return waited;
        if (waited > seconds) return -1;
        ::usleep(10000);
    }
}

// Waits up to `seconds` for a child of `parent` that runs; none when
// `parent` has ended before it (`parent` is this process's child).
std::optional<process> wait_for_child_of(pid_t parent, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        if (const auto c = child_of(parent); c && !ended(*c)) return c;
        if (::waitpid(parent, nullptr, WNOHANG) == parent) return std::nullopt;
        ::usleep(1000);
    }
    return std::nullopt;
}

// A scan for a child reads a process whose stat cannot be read once open (it
// ended between the open and the read: here a folder in its place, which
// fails the read as surely) as not the child, and goes on to find it.
TEST(ProcessScan, AProcessGoneMidReadIsNotTheChild) {
    const velmora_test::Scratch proc;
    fs::create_directories(proc.dir / "100" / "stat");  // opens, and fails to read
    fs::create_directories(proc.dir / "200");
    std::ofstream(proc.dir / "200" / "stat") << "200 (decode child) S 77 200 200 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n";
    std::optional<process> child;
    try {
        child = child_of(77, proc.dir);
    } catch (const std::exception& e) {
        FAIL() << "the scan failed: " << e.what();
    }
    ASSERT_TRUE(child) << "the child was not found";
    EXPECT_EQ(child->pid, 200);
    EXPECT_EQ(child->started, 4242u);
}

// How long the child of a program killed during its decode is given to end
// with it; with the program's end it is told at once.
constexpr double seconds_for_an_orphan = 10;

// Waits for the decode's child of `program`, kills the program and expects
// the child to end within seconds_for_an_orphan. `log`, when given, is the
// program's output, shown when no child started.
void expect_child_ends_with(pid_t program, const std::string& log = std::string()) {
    const std::optional<process> child = wait_for_child_of(program, 60);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    std::string said;
    if (!log.empty()) {
        std::ifstream in(log);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_TRUE(child) << "the decode's child did not start: " << said;
    const double took = seconds_to_end(*child, seconds_for_an_orphan);
    if (took < 0) ::kill(child->pid, SIGKILL);
    std::printf("the decode's child %s\n", took < 0 ? ("still ran " + std::to_string(seconds_for_an_orphan) +
                                                       " s after the program was killed").c_str()
                                                    : ("ended " + std::to_string(took) + " s after the program").c_str());
    EXPECT_GE(took, 0) << "the decode's child outlived the program";
}

// The bound itself, on decodes that allocate what they are told to: up to
// 16 MiB short of it they run, 1 MiB past it they are refused in words,
// whether the allocation throws or a library goes on without it.
TEST(DecodeInChild, TheBoundHoldsAtItsEdge) {
    const std::string bound_words = "Decoding x.exr needs more than " + std::to_string(image_decode_bound_mib) +
                                    " MiB, the bound of one image decode";
    const auto allocating = [](std::uint64_t bytes, bool throws) {
        return [bytes, throws](void* pixels, std::size_t) {
            if (throws) {
                std::unique_ptr<char[]> held(new char[bytes]);
                std::memset(held.get(), 1, bytes);
                asm volatile("" : : "g"(held.get()) : "memory");  // kept, not left out by the compiler
            } else if (void* held = std::malloc(bytes)) {
                std::memset(held, 1, bytes);
                asm volatile("" : : "g"(held) : "memory");
                std::free(held);
            } else {
                decode_ran_out();
            }
            static_cast<float*>(pixels)[0] = 0.5f;
            return decoded_picture{1, 1, true, 7, 4};
        };
    };
    for (const bool throws : {true, false}) {
        float got = 0;
        const decoded_picture p = decode_in_child(
            "x.exr", 16, 1, 1, allocating((image_decode_bound_mib - 16) << 20, throws),
            [&](const decoded_picture&, const void* pixels) { got = static_cast<const float*>(pixels)[0]; });
        EXPECT_EQ(got, 0.5f) << throws;
        EXPECT_EQ(p.layout, 7);
        EXPECT_TRUE(p.deep);
        try {
            decode_in_child("x.exr", 16, 1, 1, allocating((image_decode_bound_mib + 1) << 20, throws),
                            [](const decoded_picture&, const void*) { ADD_FAILURE() << "received"; });
            ADD_FAILURE() << "1 MiB past the bound ran, throwing " << throws;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), bound_words);
        }
    }
}

// Memory the program freed before a decode, which the decode's allocations
// take again, does not widen the bound: with 64 MiB freed in the heap, a
// decode in small pieces runs up to 16 MiB short of the bound and is refused
// 1 MiB past it.
TEST(DecodeInChild, MemoryFreedBeforeTheDecodeDoesNotWidenTheBound) {
    constexpr std::size_t piece = 64 << 10;  // below the allocator's threshold for mappings of their own
    std::vector<void*> freed(1024);
    for (void*& p : freed) {
        p = std::malloc(piece);
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, piece);
    }
    void* kept = std::malloc(piece);  // after the freed pieces, so the heap's end does not shrink
    ASSERT_NE(kept, nullptr);
    for (void* p : freed) std::free(p);
    const auto in_pieces = [](std::uint64_t bytes) {
        return [bytes](void* pixels, std::size_t) {
            for (std::uint64_t taken = 0; taken < bytes; taken += piece) {
                void* p = std::malloc(piece);
                if (!p) {
                    decode_ran_out();
                    break;
                }
                std::memset(p, 1, piece);
                asm volatile("" : : "g"(p) : "memory");  // kept, not left out by the compiler
            }
            static_cast<float*>(pixels)[0] = 0.5f;
            return decoded_picture{1, 1, true, 7, 4};
        };
    };
    float got = 0;
    decode_in_child("x.exr", 16, 1, 1, in_pieces((image_decode_bound_mib - 16) << 20),
                    [&](const decoded_picture&, const void* pixels) { got = static_cast<const float*>(pixels)[0]; });
    EXPECT_EQ(got, 0.5f);
    try {
        decode_in_child("x.exr", 16, 1, 1, in_pieces((image_decode_bound_mib + 1) << 20),
                        [](const decoded_picture&, const void*) { ADD_FAILURE() << "received"; });
        ADD_FAILURE() << "1 MiB past the bound ran, with 64 MiB freed before the decode";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Decoding x.exr needs more than " + std::to_string(image_decode_bound_mib) + " MiB, the bound of one image decode");
    }
    std::free(kept);
}

// A program started with SIGCHLD ignored still waits for its decode, and
// keeps SIGCHLD as it was.
TEST(DecodeInChild, ADecodeEndsWellWhereSigchldIsIgnored) {
    struct sigaction ignore {}, was {}, after {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &was), 0);
    std::string failure;
    try {
        decode_in_child("x.png", 16, 1, 1, [](void*, std::size_t) { return decoded_picture{1, 1, false, 0, 1}; },
                        [](const decoded_picture&, const void*) {});
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    ::sigaction(SIGCHLD, &was, &after);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// What the child says is checked, and how it ended is told: a size other
// than the header's, its own words, a signal.
TEST(DecodeInChild, WhatTheChildSaysIsCheckedAndItsEndTold) {
    const struct {
        std::function<decoded_picture(void*, std::size_t)> decode;
        const char* says;
    } cases[] = {
        {[](void*, std::size_t) { return decoded_picture{2, 1, false, 0, 16}; },
         "Cannot read image x.tif: its decoder read 2x1 pixels where its header names 1x1"},
        {[](void*, std::size_t) { return decoded_picture{1, 1, false, 0, 17}; },
         "Cannot read image x.tif: its decoder gave 17 bytes of pixels, more than the 16 its size takes"},
        {[](void*, std::size_t) -> decoded_picture { throw std::runtime_error("Cannot read image x.tif: its own words"); },
         "Cannot read image x.tif: its own words"},
        {[](void*, std::size_t) -> decoded_picture {
             std::raise(SIGSEGV);
             return {};
         },
         "Cannot read image x.tif: its decoder ended with signal 11 (Segmentation fault), within the bound of one image "
         "decode, 1024 MiB"},
    };
    for (const auto& c : cases) {
        try {
            decode_in_child("x.tif", 16, 1, 1, c.decode, [](const decoded_picture&, const void*) { ADD_FAILURE() << "received"; });
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.says);
        }
    }
}

// A decode's child ends with the program it decodes for: with the program
// killed while the decode runs on (here for ever), no child is left.
TEST(DecodeInChild, TheChildEndsWithTheProgram) {
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        try {
            decode_in_child("x.exr", 16, 1, 1,
                            [](void*, std::size_t) -> decoded_picture {
                                for (;;) ::pause();
                            },
                            [](const decoded_picture&, const void*) {});
        } catch (...) {
        }
        ::_exit(0);
    }
    expect_child_ends_with(program);
}

class ImageDecode : public ::testing::Test {
protected:
    void SetUp() override { fs::copy(fs::path(VELMORA_BINARY_DIR) / "demo", scratch.dir / "root", fs::copy_options::recursive); }
    Scratch scratch;
};

constexpr long mib_in_kib = 1024;

// Files whose decode the header reader does not bound: each took gigabytes
// (or 1.6 GB and rendered). Each is refused in words, status 1, nothing
// written, and the peak of the program and its children stays within the
// bound of one decode and the program's own start.
TEST_F(ImageDecode, WhatTheHeaderReaderDoesNotWalkIsBoundedByOneDecodeBound) {
    const std::string bound_words = " needs more than " + std::to_string(image_decode_bound_mib) +
                                    " MiB, the bound of one image decode";
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"unknown_part.exr", [](const std::string& p) { multi_part(p, "mystery", 500000000, true); }},
        {"second_part.exr", [](const std::string& p) { multi_part(p, "mystery", 200000000, false); }},
        {"channels.exr", [](const std::string& p) { std::ofstream(p, std::ios::binary) << many_channels(3000000); }},
        {"strings.exr", [](const std::string& p) { exr_with_zeros(p, "stringvector", std::uint64_t{100} << 20); }},
        {"unknown.exr", [](const std::string& p) { exr_with_zeros(p, "mystery", std::uint64_t{1000} << 20); }},
        {"field.tif", [](const std::string& p) { tiff_with_field(p, 65000, std::uint64_t{1500} << 20); }},
        {"icc.tif", [](const std::string& p) { tiff_with_field(p, 34675, std::uint64_t{1500} << 20); }},
        {"xmp.tif", [](const std::string& p) { tiff_with_field(p, 700, std::uint64_t{1500} << 20); }},
    };
    // The program's start: a file refused before anything is decoded.
    const std::string none = scratch.file("none.exr");
    std::ofstream(none) << "no picture";
    const launched start = launch(scratch, {"render", "--in", none, "--out", scratch.file("none.png")});
    ASSERT_EQ(start.status, 1) << start.output;
    for (const auto& c : cases) {
        const std::string path = scratch.file(c.name), out = scratch.file("out.png");
        c.make(path);
        const auto started = std::chrono::steady_clock::now();
        // Watched only against a hang: the bound here is of memory, and a
        // decode up to it takes a minute and more on a busy machine.
        const launched r = launch(scratch, {"render", "--in", path, "--out", out}, 180);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s: status %d, peak %ld KiB, %.1f s (the program's start: %ld KiB)\n", c.name, r.status, r.peak_kib,
                    seconds, start.peak_kib);
        EXPECT_FALSE(r.killed) << c.name;
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_NE(r.output.find("velmora-host render: Decoding " + path + bound_words), std::string::npos)
            << c.name << ": " << r.output;
        EXPECT_LE(r.peak_kib, static_cast<long>(image_decode_bound_mib) * mib_in_kib + start.peak_kib) << c.name;
        fs::remove(path);
    }
}

// Legitimate pictures at the edge of the bound read whole, through the
// decode's child: a UHD frame with passes as channels, 8K RGBA in floats
// (ZIP, and DWAB, whose decoder takes the most), 8K float and 16-bit TIFFs.
// Each picture is its own case, so that each stays short on a slow machine.
struct EdgePicture {
    const char* name;
    std::function<void(const std::string&)> make;
    int width, height;
    float r, g, b, a;
};

// Named by its file in test names and failures.
void PrintTo(const EdgePicture& p, std::ostream* os) { *os << p.name; }

cv::Mat rgba_float_8k() { return cv::Mat(4320, 8192, CV_32FC4, cv::Scalar(0.5, 0.25, 0.125, 1.0)); }  // B, G, R, A

const EdgePicture edge_pictures[] = {
    {"uhd_passes.exr", [](const std::string& p) { exr_passes(p, 3840, 2160, 12); }, 3840, 2160, 0.125f, 0.25f, 0.5f, 1.0f},
    {"dci_passes.exr", [](const std::string& p) { exr_passes(p, 4096, 2160, 12); }, 4096, 2160, 0.125f, 0.25f, 0.5f, 1.0f},
    {"8k_zip.exr", [](const std::string& p) { exr_passes(p, 8192, 4320, 0); }, 8192, 4320, 0.125f, 0.25f, 0.5f, 1.0f},
    {"8k_dwab.exr",
     [](const std::string& p) {
         ASSERT_TRUE(cv::imwrite(p, rgba_float_8k(), {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_FLOAT,
                                                      cv::IMWRITE_EXR_COMPRESSION, cv::IMWRITE_EXR_COMPRESSION_DWAB}));
     },
     8192, 4320, 0.125f, 0.25f, 0.5f, 1.0f},
    {"8k_float.tif",
     [](const std::string& p) { ASSERT_TRUE(cv::imwrite(p, rgba_float_8k(), {cv::IMWRITE_TIFF_COMPRESSION, 8})); },
     8192, 4320, 0.125f, 0.25f, 0.5f, 1.0f},
    {"8k_16.tif",
     [](const std::string& p) {
         ASSERT_TRUE(cv::imwrite(p, cv::Mat(4320, 8192, CV_16UC4, cv::Scalar(0, 65535, 65535, 65535)),
                                 {cv::IMWRITE_TIFF_COMPRESSION, 8}));
     },
     8192, 4320, 1.0f, 1.0f, 0.0f, 1.0f},
};

class LegitimatePictureAtTheEdge : public ImageDecode, public ::testing::WithParamInterface<EdgePicture> {};

TEST_P(LegitimatePictureAtTheEdge, StillReads) {
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    const EdgePicture& c = GetParam();
    const std::string path = scratch.file(c.name);
    c.make(path);
    try {
        bool deep = false;
        const Image image = read_image(path, &deep);
        ASSERT_EQ(image.width, c.width) << c.name;
        ASSERT_EQ(image.height, c.height) << c.name;
        EXPECT_TRUE(deep) << c.name;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.width - 1, c.height - 1}, std::pair{c.width / 2, 7}}) {
            const float* p = image.pixel(x, y);
            EXPECT_NEAR(p[0], c.r, 1e-3) << c.name << " at " << x << "," << y;
            EXPECT_NEAR(p[1], c.g, 1e-3) << c.name;
            EXPECT_NEAR(p[2], c.b, 1e-3) << c.name;
            EXPECT_NEAR(p[3], c.a, 1e-3) << c.name;
        }
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(ImageDecode, LegitimatePictureAtTheEdge, ::testing::ValuesIn(edge_pictures),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return "_" + name;
                         });

// The header check and the decode read one open file: with the path moved
// back and forth between a one-channel picture and a 4,000-channel one the
// header refuses, every render either renders the one-channel picture or
// refuses the other by its header; the refused file never reaches the
// decoder. (The program runs under a data limit of 2 GiB, so a decode of the
// refused file fails there rather than taking gigabytes.)
TEST_F(ImageDecode, TheHeaderCheckAndTheDecodeReadOneOpenFile) {
    const std::string small = scratch.file("small.exr"), refused = scratch.file("refused.exr");
    std::ofstream(small, std::ios::binary) << plain_exr();
    {
        // 8192 x 16, one ZIP chunk of a Y and 3,999 float channels of zeros.
        std::vector<std::string> names{"Y"};
        for (int i = 1; i < 4000; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "c%05d", i);
            names.emplace_back(n);
        }
        std::sort(names.begin(), names.end());
        const std::string header = exr_magic + le(2, 4) + channel_list(names, 2) + required(8192, 16, 3) + '\0';
        const std::string chunk = zip_zeros(std::uint64_t{8192} * 16 * 4 * 4000);
        std::ofstream(refused, std::ios::binary) << header + le(header.size() + 8, 8) + le(0, 4) + le(chunk.size(), 4) + chunk;
    }
    const std::string at = scratch.file("at.exr"), next = scratch.file("next.exr");
    fs::copy_file(small, at);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (bool big = true; !stop; big = !big) {
            ::unlink(next.c_str());
            if (::link((big ? refused : small).c_str(), next.c_str()) == 0) ::rename(next.c_str(), at.c_str());
        }
    });
    const auto started = std::chrono::steady_clock::now();
    int rendered = 0, refused_by_header = 0, renders = 0;
    std::string wrong;
    for (; renders < 60 && wrong.empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(90); ++renders) {
        // Watched only against a hang: a render takes a second, many on a busy machine.
        const launched r = launch(scratch, {"render", "--in", at, "--out", scratch.file("o.png")}, 120, rlim_t{2} << 30);
        if (r.status == 0 && r.output.find("(16x16, ") != std::string::npos) ++rendered;
        else if (r.status == 1 && r.output.find("velmora-host render: Cannot read image " + at + ": decoding it takes ") !=
                                      std::string::npos)
            ++refused_by_header;
        else wrong = "render " + std::to_string(renders) + " (status " + std::to_string(r.status) + "): " + r.output;
    }
    stop = true;
    mover.join();
    std::printf("%d renders: %d rendered the one-channel picture, %d refused the other by its header\n", renders, rendered,
                refused_by_header);
    EXPECT_EQ(wrong, "") << "the refused file reached the decoder";
    EXPECT_GT(rendered, 0);
    EXPECT_GT(refused_by_header, 0);
}

// The program killed during a decode leaves no child: the decode's child ends
// with it. The decode: 8192 x 4320 pixels in ZIP chunks of a Y and 127 float
// channels of zeros, 64 MiB each, which takes its child many seconds.
TEST_F(ImageDecode, AProgramKilledDuringADecodeLeavesNoChild) {
    const std::string path = scratch.file("slow.exr");
    {
        std::vector<std::string> names{"Y"};
        for (int i = 1; i < 128; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "c%03d", i);
            names.emplace_back(n);
        }
        const int width = 8192, height = 4320, chunks = height / 16;
        const std::string header = exr_magic + le(2, 4) + channel_list(names, 2) + required(width, height, 3) + '\0';
        const std::string chunk = zip_zeros(std::uint64_t{width} * 16 * 4 * names.size());
        std::ofstream out(path, std::ios::binary);
        out << header;
        const std::uint64_t first = header.size() + std::uint64_t{8} * chunks, each = 8 + chunk.size();
        for (int c = 0; c < chunks; ++c) out << le(first + each * c, 8);
        for (int c = 0; c < chunks; ++c) out << le(static_cast<std::uint32_t>(c * 16), 4) << le(chunk.size(), 4) << chunk;
    }
    const pid_t program = velmora_test::start_program(scratch.file("run.log"), {"render", "--in", path, "--out", scratch.file("out.exr")},
                                                      velmora_test::program_environment_in(scratch.dir / "root"));
    ASSERT_GT(program, 0);
    expect_child_ends_with(program, scratch.file("run.log"));
}

}  // namespace
