/*
 * Drives ffmpeg as a child process to time its LUT filter beside our renders and to compare the
 * pixels. compare_with_ffmpeg first writes the cube and the raw frame into a scratch folder,
 * because the ffmpeg commands change into that folder and name both files relatively. Timings come
 * back as text: run_shell collects the output and benchmark_real_time picks the seconds out of it.
 * The timed runs discard their frames, so a last untimed run writes the one that read_gbrpf32
 * loads for the error figures.
 */
#include "bench/peer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>

#include "pipeline/cube_lut.h"

namespace vl_bench {

namespace {

using VelmoraCore::gpu::float4;

// Single-quoted for /bin/sh.
std::string quoted(const std::string& s)
{
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct run_result {
    // Stays -1 when the command could not be started or did not exit normally, so a test against 0
    // catches those cases too.
    int status = -1;
    std::string output;  // stdout and stderr together
};

run_result run_shell(const std::string& command)
{
    run_result result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> chunk;
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

// The info log level has to stay, as ffmpeg prints its -benchmark line at that level. Raw video
// has no header, so the pixel format and size must come before -i.
std::string ffmpeg_input(const std::string& ffmpeg, const std::filesystem::path& folder, std::size_t width,
                         std::size_t height)
{
    // Runs inside the folder, so the filter's file argument needs no escaping.
    return "cd " + quoted(folder.string()) + " && " + quoted(ffmpeg) +
           " -hide_banner -nostdin -loglevel info -nostats -benchmark -f rawvideo -pix_fmt gbrpf32le -s " +
           std::to_string(width) + "x" + std::to_string(height) + " -i frame.raw";
}

// The loop filter repeating the one input frame until `frames` frames have left it.
std::string loop_filter(int frames)
{
    // The filter counts repeats beyond the first pass: 20 frames give loop=19, and 1 frame gives
    // loop=0, which passes it through once.
    return "loop=loop=" + std::to_string(frames - 1) + ":size=1:start=0";
}

double benchmark_real_time(const run_result& r, const std::string& command)
{
    if (r.status != 0)
        throw std::runtime_error("ffmpeg failed (" + std::to_string(r.status) + "): " + command + "\n" + r.output);
    static const std::regex rtime("rtime=([0-9.]+)s");
    std::smatch m;
    if (!std::regex_search(r.output, m, rtime))
        throw std::runtime_error("ffmpeg printed no benchmark time: " + command + "\n" + r.output);
    return std::stod(m[1].str());
}

// Owns a fresh folder for its lifetime. Copying is deleted because two owners would both remove
// the same path.
class scratch_folder {
public:
    scratch_folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vl_bench-peer.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot create a scratch folder");
        path_ = pattern;
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

void write_gbrpf32(const std::filesystem::path& path, const std::vector<float4>& pixels)
{
    std::vector<float> plane(pixels.size());
    std::ofstream out(path, std::ios::binary);
    // The member pointers pick the channels in file order: y, z, x go out as green, blue, red. One
    // plane buffer serves all three passes.
    for (const auto member : {&float4::y, &float4::z, &float4::x}) {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            plane[i] = pixels[i].*member;
        out.write(reinterpret_cast<const char*>(plane.data()), static_cast<std::streamsize>(plane.size() * 4));
    }
    if (!out)
        throw std::runtime_error("Cannot write " + path.string());
}

std::vector<float4> read_gbrpf32(const std::filesystem::path& path, std::size_t pixel_count)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float4> pixels(pixel_count, float4{0.0f, 0.0f, 0.0f, 1.0f});
    std::vector<float> plane(pixel_count);
    for (const auto member : {&float4::y, &float4::z, &float4::x}) {
        in.read(reinterpret_cast<char*>(plane.data()), static_cast<std::streamsize>(plane.size() * 4));
        // A read that ends early sets the fail state, so a file too short for pixel_count is
        // refused here; surplus bytes are not looked at.
        if (!in)
            throw std::runtime_error("Short or missing ffmpeg output " + path.string());
        for (std::size_t i = 0; i < pixel_count; ++i)
            pixels[i].*member = plane[i];
    }
    return pixels;
}

ffmpeg_timing time_ffmpeg(const std::string& ffmpeg, const std::filesystem::path& folder, std::size_t width,
                          std::size_t height, const std::string& filter, int frames)
{
    ffmpeg_timing timing;
    auto seconds = [&](const std::string& chain, std::string* shown) {
        const std::string command =
            ffmpeg_input(ffmpeg, folder, width, height) + " -vf " + quoted(chain) + " -f null -";
        if (shown)
            *shown = command;
        return benchmark_real_time(run_shell(command), command);
    };
    // With 20 frames, 1.20 s less 0.25 s for one frame leaves 0.95 s for 19 frames, or 0.05 s
    // each. frames must be at least 2, or the divisor below is zero. The loop's own cost is still
    // in this figure, which is why it is measured separately next.
    const double filtered =
        seconds(loop_filter(frames) + "," + filter, &timing.command) - seconds(loop_filter(1) + "," + filter, nullptr);
    const double looped = seconds(loop_filter(frames), nullptr) - seconds(loop_filter(1), nullptr);
    timing.filter_seconds = filtered / (frames - 1);
    timing.loop_seconds = looped / (frames - 1);
    return timing;
}

void run_ffmpeg_once(const std::string& ffmpeg, const std::filesystem::path& folder, std::size_t width,
                     std::size_t height, const std::string& filter)
{
    // The -y overwrites an existing out.raw; without it ffmpeg would refuse, since -nostdin leaves
    // it no way to ask.
    const std::string command =
        ffmpeg_input(ffmpeg, folder, width, height) + " -vf " + quoted(filter) +
        " -frames:v 1 -f rawvideo -pix_fmt gbrpf32le -y out.raw";
    const run_result r = run_shell(command);
    if (r.status != 0)
        throw std::runtime_error("ffmpeg failed (" + std::to_string(r.status) + "): " + command + "\n" + r.output);
}

std::optional<std::string> find_ffmpeg(const std::string& name)
{
    // A missing program makes the shell exit with 127, so it ends up as nullopt like other
    // failures.
    const run_result r = run_shell(quoted(name) + " -hide_banner -version");
    if (r.status != 0)
        return std::nullopt;
    return name;
}

ffmpeg_share compare_with_ffmpeg(const std::string& ffmpeg, const ffmpeg_inputs& in, int runs, int frames)
{
    scratch_folder work;
    VelmoraCore::Utils::write_cube_lut(work.path() / "match.cube", cube_size, in.lattice);
    write_gbrpf32(work.path() / "frame.raw", in.scene);
    const std::string trilinear = "lut3d=file=match.cube:interp=trilinear";
    const std::string tetrahedral = "lut3d=file=match.cube:interp=tetrahedral";
    // Each ffmpeg measurement beside one match and one grade of ours, so that
    // the ratios compare like with like on a shared machine. ffmpeg's figure
    // is a steady state (its first frame is taken off), so ours is a frame's
    // second render: the first after ffmpeg has run wakes the runtime's
    // threads and refills the caches.
    ffmpeg_share share;
    // Each time_ffmpeg call starts four ffmpeg processes, so 5 runs of two filters mean 40
    // processes, 10 samples of our match and 5 for each filter.
    for (int r = 0; r < runs; ++r) {
        for (const std::string* filter : {&trilinear, &tetrahedral}) {
            in.render_match();
            share.ours_match.push_back(in.render_match());
            in.render_grade();
            share.ours_grade.push_back(in.render_grade());
            if (in.render_grade_unfused) {
                in.render_grade_unfused();
                share.ours_grade_unfused.push_back(in.render_grade_unfused());
            }
            const auto one = time_ffmpeg(ffmpeg, work.path(), in.width, in.height, *filter, frames);
            (filter == &trilinear ? share.trilinear : share.tetrahedral).push_back(one.filter_seconds);
            // The loop's cost does not depend on the LUT filter, so one sample a round is enough.
            if (filter == &trilinear) {
                share.loop.push_back(one.loop_seconds);
                share.command = one.command;
            }
        }
    }
    run_ffmpeg_once(ffmpeg, work.path(), in.width, in.height, trilinear);
    const auto peer_out = read_gbrpf32(work.path() / "out.raw", in.scene.size());
    double sum = 0;
    for (std::size_t i = 0; i < in.scene.size(); ++i) {
        // A pixel's error is its largest channel difference: 0.001, 0.003 and 0.002 count as
        // 0.003. The mean averages these over the pixels, so the scene must not be empty, and
        // match_out needs a pixel for each of the scene's.
        const double d = std::max({std::fabs(peer_out[i].x - in.match_out[i].x),
                                   std::fabs(peer_out[i].y - in.match_out[i].y),
                                   std::fabs(peer_out[i].z - in.match_out[i].z)});
        share.worst = std::max(share.worst, d);
        sum += d;
    }
    share.mean = sum / static_cast<double>(in.scene.size());
    return share;
}

}  // namespace vl_bench
