/*
 * Turns the bench's measurements into text on standard output, and writes a float frame as an
 * 8-bit PNG. The printers measure nothing themselves: they take times in seconds, reduce raw
 * samples with summarise where needed, and format them through ms and range_text. Plans and their
 * time lists are matched by position, so both must come from the same plan in the same order. The
 * letters (a), (b) and (c) printed by print_roads are referred to by later sections, which
 * therefore make sense only after it.
 */
#include "bench/report.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vl_bench {

namespace demo = testdata::demo;
using VelmoraCore::gpu::float4;

// The clock is read at the moment of the call, so a caller timing device work must wait for the
// queue to finish first, or it measures only the submission.
double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes its samples by value because it sorts them; print_entry goes on pairing the caller's
// samples by index afterwards, which sorting in place would break.
stats summarise(std::vector<double> v)
{
    // With no samples, front, back and the median's indexes would all reach outside the vector, so
    // a value-initialised result is returned instead.
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the two middle samples: 1, 2, 4, 10 gives 3, while 1, 2, 10 gives 2.
    const double median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return {median, v.front(), v.back()};
}

// Takes seconds and keeps one decimal of a millisecond: 0.01234 becomes "12.3 ms", and anything
// under 0.05 ms shows as 0.0. Figures that small need their own format.
std::string ms(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f ms", seconds * 1e3);
    return text;
}

std::string range_text(const stats& s)
{
    return ms(s.median) + "  (min " + ms(s.low) + ", max " + ms(s.high) + ")";
}

void print_header(const options& o)
{
    const auto& src = demo::describe(o.source);
    const auto& tgt = demo::describe(o.target);
    std::printf("vl_bench: %zux%zu float4 frame, %s %s (%s) -> %s %s (%s), %d iterations, medians\n", o.width,
                o.height, src.manufacturer.c_str(), src.model.c_str(), src.profile_name.c_str(),
                tgt.manufacturer.c_str(), tgt.model.c_str(), tgt.profile_name.c_str(), o.iterations);
}

void print_set_up(const options& o, const set_up_figures& s)
{
    std::printf("device: %s\n", s.device.c_str());
    std::printf("program build, %s: %.3f s\n", o.cold_cache ? "empty kernel cache (cold)" : "first in this run",
                s.first_build);
    std::printf("program build, cached: %.3f s\n", s.cached_build);
    std::printf("scene synthesised in %.2f s (not timed below)\n", s.scene);
    // The cached load is scaled and printed here with three decimals because ms would round a time
    // of a few microseconds to 0.0.
    std::printf("resource load, first (reads packs and view LUT, bakes the 64^3 match): %s; match road's, "
                "from the cache: %.3f ms\n",
                ms(s.first_load).c_str(), s.cached_load * 1e3);
}

void print_plan_making(double first, double cached, double unbaked)
{
    std::printf("full grade plan made: first %s (bakes its per-channel runs), then %s (the bakes from the cache), "
                "%s without baking\n",
                ms(first).c_str(), ms(cached).c_str(), ms(unbaked).c_str());
}

void print_roads(const road_figures& r)
{
    // Sections further down cite these letters: the Metal ratios refer to (a) and (b), the stage
    // tables to (c) as their floor. Changing a letter here means changing it there too.
    std::printf("\n(a) match road, Renderer::render to queue finished:  %s; first frame %s\n",
                range_text(r.match).c_str(), ms(r.match_first).c_str());
    std::printf("(b) full grade, Renderer::render to queue finished:  %s; first frame %s\n",
                range_text(r.grade).c_str(), ms(r.grade_first).c_str());
    std::printf("(c) memory floor, one float4 read and write pass:     %s\n", ms(r.floor).c_str());
}

void print_plans(const VelmoraCore::RenderPlan& match_plan, const VelmoraCore::RenderPlan& grade_plan)
{
    auto print_plan = [](const char* what, const VelmoraCore::RenderPlan& plan) {
        std::printf("%s:", what);
        for (const auto& step : plan.steps)
            std::printf(" %s;", step.label.c_str());
        std::printf("\n");
    };
    std::printf("\n");
    print_plan("match road launches", match_plan);
    print_plan("full grade launches", grade_plan);
    // A second pass over the grade plan gives the details that the one-line list leaves out. The
    // two tests are independent, so a channel table step that also has parts prints both entries.
    for (const auto& step : grade_plan.steps) {
        if (step.kernel == "apply_channel_tables")
            std::printf("  baked into one table per channel: %s (worst distance from the stages' double-precision "
                        "chain %.2e)\n",
                        step.label.c_str(), step.table_error);
        if (!step.parts.empty()) {
            std::printf("  one launch (%s) holds:", step.kernel.c_str());
            for (const std::string& part : step.parts)
                std::printf(" [%s]", part.c_str());
            std::printf(" (worst distance of its tables from the stages' double-precision chain %.2e)\n",
                        step.table_error);
        }
    }
}

namespace {

// One row per launch of `plan` with its share, time per pixel and the floor's
// multiple, then their sum.
void print_stages(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times, double floor,
                  std::size_t pixel_count)
{
    // The shares are taken from the sum of the launches' medians, not from the time of a whole
    // frame: medians of 2 ms and 6 ms show as 25% and 75%. times needs one entry for each step,
    // since both are read with the same index.
    double sum = 0;
    for (const stats& t : times)
        sum += t.median;
    std::printf("  %-18s %-28s %10s %7s %8s %8s\n", "stage", "kernel", "median", "share", "ns/px", "x floor");
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        const double m = times[k].median;
        // Seconds become nanoseconds per pixel, so 8 ms over 8,000,000 pixels prints 1.00. A floor
        // of zero means no multiple can be formed, and 0.0 is printed in its place.
        std::printf("  %-18s %-28s %10s %6.1f%% %8.2f %8.1f\n", plan.steps[k].label.c_str(),
                    plan.steps[k].kernel.c_str(), ms(m).c_str(), 100.0 * m / sum,
                    m * 1e9 / static_cast<double>(pixel_count), floor > 0 ? m / floor : 0.0);
    }
    std::printf("  %-18s %-28s %10s %7s %8s %8.1f\n", "sum", "", ms(sum).c_str(), "", "",
                floor > 0 ? sum / floor : 0.0);
}

}  // namespace

// The caller has already done both comparisons: reproduce states whether running the launches
// singly gave identical bits, and baked_worst is the largest difference between the baked grade
// and its separate stages.
void print_grade_stages(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times, double floor,
                        std::size_t pixel_count, bool reproduce, double baked_worst)
{
    std::printf("\nper stage, full grade (each launch alone over the frame, to queue finished; floor = (c)):\n");
    print_stages(plan, times, floor, pixel_count);
    std::printf("  launches one by one %s the renderer's result bit for bit\n",
                reproduce ? "reproduce" : "DO NOT reproduce");
    std::printf("  full grade with its runs baked against its stages apart, over the scene: worst difference %.2e\n",
                baked_worst);
}

// Compares each fused step of plan with the steps of apart that it replaces. times and cpu follow
// the order of plan.steps, apart_times and apart_cpu that of apart.steps.
void print_fused_launches(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times,
                          const VelmoraCore::RenderPlan& apart, const std::vector<stats>& apart_times, double floor,
                          double worst, const std::vector<stats>& cpu, const std::vector<stats>& apart_cpu)
{
    std::printf("\nfused launches against the same launches apart (same rounds; floor = (c)):\n");
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        const auto& step = plan.steps[k];
        // A step without parts is not a fused launch and has nothing to be set against.
        if (step.parts.empty())
            continue;
        double sum = 0.0, cpu_sum = 0.0;
        std::size_t found = 0;
        // Parts are tied to the separate launches by label text, so both plans must label a stage
        // identically. The search stops at the first match, which keeps a repeated label from
        // being added twice for one part. A part with no match adds no time, and it shows as a
        // launch count lower than the number of parts.
        for (const std::string& part : step.parts)
            for (std::size_t j = 0; j < apart.steps.size(); ++j)
                if (apart.steps[j].label == part) {
                    sum += apart_times[j].median;
                    cpu_sum += apart_cpu[j].median;
                    ++found;
                    break;
                }
        const double fused = times[k].median;
        // A ratio below 1 means fusing pays: 3 ms fused against parts of 2 ms and 4 ms prints
        // 0.50x.
        std::printf("  %s:\n    one %s launch %s (%.1fx floor) against %zu launches apart %s (%.1fx floor): %.2fx\n",
                    step.label.c_str(), step.kernel.c_str(), ms(fused).c_str(), floor > 0 ? fused / floor : 0.0, found,
                    ms(sum).c_str(), floor > 0 ? sum / floor : 0.0, sum > 0 ? fused / sum : 0.0);
        std::printf("    process CPU time: fused %s against apart %s: %.2fx\n", ms(cpu[k].median).c_str(),
                    ms(cpu_sum).c_str(), cpu_sum > 0 ? cpu[k].median / cpu_sum : 0.0);
    }
    std::printf("  full grade fused against the same grade unfused, over the scene: worst difference %.2e\n", worst);
}

// Prints no heading of its own and is indented to continue the section that print_fused_launches
// opens. It compares whole frames, where that one compares single launches.
void print_fused_grade(const stats& fused, const stats& unfused, double floor, const stats& fused_cpu,
                       const stats& unfused_cpu)
{
    std::printf("  full grade whole, (b) fused %s (%.1fx floor) against no run fused %s (%.1fx floor): %.2fx\n",
                range_text(fused).c_str(), floor > 0 ? fused.median / floor : 0.0, range_text(unfused).c_str(),
                floor > 0 ? unfused.median / floor : 0.0, unfused.median > 0 ? fused.median / unfused.median : 0.0);
    std::printf("    process CPU time: fused %s against no run fused %s: %.2fx\n", ms(fused_cpu.median).c_str(),
                ms(unfused_cpu.median).c_str(), unfused_cpu.median > 0 ? fused_cpu.median / unfused_cpu.median : 0.0);
}

// The multiple of the floor uses wall time; process CPU time stands beside it as a separate cost
// and enters no ratio.
void print_host_orders(const std::vector<host_order_row>& rows, double floor, bool same)
{
    std::printf("\na frame in a host's channel order (ARGB): the order read and written by the first and last LUT "
                "launch, against conversion passes around the render:\n");
    std::printf("  %-36s %32s %8s %12s\n", "", "wall", "x floor", "process CPU");
    for (const host_order_row& r : rows)
        std::printf("  %-36s %32s %7.1fx %12s\n", r.what, range_text(r.wall).c_str(),
                    floor > 0 ? r.wall.median / floor : 0.0, ms(r.cpu.median).c_str());
    std::printf("  folded frames %s the frames with passes bit for bit\n", same ? "equal" : "DIFFER FROM");
}

void print_unbaked_stages(const VelmoraCore::RenderPlan& plan, const std::vector<stats>& times, double floor,
                          std::size_t pixel_count)
{
    std::printf("\nper stage, the same grade with no run baked:\n");
    print_stages(plan, times, floor, pixel_count);
}

// The speed-up is the float4 time over the planar time, so 12 ms against 4 ms prints 3.0x and a
// value below 1 means the planar form is slower. A planar time of zero prints 0.0.
void print_planar(const std::vector<planar_row>& rows)
{
    std::printf("\nthe library's float4 kernels against a planar frame (one float plane per channel; bench prototypes\n"
                "of the same lookups, one value per work item, same frame; planar times include all three planes):\n");
    std::printf("  %-30s %12s %12s %8s %12s\n", "lookup", "float4", "planar", "speed-up", "max diff");
    for (const planar_row& r : rows)
        std::printf("  %-30s %12s %12s %7.1fx %12.2e\n", r.what, ms(r.float4).c_str(), ms(r.planar).c_str(),
                    r.planar > 0 ? r.float4 / r.planar : 0.0, r.worst);
}

// The OpenCL roads must have been timed before this is called, since their medians are the
// divisors. Here a ratio above 1 means the Metal-shaped layer is slower, the reverse of the planar
// table's speed-up.
void print_metal(const metal_figures& m, const road_figures& opencl)
{
    std::printf("\nMetal-shaped layer over the same OpenCL device (program set-up %.3f s):\n", m.build);
    std::printf("  match road:  %s, %.2fx (a); first frame %s\n", range_text(m.match).c_str(),
                m.match.median / opencl.match.median, ms(m.match_first).c_str());
    std::printf("  full grade:  %s, %.2fx (b); first frame %s\n", range_text(m.grade).c_str(),
                m.grade.median / opencl.grade.median, ms(m.grade_first).c_str());
    std::printf("  full grade against OpenCL's: worst difference %.2e\n", m.worst);
}

void print_accuracy(const accuracy& a)
{
    std::printf("\nmatch against the double-precision conversion (%zu pixels inside the match domain): median %.2e, "
                "90th percentile %.2e, worst %.2e\n",
                a.checked, a.median, a.p90, a.worst);
}

void print_no_ffmpeg(const options& o)
{
    std::printf("\npeer: ffmpeg ('%s') does not run; peer not measured\n", o.ffmpeg.c_str());
}

// Prints the peer's own times first, then ratios against them. The floor and planar_lut are single
// times in seconds from the caller, while the samples in peer are summarised here.
void print_ffmpeg(const options& o, const ffmpeg_share& peer, double floor, double planar_lut)
{
    const stats tri_time = summarise(peer.trilinear);
    const stats tet_time = summarise(peer.tetrahedral);
    std::printf("\npeer: ffmpeg lut3d with the match as a %zu-point .cube (sampled through the match road),\n"
                "      gbrpf32le frame held in memory by the loop filter; ffmpeg -benchmark real time of\n"
                "      %d frames minus that of 1 frame, per frame; %d runs each:\n",
                cube_size, o.ffmpeg_frames, o.ffmpeg_runs);
    std::printf("  lut3d trilinear:    %s\n", range_text(tri_time).c_str());
    std::printf("  lut3d tetrahedral:  %s\n", range_text(tet_time).c_str());
    std::printf("  loop alone:         %s (not subtracted)\n", range_text(summarise(peer.loop)).c_str());
    std::printf("  command: %s\n", peer.command.c_str());
    std::printf("  ffmpeg (trilinear) against our match road: worst difference %.2e, mean %.2e\n", peer.worst,
                peer.mean);
    // Each peer time is a difference between two runs, so on a small frame noise can make it zero
    // or negative. Dividing by that would give meaningless ratios, so the report ends here.
    if (tri_time.median <= 0 || tet_time.median <= 0) {
        std::printf("  (the peer's time is not above the noise at this frame size: no ratios)\n");
        return;
    }
    const stats ours_match = summarise(peer.ours_match), ours_grade = summarise(peer.ours_grade);
    std::printf("\nratios to ffmpeg, medians; ours timed between the ffmpeg runs (match road %s, full "
                "grade %s, floor %s):\n",
                ms(ours_match.median).c_str(), ms(ours_grade.median).c_str(), ms(floor).c_str());
    // Prints ours over the peer's time, so 8 ms against 10 ms gives 0.80 and lower is better for
    // us. A target of 0 means none is set, and the verdict is left out. Inside the lambda, peer is
    // a time and hides the function's parameter of the same name.
    const auto ratio = [](const char* what, double ours, double peer, double target) {
        std::printf("  %-32s %6.2f", what, ours / peer);
        if (target > 0)
            std::printf("  (target <= %.2f: %s)", target, ours / peer <= target ? "met" : "missed");
        std::printf("\n");
    };
    ratio("match road / lut3d trilinear:", ours_match.median, tri_time.median, 1.0);
    ratio("full grade / lut3d trilinear:", ours_grade.median, tri_time.median, 2.0);
    ratio("match road / lut3d tetrahedral:", ours_match.median, tet_time.median, 1.0);
    ratio("full grade / lut3d tetrahedral:", ours_grade.median, tet_time.median, 0.0);
    // These samples are optional; without them the comparison with the unfused grade is skipped
    // rather than shown as zero.
    if (!peer.ours_grade_unfused.empty()) {
        const double unfused = summarise(peer.ours_grade_unfused).median;
        ratio("grade, no run fused / trilinear:", unfused, tri_time.median, 0.0);
        std::printf("  (full grade %s fused against %s with no run fused: %.2fx)\n", ms(ours_grade.median).c_str(),
                    ms(unfused).c_str(), ours_grade.median / unfused);
    }
    ratio("memory floor / lut3d trilinear:", floor, tri_time.median, 0.0);
    ratio("planar 3-D LUT / lut3d trilinear:", planar_lut, tri_time.median, 0.0);
}

// Reports each road in turn and keeps its ratio summary, then closes with one verdict line for
// each of the first four roads.
void print_entry(const options& o, const entry_report& report)
{
    std::printf("\nthrough the plug-in's entry point (the stand-in host's frames, float, %zux%zu), each frame paired "
                "with the peer:\n  peer: %s\n",
                o.width, o.height, report.peer_text.c_str());
    std::vector<stats> ratios;
    for (const auto& road : report.roads) {
        std::vector<double> r;
        // The ratio is formed frame by frame before the median is taken, so a slowdown that hits
        // both sides of a pair cancels out: 2 ms against 4 ms and 4 ms against 8 ms both give
        // 0.50. This needs a peer sample for each of ours, in the same order. A pair whose peer
        // time is not positive counts as 0.
        for (std::size_t i = 0; i < road.ours.size(); ++i)
            r.push_back(road.peer[i] > 0 ? road.ours[i] / road.peer[i] : 0.0);
        ratios.push_back(summarise(r));
        std::printf("  %-22s ours %s; peer %s; ratio %.2f (%.2f..%.2f); worst difference from the peer %.2e\n",
                    road.what.c_str(), range_text(summarise(road.ours)).c_str(),
                    range_text(summarise(road.peer)).c_str(), ratios.back().median, ratios.back().low,
                    ratios.back().high, road.worst_difference);
        std::printf("  %-22s channel-order conversion passes a frame: %d in place, %d copying\n", "", road.passes,
                    road.copying_passes);
        std::printf("  %-22s device objects made a frame: %d in place (%d of them a frame's), %d copying (%d)\n", "",
                    road.objects, road.frame_objects, road.copying_objects, road.copying_frame_objects);
        // The saving is also paired by index, over the shorter of the two lists. It is the copying
        // time minus the in-place time, so a negative figure means rendering in place was slower.
        if (!road.copying.empty()) {
            std::vector<double> saved;
            for (std::size_t i = 0; i < road.ours.size() && i < road.copying.size(); ++i)
                saved.push_back(road.copying[i] - road.ours[i]);
            const stats c = summarise(road.copying), d = summarise(saved);
            std::printf("  %-22s frames off a page (the copying road): %s, ratio %.2f to the peer; rendered in place "
                        "saves %s (%.1f..%.1f ms) a frame\n",
                        "", range_text(c).c_str(), c.median / summarise(road.peer).median, ms(d.median).c_str(),
                        d.low * 1e3, d.high * 1e3);
        }
    }
    // Roads are picked by position, so report.roads must keep the order that the labels of the
    // four calls below assume. The test on k leaves out verdicts for roads that were not run.
    const auto line = [&](const char* what, std::size_t k, double target) {
        if (k < ratios.size())
            std::printf("%s %.2f  (spread %.2f..%.2f, target <= %.0fx: %s)\n", what, ratios[k].median,
                        ratios[k].low, ratios[k].high, target, ratios[k].median <= target ? "met" : "missed");
    };
    std::printf("\n");
    line("entry match / OpenColorIO:", 0, 1.0);
    line("entry grade / OpenColorIO:", 1, 2.0);
    line("entry match, Premiere / OpenColorIO:", 2, 1.0);
    line("entry grade, Premiere / OpenColorIO:", 3, 2.0);
}

// Expects at least width * height pixels, stored row by row without padding. The fourth component
// is dropped, and the values are scaled as they are, with no transfer curve applied.
void write_png(const std::filesystem::path& path, const std::vector<float4>& pixels, std::size_t width,
               std::size_t height)
{
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    // NaN passes through clamp unchanged and has no defined integer result, so non-finite values,
    // infinities included, become 0. The rest are clamped to 0..1 and rounded to nearest: 0.5
    // gives 127.5, which lround takes to 128.
    auto byte = [](float v) {
        const float c = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        return static_cast<unsigned char>(std::lround(c * 255.0f));
    };
    for (std::size_t y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec3b>(static_cast<int>(y));
        for (std::size_t x = 0; x < width; ++x) {
            const float4& p = pixels[y * width + x];
            row[x] = cv::Vec3b(byte(p.z), byte(p.y), byte(p.x));  // OpenCV's order is BGR
        }
    }
    // imwrite can report failure through its return value alone, so it is turned into an
    // exception; otherwise the success line below would be printed for a file that was not
    // written.
    if (!cv::imwrite(path.string(), image))
        throw std::runtime_error("Cannot write " + path.string());
    std::printf("wrote %s\n", path.c_str());
}

}  // namespace vl_bench
